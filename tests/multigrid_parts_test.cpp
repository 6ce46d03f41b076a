// The strongly connected parts of the multigrid's levels, the dependency
// order of a one-way system, and the direct solve part by part.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "mg_hierarchy.h"
#include "mg_nested_lu.h"
#include "mg_parts_lu.h"
#include "multigrid_mesh.h"
#include "multigrid_system.h"

namespace {

// Rows reached from `from` within its part, along the couplings or against them.
std::vector<char> reached_within_part(const mg::Matrix &a, const mg::StrongParts &parts,
                                      int32_t from, bool forward) {
  const mg::Matrix t = mg::transposed(a);
  const mg::Matrix &edges = forward ? a : t;
  std::vector<char> seen(a.n, 0);
  std::vector<int32_t> queue = {from};
  seen[from] = 1;
  for (size_t head = 0; head < queue.size(); ++head)
    for (int32_t e = edges.start[queue[head]]; e < edges.start[queue[head] + 1]; ++e) {
      const int32_t j = edges.column[e];
      if (!seen[j] && edges.value[e] != 0.0 && parts.of[j] == parts.of[from]) {
        seen[j] = 1;
        queue.push_back(j);
      }
    }
  return seen;
}

System one_way_system() { return system_of(nearest_mesh(700, 2, 4, 0.45, 1, 61)); }
mg::Matrix one_way_matrix() { return one_way_system().free.matrix; }

// Every coupling leads to the row's own part or an earlier one, each part
// is strongly connected (its first row reaches every row of it and is
// reached from each), and the system's rows come part by part.
TEST(MultigridParts, PartsAreStronglyConnectedAndInDependencyOrder) {
  const mg::Matrix a = one_way_matrix();
  const mg::StrongParts parts = mg::strong_parts(a);
  ASSERT_GT(parts.count, 10);
  std::vector<int32_t> first_row(parts.count, -1), size(parts.count, 0);
  for (int32_t i = 0; i < a.n; ++i) {
    ASSERT_GE(parts.of[i], 0);
    if (first_row[parts.of[i]] < 0) first_row[parts.of[i]] = i;
    ++size[parts.of[i]];
    if (i > 0) {
      EXPECT_LE(parts.of[i - 1], parts.of[i]) << "row " << i;
    }
    for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
      if (a.value[e] != 0.0) {
        EXPECT_LE(parts.of[a.column[e]], parts.of[i]);
      }
    }
  }
  int32_t largest = 0;
  for (int32_t p = 0; p < parts.count; ++p) {
    largest = std::max(largest, size[p]);
    for (const bool forward : {true, false}) {
      const std::vector<char> seen = reached_within_part(a, parts, first_row[p], forward);
      for (int32_t i = 0; i < a.n; ++i) {
        if (parts.of[i] == p) {
          EXPECT_TRUE(seen[i]) << "part " << p << ", row " << i;
        }
      }
    }
  }
  EXPECT_EQ(parts.largest, largest);
}

// The aggregates of a one-way level stay within its parts, so that the
// coarse level keeps their dependency order (and their small size).
TEST(MultigridParts, AggregatesStayWithinTheirParts) {
  const System s = one_way_system();
  const mg::Matrix &a = s.free.matrix;
  const mg::StrongParts parts = mg::strong_parts(a);
  mg::Coarsening c;
  ASSERT_TRUE(mg::coarsen(a, s.kernel, false, parts, c));
  std::vector<int32_t> part_of_coarse(c.ncoarse, -1);
  for (int32_t i = 0; i < a.n; ++i) {
    const int32_t I = c.aggregate[i];
    if (I < 0) continue;
    if (part_of_coarse[I] < 0) part_of_coarse[I] = parts.of[i];
    EXPECT_EQ(part_of_coarse[I], parts.of[i]) << "row " << i;
  }
  EXPECT_LE(mg::strong_parts(c.coarse).largest, parts.largest);
}

// Where pairing within the parts cannot shrink the level (most of it
// parts of one node), the pairs cross them: the levels still shrink.
TEST(MultigridParts, ManySingleNodePartsPairAcrossThem) {
  const System s = system_of(grid_with_chains(36, 3000, 100));
  const mg::StrongParts parts = mg::strong_parts(s.free.matrix);
  ASSERT_GT(parts.largest, 1024);
  ASSERT_GT(parts.count, 3000);
  mg::Coarsening c;
  ASSERT_TRUE(mg::coarsen(s.free.matrix, s.kernel, false, parts, c));
  mg::Hierarchy h;
  EXPECT_EQ(mg::build_hierarchy(s.free.matrix, s.kernel, false, h, [] {}),
            MultigridFallback::None);
}

