// How a solve stops, as the console and the optional second and third outputs
// of laplace_relax (sweeps run, the largest change of the last sweep) tell it,
// and that asking for those outputs changes nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "relax.h"
#include "relax_reference.h"

namespace {

using standin::ConsoleEvent;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const std::string kPrecision = "stopping criterion: calculation precision reached\n";
const std::string kLimit = "stopping criterion: maximum iteration number reached\n";

Mesh empty_potential(int nrows, int ncols) {
  Mesh m;
  m.nrows = nrows;
  m.ncols = ncols;
  m.potential.assign(static_cast<size_t>(nrows) * ncols, 0.0);
  m.K = 1;
  return m;
}

// Console events of printed text: a drawnow after each report (the "delta="
// line) and after the stopping message.
std::vector<ConsoleEvent> with_drawnows(const std::string &printed) {
  std::vector<ConsoleEvent> events;
  for (size_t begin = 0; begin < printed.size();) {
    const size_t newline = printed.find('\n', begin);
    const size_t end = newline == std::string::npos ? printed.size() : newline + 1;
    const std::string line = printed.substr(begin, end - begin);
    events.push_back({ConsoleEvent::Print, line});
    if (line.rfind("delta=", 0) == 0 || line.rfind("stopping criterion", 0) == 0)
      events.push_back({ConsoleEvent::Eval, "drawnow"});
    begin = end;
  }
  return events;
}

// The scalar in an output slot, which must be a real 1x1 double.
double scalar_output(const standin::CallResult &result, size_t slot) {
  const standin::Value &value = result.output(slot);
  EXPECT_EQ(value.dims, (std::vector<size_t>{1, 1})) << "slot " << slot;
  EXPECT_TRUE(value.imag.empty()) << "slot " << slot;
  return value.real.at(0);
}

bool same_double(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct StopCase {
  const char *name;
  Mesh mesh;
  double max_sweeps;
  double tolerance;
  const std::string &stop;            // the stopping message
  std::optional<std::string> console; // all printed text, where the case fixes it
  std::optional<int> sweeps;          // known answers, where the case fixes them
  std::optional<double> max_change;   // NaN matches NaN
};

// Every way a solve stops, with all three outputs: console, potential, sweeps
// and last change equal the reference solve's bit for bit and the known
// answers where a case has them; the solve converged exactly when the
// tolerance exceeds the reported change.
TEST(LaplaceRelaxOutputs, EveryWayOfStopping) {
  const std::string first_report = "it=0\ndelta=+2e-01\n";
  Mesh all_nan_changes = line_mesh(4);
  all_nan_changes.potential = {0.0, kNaN, kNaN, 1.0};  // free nodes stay NaN
  const StopCase cases[] = {
      {"tolerance met after the first sweep", line_mesh(5), 100, 1.0, kPrecision,
       first_report + kPrecision, 1, 0.25},
      {"tolerance met later", line_mesh(5), 1000, 1e-9, kPrecision, {}, {}, {}},
      {"tolerance met after thousands of sweeps", line_mesh(8), 10000, 1e-12, kPrecision, {}, {},
       {}},
      {"three reports, then the limit", line_mesh(60), 250, 0.0, kLimit, {}, 250, {}},
      {"NaN tolerance never meets the precision rule", line_mesh(5), 3, kNaN, kLimit,
       first_report + kLimit, 3, {}},
      {"zero tolerance runs to the limit", line_mesh(5), 3, 0.0, kLimit, first_report + kLimit, 3,
       {}},
      {"every change NaN: the unchanged fixed entries count 0", all_nan_changes, 5, 1e-3,
       kPrecision, "it=0\ndelta=+0e+00\n" + kPrecision, 1, 0.0},
      {"empty potential, no rows", empty_potential(0, 3), 10, -0.5, kPrecision,
       "it=0\ndelta=-1e+00\n" + kPrecision, 1, -1.0},
      {"empty potential, no columns", empty_potential(4, 0), 10, -0.5, kPrecision,
       "it=0\ndelta=-1e+00\n" + kPrecision, 1, -1.0},
      {"empty potential, tolerance -1: never met", empty_potential(0, 2), 7, -1.0, kLimit, {}, 7,
       -1.0},
      {"zero tolerance, zero change: never met", all_nan_changes, 5, 0.0, kLimit,
       "it=0\ndelta=+0e+00\n" + kLimit, 5, 0.0},
      {"limit 2.9 runs two", line_mesh(30), 2.9, 0.0, kLimit, {}, 2, {}},
      {"limit 1", line_mesh(30), 1, 0.0, kLimit, {}, 1, {}},
      {"limit 3", line_mesh(30), 3, 0.0, kLimit, {}, 3, {}},
      {"limit 0: no sweep", line_mesh(5), 0, 1.0, kLimit, kLimit, 0, kNaN},
      {"limit 0, two fields", padded_chain(2), 0, 0.0, kLimit, kLimit, 0, kNaN},
      {"limit -3: no sweep", line_mesh(5), -3, 1.0, kLimit, kLimit, 0, kNaN},
      {"limit 0.7: no sweep", line_mesh(5), 0.7, 1.0, kLimit, kLimit, 0, kNaN},
      {"limit -0.5: no sweep", line_mesh(5), -0.5, 1.0, kLimit, kLimit, 0, kNaN},
      {"NaN limit: no sweep", line_mesh(5), kNaN, 1.0, kLimit, kLimit, 0, kNaN},
      {"Inf limit: no sweep", line_mesh(5), kInf, 1.0, kLimit, kLimit, 0, kNaN},
      {"-Inf limit: no sweep", line_mesh(5), -kInf, 1.0, kLimit, kLimit, 0, kNaN},
      {"limit 2^31: no sweep", line_mesh(30), 2147483648.0, 0.0, kLimit, kLimit, 0, kNaN},
      {"limit -2^31 - 1: no sweep", line_mesh(30), -2147483649.0, 0.0, kLimit, kLimit, 0, kNaN},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = standin::call(mexFunction, 3, c.mesh.arguments(c.max_sweeps, c.tolerance));
    ASSERT_FALSE(result.error) << result.error->message;
    EXPECT_TRUE(result.inputs_unchanged);
    EXPECT_EQ(standin::live_arrays(), 0u);
    const ReferenceSolve expected =
        reference_solve(c.mesh, sweep_limit_from_double(c.max_sweeps), c.tolerance);

    EXPECT_EQ(result.printed(), expected.console);
    if (c.console) {
      EXPECT_EQ(result.printed(), *c.console);
    }
    EXPECT_EQ(result.console, with_drawnows(expected.console));
    const std::string &printed = result.printed();
    EXPECT_TRUE(printed.size() >= c.stop.size() &&
                printed.compare(printed.size() - c.stop.size(), c.stop.size(), c.stop) == 0)
        << printed;

    EXPECT_EQ(result.output(0).dims,
              (std::vector<size_t>{size_t(c.mesh.nrows), size_t(c.mesh.ncols)}));
    EXPECT_TRUE(same_numbers(result.output(0).real, expected.potential));
    const double sweeps = scalar_output(result, 1);
    const double max_change = scalar_output(result, 2);
    EXPECT_EQ(sweeps, expected.sweeps);
    EXPECT_TRUE(same_double(max_change, expected.max_change))
        << max_change << " vs " << expected.max_change;
    if (c.sweeps) {
      EXPECT_EQ(sweeps, *c.sweeps);
    }
    if (c.max_change) {
      EXPECT_TRUE(std::isnan(*c.max_change) ? std::isnan(max_change) : max_change == *c.max_change)
          << max_change;
    }
    EXPECT_EQ(c.tolerance > max_change, c.stop == kPrecision) << max_change;
  }
}

// Asking for more outputs changes neither the potential nor the console, and
// a call fills exactly the slots that were asked for (at least the first).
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
    const ReferenceSolve expected =
        reference_solve(m, sweep_limit_from_double(max_sweeps), tolerance);

    for (int nlhs : {0, 2, 3}) {
      const auto many = standin::call(mexFunction, nlhs, args);
      ASSERT_FALSE(many.error) << many.error->message;
      ASSERT_TRUE(same_bits(many.output(0).real, one.output(0).real)) << "trial " << trial;
      EXPECT_EQ(many.output(0).dims, one.output(0).dims);
      ASSERT_EQ(many.console, one.console) << "trial " << trial;
      EXPECT_TRUE(many.inputs_unchanged);
      ASSERT_EQ(many.outputs.size(), static_cast<size_t>(std::max(nlhs, 1)));
      for (const auto &slot : many.outputs) EXPECT_TRUE(slot.has_value()) << "nlhs " << nlhs;
      EXPECT_EQ(standin::live_arrays(), 0u);
      if (nlhs >= 2) {
        ASSERT_EQ(scalar_output(many, 1), expected.sweeps) << "trial " << trial;
      }
      if (nlhs >= 3) {
        ASSERT_TRUE(same_double(scalar_output(many, 2), expected.max_change)) << "trial " << trial;
      }
    }
  }
}

