// [potential, sweeps, max_change] = laplace_relax(max_sweeps, tolerance, potential, coefficient,
//                                                 node_flag, neighbours)
#include <cstdint>
#include <limits>

#include "mex.h"
#include "mex_args.h"
#include "relax.h"

namespace {

// Slots follow the order of the arguments in prhs, counted from 0, so the argument numbers in the
// messages are one higher: IN_POTENTIAL is 2 and is reported as argument 3.
enum { IN_MAX_SWEEPS, IN_TOLERANCE, IN_POTENTIAL, IN_COEFFICIENT, IN_NODE_FLAG, IN_NEIGHBOURS,
       IN_COUNT };
enum { OUT_POTENTIAL, OUT_SWEEPS, OUT_MAX_CHANGE, OUT_COUNT };

const char *const kInputNames[IN_COUNT] = {"max_sweeps", "tolerance", "potential",
                                           "coefficient", "node_flag", "neighbours"};

const MexModule kModule = {
    "laplace_relax",
    "[potential, sweeps, max_change] = laplace_relax(max_sweeps, tolerance, potential, "
    "coefficient, node_flag, neighbours)"};

MexArg input(const MexInputs &in, int slot) { return in.arg(slot, kInputNames[slot]); }

// Once checked_shape has returned one, K lies in 1 ... kMaxNeighbours and nnodes exceeds neither
// nrows nor nbrows, so column-major indexing by a swept node stays inside potential, node_flag and
// neighbours.
struct RelaxShape {
  int32_t nrows, ncols, nnodes, nbrows, K;
};

// Classes and shapes of all six arguments, checked before the scratch and the
// output are made.
RelaxShape checked_shape(const MexInputs &in) {
  for (int slot = 0; slot < IN_COUNT; ++slot) require_real_double_matrix(kModule, input(in, slot));
  require_values(kModule, input(in, IN_MAX_SWEEPS), 1);
  require_values(kModule, input(in, IN_TOLERANCE), 1);

  RelaxShape shape;
  shape.nrows = dimension_int32(kModule, input(in, IN_POTENTIAL), 0);
  shape.ncols = dimension_int32(kModule, input(in, IN_POTENTIAL), 1);
  // Widened before multiplying, as the product of two 32-bit sizes can overflow: 50000 x 50000 is
  // 2500000000, above the limit of 2147483647, and is refused.
  const int64_t entries = static_cast<int64_t>(shape.nrows) * shape.ncols;
  if (entries > std::numeric_limits<int32_t>::max())
    raise_error(kModule, "tooLarge", "potential (argument 3) has %lld entries, more than %d.",
                static_cast<long long>(entries), std::numeric_limits<int32_t>::max());
  shape.nnodes = dimension_int32(kModule, input(in, IN_NODE_FLAG), 0);
  // One flag per swept node: an N x 0 node_flag has N rows but no values.
  require_values(kModule, input(in, IN_NODE_FLAG), static_cast<size_t>(shape.nnodes));
  shape.nbrows = dimension_int32(kModule, input(in, IN_NEIGHBOURS), 0);
  shape.K = dimension_int32(kModule, input(in, IN_NEIGHBOURS), 1);

  // RelaxScratch has arrays of kMaxNeighbours elements, one per neighbour column, so a wider table
  // would not fit.
  if (shape.K < 1 || shape.K > kMaxNeighbours)
    raise_error(kModule, "neighbourCount",
                "neighbours (argument 6) must have 1 to %d columns, got %d.", kMaxNeighbours,
                shape.K);
  // Node i is row i of potential, so there may be more rows than flags but not fewer; rows past
  // nnodes are not swept but can still be named as neighbours.
  if (shape.nnodes > shape.nrows)
    raise_error(kModule, "nodeCount",
                "node_flag (argument 5) has %d rows, more than the %d of potential (argument 3).",
                shape.nnodes, shape.nrows);
  if (shape.nnodes > shape.nbrows)
    raise_error(kModule, "nodeCount",
                "node_flag (argument 5) has %d rows, more than the %d of neighbours (argument 6).",
                shape.nnodes, shape.nbrows);
  return shape;
}

// Every entry that a sweep reads must lie inside the arrays.
void require_readable_neighbours(const RelaxProblem &problem, size_t coefficient_count) {
  NeighbourFault fault;
  // How many coefficients are needed depends on which nodes are free and which neighbours they
  // name, so that length is checked here and not in checked_shape.
  if (!find_neighbour_fault(problem, coefficient_count, fault)) return;
  const int node = fault.node + 1;
  switch (fault.kind) {
    case NeighbourFault::NodeWithoutCoefficient:
      raise_error(kModule, "tooFewValues",
                  "coefficient (argument 4) has %zu values; free node %d needs its own.",
                  coefficient_count, node);
    case NeighbourFault::NumberOutOfRange:
      raise_error(kModule, "neighbourIndex",
                  "neighbours (argument 6) entry (%d,%d) of free node %d is %.16g; node numbers "
                  "run from 1 to %d.",
                  node, fault.k + 1, node, fault.number, problem.nrows);
    case NeighbourFault::NeighbourWithoutCoefficient:
      // The number has passed the range test by now, so the cast is defined; like neighbour_row it
      // truncates, 3.7 being shown as node 3.
      raise_error(kModule, "tooFewValues",
                  "coefficient (argument 4) has %zu values; free node %d names node %d in "
                  "neighbours (argument 6).",
                  coefficient_count, node, static_cast<int>(fault.number));
  }
}

}  // namespace

