// The membership test as the Octave tests' reference writes it, step by step
// over the raw values (3 of the point, 3 margins, 8 of the sector record):
// the fuzzers' oracle, which shares nothing with the module it checks.
#ifndef FUZZ_RING_SECTOR_REFERENCE_H
#define FUZZ_RING_SECTOR_REFERENCE_H

#include <cmath>

namespace fuzz {

// 1 when `point` lies in `sector` enlarged by `margin`, else 0; every bound
// inclusive, a comparison with NaN failing.
inline double ring_sector_reference(const double *point, const double *margin,
                                    const double *sector) {
  const double r_hi = sector[0] + margin[1];
  const double r_lo = sector[1] - margin[1];
  const double dx = std::fabs(point[0] - sector[2]);
  const double dy = std::fabs(point[1] - sector[3]);
  const double r = std::sqrt(dx * dx + dy * dy);
  if (!(r <= r_hi) || !(r >= r_lo)) return 0.0;
  const double z_hi = sector[4] + margin[0];
  const double z_lo = sector[5] - margin[0];
  if (!(point[2] >= z_lo) || !(point[2] <= z_hi)) return 0.0;
  const double a_lo = sector[6] - margin[2];
  const double a_hi = sector[7] + margin[2];
  // On the axis: inside any sector whose angular range is not empty.
  if (r == 0) return a_lo <= a_hi ? 1.0 : 0.0;
  double theta = std::atan2(point[1] - sector[3], point[0] - sector[2]) * 57.29577951308232;
  if (theta < 0) theta = theta + 360;
  if (a_lo < 0 && theta >= 360 + a_lo) theta = theta - 360;
  return theta >= a_lo && theta <= a_hi ? 1.0 : 0.0;
}

}  // namespace fuzz

#endif
