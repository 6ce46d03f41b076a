// inside = [r_lo <= r <= r_hi] and [z_lo <= z <= z_hi] and [a_lo <= theta <= a_hi],
// r = |(x, y) - centre|, theta = direction from the centre in degrees, bounds moved by the
// margins; on the axis (r = 0) the angle test asks only for a_lo <= a_hi.
#include <cmath>

#include "ring_sector.h"

namespace {

// Direction of (dx, dy) in degrees, in [0, 360]; shifted below 0 when the
// range starts below 0 and the direction lies in the part that wraps round.
// atan2 in degrees lies within [-180, 180], so one turn added to a negative
// direction is all the wrapping it needs.
double direction_degrees(double dx, double dy, double a_lo) {
  double theta = std::atan2(dy, dx) * kDegreesPerRadian;
  if (theta < 0) theta = theta + 360.0;
  if (a_lo < 0 && theta >= 360.0 + a_lo) theta = theta - 360.0;
  return theta;
}

// Inclusive; false when any of the three is NaN.
bool within(double value, double low, double high) { return value >= low && value <= high; }

}  // namespace

RingPoint ring_point_from(const double *v) { return {v[0], v[1], v[2]}; }

RingMargin ring_margin_from(const double *v) { return {v[0], v[1], v[2]}; }

RingSector ring_sector_from(const double *v) {
  return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
}

double point_in_ring_sector(const RingPoint &point, const RingMargin &margin,
                            const RingSector &sector) {
  const double r_hi = sector.r_outer + margin.radial;
  const double r_lo = sector.r_inner - margin.radial;
  const double dx = point.x - sector.x_centre;
  const double dy = point.y - sector.y_centre;
  const double r = std::sqrt(dx * dx + dy * dy);
  if (!within(r, r_lo, r_hi)) return 0.0;

  const double z_hi = sector.z_top + margin.axial;
  const double z_lo = sector.z_bottom - margin.axial;
  if (!within(point.z, z_lo, z_hi)) return 0.0;

  const double a_lo = sector.angle_start - margin.angular;
  const double a_hi = sector.angle_end + margin.angular;
  // A point on the axis lies on the edge of every sector that spans any
  // direction: its own direction, atan2 of two signed zeros, means nothing.
  if (r == 0.0) return a_lo <= a_hi ? 1.0 : 0.0;
  const double theta = direction_degrees(dx, dy, a_lo);
  return within(theta, a_lo, a_hi) ? 1.0 : 0.0;
}
