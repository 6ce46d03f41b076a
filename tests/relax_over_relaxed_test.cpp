// The over-relaxed update of one sweep, and what a solve with a fixed factor
// reports.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "relax.h"
#include "relax_console.h"
#include "direct_solve.h"
#include "relax_reference.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The five-node chain: fixed ends 0 and 1, free nodes 1 to 3, unit coefficients.
Mesh five_node_chain(std::vector<double> middle) {
  Mesh m;
  m.nrows = m.nbrows = 5;
  m.ncols = 1;
  m.potential = {0.0, middle[0], middle[1], middle[2], 1.0};
  m.coefficient.assign(5, 1.0);
  m.node_flag = {0, -1, -1, -1, 0};
  m.K = 2;
  m.neighbours = {1, 1, 2, 3, 4, 2, 3, 4, 5, 5};
  return m;
}

// One plain sweep of `m` with factor `omega`.
std::vector<double> swept(Mesh m, double omega) {
  RelaxScratch scratch;
  const ScratchBlock block = allocate_relax_scratch(m.ncols, scratch);
  const RelaxProblem problem = {m.potential.data(), m.coefficient.data(), m.node_flag.data(),
                                m.neighbours.data(), m.nrows, m.ncols, m.nnodes(),
                                m.nbrows, m.K};
  relax_sweep(problem, scratch, omega);
  return m.potential;
}

TEST(OverRelaxedSweep, OneSweepOfTheChain) {
  // Each node's Gauss-Seidel value g from its neighbours' current values, then
  // u + w (g - u) from its own value u = 0.5: all exact in binary.
  struct Case {
    double omega;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {1.0, {0.0, 0.25, 0.375, 0.6875, 1.0}},            // Gauss-Seidel itself
      {1.5, {0.0, 0.125, 0.21875, 0.6640625, 1.0}},      // g = 0.25, 0.3125, 0.609375
      {0.5, {0.0, 0.375, 0.46875, 0.6171875, 1.0}},      // g = 0.25, 0.4375, 0.734375
  };
  for (const auto &c : cases)
    EXPECT_EQ(swept(five_node_chain({0.5, 0.5, 0.5}), c.omega), c.expected) << c.omega;
}

TEST(OverRelaxedSweep, NonFiniteValueBeforeTheUpdateTakesTheMean) {
  // One free node between fixed 0 and 1, two fields: where its value before
  // the update is not finite it takes the mean 0.5, else u + 1.5 (0.5 - u).
  for (double start : {kInf, -kInf, kNaN}) {
    Mesh m;
    m.nrows = m.nbrows = 3;
    m.ncols = 2;
    m.potential = {0.0, start, 1.0, 0.0, 0.25, 1.0};
    m.coefficient.assign(3, 1.0);
    m.node_flag = {0, -1, 0};
    m.K = 2;
    m.neighbours = {0, 1, 0, 0, 3, 0};
    const std::vector<double> after = swept(m, 1.5);
    EXPECT_EQ(after[1], 0.5) << start;
    EXPECT_EQ(after[4], 0.625) << start;
  }
}

TEST(OverRelaxedSweep, ValueAsWrittenNotRearranged) {
  // Node 1: u = 0.3, g = (2.0 * 0 + 2.6 * 0.7) / (3.4 + 1.2). u + w (g - u)
  // with each operation rounded gives ...953; (1 - w) u + w g and a fused
  // multiply-add both give 0.4310434782608696.
  Mesh m = five_node_chain({0.3, 0.7, 0.3});
  m.coefficient = {0.3, 1.7, 0.9, 2.3, 1.1};
  const std::vector<double> after = swept(m, 1.37);
  EXPECT_EQ(after[1], 0.43104347826086953);
  Mesh expected = m;
  reference_sweep(expected, 1.37);
  EXPECT_TRUE(same_bits(after, expected.potential));
}

// A solve through relax_solve with a fixed factor, on the default path.
DirectSolve solve_fixed(const Mesh &m, int32_t max_sweeps, double tolerance, double omega) {
  return solve_directly(m, max_sweeps, tolerance, fixed_factor(omega));
}

TEST(OverRelaxedSolve, ReportsItsFactorAndTheUsualConsoleText) {
  const Mesh m = line_mesh(40);
  for (double omega : {0.7, 1.0, 1.85}) {
    const DirectSolve solved = solve_fixed(m, 400, 1e-10, omega);
    const ReferenceSolve reference = reference_solve(m, 400, 1e-10, omega);
    EXPECT_EQ(solved.outcome.omega, omega);
    EXPECT_EQ(solved.outcome.sweeps, reference.sweeps) << omega;
    EXPECT_EQ(solved.printed(), reference.console) << omega;
    EXPECT_TRUE(same_bits(solved.potential, reference.potential)) << omega;
  }
  EXPECT_EQ(solve_fixed(m, 0, 1e-10, 1.3).outcome.omega, 1.3) << "no sweep: the factor asked for";
}

TEST(OverRelaxedSolve, GoodFactorNeedsFarFewerSweeps) {
  // The line of 40 nodes: Gauss-Seidel contracts by about cos(pi/39)^2 per
  // sweep, the optimal factor 2 / (1 + sin(pi/39)) by about that factor - 1.
  const Mesh m = line_mesh(40);
  const double optimal = 2.0 / (1.0 + std::sin(M_PI / 39));
  const DirectSolve gauss_seidel = solve_fixed(m, 100000, 1e-10, 1.0);
  const DirectSolve over_relaxed = solve_fixed(m, 100000, 1e-10, optimal);
  EXPECT_LT(10 * over_relaxed.outcome.sweeps, gauss_seidel.outcome.sweeps);
  for (int i = 0; i < m.nrows; ++i)
    EXPECT_NEAR(over_relaxed.potential[i], i / 39.0, 1e-8) << i;
}

}  // namespace
