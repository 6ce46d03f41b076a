// The free-node system whose solution is the sweep's fixed point.
//
// Row a of free node i (a node below nnodes with flag -1), as the sweep
// weighs it: diagonal W = K c_i + sum_k c_j(k) less c_i + c_i for every
// listing of i itself; -(c_i + c_j) for each listing of a free neighbour j
// (a neighbour listed twice counts twice); fixed neighbours and rows past
// nnodes go to the right-hand side. The system is scaled by powers of two,
// S A S y = S b with x = S y, so that the diagonal lies in [0.5, 2) whatever
// the coefficients' magnitude, and each field f by a power of two sigma_f
// that brings its largest value to [0.5, 1), whatever the potentials'
// magnitude: y = sigma_f x / S. Neither scaling rounds anything.
//
// Free nodes whose part of the mesh reaches no fixed node (a singular
// sub-system, its rows summing to zero) are left out: each weakly connected
// such part takes, per field, the mean of its finite start values (0 if
// none), which solves its equations, and the rest of the system reads them
// as fixed values.
#ifndef MULTIGRID_MG_SYSTEM_H
#define MULTIGRID_MG_SYSTEM_H

#include <cstdint>
#include <vector>

#include "mg_matrix.h"
#include "multigrid.h"

namespace mg {

// Why the multigrid cannot take a mesh (the solve then sweeps instead).
using Unsuited = MultigridFallback;

struct FreeSystem {
  Matrix matrix;                // S A S, rows in the solver's order
  std::vector<int32_t> row_of;  // mesh row of each unknown
  std::vector<double> scale;    // S: x = scale * y
  std::vector<double> field_scale;  // sigma_f
  bool symmetric = false;
  std::vector<int32_t> floating;       // mesh rows of the free nodes left out, ascending
  std::vector<int32_t> floating_part;  // each one's part, numbered from 0
  int32_t floating_parts = 0;
};

// Builds the system of the mesh's free nodes in ascending order, renumbered
// where the numbering is far from local, its rows prepared for the cycle;
// `poll` ticks through the long loops.
Unsuited build_free_system(const RelaxProblem &problem, FreeSystem &system, Poll *poll = nullptr,
                           const Workers &w = Workers());

// Writes the values of the floating parts into the potential.
void write_floating(const RelaxProblem &problem, const FreeSystem &system);

// sigma_f of every field: from its largest finite value over the unknowns'
// start values and the fixed values they read.
void scale_fields(const RelaxProblem &problem, FreeSystem &system);

// The right-hand side b = sigma S b of every field, node-major, summed with
// error-free transformations: high + low, within `rounding` of the exact sum.
struct RightHandSide {
  Block high, low, rounding;
};

// The start y (a non-finite start value starts at 0), the right-hand side and
// the residual b - S A S y of every field, node-major; `matrix` is the
// system's matrix (or where it went).
void start_and_residual(const RelaxProblem &problem, const FreeSystem &system,
                        const Matrix &matrix, double *y, RightHandSide &b, double *r,
                        Poll *poll = nullptr, const Workers &workers = Workers());

// Writes x = S y / sigma back into the potential's free rows.
void write_potential(const RelaxProblem &problem, const FreeSystem &system, const double *y,
                     const Workers &workers = Workers());

// The free nodes reordered by Cuthill-McKee when most couplings reach far in
// the numbering; empty when the numbering is kept.
std::vector<int32_t> local_order(const Matrix &a, Poll *poll = nullptr);

// The matrix with its rows and columns in `order` (new row r is old row order[r]).
Matrix permuted(const Matrix &a, const std::vector<int32_t> &order, Poll *poll = nullptr);

// The unknowns that reach, along nonzero couplings, a row that a fixed
// neighbour weighs (the others form singular parts).
std::vector<char> rows_reaching_fixed_nodes(const Matrix &a, bool symmetric,
                                            const std::vector<char> &weighed_by_fixed,
                                            Poll *poll = nullptr);

}  // namespace mg

#endif
