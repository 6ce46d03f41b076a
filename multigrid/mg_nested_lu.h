// The LU factor of a square matrix in nested-dissection order, front by front.
//
// The rows are ordered by recursive bisection of the matrix's graph (its
// couplings either way): a breadth-first level from a far node splits each
// connected piece in two, and that level's rows that touch the far side are
// numbered after both halves. Each separator (and each small piece at the
// bottom) is a front: a dense matrix of its rows and of the later rows they
// couple to, into which its children's Schur complements are added. The
// fronts are eliminated without pivoting: a principal block of a
// nonsingular M-matrix is one, so every pivot stays positive. On 2-D meshes
// the factor takes some n log n values and n^1.5 work, where a profile
// factor takes n^1.5 and n^2.
#ifndef MULTIGRID_MG_NESTED_LU_H
#define MULTIGRID_MG_NESTED_LU_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mg_matrix.h"
#include "mg_team.h"

namespace mg {

// The subtrees of a factor's fronts of little work, which members of a team
// factorise and solve side by side, in postorder: each one's root, first
// front, and rows of its largest front; which fronts lie in one; and
// subtree k's fronts with update rows above it, at deferred_front[
// deferred_start[k] ...].
struct FrontSubtrees {
  std::vector<int32_t> root, first, deferred_front;
  std::vector<size_t> rows, deferred_start;
  std::vector<char> in_subtree;
};

class NestedLu {
 public:
  // Orders the rows and counts what the factor takes: values() to hold,
  // work() in multiply-adds. Gives up (false, nothing planned) once the
  // count passes `most_work`.
  // The sets of a level of the dissection are split side by side on `w`'s
  // team, to the same order.
  bool plan(const Matrix &a, double most_work, Poll *poll = nullptr,
            const Workers &w = Workers());
  bool planned() const { return !pivot_start_.empty(); }
  double values() const { return values_; }
  double work() const { return work_; }
  // The factor of the planned matrix; false at a pivot at rounding level.
  // Large fronts are eliminated on `w`'s team, to the same bits.
  bool factor(const Matrix &a, Poll *poll = nullptr, const Workers &w = Workers());
  // x = A^-1 r for every field of the node-major blocks (x may be r);
  // `poll` ticks as the fronts go. The small subtrees are solved side by
  // side on `w`'s team, to the same bits.
  void solve(int32_t fields, const double *r, double *x, Poll *poll = nullptr,
             const Workers &w = Workers());
  size_t bytes() const;

 private:
  int32_t n_ = 0;
  std::vector<int32_t> row_at_;  // the level's row at each position
  // Front t (in the order of elimination, children first): its pivots at
  // positions pivot_start_[t] ... pivot_start_[t+1]-1, the later positions
  // it couples to at update_[update_start_[t] ...] (ascending), and the
  // count of fronts whose Schur complements it takes (those just before it
  // that are not yet taken).
  std::vector<int32_t> pivot_start_;
  std::vector<size_t> update_start_;
  std::vector<int32_t> update_, children_;
  // Front t's factor at factor_start_[t]: its p pivot rows of U (and the
  // strict lower part of L's pivot block) p x m, then L's columns below the
  // pivot block, transposed: p x u.
  std::vector<size_t> factor_start_;
  Block factor_;
  FrontSubtrees subtrees_;
  std::vector<double> work_rows_;  // the right-hand sides by position
  size_t largest_front_rows_ = 0;
  double values_ = 0.0, work_ = 0.0;
};

}  // namespace mg

#endif
