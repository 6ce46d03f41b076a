#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ring_sector.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A ring of radii 1..2 about (10, 20), heights 0..1, the given angles.
RingSector ring(double angle_start, double angle_end) {
  return {2.0, 1.0, 10.0, 20.0, 1.0, 0.0, angle_start, angle_end};
}

// A point at radius r, direction `degrees` from the ring's axis, height z.
RingPoint at(double r, double degrees, double z = 0.5) {
  const double radians = degrees / kDegreesPerRadian;
  return {10.0 + r * std::cos(radians), 20.0 + r * std::sin(radians), z};
}

double inside(const RingPoint &p, const RingSector &s, const RingMargin &m = {0, 0, 0}) {
  return point_in_ring_sector(p, m, s);
}

TEST(RingSector, EnlargedBoundsAreInclusive) {
  const RingSector s = {3.0, 1.0, 0.0, 0.0, 2.0, -1.0, 10.0, 80.0};
  const RingMargin m = {0.5, 0.25, 10.0};  // axial, radial, angular
  struct Case {
    const char *name;
    RingPoint point;
    double expected;
  };
  const Case cases[] = {
      {"r = r_hi", {3.25, 0.0, 0.0}, 1.0},
      {"r beyond r_hi", {3.2500000000000004, 0.0, 0.0}, 0.0},
      {"r = r_lo", {0.0, 0.75, 0.0}, 1.0},
      {"r below r_lo", {0.0, 0.7499999999999999, 0.0}, 0.0},
      {"z = z_lo", {2.0, 0.0, -1.5}, 1.0},
      {"z below z_lo", {2.0, 0.0, -1.5000000000000002}, 0.0},
      {"z = z_hi", {2.0, 0.0, 2.5}, 1.0},
      {"z above z_hi", {2.0, 0.0, 2.5000000000000004}, 0.0},
      {"theta = a_lo = 0", {2.0, 0.0, 0.0}, 1.0},
      {"theta = a_hi = 90", {0.0, 2.0, 0.0}, 1.0},
      {"theta below a_lo", {2.0, -1e-9, 0.0}, 0.0},
      {"theta beyond a_hi", {-1e-9, 2.0, 0.0}, 0.0},
  };
  for (const auto &c : cases) EXPECT_EQ(point_in_ring_sector(c.point, m, s), c.expected) << c.name;
}

TEST(RingSector, AngleBoundsAreInclusive) {
  // Directions that atan2 gives exactly: 0, 90, 180 (and -90 as 270).
  const RingSector quarter = {2.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 90.0};
  EXPECT_EQ(inside({1.0, 0.0, 0.5}, quarter), 1.0);   // theta = a_lo = 0
  EXPECT_EQ(inside({0.0, 1.0, 0.5}, quarter), 1.0);   // theta = a_hi = 90
  EXPECT_EQ(inside({-1.0, 0.0, 0.5}, quarter), 0.0);  // 180
  const RingSector shifted = {2.0, 0.0, 0.0, 0.0, 1.0, 0.0, -90.0, 0.0};
  EXPECT_EQ(inside({0.0, -1.0, 0.5}, shifted), 1.0);  // 270 compared as -90 = a_lo
}

TEST(RingSector, RangesAcrossZero) {
  EXPECT_EQ(inside(at(1.5, 350), ring(-30, 30)), 1.0);
  EXPECT_EQ(inside(at(1.5, 20), ring(-30, 30)), 1.0);
  EXPECT_EQ(inside(at(1.5, 180), ring(-30, 30)), 0.0);
  EXPECT_EQ(inside(at(1.5, 10), ring(330, 390)), 0.0);  // a_lo not negative: 10 < 330
  EXPECT_EQ(inside(at(1.5, 340), ring(330, 390)), 1.0);
}

TEST(RingSector, FullCircleHoldsEveryDirection) {
  for (int degrees = -180; degrees <= 360; degrees += 15)
    EXPECT_EQ(inside(at(1.5, degrees), ring(0, 360)), 1.0) << degrees;
}

// The direction of a unit-radius point as the test computes it, in [0, 360].
double normalised_degrees(double x, double y) {
  const double theta = std::atan2(y, x) * kDegreesPerRadian;
  return theta < 0 ? theta + 360.0 : theta;
}

// A point about the origin whose computed direction is exactly `degrees`.
RingPoint point_at_exact_direction(double degrees) {
  const double radians = degrees / kDegreesPerRadian;
  const double x = std::cos(radians);
  double y = std::sin(radians);
  for (int step = 0; step < 1000000 && normalised_degrees(x, y) != degrees; ++step)
    y = std::nextafter(y, normalised_degrees(x, y) < degrees ? 1.0 : -1.0);
  EXPECT_EQ(normalised_degrees(x, y), degrees);
  return {x, y, 0.5};
}

TEST(RingSector, ShiftSubtracts360AndNeverSnapsToTheLowerBound) {
  const RingSector from_minus_30 = {2.0, 0.0, 0.0, 0.0, 1.0, 0.0, -30.0, 30.0};
  EXPECT_EQ(inside(point_at_exact_direction(330.0), from_minus_30), 1.0);  // 330 - 360 = -30
  // 359.9 - 360 rounds to -0.10000000000002274, just below a_lo = -0.1.
  const RingSector from_minus_tenth = {2.0, 0.0, 0.0, 0.0, 1.0, 0.0, -0.1, 10.0};
  EXPECT_EQ(inside(point_at_exact_direction(359.9), from_minus_tenth), 0.0);
}

TEST(RingSector, PointOnTheAxis) {
  const RingSector solid = {2.0, 0.0, 5.0, 5.0, 1.0, 0.0, 0.0, 90.0};
  EXPECT_EQ(inside({5.0, 5.0, 0.5}, solid), 1.0);
  EXPECT_EQ(inside({5.0, 5.0, 1.5}, solid), 0.0);
  RingSector from_ten = solid;
  from_ten.angle_start = 10.0;
  EXPECT_EQ(inside({5.0, 5.0, 0.5}, from_ten), 0.0);
}

TEST(RingSector, InvertedWallHoldsNothing) {
  const RingMargin shrink = {0.0, -0.6, 0.0};  // wall 1..2 becomes 1.6..1.4
  for (double r = 1.0; r <= 2.0; r += 0.05)
    EXPECT_EQ(point_in_ring_sector(at(r, 45), shrink, ring(0, 90)), 0.0) << r;
}

TEST(RingSector, NaNAnywhereIsOutside) {
  const double point[3] = {11.5, 20.0, 0.5};
  const double margin[3] = {0.0, 0.0, 0.0};
  const double sector[8] = {2.0, 1.0, 10.0, 20.0, 1.0, 0.0, -10.0, 10.0};
  ASSERT_EQ(point_in_ring_sector(ring_point_from(point), ring_margin_from(margin),
                                 ring_sector_from(sector)),
            1.0);
  for (int which = 0; which < 14; ++which) {
    double values[14];
    std::copy(point, point + 3, values);
    std::copy(margin, margin + 3, values + 3);
    std::copy(sector, sector + 8, values + 6);
    values[which] = kNaN;
    EXPECT_EQ(point_in_ring_sector(ring_point_from(values), ring_margin_from(values + 3),
                                   ring_sector_from(values + 6)),
              0.0)
        << "NaN at value " << which;
  }
}

}  // namespace
