// The multigrid on a team of threads against one thread, bit for bit (every
// output, the console, the report), its answer against the dense solve, and
// the block-wise Gauss-Seidel smoother against a plain computation of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "direct_solve.h"
#include "mg_cycle.h"
#include "mg_hierarchy.h"
#include "mg_nested_lu.h"
#include "multigrid.h"
#include "multigrid_mesh.h"
#include "multigrid_system.h"
#include "test_environment.h"
#include "thread_team.h"

namespace {

const std::vector<int32_t> kTeams = test_team_sizes();

bool same_double(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct TeamSolve {
  DirectSolve solve;
  MultigridReport report;
};

// A multigrid call with small blocks, so that small meshes have several on
// every level but the last few, each level on the team; one-way levels are
// coarsened even in a single part.
TeamSolve solve_on_team(const Mesh &m, int32_t threads, double tolerance) {
  TeamSolve out;
  MultigridOptions options;
  options.threads = threads;
  options.one_part_direct = false;
  options.team_at_any_size = true;
  options.min_block_rows = 24;
  options.block_reaches = 2;
  out.solve = solve_on_copy(m, RelaxDisplay::Iter,
                            [&](const RelaxProblem &problem, RelaxScratch &, double *snapshot,
                                RelaxReporter &reporter) {
                              return multigrid_solve(problem, snapshot, 200, tolerance, reporter,
                                                     out.report, options);
                            });
  return out;
}

// A ring of n free nodes with no fixed one (a floating part), K = 4.
Mesh ring_mesh(int n, int fields) {
  Mesh m;
  m.nrows = m.nbrows = n;
  m.ncols = fields;
  m.K = 4;
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (int e = 0; e < n * fields; ++e) m.potential.push_back(value(rng));
  m.coefficient.assign(n, 1.0);
  m.node_flag.assign(n, -1.0);
  m.neighbours.resize(static_cast<size_t>(n) * 4);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 4; ++k)
      m.neighbours[i + static_cast<size_t>(k) * n] = (k % 2 ? (i + 1) % n : (i + n - 1) % n) + 1;
  return m;
}

Mesh one_way_grid(int nx, int ny, int fields) {
  Mesh m = grid_mesh(nx, ny, 1, fields, 84);
  break_symmetry(m, 0.2, 85);
  return m;
}

// Every thread count gives one thread's bits, and the answer is within the
// tolerance of the dense solve wherever convergence is reported (meshes
// small enough for it; the larger ones are several chunks of the setup's
// rows, which the team shares out).
TEST(ThreadedMultigrid, EveryThreadCountGivesOneThreadsBits) {
  struct Case {
    const char *name;
    Mesh mesh;
    bool dense = true;
    int levels = 3;
    double tolerance = 1e-6;
  };
  const Case cases[] = {
      {"2-D grid, 1 field", grid_mesh(24, 24, 1, 1, 81)},
      {"2-D grid shuffled, 3 fields", grid_mesh(24, 20, 1, 3, 82, true)},
      {"3-D grid, 2 fields", grid_mesh(9, 9, 9, 2, 83)},
      {"one-way links, 5 fields", one_way_grid(22, 22, 5)},
      // Its parts are factorised at once.
      {"nearest points, self-listings, 16 fields", nearest_mesh(550, 3, 6, 0.45, 16, 86), true, 1},
      {"a floating part, 4 fields", side_by_side({grid_mesh(22, 22, 1, 4, 87), ring_mesh(30, 4)})},
      {"2-D grid of 5,184 nodes, 2 fields", grid_mesh(72, 72, 1, 2, 91), false},
      {"one-way links, 5,184 nodes", one_way_grid(72, 72, 1), false},
      // Its carried residuals drift and are taken again from the bound's.
      {"weights twenty decades apart, 2 fields", log_uniform_grid(40, 2, 10.0, 17), true, 3, 1e-10},
  };
  for (const Case &c : cases) {
    const double tolerance = c.tolerance;
    const TeamSolve one = solve_on_team(c.mesh, 1, tolerance);
    ASSERT_EQ(one.report.fallback, MultigridFallback::None) << c.name;
    EXPECT_GE(one.report.levels, c.levels) << c.name;
    ASSERT_LT(one.solve.outcome.max_change, tolerance) << c.name << ": not converged";
    if (c.dense) {
      EXPECT_LE(max_difference(one.solve.potential, dense_fixed_point(c.mesh)), tolerance)
          << c.name;
    }
    for (int32_t threads : kTeams) {
      const TeamSolve team = solve_on_team(c.mesh, threads, tolerance);
      const std::string where = std::string(c.name) + ", " + std::to_string(threads) + " threads";
      ASSERT_TRUE(same_bits(team.solve.potential, one.solve.potential)) << where;
      ASSERT_EQ(team.solve.console, one.solve.console) << where;
      ASSERT_EQ(team.solve.outcome.sweeps, one.solve.outcome.sweeps) << where;
      ASSERT_TRUE(same_double(team.solve.outcome.max_change, one.solve.outcome.max_change)) << where;
      ASSERT_EQ(team.report.floating, one.report.floating) << where;
      ASSERT_EQ(team.report.stagnated, one.report.stagnated) << where;
      ASSERT_EQ(team.report.levels, one.report.levels) << where;
    }
  }
}

// Field f's linear function of node i's position on a side x side grid.
double linear_field(int side, int f, int i) {
  const double x = static_cast<double>(i % side) / (side - 1);
  const double y = static_cast<double>(i / side) / (side - 1);
  return 0.25 * f + (1.0 + f) * x - (0.5 * f) * y;
}

// A grid of equal coefficients whose fixed faces hold linear_field, free
// nodes starting at 0: the exact solution is linear_field at every node,
// for a system too large for the dense solve.
Mesh linear_field_grid(int side, int fields) {
  Mesh m = grid_mesh(side, side, 1, fields, 92);
  std::fill(m.coefficient.begin(), m.coefficient.end(), 1.0);
  for (int i = 0; i < m.nrows; ++i)
    for (int f = 0; f < fields; ++f)
      m.potential[i + static_cast<size_t>(f) * m.nrows] =
          m.node_flag[i] == 0.0 ? linear_field(side, f, i) : 0.0;
  return m;
}

// Vectors of 2 MB and more have their pages first written by the team
// before they are set: the same bits again, on a level that large, and the
// exact solution within the tolerance.
TEST(ThreadedMultigrid, LevelsWhosePagesTheTeamMapsGiveOneThreadsBits) {
  const int side = 184, fields = 8;  // 33,124 free nodes x 8 fields: 2.1 MB
  const Mesh mesh = linear_field_grid(side, fields);
  const double tolerance = 1e-6;
  const TeamSolve one = solve_on_team(mesh, 1, tolerance);
  const TeamSolve team = solve_on_team(mesh, 8, tolerance);
  ASSERT_EQ(one.report.fallback, MultigridFallback::None);
  ASSERT_LT(one.solve.outcome.max_change, tolerance) << "not converged";
  double error = 0.0;
  for (int i = 0; i < mesh.nrows; ++i)
    for (int f = 0; f < fields; ++f)
      error = std::max(error, std::fabs(one.solve.potential[i + static_cast<size_t>(f) * mesh.nrows] -
                                        linear_field(side, f, i)));
  EXPECT_LE(error, tolerance);
  EXPECT_TRUE(same_bits(team.solve.potential, one.solve.potential));
  EXPECT_EQ(team.solve.console, one.solve.console);
}

// A random sparse matrix with sorted rows, negative couplings (one way
// where `symmetric` is false) and dominant diagonals.
mg::Matrix random_matrix(int32_t n, std::mt19937_64 &rng) {
  std::uniform_int_distribution<int32_t> node(0, n - 1), count(0, 5);
  std::uniform_real_distribution<double> weight(0.1, 1.0);
  mg::Matrix a;
  a.n = n;
  a.start.assign(1, 0);
  for (int32_t i = 0; i < n; ++i) {
    std::vector<int32_t> columns;
    for (int32_t k = count(rng); k > 0; --k) {
      // Mostly near the diagonal, some far.
      const int32_t j = k % 2 ? std::clamp(i + node(rng) % 7 - 3, 0, n - 1) : node(rng);
      if (j != i && std::find(columns.begin(), columns.end(), j) == columns.end())
        columns.push_back(j);
    }
    double sum = 0.0;
    for (const int32_t j : columns) {
      a.column.push_back(j);
      a.value.push_back(-weight(rng));
      sum -= a.value.back();
    }
    a.diagonal.push_back(sum + weight(rng));
    a.start.push_back(static_cast<int32_t>(a.column.size()));
  }
  a.prepare();
  return a;
}

// The block-wise sweeps computed plainly on the dense matrix: each block in
// turn, every row reading the other blocks' values from before the sweep
// (0 in the forward sweep), in the kernel's order of terms: the backward
// sweep takes the other blocks' couplings first (left ascending, right
// descending), then its own block's.
struct DenseSweeps {
  int32_t n;
  std::vector<double> dense, inverse;  // n x n row-major; 1 / diagonal
  std::vector<int32_t> bounds;         // block bounds, 0 ... n

