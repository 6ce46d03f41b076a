// Points, margins and sector records for the ring-sector fuzzers: small
// round numbers, so that points land exactly on enlarged bounds and angles at
// 0, 360 and beyond, mixed with the awkward values.
#ifndef FUZZ_RING_SECTOR_INPUT_H
#define FUZZ_RING_SECTOR_INPUT_H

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

}  // namespace fuzz

#endif