// A one-way ring of `n` free nodes, each naming the next, the last also a
// fixed node at a weight some 1e-14 of its weight to the first; and a
// chain of nodes reading the ring. The ring's profile factor meets a pivot
// at rounding level.
Mesh nearly_closed_ring(int n) {
  Mesh m;
  const int chain = 100, rows = n + chain + 1;
  m.nrows = m.nbrows = rows;
  m.ncols = 1;
  m.K = 2;
  m.potential.assign(rows, 0.0);
  m.potential[n] = 1.0;
  m.coefficient.assign(rows, 1.0);
  m.coefficient[n - 1] = m.coefficient[n] = 1e-10;
  m.coefficient[0] = 1e4;
  m.node_flag.assign(rows, -1.0);
  m.node_flag[n] = 0.0;
  m.neighbours.assign(static_cast<size_t>(rows) * 2, 0.0);
  auto list = [&](int i, int k, int j) { m.neighbours[i + static_cast<size_t>(k) * rows] = j + 1; };
  for (int i = 0; i < n; ++i) {
    list(i, 0, (i + 1) % n);
    list(i, 1, i == n - 1 ? n : i);
  }
  for (int c = 0; c < chain; ++c) {
    const int i = n + 1 + c;
    list(i, 0, c == 0 ? 0 : i - 1);
    list(i, 1, i);
  }
  return m;
}

// A level whose factor by parts meets a pivot at rounding level is
// coarsened instead: the multigrid still takes the mesh.
TEST(MultigridParts, AnAllButSingularPartIsCoarsenedInstead) {
  const System s = system_of(nearly_closed_ring(400));
  const mg::StrongParts parts = mg::strong_parts(s.free.matrix);
  ASSERT_EQ(parts.largest, 400);
  mg::PartsLu lu;
  lu.plan(s.free.matrix, parts);
  ASSERT_FALSE(lu.factor(s.free.matrix));
  mg::Hierarchy h;
  EXPECT_EQ(mg::build_hierarchy(s.free.matrix, s.kernel, false, h, [] {}),
            MultigridFallback::None);
  EXPECT_GT(h.levels.size(), 1u);
}

// A grid is one part; a symmetric mesh of separate pieces has one part each.
TEST(MultigridParts, SymmetricMeshesArePartedByTheirPieces) {
  EXPECT_EQ(mg::strong_parts(system_of(grid_mesh(12, 11, 1, 1, 62)).free.matrix).count, 1);
  const Mesh pieces = side_by_side({grid_mesh(6, 6, 1, 1, 63), grid_mesh(5, 7, 1, 1, 64),
                                    grid_mesh(4, 4, 1, 1, 65)});
  EXPECT_EQ(mg::strong_parts(system_of(pieces).free.matrix).count, 3);
}

// The largest residual of A x = r over every row and field, in long double.
double largest_residual(const mg::Matrix &a, int32_t fields, const std::vector<double> &r,
                        const std::vector<double> &x) {
  const Dense d = dense(a);
  double largest = 0.0;
  for (int32_t i = 0; i < a.n; ++i)
    for (int32_t f = 0; f < fields; ++f) {
      long double sum = 0.0L;
      for (int32_t j = 0; j < a.n; ++j) sum += static_cast<long double>(d[i][j]) * x[j * fields + f];
      largest = std::max(largest, std::fabs(static_cast<double>(sum) - r[i * fields + f]));
    }
  return largest;
}

std::vector<double> random_fields(int32_t rows, int32_t fields, uint64_t seed) {
  std::vector<double> r(static_cast<size_t>(rows) * fields);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (double &v : r) v = unit(rng);
  return r;
}

// x = lu's A^-1 r for random r of `fields` fields, checked against the
// equations, and the same bits in place (x = r).
template <class Lu>
std::vector<double> checked_solve(Lu &lu, const mg::Matrix &a, int32_t fields,
                                  const std::vector<double> &r, double tolerance) {
  std::vector<double> x(r.size());
  lu.solve(fields, r.data(), x.data());
  EXPECT_LE(largest_residual(a, fields, r, x), tolerance);
  std::vector<double> in_place = r;
  lu.solve(fields, in_place.data(), in_place.data());
  EXPECT_EQ(std::memcmp(in_place.data(), x.data(), sizeof(double) * x.size()), 0);
  return x;
}

