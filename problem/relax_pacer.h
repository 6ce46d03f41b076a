// Yields to the host between the progress reports, paced by a steady clock,
// so that a Ctrl-C lands within a fraction of a second however long the
// reports are apart.
#ifndef PROBLEM_RELAX_PACER_H
#define PROBLEM_RELAX_PACER_H

#include <cstdint>

#include "problem.h"

// Passes everything on to `inner` and, through step(), adds yields wherever
// kYieldSeconds have passed since the last one. An iteration calls step()
// after each unit of work (a sweep, a cycle); the clock is read only every
// few steps, the stride doubling while reads come less than kReadSeconds
// apart and halving when they come more than 4 kReadSeconds apart, so that
// short steps pay almost nothing for it.
class PacedReporter final : public RelaxReporter {
 public:
  using Clock = double (*)();  // seconds, never decreasing
  static constexpr double kYieldSeconds = 0.1;
  static constexpr double kReadSeconds = 0.001;
  static constexpr int32_t kMaxStride = 1024;

  explicit PacedReporter(RelaxReporter &inner, Clock clock = relax_clock_seconds);
  void progress(int32_t sweep, double max_change) override;
  void stopped(RelaxStop why) override;
  // Yields and starts the next interval.
  void yield() override;
  // After a unit of work: yields when one is due.
  void step();

 private:
  RelaxReporter &inner_;
  Clock clock_;
  double last_yield_;
  double last_read_;
  int32_t stride_ = 1;
  int32_t steps_ = 0;  // since the last read
};

#endif
