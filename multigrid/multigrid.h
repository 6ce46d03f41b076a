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
  size_t work_bytes = 0;       // the cycle's, the outer iteration's and the bound's vectors
  int32_t floating = 0;        // free nodes left out: their part holds no fixed node
  int32_t stagnated = 0;       // fields whose bound stopped short of the tolerance
};

// How a call spreads over threads. The results do not depend on `threads`.
struct MultigridOptions {
  int32_t threads = 1;             // the team's members, the calling thread among them
  bool team_at_any_size = false;   // a team for every call and level of several blocks
  int32_t min_block_rows = 0;      // the smoother's least block of rows; 0: the default
  int32_t block_reaches = 0;       // its rows per median reach of a level's rows; 0: the default
  // A one-way level in a single part is factorised where that pays, as one
  // in several parts is; off: it is coarsened, as a symmetric one is.
  bool one_part_direct = true;
  // The least memory the error bound's search for its covers keeps
  // directions in (where the outer iteration's take less); 0: the default.
  size_t cover_bytes = 0;
};

// Solves until every field's certified bound on its true error (the largest
// over the free nodes, against the exact solution of the equations as
// assembled) is below the tolerance, until max_iterations have run, or until
// the bound of some field stops improving short of it (then
// `report.stagnated` counts those fields); with the sweeps' reports (the
// largest change of each iteration, NaN passed over) and stopping messages,
// "precision reached" exactly when the outcome's max_change, the largest
// bound over the fields (a field whose values are not finite passed over, -1
// when none is left), is below the tolerance. A field certified below it is
// left as it is while the others go on. Free nodes of a part without a fixed
// node get their part's mean start value and are counted in
// `report.floating`. Where the mesh does not suit the method it returns at
// once with `report.fallback` set, the potential untouched and nothing
// reported, and the caller solves otherwise. The outcome's omega is 0.
// `snapshot` (nrows x ncols) is working space. The reports and polls run
// on the calling thread, between the team's jobs.
RelaxOutcome multigrid_solve(const RelaxProblem &problem, double *snapshot,
                             int32_t max_iterations, double tolerance, RelaxReporter &reporter,
                             MultigridReport &report,
                             const MultigridOptions &options = MultigridOptions());

// What a fallback reason means, for the caller's warning.
const char *multigrid_fallback_text(MultigridFallback why);

#endif
