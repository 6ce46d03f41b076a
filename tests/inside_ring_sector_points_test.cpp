// inside_ring_sector_points through the stand-in host: every row answered
// exactly as point_in_ring_sector answers that point, and the argument checks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "ring_sector.h"
#include "ring_sector_cases.h"
#include "standin_host.h"

namespace {

using standin::Value;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// An N x 3 matrix from one point a row.
Value points_matrix(const std::vector<RingPoint> &points) {
  // Zero points are allowed: the loop is skipped and the result is a 0 x 3 matrix without values.
  const size_t n = points.size();
  std::vector<double> values(3 * n);
  for (size_t r = 0; r < n; ++r) {
    // The host's arrays are stored column by column, so all x come first, then all y, then all z.
    // For two points the vector is x0, x1, y0, y1, z0, z1, and y1 sits at 1 + 2 = 3.
    values[r] = points[r].x;
    values[r + n] = points[r].y;
    values[r + 2 * n] = points[r].z;
  }
  return standin::matrix(n, 3, values);
}

// Makes one call with one output requested. The margin goes in as a row and the sector as a
// column, so tests that use this helper cover one pairing of orientations; ShapesOfTheResult
// covers others.
standin::CallResult test_points(const std::vector<RingPoint> &points, const RingMargin &margin,
                                const RingSector &sector) {
  return standin::call(mexFunction, 1,
                       {points_matrix(points), standin::row(as_values(margin)),
                        standin::column(as_values(sector))});
}

// The module's answers must be the one-point test's, row by row, in an N x 1 result.
void expect_rows_match_one_point_test(const std::vector<RingPoint> &points,
                                      const RingMargin &margin, const RingSector &sector,
                                      const std::string &label) {
  const auto result = test_points(points, margin, sector);
  // An ASSERT in a void helper returns from the helper only, so the calling test goes on with its
  // next margin or trial. The label tells which one failed.
  ASSERT_FALSE(result.error) << label << ": " << result.error->message;
  EXPECT_TRUE(result.inputs_unchanged) << label;
  const Value &inside = result.output();
  // The shape is checked before the loop because the loop indexes the result by point number.
  ASSERT_EQ(inside.dims, (std::vector<size_t>{points.size(), 1})) << label;
  for (size_t r = 0; r < points.size(); ++r) {
    // The expected value comes from calling the one-point function directly, with the same structs
    // that were flattened into the call's arguments, so a mistake in the order of the flattened
    // fields would show up here too.
    const double expected = point_in_ring_sector(points[r], margin, sector);
    ASSERT_EQ(inside.real[r], expected) << label << ", row " << r;
    // Bit for bit, so -0.0 could not pass for 0.0.
    ASSERT_EQ(std::signbit(inside.real[r]), std::signbit(expected)) << label << ", row " << r;
  }
}

TEST(InsideRingSectorPoints, KnownAnswers) {
  for (const MembershipCase &c : membership_cases()) {
    const auto result = test_points({c.point}, c.margin, c.sector);
    ASSERT_FALSE(result.error) << c.name;
    // Whole vectors are compared, so a result with more or fewer than one value fails as well as a
    // wrong answer.
    EXPECT_EQ(result.output().real, std::vector<double>{c.expected}) << c.name;
  }
}

// Every row of one call, on boundary points mixed in one matrix with
// their neighbours one step away, against the one-point test.
TEST(InsideRingSectorPoints, BoundaryRowsMatchTheOnePointTest) {
  // The sector runs from -30 to 30 degrees, across the zero direction, so a plain start-to-end
  // comparison on angles taken in 0 to 360 would go wrong here. In the grid below, 330 and 350
  // degrees name the same directions as -30 and -10.
  const RingSector wrap = {2.0, 1.0, 0.0, 0.0, 1.0, 0.0, -30.0, 30.0};
  std::vector<RingPoint> points;
  // The radii 0.75 and 2.25 lie exactly 0.25 outside the sector's radii 1 and 2, the size of the
  // margins used further down, and r = 0 puts points on the axis, where the angle has no meaning.
  // The grid has 6 * 7 * 5 = 210 positions.
  for (double r : {0.0, 0.75, 1.0, 1.5, 2.0, 2.25})
    for (double degrees : {-30.0, -10.0, 0.0, 30.0, 180.0, 330.0, 350.0})
      for (double z : {-0.25, 0.0, 0.5, 1.0, 1.25}) {
        const RingPoint p = at(wrap, r, degrees, z);
        points.push_back(p);
        // One representable step in x and y with z kept, then one step in z alone, so a rounding
        // difference of a single unit at a limit can flip an answer and be seen. With these two,
        // the grid gives 630 rows.
        points.push_back({std::nextafter(p.x, kInf), std::nextafter(p.y, -kInf), p.z});
        points.push_back({p.x, p.y, std::nextafter(p.z, kInf)});
      }
  // One NaN in each coordinate in turn, the other two being ordinary values, so the handling of
  // each coordinate is tested by itself.
  points.push_back({kNaN, 0.0, 0.5});
  points.push_back({1.5, kNaN, 0.5});
  points.push_back({1.5, 0.0, kNaN});
  // The same 633 rows run with no margin and then with margins of equal size and opposite sign, so
  // the limits are met exactly and from both directions.
  for (const RingMargin &margin : {RingMargin{0, 0, 0}, RingMargin{0.25, 0.25, 5.0},
                                   RingMargin{-0.25, -0.25, -5.0}})
    expect_rows_match_one_point_test(points, margin, wrap, "boundary grid");
}

// Random sectors (angles below 0, above 360, fractional), margins of either
// sign, and points in and around each, NaN now and then.
TEST(InsideRingSectorPoints, RandomRowsMatchTheOnePointTest) {
  // The fixed seed makes a failing trial repeatable. The engine's numbers are set by the C++
  // standard but the distributions' results are not, so another standard library may give other
  // trials for the same seed.
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> unit(0.0, 1.0), centre(-5.0, 5.0);
  // The count may be 0, so a trial can also send an empty 0 x 3 matrix.
  std::uniform_int_distribution<int> percent(0, 99), count_dist(0, 300);
  for (int trial = 0; trial < 200; ++trial) {
    RingSector s;
    s.r_outer = 0.5 + 3.0 * unit(rng);
    // About one trial in five has no hole. Otherwise the factor is below 1, which keeps the inner
    // radius from exceeding the outer one.
    s.r_inner = percent(rng) < 20 ? 0.0 : s.r_outer * unit(rng);
    s.x_centre = centre(rng);
    s.y_centre = centre(rng);
    s.z_bottom = centre(rng);
    // The height is added to the bottom, so the top is never below it, and the two differ by at
    // most 2.
    s.z_top = s.z_bottom + 2.0 * unit(rng);
    // The start lies from -180 up to 360 and the end at most a full turn after it, so an end can
    // come near 720. A start of 300 with a width of 120 ends at 420, which wraps past 360.
    s.angle_start = -180.0 + 540.0 * unit(rng);
    s.angle_end = s.angle_start + 360.0 * unit(rng);
    // The first two margins lie within 0.1 of zero and the third within 5. Values in braces are
    // evaluated from left to right, so the order of the random draws is fixed.
    const RingMargin m = {0.2 * (unit(rng) - 0.5), 0.2 * (unit(rng) - 0.5),
                          10.0 * (unit(rng) - 0.5)};
    std::vector<RingPoint> points(count_dist(rng));
    for (auto &p : points) {
      // The points fill a square reaching 1.2 outer radii from the centre on each side, and
      // heights from 0.5 below the bottom to 0.5 above the top, so they can fall on both sides of
      // the limits.
      p = {s.x_centre + 1.2 * s.r_outer * (2.0 * unit(rng) - 1.0),
           s.y_centre + 1.2 * s.r_outer * (2.0 * unit(rng) - 1.0),
           s.z_bottom - 0.5 + (s.z_top - s.z_bottom + 1.0) * unit(rng)};
      // The order of these three steps matters: a point moved to the axis loses a NaN in x but
      // keeps one in z, so an axis point with a NaN height can also occur.
      if (percent(rng) < 3) p.x = kNaN;
      if (percent(rng) < 3) p.z = kNaN;
      if (percent(rng) < 5) p = {s.x_centre, s.y_centre, p.z};  // on the axis
    }
    expect_rows_match_one_point_test(points, m, s, "trial " + std::to_string(trial));
  }
}

TEST(InsideRingSectorPoints, ShapesOfTheResult) {
  // The quarter from 0 to 90 degrees, used by both calls below.
  const RingSector s = ring(0, 90);
  const std::vector<double> margin = {0, 0, 0};
  // No points is a valid request, not an error: the answer keeps its one column and has no rows.
  // The sector is passed as a row here, unlike in test_points.
  const auto none = standin::call(mexFunction, 1,
                                  {standin::matrix(0, 3, {}), standin::row(margin),
                                   standin::row(as_values(s))});
  ASSERT_FALSE(none.error) << none.error->message;
  EXPECT_EQ(none.output().dims, (std::vector<size_t>{0, 1}));

  // Margin and sector as columns with extra values; no output requested.
  std::vector<double> long_sector = as_values(s);
  // The surplus value is NaN so that using it by mistake would be likely to disturb the answers
  // instead of passing unnoticed.
  long_sector.push_back(kNaN);
  // With zero outputs requested the module must still hand back its first result. Of the two
  // points, the one at 45 degrees lies inside the quarter and the one at 135 outside, hence 1 and
  // 0.
  const auto extras = standin::call(mexFunction, 0,
                                    {points_matrix({at(s, 1.5, 45), at(s, 1.5, 135)}),
                                     standin::column({0, 0, 0, kNaN}),
                                     standin::column(long_sector)});
  ASSERT_FALSE(extras.error) << extras.error->message;
  EXPECT_EQ(extras.output().real, (std::vector<double>{1.0, 0.0}));
  EXPECT_EQ(standin::live_arrays(), 0u);
}

TEST(InsideRingSectorPoints, ArgumentErrors) {
  const std::vector<double> sector = as_values(ring(0, 90));
  const Value points = points_matrix({{11.5, 20.0, 0.5}});
  const Value margin = standin::row({0, 0, 0});
  // Each bad value starts as a copy of a good one and differs in one property, so the identifier
  // that comes back belongs to that property alone.
  Value single = points;
  single.array_class = standin::ArrayClass::Single;
  Value complex = points;
  // The imaginary part is present but all zero: its presence alone must lead to the refusal.
  complex.imag.assign(complex.real.size(), 0.0);
  Value sparse = points;
  sparse.sparse = true;
  // The 12 values are relabelled as 2 x 3 x 2. The second dimension is 3, so a check of the column
  // count alone would let this through.
  Value three_d = standin::matrix(2, 6, std::vector<double>(12, 0.0));
  three_d.dims = {2, 3, 2};
  Value logical_margin = margin;
  logical_margin.array_class = standin::ArrayClass::Logical;
  struct Case {
    const char *mnemonic;
    int nlhs;
    std::vector<Value> args;
  };
  // Extra arguments are refused before any argument is looked at.
  const Value extra = standin::scalar(0);
  // Cases with two faults fix the order of the checks. Four inputs with two outputs must give
  // nargin, not nargout, and a single-class matrix with an extra argument must give nargin, not
  // notDouble.
  const Case cases[] = {
      {"nargin", 1, {points, margin}},
      {"nargin", 1, {}},
      {"nargin", 1, {points, margin, standin::row(sector), extra}},
      {"nargin", 0, {points, margin, standin::row(sector), extra}},
      {"nargin", 2, {points, margin, standin::row(sector), extra}},
      {"nargin", 1, {single, margin, standin::row(sector), extra}},
      {"nargin", 1, {standin::column({1, 2, 3}), margin, standin::row(sector), extra, extra}},
      {"nargin", 1, std::vector<Value>(40, points)},
      {"nargout", 2, {points, margin, standin::row(sector)}},
      {"notDouble", 1, {single, margin, standin::row(sector)}},
      {"notDouble", 1, {points, logical_margin, standin::row(sector)}},
      {"complex", 1, {complex, margin, standin::row(sector)}},
      {"sparse", 1, {sparse, margin, standin::row(sector)}},
      {"notMatrix", 1, {three_d, margin, standin::row(sector)}},
      {"pointColumns", 1, {standin::column({11.5, 20.0, 0.5}), margin, standin::row(sector)}},
      {"pointColumns", 1, {standin::matrix(1, 2, {1, 2}), margin, standin::row(sector)}},
      {"pointColumns", 1, {standin::matrix(1, 4, {1, 2, 3, 4}), margin, standin::row(sector)}},
      {"pointColumns", 1, {standin::empty(), margin, standin::row(sector)}},
      {"tooFewValues", 1, {points, standin::row({0, 0}), standin::row(sector)}},
      {"tooFewValues",
       1,
       {points, margin, standin::row(std::vector<double>(sector.begin(), sector.end() - 1))}},
  };
  for (const auto &c : cases) {
    const auto result = standin::call(mexFunction, c.nlhs, c.args);
    // Stops the test if the call succeeded, since the next line reads through the error.
    ASSERT_TRUE(result.error) << c.mnemonic;
    EXPECT_EQ(result.error->identifier, std::string("inside_ring_sector_points:") + c.mnemonic)
        << result.error->message;
    // A refused call must leave nothing behind: no output, no changed input and no array still
    // allocated.
    EXPECT_TRUE(result.outputs.empty()) << c.mnemonic;
    EXPECT_TRUE(result.inputs_unchanged) << c.mnemonic;
    EXPECT_EQ(standin::live_arrays(), 0u) << c.mnemonic;
  }
  // Three numbers in a column look like a point but are three rows of one column, so the message
  // must report 1 column.
  const auto columns = standin::call(mexFunction, 1,
                                     {standin::column({1, 2, 3}), margin, standin::row(sector)});
  EXPECT_EQ(columns.error->message,
            "points (argument 1) must have 3 columns (x, y, z; one point a row), got 1.");
}

}  // namespace
