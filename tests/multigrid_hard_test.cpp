// The multigrid on meshes that are not plain grids, through the gateway:
// whenever it reports convergence the true error (against the dense solve)
// is within the tolerance and below the third output; the warnings it
// raises; its iterations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "multigrid_mesh.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Random points in the unit square, those near its edge fixed at their x;
// each free point lists its K nearest one way, or with `padded` a random
// 1 ... K of them and itself in the remaining columns.
Mesh nearest_points(int n, int K, bool padded, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> x(n), y(n);
  for (int i = 0; i < n; ++i) x[i] = unit(rng), y[i] = unit(rng);
  const double edge = 2.0 / std::sqrt(static_cast<double>(n));
  Mesh m;
  m.nrows = m.nbrows = n;
  m.ncols = 1;
  m.K = K;
  m.potential.assign(n, 0.0);
  m.coefficient.assign(n, 1.0);
  m.node_flag.assign(n, -1.0);
  m.neighbours.assign(static_cast<size_t>(n) * K, 0.0);
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) {
    if (x[i] < edge || y[i] < edge || x[i] > 1 - edge || y[i] > 1 - edge) {
      m.node_flag[i] = 0.0;
      m.potential[i] = x[i];
      continue;
    }
    for (int j = 0; j < n; ++j) order[j] = j;
    auto distance = [&](int j) { return j == i ? 9.0 : std::hypot(x[j] - x[i], y[j] - y[i]); };
    std::partial_sort(order.begin(), order.begin() + K, order.end(),
                      [&](int a, int b) { return distance(a) < distance(b); });
    const int named = padded ? 1 + static_cast<int>(rng() % K) : K;
    for (int k = 0; k < K; ++k)
      m.neighbours[i + static_cast<size_t>(k) * n] = (k < named ? order[k] : i) + 1;
  }
  return m;
}

// A grid whose nodes at `share` of them, or in separate 5 x 5 squares, have c = 1e6.
// A share of m's nodes, drawn at random, with c = 1e6.
Mesh with_jumps(Mesh m, double share, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (double &c : m.coefficient)
    if (unit(rng) < share) c = 1e6;
  return m;
}
Mesh with_inclusions(int side, double share, uint64_t seed) {
  return with_jumps(grid_mesh(side, side, 1, 1, seed), share, seed);
}
Mesh with_inclusions3(int side, double share, uint64_t seed) {
  return with_jumps(grid_mesh(side, side, side, 1, seed), share, seed);
}
Mesh with_squares(int side) {
  Mesh m = grid_mesh(side, side, 1, 1, 81);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      if ((x - 2) % 7 < 5 && (y - 2) % 7 < 5 && x >= 2 && y >= 2) m.coefficient[x + side * y] = 1e6;
  return m;
}

// m with `share` of its free nodes reading their first neighbour in place of
// their second: those links are one way.
Mesh with_one_way_links(Mesh m, double share) {
  break_symmetry(m, share, 91);
  return m;
}

// Two more free nodes that name only each other.
Mesh with_floating_pair(Mesh m) {
  const int n = m.nrows;
  Mesh out = m;
  out.nrows = out.nbrows = n + 2;
  out.potential = {};
  for (int f = 0; f < m.ncols; ++f) {
    out.potential.insert(out.potential.end(), m.potential.begin() + static_cast<size_t>(f) * n,
                         m.potential.begin() + static_cast<size_t>(f + 1) * n);
    out.potential.push_back(0.25);
    out.potential.push_back(1.0);
  }
  out.coefficient.push_back(1.0);
  out.coefficient.push_back(2.0);
  out.node_flag.push_back(-1.0);
  out.node_flag.push_back(-1.0);
  out.neighbours.clear();
  for (int k = 0; k < m.K; ++k) {
    out.neighbours.insert(out.neighbours.end(), m.neighbours.begin() + static_cast<size_t>(k) * n,
                          m.neighbours.begin() + static_cast<size_t>(k + 1) * n);
    out.neighbours.push_back(n + 2);
    out.neighbours.push_back(n + 1);
  }
  return out;
}

