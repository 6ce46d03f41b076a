// The 'multigrid' method: solutions against the dense solve, the stopping
// rule, fields, the edge cases, the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>

#include "direct_solve.h"
#include "multigrid.h"
#include "multigrid_mesh.h"
#include "test_environment.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct MultigridSolve {
  RelaxOutcome outcome;
  MultigridReport report;
  std::vector<double> potential;
  std::string printed;
};

MultigridSolve solve_multigrid(Mesh m, int32_t max_iterations, double tolerance,
                               RelaxDisplay display = RelaxDisplay::Iter,
                               const MultigridOptions &options = MultigridOptions()) {
  MultigridSolve out;
  const DirectSolve solve = solve_on_copy(
      std::move(m), display,
      [&](const RelaxProblem &problem, RelaxScratch &scratch, double *snapshot,
          RelaxReporter &reporter) {
        const RelaxOutcome outcome =
            multigrid_solve(problem, snapshot, max_iterations, tolerance, reporter, out.report,
                            options);
        if (out.report.fallback == MultigridFallback::None) return outcome;
        // As the gateway does: Gauss-Seidel sweeps instead.
        return relax_solve(problem, scratch, snapshot, max_iterations, tolerance, RelaxOptions(),
                           reporter);
      });
  out.outcome = solve.outcome;
  out.potential = solve.potential;
  out.printed = solve.printed();
  return out;
}

TEST(Multigrid, ConvergesToTheDenseSolution) {
  struct Case {
    const char *name;
    Mesh mesh;
    bool symmetric;
  };
  Mesh one_sided = grid_mesh(14, 13, 1, 3, 5);
  break_symmetry(one_sided, 0.1, 6);
  const Case cases[] = {
      {"2-D grid", grid_mesh(17, 15, 1, 2, 1), true},
      {"3-D grid", grid_mesh(8, 7, 9, 1, 2), true},
      {"shuffled grid", grid_mesh(16, 16, 1, 3, 3, true), true},
      {"one-sided links", one_sided, false},
  };
  for (const Case &c : cases) {
    const MultigridSolve s = solve_multigrid(c.mesh, 200, 1e-12, RelaxDisplay::Off);
    EXPECT_EQ(s.report.fallback, MultigridFallback::None) << c.name;
    EXPECT_EQ(s.report.symmetric, c.symmetric) << c.name;
    EXPECT_LT(s.outcome.sweeps, 40) << c.name;
    EXPECT_LT(s.outcome.max_change, 1e-12) << c.name;
    EXPECT_LT(max_difference(s.potential, dense_fixed_point(c.mesh)), 1e-10) << c.name;
  }
}


// The fields of a mesh, `first` to `first + count - 1`, as a mesh of their own.
Mesh fields_of(const Mesh &m, int first, int count) {
  Mesh out = m;
  out.ncols = count;
  out.potential.assign(m.potential.begin() + static_cast<size_t>(first) * m.nrows,
                       m.potential.begin() + static_cast<size_t>(first + count) * m.nrows);
  return out;
}

std::vector<double> field(const std::vector<double> &potential, int nrows, int f) {
  return {potential.begin() + static_cast<size_t>(f) * nrows,
          potential.begin() + static_cast<size_t>(f + 1) * nrows};
}

// Fields solved together give each field the bits it gets alone: every
// scalar of the iteration is per field, and the unrolled loops for 1 to 8
// fields do what the loop for any count (9 here) does. Solved to a fixed
// count of iterations, so that the stop does not depend on the other fields.
TEST(Multigrid, FieldsTogetherGiveTheBitsOfEachAlone) {
  Mesh one_sided = grid_mesh(23, 19, 1, 9, 11);
  break_symmetry(one_sided, 0.05, 12);
  for (const Mesh &m : {grid_mesh(31, 27, 1, 9, 10), one_sided}) {
    std::vector<std::vector<double>> alone;
    for (int f = 0; f < m.ncols; ++f)
      alone.push_back(solve_multigrid(fields_of(m, f, 1), 9, kNaN, RelaxDisplay::Off).potential);
    for (int width : {3, 6, 7, 8, 9}) {
      const MultigridSolve together =
          solve_multigrid(fields_of(m, 0, width), 9, kNaN, RelaxDisplay::Off);
      for (int f = 0; f < width; ++f)
        EXPECT_TRUE(same_bits(field(together.potential, m.nrows, f), alone[f]))
            << "field " << f << " of " << width;
    }
  }
}

