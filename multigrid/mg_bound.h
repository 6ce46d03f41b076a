// Certified bounds on the true error of an iterate, field by field.
//
// M = S A S has non-positive couplings and weakly dominant rows, and every
// row reaches a strictly dominant one: it is a nonsingular M-matrix, M^-1 >= 0
// entrywise. So with g >= |b - M y| (the computed residual plus a bound on
// its rounding), the error e = y* - y obeys |e| <= M^-1 g <= w for any w with
// M w >= g, and S w bounds the error of x = S y node by node. w comes from a
// few steps of the solve's Krylov method on the multigrid cycle, w0 ~ M^-1 g,
// completed by multiples of two covers, vectors with M v'_0 >= 1 and
// M v'_1 >= 1 / S (the near-kernel's shape), found once per call, each in a
// column of its own beside the fields' during the first bounds: if the
// deficit d = g - M w0 obeys d_i <= alpha g_i + beta_c h_c(i) at every node
// i that cover c takes (h_0 = 1, h_1 = 1 / S; alpha < 1), then
// w = (w0 + beta_0 v'_0 + beta_1 v'_1) / (1 - alpha) will do. Where the
// coefficients jump, either cover alone can be far larger than the other
// where the deficits lie: each node's deficit goes to the cover through which
// it adds less. Every product is checked with a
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
  // Whether no cover was found: then no bound is ever finite.
  bool uncovered() const;

  // The covers' right-hand sides: 1, and 1 / S.
  static constexpr int32_t kCovers = 2;

 private:
  // A solver of M w = r for `fields` fields, from w = 0 at each restart.
  struct Solve {
    Solve(const Matrix &a, int32_t fields, const std::vector<double> &scale, Block &w,
          Cycle &cycle, bool symmetric);
    void restart();
    void step();
    size_t bytes() const;
    Iterate it;
    std::unique_ptr<FlexibleCg> cg;
    std::unique_ptr<FlexibleGcr> gcr;
    std::vector<double> change;
  };
  // After a step: cover c from its column where it is certified.
  void take_cover(int32_t c, double shortfall);
  void assign_nodes_to_covers();
  bool looking() const;
  double cover_side(int32_t c, int32_t i) const;
  const Matrix &a_;
  int32_t fields_, width_;    // the fields, and they with the covers' columns
  Cycle cycle_;
  const std::vector<double> &scale_;
  double rounding_;           // relative bound on the rounding of a row's sum
  int32_t cover_state_[kCovers] = {0, 0};  // 0: being looked for, 1: found, -1: not found
  int32_t cover_steps_ = 0;
  Block cover_[kCovers];
  std::vector<uint8_t> taken_by_;  // the cover of each node's deficit
  Block g_, w_, t_;
  Solve solve_;
};

}  // namespace mg

#endif
