// The iteration through the module on random meshes, the sweep-limit
// conversion and the pacing of yields; every way a solve stops is in
// laplace_relax_outputs_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "relax.h"
#include "relax_pacer.h"
#include "relax_reference.h"

namespace {

// The conversion's edges, beyond those the solves run into.
TEST(RelaxSolve, SweepLimitConversionEdges) {
  EXPECT_EQ(sweep_limit_from_double(2147483647.9), 2147483647);
  EXPECT_EQ(sweep_limit_from_double(-2147483648.9), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(sweep_limit_from_double(-7.9), -7);
}

// A reporter that notes the clock at each yield.
struct YieldLog final : RelaxReporter {
  std::vector<double> yields;
  std::vector<int32_t> reports;
  void progress(int32_t sweep, double) override { reports.push_back(sweep); }
  void stopped(RelaxStop) override {}
  void yield() override;
};

double g_now = 0.0;
int64_t g_clock_reads = 0;
double test_clock() {
  ++g_clock_reads;
  return g_now;
}
void YieldLog::yield() { yields.push_back(g_now); }

// Two seconds of steps of one length, from a microsecond to beyond the
// interval: a yield comes each kYieldSeconds of steps, late by at most one
// step or a few milliseconds, and the clock is read about once a millisecond
// at most, however short the steps.
TEST(RelaxSolve, PacerYieldsEveryIntervalAndReadsTheClockRarely) {
  const double interval = PacedReporter::kYieldSeconds;
  for (double step : {1e-6, 1e-4, 3e-3, 0.03, 0.3}) {
    g_now = 0.0;
    g_clock_reads = 0;
    YieldLog log;
    PacedReporter paced(log, test_clock);
    const int64_t steps = static_cast<int64_t>(2.0 / step);
    for (int64_t n = 0; n < steps; ++n) {
      g_now += step;
      paced.step();
    }
    ASSERT_GE(log.yields.size(), 2u) << step;
    double last = 0.0;
    for (double at : log.yields) {
      EXPECT_GE(at - last, interval - 1e-9) << "step " << step << ", yield at " << at;
      EXPECT_LE(at - last, interval + std::max(step, 4 * PacedReporter::kReadSeconds) + 1e-9)
          << "step " << step << ", yield at " << at;
      last = at;
    }
    EXPECT_LE(g_clock_reads, 2.0 / PacedReporter::kReadSeconds + 2 * log.yields.size() + 16)
        << step;
  }
}

// Slow steps bring the stride down to one read a step, never below: fast
// steps after them read the clock about once a millisecond again.
TEST(RelaxSolve, PacerStrideRecoversAfterSlowSteps) {
  g_now = 0.0;
  YieldLog log;
  PacedReporter paced(log, test_clock);
  auto run = [&](double step, double seconds) {
    for (int64_t n = 0, steps = static_cast<int64_t>(seconds / step); n < steps; ++n) {
      g_now += step;
      paced.step();
    }
  };
  run(1e-6, 0.5);
  run(0.05, 0.05 * 4 * PacedReporter::kMaxStride);  // the stride halves to 1 on the way
  g_clock_reads = 0;
  run(1e-6, 1.0);
  EXPECT_LE(g_clock_reads, 1.0 / PacedReporter::kReadSeconds + 64);
}

// The reports pass through, and their yields start the interval again.
TEST(RelaxSolve, PacerPassesReportsOnAndTheirYieldsCount) {
  g_now = 0.0;
  YieldLog log;
  PacedReporter paced(log, test_clock);
  for (int n = 1; n <= 30; ++n) {
    g_now = n * 0.01;
    if (n % 7 == 0) {
      paced.progress(n, 0.5);
      paced.yield();
    } else {
      paced.step();
    }
  }
  EXPECT_EQ(log.reports, (std::vector<int32_t>{7, 14, 21, 28}));
  // Only reported yields: none of the intervals between them reaches 0.1 s.
  EXPECT_EQ(log.yields, (std::vector<double>{0.07, 0.14, 0.21, 0.28}));
}

TEST(RelaxSolve, MatchesReferenceOnRandomMeshes) {
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 400; ++trial) {
    const Mesh m = random_mesh(rng);
    const double tolerance = trial % 3 == 0 ? 1e-3 : 0.0;
    const auto result = standin::call(mexFunction, 1, m.arguments(120, tolerance));
    ASSERT_FALSE(result.error) << result.error->message;
    const ReferenceSolve expected = reference_solve(m, 120, tolerance);
    ASSERT_EQ(result.printed(), expected.console) << "trial " << trial;
    ASSERT_TRUE(same_numbers(result.output().real, expected.potential)) << "trial " << trial;
  }
}

}  // namespace