// The console: a report of the largest change at every iteration, then the
// stopping message. The solve stops at the first iteration whose certified
// bound (the third output) is below the tolerance, and the bound is above the
// true error; at the limit it is the bound of the returned iterate.
TEST(Multigrid, StopsWhereTheBoundIsBelowTheTolerance) {
  const Mesh m = grid_mesh(20, 20, 1, 1, 4);
  const std::vector<double> exact = dense_fixed_point(m);
  const MultigridSolve full = solve_multigrid(m, 100, 1e-9);
  ASSERT_EQ(full.report.fallback, MultigridFallback::None);
  const int n = full.outcome.sweeps;
  const MultigridSolve unstopped = solve_multigrid(m, n, kNaN);
  EXPECT_TRUE(same_bits(full.potential, unstopped.potential));
  EXPECT_EQ(full.printed, unstopped.printed.substr(0, unstopped.printed.rfind("stopping")) +
                              "stopping criterion: calculation precision reached\n");
  EXPECT_LT(full.outcome.max_change, 1e-9);
  EXPECT_LE(max_difference(full.potential, exact), full.outcome.max_change);
  EXPECT_EQ(full.outcome.omega, 0.0);
  for (int limit = 1; limit < n; ++limit) {
    const MultigridSolve limited = solve_multigrid(m, limit, 1e-9, RelaxDisplay::Final);
    EXPECT_EQ(limited.outcome.sweeps, limit);
    EXPECT_LE(max_difference(limited.potential, exact), limited.outcome.max_change) << limit;
    EXPECT_EQ(limited.printed, limited.outcome.max_change < 1e-9
                                   ? "stopping criterion: calculation precision reached\n"
                                   : "stopping criterion: maximum iteration number reached\n");
  }
  const MultigridSolve none = solve_multigrid(m, 0, 1e-9);
  EXPECT_EQ(none.outcome.sweeps, 0);
  EXPECT_TRUE(std::isnan(none.outcome.max_change));
  EXPECT_TRUE(same_bits(none.potential, m.potential));
  EXPECT_EQ(none.printed, "stopping criterion: maximum iteration number reached\n");
}

// On a large one-sided grid the covers' search stalls with too few
// directions kept (300 x 300 with 5% of links one way: with 4, no cover and
// every bound infinite); it keeps as many however little memory it is given
// beyond twice the outer iteration's. The answer against the same grid
// factorised whole. (Sanitized or emulated, a grid that takes the same path
// at a fraction of the time, too small to stall.)
TEST(Multigrid, OneSidedGridCertifiesWithEnoughCoverDirections) {
  const int side = kSanitizedBuild || emulated_run() ? 60 : 300;
  Mesh m = grid_mesh(side, side, 1, 1, 81);
  drop_links_one_way(m, 0.05, 82);
  MultigridOptions lean;
  lean.one_part_direct = false;
  lean.cover_bytes = 1;
  lean.threads = 2;
  const MultigridSolve cycled = solve_multigrid(m, 100, 1e-8, RelaxDisplay::Off, lean);
  ASSERT_GT(cycled.report.levels, 2);
  EXPECT_LT(cycled.outcome.sweeps, 40);
  EXPECT_LT(cycled.outcome.max_change, 1e-8);
  const MultigridSolve whole = solve_multigrid(m, 10, 1e-12, RelaxDisplay::Off);
  ASSERT_EQ(whole.report.levels, 1);
  ASSERT_LT(whole.outcome.max_change, 1e-12);
  EXPECT_LT(max_difference(cycled.potential, whole.potential), cycled.outcome.max_change);
}

Mesh with_coefficients(Mesh m, double low, double high) {
  for (size_t i = 0; i < m.coefficient.size(); ++i) m.coefficient[i] = i % 3 ? low : high;
  return m;
}

