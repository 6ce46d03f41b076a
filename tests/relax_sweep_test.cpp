/*
 * Checks single sweeps of the relaxation kernel directly, without the module around it. Each test
 * builds a small mesh, sweeps it in place and compares the potentials exactly, either with worked
 * values or with a reference sweep. Free nodes carry a negative flag, node numbers start at 1, and
 * tables are stored column by column.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "relax.h"
#include "relax_reference.h"

namespace {

// Runs relax_sweep on the mesh in place.
void sweep_once(Mesh &m) {
  RelaxScratch scratch;
  const ScratchBlock block = allocate_relax_scratch(m.ncols, scratch);
  // A failed assertion returns from this helper only; the calling test carries on with an unswept
  // mesh.
  ASSERT_TRUE(block);
  const RelaxProblem problem = {m.potential.data(), m.coefficient.data(), m.node_flag.data(),
                                m.neighbours.data(), m.nrows, m.ncols, m.nnodes(),
                                m.nbrows, m.K};
  relax_sweep(problem, scratch);
}

// Both ends are fixed and nodes 2 to 4 are free. Node 2 takes entry 2 of each neighbour column, so
// it names nodes 1 and 3.
Mesh chain_of_five() {
  Mesh m;
  m.nrows = 5;
  m.ncols = 1;
  m.potential = {0.0, 0.5, 0.5, 0.5, 1.0};
  m.coefficient = {1, 1, 1, 1, 1};
  m.node_flag = {0, -1, -1, -1, 0};
  m.nbrows = 5;
  m.K = 2;
  m.neighbours = {1, 1, 2, 3, 4, /* second column */ 2, 3, 4, 5, 5};
  return m;
}

// Node 3 becomes (0.25 + 0.5) / 2 = 0.375 from node 2's new value; the old one would give 0.5.
TEST(RelaxSweep, ChainSeesNewValuesOfLowerNodes) {
  Mesh m = chain_of_five();
  sweep_once(m);
  EXPECT_EQ(m.potential, (std::vector<double>{0.0, 0.25, 0.375, 0.6875, 1.0}));
}

TEST(RelaxSweep, EqualsFormulaBitForBitOnRandomMeshes) {
  std::mt19937_64 rng(20261218);
  for (int trial = 0; trial < 3000; ++trial) {
    Mesh fast = random_mesh(rng);
    Mesh expected = fast;
    // Later sweeps start from earlier results, so a small difference can carry forward.
    for (int sweep = 0; sweep < 3; ++sweep) {
      sweep_once(fast);
      reference_sweep(expected);
    }
    ASSERT_TRUE(same_numbers(fast.potential, expected.potential)) << "trial " << trial;
  }
}

TEST(RelaxSweep, FixedNodesAndRowsBeyondSweptNodesKeepTheirBits) {
  Mesh m = chain_of_five();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  m.node_flag = {0.0, 1.0, 2.5, nan};  // row 4 is not swept at all
  m.potential = {-0.0, 3.0, nan, 4.9e-324, 7.0};
  const std::vector<double> before = m.potential;
  sweep_once(m);
  // Compared as bits, because == rejects equal NaNs and accepts 0.0 for -0.0.
  EXPECT_TRUE(same_bits(m.potential, before));
}

struct WeightCase {
  const char *name;
  // Truncated, not rounded: 3.99 still names node 3.
  std::vector<double> neighbours;  // node 1 (row 0) is free, K = 3
  std::vector<double> coefficient;
  double expected;
};

TEST(RelaxSweep, NeighbourWeights) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Rows 1..3 are fixed at 2, 4 and 8; row 0 starts at 1.
  const WeightCase cases[] = {
      {"unit coefficients give the plain mean", {2, 3, 4}, {1, 1, 1, 1}, 14.0 / 3},
      {"a neighbour listed twice counts twice", {2, 2, 4}, {1, 1, 1, 1}, 12.0 / 3},
      {"itself, with weight 2c_i", {1, 2, 2}, {1, 1, 1, 1}, (2.0 * 1 + 2 * 2 + 2 * 2) / 6},
      {"3.7 names row 2", {3.7, 3.2, 3.99}, {1, 1, 1, 1}, 4.0},
      {"powers of two give the exact mean", {2, 3, 4}, {4, 4, 4, 4}, 14.0 / 3},
      {"conductance c_i + c_j", {2, 3, 4}, {1, 3, 0, 1}, (4 * 2 + 1 * 4 + 2 * 8) / 7.0},
      {"zero total weight gives NaN", {2, 3, 4}, {0, 0, 0, 0}, nan},
  };
  for (const auto &c : cases) {
    Mesh m;
    m.nrows = 4;
    m.ncols = 1;
    m.potential = {1, 2, 4, 8};
    m.coefficient = c.coefficient;
    m.node_flag = {-1, 0, 0, 0};
    m.nbrows = 1;
    m.K = 3;
    m.neighbours = c.neighbours;
    sweep_once(m);
    // NaN never compares equal, even to itself.
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(m.potential[0])) << c.name;
    else
      EXPECT_EQ(m.potential[0], c.expected) << c.name;
  }
}

TEST(RelaxSweep, EveryFieldIsSolvedWithTheSameWeights) {
  Mesh m = chain_of_five();
  m.ncols = 3;
  // Potentials hold one field per column; in the second, only node 4 changes, to (0 + 8) / 2 = 4.
  m.potential = {0, .5, .5, .5, 1, /**/ 0, 0, 0, 0, 8, /**/ 1, 1, 1, 1, 1};
  sweep_once(m);
  EXPECT_EQ(m.potential, (std::vector<double>{0, .25, .375, .6875, 1, 0, 0, 0, 4, 8, 1, 1, 1, 1, 1}));
}

}  // namespace
