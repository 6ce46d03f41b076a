#include <cmath>
#include <cstring>
#include <limits>

#include "relax.h"
#include "relax_factor.h"
#include "relax_fast.h"
#include "relax_pacer.h"

namespace {

void report_stop(RelaxReporter &reporter, RelaxStop why) {
  reporter.stopped(why);
  reporter.yield();
}

void report_progress(RelaxReporter &reporter, int32_t sweep, double max_change) {
  reporter.progress(sweep, max_change);
  reporter.yield();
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

  double sweep(double omega) {
    if (count > 0) std::memcpy(snapshot, p.potential, sizeof(double) * count);
    relax_sweep(p, s, omega);
    return largest_change(p.potential, snapshot, count);
  }
  void finish() {}
};

// The same factor for every sweep.
struct FixedFactor {
  double omega;
  double current() const { return omega; }
  double reported() const { return omega; }
  void observe(double /*max_change*/) {}
};

// Sweeps until the tolerance exceeds a sweep's largest change or max_sweeps
// (> 0) sweeps have run, with the factor that `factor` gives each sweep; the
// sweeper leaves the solution in the potential before the stopping message.
// Between the reports the reporter yields as time passes.
template <class Sweeper, class Factor>
RelaxOutcome iterate(Sweeper &sweeper, Factor &factor, int32_t max_sweeps, double tolerance,
                     PacedReporter &reporter) {
  for (int32_t sweep = 0;;) {
    const double omega = factor.current();
    const double max_change = sweeper.sweep(omega);
    factor.observe(max_change);
    if (sweep % kReportEvery == 0) report_progress(reporter, sweep, max_change);
    if (tolerance > max_change) {
      sweeper.finish();
      report_stop(reporter, RelaxStop::PrecisionReached);
      return {sweep + 1, max_change, factor.reported()};
    }
    if (++sweep >= max_sweeps) {
      sweeper.finish();
      report_stop(reporter, RelaxStop::SweepLimitReached);
      return {sweep, max_change, factor.reported()};
    }
    reporter.step();
  }
}

template <class Sweeper>
RelaxOutcome iterate_with_options(Sweeper &sweeper, int32_t max_sweeps, double tolerance,
                                  const RelaxOptions &options, RelaxReporter &inner) {
  PacedReporter reporter(inner);
  if (options.auto_omega) {
    AdaptiveFactor factor;
    return iterate(sweeper, factor, max_sweeps, tolerance, reporter);
  }
  FixedFactor factor{options.omega};
  return iterate(sweeper, factor, max_sweeps, tolerance, reporter);
}

}  // namespace

int32_t sweep_limit_from_double(double value) {
  if (!(value > -2147483649.0 && value < 2147483648.0))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

RelaxOutcome relax_solve(const RelaxProblem &p, RelaxScratch &s, double *snapshot,
                         int32_t max_sweeps, double tolerance, const RelaxOptions &options,
                         RelaxReporter &reporter) {
  if (max_sweeps <= 0) {
    report_stop(reporter, RelaxStop::SweepLimitReached);
    return {0, std::numeric_limits<double>::quiet_NaN(), options.auto_omega ? 1.0 : options.omega};
  }
  FastSolver fast;
  if (fast.prepare(p, snapshot, options.sweep_path, options.threads))
    return iterate_with_options(fast, max_sweeps, tolerance, options, reporter);
  PlainSweeper plain{p, s, snapshot, p.nrows * p.ncols};
  return iterate_with_options(plain, max_sweeps, tolerance, options, reporter);
}