// The order matters: argument counts come before any access to prhs, shapes before the neighbour
// entries that are indexed by them, and both before the solve, which works in place on the output.
void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  require_call_counts(kModule, nlhs, OUT_COUNT, nrhs, IN_COUNT);
  const MexInputs in(kModule, prhs, IN_COUNT);
  const RelaxShape shape = checked_shape(in);
  const mxArray *snapshot = mxDuplicateArray(in.array(IN_POTENTIAL));

  // potential stays null until the output exists; the neighbour check below reads only the flags,
  // the neighbours and the sizes.
  RelaxProblem problem = {nullptr, mxGetPr(in.array(IN_COEFFICIENT)),
                          mxGetPr(in.array(IN_NODE_FLAG)), mxGetPr(in.array(IN_NEIGHBOURS)),
                          shape.nrows, shape.ncols,
                          shape.nnodes, shape.nbrows, shape.K};
  require_readable_neighbours(problem, mxGetNumberOfElements(in.array(IN_COEFFICIENT)));
  // Every input is read before the scratch and the output are made.
  const int32_t max_sweeps = sweep_limit_from_double(mxGetPr(in.array(IN_MAX_SWEEPS))[0]);
  const double tolerance = mxGetPr(in.array(IN_TOLERANCE))[0];
  double *const snapshot_data = mxGetPr(snapshot);

  RelaxScratch scratch;
  // Rows of the scratch are read only for swept nodes: without one, an empty
  // potential of 2^31 - 1 columns must not cost 7 x 16 GiB.
  const int32_t scratch_fields = shape.nnodes > 0 ? shape.ncols : 0;
  // The scratch only points into this block, so its owner must live until relax_solve is done.
  const ScratchBlock scratch_block = allocate_relax_scratch(scratch_fields, scratch);
  if (!scratch_block)
    raise_error(kModule, "outOfMemory", "no memory for the scratch of %d fields.", shape.ncols);

  // MEX inputs must not be modified, so the sweeps run on a copy. It is made even when nlhs is 0,
  // since MATLAB can still take plhs[0] as ans.
  plhs[OUT_POTENTIAL] = mxDuplicateArray(in.array(IN_POTENTIAL));
  problem.potential = mxGetPr(plhs[OUT_POTENTIAL]);
  // Only the slots the caller asked for exist; a plain call makes no extra arrays.
  for (int slot = OUT_SWEEPS; slot < nlhs; ++slot) plhs[slot] = mxCreateDoubleMatrix(1, 1, mxREAL);
  const RelaxOutcome outcome = relax_solve(problem, scratch, snapshot_data, max_sweeps, tolerance);
  // With nlhs 0 or 1 the loop above made no array for this slot, hence the test before writing.
  if (nlhs > OUT_SWEEPS) mxGetPr(plhs[OUT_SWEEPS])[0] = outcome.sweeps;
  if (nlhs > OUT_MAX_CHANGE) mxGetPr(plhs[OUT_MAX_CHANGE])[0] = outcome.max_change;
}
