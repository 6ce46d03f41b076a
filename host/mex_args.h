// Validating access to a module's arguments, shared by the gateways.
//
// Every check that fails raises a host error with identifier
// "<module>:<mnemonic>" and a message naming the argument; it does not return.
// Warnings carry identifiers of the same form.
// Mnemonics: nargin, nargout, notDouble, complex, sparse, notMatrix,
// tooFewValues, tooLarge (and, raised by the gateways themselves,
// neighbourCount, nodeCount, neighbourIndex, outOfMemory).
#ifndef HOST_MEX_ARGS_H
#define HOST_MEX_ARGS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>  // the printf that vsnprintf is, named on MinGW-w64

#include "mex.h"

struct MexModule {
  const char *name;   // as scripts call it
  const char *usage;  // the call form, quoted in count errors
};

// One input of a call: its slot in prhs and its name in the call form.
struct MexArg {
  const mxArray *array;
  int slot;  // 0-based
  const char *name;
};

// The compiler checks the message formats against the printf that vsnprintf
// is: on MinGW-w64 <cstdio> names it (its own C99 one, or Microsoft's).
#if defined(__MINGW_PRINTF_FORMAT)
#define MEX_ARGS_PRINTF_FORMAT(format_arg, first_arg) \
  __attribute__((format(__MINGW_PRINTF_FORMAT, format_arg, first_arg)))
#elif defined(__GNUC__)
#define MEX_ARGS_PRINTF_FORMAT(format_arg, first_arg) \
  __attribute__((format(printf, format_arg, first_arg)))
#else
#define MEX_ARGS_PRINTF_FORMAT(format_arg, first_arg)
#endif

// Raises "<module>:<mnemonic>" with a printf-formatted message.
[[noreturn]] void raise_error(const MexModule &module, const char *mnemonic, const char *format,
                              ...) MEX_ARGS_PRINTF_FORMAT(3, 4);

// Issues the host warning "<module>:<mnemonic>" with a printf-formatted message.
void raise_warning(const MexModule &module, const char *mnemonic, const char *format, ...)
    MEX_ARGS_PRINTF_FORMAT(3, 4);

// The inputs of one call, each duplicated before anything is asked of it:
// Octave keeps memory of an argument whose dimensions or class name were
// queried before it was duplicated. Checks and reads go to the duplicates only.
class MexInputs {
 public:
  static constexpr int kMaxInputs = 32;

  // Duplicates prhs[0 .. count - 1]; nargin beyond kMaxInputs.
  MexInputs(const MexModule &module, const mxArray *const prhs[], int count);

  int count() const { return count_; }
  const mxArray *array(int slot) const { return arrays_[slot]; }
  MexArg arg(int slot, const char *name) const { return {arrays_[slot], slot, name}; }

 private:
  const mxArray *arrays_[kMaxInputs];
  int count_;
};

// nargin for fewer than `inputs` or more than `max_inputs` arguments, nargout
// for more than `max_outputs` outputs; nothing of an argument is read.
void require_call_counts(const MexModule &module, int nlhs, int max_outputs, int nrhs,
                         int inputs, int max_inputs = MexInputs::kMaxInputs);

// A real, full double array of at most two dimensions.
void require_real_double_matrix(const MexModule &module, const MexArg &arg);

// At least `count` elements.
void require_values(const MexModule &module, const MexArg &arg, size_t count);

// Dimension `dim` (0 rows, 1 columns) as a 32-bit count; tooLarge beyond it.
int32_t dimension_int32(const MexModule &module, const MexArg &arg, int dim);

#endif
