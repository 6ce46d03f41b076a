// [potential, sweeps, max_change, omega] = laplace_relax(max_sweeps, tolerance, potential,
//     coefficient, node_flag, neighbours, 'Omega', w, 'Display', d, 'Method', m,
//     'Threads', t)
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "mex.h"
#include "mex_args.h"
#include "relax.h"
#include "relax_console.h"
#include "multigrid.h"
#include "thread_team.h"

namespace {

enum { IN_MAX_SWEEPS, IN_TOLERANCE, IN_POTENTIAL, IN_COEFFICIENT, IN_NODE_FLAG, IN_NEIGHBOURS,
       IN_COUNT };
enum { OUT_POTENTIAL, OUT_SWEEPS, OUT_MAX_CHANGE, OUT_OMEGA, OUT_COUNT };

const char *const kInputNames[IN_COUNT] = {"max_sweeps", "tolerance", "potential",
                                           "coefficient", "node_flag", "neighbours"};

const MexModule kModule = {
    "laplace_relax",
    "[potential, sweeps, max_change, omega] = laplace_relax(max_sweeps, tolerance, potential, "
    "coefficient, node_flag, neighbours, 'Omega', w, 'Display', d, 'Method', m, 'Threads', t)"};

MexArg input(const MexInputs &in, int slot) { return in.arg(slot, kInputNames[slot]); }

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
  const int64_t entries = static_cast<int64_t>(shape.nrows) * shape.ncols;
  if (entries > std::numeric_limits<int32_t>::max())
    raise_error(kModule, "tooLarge", "potential (argument 3) has %lld entries, more than %d.",
                static_cast<long long>(entries), std::numeric_limits<int32_t>::max());
  shape.nnodes = dimension_int32(kModule, input(in, IN_NODE_FLAG), 0);
  // One flag per swept node: an N x 0 node_flag has N rows but no values.
  require_values(kModule, input(in, IN_NODE_FLAG), static_cast<size_t>(shape.nnodes));
  shape.nbrows = dimension_int32(kModule, input(in, IN_NEIGHBOURS), 0);
  shape.K = dimension_int32(kModule, input(in, IN_NEIGHBOURS), 1);

  if (shape.K < 1 || shape.K > kMaxNeighbours)
    raise_error(kModule, "neighbourCount",
                "neighbours (argument 6) must have 1 to %d columns, got %d.", kMaxNeighbours,
                shape.K);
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
      raise_error(kModule, "tooFewValues",
                  "coefficient (argument 4) has %zu values; free node %d names node %d in "
                  "neighbours (argument 6).",
                  coefficient_count, node, static_cast<int>(fault.number));
  }
}

// The text of a char row vector, lower-cased into `lower` and as given into
// `given`; false when it is not text, longer than any option name or value,
// or not all of it reaches the comparison: a NUL would end the C string early
// (['Omega' 0 'xyz'] is not 'Omega'), and a character the host writes as
// several bytes makes the string longer than the array.
constexpr size_t kMaxOptionText = 16;
bool option_text(const mxArray *arg, char (&given)[kMaxOptionText],
                 char (&lower)[kMaxOptionText]) {
  const size_t characters = mxGetNumberOfElements(arg);
  if (!mxIsChar(arg) || mxGetNumberOfDimensions(arg) != 2 || mxGetM(arg) > 1 ||
      characters >= kMaxOptionText || mxGetString(arg, given, kMaxOptionText) != 0 ||
      std::strlen(given) != characters)
    return false;
  for (size_t e = 0; e <= characters; ++e)
    lower[e] = static_cast<char>(std::tolower(static_cast<unsigned char>(given[e])));
  return true;
}

// A real, full, double 1 x 1 array: the form of a numeric option value.
bool real_double_scalar(const mxArray *arg) {
  return mxIsDouble(arg) && !mxIsComplex(arg) && !mxIsSparse(arg) &&
         mxGetNumberOfDimensions(arg) == 2 && mxGetNumberOfElements(arg) == 1;
}

// "s" after a count other than one.
const char *plural(int count) { return count == 1 ? "" : "s"; }

// 'Omega': a real double scalar in (0, 2), or 'auto'.
void read_omega(const mxArray *arg, int position, RelaxOptions &options) {
  char given[kMaxOptionText], lower[kMaxOptionText];
  if (option_text(arg, given, lower) && std::strcmp(lower, "auto") == 0) {
    options.auto_omega = true;
    return;
  }
  const bool scalar = real_double_scalar(arg);
  const double omega = scalar ? mxGetPr(arg)[0] : 0.0;
  if (!(omega > 0.0 && omega < 2.0))
    raise_error(kModule, "optionValue",
                "'Omega' (argument %d) must be a real double scalar above 0 and below 2, or "
                "'auto'.",
                position);
  options.omega = omega;
  options.auto_omega = false;
}