  explicit DenseSweeps(const mg::Matrix &a) : n(a.n), dense(size_t(a.n) * a.n, 0.0) {
    for (int32_t i = 0; i < n; ++i) {
      inverse.push_back(1.0 / a.diagonal[i]);
      for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) dense[size_t(i) * n + a.column[e]] = a.value[e];
    }
    for (int32_t b = 0; b <= a.block_count(); ++b) bounds.push_back(b < a.block_count() ? a.block_begin(b) : n);
  }
  void subtract(double &acc, int32_t i, int32_t j, const std::vector<double> &x, size_t f, size_t F) const {
    const double v = dense[size_t(i) * n + j];
    if (v != 0.0) acc = acc - v * x[j * F + f];
  }
  std::vector<double> forward(const std::vector<double> &r, size_t F) const {
    std::vector<double> x(r.size(), 0.0);
    for (size_t b = 0; b + 1 < bounds.size(); ++b)
      for (int32_t i = bounds[b]; i < bounds[b + 1]; ++i)
        for (size_t f = 0; f < F; ++f) {
          double acc = r[i * F + f];
          for (int32_t j = bounds[b]; j < i; ++j) subtract(acc, i, j, x, f, F);
          x[i * F + f] = acc * inverse[i];
        }
    return x;
  }
  std::vector<double> backward(const std::vector<double> &r, const std::vector<double> &start,
                               size_t F) const {
    std::vector<double> x = start;
    for (size_t b = 0; b + 1 < bounds.size(); ++b) {
      const int32_t first = bounds[b], last = bounds[b + 1];
      for (int32_t i = last; i-- > first;)
        for (size_t f = 0; f < F; ++f) {
          double acc = r[i * F + f];
          for (int32_t j = 0; j < first; ++j) subtract(acc, i, j, start, f, F);
          for (int32_t j = n; j-- > last;) subtract(acc, i, j, start, f, F);
          for (int32_t j = first; j < i; ++j) subtract(acc, i, j, x, f, F);
          for (int32_t j = last; j-- > i + 1;) subtract(acc, i, j, x, f, F);
          x[i * F + f] = acc * inverse[i];
        }
    }
    return x;
  }
};

