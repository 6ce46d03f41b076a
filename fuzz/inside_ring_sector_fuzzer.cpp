// One inside_ring_sector call per input: a point, margins and a sector record
// (on bounds, across 0 and 360 degrees, NaN and Inf), possibly made hostile.
// A valid call must return the 1 x 1 answer of point_in_ring_sector itself;
// any other an inside_ring_sector: error.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_call.h"
#include "ring_sector.h"
#include "ring_sector_input.h"

namespace {

using standin::Value;

enum { IN_POINT, IN_MARGIN, IN_SECTOR, IN_COUNT };
const size_t kValues[IN_COUNT] = {kPointValues, kMarginValues, kSectorValues};

using fuzz::Expect;

Expect expectation(const std::vector<Value> &a, int nlhs) {
  if (a.size() < IN_COUNT || nlhs > 1) return Expect::Refused;
  for (int slot = 0; slot < IN_COUNT; ++slot)
    if (!fuzz::real_double_matrix(a[slot]) || a[slot].numel() < kValues[slot])
      return Expect::Refused;
  return Expect::Answered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  const fuzz::Counts counts = fuzz::call_counts(in, IN_COUNT, 1);
  std::vector<Value> args;
  for (size_t values : kValues) args.push_back(fuzz::ring_record(in, values));
  const auto answered =
      fuzz::checked_ring_call(in, args, counts, "inside_ring_sector", IN_COUNT,
                              expectation);
  if (!answered) return 0;
  const standin::CallResult &result = *answered;
  fuzz::check_matrix(result.output(), 1, 1);
  const double inside = point_in_ring_sector(ring_point_from(args[IN_POINT].real.data()),
                                             ring_margin_from(args[IN_MARGIN].real.data()),
                                             ring_sector_from(args[IN_SECTOR].real.data()));
  fuzz::require(inside == 0.0 || inside == 1.0, "answer is neither 0 nor 1");
  fuzz::require(std::memcmp(&inside, result.output().real.data(), sizeof inside) == 0,
                "answer differs from point_in_ring_sector");
  return 0;
}