// 'Display': 'iter', 'final' or 'off'.
RelaxDisplay read_display(const mxArray *arg, int position) {
  char given[kMaxOptionText], lower[kMaxOptionText];
  if (option_text(arg, given, lower)) {
    if (std::strcmp(lower, "iter") == 0) return RelaxDisplay::Iter;
    if (std::strcmp(lower, "final") == 0) return RelaxDisplay::Final;
    if (std::strcmp(lower, "off") == 0) return RelaxDisplay::Off;
  }
  raise_error(kModule, "optionValue",
              "'Display' (argument %d) must be 'iter', 'final' or 'off'.", position);
}

// 'Method': 'sweep' or 'multigrid'.
RelaxMethod read_method(const mxArray *arg, int position) {
  char given[kMaxOptionText], lower[kMaxOptionText];
  if (option_text(arg, given, lower)) {
    if (std::strcmp(lower, "sweep") == 0) return RelaxMethod::Sweep;
    if (std::strcmp(lower, "multigrid") == 0) return RelaxMethod::Multigrid;
  }
  raise_error(kModule, "optionValue",
              "'Method' (argument %d) must be 'sweep' or 'multigrid'.", position);
}

// 'Threads': a real double scalar, a whole number from 1 up.
int32_t read_threads(const mxArray *arg, int position) {
  const bool scalar = real_double_scalar(arg);
  const double threads = scalar ? mxGetPr(arg)[0] : 0.0;
  if (!(threads >= 1.0 && threads < HUGE_VAL && threads == std::floor(threads)))
    raise_error(kModule, "optionValue",
                "'Threads' (argument %d) must be a real double scalar holding a whole number "
                "from 1 up.",
                position);
  // More threads than any machine has cores mean as many as the work allows.
  return threads < 1 << 20 ? static_cast<int32_t>(threads) : 1 << 20;
}

// The name-value pairs after the positional arguments (their duplicates),
// names in any case; a later pair overrides an earlier one.
RelaxOptions checked_options(const MexInputs &in) {
  RelaxOptions options;
  options.threads = available_cpus();
  const int nrhs = in.count();
  for (int slot = IN_COUNT; slot < nrhs; slot += 2) {
    const mxArray *name_arg = in.array(slot);
    char given[kMaxOptionText], lower[kMaxOptionText];
    const bool is_text = option_text(name_arg, given, lower);
    const bool known = is_text && (std::strcmp(lower, "omega") == 0 ||
                                   std::strcmp(lower, "display") == 0 ||
                                   std::strcmp(lower, "method") == 0 ||
                                   std::strcmp(lower, "threads") == 0);
    if (!known && is_text)
      raise_error(kModule, "optionName",
                  "unknown option '%s' (argument %d); the options are 'Omega', 'Display', "
                  "'Method' and 'Threads'.",
                  given, slot + 1);
    if (!known)
      raise_error(kModule, "optionName",
                  "argument %d must be an option name, 'Omega', 'Display', 'Method' or "
                  "'Threads'.",
                  slot + 1);
    if (slot + 1 >= nrhs)
      raise_error(kModule, "optionPair", "option '%s' (argument %d) has no value.", given,
                  slot + 1);
    const mxArray *value_arg = in.array(slot + 1);
    if (lower[0] == 'o') read_omega(value_arg, slot + 2, options);
    else if (lower[0] == 'd') options.display = read_display(value_arg, slot + 2);
    else if (lower[0] == 't') options.threads = read_threads(value_arg, slot + 2);
    else options.method = read_method(value_arg, slot + 2);
    options.omega_given |= lower[0] == 'o';
  }
  // The multigrid has no over-relaxation factor to take.
  if (options.method == RelaxMethod::Multigrid && options.omega_given)
    raise_error(kModule, "optionConflict",
                "'Omega' applies to the sweeps only; leave it out with 'Method','multigrid'.");
  return options;
}

// The snapshot is working space, written before it is read: each plain sweep
// copies the potential into it, the fast path its node-major rows. Starting
// it on a cache line keeps every row of 4, 8 or 16 fields on whole lines,
// which the node-major sweep reads and writes one vector at a time.
constexpr uintptr_t kCacheLineBytes = 64;

size_t snapshot_doubles(const RelaxShape &shape) {
  return static_cast<size_t>(shape.nrows) * shape.ncols + kCacheLineBytes / sizeof(double) - 1;
}

double *cache_line_aligned(double *data) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(data);
  return reinterpret_cast<double *>((address + kCacheLineBytes - 1) & ~(kCacheLineBytes - 1));
}

// A value that a solve turned non-finite is a failure there, whatever the
// stopping message said (a free node with zero total weight, a diverging
// factor): the caller is warned once the outputs are in place.
void warn_of_non_finite(const RelaxProblem &problem, const double *start) {
  const NonFiniteCount count = count_turned_non_finite(problem, start);
  if (count.nodes == 0) return;
  raise_warning(kModule, "nonFinite",
                "the solve left non-finite values at %d free node%s in %d field%s that "
                "started finite.",
                count.nodes, plural(count.nodes), count.fields,
                plural(count.fields));
}

