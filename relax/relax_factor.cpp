#include "relax_factor.h"

#include <cmath>

namespace {

// Sweeps after a change of factor before its rate is measured: the error
// first has to settle into the modes of the new sweep.
constexpr int32_t kSettleSweeps = 4;
// Sweeps per measured rate, a power of two: the rate per sweep is the
// window's ratio under repeated square roots.
constexpr int32_t kWindowLog2 = 3;
constexpr int32_t kWindowSweeps = 1 << kWindowLog2;
// Two successive rates agree when they differ by less than this share of
// the distance of the rate from 1 (on which the factor depends).
constexpr double kSettled = 0.1;
// Growth of the change under a factor that ends over-relaxation at once
// (near the best factor the changes may first grow some way while the error
// shrinks).
constexpr double kGrowthLimit = 1e4;
// Windows in a row without a shrinking change that end over-relaxation.
constexpr int32_t kSlowWindows = 8;
// A rate below (w - 1)^kNearBest says w is close to the best factor: at the
// best factor the rate is w - 1, and estimates from rates that close to it
// tend to overshoot (Hageman and Young's F).
constexpr double kNearBest = 0.640625;  // 1/2 + 1/8 + 1/64
// An estimate whose distance from 2 is below kFarAhead times the current
// factor's comes from a rate still rising toward the radius, and the true
// best factor lies further on: the next factor's distance from 2 is
// kRampShrink times the estimate's; but only while the rate is still above
// (w - 1)^(1/8), far from the w - 1 it takes near the best factor, where
// a step past the estimate would overshoot. Overshooting the best factor costs
// little (the rate beyond it is w - 1), falling short costs much.
constexpr double kFarAhead = 0.7;
constexpr double kRampShrink = 0.7;
// Factors stay below 2 by at least this much (at 2 a sweep no longer contracts).
constexpr double kMaxFactor = 1.9999;

// Sweeps to wait after setting factor w: near the best factor the slowest
// errors take about 1 / (2 - w) sweeps to sort themselves out, and a rate
// measured before that comes out too high.
int32_t settle_sweeps(double omega) {
  const double wait = 1.0 / (2.0 - omega);
  return wait > kSettleSweeps ? static_cast<int32_t>(wait) : kSettleSweeps;
}

// (ratio)^(1 / kWindowSweeps).
double rate_per_sweep(double ratio) {
  for (int32_t i = 0; i < kWindowLog2; ++i) ratio = std::sqrt(ratio);
  return ratio;
}

// x^kNearBest for 0 < x < 1, with square roots only: x^(1/2 + 1/8 + 1/64).
static_assert(kNearBest == 0.5 + 0.125 + 0.015625, "power_near_best takes these roots");
double power_near_best(double x) {
  const double r2 = std::sqrt(x), r4 = std::sqrt(r2), r8 = std::sqrt(r4);
  const double r64 = std::sqrt(std::sqrt(std::sqrt(r8)));
  return r2 * r8 * r64;
}

// The factor to take next from `estimate`, the best factor by `rate`
// measured at `omega`.
double next_factor(double estimate, double rate, double omega) {
  const double ahead = 2.0 - estimate;
  if (!(ahead < kFarAhead * (2.0 - omega))) return estimate;
  if (!(rate > std::sqrt(std::sqrt(std::sqrt(omega - 1.0))))) return estimate;
  const double factor = 2.0 - kRampShrink * ahead;
  return factor < kMaxFactor ? factor : kMaxFactor;
}

// The best factor for the sweep whose rate at factor `omega` is `rate`.
double best_factor(double rate, double omega) {
  const double shifted = rate + omega - 1.0;
  const double mu2 = shifted * shifted / (rate * omega * omega);
  if (!(mu2 < 1.0)) return kMaxFactor;
  const double factor = 2.0 / (1.0 + std::sqrt(1.0 - mu2));
  return factor < kMaxFactor ? factor : kMaxFactor;
}

}  // namespace

void AdaptiveFactor::start_factor(double omega) {
  omega_ = omega;
  sweeps_at_factor_ = 0;
  window_sweeps_ = 0;
  last_rate_ = -1.0;
  slow_windows_ = 0;
}

void AdaptiveFactor::observe(double max_change) {
  if (gauss_seidel_for_good_) return;
  ++sweeps_at_factor_;
  // No comparable or no finite change: nothing to learn from this sweep.
  if (!(max_change > 0.0 && max_change < HUGE_VAL)) {
    window_sweeps_ = 0;
    return;
  }
  if (sweeps_at_factor_ == 1) change_at_factor_ = max_change;
  if (omega_ != 1.0 && max_change > kGrowthLimit * change_at_factor_) {
    gauss_seidel_for_good_ = true;
    start_factor(1.0);
    return;
  }
  if (sweeps_at_factor_ < settle_sweeps(omega_)) return;
  if (window_sweeps_ == 0) {
    window_start_ = max_change;
    window_sweeps_ = 1;
    return;
  }
  if (window_sweeps_++ < kWindowSweeps) return;
  const double rate = rate_per_sweep(max_change / window_start_);
  window_start_ = max_change;
  window_sweeps_ = 1;
  judge_window(rate);
}

void AdaptiveFactor::judge_window(double rate) {
  if (omega_ != 1.0) slow_windows_ = rate < 1.0 ? 0 : slow_windows_ + 1;
  if (slow_windows_ >= kSlowWindows) {  // the changes do not shrink
    gauss_seidel_for_good_ = true;
    start_factor(1.0);
    return;
  }
  // A rate still rising toward the radius gives a factor below the best one;
  // a falling rate must settle first. Gauss-Seidel's first rate is rising.
  const bool settled =
      omega_ == 1.0 || (last_rate_ >= 0.0 && (rate > last_rate_ ||
                                              last_rate_ - rate < kSettled * (1.0 - rate)));
  last_rate_ = rate;
  // At or beyond the best factor the rate is about w - 1: keep this factor.
  if (omega_ != 1.0 && rate <= omega_ - 1.0) frozen_ = true;
  if (frozen_ || !settled || !(rate < 1.0)) return;
  if (omega_ != 1.0 && rate <= power_near_best(omega_ - 1.0)) return;
  const double factor = next_factor(best_factor(rate, omega_), rate, omega_);
  if (factor > omega_) start_factor(factor);
}
