// Certified bounds on the true error of an iterate, field by field.
//
// M = S A S has non-positive couplings and weakly dominant rows, and every
// row reaches a strictly dominant one: it is a nonsingular M-matrix, M^-1 >= 0
// entrywise. So with g >= |b - M y| (the computed residual plus a bound on
// its rounding), the error e = y* - y obeys |e| <= M^-1 g <= w for any w with
// M w >= g, and S w bounds the error of x = S y node by node. w comes from a
// few steps of the solve's Krylov method on the multigrid cycle, w0 ~ M^-1 g,
// completed by a multiple of a vector v' with M v' >= 1 / S (found once per
// call, in a column of its own beside the fields' during the first bounds): if the
// deficit d = g - M w0 obeys d <= alpha g + beta / S entrywise (alpha < 1), then
// w = (w0 + beta v') / (1 - alpha) will do. Every product is checked with a
// bound on its rounding.
#ifndef MULTIGRID_MG_BOUND_H
#define MULTIGRID_MG_BOUND_H

#include <cstdint>
#include <memory>
#include <vector>

#include "mg_cycle.h"
#include "mg_hierarchy.h"
#include "mg_krylov.h"
#include "mg_matrix.h"
#include "mg_system.h"

namespace mg {

class ErrorBound {
 public:
  ErrorBound(Hierarchy &hierarchy, int32_t fields, const std::vector<double> &scale);

  // For each field with want[f]: bound[f] = a bound on max_i |S (y* - y)|
  // (Inf where none was found, NaN where the residual is not finite). The
  // steps end for a field once its bound is below tolerance[f], or once the
  // bound cannot get there.
  void compute(const double *y, const RightHandSide &b, const char *want,
               const double *tolerance, double *bound);
  size_t bytes() const;
  // Whether no v' was found: then no bound is ever finite.
  bool uncovered() const { return cover_state_ < 0; }

 private:
  // A solver of M w = r for `fields` fields, from w = 0 at each restart.
  struct Solve {
    Solve(const Workers &workers, const Matrix &a, int32_t fields, const std::vector<double> &scale, Block &w,
          Cycle &cycle, bool symmetric);
    void restart();
    void step();
    size_t bytes() const;
    Iterate it;
    std::unique_ptr<FlexibleCg> cg;
    std::unique_ptr<FlexibleGcr> gcr;
    std::vector<double> change;
  };
  // After a step: v' from the last column where it is certified.
  void take_cover(double shortfall);
  const Matrix &a_;
  int32_t fields_, width_;    // the fields, and they with v's column
  Cycle cycle_;
  const std::vector<double> &scale_;
  double rounding_;           // relative bound on the rounding of a row's sum
  int32_t cover_state_ = 0;   // 0: being looked for, 1: found, -1: not found
  int32_t cover_steps_ = 0;
  Block cover_, g_, w_, t_;
  Solve solve_;
};

}  // namespace mg

#endif
