// The inside_ring_sector entry point as a host calls it: the 1x1 answer, the
// shapes it accepts, and every argument it refuses, with its identifier.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ring_sector.h"
#include "ring_sector_cases.h"
#include "standin_host.h"

namespace {

using standin::ArrayClass;
using standin::CallResult;
using standin::Value;

// Serves both as filler where a value must not be read and as the result of a failed call: NaN
// compares unequal to every number, itself included.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Positions in the list that arguments() builds; the order of the two must stay the same, since
// the refusal cases replace an argument by this index.
enum { POINT, MARGIN, SECTOR };

// A quarter ring of radii 1..2 about the origin, heights 0..1, and a point in it.
const std::vector<double> kPoint = {1.0, 1.0, 0.5};
const std::vector<double> kMargin = {0.0, 0.0, 0.0};
// In RingSector's order: radii 2 and 1, centre (0, 0), heights 1 and 0, angles 0 to 90. kPoint
// lies at r = sqrt(2), about 1.414, direction 45 degrees and height 0.5, so with zero margins it
// is inside by a clear distance from every bound.
const std::vector<double> kSector = {2.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 90.0};

std::vector<Value> arguments(const std::vector<double> &point = kPoint,
                             const std::vector<double> &margin = kMargin,
                             const std::vector<double> &sector = kSector) {
  return {standin::row(point), standin::row(margin), standin::row(sector)};
}

// Every call in these tests passes through here, so the checks on leftover arrays, altered inputs
// and console text hold for refused calls as well as successful ones. They are EXPECTs because
// gtest's ASSERT macros cannot be used in a function that returns a value.
CallResult run(const std::vector<Value> &args, int nlhs = 1) {
  CallResult result = standin::call(mexFunction, nlhs, args);
  EXPECT_EQ(standin::live_arrays(), 0u);
  EXPECT_TRUE(result.inputs_unchanged);
  EXPECT_TRUE(result.console.empty());
  return result;
}

// The answer of a successful call, which must be a real 1x1 double.
double answer(const std::vector<Value> &args) {
  const CallResult result = run(args);
  if (result.error) ADD_FAILURE() << result.error->message;
  // ADD_FAILURE does not leave the function, so this return keeps the missing output from being
  // read; the NaN then fails the caller's comparison too.
  if (result.error) return kNaN;
  const Value &out = result.output();
  EXPECT_EQ(out.array_class, ArrayClass::Double);
  EXPECT_EQ(out.dims, (std::vector<size_t>{1, 1}));
  EXPECT_TRUE(out.imag.empty());
  EXPECT_FALSE(out.sparse);
  // The shape check above does not stop the function, so at(0) throws on an empty array instead of
  // reading past its end.
  return out.real.at(0);
}

// The vectors must hold at least 3, 3 and 8 values, as the readers take that many without a length
// to check.
double direct(const std::vector<double> &p, const std::vector<double> &m,
              const std::vector<double> &s) {
  return point_in_ring_sector(ring_point_from(p.data()), ring_margin_from(m.data()),
                              ring_sector_from(s.data()));
}

TEST(InsideRingSectorGateway, AnswersAsTheMembershipTest) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> coordinate(-3.0, 3.0), angle(-90.0, 360.0);
  for (int trial = 0; trial < 300; ++trial) {
    const std::vector<double> p = {coordinate(rng), coordinate(rng), coordinate(rng)};
    // Margins fall on both sides of zero, so bounds move inward as well as outward: about -0.75 to
    // 0.75 for the lengths and -4.5 to 18 degrees for the angle.
    const std::vector<double> m = {coordinate(rng) / 4, coordinate(rng) / 4, angle(rng) / 20};
    const double start = angle(rng);
    // A start below 0 reaches the wrapped directions: with start -30 and no angular margin, a
    // direction of 340 is at least 330 and is tested as -20.
    const std::vector<double> s = {2.5, 0.5, 0.3, -0.2, 1.0, -1.0, start, start + 120.0};
    // Exact equality is right here, as the direct answer is either 1.0 or 0.0, with no rounding to
    // allow for.
    EXPECT_EQ(answer(arguments(p, m, s)), direct(p, m, s)) << "trial " << trial;
  }
}

// The random trials only show that the gateway agrees with the function; here each case brings its
// own expected answer, so an error common to both would show.
TEST(InsideRingSectorGateway, KnownAnswers) {
  for (const MembershipCase &c : membership_cases())
    EXPECT_EQ(answer(arguments(as_values(c.point), as_values(c.margin), as_values(c.sector))),
              c.expected)
        << c.name;
}

TEST(InsideRingSectorGateway, RowsColumnsAndExtraValuesServeEqually) {
  const std::vector<double> far = {9.0, 9.0, 9.0};
  struct Case {
    const char *name;
    std::vector<Value> args;
    double expected;
  };
  // All cases hold the same leading values, so only shape and length differ; the 2 x 4 sector
  // passes its eight values in storage order.
  const Case cases[] = {
      {"columns", {standin::column(kPoint), standin::column(kMargin), standin::column(kSector)},
       1.0},
      {"matrices", {standin::matrix(3, 1, kPoint), standin::matrix(1, 3, kMargin),
                    standin::matrix(2, 4, kSector)}, 1.0},
      {"extra values ignored",
       arguments({1.0, 1.0, 0.5, 9.0, kNaN}, {0.0, 0.0, 0.0, kNaN}, [] {
         std::vector<double> s = kSector;
         // The sector grows to 11 values; a NaN taken for any bound would turn the expected 1.0
         // into 0.0.
         s.insert(s.end(), {kNaN, -1.0, 5.0});
         return s;
       }()), 1.0},
  };
  for (const auto &c : cases) EXPECT_EQ(answer(c.args), c.expected) << c.name;
}

