// One inside_ring_sector_points call per input: N x 3 points (N from 0, on
// bounds, NaN and Inf), margins and a sector record, possibly made hostile.
// A valid call must return N x 1 answers, each that of point_in_ring_sector
// for its row; any other an inside_ring_sector_points: error.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_call.h"
#include "ring_sector.h"
#include "ring_sector_input.h"

namespace {

using standin::Value;

enum { IN_POINTS, IN_MARGIN, IN_SECTOR, IN_COUNT };

using fuzz::Expect;

Expect expectation(const std::vector<Value> &a, int nlhs) {
  if (a.size() < IN_COUNT || nlhs > 1) return Expect::Refused;
  for (int slot = 0; slot < IN_COUNT; ++slot)
    if (!fuzz::real_double_matrix(a[slot])) return Expect::Refused;
  const Value &points = a[IN_POINTS];
  if (points.dims[1] > fuzz::kInt32Max || points.dims[1] != kPointValues) return Expect::Refused;
  if (points.dims[0] > fuzz::kInt32Max) return Expect::Refused;
  if (a[IN_MARGIN].numel() < kMarginValues || a[IN_SECTOR].numel() < kSectorValues)
    return Expect::Refused;
  return Expect::Answered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  const fuzz::Counts counts = fuzz::call_counts(in, IN_COUNT, 1);
  const size_t count = in.ConsumeIntegralInRange(0, 6);
  std::vector<Value> args = {standin::matrix(count, kPointValues,
                                             fuzz::ring_values(in, count * kPointValues)),
                             fuzz::ring_record(in, kMarginValues),
                             fuzz::ring_record(in, kSectorValues)};
  const auto answered =
      fuzz::checked_ring_call(in, args, counts, "inside_ring_sector_points",
                              IN_COUNT, expectation);
  if (!answered) return 0;
  const standin::CallResult &result = *answered;
  const Value &points = args[IN_POINTS];
  const size_t rows = points.dims[0];
  fuzz::check_matrix(result.output(), rows, 1);
  const RingMargin margin = ring_margin_from(args[IN_MARGIN].real.data());
  const RingSector sector = ring_sector_from(args[IN_SECTOR].real.data());
  for (size_t r = 0; r < rows; ++r) {
    const RingPoint point = {points.real[r], points.real[r + rows], points.real[r + 2 * rows]};
    const double inside = point_in_ring_sector(point, margin, sector);
    fuzz::require(std::memcmp(&inside, &result.output().real[r], sizeof inside) == 0,
                  "answer of row " + std::to_string(r) + " differs from point_in_ring_sector");
  }
  return 0;
}
