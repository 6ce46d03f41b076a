// The membership test itself: the known answers, every direction of a full
// ring, the shift across 0 degrees, an inverted wall and NaN in every value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../fuzz/ring_sector_reference.h"
#include "ring_sector.h"
#include "ring_sector_cases.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

double inside(const RingPoint &p, const RingSector &s, const RingMargin &m = {0, 0, 0}) {
  return point_in_ring_sector(p, m, s);
}

// The module and the fuzzers' reference both give the known answers.
TEST(RingSector, KnownAnswers) {
  for (const MembershipCase &c : membership_cases()) {
    EXPECT_EQ(inside(c.point, c.sector, c.margin), c.expected) << c.name;
    const std::vector<double> point = as_values(c.point), margin = as_values(c.margin),
                              sector = as_values(c.sector);
    EXPECT_EQ(fuzz::ring_sector_reference(point.data(), margin.data(), sector.data()),
              c.expected)
        << "reference: " << c.name;
  }
}

TEST(RingSector, FullCircleHoldsEveryDirection) {
  for (int degrees = -180; degrees <= 360; degrees += 15)
    EXPECT_EQ(inside(at(ring(0, 360), 1.5, degrees), ring(0, 360)), 1.0) << degrees;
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

TEST(RingSector, InvertedWallHoldsNothing) {
  const RingMargin shrink = {0.0, -0.6, 0.0};  // wall 1..2 becomes 1.6..1.4
  for (double r = 1.0; r <= 2.0; r += 0.05)
    EXPECT_EQ(inside(at(ring(0, 90), r, 45), ring(0, 90), shrink), 0.0) << r;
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