// The first entry where two blocks of node-major values differ, in words.
template <class Values>
std::string first_difference(const Values &got, const Values &want, size_t F) {
  for (size_t e = 0; e < got.size(); ++e)
    if (!same_double(got[e], want[e]))
      return "row " + std::to_string(e / F) + ", field " + std::to_string(e % F) + ": " +
             std::to_string(got[e]) + " instead of " + std::to_string(want[e]);
  return "";
}

bool same_levels(const mg::Coarsening &x, const mg::Coarsening &y) {
  const auto same = [](const auto &u, const auto &v) {
    return u.size() == v.size() && std::memcmp(u.data(), v.data(), sizeof(double) * u.size()) == 0;
  };
  return x.ncoarse == y.ncoarse && x.aggregate == y.aggregate && same(x.weight, y.weight) &&
         same(x.kernel, y.kernel) && x.coarse.start == y.coarse.start &&
         x.coarse.column == y.coarse.column && same(x.coarse.value, y.coarse.value) &&
         same(x.coarse.diagonal, y.coarse.diagonal) && x.coarse.upper == y.coarse.upper &&
         same(x.coarse.inverse_diagonal, y.coarse.inverse_diagonal);
}

// The largest difference between A x and r over the rows and fields.
double largest_residual(const mg::Matrix &a, int32_t fields, const std::vector<double> &x,
                        const std::vector<double> &r) {
  double largest = 0.0;
  for (int32_t i = 0; i < a.n; ++i)
    for (int32_t f = 0; f < fields; ++f) {
      double sum = a.diagonal[i] * x[static_cast<size_t>(i) * fields + f];
      for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e)
        sum += a.value[e] * x[static_cast<size_t>(a.column[e]) * fields + f];
      largest = std::max(largest, std::fabs(sum - r[static_cast<size_t>(i) * fields + f]));
    }
  return largest;
}