// `count` separate chains of `length` nodes, fixed ends at 0 and 1.
Mesh separate_chains(int count, int length) {
  Mesh m;
  const int n = count * length;
  m.nrows = m.nbrows = n;
  m.ncols = 1;
  m.K = 2;
  m.potential.assign(n, 0.0);
  m.coefficient.resize(n);
  m.node_flag.assign(n, -1.0);
  m.neighbours.assign(2 * static_cast<size_t>(n), 0.0);
  std::mt19937_64 rng(91);
  std::uniform_real_distribution<double> coefficient(0.5, 2.0);
  for (int i = 0; i < n; ++i) {
    m.coefficient[i] = coefficient(rng);
    const int along = i % length;
    if (along == 0 || along == length - 1) {
      m.node_flag[i] = 0.0;
      m.potential[i] = along == 0 ? 0.0 : 1.0;
      continue;
    }
    m.neighbours[i] = i;
    m.neighbours[i + static_cast<size_t>(n)] = i + 2;
  }
  return m;
}

Mesh scaled(Mesh m, double factor) {
  for (double &u : m.potential) u *= factor;
  return m;
}

// The README's five-node chain.
Mesh chain5() {
  Mesh m;
  m.nrows = m.nbrows = 5;
  m.ncols = 1;
  m.K = 2;
  m.potential = {0, .5, .5, .5, 1};
  m.coefficient.assign(5, 1.0);
  m.node_flag = {0, -1, -1, -1, 0};
  m.neighbours = {1, 1, 2, 3, 4, 2, 3, 4, 5, 5};
  return m;
}

// A grid whose free nodes list their east neighbour twice: the pattern is
// symmetric, the values are not.
Mesh doubled_east_links(int side) {
  Mesh m = grid_mesh(side, side, 1, 1, 33);
  Mesh out = m;
  out.K = 5;
  out.neighbours.resize(static_cast<size_t>(m.nbrows) * 5);
  for (int i = 0; i < m.nbrows; ++i) out.neighbours[i + 4 * static_cast<size_t>(m.nbrows)] = m.neighbours[i + m.nbrows];
  return out;
}

Mesh with_coefficient_range(Mesh m, double low, double high) {
  for (size_t i = 0; i < m.coefficient.size(); ++i) m.coefficient[i] *= (i / 7) % 2 ? low : high;
  return m;
}

struct Call {
  standin::CallResult result;
  std::vector<double> potential;
  int iterations = 0;
  double third = 0.0;
};

Call call_multigrid(const Mesh &m, double max_iterations, double tolerance) {
  std::vector<standin::Value> args = m.arguments(max_iterations, tolerance);
  args.push_back(standin::text("Method"));
  args.push_back(standin::text("multigrid"));
  args.push_back(standin::text("Display"));
  args.push_back(standin::text("off"));
  Call c;
  c.result = standin::call(mexFunction, 4, args);
  if (c.result.error) return c;
  c.potential = c.result.output(0).real;
  c.iterations = static_cast<int>(c.result.output(1).real[0]);
  c.third = c.result.output(2).real[0];
  return c;
}

std::vector<std::string> identifiers(const standin::CallResult &r) {
  std::vector<std::string> ids;
  for (const auto &w : r.warnings) ids.push_back(w.identifier);
  return ids;
}

double largest_magnitude(const Mesh &m) {
  double largest = 0.0;
  for (const double u : m.potential) largest = std::max(largest, std::fabs(u));
  return largest;
}

