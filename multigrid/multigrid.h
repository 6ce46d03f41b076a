// laplace_relax's 'multigrid' method: the fixed point of the sweeps solved
// by a Krylov method preconditioned with aggregation multigrid, built once
// per call from the mesh's edge weights. Host-free; it reports through the
// reporter the sweeps use.
#ifndef MULTIGRID_MULTIGRID_H
#define MULTIGRID_MULTIGRID_H

#include <cstddef>
#include <cstdint>

#include "problem.h"

// Why the method cannot take a mesh (MultigridReport::fallback).
enum class MultigridFallback {
  None,
  NoFreeNode,    // nothing to solve: the sweeps leave the potential as it is
  ZeroWeight,    // a free node's total weight (less its self-listings) is zero
  BadWeight,     // a weight is negative or not finite
  NoFixedNode,   // free nodes whose part of the mesh holds no fixed node
  Stalled,       // the coarsening stopped shrinking the levels
  ZeroPivot,     // the coarsest level's factorisation met a zero pivot
  NoMemory,      // the hierarchy or the work vectors did not fit
};

// What a call did, for tests and benchmarks.
struct MultigridReport {
  MultigridFallback fallback = MultigridFallback::None;
  bool symmetric = false;
  int32_t levels = 0;
  size_t hierarchy_bytes = 0;  // matrices, aggregates, the coarsest factor
  size_t work_bytes = 0;       // the cycle's and the outer iteration's vectors
};

// Solves until the tolerance exceeds the largest change of an iteration (over
// the free nodes and fields, NaN passed over) or max_iterations have run,
// with the sweeps' reports and stopping messages. Where the mesh does not
// suit the method it returns at once with `report.fallback` set, the
// potential untouched and nothing reported, and the caller solves otherwise.
// The outcome's omega is 0. `snapshot` (nrows x ncols) is working space.
RelaxOutcome multigrid_solve(const RelaxProblem &problem, double *snapshot,
                             int32_t max_iterations, double tolerance, RelaxReporter &reporter,
                             MultigridReport &report);

// What a fallback reason means, for the caller's warning.
const char *multigrid_fallback_text(MultigridFallback why);

#endif
