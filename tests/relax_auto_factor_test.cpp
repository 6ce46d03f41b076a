// 'Omega','auto': the factor estimated from the iteration. It must converge
// far faster than Gauss-Seidel where the theory holds, never diverge where it
// does not, and give the same bits on every sweep path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "relax.h"
#include "relax_console.h"
#include "relax_factor.h"
#include "relax_fast.h"
#include "direct_solve.h"
#include "relax_reference.h"

namespace {

using Solved = DirectSolve;

Solved solve(const Mesh &m, int32_t max_sweeps, double tolerance, bool auto_omega,
             double omega = 1.0, SweepPath path = {}) {
  RelaxOptions options = fixed_factor(omega, path);
  options.auto_omega = auto_omega;
  return solve_directly(m, max_sweeps, tolerance, options);
}

double largest_difference(const std::vector<double> &a, const std::vector<double> &b) {
  double largest = 0.0;
  for (size_t e = 0; e < a.size(); ++e) largest = std::max(largest, std::fabs(a[e] - b[e]));
  return largest;
}

// An n x n (x n) grid whose faces hold the linear field x / (n - 1), which is
// then the exact solution; the free nodes start at 0.5. `ncols` copies.
Mesh linear_grid(int n, bool three_d, int ncols = 1, bool random_numbers = false) {
  const int nz = three_d ? n : 1, count = n * n * nz;
  std::vector<int> number(count);
  std::iota(number.begin(), number.end(), 0);
  std::mt19937_64 rng(7);
  if (random_numbers) std::shuffle(number.begin(), number.end(), rng);
  Mesh m;
  m.nrows = m.nbrows = count;
  m.ncols = ncols;
  m.K = three_d ? 6 : 4;
  m.potential.assign(static_cast<size_t>(count) * ncols, 0.5);
  m.coefficient.assign(count, 1.0);
  m.node_flag.assign(count, -1.0);
  m.neighbours.assign(static_cast<size_t>(count) * m.K, 0.0);
  const int steps[] = {-1, 1, -n, n, -n * n, n * n};
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const int p = x + n * (y + n * z), i = number[p];
        const bool face = x == 0 || y == 0 || x == n - 1 || y == n - 1 ||
                          (three_d && (z == 0 || z == n - 1));
        if (face) {
          m.node_flag[i] = 0.0;
          for (int c = 0; c < ncols; ++c) m.potential[i + static_cast<size_t>(c) * count] = x / (n - 1.0);
          continue;
        }
        for (int k = 0; k < m.K; ++k) m.neighbours[i + k * count] = number[p + steps[k]] + 1;
      }
  return m;
}

TEST(AutoFactor, ConvergesFarFasterThanGaussSeidelOnGrids) {
  struct Case {
    const char *name;
    int n;
    bool three_d;
    int ncols;
    bool random_numbers;
    double least_speedup;
  };
  const Case cases[] = {
      {"2-D 60 x 60", 60, false, 1, false, 8.0},
      {"2-D 60 x 60, 3 fields, random numbers", 60, false, 3, true, 8.0},
      {"3-D 16^3", 16, true, 1, false, 3.0},
  };
  for (const auto &c : cases) {
    const Mesh m = linear_grid(c.n, c.three_d, c.ncols, c.random_numbers);
    const Solved gauss_seidel = solve(m, 1000000, 1e-11, false);
    const Solved automatic = solve(m, 1000000, 1e-11, true);
    EXPECT_EQ(gauss_seidel.printed().substr(gauss_seidel.printed().rfind("stopping")),
              "stopping criterion: calculation precision reached\n");
    EXPECT_EQ(automatic.printed().substr(automatic.printed().rfind("stopping")),
              "stopping criterion: calculation precision reached\n")
        << c.name;
    EXPECT_GT(gauss_seidel.outcome.sweeps, c.least_speedup * automatic.outcome.sweeps)
        << c.name << ": " << gauss_seidel.outcome.sweeps << " vs " << automatic.outcome.sweeps;
    EXPECT_LT(largest_difference(automatic.potential, gauss_seidel.potential), 1e-8) << c.name;
  }
}

