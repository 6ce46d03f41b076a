// Ring sectors, points placed by radius and direction, and the membership
// answers known on every enlarged bound, across 0 degrees (also through the
// margin alone), on the axis (with every sign of zero) and with NaN: one
// table that the kernel and both gateways are checked against.
#ifndef TESTS_RING_SECTOR_CASES_H
#define TESTS_RING_SECTOR_CASES_H

#include <cmath>
#include <limits>
#include <string>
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
  std::string name;
  RingPoint point;
  RingMargin margin;
  RingSector sector;
  double expected;
};

// Points on the axis, with every sign of the zeros their differences from the
// centre can have: each lies on the edge of every sector that spans any
// direction, so only its radius (0) and its height decide.
inline std::vector<MembershipCase> axis_cases() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Sector {
    const char *name;
    double r_inner, angle_start, angle_end;
    RingMargin margin;
    double expected;  // at a height that fits
  };
  const RingMargin none = {0.0, 0.0, 0.0};
  const Sector sectors[] = {
      {"solid 0..90", 0.0, 0.0, 90.0, none, 1.0},
      {"solid 10..90", 0.0, 10.0, 90.0, none, 1.0},
      {"solid 90..180", 0.0, 90.0, 180.0, none, 1.0},
      {"solid 200..300", 0.0, 200.0, 300.0, none, 1.0},
      {"solid -30..30", 0.0, -30.0, 30.0, none, 1.0},
      {"solid 330..390", 0.0, 330.0, 390.0, none, 1.0},
      {"solid 45..45", 0.0, 45.0, 45.0, none, 1.0},
      {"solid 10..80, radial margin -0.25 (r_lo 0.25)", 0.0, 10.0, 80.0, {0.0, -0.25, 0.0}, 0.0},
      {"ring 1..2, 0..90", 1.0, 0.0, 90.0, none, 0.0},
      {"ring 1..2, radial margin 1 (r_lo 0)", 1.0, 100.0, 170.0, {0.0, 1.0, 0.0}, 1.0},
      {"solid 50..40 (no direction)", 0.0, 50.0, 40.0, none, 0.0},
      {"solid 30..60, angular margin -20 (no direction)", 0.0, 30.0, 60.0, {0.0, 0.0, -20.0}, 0.0},
      {"solid NaN..90", 0.0, nan, 90.0, none, 0.0},
      {"solid 0..90, angular margin NaN", 0.0, 0.0, 90.0, {0.0, 0.0, nan}, 0.0},
  };
  std::vector<MembershipCase> cases;
  for (const Sector &s : sectors)
    for (int signs = 0; signs < 16; ++signs) {
      const double zero[2] = {0.0, -0.0};
      const double x = zero[signs & 1], y = zero[(signs >> 1) & 1];
      const double x_centre = zero[(signs >> 2) & 1], y_centre = zero[(signs >> 3) & 1];
      const RingSector sector = {2.0, s.r_inner, x_centre, y_centre,
                                 1.0, 0.0,       s.angle_start, s.angle_end};
      const std::string where = std::string("axis, ") + s.name + ", point (" +
                                (signs & 1 ? "-0" : "+0") + ", " + (signs & 2 ? "-0" : "+0") +
                                ") about (" + (signs & 4 ? "-0" : "+0") + ", " +
                                (signs & 8 ? "-0" : "+0") + ")";
      cases.push_back({where, {x, y, 0.5}, s.margin, sector, s.expected});
      cases.push_back({where + ", above", {x, y, 1.5}, s.margin, sector, 0.0});
    }
  return cases;
}

// Ranges that start below 0 only through the angular margin: the wrap is
// decided on the start less the margin, not on the start alone.
inline std::vector<MembershipCase> margin_wrap_cases() {
  const RingSector quarter = ring(0, 90), from_five = ring(5, 60), from_half = ring(0.5, 90);
  const RingMargin ten = {0.0, 0.0, 10.0}, one = {0.0, 0.0, 1.0};
  return {
      {"355 in 0..90 with margin 10 (-10..100)", at(quarter, 1.5, 355), ten, quarter, 1.0},
      {"351 in 0..90 with margin 10", at(quarter, 1.5, 351), ten, quarter, 1.0},
      {"349 not in 0..90 with margin 10", at(quarter, 1.5, 349), ten, quarter, 0.0},
      {"357 in 5..60 with margin 10 (-5..70)", at(from_five, 1.5, 357), ten, from_five, 1.0},
      {"354 not in 5..60 with margin 10", at(from_five, 1.5, 354), ten, from_five, 0.0},
      {"359.7 in 0.5..90 with margin 1 (-0.5..91)", at(from_half, 1.5, 359.7), one, from_half,
       1.0},
      {"359.3 not in 0.5..90 with margin 1", at(from_half, 1.5, 359.3), one, from_half, 0.0},
  };
}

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
  const std::vector<MembershipCase> axis = axis_cases(), margin_wrap = margin_wrap_cases();
  std::vector<MembershipCase> cases = {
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
      {"axis, on the edge of 10..90", {5.0, 5.0, 0.5}, none, solid_from_ten, 1.0},
      {"NaN x", {nan, 5.0, 0.5}, none, solid, 0.0},
      {"NaN y", {6.0, nan, 0.5}, none, solid, 0.0},
      {"NaN z", {6.0, 5.0, nan}, none, solid, 0.0},
      {"NaN margin", {6.0, 5.0, 0.5}, {0.0, nan, 0.0}, solid, 0.0},
      {"infinite x", {inf, 5.0, 0.5}, none, solid, 0.0},
  };
  for (const auto *more : {&axis, &margin_wrap})
    cases.insert(cases.end(), more->begin(), more->end());
  return cases;
}

#endif
