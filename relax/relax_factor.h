// The over-relaxation factor chosen from the iteration itself.
#ifndef RELAX_RELAX_FACTOR_H
#define RELAX_RELAX_FACTOR_H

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
// close to the best factor, w stays. The changes are watched all along: a factor under
// which they stop shrinking for many sweeps, or grow far, is dropped for
// Gauss-Seidel for good (meshes whose neighbour relation is not symmetric
// need not follow the theory).
//
// Only +, -, *, / and sqrt are used, all correctly rounded: the same changes
// give the same factors, bit for bit, on every machine.
class AdaptiveFactor {
 public:
  double current() const { return omega_; }
  // The largest change of the sweep just run with current().
  void observe(double max_change);

 private:
  void start_factor(double omega);
  void judge_window(double rate);

  double omega_ = 1.0;
  int32_t sweeps_at_factor_ = 0;
  double change_at_factor_ = 0.0;  // the largest change when the factor was set
  double window_start_ = 0.0;      // the change a measuring window started from
  int32_t window_sweeps_ = 0;
  double last_rate_ = -1.0;        // of the previous window at this factor; -1: none
  int32_t slow_windows_ = 0;       // in a row at this factor, no faster than Gauss-Seidel
  bool gauss_seidel_for_good_ = false;
  bool frozen_ = false;            // the factor is the best or beyond: keep it
};

#endif
