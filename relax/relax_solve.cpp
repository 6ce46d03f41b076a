#include <cmath>
#include <cstring>
#include <limits>

#include "mex.h"
#include "relax.h"
#include "relax_fast.h"

namespace {

const char kPrecisionReached[] = "stopping criterion: calculation precision reached\n";
const char kSweepLimitReached[] = "stopping criterion: maximum iteration number reached\n";

void report_stop(const char *message) {
  mexPrintf("%s", message);
  mexEvalString("drawnow");
}

void report_progress(int32_t sweep, double max_change) {
  mexPrintf("it=%d\n", sweep);
  mexPrintf("delta=%+.0e\n", max_change);
  mexEvalString("drawnow");
}

// Largest |a - b| over all entries; NaN differences are passed over and -1.0
// means nothing was comparable.
double largest_change(const double *a, const double *b, int32_t count) {
  double max_change = -1.0;
  for (int32_t e = 0; e < count; ++e) {
    const double d = std::fabs(a[e] - b[e]);
    if (d > max_change) max_change = d;
  }
  return max_change;
}

// The sweep as written: snapshot copy, relax_sweep, full scan.
struct PlainSweeper {
  const RelaxProblem &p;
  RelaxScratch &s;
  double *snapshot;
  int32_t count;

  double sweep() {
    if (count > 0) std::memcpy(snapshot, p.potential, sizeof(double) * count);
    relax_sweep(p, s);
    return largest_change(p.potential, snapshot, count);
  }
  void finish() {}
};

// Sweeps until the tolerance exceeds a sweep's largest change or max_sweeps
// (> 0) sweeps have run; the sweeper leaves the solution in the potential
// before the stopping message.
template <class Sweeper>
RelaxOutcome iterate(Sweeper &sweeper, int32_t max_sweeps, double tolerance) {
  for (int32_t sweep = 0;;) {
    const double max_change = sweeper.sweep();
    if (sweep % kReportEvery == 0) report_progress(sweep, max_change);
    if (tolerance > max_change) {
      sweeper.finish();
      report_stop(kPrecisionReached);
      return {sweep + 1, max_change};
    }
    if (++sweep >= max_sweeps) {
      sweeper.finish();
      report_stop(kSweepLimitReached);
      return {sweep, max_change};
    }
  }
}

}  // namespace

int32_t sweep_limit_from_double(double value) {
  if (!(value > -2147483649.0 && value < 2147483648.0))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

RelaxOutcome relax_solve(const RelaxProblem &p, RelaxScratch &s, double *snapshot,
                         int32_t max_sweeps, double tolerance) {
  if (max_sweeps <= 0) {
    report_stop(kSweepLimitReached);
    return {0, std::numeric_limits<double>::quiet_NaN()};
  }
  FastSolver fast;
  if (fast.prepare(p, snapshot)) return iterate(fast, max_sweeps, tolerance);
  PlainSweeper plain{p, s, snapshot, p.nrows * p.ncols};
  return iterate(plain, max_sweeps, tolerance);
}
