// The preconditioner: a K-cycle on the hierarchy (Notay and Vassilevski).
// On each level, one Gauss-Seidel sweep forward from zero, the coarse
// correction, one sweep backward; the coarse correction of every level but
// the coarsest is two steps of a Krylov method preconditioned by the cycle
// of that level (conjugate-gradient steps on symmetric hierarchies, minimal
// residual steps otherwise), the second left out in a field whose residual
// the first reduced enough. The coarsest level is solved directly.
#ifndef MULTIGRID_MG_CYCLE_H
#define MULTIGRID_MG_CYCLE_H

#include <cstdint>
#include <vector>

#include "mg_hierarchy.h"
#include "mg_matrix.h"

namespace mg {

// One Gauss-Seidel sweep on A x = r from x = 0 in ascending order of the
// nodes (only the entries left of the diagonal meet nonzero values), or from
// x as it is in descending order. Each row subtracts the values of the
// previous sweep first and the newest value last, which keeps the chain from
// one row to the next short.
//
// On a matrix of several row blocks each block is swept on its own, so that
// the blocks may run side by side: a row reads the other blocks' values from
// before the sweep (zero in the forward sweep). The backward sweep then takes
// the couplings to other blocks off r first, into `spare` (n x fields, the
// rows with such couplings), in a pass over every block before any block
// sweeps. One block is plain Gauss-Seidel.
void gauss_seidel_forward_from_zero(const Workers &w, const Matrix &a, int32_t fields,
                                    const double *r, double *x);
void gauss_seidel_backward(const Workers &w, const Matrix &a, int32_t fields, const double *r,
                           double *x, double *spare);
// The forward sweep with the residual r - A x after it in `residual`: the
// rows that couple only within their block while the block is in cache.
void gauss_seidel_forward_with_residual(const Workers &w, const Matrix &a, int32_t fields,
                                        const double *r, double *x, double *residual);

class Cycle {
 public:
  Cycle(Hierarchy &hierarchy, int32_t fields);
  // z = B r on the finest level.
  void apply(const double *r, double *z);
  // v = the correction that the cycle on level - 1 adds for a residual r
  // restricted to `level` (>= 1): the K-cycle's steps on their own.
  void correction(size_t level, const double *r, double *v);
  size_t bytes() const;

 private:
  struct Work {
    Block r, v1, q1, v2, q2;
    Block spare;  // the finest level's room for the restriction and the backward sweep
    std::vector<double> scalars;  // the steps' per-field sums
  };
  void cycle(size_t level, const double *r, double *x);
  // The correction of `level` (>= 1) from work[level].r, left in work[level].v1.
  void coarse_correction(size_t level);
  double *spare(size_t level);

  Hierarchy &h_;
  int32_t fields_;
  std::vector<Work> work_;
};

}  // namespace mg

#endif
