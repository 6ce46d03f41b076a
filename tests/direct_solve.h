// relax_solve called directly on a copy of a mesh, as the gateway calls it:
// scratch and snapshot of its own, the console reporter of the options.
#ifndef TESTS_DIRECT_SOLVE_H
#define TESTS_DIRECT_SOLVE_H

#include <cstdint>
#include <string>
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

inline DirectSolve solve_directly(Mesh m, int32_t max_sweeps, double tolerance,
                                  const RelaxOptions &options) {
  ConsoleReporter reporter(options.display);
  RelaxScratch scratch;
  const ScratchBlock block = allocate_relax_scratch(m.ncols, scratch);
  std::vector<double> snapshot = m.potential;
  const RelaxProblem problem = {m.potential.data(), m.coefficient.data(), m.node_flag.data(),
                                m.neighbours.data(), m.nrows, m.ncols, m.nnodes(),
                                m.nbrows, m.K};
  standin::take_console();
  const RelaxOutcome outcome =
      relax_solve(problem, scratch, snapshot.data(), max_sweeps, tolerance, options, reporter);
  return {outcome, m.potential, standin::take_console()};
}

// Options for a fixed factor (1: Gauss-Seidel) on a given sweep path.
inline RelaxOptions fixed_factor(double omega, SweepPath path = {}) {
  RelaxOptions options;
  options.omega = omega;
  options.sweep_path = path;
  return options;
}

#endif
