// One inside_ring_sector call per input: a point, margins and a sector record
// (on bounds, across 0 and 360 degrees, NaN and Inf), possibly made hostile.
// A valid call must return the 1 x 1 answer of the reference test; any other
// the inside_ring_sector: error that the argument rules name.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_call.h"
#include "ring_sector_input.h"
#include "ring_sector_reference.h"

namespace {

using standin::Value;

enum { IN_POINT, IN_MARGIN, IN_SECTOR, IN_COUNT };
const size_t kValues[IN_COUNT] = {3, 3, 8};

// The argument rules, written out: the counts, then each input in turn, its
// class and shape before its number of values.
const char *expected_refusal(const std::vector<Value> &a, int nlhs) {
  if (const char *refusal = fuzz::count_refusal(a.size(), nlhs, IN_COUNT, 1, IN_COUNT)) return refusal;
  for (int slot = 0; slot < IN_COUNT; ++slot) {
    if (const char *refusal = fuzz::matrix_refusal(a[slot])) return refusal;
    if (a[slot].numel() < kValues[slot]) return "tooFewValues";
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  const fuzz::Counts counts = fuzz::call_counts(in, IN_COUNT, 1);
  std::vector<Value> args;
  for (size_t values : kValues) args.push_back(fuzz::ring_record(in, values));
  const auto answered =
      fuzz::checked_ring_call(in, args, counts, "inside_ring_sector", IN_COUNT,
                              expected_refusal);
  if (!answered) return 0;
  const standin::CallResult &result = *answered;
  fuzz::check_matrix(result.output(), 1, 1);
  const double inside = fuzz::ring_sector_reference(
      args[IN_POINT].real.data(), args[IN_MARGIN].real.data(), args[IN_SECTOR].real.data());
  fuzz::require(std::memcmp(&inside, result.output().real.data(), sizeof inside) == 0,
                "answer " + std::to_string(result.output().real[0]) +
                    " differs from the reference's " + std::to_string(inside));
  return 0;
}