TEST(MultigridHard, ConvergedMeansWithinTheTolerance) {
  struct Case {
    const char *name;
    Mesh mesh;
    int ceiling;  // iterations to the tightest tolerance it must reach
    std::vector<std::string> warnings;
    double certified = 1e-9;  // the least tolerance it must reach; below, it may stagnate
  };
  // Where the coefficients jump by 1e6, M^-1 |r| of the rounding of y itself
  // passes 1e-10 of the potentials: the bound goes through the correction.
  constexpr double kThroughCorrection = 1e-10;
  const std::vector<std::string> none, floating = {"laplace_relax:floatingNodes"};
  const Case cases[] = {
      // One-way meshes fall into small strongly connected parts, which are
      // factorised one by one.
      {"3 nearest one way", nearest_points(900, 3, false, 5), 6, floating, 1e-10},
      {"1..6 nearest one way, padded", nearest_points(900, 6, true, 6), 6, floating, 1e-10},
      {"1..6 nearest one way, padded, 1500 points", nearest_points(1500, 6, true, 31), 6,
       floating, 1e-10},
      {"a grid and chains reading it one way (a part in profile)", grid_with_chains(24, 300, 50),
       6, none, 1e-10},
      {"a grid and chains reading it one way (a part in nested dissection)",
       grid_with_chains(30, 50, 10), 6, none, 1e-10},
      // A single strongly connected part, one way, is factorised whole.
      {"a grid with 5% of its links one way", with_one_way_links(grid_mesh(30, 30, 1, 1, 90), 0.05),
       6, none, 1e-10},
      // Rounding at the nodes of c = 1e6 reaches the others amplified: the
      // bound needs both of its covers here. Pairs of pairs held to the
      // quality bound keep jumps as fast as plain grids.
      {"10% of a grid at 1e6", with_inclusions(30, 0.1, 7), 30, none, kThroughCorrection},
      {"5 x 5 squares at 1e6", with_squares(30), 20, none, kThroughCorrection},
      {"30% of a grid at 1e6", with_inclusions(32, 0.3, 13), 30, none, kThroughCorrection},
      {"10% of a 3-D grid at 1e6", with_inclusions3(12, 0.1, 14), 25, none, kThroughCorrection},
      // Weights twenty decades apart: the iteration's carried residual
      // drifts from the true one, which it takes again.
      {"c = 10^U(-10, 10)", log_uniform_grid(40, 1, 10.0, 17), 80, none, 1e-10},
      {"a grid and two free nodes naming each other", with_floating_pair(grid_mesh(20, 20, 1, 2, 8)),
       30, floating},
      {"separate chains", separate_chains(40, 20), 6, none},
      {"five nodes x 1e-170", scaled(chain5(), 1e-170), 10, none},
      {"five nodes x 1e160", scaled(chain5(), 1e160), 10, none},
      {"grid x 1e-170", scaled(grid_mesh(25, 25, 1, 1, 9), 1e-170), 30, none},
      {"grid x 1e160", scaled(grid_mesh(25, 25, 1, 1, 9), 1e160), 30, none},
      {"symmetric pattern, unequal values", doubled_east_links(30), 30, none},
      {"coefficients 1e-300 and 1e300 by stripes", with_coefficient_range(grid_mesh(30, 30, 1, 1, 10), 1e-300, 1e300), 40, none},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> exact = dense_fixed_point(c.mesh);
    const double magnitude = largest_magnitude(c.mesh);
    for (const double tolerance : {1e-3, 1e-6, 1e-9, 1e-10}) {
      SCOPED_TRACE(tolerance);
      const Call s = call_multigrid(c.mesh, 200, tolerance * magnitude);
      ASSERT_FALSE(s.result.error) << s.result.error->message;
      EXPECT_EQ(s.result.output(3).real[0], 0.0);  // the multigrid solved
      const double error = max_difference(s.potential, exact);
      EXPECT_LE(error, s.third);
      if (tolerance >= c.certified) {
        EXPECT_LE(s.iterations, c.ceiling);
      }
      std::vector<std::string> warnings = c.warnings;
      if (s.third < tolerance * magnitude) {
        EXPECT_LE(error, tolerance * magnitude);
      } else {
        EXPECT_LT(tolerance, c.certified);
        warnings.push_back("laplace_relax:multigridStagnated");
      }
      EXPECT_EQ(identifiers(s.result), warnings);
    }
  }
}

