/*
 * Runs a module's mexFunction in-process by implementing the mx and mex functions it calls on top
 * of plain `Value` objects. `call` wraps the arguments as arrays, runs the module, then copies
 * outputs, console events, warnings and any error into a `CallResult`. The C functions and `call`
 * meet in one shared `HostState`: arrays a module makes go into its arena, and printed text and
 * commands into its console list. Failures travel as C++ exceptions thrown from inside the mx and
 * mex functions and caught in `call`. The state is one per process and has no locking, so calls
 * must not overlap across threads.
 */
#include "standin_host.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <utility>

struct mxArray_tag {
  standin::Value value;
  // The dimensions again as mwSize, since mxGetDimensions hands out a pointer to them. They are
  // filled once in `new_array` and must stay in step with value.dims.
  std::vector<mwSize> dims;
};

namespace standin {
namespace {

struct HostState {
  std::vector<std::unique_ptr<mxArray_tag>> arena;  // reclaimed after a call
  std::vector<ConsoleEvent> console;
  std::vector<HostWarning> warnings;
  EvalHook on_eval;
};

HostState &host() {
  static HostState state;
  return state;
}

// Raised in `new_array` and lowered in `ArrayDeleter`, so an array freed any other way would leave
// the count too high.
size_t g_live_arrays = 0;

struct ArrayDeleter {
  void operator()(mxArray_tag *array) const {
    --g_live_arrays;
    delete array;
  }
};
using OwnedArray = std::unique_ptr<mxArray_tag, ArrayDeleter>;

mxArray_tag *new_array(Value value) {
  auto *array = new mxArray_tag{std::move(value), {}};
  array->dims.assign(array->value.dims.begin(), array->value.dims.end());
  ++g_live_arrays;
  return array;
}

mxArray_tag *in_arena(mxArray_tag *array) {
  host().arena.emplace_back(array);
  return array;
}

void release_arena() {
  // The arena's unique_ptr has the default deleter, which would skip the count; release() hands
  // the pointer to `ArrayDeleter` instead.
  for (auto &array : host().arena) ArrayDeleter{}(array.release());
  host().arena.clear();
}

// Formats twice: the first pass only measures, the second writes. For "%d" with 42 the length is
// 2, the buffer gets 3 bytes for the terminating NUL, and pop_back drops that NUL again. A
// formatting failure gives an empty string.
std::string format_text(const char *format, va_list args) {
  va_list copy;
  // vsnprintf uses up the list it is given, so the measuring pass works on a copy and `args` stays
  // fresh for the second.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.pop_back();
  return text;
}

// Compares bytes, not numbers: a NaN equals the same NaN, while 0.0 and -0.0 differ. Empty vectors
// skip memcmp, as their data() may be null.
bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Thrown where a module touches a hollow array's data; `call` reports it.
struct HollowRead {
  std::string operation;
};

// Accessors that hand out or read element data go through here, so that a hollow array stops the
// module; size and class queries do not.
const Value &materialised(const mxArray_tag *array, const char *operation) {
  if (array->value.hollow) throw HollowRead{operation};
  return array->value;
}

bool same_value(const Value &a, const Value &b) {
  return a.array_class == b.array_class && a.dims == b.dims && a.sparse == b.sparse &&
         a.hollow == b.hollow && same_bits(a.real, b.real) && same_bits(a.imag, b.imag);
}

const char *class_name(ArrayClass array_class) {
  switch (array_class) {
    case ArrayClass::Double: return "double";
    case ArrayClass::Single: return "single";
    case ArrayClass::Int32: return "int32";
    case ArrayClass::Uint8: return "uint8";
    case ArrayClass::Logical: return "logical";
    case ArrayClass::Char: return "char";
    case ArrayClass::Cell: return "cell";
    case ArrayClass::Struct: return "struct";
  }
  return "unknown";
}

}  // namespace

size_t Value::cols() const {
  // Dimensions 2 x 3 x 4 give 12 columns, as mxGetN reports for arrays of more than two
  // dimensions. `dims` must hold at least one entry.
  return std::accumulate(dims.begin() + 1, dims.end(), size_t{1}, std::multiplies<>());
}

size_t Value::numel() const { return rows() * cols(); }

Value matrix(size_t rows, size_t cols, std::vector<double> column_major) {
  if (column_major.size() != rows * cols) throw std::invalid_argument("matrix: size mismatch");
  Value value;
  value.dims = {rows, cols};
  value.real = std::move(column_major);
  return value;
}

Value scalar(double value) { return matrix(1, 1, {value}); }
Value column(std::vector<double> values) {
  // The size is taken before the move, which may leave `values` empty.
  const size_t count = values.size();
  return matrix(count, 1, std::move(values));
}

Value row(std::vector<double> values) {
  const size_t count = values.size();
  return matrix(1, count, std::move(values));
}
Value empty() { return matrix(0, 0, {}); }

Value text(const std::string &characters) {
  Value value = row(std::vector<double>(characters.begin(), characters.end()));
  value.array_class = ArrayClass::Char;
  return value;
}

Value hollow(std::vector<size_t> dims) {
  Value value;
  value.dims = std::move(dims);
  value.hollow = true;
  return value;
}

std::string CallResult::printed() const {
  std::string text;
  for (const auto &event : console)
    if (event.kind == ConsoleEvent::Print) text += event.text;
  return text;
}

const Value &CallResult::output(size_t slot) const {
  // A slot past the end and one the module left unset both throw; after an error, interrupt or
  // violation there are no outputs, so every slot does.
  if (slot >= outputs.size() || !outputs[slot]) throw std::logic_error("output slot not set");
  return *outputs[slot];
}

CallResult call(MexFunction module, int nlhs, const std::vector<Value> &args,
                const EvalHook &on_eval) {
  // Drops what direct use of the mx functions outside `call` left behind, so arrays and events
  // from before do not mix into this result.
  release_arena();
  host().console.clear();
  host().warnings.clear();
  // The hook set for use outside `call` is put aside here and put back at the end.
  EvalHook outer_hook = std::exchange(host().on_eval, on_eval);

  std::vector<OwnedArray> inputs;
  std::vector<const mxArray *> prhs;
  for (const auto &arg : args) {
    inputs.emplace_back(new_array(arg));
    prhs.push_back(inputs.back().get());
  }
  // With nlhs = 0 there is still one slot, which a module may fill as MATLAB's `ans`.
  std::vector<mxArray *> plhs(static_cast<size_t>(nlhs > 1 ? nlhs : 1), nullptr);

  CallResult result;
  try {
    module(nlhs, plhs.data(), static_cast<int>(prhs.size()), prhs.data());
  } catch (const RaisedError &error) {
    result.error = error;
  } catch (const Interrupt &) {
    result.interrupted = true;
  } catch (const HollowRead &read) {
    result.violation = read.operation + " on a hollow array";
  }
  if (!result.error && !result.interrupted && !result.violation)
    for (mxArray *slot : plhs)
      result.outputs.push_back(slot ? std::optional<Value>(slot->value) : std::nullopt);

  // Runs after a failed call too, so a module that wrote to its inputs before raising an error is
  // still found out.
  for (size_t i = 0; i < args.size(); ++i)
    result.inputs_unchanged = result.inputs_unchanged && same_value(args[i], inputs[i]->value);
  result.console = std::move(host().console);
  // A moved-from vector has no promised content, so it is cleared explicitly.
  host().console.clear();
  result.warnings = std::exchange(host().warnings, {});
  host().on_eval = std::move(outer_hook);
  // Comes last because the outputs were copied from arrays in the arena. The inputs are not in it;
  // `inputs` frees them on return.
  release_arena();
  return result;
}

std::vector<ConsoleEvent> take_console() { return std::exchange(host().console, {}); }

void set_eval_hook(EvalHook hook) { host().on_eval = std::move(hook); }

size_t live_arrays() { return g_live_arrays; }

}  // namespace standin