// A 2-D grid whose interior nodes list themselves in two more columns (the
// documented padding of rows with fewer than K neighbours).
Mesh padded_grid() {
  Mesh m = grid_mesh(9, 8, 1, 2, 21);
  m.K = 6;
  m.neighbours.resize(static_cast<size_t>(m.nbrows) * 6, 0.0);
  for (int i = 0; i < m.nnodes(); ++i)
    if (m.node_flag[i] == -1.0)
      for (int k = 4; k < 6; ++k) m.neighbours[i + static_cast<size_t>(k) * m.nbrows] = i + 1;
  return m;
}

// Free nodes 1 ... n - 1 in a chain, each listing only the next; node n is fixed.
Mesh one_neighbour_chain(int n) {
  Mesh m;
  m.nrows = m.nbrows = n;
  m.ncols = 1;
  m.K = 1;
  m.potential.assign(n, 0.25);
  m.potential.back() = 3.0;
  m.coefficient.assign(n, 1.5);
  m.node_flag.assign(n, -1.0);
  m.node_flag.back() = 0.0;
  m.neighbours.assign(n, 0.0);
  for (int i = 0; i + 1 < n; ++i) m.neighbours[i] = i + 2;
  return m;
}

// Two grids side by side, the second with all its nodes free.
Mesh with_unfixed_part() {
  Mesh a = grid_mesh(6, 6, 1, 1, 31), b = line_mesh(5);
  b.node_flag.assign(5, -1.0);
  b.neighbours[0] = 2;  // node 1 lists node 2 in both columns
  b.neighbours[5] = 2;
  b.neighbours[4] = 4;
  b.neighbours[9] = 4;
  Mesh m = a;
  m.nrows = m.nbrows = a.nrows + 5;
  m.potential.insert(m.potential.end(), b.potential.begin(), b.potential.end());
  m.coefficient.insert(m.coefficient.end(), b.coefficient.begin(), b.coefficient.end());
  m.node_flag.insert(m.node_flag.end(), b.node_flag.begin(), b.node_flag.end());
  m.neighbours.clear();
  for (int k = 0; k < 4; ++k) {
    m.neighbours.insert(m.neighbours.end(), a.neighbours.begin() + k * a.nbrows,
                        a.neighbours.begin() + (k + 1) * a.nbrows);
    for (int i = 0; i < 5; ++i)
      m.neighbours.push_back(k < 2 ? b.neighbours[i + k * 5] + a.nrows : b.neighbours[i] + a.nrows);
  }
  return m;
}


