// A stand-in for the MEX host, so that tests and tools can call a module's
// mexFunction exactly as MATLAB or Octave would, without either.
//
// Arrays made during a call belong to the host and are reclaimed when the
// call returns; every mexPrintf text and mexEvalString command is recorded in
// order, every mexWarnMsgIdAndTxt apart from them; mexErrMsgIdAndTxt unwinds
// the module (it never returns to it) and the caller receives the identifier
// and message.
#ifndef HOST_STANDIN_HOST_H
#define HOST_STANDIN_HOST_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mex.h"

namespace standin {

enum class ArrayClass { Double, Single, Int32, Uint8, Logical, Char, Cell, Struct };

// A host array as a test describes it: class, dimensions, column-major values.
struct Value {
  ArrayClass array_class = ArrayClass::Double;
  std::vector<size_t> dims{0, 0};
  std::vector<double> real;
  std::vector<double> imag;  // non-empty makes the array complex
  bool sparse = false;
  // Dimensions without data: an array too large to make in a test. Its
  // duplicates are hollow too; a module that reads the data of either commits
  // a violation (CallResult).
  bool hollow = false;

  size_t rows() const { return dims[0]; }
  size_t cols() const;  // every dimension after the first, multiplied
  size_t numel() const;
};

Value matrix(size_t rows, size_t cols, std::vector<double> column_major);
Value scalar(double value);
Value column(std::vector<double> values);
Value row(std::vector<double> values);
Value empty();
// A 1 x N char array holding `characters`.
Value text(const std::string &characters);
// A double array of these dimensions whose data is never made.
Value hollow(std::vector<size_t> dims);

struct ConsoleEvent {
  enum Kind { Print, Eval };
  Kind kind;
  std::string text;
  bool operator==(const ConsoleEvent &other) const {
    return kind == other.kind && text == other.text;
  }
};

struct HostError {
  std::string identifier;
  std::string message;
};

// A mexWarnMsgIdAndTxt, as the host would show it.
struct HostWarning {
  std::string identifier;
  std::string message;
  bool operator==(const HostWarning &other) const {
    return identifier == other.identifier && message == other.message;
  }
};

// What mexErrMsgIdAndTxt throws; `call` catches it, direct users may too.
struct RaisedError : HostError {};

// Thrown from an eval hook to unwind a call as a host does on Ctrl-C.
struct Interrupt {};

using MexFunction = void (*)(int, mxArray *[], int, const mxArray *[]);
using EvalHook = std::function<void(const std::string &command)>;

struct CallResult {
  std::vector<std::optional<Value>> outputs;  // one per output slot
  std::vector<ConsoleEvent> console;
  std::vector<HostWarning> warnings;  // in order, apart from the console
  std::optional<HostError> error;
  bool interrupted = false;
  bool inputs_unchanged = true;  // bit for bit, the caller's arrays
  // Set when the module read the data of a hollow array; the call was
  // stopped there.
  std::optional<std::string> violation;

  std::string printed() const;   // all mexPrintf text, concatenated
  const Value &output(size_t slot = 0) const;
};

// Calls `module` as a host would: nlhs output slots (at least one exists).
CallResult call(MexFunction module, int nlhs, const std::vector<Value> &args,
                const EvalHook &on_eval = {});

// Console events recorded outside `call`, returned and cleared.
std::vector<ConsoleEvent> take_console();
// Installs the hook run for every mexEvalString outside `call`.
void set_eval_hook(EvalHook hook);

// Arrays alive in the stand-in host now (0 between calls).
size_t live_arrays();

}  // namespace standin

#endif
