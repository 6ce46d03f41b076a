// What the module fuzzers share: awkward values, well-formed arguments turned
// hostile (other classes, complex, sparse, 3-D, empty, transposed, sizes at
// the 32-bit edges without data behind them), the argument rules every module
// applies, and the checks made on every call.
#ifndef FUZZ_FUZZ_CALL_H
#define FUZZ_FUZZ_CALL_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "standin_host.h"

namespace fuzz {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr size_t kInt32Max = std::numeric_limits<int32_t>::max();

// Stops the run with the input saved: the call broke a rule.
[[noreturn]] inline void fail(const std::string &what) {
  std::fprintf(stderr, "FUZZ CHECK FAILED: %s\n", what.c_str());
  std::abort();
}

inline void require(bool condition, const std::string &what) {
  if (!condition) fail(what);
}

// Values that take the special paths of comparisons and arithmetic.
inline double awkward_value(FuzzedDataProvider &in) {
  static const double table[] = {0.0,     -0.0,     1.0,      -1.0,     0.5,    2.0,
                                 3.0,     2.9,      -0.5,     0.999,    kNaN,   -kNaN,
                                 kInf,    -kInf,    4.9e-324, -2.2e-308, 1e300, -1e300,
                                 1e-3,    2147483648.0, -2147483649.0, 360.0, -30.0, 390.0};
  if (in.ConsumeIntegralInRange(0, 7) == 0) return in.ConsumeFloatingPoint<double>();
  return in.PickValueInArray(table);
}

inline std::vector<double> awkward_values(FuzzedDataProvider &in, size_t count) {
  std::vector<double> values(count);
  for (double &value : values) value = awkward_value(in);
  return values;
}

// Dimensions around the 32-bit counts: the edge, one past it, and 2^32 and
// beyond, where a conversion that wraps would see a small size.
inline size_t edge_dimension(FuzzedDataProvider &in) {
  static const size_t table[] = {0,         1,         2,          3,
                                 46340,     46341,     65536,      kInt32Max,
                                 kInt32Max + 1, size_t{1} << 32, (size_t{1} << 32) + 1,
                                 (size_t{1} << 32) + 3, size_t{1} << 40};
  return in.PickValueInArray(table);
}

// `value` as the call should get it, or (one time in three) made hostile in one way.
inline standin::Value hostile(FuzzedDataProvider &in, standin::Value value) {
  using standin::ArrayClass;
  enum { OtherClass, Complex, Sparse, ThreeD, Empty, Transposed, Huge, Random, Kinds };
  if (in.ConsumeIntegralInRange(0, 2) != 0) return value;
  switch (in.ConsumeIntegralInRange<int>(0, Kinds - 1)) {
    case OtherClass:
      value.array_class = in.PickValueInArray({ArrayClass::Single, ArrayClass::Int32,
                                               ArrayClass::Uint8, ArrayClass::Logical,
                                               ArrayClass::Char, ArrayClass::Cell,
                                               ArrayClass::Struct});
      break;
    case Complex:
      value.imag = awkward_values(in, value.real.size());
      if (value.imag.empty()) value.imag.push_back(0.0);  // a complex empty still says complex
      break;
    case Sparse: value.sparse = true; break;
    case ThreeD: {
      const size_t pages = in.ConsumeIntegralInRange<size_t>(0, 2);
      value.dims = {value.rows(), value.cols(), pages};
      value.real = awkward_values(in, value.numel());
      break;
    }
    case Empty: value = standin::matrix(in.ConsumeIntegralInRange(0, 2), 0, {}); break;
    case Transposed: {
      std::vector<double> data(value.real.size());
      const size_t rows = value.rows(), cols = value.cols();
      for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < cols; ++c) data[c + r * cols] = value.real[r + c * rows];
      value = standin::matrix(cols, rows, std::move(data));
      break;
    }
    case Huge: {
      std::vector<size_t> dims = {edge_dimension(in), edge_dimension(in)};
      if (in.ConsumeIntegralInRange(0, 3) == 0) dims.push_back(edge_dimension(in));
      // No host holds more than 2^62 elements: the count must not wrap.
      size_t numel = 1;
      for (size_t &dim : dims) {
        size_t next;
        if (__builtin_mul_overflow(numel, dim, &next) || next > (size_t{1} << 62)) dim = 1;
        else numel = next;
      }
      value = standin::hollow(dims);
      break;
    }
    case Random: {
      const size_t rows = in.ConsumeIntegralInRange(0, 4), cols = in.ConsumeIntegralInRange(0, 4);
      value = standin::matrix(rows, cols, awkward_values(in, rows * cols));
      break;
    }
    default: break;
  }
  return value;
}

// Whether the fuzzer makes this call's arguments hostile at all; most calls
// it does not, so that valid calls reach the solver often.
inline bool wants_hostility(FuzzedDataProvider &in) { return in.ConsumeIntegralInRange(0, 3) == 0; }