// x = A^-1 r part by part, for several fields, against the equations
// themselves; the same bits in place (x = r). Parts of one-way meshes,
// a grid of one dense part, a grid of one profile part (the envelope's
// values, far fewer than the dense factor's) with chains reading it, and
// parts in nested dissection: a larger grid, and a one-way mesh's.
TEST(MultigridParts, PartsLuSolvesTheLevel) {
  const mg::Matrix chained = system_of(grid_with_chains(24, 300, 50)).free.matrix;
  const mg::Matrix grid = system_of(grid_mesh(30, 30, 1, 1, 68)).free.matrix;
  const mg::Matrix one_way = system_of(nearest_mesh(3000, 1, 6, 0.45, 1, 61)).free.matrix;
  struct Kinds {
    const mg::Matrix &a;
    int32_t profile, nested;
  };
  for (const Kinds &k : {Kinds{chained, 1, 0}, Kinds{grid, 0, 1}, Kinds{one_way, 0, 2}}) {
    mg::PartsLu lu;
    const mg::StrongParts parts = mg::strong_parts(k.a);
    lu.plan(k.a, parts);
    EXPECT_EQ(lu.parts_of_kind(mg::PartsLu::Profile), k.profile);
    EXPECT_EQ(lu.parts_of_kind(mg::PartsLu::Nested), k.nested);
    std::vector<double> rows(parts.count, 0.0);
    for (const int32_t p : parts.of) rows[p] += 1.0;
    double dense_values = 0.0;
    for (const double n : rows) dense_values += n * n;
    EXPECT_LT(lu.values(), 0.2 * dense_values);
  }
  for (const mg::Matrix &a : {one_way_matrix(), system_of(grid_mesh(9, 8, 1, 1, 66)).free.matrix,
                              chained, grid, one_way}) {
    const mg::StrongParts parts = mg::strong_parts(a);
    mg::PartsLu lu;
    lu.plan(a, parts);
    ASSERT_TRUE(lu.factor(a));
    checked_solve(lu, a, 3, random_fields(a.n, 3, 67), 1e-10);
  }
}

// The nested-dissection factor of whole matrices of every shape: symmetric
// and one-way, in one piece and in many, 2-D and 3-D. Each field's bits
// are those of its solve alone, for the fixed field counts and beyond them.
TEST(MultigridParts, NestedLuSolvesEveryShape) {
  const Mesh pieces = side_by_side({grid_mesh(16, 9, 1, 1, 70), grid_mesh(5, 30, 1, 1, 71),
                                    grid_mesh(40, 3, 1, 1, 72), grid_mesh(4, 4, 1, 1, 78)});
  const mg::Matrix shapes[] = {
      system_of(grid_mesh(33, 29, 1, 1, 73)).free.matrix,
      system_of(nearest_mesh(900, 1, 6, 0.45, 1, 74)).free.matrix,
      system_of(pieces).free.matrix,
      system_of(grid_mesh(9, 8, 10, 1, 75)).free.matrix,
      system_of(chain_mesh(300, 1.0)).free.matrix,
  };
  for (const mg::Matrix &a : shapes) {
    SCOPED_TRACE(a.n);
    mg::NestedLu lu;
    ASSERT_TRUE(lu.plan(a, std::numeric_limits<double>::infinity()));
    ASSERT_TRUE(lu.factor(a));
    EXPECT_LT(lu.values(), 0.5 * a.n * a.n);
    for (const int32_t fields : {3, 9}) {
      const std::vector<double> r = random_fields(a.n, fields, 76);
      const std::vector<double> x = checked_solve(lu, a, fields, r, 1e-11);
      for (int32_t f = 0; f < fields; ++f) {
        std::vector<double> alone(a.n);
        for (int32_t i = 0; i < a.n; ++i) alone[i] = r[i * fields + f];
        lu.solve(1, alone.data(), alone.data());
        for (int32_t i = 0; i < a.n; ++i)
          ASSERT_EQ(std::memcmp(&alone[i], &x[i * fields + f], sizeof(double)), 0) << i << ", " << f;
      }
    }
  }
}

// Planning gives up once the count passes the work allowed; an all but
// singular matrix meets a pivot at rounding level.
TEST(MultigridParts, NestedLuRefusesTooMuchWorkAndSingularMatrices) {
  const mg::Matrix grid = system_of(grid_mesh(40, 40, 1, 1, 77)).free.matrix;
  mg::NestedLu lu;
  ASSERT_TRUE(lu.plan(grid, std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(lu.plan(grid, 0.5 * lu.work()));
  EXPECT_FALSE(lu.planned());
  const mg::Matrix ring = system_of(nearly_closed_ring(400)).free.matrix;
  ASSERT_TRUE(lu.plan(ring, std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(lu.factor(ring));
}

}  // namespace