// The nested-dissection factor planned, made and solved on every team gives
// one thread's bits: the dissection's sets of a level split side by side,
// its large fronts eliminated, assembled and stored by row groups, its
// small subtrees factorised and solved side by side (their updates of the
// rows above them held back, then taken in order). A 3-D
// grid (fronts past every threshold), a one-way grid and a one-way mesh of
// random points, each of several subtrees.
TEST(ThreadedMultigrid, NestedFactorOnATeamGivesOneThreadsBits) {
  const mg::Matrix shapes[] = {
      system_of(grid_mesh(21, 20, 19, 1, 90)).free.matrix,
      system_of(one_way_grid(110, 100, 1)).free.matrix,
      system_of(nearest_mesh(12000, 1, 6, 0.45, 1, 91)).free.matrix,
  };
  for (const mg::Matrix &a : shapes) {
    SCOPED_TRACE(a.n);
    std::mt19937_64 rng(92);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> r(static_cast<size_t>(a.n) * 3);
    for (double &v : r) v = unit(rng);
    mg::NestedLu alone;
    ASSERT_TRUE(alone.plan(a, std::numeric_limits<double>::infinity()));
    ASSERT_TRUE(alone.factor(a));
    std::vector<double> expected(r.size());
    alone.solve(3, r.data(), expected.data());
    EXPECT_LE(largest_residual(a, 3, expected, r), 1e-11);
    for (const int32_t threads : kTeams) {
      SCOPED_TRACE(threads);
      ThreadTeam team(threads);
      const mg::Workers workers(&team, 0);
      mg::NestedLu lu;
      ASSERT_TRUE(lu.plan(a, std::numeric_limits<double>::infinity(), nullptr, workers));
      ASSERT_EQ(lu.values(), alone.values());
      ASSERT_TRUE(lu.factor(a, nullptr, workers));
      std::vector<double> x(r.size());
      lu.solve(3, r.data(), x.data(), nullptr, workers);
      EXPECT_EQ(first_difference(x, expected, 3), "");
      lu.solve(3, r.data(), x.data());
      EXPECT_EQ(first_difference(x, expected, 3), "");
    }
  }
}

// The setup's loops shared out in chunks of rows (the Galerkin product, the
// aggregates' quality, scaling, sorting the rows, the symmetry test) give
// one thread's coarse level on every team.
TEST(ThreadedMultigrid, CoarseningOnATeamGivesOneThreadsLevel) {
  std::mt19937_64 rng(90);
  std::uniform_int_distribution<int> exponent(-3, 3);
  const mg::Matrix one_way = random_matrix(30000, rng);
  mg::Matrix symmetric = mg::symmetrised(one_way);
  symmetric.prepare();
  std::vector<double> kernel(one_way.n);
  for (double &k : kernel) k = std::ldexp(1.0, exponent(rng));
  for (const bool is_symmetric : {true, false}) {
    const mg::Matrix &a = is_symmetric ? symmetric : one_way;
    mg::Coarsening alone;
    ASSERT_TRUE(mg::coarsen(a, kernel, is_symmetric, mg::strong_parts(a), alone));
    alone.coarse.prepare();
    ASSERT_EQ(mg::is_symmetric(a), is_symmetric);
    for (const int32_t threads : kTeams) {
      ThreadTeam team(threads);
      const mg::Workers workers(&team, 0);
      const std::string where = std::string(is_symmetric ? "symmetric, " : "one way, ") +
                                std::to_string(threads) + " threads";
      mg::Coarsening together;
      ASSERT_TRUE(mg::coarsen(a, kernel, is_symmetric, mg::strong_parts(a), together, nullptr, workers));
      together.coarse.prepare(nullptr, workers);
      EXPECT_TRUE(same_levels(together, alone)) << where;
      EXPECT_EQ(mg::is_symmetric(a, nullptr, workers), is_symmetric) << where;
    }
  }
}