TEST(AutoFactor, ReportsAFactorNearTheBestOne) {
  // The 2-D grid of n x n nodes: the best factor is 2 / (1 + sin(pi / (n - 1))).
  const int n = 60;
  const Mesh m = linear_grid(n, false);
  const Solved automatic = solve(m, 1000000, 1e-11, true);
  const double best = 2.0 / (1.0 + std::sin(M_PI / (n - 1)));
  EXPECT_GT(automatic.outcome.omega, best - 0.03);
  EXPECT_LT(automatic.outcome.omega, 2.0);
  // Passed back as a fixed factor it solves the same mesh at least as fast.
  const Solved again = solve(m, 1000000, 1e-11, false, automatic.outcome.omega);
  EXPECT_LE(again.outcome.sweeps, automatic.outcome.sweeps);
}

TEST(AutoFactor, StaysCloseToTheBestFixedFactor) {
  struct Case {
    const char *name;
    int n;
    bool three_d;
    bool random_numbers;
  };
  const Case cases[] = {
      {"2-D 100 x 100", 100, false, false},
      {"2-D 100 x 100, random numbers", 100, false, true},
      {"3-D 20^3", 20, true, false},
  };
  for (const auto &c : cases) {
    const Mesh m = linear_grid(c.n, c.three_d, 1, c.random_numbers);
    const Solved automatic = solve(m, 1000000, 1e-11, true);
    // The factors 1.60, 1.61, ..., 1.99, those next to the estimate first: an
    // early low count caps the other solves, and the least count is the same
    // in any order.
    std::vector<double> factors;
    for (int step = 0; step < 40; ++step) factors.push_back(1.6 + 0.01 * step);
    std::stable_sort(factors.begin(), factors.end(), [&](double a, double b) {
      return std::fabs(a - automatic.outcome.omega) < std::fabs(b - automatic.outcome.omega);
    });
    int32_t best = 2 * automatic.outcome.sweeps;
    for (double factor : factors) {
      const Solved fixed = solve(m, best, 1e-11, false, factor);
      if (fixed.outcome.max_change < 1e-11) best = fixed.outcome.sweeps;
    }
    EXPECT_LT(automatic.outcome.sweeps, 1.5 * best)
        << c.name << ": " << automatic.outcome.sweeps << " vs " << best;
  }
}

TEST(AutoFactor, SameBitsOnEveryPathAndEveryCall) {
  const Mesh m = linear_grid(30, false, 2, true);
  const Solved plain = solve(m, 400, 0.0, true, 1.0, {RelaxPath::Plain});
  EXPECT_NE(plain.outcome.omega, 1.0);
  const SweepPath paths[] = {{}, {RelaxPath::FastAscending, FastIsa::Baseline},
                             {RelaxPath::FastLevels, best_fast_isa()},
                             {RelaxPath::FastLevels, best_fast_isa(), 5}};
  for (const SweepPath &path : paths) {
    const Solved fast = solve(m, 400, 0.0, true, 1.0, path);
    EXPECT_TRUE(same_bits(fast.potential, plain.potential));
    EXPECT_EQ(fast.printed(), plain.printed());
    EXPECT_EQ(fast.outcome.omega, plain.outcome.omega);
    EXPECT_EQ(fast.outcome.max_change, plain.outcome.max_change);
  }
}

