#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "relax.h"
#include "relax_reference.h"

namespace {

using standin::ConsoleEvent;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const std::string kPrecision = "stopping criterion: calculation precision reached\n";
const std::string kLimit = "stopping criterion: maximum iteration number reached\n";

standin::CallResult solve(const Mesh &m, double max_sweeps, double tolerance) {
  return standin::call(mexFunction, 1, m.arguments(max_sweeps, tolerance));
}

std::vector<ConsoleEvent> printed_then_drawnow(std::initializer_list<std::string> lines) {
  std::vector<ConsoleEvent> events;
  for (const auto &text : lines) events.push_back({ConsoleEvent::Print, text});
  events.push_back({ConsoleEvent::Eval, "drawnow"});
  return events;
}

TEST(RelaxSolve, ToleranceMetAfterFirstSweepReportsThenStops) {
  const auto result = solve(line_mesh(5), 100, 1.0);
  ASSERT_FALSE(result.error);
  std::vector<ConsoleEvent> expected = printed_then_drawnow({"it=0\n", "delta=+2e-01\n"});
  const auto stop = printed_then_drawnow({kPrecision});
  expected.insert(expected.end(), stop.begin(), stop.end());
  EXPECT_EQ(result.console, expected);
}

TEST(RelaxSolve, ReportsEveryHundredSweepsThenTheLimit) {
  const Mesh m = line_mesh(60);
  const auto result = solve(m, 250, 0.0);
  ASSERT_FALSE(result.error);
  const ReferenceSolve expected = reference_solve(m, 250, 0.0);
  EXPECT_EQ(result.printed(), expected.console);
  EXPECT_EQ(result.console.size(), 3u * 3 + 2);  // three reports, one stop, each with drawnow
  EXPECT_TRUE(same_bits(result.output().real, expected.potential));
  EXPECT_TRUE(result.inputs_unchanged);
}

TEST(RelaxSolve, EmptyPotentialReportsMinusOneAndStops) {
  for (const auto &dims : {std::pair{0, 3}, std::pair{4, 0}}) {
    Mesh m;
    m.nrows = dims.first;
    m.ncols = dims.second;
    m.potential.assign(m.nrows * m.ncols, 0.0);
    m.coefficient = {};
    m.nbrows = 0;
    m.K = 1;
    const auto result = solve(m, 10, -0.5);
    ASSERT_FALSE(result.error) << result.error->message;
    EXPECT_EQ(result.printed(), "it=0\ndelta=-1e+00\n" + kPrecision);
    EXPECT_EQ(result.output().dims, (std::vector<size_t>{size_t(m.nrows), size_t(m.ncols)}));
  }
}

TEST(RelaxSolve, ToleranceRules) {
  struct Case {
    const char *name;
    double tolerance;
    std::string console;
  };
  const Case cases[] = {
      {"NaN tolerance never meets the precision rule", kNaN, "it=0\ndelta=+2e-01\n" + kLimit},
      {"zero tolerance runs to the limit", 0.0, "it=0\ndelta=+2e-01\n" + kLimit},
  };
  for (const auto &c : cases) {
    const auto result = solve(line_mesh(5), 3, c.tolerance);
    EXPECT_EQ(result.printed(), c.console) << c.name;
  }
}

TEST(RelaxSolve, NaNChangesAreIgnoredAndUnchangedFiniteEntriesCountZero) {
  Mesh m = line_mesh(4);
  m.potential = {0.0, kNaN, kNaN, 1.0};  // free nodes stay NaN: every change is NaN
  const auto result = solve(m, 5, 1e-3);
  EXPECT_EQ(result.printed(), "it=0\ndelta=+0e+00\n" + kPrecision);
}

TEST(RelaxSolve, SweepLimitConversions) {
  struct Case {
    double max_sweeps;
    int sweeps;
  };
  const Case cases[] = {{0, 0},    {-3, 0},         {0.7, 0},   {-0.5, 0},
                        {kNaN, 0}, {kInf, 0},       {-kInf, 0}, {2147483648.0, 0},
                        {-2147483649.0, 0}, {2.9, 2}, {1, 1},   {3, 3}};
  const Mesh m = line_mesh(30);
  for (const auto &c : cases) {
    const auto result = solve(m, c.max_sweeps, 0.0);
    const ReferenceSolve expected = reference_solve(m, c.sweeps, 0.0);
    EXPECT_EQ(result.printed(), c.sweeps == 0 ? kLimit : expected.console) << c.max_sweeps;
    EXPECT_TRUE(same_bits(result.output().real, expected.potential)) << c.max_sweeps;
  }
  EXPECT_EQ(sweep_limit_from_double(2147483647.9), 2147483647);
  EXPECT_EQ(sweep_limit_from_double(-2147483648.9), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(sweep_limit_from_double(-7.9), -7);
}

TEST(RelaxSolve, NoSweepPrintsOnlyTheLimitMessage) {
  const auto result = solve(line_mesh(5), 0, 1.0);
  EXPECT_EQ(result.console, printed_then_drawnow({kLimit}));
  EXPECT_EQ(result.output().real, line_mesh(5).potential);
}

TEST(RelaxSolve, MatchesReferenceOnRandomMeshes) {
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 400; ++trial) {
    const Mesh m = random_mesh(rng);
    const double tolerance = trial % 3 == 0 ? 1e-3 : 0.0;
    const auto result = solve(m, 120, tolerance);
    ASSERT_FALSE(result.error) << result.error->message;
    const ReferenceSolve expected = reference_solve(m, 120, tolerance);
    ASSERT_EQ(result.printed(), expected.console) << "trial " << trial;
    ASSERT_TRUE(same_numbers(result.output().real, expected.potential)) << "trial " << trial;
  }
}

}  // namespace