// Only the class label changes, while values and shape stay, so a relabelled argument of full
// length can be refused for its class alone.
Value of_class(ArrayClass array_class, Value value) {
  value.array_class = array_class;
  return value;
}

TEST(InsideRingSectorGateway, EveryBadArgumentIsRefusedWithItsIdentifier) {
  // Starts from a valid list, so the replaced slot is the one thing wrong with the call.
  auto with = [](int slot, Value value) {
    std::vector<Value> args = arguments();
    args[slot] = std::move(value);
    return args;
  };
  Value complex_margin = standin::row(kMargin);
  // The imaginary parts are all zero: their presence is what must be refused, not their size.
  complex_margin.imag = {0.0, 0.0, 0.0};
  Value sparse_sector = standin::column(kSector);
  sparse_sector.sparse = true;
  Value cube_point;
  // Six values are more than the three a point needs, so the refusal must come from the third
  // dimension and not from the count.
  cube_point.dims = {1, 3, 2};
  cube_point.real.assign(6, 0.5);
  struct Case {
    const char *name;
    std::vector<Value> args;
    int nlhs;
    const char *identifier;
  };
  // Extra arguments are refused before any argument is looked at: a bad one
  // among them, or two outputs asked for, does not change the identifier.
  auto plus = [](std::vector<Value> args, size_t extra) {
    args.resize(args.size() + extra, standin::scalar(0));
    return args;
  };
  // Some cases also fix the order of the checks: the struct sector holds one value, too few as
  // well, yet must be refused for its class.
  const Case cases[] = {
      {"no arguments", {}, 1, "nargin"},
      {"two arguments", {standin::row(kPoint), standin::row(kMargin)}, 1, "nargin"},
      {"four arguments", plus(arguments(), 1), 1, "nargin"},
      {"43 arguments", plus(arguments(), 40), 1, "nargin"},
      {"four arguments, no output", plus(arguments(), 1), 0, "nargin"},
      {"four arguments, two outputs", plus(arguments(), 1), 2, "nargin"},
      {"four arguments, an int32 point", plus(with(POINT, of_class(ArrayClass::Int32,
                                                                   standin::row(kPoint))), 1),
       1, "nargin"},
      {"four arguments, a short sector", plus(with(SECTOR, standin::row({2.0})), 1), 1,
       "nargin"},
      {"two outputs", arguments(), 2, "nargout"},
      {"int32 point", with(POINT, of_class(ArrayClass::Int32, standin::row(kPoint))), 1,
       "notDouble"},
      {"single margin", with(MARGIN, of_class(ArrayClass::Single, standin::row(kMargin))), 1,
       "notDouble"},
      {"logical sector", with(SECTOR, of_class(ArrayClass::Logical, standin::row(kSector))), 1,
       "notDouble"},
      {"char point", with(POINT, of_class(ArrayClass::Char, standin::row(kPoint))), 1,
       "notDouble"},
      {"cell margin", with(MARGIN, of_class(ArrayClass::Cell, standin::row(kMargin))), 1,
       "notDouble"},
      {"struct sector", with(SECTOR, of_class(ArrayClass::Struct, standin::scalar(0))), 1,
       "notDouble"},
      {"complex margin", with(MARGIN, complex_margin), 1, "complex"},
      {"sparse sector", with(SECTOR, sparse_sector), 1, "sparse"},
      {"3-D point", with(POINT, cube_point), 1, "notMatrix"},
      {"empty point", with(POINT, standin::empty()), 1, "tooFewValues"},
      {"two point values", with(POINT, standin::row({1.0, 1.0})), 1, "tooFewValues"},
      {"two margin values", with(MARGIN, standin::column({0.0, 0.0})), 1, "tooFewValues"},
      {"seven sector values",
       with(SECTOR, standin::row({2.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0})), 1, "tooFewValues"},
  };
  for (const auto &c : cases) {
    const CallResult result = run(c.args, c.nlhs);
    // ASSERT ends the test at the first call that is accepted, because the next line reads the
    // error.
    ASSERT_TRUE(result.error) << c.name;
    EXPECT_EQ(result.error->identifier, std::string("inside_ring_sector:") + c.identifier)
        << c.name;
    // A refused call must not hand back a partial result.
    EXPECT_TRUE(result.outputs.empty()) << c.name;
  }
}

TEST(InsideRingSectorGateway, MessageNamesTheArgumentAndTheCount) {
  std::vector<Value> four = arguments();
  four.push_back(standin::scalar(0));
  EXPECT_EQ(run(four).error->message,
            "3 arguments expected, got 4. Usage: inside = inside_ring_sector(point, margin, "
            "sector)");
  const CallResult result = run({standin::row(kPoint), standin::row(kMargin),
                                 standin::row({2.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0})});
  ASSERT_TRUE(result.error);
  // The message counts arguments from 1, so the sector, slot 2 in this file's enum, is argument 3;
  // the seven values given lack angle_end.
  EXPECT_EQ(result.error->message, "sector (argument 3) needs at least 8 values, got 7.");
}

}  // namespace