// What the multigrid reports beyond its outcome, once the outputs are in place.
void warn_of_multigrid(const MultigridReport &report) {
  if (report.floating > 0)
    raise_warning(kModule, "floatingNodes",
                  "%d free node%s lie in parts of the mesh that reach no fixed node; each such "
                  "part takes the mean of its finite start values.",
                  report.floating, plural(report.floating));
  if (report.stagnated > 0)
    raise_warning(kModule, "multigridStagnated",
                  "the error bound of %d field%s stopped improving above the tolerance (near "
                  "the rounding level of the equations, or where the iteration no longer "
                  "converges); the solve ended without reaching it.",
                  report.stagnated, plural(report.stagnated));
}

// Calls of this many node-fields or more give the memory they freed back to
// the system. Below, it is little, and the trim (0.1-0.2 ms in a session
// holding 300 MB) would weigh on the call.
constexpr int64_t kReturnedMemoryNodeFields = int64_t{1} << 18;

// The method the options name; where the multigrid cannot take the mesh,
// Gauss-Seidel sweeps, after a warning that says why.
RelaxOutcome solve(const RelaxProblem &problem, RelaxScratch &scratch, double *snapshot,
                   int32_t max_sweeps, double tolerance, const RelaxOptions &options,
                   RelaxReporter &reporter, MultigridReport &report) {
  if (options.method == RelaxMethod::Multigrid) {
    MultigridOptions team;
    team.threads = options.threads;
    const RelaxOutcome outcome =
        multigrid_solve(problem, snapshot, max_sweeps, tolerance, reporter, report, team);
    if (report.fallback == MultigridFallback::None) return outcome;
    if (report.fallback != MultigridFallback::NoFreeNode)
      raise_warning(kModule, "multigridFallback",
                    "the multigrid method cannot solve this mesh (%s); Gauss-Seidel sweeps "
                    "solve it instead.",
                    multigrid_fallback_text(report.fallback));
    RelaxOptions gauss_seidel;
    gauss_seidel.sweep_path = options.sweep_path;
    gauss_seidel.threads = options.threads;
    return relax_solve(problem, scratch, snapshot, max_sweeps, tolerance, gauss_seidel, reporter);
  }
  return relax_solve(problem, scratch, snapshot, max_sweeps, tolerance, options, reporter);
}

}  // namespace

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  require_call_counts(kModule, nlhs, OUT_COUNT, nrhs, IN_COUNT);
  const MexInputs in(kModule, prhs, nrhs);
  const RelaxShape shape = checked_shape(in);
  RelaxOptions options = checked_options(in);
  options.sweep_path = gateway_sweep_path();
  const mxArray *snapshot = mxCreateDoubleMatrix(snapshot_doubles(shape), 1, mxREAL);

  RelaxProblem problem = {nullptr, mxGetPr(in.array(IN_COEFFICIENT)),
                          mxGetPr(in.array(IN_NODE_FLAG)), mxGetPr(in.array(IN_NEIGHBOURS)),
                          shape.nrows, shape.ncols,
                          shape.nnodes, shape.nbrows, shape.K};
  require_readable_neighbours(problem, mxGetNumberOfElements(in.array(IN_COEFFICIENT)));
  // Every input is read before the scratch and the output are made.
  const int32_t max_sweeps = sweep_limit_from_double(mxGetPr(in.array(IN_MAX_SWEEPS))[0]);
  const double tolerance = mxGetPr(in.array(IN_TOLERANCE))[0];
  double *const snapshot_data = cache_line_aligned(mxGetPr(snapshot));

  RelaxScratch scratch;
  // Rows of the scratch are read only for swept nodes: without one, an empty
  // potential of 2^31 - 1 columns must not cost 7 x 16 GiB.
  const int32_t scratch_fields = shape.nnodes > 0 ? shape.ncols : 0;
  const ScratchBlock scratch_block = allocate_relax_scratch(scratch_fields, scratch);
  if (!scratch_block)
    raise_error(kModule, "outOfMemory", "no memory for the scratch of %d fields.", shape.ncols);

  plhs[OUT_POTENTIAL] = mxDuplicateArray(in.array(IN_POTENTIAL));
  problem.potential = mxGetPr(plhs[OUT_POTENTIAL]);
  // Only the slots the caller asked for exist; a plain call makes no extra arrays.
  for (int slot = OUT_SWEEPS; slot < nlhs; ++slot) plhs[slot] = mxCreateDoubleMatrix(1, 1, mxREAL);
  ConsoleReporter reporter(options.display);
  MultigridReport report;
  const RelaxOutcome outcome =
      solve(problem, scratch, snapshot_data, max_sweeps, tolerance, options, reporter, report);
  if (static_cast<int64_t>(shape.nnodes) * shape.ncols >= kReturnedMemoryNodeFields)
    return_freed_memory();
  if (nlhs > OUT_SWEEPS) mxGetPr(plhs[OUT_SWEEPS])[0] = outcome.sweeps;
  if (nlhs > OUT_MAX_CHANGE) mxGetPr(plhs[OUT_MAX_CHANGE])[0] = outcome.max_change;
  if (nlhs > OUT_OMEGA) mxGetPr(plhs[OUT_OMEGA])[0] = outcome.omega;
  warn_of_multigrid(report);
  warn_of_non_finite(problem, mxGetPr(in.array(IN_POTENTIAL)));
}