// Potentials scaled by powers of ten: the same iterations, the scaled answer.
TEST(MultigridHard, ScaleFree) {
  const Mesh m = grid_mesh(25, 24, 1, 2, 12);
  const Call plain = call_multigrid(m, 200, 1e-8);
  ASSERT_LT(plain.third, 1e-8);
  EXPECT_LE(max_difference(plain.potential, dense_fixed_point(m)), 1e-8);
  for (const double factor : {1e-300, 1e-170, 1e160, 1e300}) {
    SCOPED_TRACE(factor);
    const Call s = call_multigrid(scaled(m, factor), 200, 1e-8 * factor);
    EXPECT_EQ(s.iterations, plain.iterations);
    for (size_t e = 0; e < m.potential.size(); ++e)
      ASSERT_NEAR(s.potential[e] / factor, plain.potential[e], 1e-12) << e;
  }
}

// A field's bits do not depend on the fields solved with it when both reach
// the tolerance: field 1, a thousand times field 0, leaves field 0 as alone.
TEST(MultigridHard, FieldsAreIndependentBitForBit) {
  Mesh m = grid_mesh(30, 28, 1, 1, 13);
  Mesh two = m;
  two.ncols = 2;
  for (const double u : m.potential) two.potential.push_back(1000 * u);
  const Call alone = call_multigrid(m, 200, 1e-9);
  const Call together = call_multigrid(two, 200, 1e-9);
  EXPECT_TRUE(same_bits({together.potential.begin(), together.potential.begin() + m.nrows},
                        alone.potential));
  ASSERT_LT(alone.third, 1e-9);
  ASSERT_LT(together.third, 1e-9);
  EXPECT_LE(max_difference(alone.potential, dense_fixed_point(m)), 1e-9);
  EXPECT_LE(max_difference(together.potential, dense_fixed_point(two)), 1e-9);
}

// Several fields are bounded together where that certifies each, and field
// by field where it does not. Every field must be within the tolerance once
// convergence is reported: fields a thousand times apart in size (their
// tolerances, in each one's own units, as far apart), and fields whose
// residuals lie at opposite faces; on jumps, where a small change does not
// yet mean a small error.
TEST(MultigridHard, FieldsBoundTogetherMeetTheToleranceEach) {
  Mesh sizes = with_jumps(grid_mesh(30, 28, 1, 3, 15), 0.3, 13);
  for (size_t i = 0; i < static_cast<size_t>(sizes.nrows); ++i) {
    sizes.potential[i + sizes.nrows] *= 1e3;
    sizes.potential[i + 2 * static_cast<size_t>(sizes.nrows)] *= 1e-3;
  }
  Mesh faces = with_jumps(grid_mesh(30, 28, 1, 2, 16), 0.3, 14);
  for (int i = 0; i < faces.nrows; ++i) {
    const int x = i % 30;
    if (x > 0) faces.potential[i] = 0.0;
    if (x < 29) faces.potential[i + static_cast<size_t>(faces.nrows)] = 0.0;
  }
  // Stopped by the iteration limit, every open field's bound is taken at
  // once, at errors far above the tolerance.
  const int unlimited = 200;
  for (const Mesh *m : {&sizes, &faces}) {
    const std::vector<double> exact = dense_fixed_point(*m);
    for (const double relative : {1e-3, 1e-5, 1e-7}) {
      const double tolerance = relative * largest_magnitude(*m);
      for (const int limit : {1, 2, 3, 4, unlimited}) {
        SCOPED_TRACE(std::to_string(tolerance) + ", limit " + std::to_string(limit));
        const Call s = call_multigrid(*m, limit, tolerance);
        ASSERT_FALSE(s.result.error) << s.result.error->message;
        if (limit == unlimited) {
          ASSERT_LT(s.third, tolerance);
        }
        for (int f = 0; f < m->ncols; ++f) {
          const auto first = s.potential.begin() + static_cast<size_t>(f) * m->nrows;
          const auto exact_first = exact.begin() + static_cast<size_t>(f) * m->nrows;
          const double error = max_difference({first, first + m->nrows},
                                              {exact_first, exact_first + m->nrows});
          EXPECT_LE(error, s.third) << "field " << f;
        }
      }
    }
  }
}

