/*
 * Prints a solve's progress and stopping reason on the host console: Iter shows both, Final only
 * the reason, Off neither.
 */
#include "relax_console.h"

#include "mex.h"

void ConsoleReporter::progress(int32_t sweep, double max_change) {
  if (display_ != RelaxDisplay::Iter) return;
  mexPrintf("it=%d\n", sweep);
  // One signed digit: 0.00123 prints as delta=+1e-03.
  mexPrintf("delta=%+.0e\n", max_change);
}

void ConsoleReporter::stopped(RelaxStop why) {
  if (display_ == RelaxDisplay::Off) return;
  mexPrintf("%s", why == RelaxStop::PrecisionReached
                      ? "stopping criterion: calculation precision reached\n"
                      : "stopping criterion: maximum iteration number reached\n");
}

void ConsoleReporter::yield() { mexEvalString("drawnow"); }
