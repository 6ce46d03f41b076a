/*
 * Keeps separate clock marks for the last yield and the last read, so that step() can tune its
 * stride apart from deciding when a yield is due.
 */
#include "relax_pacer.h"

PacedReporter::PacedReporter(RelaxReporter &inner, Clock clock)
    : inner_(inner), clock_(clock), last_yield_(clock()), last_read_(last_yield_) {}

void PacedReporter::progress(int32_t sweep, double max_change) {
  inner_.progress(sweep, max_change);
}

void PacedReporter::stopped(RelaxStop why) { inner_.stopped(why); }

void PacedReporter::yield() {
  inner_.yield();
  // The time the host took is not solving time.
  last_yield_ = last_read_ = clock_();
  steps_ = 0;
}

void PacedReporter::step() {
  if (++steps_ < stride_) return;
  steps_ = 0;
  const double now = clock_();
  const double since_read = now - last_read_;
  last_read_ = now;
  // At stride 8, reads 0.0005 s apart give 16 and reads 0.005 s apart give 4.
  if (since_read < kReadSeconds && stride_ < kMaxStride) stride_ *= 2;
  else if (since_read > 4 * kReadSeconds && stride_ > 1) stride_ /= 2;
  if (now - last_yield_ >= kYieldSeconds) yield();
}