// P^T A P row by row, each coarse row's couplings in the order they first
// appear, every term added in order: what the product must give.
mg::Matrix plain_galerkin(const mg::Matrix &a, const std::vector<int32_t> &aggregate,
                          const std::vector<double> &weight, int32_t ncoarse) {
  std::vector<std::vector<int32_t>> members(ncoarse);
  for (int32_t i = 0; i < a.n; ++i)
    if (aggregate[i] >= 0) members[aggregate[i]].push_back(i);
  mg::Matrix c;
  c.n = ncoarse;
  std::vector<int32_t> slot(ncoarse, -1);
  for (int32_t I = 0; I < ncoarse; ++I) {
    const size_t row_first = c.column.size();
    double diagonal = 0.0;
    for (const int32_t i : members[I]) {
      diagonal = diagonal + (weight[i] * a.diagonal[i]) * weight[i];
      for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
        const int32_t J = aggregate[a.column[e]];
        const double v = (weight[i] * a.value[e]) * weight[a.column[e]];
        if (J == I) {
          diagonal = diagonal + v;
        } else if (slot[J] < 0) {
          slot[J] = static_cast<int32_t>(c.column.size());
          c.column.push_back(J);
          c.value.push_back(v);
        } else {
          c.value[slot[J]] = c.value[slot[J]] + v;
        }
      }
    }
    for (size_t e = row_first; e < c.column.size(); ++e) slot[c.column[e]] = -1;
    c.diagonal.push_back(diagonal);
    c.start.push_back(static_cast<int32_t>(c.column.size()));
  }
  return c;
}

// Aggregates numbered far apart (a hub's row, a numbering far from local):
// the coarse rows' couplings far from a chunk's rows come out as near ones
// do, on every team.
TEST(ThreadedMultigrid, GalerkinProductOfFarApartAggregates) {
  std::mt19937_64 rng(92);
  const mg::Matrix a = random_matrix(90000, rng);
  std::vector<int32_t> aggregate(a.n);
  std::vector<double> weight(a.n);
  std::uniform_real_distribution<double> unit(0.5, 1.0);
  // Pairs of nodes far apart, numbered at random.
  std::vector<int32_t> numbers(a.n / 2);
  for (int32_t k = 0; k < a.n / 2; ++k) numbers[k] = k;
  std::shuffle(numbers.begin(), numbers.end(), rng);
  for (int32_t i = 0; i < a.n; ++i) {
    aggregate[i] = numbers[i % (a.n / 2)];
    weight[i] = unit(rng);
  }
  const int32_t ncoarse = a.n / 2;
  const mg::Matrix want = plain_galerkin(a, aggregate, weight, ncoarse);
  for (const int32_t threads : {1, 3, 8}) {
    ThreadTeam team(threads);
    const mg::Matrix got =
        mg::galerkin(a, aggregate, weight, ncoarse, nullptr, mg::Workers(&team, 0));
    const std::string where = std::to_string(threads) + " threads";
    EXPECT_EQ(got.start, want.start) << where;
    EXPECT_EQ(got.column, want.column) << where;
    EXPECT_EQ(first_difference(got.value, want.value, 1), "") << where;
    EXPECT_EQ(first_difference(got.diagonal, want.diagonal, 1), "") << where;
  }
}

TEST(ThreadedMultigrid, BlockSmootherIsTheBlockwiseSweep) {
  struct Case {
    const char *name;
    std::vector<int32_t> blocks;
  };
  const Case cases[] = {
      {"one block (plain Gauss-Seidel)", {}},
      {"two blocks", {0, 29, 61}},
      {"blocks of one row and uneven ones", {0, 1, 13, 30, 31, 45, 61}},
  };
  std::mt19937_64 rng(88);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  ThreadTeam team(3);
  const mg::Workers alone, together(&team, 0);
  for (const Case &c : cases)
    for (const int32_t F : {1, 3, 12}) {
      mg::Matrix a = random_matrix(61, rng);
      a.blocks = c.blocks;
      const DenseSweeps dense(a);
      std::vector<double> r(size_t(a.n) * F), start(r.size());
      for (double &v : r) v = value(rng);
      for (double &v : start) v = value(rng);
      for (const mg::Workers *workers : {&alone, &together}) {
        const std::string where = std::string(c.name) + ", " + std::to_string(F) + " fields" +
                                  (workers == &together ? ", on a team" : "");
        std::vector<double> x(r.size()), spare(r.size());
        mg::gauss_seidel_forward_from_zero(*workers, a, F, r.data(), x.data());
        EXPECT_EQ(first_difference(x, dense.forward(r, F), F), "") << "forward sweep, " << where;
        x = start;
        mg::gauss_seidel_backward(*workers, a, F, r.data(), x.data(), spare.data());
        EXPECT_EQ(first_difference(x, dense.backward(r, start, F), F), "")
            << "backward sweep, " << where;
      }
    }
}

}  // namespace
