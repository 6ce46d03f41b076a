// relax_solve called directly on a copy of a mesh, as the gateway calls it:
// scratch and snapshot of its own, the console reporter of the options.
#ifndef TESTS_DIRECT_SOLVE_H
#define TESTS_DIRECT_SOLVE_H

#include <algorithm>
#include <cstdint>
#include <memory>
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

// A copy of `values` in memory taken as the solver takes its own, so that a
// test's scratch_failure::GuardPages puts a guard page right after it too.
inline std::unique_ptr<double[], FreeDeleter> solver_owned_copy(const std::vector<double> &values) {
  std::unique_ptr<double[], FreeDeleter> copy(
      static_cast<double *>(relax_scratch_malloc(sizeof(double) * std::max<size_t>(1, values.size()))));
  std::copy(values.begin(), values.end(), copy.get());
  return copy;
}

// Calls solve(problem, scratch, snapshot, reporter) on a copy of the mesh, as
// the gateway would, and returns the outcome, the potential and the console.
// The potential and the snapshot (the rows the fast sweep works on, with one
// field or several) are allocated as the solver's own memory.
template <class Solve>
DirectSolve solve_on_copy(const Mesh &m, RelaxDisplay display, Solve solve) {
  ConsoleReporter reporter(display);
  RelaxScratch scratch;
  const ScratchBlock block = allocate_relax_scratch(m.ncols, scratch);
  const auto potential = solver_owned_copy(m.potential);
  const auto snapshot = solver_owned_copy(m.potential);
  const RelaxProblem problem = {potential.get(), m.coefficient.data(), m.node_flag.data(),
                                m.neighbours.data(), m.nrows, m.ncols, m.nnodes(),
                                m.nbrows, m.K};
  standin::take_console();
  const RelaxOutcome outcome = solve(problem, scratch, snapshot.get(), reporter);
  return {outcome, std::vector<double>(potential.get(), potential.get() + m.potential.size()),
          standin::take_console()};
}

inline DirectSolve solve_directly(const Mesh &m, int32_t max_sweeps, double tolerance,
                                  const RelaxOptions &options) {
  return solve_on_copy(m, options.display,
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