using standin::ArrayClass;

extern "C" {

// A duplicate of a hollow array is hollow too: like Octave's, the copy shares
// the data until it is read, so only reading it is a violation.
mxArray *mxDuplicateArray(const mxArray *array) {
  return standin::in_arena(standin::new_array(array->value));
}

// Beyond this many elements a made array is hollow, like the tests' own huge
// arguments: a module may make it, but reading its data is a violation.
constexpr size_t kLargestMadeArray = size_t{1} << 27;

mxArray *mxCreateDoubleMatrix(mwSize rows, mwSize cols, mxComplexity complexity) {
  // Dividing instead of multiplying keeps huge sizes from overflowing. With 16384 rows the limit
  // is 8192 columns: 8192 gives a real array, 8193 a hollow one.
  if (rows != 0 && cols > kLargestMadeArray / rows)
    return standin::in_arena(standin::new_array(standin::hollow({rows, cols})));
  standin::Value value = standin::matrix(rows, cols, std::vector<double>(rows * cols, 0.0));
  if (complexity == mxCOMPLEX) value.imag.assign(rows * cols, 0.0);
  return standin::in_arena(standin::new_array(std::move(value)));
}

double *mxGetPr(const mxArray *array) {
  // The pointer is writable even for an input, as in the MEX interface; `call` detects such writes
  // by comparing the inputs afterwards.
  return const_cast<double *>(standin::materialised(array, "mxGetPr").real.data());
}

const mwSize *mxGetDimensions(const mxArray *array) { return array->dims.data(); }

mwSize mxGetNumberOfDimensions(const mxArray *array) { return array->dims.size(); }

size_t mxGetNumberOfElements(const mxArray *array) { return array->value.numel(); }

size_t mxGetM(const mxArray *array) { return array->value.rows(); }

size_t mxGetN(const mxArray *array) { return array->value.cols(); }

bool mxIsDouble(const mxArray *array) { return array->value.array_class == ArrayClass::Double; }

bool mxIsComplex(const mxArray *array) { return !array->value.imag.empty(); }

bool mxIsSparse(const mxArray *array) { return array->value.sparse; }

bool mxIsChar(const mxArray *array) { return array->value.array_class == ArrayClass::Char; }

// Returns 0 when the whole text fitted and 1 otherwise. "hello" with length 4 leaves "hel" and
// returns 1; it needs length 6. With a non-zero length the buffer is NUL-terminated even when the
// array is not char.
int mxGetString(const mxArray *array, char *buffer, mwSize length) {
  if (length == 0) return 1;
  buffer[0] = '\0';
  if (!mxIsChar(array)) return 1;
  const std::vector<double> &codes = standin::materialised(array, "mxGetString").real;
  const size_t copied = std::min<size_t>(codes.size(), length - 1);
  // A NUL is copied as a host copies it, ending the C string early; codes a
  // test gave that no character has (NaN, 1e300, ...) read as '?'.
  for (size_t e = 0; e < copied; ++e)
    buffer[e] = codes[e] >= 0.0 && codes[e] < 128.0 && codes[e] == std::trunc(codes[e])
                    ? static_cast<char>(codes[e])
                    : '?';
  buffer[copied] = '\0';
  return copied == codes.size() ? 0 : 1;
}

const char *mxGetClassName(const mxArray *array) {
  return standin::class_name(array->value.array_class);
}

int mexPrintf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = standin::format_text(format, args);
  va_end(args);
  // Taken before the text is moved into the console list.
  const int length = static_cast<int>(text.size());
  standin::host().console.push_back({standin::ConsoleEvent::Print, std::move(text)});
  return length;
}

int mexEvalString(const char *command) {
  // Recorded before the hook runs, so a command whose hook throws `Interrupt` still appears in the
  // console.
  standin::host().console.push_back({standin::ConsoleEvent::Eval, command});
  if (standin::host().on_eval) standin::host().on_eval(command);
  return 0;
}

void mexWarnMsgIdAndTxt(const char *identifier, const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = standin::format_text(format, args);
  va_end(args);
  standin::host().warnings.push_back({identifier, std::move(message)});
}

void mexErrMsgIdAndTxt(const char *identifier, const char *format, ...) {
  va_list args;
  va_start(args, format);
  standin::RaisedError error;
  error.identifier = identifier;
  error.message = standin::format_text(format, args);
  va_end(args);
  // The exception carries copies of both strings, so it does not depend on the module's buffers,
  // which may be gone once the stack unwinds.
  throw error;
}

}  // extern "C"