// Free nodes that read K random nodes, so that j reading i says nothing about
// i reading j; coefficients 10^U(-3, 3); a fifth of the nodes fixed; all
// potentials in [0, 1]. Gauss-Seidel converges in tens of sweeps, and
// over-relaxation need not converge at all.
Mesh one_way_mesh(std::mt19937_64 &rng, int nrows, int K) {
  std::uniform_int_distribution<int> node(1, nrows);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Mesh m;
  m.nrows = m.nbrows = nrows;
  m.ncols = 1;
  m.K = K;
  for (int i = 0; i < nrows; ++i) {
    m.potential.push_back(unit(rng));
    m.coefficient.push_back(std::pow(10.0, -3.0 + 6.0 * unit(rng)));
    m.node_flag.push_back(i % 5 == 0 ? 0.0 : -1.0);
  }
  m.neighbours.resize(static_cast<size_t>(nrows) * K);
  for (double &number : m.neighbours) number = node(rng);
  return m;
}

// A ring of nodes each reading the next one K - 1 times and a fixed node
// once: the sweep's error turns around the ring, which over-relaxation
// near 2 makes grow.
Mesh one_way_ring(int length) {
  Mesh m;
  m.nrows = m.nbrows = length + 1;
  m.ncols = 1;
  m.K = 6;
  m.potential.assign(length + 1, 1.0);
  m.potential[0] = 0.0;
  m.coefficient.assign(length + 1, 1.0);
  m.node_flag.assign(length + 1, -1.0);
  m.node_flag[0] = 0.0;
  m.neighbours.assign(static_cast<size_t>(length + 1) * 6, 1.0);
  for (int i = 1; i <= length; ++i)
    for (int k = 0; k < 5; ++k) m.neighbours[i + k * (length + 1)] = (i % length) + 2;
  return m;
}

// All finite and within `slack` of [0, 1].
bool within_unit_range(const std::vector<double> &potential, double slack = 1e-6) {
  for (double u : potential)
    if (!(u >= -slack && u <= 1.0 + slack)) return false;
  return true;
}

// Where over-relaxation does not pay, 'auto' finds out within a few sweeps:
// never more than a quarter more sweeps than Gauss-Seidel to the same
// tolerance, and a fourth output that converges when passed back.
TEST(AutoFactor, CostsAtMostAQuarterMoreThanGaussSeidelWhereTheNeighbourRelationIsOneWay) {
  std::mt19937_64 rng(31);
  std::uniform_int_distribution<int> neighbours(2, 6);
  double worst = 0.0;
  for (int trial = 0; trial < 300; ++trial) {
    const Mesh m = one_way_mesh(rng, 400, neighbours(rng));
    for (double tolerance : {1e-3, 1e-6, 1e-10}) {
      const std::string name = "mesh " + std::to_string(trial) + ", tolerance " +
                               std::to_string(tolerance);
      const Solved gauss_seidel = solve(m, 100000, tolerance, false);
      ASSERT_LT(gauss_seidel.outcome.max_change, tolerance) << name << ": Gauss-Seidel converges";
      const Solved automatic = solve(m, 100000, tolerance, true);
      EXPECT_GE(automatic.outcome.max_change, 0.0) << name;
      EXPECT_LT(automatic.outcome.max_change, tolerance) << name;
      EXPECT_TRUE(within_unit_range(automatic.potential)) << name;
      const double ratio = static_cast<double>(automatic.outcome.sweeps) / gauss_seidel.outcome.sweeps;
      EXPECT_LE(ratio, 1.25) << name << ": " << automatic.outcome.sweeps << " vs "
                             << gauss_seidel.outcome.sweeps;
      worst = std::max(worst, ratio);
      const Solved again = solve(m, 4 * gauss_seidel.outcome.sweeps, tolerance, false,
                                 automatic.outcome.omega);
      EXPECT_GE(again.outcome.max_change, 0.0) << name;
      EXPECT_LT(again.outcome.max_change, tolerance)
          << name << ": factor " << automatic.outcome.omega << " passed back";
      EXPECT_TRUE(within_unit_range(again.potential)) << name;
    }
  }
  RecordProperty("worst_sweep_ratio", std::to_string(worst));
}