// The warning a solve must end with: the free nodes and fields where the
// result is not finite and the start was, counted here from the reference.
std::vector<standin::HostWarning> expected_warnings(const Mesh &m, const ReferenceSolve &solved) {
  int nodes = 0, fields = 0;
  std::vector<bool> field_hit(m.ncols, false);
  for (int i = 0; i < m.nnodes(); ++i) {
    bool node_hit = false;
    for (int c = 0; c < m.ncols; ++c) {
      const size_t e = i + static_cast<size_t>(c) * m.nrows;
      if (m.node_flag[i] != -1.0 || !std::isfinite(m.potential[e]) ||
          std::isfinite(solved.potential[e]))
        continue;
      node_hit = true;
      field_hit[c] = true;
    }
    nodes += node_hit;
  }
  fields = static_cast<int>(std::count(field_hit.begin(), field_hit.end(), true));
  if (nodes == 0) return {};
  const std::string message = "the solve left non-finite values at " + std::to_string(nodes) +
                              " free node" + (nodes == 1 ? "" : "s") + " in " +
                              std::to_string(fields) + " field" + (fields == 1 ? "" : "s") +
                              " that started finite.";
  return {{"laplace_relax:nonFinite", message}};
}

// A chain 0 - 1 - 2 - 3 - 4 with fixed ends, three fields.
Mesh chain_of_five() {
  Mesh m = line_mesh(5);
  m.ncols = 3;
  m.potential = {0, .5, .5, .5, 1, 0, .5, .5, .5, 1, 0, .5, .5, .5, 1};
  return m;
}