// The edge cases: what the multigrid takes (and where its answer is the
// dense solution's), and where it sweeps instead (the sweeps' bits, console
// included, and omega 1).
TEST(Multigrid, EdgeCases) {
  const Mesh zero_weight = zero_weight_grid();
  Mesh start_not_finite = grid_mesh(8, 7, 1, 2, 42);
  start_not_finite.potential[10] = kNaN;
  start_not_finite.potential[56 + 20] = -kInf;
  Mesh fixed_not_finite = grid_mesh(8, 9, 1, 3, 43);
  fixed_not_finite.potential[72 + 1] = kNaN;      // field 1, node 2 (fixed)
  fixed_not_finite.potential[144 + 8] = kInf;     // field 2, node 9 (fixed)
  Mesh negative = grid_mesh(6, 6, 1, 1, 44);
  negative.coefficient[14] = -5.0;
  Mesh infinite = grid_mesh(6, 6, 1, 1, 45);
  infinite.coefficient[14] = kInf;
  Mesh only_itself = grid_mesh(7, 6, 1, 1, 49);
  for (int k = 0; k < 4; ++k) only_itself.neighbours[9 + k * 42] = 10;  // node 10 names itself only
  only_itself.potential[9] = 0.375;
  Mesh no_field = grid_mesh(6, 5, 1, 1, 50);
  no_field.ncols = 0;
  no_field.potential.clear();
  Mesh no_free = line_mesh(4);
  no_free.node_flag.assign(4, 0.0);
  Mesh one_free = line_mesh(3);

  using Check = std::function<void(const Mesh &, const MultigridSolve &)>;
  const Check dense = [](const Mesh &m, const MultigridSolve &s) {
    EXPECT_LT(max_difference(s.potential, dense_fixed_point(m)), 1e-9);
  };
  const Check other_fields_alone = [](const Mesh &m, const MultigridSolve &s) {
    const MultigridSolve alone = solve_multigrid(fields_of(m, 0, 1), s.outcome.sweeps, kNaN);
    EXPECT_TRUE(same_bits(field(s.potential, m.nrows, 0), alone.potential));
    EXPECT_LT(s.outcome.max_change, 1e-12);
    for (int f = 1; f < 3; ++f) {
      const std::vector<double> u = field(s.potential, m.nrows, f);
      EXPECT_FALSE(std::all_of(u.begin(), u.end(), [](double v) { return std::isfinite(v); }));
    }
  };
  struct Case {
    const char *name;
    Mesh mesh;
    MultigridFallback fallback;
    Check check;
  };
  const Case cases[] = {
      {"zero total weight", zero_weight, MultigridFallback::ZeroWeight, nullptr},
      {"negative coefficient", negative, MultigridFallback::BadWeight, nullptr},
      {"infinite coefficient", infinite, MultigridFallback::BadWeight, nullptr},
      {"part without a fixed node", with_unfixed_part(), MultigridFallback::None,
       [](const Mesh &, const MultigridSolve &s) { EXPECT_EQ(s.report.floating, 5); }},
      {"no free node", no_free, MultigridFallback::NoFreeNode, nullptr},
      {"non-finite start values", start_not_finite, MultigridFallback::None, dense},
      {"non-finite fixed values", fixed_not_finite, MultigridFallback::None, other_fields_alone},
      {"one free node", one_free, MultigridFallback::None, dense},
      {"no field", no_field, MultigridFallback::None,
       [](const Mesh &, const MultigridSolve &s) {
         EXPECT_EQ(s.outcome.sweeps, 1);
         EXPECT_EQ(s.outcome.max_change, -1.0);  // nothing comparable, as the sweeps say
       }},
      {"K = 1", one_neighbour_chain(9), MultigridFallback::None, dense},
      {"nodes listing themselves", padded_grid(), MultigridFallback::None, dense},
      {"a free node naming only itself keeps its value", only_itself, MultigridFallback::None,
       [&](const Mesh &m, const MultigridSolve &s) {
         dense(m, s);
         EXPECT_EQ(s.potential[9], 0.375);
       }},
      {"coefficients 1e-300", with_coefficients(grid_mesh(9, 9, 1, 1, 46), 1e-300, 3e-300),
       MultigridFallback::None, dense},
      {"coefficients 1e300", with_coefficients(grid_mesh(9, 9, 1, 1, 47), 1e300, 3e300),
       MultigridFallback::None, dense},
      {"coefficients 1e-300 and 1e300", with_coefficients(grid_mesh(9, 9, 1, 1, 48), 1e-300, 1e300),
       MultigridFallback::None, dense},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const MultigridSolve s = solve_multigrid(c.mesh, 500, 1e-13);
    EXPECT_EQ(s.report.fallback, c.fallback);
    if (c.fallback == MultigridFallback::None) {
      EXPECT_EQ(s.outcome.omega, 0.0);
      EXPECT_LT(s.outcome.sweeps, 60);
      c.check(c.mesh, s);
      continue;
    }
    const ReferenceSolve sweeps = reference_solve(c.mesh, 500, 1e-13);
    EXPECT_EQ(s.outcome.omega, 1.0);
    EXPECT_EQ(s.outcome.sweeps, sweeps.sweeps);
    EXPECT_EQ(s.printed, sweeps.console);
    EXPECT_TRUE(same_numbers(s.potential, sweeps.potential));
  }
}

