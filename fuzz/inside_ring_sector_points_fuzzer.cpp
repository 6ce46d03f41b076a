// One inside_ring_sector_points call per input: N x 3 points (N from 0, on
// bounds, NaN and Inf), margins and a sector record, possibly made hostile.
// A valid call must return N x 1 answers, each the reference test's for its
// row; any other the inside_ring_sector_points: error that the argument rules
// name.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_call.h"
#include "ring_sector_input.h"
#include "ring_sector_reference.h"

namespace {

using standin::Value;

enum { IN_POINTS, IN_MARGIN, IN_SECTOR, IN_COUNT };

// The argument rules, written out: the counts, every input's class and shape,
// the points' columns and rows, then the values of the two records.
const char *expected_refusal(const std::vector<Value> &a, int nlhs) {
  if (const char *refusal = fuzz::count_refusal(a.size(), nlhs, IN_COUNT, 1, IN_COUNT)) return refusal;
  for (int slot = 0; slot < IN_COUNT; ++slot)
    if (const char *refusal = fuzz::matrix_refusal(a[slot])) return refusal;
  const Value &points = a[IN_POINTS];
  if (points.dims[1] > fuzz::kInt32Max) return "tooLarge";
  if (points.dims[1] != 3) return "pointColumns";
  if (points.dims[0] > fuzz::kInt32Max) return "tooLarge";
  if (a[IN_MARGIN].numel() < 3 || a[IN_SECTOR].numel() < 8) return "tooFewValues";
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  const fuzz::Counts counts = fuzz::call_counts(in, IN_COUNT, 1);
  const size_t count = in.ConsumeIntegralInRange(0, 6);
  std::vector<Value> args = {standin::matrix(count, 3, fuzz::ring_values(in, count * 3)),
                             fuzz::ring_record(in, 3), fuzz::ring_record(in, 8)};
  const auto answered =
      fuzz::checked_ring_call(in, args, counts, "inside_ring_sector_points",
                              IN_COUNT, expected_refusal);
  if (!answered) return 0;
  const standin::CallResult &result = *answered;
  const Value &points = args[IN_POINTS];
  const size_t rows = points.dims[0];
  fuzz::check_matrix(result.output(), rows, 1);
  for (size_t r = 0; r < rows; ++r) {
    const double point[3] = {points.real[r], points.real[r + rows], points.real[r + 2 * rows]};
    const double inside = fuzz::ring_sector_reference(point, args[IN_MARGIN].real.data(),
                                                      args[IN_SECTOR].real.data());
    fuzz::require(std::memcmp(&inside, &result.output().real[r], sizeof inside) == 0,
                  "answer of row " + std::to_string(r) + " differs from the reference's");
  }
  return 0;
}