// Values a solve turns non-finite, after the same numbers and text as ever:
// the warning names how many free nodes and fields, and nothing else warns.
TEST(LaplaceRelaxOutputs, NonFiniteResultsWarnAfterTheSolve) {
  struct Case {
    const char *name;
    Mesh mesh;
    std::string message;  // empty: no warning
  };
  Mesh zero_weight = chain_of_five();  // node 2 and its neighbours weigh nothing
  zero_weight.coefficient = {1, 0, 0, 0, 1};
  Mesh infinite_end = chain_of_five();  // a fixed end at +Inf in the second field
  infinite_end.potential[9] = kInf;
  Mesh started_nan = chain_of_five();  // NaN from the start, at node 2's own row
  started_nan.coefficient = {1, 0, 0, 0, 1};
  started_nan.potential[2] = started_nan.potential[7] = started_nan.potential[12] = kNaN;
  Mesh unswept = chain_of_five();  // the NaN node is not swept: nothing is turned
  unswept.potential[4] = kNaN;
  unswept.node_flag = {0, -1, -1};
  const Case cases[] = {
      {"finite", chain_of_five(), ""},
      {"zero total weight",
       zero_weight,
       "the solve left non-finite values at 3 free nodes in 3 fields that started finite."},
      {"an infinite fixed end",
       infinite_end,
       "the solve left non-finite values at 3 free nodes in 1 field that started finite."},
      {"NaN where it started",
       started_nan,
       "the solve left non-finite values at 2 free nodes in 3 fields that started finite."},
      {"NaN in a row that is not swept", unswept, ""},
  };
  for (const Case &c : cases) {
    const ReferenceSolve expected = reference_solve(c.mesh, 50, 1e-9);
    ASSERT_EQ(expected_warnings(c.mesh, expected).empty(), c.message.empty()) << c.name;
    for (int nlhs : {0, 1, 4}) {
      const auto result = standin::call(mexFunction, nlhs, c.mesh.arguments(50, 1e-9));
      ASSERT_FALSE(result.error) << c.name << ": " << result.error->message;
      EXPECT_TRUE(same_numbers(result.output().real, expected.potential)) << c.name;
      EXPECT_EQ(result.printed(), expected.console) << c.name;
      EXPECT_EQ(result.console, with_drawnows(expected.console)) << c.name;
      if (c.message.empty()) {
        EXPECT_TRUE(result.warnings.empty()) << c.name;
      } else {
        ASSERT_EQ(result.warnings.size(), 1u) << c.name;
        EXPECT_EQ(result.warnings[0].identifier, "laplace_relax:nonFinite") << c.name;
        EXPECT_EQ(result.warnings[0].message, c.message) << c.name;
      }
    }
    // No sweep, no change; an interrupted solve never gets to the warning.
    EXPECT_TRUE(standin::call(mexFunction, 1, c.mesh.arguments(0, 1e-9)).warnings.empty());
    const auto interrupted =
        standin::call(mexFunction, 1, c.mesh.arguments(50, 1e-9),
                      [](const std::string &) { throw standin::Interrupt{}; });
    EXPECT_TRUE(interrupted.interrupted && interrupted.warnings.empty()) << c.name;
  }
}

// On random meshes with NaN, Inf and zero coefficients, every display level
// and factor: the warning is there exactly when the result has turned values.
TEST(LaplaceRelaxOutputs, NonFiniteWarningMatchesTheResultOnRandomMeshes) {
  std::mt19937_64 rng(23);
  int warned = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const Mesh m = random_mesh(rng);
    const double omega = trial % 3 == 0 ? 1.0 : 1.5;
    std::vector<standin::Value> args = m.arguments(60, 0.0);
    args.push_back(standin::text("Omega"));
    args.push_back(standin::scalar(omega));
    args.push_back(standin::text("Display"));
    args.push_back(standin::text(trial % 2 ? "off" : "final"));
    const auto result = standin::call(mexFunction, 1, args);
    ASSERT_FALSE(result.error) << result.error->message;
    const ReferenceSolve expected = reference_solve(m, 60, 0.0, omega);
    ASSERT_TRUE(same_numbers(result.output().real, expected.potential)) << "trial " << trial;
    ASSERT_EQ(result.warnings, expected_warnings(m, expected)) << "trial " << trial;
    warned += !result.warnings.empty();
  }
  EXPECT_GT(warned, 30) << "too few meshes turned a value to test the count";
  EXPECT_LT(warned, 270) << "too few meshes stayed finite";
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
