// Ring sectors, points placed by radius and direction, and the membership
// answers known on every enlarged bound, across 0 degrees, on the axis and
// with NaN: one table that the kernel and both gateways are checked against.
#ifndef TESTS_RING_SECTOR_CASES_H
#define TESTS_RING_SECTOR_CASES_H

#include <cmath>
#include <limits>
#include <vector>

#include "ring_sector.h"

// A ring of radii 1..2 about (10, 20), heights 0..1, the given angles.
inline RingSector ring(double angle_start, double angle_end) {
  return {2.0, 1.0, 10.0, 20.0, 1.0, 0.0, angle_start, angle_end};
}

// A point at radius r and direction `degrees` from the sector's axis, height z.
inline RingPoint at(const RingSector &s, double r, double degrees, double z = 0.5) {
  const double radians = degrees / kDegreesPerRadian;
  return {s.x_centre + r * std::cos(radians), s.y_centre + r * std::sin(radians), z};
}

// The records as a module's arguments hold them.
inline std::vector<double> as_values(const RingPoint &p) { return {p.x, p.y, p.z}; }
inline std::vector<double> as_values(const RingMargin &m) {
  return {m.axial, m.radial, m.angular};
}
inline std::vector<double> as_values(const RingSector &s) {
  return {s.r_outer, s.r_inner, s.x_centre, s.y_centre,
          s.z_top,   s.z_bottom, s.angle_start, s.angle_end};
}

struct MembershipCase {
  const char *name;
  RingPoint point;
  RingMargin margin;
  RingSector sector;
  double expected;
};

inline std::vector<MembershipCase> membership_cases() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const RingSector bounded = {3.0, 1.0, 0.0, 0.0, 2.0, -1.0, 10.0, 80.0};
  const RingMargin enlarge = {0.5, 0.25, 10.0};  // r 0.75..3.25, z -1.5..2.5, 0..90 degrees
  const RingMargin none = {0.0, 0.0, 0.0};
  const RingSector quarter = {2.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 90.0};
  const RingSector quarter_ring = {2.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 90.0};
  const RingSector wrap = ring(-30, 30);
  const RingSector beyond_360 = ring(330, 390);
  const RingSector solid = {2.0, 0.0, 5.0, 5.0, 1.0, 0.0, 0.0, 90.0};
  RingSector solid_from_ten = solid;
  solid_from_ten.angle_start = 10.0;
  return {
      {"r = r_hi", {3.25, 0.0, 0.0}, enlarge, bounded, 1.0},
      {"r beyond r_hi", {3.2500000000000004, 0.0, 0.0}, enlarge, bounded, 0.0},
      {"r = r_lo", {0.0, 0.75, 0.0}, enlarge, bounded, 1.0},
      {"r below r_lo", {0.0, 0.7499999999999999, 0.0}, enlarge, bounded, 0.0},
      {"z = z_lo", {2.0, 0.0, -1.5}, enlarge, bounded, 1.0},
      {"z below z_lo", {2.0, 0.0, -1.5000000000000002}, enlarge, bounded, 0.0},
      {"z = z_hi", {2.0, 0.0, 2.5}, enlarge, bounded, 1.0},
      {"z above z_hi", {2.0, 0.0, 2.5000000000000004}, enlarge, bounded, 0.0},
      {"theta = a_lo = 0", {2.0, 0.0, 0.0}, enlarge, bounded, 1.0},
      {"theta = a_hi = 90", {0.0, 2.0, 0.0}, enlarge, bounded, 1.0},
      {"theta below a_lo", {2.0, -1e-9, 0.0}, enlarge, bounded, 0.0},
      {"theta beyond a_hi", {-1e-9, 2.0, 0.0}, enlarge, bounded, 0.0},
      // Directions that atan2 gives exactly: 0, 90, 180 (and -90 as 270).
      {"theta 0 = a_lo of a solid quarter", {1.0, 0.0, 0.5}, none, quarter, 1.0},
      {"theta 90 = a_hi of a solid quarter", {0.0, 1.0, 0.5}, none, quarter, 1.0},
      {"theta 180 outside a solid quarter", {-1.0, 0.0, 0.5}, none, quarter, 0.0},
      {"270 compared as -90 = a_lo", {0.0, -1.0, 0.5}, none,
       {2.0, 0.0, 0.0, 0.0, 1.0, 0.0, -90.0, 0.0}, 1.0},
      {"r = r_outer, z = z_top, theta = 0", {2.0, 0.0, 1.0}, none, quarter_ring, 1.0},
      {"r = r_inner, z = z_bottom, theta = 90", {0.0, 1.0, 0.0}, none, quarter_ring, 1.0},
      {"theta -45 below 0", {1.0, -1.0, 0.5}, none, quarter_ring, 0.0},
      {"350 in -30..30", at(wrap, 1.5, 350), none, wrap, 1.0},
      {"20 in -30..30", at(wrap, 1.5, 20), none, wrap, 1.0},
      {"180 not in -30..30", at(wrap, 1.5, 180), none, wrap, 0.0},
      {"10 not in 330..390 (a_lo not negative)", at(beyond_360, 1.5, 10), none, beyond_360, 0.0},
      {"340 in 330..390", at(beyond_360, 1.5, 340), none, beyond_360, 1.0},
      {"axis in a solid 0..90", {5.0, 5.0, 0.5}, none, solid, 1.0},
      {"axis above a solid 0..90", {5.0, 5.0, 1.5}, none, solid, 0.0},
      {"axis not in 10..90", {5.0, 5.0, 0.5}, none, solid_from_ten, 0.0},
      {"NaN x", {nan, 5.0, 0.5}, none, solid, 0.0},
      {"NaN y", {6.0, nan, 0.5}, none, solid, 0.0},
      {"NaN z", {6.0, 5.0, nan}, none, solid, 0.0},
      {"NaN margin", {6.0, 5.0, 0.5}, {0.0, nan, 0.0}, solid, 0.0},
      {"infinite x", {inf, 5.0, 0.5}, none, solid, 0.0},
  };
}

#endif
