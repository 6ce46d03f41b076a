// The optional second and third outputs of laplace_relax: sweeps run and the
// largest change of the last sweep, and that asking for them changes nothing else.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "relax.h"
#include "relax_reference.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

Mesh empty_potential(int nrows, int ncols) {
  Mesh m;
  m.nrows = nrows;
  m.ncols = ncols;
  m.potential.assign(static_cast<size_t>(nrows) * ncols, 0.0);
  m.K = 1;
  return m;
}

bool same_double(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The scalar in an output slot, which must be a real 1x1 double.
double scalar_output(const standin::CallResult &result, size_t slot) {
  const standin::Value &value = result.output(slot);
  EXPECT_EQ(value.dims, (std::vector<size_t>{1, 1})) << "slot " << slot;
  EXPECT_TRUE(value.imag.empty()) << "slot " << slot;
  return value.real.at(0);
}

struct OutcomeCase {
  const char *name;
  Mesh mesh;
  double max_sweeps;
  double tolerance;
  std::optional<int> sweeps;          // known answer, where the case fixes it
  std::optional<double> max_change;   // known answer; NaN matches NaN
};

// Every case is checked against the reference solve bit for bit, and against
// its known answer where it has one.
TEST(LaplaceRelaxOutputs, SweepsAndLastChangeForEveryWayOfStopping) {
  const OutcomeCase cases[] = {
      {"tolerance met after the first sweep", line_mesh(5), 100, 1.0, 1, 0.25},
      {"tolerance met later", line_mesh(5), 1000, 1e-9, {}, {}},
      {"limit reached", line_mesh(60), 250, 0.0, 250, {}},
      {"limit 2.9 runs two", line_mesh(30), 2.9, 0.0, 2, {}},
      {"limit 0: no sweep", line_mesh(5), 0, 1.0, 0, kNaN},
      {"negative limit: no sweep", line_mesh(5), -4, 1.0, 0, kNaN},
      {"NaN limit: no sweep", line_mesh(5), kNaN, 1.0, 0, kNaN},
      {"empty potential, no rows", empty_potential(0, 3), 10, -0.5, 1, -1.0},
      {"empty potential, no columns", empty_potential(4, 0), 10, -0.5, 1, -1.0},
      {"empty potential, tolerance below -1", empty_potential(0, 2), 7, -2.0, 7, -1.0},
  };
  for (const auto &c : cases) {
    const auto result = standin::call(mexFunction, 3, c.mesh.arguments(c.max_sweeps, c.tolerance));
    ASSERT_FALSE(result.error) << c.name << ": " << result.error->message;
    const ReferenceSolve expected =
        reference_solve(c.mesh, sweep_limit_from_double(c.max_sweeps), c.tolerance);
    const double sweeps = scalar_output(result, 1);
    const double max_change = scalar_output(result, 2);
    EXPECT_EQ(sweeps, expected.sweeps) << c.name;
    EXPECT_TRUE(same_double(max_change, expected.max_change))
        << c.name << ": " << max_change << " vs " << expected.max_change;
    if (c.sweeps) {
      EXPECT_EQ(sweeps, *c.sweeps) << c.name;
    }
    if (c.max_change) {
      EXPECT_TRUE(std::isnan(*c.max_change) ? std::isnan(max_change) : max_change == *c.max_change)
          << c.name << ": " << max_change;
    }
  }
}

TEST(LaplaceRelaxOutputs, ConvergedSolveReportsAChangeBelowTheTolerance) {
  const auto result = standin::call(mexFunction, 3, line_mesh(8).arguments(10000, 1e-12));
  ASSERT_FALSE(result.error);
  const double sweeps = scalar_output(result, 1);
  EXPECT_GT(sweeps, 1.0);
  EXPECT_LT(sweeps, 10000.0);
  EXPECT_LT(scalar_output(result, 2), 1e-12);
  EXPECT_NE(result.printed().find("calculation precision reached"), std::string::npos);
}

// Asking for more outputs changes neither the potential nor the console, and
// the extra arrays are made only for the slots that were asked for.
TEST(LaplaceRelaxOutputs, ExtraOutputsLeaveResultAndConsoleAlone) {
  std::mt19937_64 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    const Mesh m = random_mesh(rng);
    const double tolerance = trial % 3 == 0 ? 1e-3 : 0.0;
    const double max_sweeps = trial % 7 == 0 ? 0 : 120;
    const auto args = m.arguments(max_sweeps, tolerance);
    const auto one = standin::call(mexFunction, 1, args);
    ASSERT_FALSE(one.error) << one.error->message;
    ASSERT_EQ(one.outputs.size(), 1u);
    // Six duplicated arguments, the snapshot and the result: nothing more.
    EXPECT_EQ(one.arrays_made, 8u);
    const ReferenceSolve expected =
        reference_solve(m, sweep_limit_from_double(max_sweeps), tolerance);

    for (int nlhs : {0, 2, 3}) {
      const auto many = standin::call(mexFunction, nlhs, args);
      ASSERT_FALSE(many.error) << many.error->message;
      ASSERT_TRUE(same_bits(many.output(0).real, one.output(0).real)) << "trial " << trial;
      EXPECT_EQ(many.output(0).dims, one.output(0).dims);
      ASSERT_EQ(many.console, one.console) << "trial " << trial;
      EXPECT_TRUE(many.inputs_unchanged);
      const size_t extra = nlhs > 1 ? static_cast<size_t>(nlhs - 1) : 0;
      EXPECT_EQ(many.arrays_made, one.arrays_made + extra) << "nlhs " << nlhs;
      if (nlhs >= 2) {
        ASSERT_EQ(scalar_output(many, 1), expected.sweeps) << "trial " << trial;
      }
      if (nlhs >= 3) {
        ASSERT_TRUE(same_double(scalar_output(many, 2), expected.max_change)) << "trial " << trial;
      }
    }
  }
}

TEST(LaplaceRelaxOutputs, InterruptedSolveWithAllOutputsLeavesNoArrays) {
  int evals = 0;
  const auto result = standin::call(mexFunction, 3, line_mesh(60).arguments(1000, 0.0),
                                    [&](const std::string &) {
                                      if (++evals == 2) throw standin::Interrupt{};
                                    });
  EXPECT_TRUE(result.interrupted);
  EXPECT_EQ(standin::live_arrays(), 0u);
}

TEST(LaplaceRelaxOutputs, FiveOutputsAreRefused) {
  const auto result = standin::call(mexFunction, 5, line_mesh(5).arguments(10, 0.0));
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->identifier, "laplace_relax:nargout");
  EXPECT_NE(result.error->message.find("at most 4 outputs"), std::string::npos)
      << result.error->message;
  EXPECT_TRUE(result.console.empty());
}

}  // namespace
