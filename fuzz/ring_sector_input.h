// Points, margins and sector records for the ring-sector fuzzers: small
// round numbers, so that points land exactly on enlarged bounds and angles at
// 0, 360 and beyond, mixed with the awkward values.
#ifndef FUZZ_RING_SECTOR_INPUT_H
#define FUZZ_RING_SECTOR_INPUT_H

#include <optional>
#include <string>
#include <vector>

#include "fuzz_call.h"

namespace fuzz {

inline double ring_value(FuzzedDataProvider &in) {
  static const double table[] = {0.0, 1.0, 2.0, 3.0, -1.0, -2.0, 0.5, 1.5, -0.5, 0.25,
                                 30.0, -30.0, 90.0, 180.0, 270.0, 330.0, 360.0, 390.0, -0.1,
                                 720.0};
  if (in.ConsumeIntegralInRange(0, 3) == 0) return awkward_value(in);
  return in.PickValueInArray(table);
}

inline std::vector<double> ring_values(FuzzedDataProvider &in, size_t count) {
  std::vector<double> values(count);
  for (double &value : values) value = ring_value(in);
  return values;
}

// A record of `count` values, sometimes with extra ones (ignored) or as a row.
inline standin::Value ring_record(FuzzedDataProvider &in, size_t count) {
  const size_t values = count + (in.ConsumeIntegralInRange(0, 7) == 0 ? 2 : 0);
  standin::Value record = standin::column(ring_values(in, values));
  if (in.ConsumeBool()) std::swap(record.dims[0], record.dims[1]);
  return record;
}

enum class Expect { Refused, ReachesCopies, Answered };
// The argument model of a module: the mnemonic the call must be refused with,
// or null for valid arguments.
using Expectation = const char *(*)(const std::vector<standin::Value> &args, int nlhs);

// Makes the arguments hostile at random, fits their count, calls the module
// and checks what every call must satisfy. Returns the result when the call
// had to answer, for the module's own checks of the answer.
inline std::optional<standin::CallResult> checked_ring_call(
    FuzzedDataProvider &in, std::vector<standin::Value> &args, const Counts &counts,
    const std::string &module, size_t inputs, Expectation expectation) {
  if (wants_hostility(in))
    for (standin::Value &arg : args) arg = hostile(in, arg);
  fit_arguments(in, args, counts.nrhs);

  const char *refusal = expectation(args, counts.nlhs);
  Expect expect = refusal ? Expect::Refused : Expect::Answered;
  // A valid call with a hollow input must get as far as copying it.
  for (size_t slot = 0; slot < inputs && expect == Expect::Answered; ++slot)
    if (!readable(args[slot])) expect = Expect::ReachesCopies;
  standin::CallResult result = standin::call(mexFunction, counts.nlhs, args);
  check_common(result);
  switch (expect) {
    case Expect::Refused: check_refused(result, module, refusal); break;
    case Expect::ReachesCopies: check_reached_copies(result); break;
    case Expect::Answered:
      check_returned(result);
      require(result.console.empty(), "printed");
      return result;
  }
  return std::nullopt;
}

}  // namespace fuzz

#endif