// The call's argument and output counts: mostly as documented.
struct Counts {
  int nlhs;
  int nrhs;
};

inline Counts call_counts(FuzzedDataProvider &in, int inputs, int outputs) {
  Counts counts{in.ConsumeIntegralInRange(0, outputs), inputs};
  if (in.ConsumeIntegralInRange(0, 7) == 0) counts.nlhs = in.ConsumeIntegralInRange(0, 8);
  if (in.ConsumeIntegralInRange(0, 7) == 0) counts.nrhs = in.ConsumeIntegralInRange(0, 8);
  return counts;
}

// The arguments, cut or extended to nrhs; extra ones are anything at all.
inline void fit_arguments(FuzzedDataProvider &in, std::vector<standin::Value> &args, int nrhs) {
  args.resize(std::min<size_t>(args.size(), static_cast<size_t>(nrhs)));
  while (args.size() < static_cast<size_t>(nrhs))
    args.push_back(hostile(in, standin::scalar(awkward_value(in))));
}

// The mnemonic a call is refused with for its argument and output counts;
// null when both are within the module's (inputs ... max_inputs arguments).
inline const char *count_refusal(size_t nrhs, int nlhs, size_t inputs, int outputs,
                                 size_t max_inputs = 32) {
  if (nrhs < inputs || nrhs > max_inputs) return "nargin";
  if (nlhs > outputs) return "nargout";
  return nullptr;
}

// The rule every module applies to each of its inputs, a real, full double
// array of at most two dimensions, as the mnemonic of the first part that
// `value` breaks; null when it keeps the rule.
inline const char *matrix_refusal(const standin::Value &value) {
  if (value.array_class != standin::ArrayClass::Double) return "notDouble";
  if (!value.imag.empty()) return "complex";
  if (value.sparse) return "sparse";
  if (value.dims.size() > 2) return "notMatrix";
  return nullptr;
}

// Data of a value that the module may read (checked by the caller).
inline bool readable(const standin::Value &value) { return !value.hollow; }

// Same bits, except that any NaN matches any NaN: which operand's NaN a sum
// passes on is the compiler's choice.
inline bool same_numbers(const std::vector<double> &a, const std::vector<double> &b) {
  if (a.size() != b.size()) return false;
  for (size_t e = 0; e < a.size(); ++e) {
    if (std::isnan(a[e]) && std::isnan(b[e])) continue;
    if (std::memcmp(&a[e], &b[e], sizeof(double)) != 0) return false;
  }
  return true;
}

// What every call leaves, whatever its way out: no array alive, the caller's
// arrays bit for bit as they were.
inline void check_common(const standin::CallResult &result) {
  require(standin::live_arrays() == 0, "host arrays alive after the call");
  require(result.inputs_unchanged, "the caller's arrays were written");
}

// A refused call: the identifier "<module>:<mnemonic>", a message, nothing
// printed, no output.
inline void check_refused(const standin::CallResult &result, const std::string &module,
                          const std::string &mnemonic) {
  require(!result.violation, "read data it should not have: " + result.violation.value_or(""));
  require(!result.interrupted, "interrupted without an interrupt");
  require(result.error.has_value(), "invalid call accepted, expected " + mnemonic);
  const std::string &id = result.error->identifier;
  require(id == module + ":" + mnemonic, "identifier " + id + ", expected " + module + ":" +
                                             mnemonic + " (" + result.error->message + ")");
  require(!result.error->message.empty(), "empty message for " + id);
  require(result.console.empty(), "refused call printed");
  require(result.outputs.empty(), "refused call returned outputs");
}

// A valid call that met a hollow array: it must have gone on to read it.
inline void check_reached_copies(const standin::CallResult &result) {
  require(result.violation.has_value(),
          "valid call with a hollow argument: " +
              (result.error ? result.error->identifier + " " + result.error->message
                            : std::string("returned")));
}

// A valid call that returned: no error, outputs in the first slots.
inline void check_returned(const standin::CallResult &result) {
  require(!result.violation, "violation: " + result.violation.value_or(""));
  require(!result.error, "valid call refused: " +
                             (result.error ? result.error->identifier + " " +
                                                 result.error->message
                                           : std::string()));
  require(!result.interrupted, "interrupted without an interrupt");
}

inline void check_matrix(const standin::Value &value, size_t rows, size_t cols) {
  require(value.array_class == standin::ArrayClass::Double && value.imag.empty() &&
              !value.sparse && !value.hollow,
          "result is not a real double matrix");
  require(value.dims == std::vector<size_t>{rows, cols}, "result has the wrong shape");
  require(value.real.size() == rows * cols, "result data does not fill its shape");
}

}  // namespace fuzz

#endif
