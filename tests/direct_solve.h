// relax_solve called directly on a copy of a mesh, as the gateway calls it:
// scratch and snapshot of its own, the console reporter of the options.
#ifndef TESTS_DIRECT_SOLVE_H
#define TESTS_DIRECT_SOLVE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "relax.h"
#include "relax_console.h"
#include "relax_reference.h"
#include "standin_host.h"

struct DirectSolve {
  RelaxOutcome outcome;
  std::vector<double> potential;
  std::vector<standin::ConsoleEvent> console;  // mexPrintf texts and drawnows, in order

  std::string printed() const {
    std::string text;
    for (const auto &event : console)
      if (event.kind == standin::ConsoleEvent::Print) text += event.text;
    return text;
  }
};

// Calls solve(problem, scratch, snapshot, reporter) on a copy of the mesh, as
// the gateway would, and returns the outcome, the potential and the console.
template <class Solve>
DirectSolve solve_on_copy(Mesh m, RelaxDisplay display, Solve solve) {
  ConsoleReporter reporter(display);
  RelaxScratch scratch;
  const ScratchBlock block = allocate_relax_scratch(m.ncols, scratch);
  std::vector<double> snapshot = m.potential;
  const RelaxProblem problem = {m.potential.data(), m.coefficient.data(), m.node_flag.data(),
                                m.neighbours.data(), m.nrows, m.ncols, m.nnodes(),
                                m.nbrows, m.K};
  standin::take_console();
  const RelaxOutcome outcome = solve(problem, scratch, snapshot.data(), reporter);
  return {outcome, m.potential, standin::take_console()};
}

inline DirectSolve solve_directly(Mesh m, int32_t max_sweeps, double tolerance,
                                  const RelaxOptions &options) {
  return solve_on_copy(std::move(m), options.display,
                       [&](const RelaxProblem &problem, RelaxScratch &scratch, double *snapshot,
                           RelaxReporter &reporter) {
                         return relax_solve(problem, scratch, snapshot, max_sweeps, tolerance,
                                            options, reporter);
                       });
}

// Options for a fixed factor (1: Gauss-Seidel) on a given sweep path.
inline RelaxOptions fixed_factor(double omega, SweepPath path = {}) {
  RelaxOptions options;
  options.omega = omega;
  options.sweep_path = path;
  return options;
}

#endif
