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

  int32_t sweeps(double omega, int32_t /*count*/, double /*tolerance*/, double *changes) {
    if (count > 0) std::memcpy(snapshot, p.potential, sizeof(double) * count);
    relax_sweep(p, s, omega);
    changes[0] = largest_change(p.potential, snapshot, count);
    return 1;
  }
  int32_t runs_ahead() const { return 1; }
  void finish() {}
};

// The same factor for every sweep: the sweeps may run ahead of the reports.
struct FixedFactor {
  static constexpr bool kFixed = true;
  double omega;
  double current() const { return omega; }
  double reported() const { return omega; }
  void observe(double /*max_change*/) {}
};

// Sweeps per call of a sweeper that runs several at once: as many as take
// about kRunSeconds, so that the reports and the host's interrupts keep
// their pace. Longer runs give way to single sweeps where they take longer
// per sweep (a team that the system holds up: runs wait for every member
// at every sweep, single sweeps hand the chunks to whichever comes), and
// are tried again after twice as many single sweeps each time. A run is
// set against the single sweeps before it (their mean) only once it lasts
// kTimedSeconds: a shorter one tells more of the clock and the machine's
// moment than of the team (40^3 with one field, some 40 us a sweep, went
// back to single sweeps after its first run of two, and stayed there).
// Where the sweeper runs one at a time the clock is not read.
class RunLength {
 public:
  static constexpr double kRunSeconds = 0.01;
  static constexpr double kTimedSeconds = 0.001;
  static constexpr double kSlower = 1.5;
  static constexpr int32_t kLongestHold = 1 << 14;
  explicit RunLength(int32_t most) : most_(most) {}
  int32_t next(int32_t left) {
    if (most_ > 1) started_ = relax_clock_seconds();
    return std::min(length_, left);
  }
  void ran(int32_t sweeps) {
    if (most_ <= 1) return;
    const double seconds = relax_clock_seconds() - started_;
    const double per_sweep = seconds / sweeps;
    if (length_ == 1) {
      single_seconds_ += seconds;
      ++singles_;
      if (hold_ > 0) {
        --hold_;
      } else if (2 * seconds < kRunSeconds) {
        single_ = single_seconds_ / singles_;
        single_seconds_ = 0.0;
        singles_ = 0;
        length_ = 2;
      }
      return;
    }
    if (seconds >= kTimedSeconds && per_sweep > kSlower * single_) {
      length_ = 1;
      hold_ = held_;
      held_ = std::min(2 * held_, kLongestHold);
    } else if (sweeps == length_ && 2 * seconds < kRunSeconds) {
      length_ = std::min(2 * length_, most_);
    } else if (seconds > kRunSeconds) {
      length_ /= 2;
    }
  }

 private:
  int32_t most_;
  int32_t length_ = 1;
  double started_ = 0.0;
  double single_ = 0.0;  // seconds per sweep of the single sweeps before the runs
  double single_seconds_ = 0.0;
  int32_t singles_ = 0;
  int32_t hold_ = 0;     // single sweeps left before a longer run
  int32_t held_ = 16;    // the next hold
};

// Sweeps until the tolerance exceeds a sweep's largest change or max_sweeps
// (> 0) sweeps have run, with the factor that `factor` gives each sweep; the
// sweeper leaves the solution in the potential before the stopping message.
// Between the reports the reporter yields as time passes. Each sweep is
// reported as if it had run alone.
template <class Sweeper, class Factor>
RelaxOutcome iterate(Sweeper &sweeper, Factor &factor, int32_t max_sweeps, double tolerance,
                     PacedReporter &reporter) {
  RunLength run(Factor::kFixed ? sweeper.runs_ahead() : 1);
  double changes[FastSolver::kMaxRun];
  for (int32_t sweep = 0;;) {
    const double omega = factor.current();
    const int32_t ran = sweeper.sweeps(omega, run.next(max_sweeps - sweep), tolerance, changes);
    run.ran(ran);
    for (int32_t k = 0; k < ran; ++k) {
      const double max_change = changes[k];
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
    }
    reporter.step();  // a run is one unit of work: its sweeps come back at once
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
