// The multigrid's pieces against the properties that define them, on small
// meshes written out densely: the outer methods' directions and residuals,
// and the K-cycle's coarse correction against the minimisation it stands for.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "mg_cycle.h"
#include "mg_hierarchy.h"
#include "mg_krylov.h"
#include "multigrid_mesh.h"
#include "multigrid_system.h"

namespace {

using Vector = std::vector<double>;

// A mesh's levels, built as the solve builds them, one-way ones coarsened
// even in a single part.
struct Levels {
  System system;
  mg::Hierarchy hierarchy;
  explicit Levels(const Mesh &m) : system(system_of(m)) {
    hierarchy.one_part_direct = false;
    EXPECT_EQ(mg::build_hierarchy(system.free.matrix, system.kernel, system.free.symmetric,
                                  hierarchy, [] {}),
              MultigridFallback::None);
  }
  const mg::Matrix &fine() const { return hierarchy.levels[0].a; }
  bool symmetric() const { return hierarchy.symmetric; }
};

Mesh one_way(Mesh m, uint64_t seed) {
  break_symmetry(m, 0.2, seed);
  return m;
}

double inner(const Vector &a, const Vector &b) {
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}
double norm(const Vector &a) { return std::sqrt(inner(a, a)); }
double largest(const Vector &a) {
  double m = 0.0;
  for (const double v : a) m = std::max(m, std::fabs(v));
  return m;
}
Vector minus(const Vector &a, const Vector &b) {
  Vector d(a.size());
  for (size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
  return d;
}
Vector times(const Dense &A, const Vector &x) {
  Vector y(A.size(), 0.0);
  for (size_t i = 0; i < A.size(); ++i) y[i] = inner(A[i], x);
  return y;
}

// A^-1 b by Gaussian elimination with partial pivoting.
Vector solved(Dense A, Vector b) {
  const size_t n = b.size();
  for (size_t k = 0; k < n; ++k) {
    size_t p = k;
    for (size_t r = k + 1; r < n; ++r)
      if (std::fabs(A[r][k]) > std::fabs(A[p][k])) p = r;
    std::swap(A[k], A[p]);
    std::swap(b[k], b[p]);
    for (size_t r = k + 1; r < n; ++r) {
      const double l = A[r][k] / A[k][k];
      for (size_t c = k; c < n; ++c) A[r][c] -= l * A[k][c];
      b[r] -= l * b[k];
    }
  }
  Vector x(n);
  for (size_t r = n; r-- > 0;) {
    double sum = b[r];
    for (size_t c = r + 1; c < n; ++c) sum -= A[r][c] * x[c];
    x[r] = sum / A[r][r];
  }
  return x;
}

// Field f of a node-major block of `fields` fields, and back.
Vector field(const mg::Block &b, int32_t fields, int32_t f) {
  Vector v(b.size() / fields);
  for (size_t i = 0; i < v.size(); ++i) v[i] = b[i * fields + f];
  return v;
}
void set_field(mg::Block &b, int32_t fields, int32_t f, const Vector &v) {
  for (size_t i = 0; i < v.size(); ++i) b[i * fields + f] = v[i];
}

// Right-hand sides of different shapes, one per field: rough, smooth, and
// in between.
mg::Block right_hand_sides(int32_t n, int32_t fields, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  mg::Block b(static_cast<size_t>(n) * fields);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t f = 0; f < fields; ++f) {
      const double rough = value(rng), smooth = std::cos(3.0 * (f + 1) * i / n);
      b[i * fields + f] = f % 3 == 0 ? rough : f % 3 == 1 ? smooth : smooth + 0.1 * rough;
    }
  return b;
}

// The unknowns and residuals after each step of an outer method from y = 0
// on A y = b, the first entries before any step.
struct Steps {
  std::vector<mg::Block> y, r;
};
template <class Method, class... Options>
Steps steps_of(Levels &l, const mg::Block &b, int32_t fields, int32_t count, Options... options) {
  mg::Block y(b.size(), 0.0);
  mg::Iterate it{l.hierarchy.workers, l.fine(), fields, l.system.free.scale, y.data(), b};
  mg::Cycle cycle(l.hierarchy, fields);
  Method method(it, cycle, options...);
  Vector change(fields);
  Steps s{{y}, {it.r}};
  for (int32_t k = 0; k < count; ++k) {
    method.step(change.data());
    s.y.push_back(y);
    s.r.push_back(it.r);
  }
  return s;
}

Steps outer_steps(Levels &l, const mg::Block &b, int32_t fields, int32_t count, int32_t restart) {
  if (l.symmetric()) return steps_of<mg::FlexibleCg>(l, b, fields, count);
  return steps_of<mg::FlexibleGcr>(l, b, fields, count, restart);
}

// The residual the steps carry is b - A y of the unknowns they update.
void expect_true_residuals(const Dense &A, const mg::Block &b, int32_t fields, const Steps &s) {
  for (size_t k = 0; k < s.y.size(); ++k)
    for (int32_t f = 0; f < fields; ++f) {
      const Vector bf = field(b, fields, f);
      const Vector exact = minus(bf, times(A, field(s.y[k], fields, f)));
      EXPECT_LE(largest(minus(field(s.r[k], fields, f), exact)), 1e-12 * largest(bf))
          << "step " << k << ", field " << f;
    }
}

// On a mesh small enough for one level the cycle is the direct solve, and
// either outer method solves in one step.
TEST(MultigridPieces, AnExactPreconditionerSolvesInOneStep) {
  for (const Mesh &m : {grid_mesh(8, 8, 1, 1, 201), one_way(grid_mesh(8, 9, 1, 1, 202), 203)}) {
    Levels l(m);
    ASSERT_EQ(l.hierarchy.levels.size(), 1u);
    const Dense A = dense(l.fine());
    const int32_t fields = 3;
    const mg::Block b = right_hand_sides(l.fine().n, fields, 204);
    const Steps s = outer_steps(l, b, fields, 1, 4);
    for (int32_t f = 0; f < fields; ++f) {
      const Vector exact = solved(A, field(b, fields, f));
      EXPECT_LE(largest(minus(field(s.y[1], fields, f), exact)), 1e-12 * largest(exact))
          << "symmetric " << l.symmetric() << ", field " << f;
    }
  }
}

// Flexible CG keeping one direction: each direction is A-conjugate to the
// one before, the error's A-norm never grows, and the residual it carries
// is the true one.
TEST(MultigridPieces, FlexibleCgDirectionsAreConjugate) {
  Levels l(grid_mesh(14, 14, 1, 1, 205));
  ASSERT_TRUE(l.symmetric());
  ASSERT_GE(l.hierarchy.levels.size(), 2u);
  const Dense A = dense(l.fine());
  const int32_t fields = 3, count = 8;
  const mg::Block b = right_hand_sides(l.fine().n, fields, 206);
  const Steps s = outer_steps(l, b, fields, count, 0);
  expect_true_residuals(A, b, fields, s);
  for (int32_t f = 0; f < fields; ++f) {
    const Vector exact = solved(A, field(b, fields, f));
    auto energy = [&](const Vector &v) { return inner(v, times(A, v)); };
    auto direction = [&](int32_t k) {
      return minus(field(s.y[k + 1], fields, f), field(s.y[k], fields, f));
    };
    for (int32_t k = 0; k < count; ++k) {
      SCOPED_TRACE(testing::Message() << "step " << k << ", field " << f);
      EXPECT_LE(energy(minus(exact, field(s.y[k + 1], fields, f))),
                energy(minus(exact, field(s.y[k], fields, f))) * (1 + 1e-12));
      if (k == 0) continue;
      const Vector d = direction(k), before = direction(k - 1);
      EXPECT_LE(std::fabs(inner(d, times(A, before))), 1e-9 * std::sqrt(energy(d) * energy(before)));
    }
    EXPECT_LE(energy(minus(exact, field(s.y[count], fields, f))),
              1e-10 * energy(exact));
  }
}

// Restarted flexible GCR on a one-way mesh: within a restart cycle the
// directions' images (the residual's successive changes) are orthogonal,
// the residual is orthogonal to them all and its norm never grows; the
// residual it carries is the true one.
TEST(MultigridPieces, FlexibleGcrImagesAreOrthogonal) {
  Levels l(one_way(grid_mesh(14, 13, 1, 1, 207), 208));
  ASSERT_FALSE(l.symmetric());
  ASSERT_GE(l.hierarchy.levels.size(), 2u);
  const Dense A = dense(l.fine());
  const int32_t fields = 3, restart = 4, count = 2 * restart;
  const mg::Block b = right_hand_sides(l.fine().n, fields, 209);
  const Steps s = outer_steps(l, b, fields, count, restart);
  expect_true_residuals(A, b, fields, s);
  for (int32_t f = 0; f < fields; ++f) {
    auto residual = [&](int32_t k) { return field(s.r[k], fields, f); };
    auto image = [&](int32_t k) { return minus(residual(k), residual(k + 1)); };
    for (int32_t k = 0; k < count; ++k) {
      SCOPED_TRACE(testing::Message() << "step " << k << ", field " << f);
      EXPECT_LE(norm(residual(k + 1)), norm(residual(k)) * (1 + 1e-12));
      const Vector after = residual(k + 1);
      for (int32_t j = k - k % restart; j <= k; ++j) {
        const Vector earlier = image(j);
        EXPECT_LE(std::fabs(inner(after, earlier)), 1e-9 * norm(after) * norm(earlier)) << j;
        if (j < k) {
          EXPECT_LE(std::fabs(inner(image(k), earlier)), 1e-9 * norm(image(k)) * norm(earlier))
              << j;
        }
      }
    }
  }
}

// The levels from `first` down, as a hierarchy of their own: its cycle is
// the cycle the coarse correction of level `first` takes its steps with.
mg::Hierarchy levels_from(const mg::Hierarchy &h, size_t first) {
  mg::Hierarchy below = h;
  below.levels.erase(below.levels.begin(), below.levels.begin() + first);
  return below;
}

// v = c1 v1 + c2 v2 with W^T (r - A v) = 0 for W = V (symmetric: the
// A-norm of the error least) or A V (the 2-norm of the residual least).
Vector two_step_minimiser(const Dense &A, bool symmetric, const Vector &r, const Vector &v1,
                          const Vector &v2) {
  const Vector q1 = times(A, v1), q2 = times(A, v2);
  const Vector &w1 = symmetric ? v1 : q1, &w2 = symmetric ? v2 : q2;
  const Vector c = solved({{inner(w1, q1), inner(w1, q2)}, {inner(w2, q1), inner(w2, q2)}},
                          {inner(w1, r), inner(w2, r)});
  Vector v(v1.size());
  for (size_t i = 0; i < v.size(); ++i) v[i] = c[0] * v1[i] + c[1] * v2[i];
  return v;
}

// The K-cycle's correction of a level: one step along v1 = B r (the cycle
// below), minimising as above, where it cut the residual to a quarter in
// the 2-norm; else both steps, v2 = B (r - alpha1 A v1), the minimiser over
// span{v1, v2}. Fields of different shapes take either.
TEST(MultigridPieces, CoarseCorrectionMinimisesOverItsSteps) {
  const Mesh meshes[] = {grid_mesh(22, 22, 1, 1, 210), one_way(grid_mesh(22, 22, 1, 1, 211), 212)};
  int32_t one_step = 0, two_steps = 0;
  for (const Mesh &m : meshes) {
    Levels l(m);
    ASSERT_GE(l.hierarchy.levels.size(), 3u);
    const bool symmetric = l.symmetric();
    SCOPED_TRACE(testing::Message() << "symmetric " << symmetric);
    const mg::Matrix &a = l.hierarchy.levels[1].a;
    const Dense A = dense(a);
    const int32_t fields = 6;
    const mg::Block r = right_hand_sides(a.n, fields, 213);
    mg::Block v(r.size()), v1(r.size()), r1(r.size()), v2(r.size());
    mg::Cycle(l.hierarchy, fields).correction(1, r.data(), v.data());
    mg::Hierarchy below = levels_from(l.hierarchy, 1);
    mg::Cycle inner_cycle(below, fields);
    inner_cycle.apply(r.data(), v1.data());
    std::vector<bool> second(fields);
    for (int32_t f = 0; f < fields; ++f) {
      const Vector rf = field(r, fields, f), v1f = field(v1, fields, f), q1 = times(A, v1f);
      const Vector &w1 = symmetric ? v1f : q1;
      const double alpha = inner(w1, rf) / inner(w1, q1);
      Vector left(rf.size());
      for (size_t i = 0; i < left.size(); ++i) left[i] = rf[i] - alpha * q1[i];
      set_field(r1, fields, f, left);
      second[f] = norm(left) > 0.25 * norm(rf);
      Vector first(v1f.size());
      for (size_t i = 0; i < first.size(); ++i) first[i] = alpha * v1f[i];
      if (!second[f]) {
        ++one_step;
        EXPECT_LE(largest(minus(field(v, fields, f), first)), 1e-12 * largest(first)) << f;
      }
    }
    inner_cycle.apply(r1.data(), v2.data());
    for (int32_t f = 0; f < fields; ++f) {
      if (!second[f]) continue;
      ++two_steps;
      const Vector expected = two_step_minimiser(A, symmetric, field(r, fields, f),
                                                 field(v1, fields, f), field(v2, fields, f));
      EXPECT_LE(largest(minus(field(v, fields, f), expected)), 1e-9 * largest(expected)) << f;
    }
  }
  EXPECT_GT(one_step, 0);
  EXPECT_GT(two_steps, 0);
}

}  // namespace