// Through the gateway: 'Method','multigrid' (any case) is the multigrid's
// solve with its four outputs; 'Method','sweep' is the call without the option.
TEST(Multigrid, GatewayOption) {
  const Mesh m = grid_mesh(12, 11, 1, 2, 51);
  const MultigridSolve direct = solve_multigrid(m, 50, 1e-10);
  std::vector<standin::Value> args = m.arguments(50, 1e-10);
  args.push_back(standin::text("METHOD"));
  args.push_back(standin::text("MultiGrid"));
  const standin::CallResult result = standin::call(mexFunction, 4, args);
  ASSERT_FALSE(result.error) << result.error->message;
  EXPECT_TRUE(same_bits(result.output(0).real, direct.potential));
  EXPECT_EQ(result.output(1).real[0], direct.outcome.sweeps);
  EXPECT_EQ(result.output(2).real[0], direct.outcome.max_change);
  EXPECT_EQ(result.output(3).real[0], 0.0);
  EXPECT_EQ(result.printed(), direct.printed);

  args = m.arguments(50, 1e-10);
  const standin::CallResult plain = standin::call(mexFunction, 4, args);
  args.push_back(standin::text("Method"));
  args.push_back(standin::text("sweep"));
  const standin::CallResult sweep = standin::call(mexFunction, 4, args);
  ASSERT_FALSE(plain.error || sweep.error);
  EXPECT_TRUE(same_bits(sweep.output(0).real, plain.output(0).real));
  EXPECT_EQ(sweep.console, plain.console);
}

// On random meshes with awkward weights (zeros, subnormals, duplicate and
// self listings, fixed rows past node_flag): a result reported as converged
// is the dense solution, and the memory is all returned.
TEST(Multigrid, ConvergedMeansSolvedOnRandomMeshes) {
  std::mt19937_64 rng(61);
  int solved = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const Mesh m = random_mesh(rng, false);
    const MultigridSolve s = solve_multigrid(m, 100, 1e-11, RelaxDisplay::Off);
    if (s.report.fallback != MultigridFallback::None || !(1e-11 > s.outcome.max_change)) continue;
    ++solved;
    const std::vector<double> exact = dense_fixed_point(m);
    for (size_t e = 0; e < exact.size(); ++e)
      ASSERT_NEAR(s.potential[e], exact[e], 1e-7 * (1.0 + std::fabs(exact[e])))
          << "trial " << trial << " entry " << e;
  }
  EXPECT_GT(solved, 30);
}

// FNV-1a over the bit patterns of the values.
uint64_t bits_hash(const std::vector<double> &values) {
  uint64_t hash = 14695981039346656037ull;
  for (const double v : values) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int byte = 0; byte < 8; ++byte) {
      hash ^= (bits >> (8 * byte)) & 0xff;
      hash *= 1099511628211ull;
    }
  }
  return hash;
}

// The same bits on every machine, compiler and instruction set: the results
// of fixed meshes (a symmetric grid, a renumbered one, a one-sided one through
// its levels and factorised whole, and 3-D) hash to constants recorded once.
TEST(Multigrid, SameBitsEverywhere) {
  Mesh one_sided = grid_mesh(40, 30, 1, 2, 72);
  break_symmetry(one_sided, 0.03, 73);
  MultigridOptions coarsened;
  coarsened.one_part_direct = false;
  struct Case {
    const char *name;
    Mesh mesh;
    uint64_t hash;
    MultigridOptions options = MultigridOptions();
  };
  const Case cases[] = {
      {"2-D grid, 3 fields", grid_mesh(45, 41, 1, 3, 71), 4213682381265491192ull},
      {"shuffled grid", grid_mesh(37, 33, 1, 1, 74, true), 4874057913914160746ull},
      {"one-sided links", one_sided, 18426524013506354066ull, coarsened},
      {"one-sided links, factorised", one_sided, 13187963829344213289ull},
      {"3-D grid, 8 fields", grid_mesh(13, 12, 11, 8, 75), 11125021314589899798ull},
  };
  for (const Case &c : cases) {
    const MultigridSolve s = solve_multigrid(c.mesh, 7, kNaN, RelaxDisplay::Off, c.options);
    EXPECT_EQ(bits_hash(s.potential), c.hash) << c.name;
    EXPECT_EQ(s.report.levels == 1, &c == &cases[3]) << c.name;
  }
}

}  // namespace