// The error turns around the ring and grows under the estimated factor: the
// solve drops it within a few sweeps, before the potentials overshoot the
// range they start in by as much as its width, and reports 1.
TEST(AutoFactor, FallsBackToGaussSeidelWhereOverRelaxationDiverges) {
  for (int length : {3, 7, 50}) {
    const Mesh ring = one_way_ring(length);
    const Solved fixed = solve(ring, 2000, 1e-12, false, 1.95);
    ASSERT_FALSE(fixed.outcome.max_change < 1.0) << length << ": a fixed factor near 2 diverges";
    const Solved gauss_seidel = solve(ring, 200000, 1e-12, false);
    const Solved automatic = solve(ring, 200000, 1e-12, true);
    EXPECT_LT(automatic.outcome.max_change, 1e-12) << length;
    EXPECT_EQ(automatic.outcome.omega, 1.0) << length;
    EXPECT_LE(automatic.outcome.sweeps, 1.25 * gauss_seidel.outcome.sweeps)
        << length << ": " << automatic.outcome.sweeps << " vs " << gauss_seidel.outcome.sweeps;
    EXPECT_LT(largest_difference(automatic.potential, gauss_seidel.potential), 1e-9) << length;
    // The factors do not depend on the tolerance: each shorter solve is the
    // start of this one.
    for (int32_t sweeps = 1; sweeps < automatic.outcome.sweeps; ++sweeps)
      ASSERT_TRUE(within_unit_range(solve(ring, sweeps, 0.0, true).potential, 1.0))
          << length << ": after " << sweeps << " sweeps";
  }
}

// Changes that swing between 1.5 and 3 times a floor they never go below,
// under a factor taken where Gauss-Seidel is slow: neither converging nor
// growing far, the factor is dropped within a few windows.
TEST(AutoFactor, DropsAFactorUnderWhichTheChangesStopShrinking) {
  AdaptiveFactor factor;
  double change = 1.0;
  for (int sweep = 0; sweep < 100 && factor.current() == 1.0; ++sweep)
    factor.observe(change *= 0.95);
  ASSERT_GT(factor.current(), 1.0);
  int sweeps = 0;
  for (; sweeps < 1000 && factor.current() != 1.0; ++sweeps)
    factor.observe(change * (sweeps % 2 == 0 ? 1.5 : 3.0));
  EXPECT_LE(sweeps, 5 * 8);
  EXPECT_EQ(factor.reported(), 1.0);
}

TEST(AutoFactor, MeshesWithoutAnythingToLearnFromStayGaussSeidel) {
  struct Case {
    const char *name;
    Mesh mesh;
  };
  Mesh converged = linear_grid(8, false);
  for (int i = 0; i < converged.nrows; ++i)
    converged.potential[i] = (i % 8) / 7.0;  // already the exact field
  Mesh no_free = linear_grid(6, false);
  no_free.node_flag.assign(no_free.nrows, 0.0);
  const Case cases[] = {{"already converged", converged}, {"no free node", no_free}};
  for (const auto &c : cases) {
    const Solved automatic = solve(c.mesh, 300, 0.0, true);
    EXPECT_EQ(automatic.outcome.omega, 1.0) << c.name;
    EXPECT_EQ(automatic.outcome.sweeps, 300) << c.name;
  }
}

}  // namespace

namespace {

// A large grid, where the best factor is close to 2 and the change falls in
// a slow ripple: each new least change restarts the count of sweeps without
// one, so the factor is kept to the end (dropping it for Gauss-Seidel midway
// also stops the solve early, its changes small while its error is not).
TEST(AutoFactor, KeepsItsFactorOnALargeGrid) {
  const int n = 300;
  const Mesh m = linear_grid(n, false);
  const Solved automatic = solve(m, 2000, 1e-9, true);
  EXPECT_GT(automatic.outcome.omega, 1.95);
  EXPECT_LT(automatic.outcome.sweeps, 2000);
  double error = 0.0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      error = std::max(error, std::fabs(automatic.potential[x + n * y] - x / (n - 1.0)));
  EXPECT_LT(error, 1e-5);
}

}  // namespace
