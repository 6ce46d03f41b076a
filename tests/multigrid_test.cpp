// The 'multigrid' method: solutions against the dense solve, the stopping
// rule, fields, the edge cases, the same bits.
#include <gtest/gtest.h>

#include <cstdio>

#include "direct_solve.h"
#include "../multigrid/multigrid.h"
#include "multigrid_mesh.h"

namespace {

struct MultigridSolve {
  RelaxOutcome outcome;
  MultigridReport report;
  std::vector<double> potential;
  std::string printed;
};

MultigridSolve solve_multigrid(Mesh m, int32_t max_iterations, double tolerance,
                               RelaxDisplay display = RelaxDisplay::Iter) {
  ConsoleReporter reporter(display);
  RelaxScratch scratch;
  const ScratchBlock block = allocate_relax_scratch(m.ncols, scratch);
  std::vector<double> snapshot = m.potential;
  const RelaxProblem problem = {m.potential.data(), m.coefficient.data(), m.node_flag.data(),
                                m.neighbours.data(), m.nrows, m.ncols, m.nnodes(),
                                m.nbrows, m.K};
  standin::take_console();
  MultigridSolve out;
  out.outcome = multigrid_solve(problem, scratch, snapshot.data(), max_iterations, tolerance,
                                reporter, &out.report);
  out.potential = m.potential;
  for (const auto &event : standin::take_console())
    if (event.kind == standin::ConsoleEvent::Print) out.printed += event.text;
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
    std::printf("%s: %d iterations, %d levels\n", c.name, s.outcome.sweeps, s.report.levels);
  }
}

}  // namespace
