// Certified bounds on the true error of an iterate, field by field.
//
// M = S A S has non-positive couplings and weakly dominant rows, and every
// row reaches a strictly dominant one: it is a nonsingular M-matrix, M^-1 >= 0
// entrywise. So with g >= |b - M y| (the computed residual plus a bound on
// its rounding), the error e = y* - y obeys |e| <= M^-1 g <= w for any w with
// M w >= g, and S w bounds the error of x = S y node by node. w comes from a
// few steps of the solve's Krylov method on the multigrid cycle, w0 ~ M^-1 g,
// completed by multiples of two covers, vectors with M v'_0 >= 1 and
// M v'_1 >= 1 / S (the near-kernel's shape; only v'_0 where S spans less
// than a factor 2), found once per call by a solve of their own that steps
// beside the outer iteration and the fields' solve, which keeps the outer
// iteration's width: if the deficit d = g - M w0 obeys
// d_i <= alpha g_i + beta_c h_c(i) at every node i that cover c takes (h_0 =
// 1, h_1 = 1 / S; alpha < 1), then w = (w0 + beta_0 v'_0 + beta_1 v'_1) /
// (1 - alpha) will do; where the betas are 0, w0 / (1 - alpha) alone. Where
// the coefficients jump, either cover alone can be far larger than the other
// where the deficits lie: each node's deficit goes to the cover through
// which it adds less. g is first raised where its neighbours pass it far more (still >=
// |b - M y|): then beta soon comes to 0 on plain grids, and the covers are
// looked for only once a bound has been left above the tolerance; a field
// whose bound fell short tries the other g next (raising spreads g over
// regions that strong couplings hold together). Fields that want a bound
// at once are first bounded together, from g = max_f g_f / tol_f node by
// node (M^-1 g_f <= tol_f M^-1 g): one solve of width one, where each
// field's own would take the width of them all; only where that leaves
// some field above its tolerance does each take its own. Every product is
// checked with a bound on its rounding.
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
  // `cycle` (of `fields` fields) is the outer iteration's, shared: it keeps
  // nothing between its applications.
  // `cover_bytes`: the least memory the covers' search keeps its directions
  // in, where the outer iteration's take less (0: the default).
  ErrorBound(Hierarchy &hierarchy, Cycle &cycle, int32_t fields, const std::vector<double> &scale,
             size_t cover_bytes = 0);

  // For each field with want[f]: bound[f] = a bound on max_i |S (y* - y)|
  // (Inf where none was found, NaN where the residual is not finite). The
  // steps end for a field once its bound is below tolerance[f], or once the
  // bound cannot get there. On a `first_try` that is once S w passes the
  // tolerance after a step or two: no bound below it can be had then, and
  // the steps a finite bound takes are left to later tries.
  // `change` (where not null): each field's last change, in the units of
  // its tolerance.
  void compute(const double *y, const RightHandSide &b, const char *want,
               const double *tolerance, double *bound, bool first_try = false,
               const double *change = nullptr);
  // One step of v's search while it goes on: the outer iteration takes these
  // beside its own, so that v' is there by the first bound.
  void advance_cover() {
    if (looking()) step_cover();
  }
  size_t bytes() const;
  // Ticked between the steps of a bound (its solves tick through the
  // hierarchy's own).
  void poll_with(Poll *poll) { poll_ = poll; }
  // Whether no cover was found: then no bound is ever finite.
  bool uncovered() const;
  // Whether a bound taken again at the same iterate would be the same: no
  // cover is still looked for.
  bool settled() const { return !looking(); }
  // b - M y of every field at the last compute(), summed without rounding
  // error to speak of (node-major, as y), once the refined bounds have made
  // room for it; null before.
  const double *signed_residual() const { return signed_r_.empty() ? nullptr : signed_r_.data(); }

  // The covers' right-hand sides: 1, and 1 / S.
  static constexpr int32_t kCovers = 2;

 private:
  // A solver of M w = r for `fields` columns on a cycle of that width; w,
  // its right-hand side g, the scratch t and the w a bound is taken of,
  // node-major.
  struct Solve {
    // `restart`: the directions flexible GCR keeps (0: the bounds' own count).
    Solve(Hierarchy &hierarchy, Cycle &cycle, int32_t fields, const std::vector<double> &scale,
          int32_t restart = 0);
    // With g and the residual's block given.
    Solve(Hierarchy &hierarchy, Cycle &cycle, int32_t fields, const std::vector<double> &scale,
          Block g, Block r, int32_t restart = 0);
    void restart();
    void step();
    size_t bytes() const;  // the cycle's not included
    Block w, g, t, polished;
    Iterate it;
    std::unique_ptr<FlexibleCg> cg;
    std::unique_ptr<FlexibleGcr> gcr;
    std::vector<double> change;
  };
  Solve &solve_of_width(int32_t width);
  // The fields' own solve, made once a bound first needs every column: the
  // fields bounded together, or a narrower solve, mostly do without it.
  Solve &full_solve();
  // The residual bound g and its raised form, of every field: the full
  // solve's right-hand side and residual once it is made.
  Block &g() { return full_ ? full_->g : g_; }
  Block &raised() { return full_ ? full_->it.r : raised_; }
  // Bounds the fields of `columns` together, through one right-hand side
  // that holds each one's g in units of its tolerance: a solve of width one
  // where theirs take the width of them all. Whether every one of them is
  // then below its tolerance (else `bound` is left as it was).
  bool bound_together(const Block &raised, const std::vector<int32_t> &columns,
                      const double *tolerance, double *bound, bool first_try);
  void want_covers();
  int32_t cover_restart(int32_t width) const;
  bool one_cover_does() const;
  // With `offset` (node-major as s.w), each column's bound is that of
  // |offset| + M^-1 g; `reach` (unless null) gets the largest S w of each
  // column at its last step.
  void take_steps(Solve &s, std::vector<char> &open, const double *tolerance, double *bound,
                  bool first_try, const double *offset = nullptr, double *reach = nullptr);
  void bound_directly(const std::vector<int32_t> &columns, const double *tolerance,
                      double *bound, bool first_try, const double *change, const double *y,
                      const RightHandSide &b, std::vector<int32_t> &refined);
  void bound_refined(const std::vector<int32_t> &columns, const double *tolerance,
                     double *bound);
  void make_refinement_room();
  // A step of the covers' solve: each cover from it where it is certified.
  void step_cover();
  void assign_nodes_to_covers();
  bool looking() const;
  size_t cover_bytes_;
  Poll *poll_ = nullptr;
  Hierarchy &hierarchy_;
  Cycle &cycle_;
  const Matrix &a_;
  int32_t fields_;
  const std::vector<double> &scale_;
  double rounding_;           // relative bound on the rounding of a row's sum
  // Per field, whether g is raised to its neighbours': on one-way meshes
  // that left the bound looser (measured) and is not done; elsewhere a field
  // whose bound fell short tries the other way next.
  bool symmetric_;
  std::vector<char> raise_;
  // Per field, whether its bounds go through the correction z (refined);
  // then the signed residual and its slack, of every field.
  std::vector<char> refine_;
  std::vector<double> floor_;  // the largest S w of its last direct bound
  Block signed_r_, slack_;
  int32_t cover_state_[kCovers] = {0, 0};  // 0: being looked for, 1: found, -1: not found
  int32_t covers_ = kCovers;               // looked for: the first `covers_`
  int32_t cover_steps_ = 0;
  int32_t first_found_at_ = 0;  // the step at which the first cover was found
  bool cover_wanted_ = false;  // whether the covers are looked for yet
  Block cover_[kCovers];
  std::vector<uint8_t> taken_by_;  // the cover of each node's deficit
  Block g_, raised_;
  std::unique_ptr<Solve> full_;  // the fields' w
  std::unique_ptr<Cycle> cover_cycle_;
  std::unique_ptr<Solve> cover_solve_;  // the covers' v (from v = 0 once), once wanted
  // The fields' w bounded together, and its cycle of width one.
  std::unique_ptr<Cycle> together_cycle_;
  std::unique_ptr<Solve> together_;
  // The fields' w when only some fields want a bound, and its cycle.
  std::unique_ptr<Cycle> narrow_cycle_;
  std::unique_ptr<Solve> narrow_;
};

}  // namespace mg

#endif
