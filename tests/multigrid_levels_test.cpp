// The multigrid's levels and setup: iterations on hard meshes against the
// dense solve, the Galerkin product and the pairs' quality against their
// definitions, the renumbering, the stalled coarsening, and interrupts in
// every stage of the setup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "forced_path.h"
#include "mg_hierarchy.h"
#include "mg_system.h"
#include "multigrid.h"
#include "multigrid_mesh.h"
#include "multigrid_system.h"

namespace {

struct Quiet final : RelaxReporter {
  int32_t yields = 0;
  int32_t yields_before_progress = -1;  // the setup's
  void progress(int32_t, double) override {
    if (yields_before_progress < 0) yields_before_progress = yields;
  }
  void stopped(RelaxStop) override {}
  void yield() override { ++yields; }
};

// `iterations` iterations (a zero tolerance stops none earlier) on a copy of the mesh.
Mesh after_iterations(Mesh m, int32_t iterations, MultigridReport &report) {
  std::vector<double> snapshot(m.potential.size());
  Quiet quiet;
  multigrid_solve(problem_of(m), snapshot.data(), iterations, 0.0, quiet, report);
  return m;
}

// The largest error over the free nodes, relative to the largest potential there.
double relative_error(const Mesh &m, const std::vector<double> &potential,
                      const std::vector<double> &exact) {
  double error = 0.0, size = 0.0;
  for (int i = 0; i < m.nnodes(); ++i)
    if (m.node_flag[i] == -1.0)
      for (int f = 0; f < m.ncols; ++f) {
        const size_t e = i + static_cast<size_t>(f) * m.nrows;
        error = std::max(error, std::fabs(potential[e] - exact[e]));
        size = std::max(size, std::fabs(exact[e]));
      }
  return error / size;
}

// A free node whose only neighbours are fixed ones, `count` times.
Mesh lone_free_nodes(int count) { return copies(line_mesh(3), count, 81); }

// Iteration ceilings on hard meshes: after that many iterations the true
// error is below 1e-8 of the potential. Jumps of 1e6 in the coefficients
// want aggregates that follow the conductive regions; separate parts (more
// than the coarsest level holds) and lone nodes coarsen away.
TEST(MultigridLevels, HardMeshesReachTheDenseSolutionWithinTheirCeilings) {
  struct Case {
    const char *name;
    Mesh mesh;
    int32_t ceiling;
  };
  const Case cases[] = {
      {"16 squares at 1e6", with_squares(grid_mesh(40, 40, 1, 1, 30), 40, 40, 4, 3, 1e6), 16},
      {"10% of the nodes at 1e6", with_inclusions(grid_mesh(40, 40, 1, 1, 31), 0.1, 1e6, 32), 40},
      {"90 chains with one fixed end", copies(chain_mesh(12, 1.0), 90, 41), 30},
      {"100 lines", copies(line_mesh(12), 100, 42), 15},
      {"300 small grids", copies(grid_mesh(4, 4, 1, 2, 43), 300, 44), 5},
      {"free nodes with fixed neighbours only", lone_free_nodes(1000), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MultigridReport report;
    const Mesh solved = after_iterations(c.mesh, c.ceiling, report);
    ASSERT_EQ(report.fallback, MultigridFallback::None);
    EXPECT_LE(relative_error(c.mesh, solved.potential, dense_fixed_point(c.mesh)), 1e-8);
  }
}

// A hub and its leaves, each leaf tied as much to a fixed node as to the
// hub: no pairing shrinks it, and the coarsening says so instead of adding
// levels for ever.
TEST(MultigridLevels, AStalledCoarseningFallsBack) {
  const int leaves = 600;
  Mesh m;
  m.nrows = m.nbrows = leaves + 2;
  m.ncols = 1;
  m.K = leaves;
  m.potential.assign(m.nrows, 0.0);
  m.potential.back() = 1.0;
  m.coefficient.assign(m.nrows, 1.0);
  m.node_flag.assign(m.nrows, -1.0);
  m.node_flag.back() = 0.0;
  m.neighbours.assign(static_cast<size_t>(m.nrows) * m.K, 0.0);
  auto list = [&](int i, int k, int j) { m.neighbours[i + static_cast<size_t>(k) * m.nbrows] = j + 1; };
  for (int leaf = 1; leaf <= leaves; ++leaf) {
    list(0, leaf - 1, leaf);
    list(leaf, 0, 0);
    list(leaf, 1, leaves + 1);
    for (int k = 2; k < m.K; ++k) list(leaf, k, leaf);
  }
  MultigridReport report;
  after_iterations(m, 5, report);
  EXPECT_EQ(report.fallback, MultigridFallback::Stalled);
}

// The coarse matrix of a coarsening step is P^T A P for the prolongation
// its aggregates and weights make, entry by entry, on meshes whose steps
// merge groups and pair them, symmetric and not.
TEST(MultigridLevels, CoarseMatrixIsTheGalerkinProduct) {
  Mesh one_sided = with_inclusions(grid_mesh(13, 12, 1, 1, 91), 0.1, 1e6, 92);
  break_symmetry(one_sided, 0.2, 93);
  for (const Mesh &m : {with_inclusions(grid_mesh(14, 13, 1, 1, 90), 0.1, 1e6, 94), one_sided}) {
    const System s = system_of(m);
    const mg::Matrix &a = s.free.matrix;
    mg::Coarsening c;
    ASSERT_TRUE(mg::coarsen(a, s.kernel, s.free.symmetric, mg::strong_parts(a), c));
    const Dense A = dense(a), coarse = dense(c.coarse);
    ASSERT_EQ(c.coarse.n, c.ncoarse);
    for (int32_t I = 0; I < c.ncoarse; ++I)
      for (int32_t J = 0; J < c.ncoarse; ++J) {
        double product = 0.0, size = 0.0;
        for (int32_t i = 0; i < a.n; ++i)
          for (int32_t j = 0; j < a.n; ++j)
            if (c.aggregate[i] == I && c.aggregate[j] == J) {
              product += c.weight[i] * A[i][j] * c.weight[j];
              size += std::fabs(c.weight[i] * A[i][j] * c.weight[j]);
            }
        EXPECT_NEAR(coarse[I][J], product, 1e-12 * size + 1e-300)
            << "coarse entry (" << I << ", " << J << ")";
      }
  }
}

// The system densely, in the units where its kernel is 1 (the unscaled
// matrix, as the pairs' quality takes it).
Dense in_kernel_units(const System &s) {
  Dense A = dense(s.free.matrix);
  for (size_t i = 0; i < A.size(); ++i)
    for (size_t j = 0; j < A.size(); ++j) A[i][j] *= s.kernel[i] * s.kernel[j];
  return A;
}

// Napov and Notay's bound for the two-level method on aggregate {i, j} of
// a symmetric M-matrix with non-negative row sums, from the unscaled rows.
double pair_quality(const Dense &A, int i, int j) {
  auto rows = [&](int k, double &sum_off, double &excess) {
    sum_off = 0.0;
    for (size_t l = 0; l < A.size(); ++l)
      if (static_cast<int>(l) != k) sum_off -= A[k][l];
    excess = A[k][k] - sum_off;
  };
  double si, ei, sj, ej;
  rows(i, si, ei);
  rows(j, sj, ej);
  const double x = -A[i][j];
  const double inner = 1.0 / (1.0 / (A[i][i] + si - 2 * x) + 1.0 / (A[j][j] + sj - 2 * x));
  const double outer = ei + ej > 0.0 ? ei * ej / (ei + ej) : 0.0;
  return (x + inner) / (x + outer);
}

// Every pair the pairing forms has a quality within the bound it was given,
// on a grid whose coefficients span four decades (so that some pairs fail it).
TEST(MultigridLevels, PairsKeepTheQualityBound) {
  const System s = system_of(with_log_uniform(grid_mesh(15, 14, 1, 1, 95), 2, 96));
  const mg::Matrix &a = s.free.matrix;
  const Dense A = in_kernel_units(s);
  const double bound = 4.0;
  std::vector<int32_t> aggregate;
  const int32_t ncoarse = mg::pair_nodes(a, s.kernel, bound, aggregate);
  std::vector<std::vector<int>> members(ncoarse);
  for (int32_t i = 0; i < a.n; ++i) members[aggregate[i]].push_back(i);
  int pairs = 0;
  for (const auto &group : members) {
    ASSERT_LE(group.size(), 2u);
    if (group.size() < 2) continue;
    ++pairs;
    EXPECT_LE(pair_quality(A, group[0], group[1]), bound * (1 + 1e-12))
        << "pair " << group[0] << ", " << group[1];
  }
  EXPECT_GT(pairs, 0);
  EXPECT_LT(pairs, a.n / 2);  // the bound refused some
}

// A pair's quality in closed form, for the smoother's diagonal d = a_ii +
// the row's couplings and the rows' excesses e (the kernel's units):
// the supremum of v^T D (I - P) v / v^T A_G v, reached by the direction
// D-orthogonal to the constant with the constant's share that least loads
// A_G, is d_i d_j / (d_i + d_j) / (x + e_i e_j / (e_i + e_j)), x = -a_ij.
double pair_quality_closed(const Dense &A, int i, int j) {
  auto row = [&](int k, double &d, double &excess) {
    double couplings = 0.0;
    for (size_t l = 0; l < A.size(); ++l)
      if (static_cast<int>(l) != k) couplings -= A[k][l];
    d = A[k][k] + couplings;
    excess = A[k][k] - couplings;
  };
  double di, ei, dj, ej;
  row(i, di, ei);
  row(j, dj, ej);
  const double x = -A[i][j];
  const double outer = ei + ej > 0.0 ? ei * ej / (ei + ej) : 0.0;
  return di * dj / (di + dj) / (x + outer);
}

// The aggregate test on every pair of coupled nodes of a grid whose
// coefficients span four decades: it passes a little above the pair's
// quality and fails a little below it.
TEST(MultigridLevels, AggregateQualityTestMatchesPairsInClosedForm) {
  const System s = system_of(with_log_uniform(grid_mesh(12, 11, 1, 1, 98), 2, 99));
  const mg::Matrix &a = s.free.matrix;
  const Dense A = in_kernel_units(s);
  std::vector<int32_t> aggregate(a.n);
  std::vector<double> work;
  int tested = 0;
  for (int32_t i = 0; i < a.n; ++i)
    for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
      const int32_t j = a.column[e];
      if (j < i) continue;
      for (int32_t k = 0; k < a.n; ++k) aggregate[k] = k;
      aggregate[j] = i;
      const double quality = pair_quality_closed(A, i, j);
      ++tested;
      EXPECT_TRUE(mg::within_quality(a, s.kernel, aggregate, {i, j}, quality * 1.001, work))
          << i << ", " << j << ": quality " << quality;
      EXPECT_FALSE(mg::within_quality(a, s.kernel, aggregate, {i, j}, quality * 0.999, work))
          << i << ", " << j << ": quality " << quality;
    }
  EXPECT_GT(tested, 100);
}

// v^T D (I - P) v / v^T A_G v of aggregate `members` for v, in the units
// where the kernel is 1 (A scaled by it), v made D-orthogonal to the
// constant; D each row's diagonal plus its couplings, A_G the aggregate's
// rows less their couplings out of it.
double quality_ratio(const Dense &A, const std::vector<int32_t> &aggregate,
                     const std::vector<int32_t> &members, std::vector<double> v) {
  const size_t s = members.size();
  std::vector<double> d(s), outside(s, 0.0);
  for (size_t p = 0; p < s; ++p) {
    const int32_t i = members[p];
    d[p] = A[i][i];
    for (size_t k = 0; k < A.size(); ++k) {
      if (static_cast<int32_t>(k) == i) continue;
      d[p] -= A[i][k];
      if (aggregate[k] != aggregate[i]) outside[p] -= A[i][k];
    }
  }
  double mass = 0.0, along = 0.0;
  for (size_t p = 0; p < s; ++p) {
    mass += d[p];
    along += d[p] * v[p];
  }
  for (size_t p = 0; p < s; ++p) v[p] -= along / mass;
  double top = 0.0, bottom = 0.0;
  for (size_t p = 0; p < s; ++p) {
    const int32_t i = members[p];
    top += d[p] * v[p] * v[p];
    bottom += (A[i][i] - outside[p]) * v[p] * v[p];
    for (size_t q = 0; q < s; ++q)
      if (q != p) bottom += A[i][members[q]] * v[p] * v[q];
  }
  return top / bottom;
}

// Every aggregate a coarsening step makes of a grid with 30% of its nodes at
// c = 1e6 keeps within twice the pairs' quality bound: no direction of its
// own exceeds it.
TEST(MultigridLevels, CoarseAggregatesKeepTheQualityBound) {
  const System s = system_of(with_inclusions(grid_mesh(24, 24, 1, 1, 100), 0.3, 1e6, 101));
  const mg::Matrix &a = s.free.matrix;
  const Dense A = in_kernel_units(s);
  mg::Coarsening c;
  ASSERT_TRUE(mg::coarsen(a, s.kernel, true, mg::strong_parts(a), c));
  std::vector<std::vector<int32_t>> members(c.ncoarse);
  for (int32_t i = 0; i < a.n; ++i)
    if (c.aggregate[i] >= 0) members[c.aggregate[i]].push_back(i);
  std::mt19937_64 rng(102);
  std::normal_distribution<double> normal;
  size_t larger_than_pairs = 0;
  for (const auto &group : members) {
    if (group.size() <= 2) continue;
    ++larger_than_pairs;
    double worst = 0.0;
    for (int trial = 0; trial < 50; ++trial) {
      std::vector<double> v(group.size());
      for (double &x : v) x = normal(rng);
      worst = std::max(worst, quality_ratio(A, c.aggregate, group, v));
    }
    EXPECT_LE(worst, 20.0 * (1 + 1e-9)) << "aggregate of " << group.front() << ", " << group.size() << " nodes";
  }
  EXPECT_GT(larger_than_pairs, 0u);
}

// The renumbered matrix holds entry (order[r], order[c]) of the old one at
// (r, c); the order is a permutation.
TEST(MultigridLevels, PermutedMatrixMovesRowsAndColumnsAlike) {
  const System s = system_of(grid_mesh(9, 8, 1, 1, 97));
  std::vector<int32_t> order(s.free.matrix.n);
  for (size_t r = 0; r < order.size(); ++r) order[r] = static_cast<int32_t>(r);
  std::shuffle(order.begin(), order.end(), std::mt19937_64(98));
  const Dense before = dense(s.free.matrix), after = dense(mg::permuted(s.free.matrix, order));
  for (size_t r = 0; r < order.size(); ++r)
    for (size_t c = 0; c < order.size(); ++c)
      EXPECT_EQ(after[r][c], before[order[r]][order[c]]) << r << ", " << c;
}

// A mesh numbered at random, large enough to be renumbered: it converges as
// the natural numbering does, to equations met node by node.
TEST(MultigridLevels, RenumberedMeshSolvesItsEquations) {
  const Mesh m = grid_mesh(125, 125, 1, 2, 99, true);
  {
    const std::vector<int32_t> &row_of = system_of(m).free.row_of;
    ASSERT_FALSE(std::is_sorted(row_of.begin(), row_of.end())) << "not renumbered";
  }
  MultigridReport report;
  const Mesh solved = after_iterations(m, 30, report);
  ASSERT_EQ(report.fallback, MultigridFallback::None);
  double largest = 0.0;
  for (int i = 0; i < m.nnodes(); ++i) {
    if (m.node_flag[i] != -1.0) continue;
    for (int f = 0; f < m.ncols; ++f) {
      // W u_i - sum_k (c_i + c_j) u_j, the sweep's equation.
      double residual = 0.0;
      for (int k = 0; k < m.K; ++k) {
        const int j = static_cast<int>(m.neighbours[i + static_cast<size_t>(k) * m.nbrows]) - 1;
        const double w = m.coefficient[i] + m.coefficient[j];
        residual += w * (solved.potential[i + static_cast<size_t>(f) * m.nrows] -
                         solved.potential[j + static_cast<size_t>(f) * m.nrows]);
      }
      largest = std::max(largest, std::fabs(residual));
    }
  }
  EXPECT_LT(largest, 1e-10);
}

struct Stop {};

// Yields to a count, then ends the call as the host's interrupt would.
struct InterruptAt final : RelaxReporter {
  int32_t left;
  explicit InterruptAt(int32_t at) : left(at) {}
  void progress(int32_t, double) override {}
  void stopped(RelaxStop) override {}
  void yield() override {
    if (--left == 0) throw Stop{};
  }
};

// The setup's long loops yield as the clock runs (here 0.06 s a read: a
// yield every other poll), so that an interrupt lands in every stage, and a
// call ended at any yield before the last (after the answer is written)
// unwinds with the potential untouched (the memory checkers see the rest).
TEST(MultigridLevels, SetupYieldsAsItGoesAndUnwindsAtEveryYield) {
  const forced_path::ClockScope clock(0.06);
  Mesh m = grid_mesh(125, 125, 1, 1, 100, true);
  std::vector<double> snapshot(m.potential.size());
  Quiet quiet;
  MultigridReport report;
  multigrid_solve(problem_of(m), snapshot.data(), 1, 0.0, quiet, report);
  ASSERT_EQ(report.fallback, MultigridFallback::None);
  // Beyond a yield after each stage (the system, each level, the start),
  // each pass over the rows polls every Poll::kRows of them: the build, the
  // renumbering and the checks alone pass over them more than four times.
  const int32_t free_rows = 123 * 123, stages = report.levels + 2;
  EXPECT_GE(quiet.yields_before_progress, stages + 4 * free_rows / (2 * mg::Poll::kRows));
  const Mesh start = grid_mesh(125, 125, 1, 1, 100, true);
  for (int32_t at = 1; at < quiet.yields; ++at) {
    Mesh copy = start;
    InterruptAt interrupt(at);
    EXPECT_THROW(multigrid_solve(problem_of(copy), snapshot.data(), 1, 0.0, interrupt, report),
                 Stop)
        << "yield " << at;
    EXPECT_TRUE(same_bits(copy.potential, start.potential)) << "yield " << at;
  }
}

// A level factorised in parts by nested dissection (here two of some 550
// rows) yields in the solves of its iterations too, since they take longer
// as the parts grow, and unwinds there with the potential untouched.
TEST(MultigridLevels, NestedPartsYieldInTheirSolves) {
  const forced_path::ClockScope clock(0.06);
  const Mesh start = nearest_mesh(3000, 1, 6, 0.45, 1, 61);
  Mesh m = start;
  std::vector<double> snapshot(m.potential.size());
  Quiet quiet;
  MultigridReport report;
  const int32_t iterations = 3;
  multigrid_solve(problem_of(m), snapshot.data(), iterations, 0.0, quiet, report);
  ASSERT_EQ(report.fallback, MultigridFallback::None);
  ASSERT_EQ(report.levels, 1);
  // Beyond the setup's, a yield after each iteration and one at the stop.
  const int32_t in_solves = quiet.yields - quiet.yields_before_progress - (iterations + 1);
  EXPECT_GT(in_solves, 2);
  for (int32_t at = quiet.yields_before_progress + 1; at < quiet.yields; ++at) {
    Mesh copy = start;
    InterruptAt interrupt(at);
    EXPECT_THROW(multigrid_solve(problem_of(copy), snapshot.data(), iterations, 0.0, interrupt,
                                 report),
                 Stop)
        << "yield " << at;
    EXPECT_TRUE(same_bits(copy.potential, start.potential)) << "yield " << at;
  }
}

// The poll runs the caller's function once every kRows ticks.
TEST(MultigridLevels, PollRunsEveryFewThousandRows) {
  int polls = 0;
  mg::Poll poll([&] { ++polls; });
  for (int32_t row = 0; row < 10 * mg::Poll::kRows + 7; ++row) poll.tick();
  EXPECT_EQ(polls, 10);
}

}  // namespace
