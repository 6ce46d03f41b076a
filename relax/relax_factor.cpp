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
// Every factor above 1 is judged by what it achieves, and the solve falls
// back to Gauss-Seidel for good when it does worse: when a change grows to
// kGrowth times the least one seen under the factor (near the best factor
// over-relaxation lets the change rise a little, never that far); when no
// new least change has come for kStallSweeps sweeps past the settling ones
// (a change that oscillates while it grows); and, where Gauss-Seidel is fast
// (its measured rate below kFastGaussSeidel, so that over-relaxation has
// little to win), as soon as a change lies above the change at Gauss-Seidel's
// rate from the factor's first sweep. Where Gauss-Seidel is slow its first
// rate is still rising (the fast errors die first) and says nothing of its
// later pace, which over-relaxation beats only after a while.
constexpr double kGrowth = 4.0;
constexpr int32_t kStallSweeps = 2 * kWindowSweeps;
constexpr double kFastGaussSeidel = 0.8;
// A factor that has shown that it contracts and has brought the change down
// below this share of the solve's first change has done all it can: near
// rounding level the changes no longer shrink under any factor, and the
// factor is kept.
constexpr double kDone = 0x1p-40;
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
  least_change_ = HUGE_VAL;
}

void AdaptiveFactor::fall_back() {
  gauss_seidel_for_good_ = true;
  proven_factor_ = 1.0;
  start_factor(1.0);
}

// Whether the factor may stay, by the largest change (> 0) of its latest sweep.
bool AdaptiveFactor::achieves(double max_change) {
  if (!(max_change < HUGE_VAL)) return false;
  if (proven_factor_ == omega_ && least_change_ < kDone * first_change_) return true;
  if (least_change_ == HUGE_VAL) {  // the first change under this factor
    least_change_ = pace_track_ = max_change;
    sweeps_since_least_ = 0;
    return true;
  }
  pace_track_ = pace_track_ * gauss_seidel_pace_;
  if (max_change < least_change_) {
    least_change_ = max_change;
    sweeps_since_least_ = 0;
  } else {
    ++sweeps_since_least_;
  }
  if (!(max_change <= kGrowth * least_change_)) return false;
  if (gauss_seidel_fast_ && !(max_change <= pace_track_)) return false;
  const int32_t settle = settle_sweeps(omega_);
  return sweeps_at_factor_ < settle || sweeps_since_least_ <= settle + kStallSweeps;
}

void AdaptiveFactor::observe(double max_change) {
  if (gauss_seidel_for_good_) return;
  ++sweeps_at_factor_;
  // No change, or nothing comparable: nothing to judge or learn from.
  if (!(max_change > 0.0)) {
    window_sweeps_ = 0;
    return;
  }
  if (first_change_ == 0.0) first_change_ = max_change;
  if (omega_ != 1.0 && !achieves(max_change)) {
    fall_back();
    return;
  }
  if (!(max_change < HUGE_VAL)) {
    window_sweeps_ = 0;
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
  if (omega_ == 1.0) {  // the first window tells whether Gauss-Seidel is fast
    gauss_seidel_pace_ = rate;
    if (last_rate_ < 0.0) gauss_seidel_fast_ = rate < kFastGaussSeidel;
  }
  window_start_ = max_change;
  window_sweeps_ = 1;
  judge_window(rate);
}

void AdaptiveFactor::judge_window(double rate) {
  // A full window that contracts, the factor having achieved enough all
  // along, shows that the factor may be passed back.
  if (omega_ != 1.0 && rate < 1.0) proven_factor_ = omega_;
  // A rate still rising toward the radius gives a factor below the best one;
  // a falling rate must settle first. Gauss-Seidel's first rate is rising.
  const bool settled =
      omega_ == 1.0 || (last_rate_ >= 0.0 && (rate > last_rate_ ||
                                              last_rate_ - rate < kSettled * (1.0 - rate)));
  // Where Gauss-Seidel is fast a failed factor costs a larger share of the
  // solve: the first factor waits for a second window of Gauss-Seidel.
  const bool wait = omega_ == 1.0 && gauss_seidel_fast_ && last_rate_ < 0.0;
  last_rate_ = rate;
  if (wait) return;
  // At or beyond the best factor the rate is about w - 1: keep this factor.
  if (omega_ != 1.0 && rate <= omega_ - 1.0) frozen_ = true;
  if (frozen_ || !settled || !(rate < 1.0)) return;
  if (omega_ != 1.0 && rate <= power_near_best(omega_ - 1.0)) return;
  // Where Gauss-Seidel is fast its rate has settled, and no step goes past
  // the estimate.
  const double estimate = best_factor(rate, omega_);
  const double factor = gauss_seidel_fast_ ? estimate : next_factor(estimate, rate, omega_);
  if (factor > omega_) start_factor(factor);
}