// Floating parts: the rest is solved as if they were absent; each part takes
// the mean of its finite start values, in every field.
TEST(MultigridHard, FloatingPartsTakeTheirMeanStartValue) {
  const Mesh grid = grid_mesh(16, 15, 1, 2, 14);
  Mesh m = with_floating_pair(grid);
  m.potential[grid.nrows + 1] = kNaN;  // field 0 of the second floating node
  const Call s = call_multigrid(m, 200, 1e-10);
  const Call alone = call_multigrid(grid, 200, 1e-10);
  // Converged, the rest within the tolerance of the direct solve.
  ASSERT_LT(s.third, 1e-10);
  ASSERT_LT(alone.third, 1e-10);
  EXPECT_LE(max_difference(alone.potential, dense_fixed_point(grid)), 1e-10);
  ASSERT_EQ(s.result.warnings.size(), 1u);
  EXPECT_EQ(s.result.warnings[0].identifier, "laplace_relax:floatingNodes");
  EXPECT_NE(s.result.warnings[0].message.find("2 free nodes"), std::string::npos);
  const int n = m.nrows;
  EXPECT_EQ(s.potential[n - 2], 0.25);
  EXPECT_EQ(s.potential[n - 1], 0.25);
  EXPECT_EQ(s.potential[2 * n - 2], 0.625);
  EXPECT_EQ(s.potential[2 * n - 1], 0.625);
  for (int f = 0; f < 2; ++f)
    for (int i = 0; i < grid.nrows; ++i)
      EXPECT_EQ(s.potential[i + f * n], alone.potential[i + f * grid.nrows]);

  // Only floating nodes: nothing is iterated.
  Mesh lone = chain5();
  lone.node_flag = {-1, -1, -1, -1, -1};
  const Call only = call_multigrid(lone, 10, 1e-10);
  EXPECT_EQ(identifiers(only.result), std::vector<std::string>{"laplace_relax:floatingNodes"});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(only.potential[i], 0.5);
}

// A tolerance below what can be certified: the call ends early, without
// claiming convergence, and says so.
TEST(MultigridHard, StagnationEndsEarlyWithAWarning) {
  const Mesh m = grid_mesh(30, 30, 1, 1, 15);
  const Call s = call_multigrid(m, 1000, 1e-17);
  // Its iterate stops moving some twenty iterations in: two bounds later
  // the stagnation is certain (71 iterations where only the bounds' lack of
  // gain told it).
  EXPECT_LE(s.iterations, 50);
  EXPECT_GE(s.third, 1e-17);
  EXPECT_LE(max_difference(s.potential, dense_fixed_point(m)), 1e-12);
  EXPECT_EQ(identifiers(s.result), std::vector<std::string>{"laplace_relax:multigridStagnated"});
  std::string printed;
  for (const auto &event : s.result.console)
    if (event.kind == standin::ConsoleEvent::Print) printed += event.text;
  EXPECT_EQ(printed, "");
  // A tolerance of 0 runs to the limit, as the sweeps do.
  const Call zero = call_multigrid(m, 40, 0.0);
  EXPECT_EQ(zero.iterations, 40);
  EXPECT_TRUE(zero.result.warnings.empty());
}

// What the multigrid cannot take warns, and the sweeps solve.
TEST(MultigridHard, EveryFallbackWarns) {
  const Mesh zero_weight = zero_weight_grid();
  Mesh negative = grid_mesh(6, 6, 1, 1, 44);
  negative.coefficient[14] = -5.0;
  for (const Mesh &m : {zero_weight, negative}) {
    const Call s = call_multigrid(m, 50, 1e-6);
    EXPECT_EQ(s.result.output(3).real[0], 1.0);
    ASSERT_FALSE(s.result.warnings.empty());
    EXPECT_EQ(s.result.warnings[0].identifier, "laplace_relax:multigridFallback");
  }
}

}  // namespace
