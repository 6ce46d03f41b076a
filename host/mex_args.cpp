/*
 * Checks a gateway call's arguments and turns each failure into a host error. A gateway first
 * checks the call counts, then builds MexInputs, which duplicates the arguments, and runs the
 * type, size and dimension checks on those duplicates. Every failed check goes through
 * raise_error, which does not return, so the code after a check can rely on what it established.
 * Slots count from 0 inside and from 1 in messages.
 */
#include "mex_args.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// The one conversion from the host's size type: unsigned in MATLAB, signed
// 64-bit in Octave, never negative in either.
uint64_t size_value(mwSize size) { return static_cast<uint64_t>(size); }

// The identifier and message of an error or warning, built on the stack: a
// host error unwinds the call, so nothing may need freeing.
struct HostMessage {
  char identifier[128];
  // A longer message is cut to 511 characters and still ends in a NUL, since vsnprintf is given
  // the buffer size.
  char message[512];

  HostMessage(const MexModule &module, const char *mnemonic, const char *format,
              va_list args) {
    std::snprintf(identifier, sizeof identifier, "%s:%s", module.name, mnemonic);
    std::vsnprintf(message, sizeof message, format, args);
  }
};

}  // namespace

void raise_error(const MexModule &module, const char *mnemonic, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const HostMessage text(module, mnemonic, format, args);
  va_end(args);
  // The finished text goes through "%s", so a percent sign in it, say from an option name the user
  // typed, is not read as a conversion.
  mexErrMsgIdAndTxt(text.identifier, "%s", text.message);
  std::abort();  // a host error never comes back
}

void raise_warning(const MexModule &module, const char *mnemonic, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const HostMessage text(module, mnemonic, format, args);
  va_end(args);
  mexWarnMsgIdAndTxt(text.identifier, "%s", text.message);
}

MexInputs::MexInputs(const MexModule &module, const mxArray *const prhs[], int count)
    : arrays_(), count_(count) {
  // This must come before the copy loop, as arrays_ has room for kMaxInputs entries and no more.
  if (count > kMaxInputs)
    raise_error(module, "nargin", "at most %d arguments, got %d. Usage: %s", kMaxInputs, count,
                module.usage);
  for (int slot = 0; slot < count; ++slot) arrays_[slot] = mxDuplicateArray(prhs[slot]);
}

void require_call_counts(const MexModule &module, int nlhs, int max_outputs, int nrhs,
                         int inputs, int max_inputs) {
  // With equal bounds the count is exact: for 3 and 3, four arguments give "3 arguments expected,
  // got 4". With a range such as 6 to 32, too many fall through to the "at most" message below.
  if (nrhs < inputs || (nrhs > max_inputs && inputs == max_inputs))
    raise_error(module, "nargin", "%d arguments expected, got %d. Usage: %s", inputs, nrhs,
                module.usage);
  if (nrhs > max_inputs)
    raise_error(module, "nargin", "at most %d arguments, got %d. Usage: %s", max_inputs, nrhs,
                module.usage);
  if (nlhs > max_outputs)
    raise_error(module, "nargout", "at most %d output%s, %d requested. Usage: %s", max_outputs,
                max_outputs == 1 ? "" : "s", nlhs, module.usage);
}

void require_real_double_matrix(const MexModule &module, const MexArg &arg) {
  const int position = arg.slot + 1;
  if (!mxIsDouble(arg.array))
    raise_error(module, "notDouble", "%s (argument %d) must be a double array, not %s.",
                arg.name, position, mxGetClassName(arg.array));
  if (mxIsComplex(arg.array))
    raise_error(module, "complex", "%s (argument %d) must be real, not complex.", arg.name,
                position);
  if (mxIsSparse(arg.array))
    raise_error(module, "sparse", "%s (argument %d) must be a full matrix, not sparse.",
                arg.name, position);
  // dimension_int32 sees one dimension at a time, so further ones have to be ruled out here.
  if (size_value(mxGetNumberOfDimensions(arg.array)) > 2)
    raise_error(module, "notMatrix", "%s (argument %d) must have at most two dimensions.",
                arg.name, position);
}

void require_values(const MexModule &module, const MexArg &arg, size_t count) {
  const size_t have = mxGetNumberOfElements(arg.array);
  if (have < count)
    raise_error(module, "tooFewValues", "%s (argument %d) needs at least %zu value%s, got %zu.",
                arg.name, arg.slot + 1, count, count == 1 ? "" : "s", have);
}

int32_t dimension_int32(const MexModule &module, const MexArg &arg, int dim) {
  const uint64_t size = size_value(mxGetDimensions(arg.array)[dim]);
  // The test is made on the 64-bit value, before the cast: 2147483647 passes, while 2147483648
  // raises the error instead of turning into a wrong count.
  if (size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    raise_error(module, "tooLarge", "%s (argument %d) has %llu %s, more than %d.", arg.name,
                arg.slot + 1, static_cast<unsigned long long>(size),
                dim == 0 ? "rows" : "columns", std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(size);
}
