// The over-relaxation factor chosen from the iteration itself.
#ifndef RELAX_RELAX_FACTOR_H
#define RELAX_RELAX_FACTOR_H

#include <cmath>
#include <cstdint>

// Adaptive successive over-relaxation after Hageman and Young: the largest
// change of a sweep shrinks by about the spectral radius lambda of the sweep
// once the slowest error dominates. From lambda measured at factor w follows
// the Jacobi radius mu by (lambda + w - 1)^2 = lambda w^2 mu^2, and from mu
// the best factor 2 / (1 + sqrt(1 - mu^2)). The sweeps start as Gauss-Seidel
// (w = 1); a rate still rising, or settled, gives an estimate of mu below the
// true one, so w rises toward the best factor. While an estimate lies far
// beyond the current factor, the rate was still far from settled and w
// steps past the estimate, which shortens the ramp; once the rate shows w
// close to the best factor, w stays. Each factor is judged all along by what
// it achieves, and one that does worse than Gauss-Seidel is dropped for
// Gauss-Seidel for good (meshes whose neighbour relation is not symmetric
// need not follow the theory, and over-relaxation may diverge there).
//
// Only +, -, *, / and sqrt are used, all correctly rounded: the same changes
// give the same factors, bit for bit, on every machine.
class AdaptiveFactor {
 public:
  static constexpr bool kFixed = false;  // each sweep's factor follows the sweeps before
  double current() const { return omega_; }
  // The factor to pass back: the last one that has shown over a full window
  // that it contracts; 1 if none has, or once the solve has fallen back to
  // Gauss-Seidel.
  double reported() const { return proven_factor_; }
  // The largest change of the sweep just run with current().
  void observe(double max_change);

 private:
  void start_factor(double omega);
  void fall_back();
  bool achieves(double max_change);
  void judge_window(double rate);

  double omega_ = 1.0;
  int32_t sweeps_at_factor_ = 0;
  double window_start_ = 0.0;      // the change a measuring window started from
  int32_t window_sweeps_ = 0;
  double last_rate_ = -1.0;        // of the previous window at this factor; -1: none
  double gauss_seidel_pace_ = 1.0; // rate per sweep of Gauss-Seidel's window
  bool gauss_seidel_fast_ = false; // that pace is fast: every factor must keep it
  double pace_track_ = 0.0;        // the change at that pace from this factor's first sweep
  double least_change_ = HUGE_VAL; // under this factor; HUGE_VAL: none yet
  int32_t sweeps_since_least_ = 0;
  double proven_factor_ = 1.0;
  double first_change_ = 0.0;      // the first largest change above 0
  bool gauss_seidel_for_good_ = false;
  bool frozen_ = false;            // the factor is the best or beyond: keep it
};

#endif
