// laplace_relax on every way out that is not a plain return: an interrupt at
// each drawnow, a failed scratch allocation, and arrays far too large to make
// (the gateway tests refuse every other bad argument). Under AddressSanitizer
// a leak on any of them fails the program at exit.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "forced_path.h"
#include "relax_reference.h"
#include "scratch_failure.h"

namespace {

using standin::CallResult;
using standin::Value;

enum { MAX_SWEEPS, TOLERANCE, POTENTIAL, COEFFICIENT, NODE_FLAG, NEIGHBOURS };

const size_t kInt32Max = std::numeric_limits<int32_t>::max();

// Checks what every call must leave behind, whatever its way out.
CallResult checked_call(int nlhs, const std::vector<Value> &args,
                        const standin::EvalHook &on_eval = {}) {
  CallResult result = standin::call(mexFunction, nlhs, args, on_eval);
  EXPECT_EQ(standin::live_arrays(), 0u);
  EXPECT_TRUE(result.inputs_unchanged);
  return result;
}

void expect_refused(const CallResult &result, const std::string &mnemonic) {
  ASSERT_TRUE(result.error) << mnemonic;
  EXPECT_EQ(result.error->identifier, "laplace_relax:" + mnemonic);
  EXPECT_FALSE(result.error->message.empty());
  EXPECT_TRUE(result.console.empty());
  EXPECT_TRUE(result.outputs.empty());
}

void expect_reference_result(const CallResult &result, const Mesh &m, int32_t sweeps,
                             double tolerance) {
  ASSERT_FALSE(result.error) << result.error->message;
  ASSERT_FALSE(result.interrupted);
  const ReferenceSolve expected = reference_solve(m, sweeps, tolerance);
  EXPECT_TRUE(same_bits(result.output().real, expected.potential));
  EXPECT_EQ(result.printed(), expected.console);
}

// A solve of 250 sweeps asks for drawnow four times: after the reports of
// sweeps 0, 100 and 200 and after the stopping message. An interrupt at each
// unwinds the call; the next call is unaffected.
TEST(RelaxRobustness, InterruptAtEveryDrawnowUnwindsTheCall) {
  for (int ncols : {1, 3, 9}) {
    const Mesh m = padded_chain(ncols);
    const auto args = m.arguments(250, -1.0);  // the tolerance is never met
    const std::string full = reference_solve(m, 250, -1.0).console;
    for (int nlhs = 0; nlhs <= 3; ++nlhs) {
      for (int stop_at = 1; stop_at <= 4; ++stop_at) {
        SCOPED_TRACE("ncols " + std::to_string(ncols) + " nlhs " + std::to_string(nlhs) +
                     " drawnow " + std::to_string(stop_at));
        int evals = 0;
        const CallResult result = checked_call(nlhs, args, [&](const std::string &command) {
          EXPECT_EQ(command, "drawnow");
          if (++evals == stop_at) throw standin::Interrupt{};
        });
        EXPECT_TRUE(result.interrupted);
        EXPECT_FALSE(result.error);
        EXPECT_TRUE(result.outputs.empty());
        EXPECT_EQ(evals, stop_at);
        EXPECT_EQ(full.compare(0, result.printed().size(), result.printed()), 0);
        expect_reference_result(checked_call(nlhs, args), m, 250, -1.0);
      }
    }
  }
}

TEST(RelaxRobustness, FailedScratchAllocationRaisesOutOfMemory) {
  const Mesh m = padded_chain(2);
  for (int nlhs = 0; nlhs <= 3; ++nlhs) {
    const size_t asked = scratch_failure::requests();
    scratch_failure::fail_next();
    const CallResult failed = checked_call(nlhs, m.arguments(20, 0.0));
    EXPECT_EQ(scratch_failure::requests(), asked + 1);
    expect_refused(failed, "outOfMemory");
    expect_reference_result(checked_call(nlhs, m.arguments(20, 0.0)), m, 20, 0.0);
  }
}

// The fast sweep's working memory comes after the gateway's scratch: when any
// of it cannot be had, the call still solves, on the plain sweep.
TEST(RelaxRobustness, FailedFastPathMemoryFallsBackToThePlainSweep) {
  std::mt19937_64 rng(5);
  const Mesh m = random_mesh(rng, false, 40, 9);
  for (RelaxPath path : {RelaxPath::FastAscending, RelaxPath::FastLevels}) {
    const forced_path::Scope forced({path});
    const size_t asked = scratch_failure::requests();
    checked_call(1, m.arguments(30, 0.0));
    const size_t per_call = scratch_failure::requests() - asked;
    ASSERT_GT(per_call, 1u) << "the fast path takes memory of its own";
    for (size_t failing = 2; failing <= per_call; ++failing) {
      scratch_failure::fail_request(failing);
      expect_reference_result(checked_call(1, m.arguments(30, 0.0)), m, 30, 0.0);
    }
    scratch_failure::disarm();
  }
}

// Arrays described by their dimensions only: refused without a look at their
// data, or, where the sizes fit the 32-bit counts, taken as far as reading it.
TEST(RelaxRobustness, SizesAtThe32BitEdges) {
  const size_t two31 = kInt32Max + 1, two32 = size_t{1} << 32;
  struct Case {
    const char *name;
    int slot;
    std::vector<size_t> dims;
    const char *mnemonic;  // null: accepted, so the module copies it
  };
  const Case cases[] = {
      {"potential 2^31 x 1", POTENTIAL, {two31, 1}, "tooLarge"},
      {"potential 1 x 2^31", POTENTIAL, {1, two31}, "tooLarge"},
      {"potential 2^32+4 x 1 (4 rows if wrapped)", POTENTIAL, {two32 + 4, 1}, "tooLarge"},
      {"potential 2^16 x 2^15 = 2^31 entries", POTENTIAL, {1u << 16, 1u << 15}, "tooLarge"},
      {"potential 46341 x 46341", POTENTIAL, {46341, 46341}, "tooLarge"},
      {"potential 46340 x 46340", POTENTIAL, {46340, 46340}, nullptr},
      {"potential 1 x (2^31 - 1)", POTENTIAL, {1, kInt32Max}, nullptr},
      {"node_flag 2^31 x 1", NODE_FLAG, {two31, 1}, "tooLarge"},
      {"node_flag 2^32+1 x 1 (1 row if wrapped)", NODE_FLAG, {two32 + 1, 1}, "tooLarge"},
      {"node_flag 2^31 x 1 x 2", NODE_FLAG, {two31, 1, 2}, "notMatrix"},
      {"neighbours 2^31 x 2", NEIGHBOURS, {two31, 2}, "tooLarge"},
      {"neighbours 4 x 2^32+2 (K = 2 if wrapped)", NEIGHBOURS, {4, two32 + 2}, "tooLarge"},
      {"coefficient 2^40 x 1", COEFFICIENT, {size_t{1} << 40, 1}, nullptr},
      {"tolerance 2^33 x 2^3", TOLERANCE, {size_t{1} << 33, 8}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Value> args = padded_chain(1).arguments(20, 0.0);
    if (c.slot == POTENTIAL) {  // a mesh without swept nodes fits any potential
      args[NODE_FLAG] = standin::matrix(0, 1, {});
      args[NEIGHBOURS] = standin::matrix(0, 1, {});
    }
    args[c.slot] = standin::hollow(c.dims);
    const size_t asked = scratch_failure::requests();
    const CallResult result = checked_call(1, args);
    if (c.mnemonic) {
      EXPECT_EQ(scratch_failure::requests(), asked);
      EXPECT_FALSE(result.violation) << *result.violation;
      expect_refused(result, c.mnemonic);
    } else {
      EXPECT_TRUE(result.violation) << "accepted, yet its data was never reached";
    }
  }
}

// An empty potential asks for no sweep work, however many columns it has:
// the call must not take a scratch row of 2^31 - 1 doubles per neighbour.
TEST(RelaxRobustness, EmptyPotentialWithTheMostColumns) {
  Mesh m;
  m.nrows = 0;
  m.ncols = static_cast<int>(kInt32Max);
  m.nbrows = 0;
  m.K = 6;
  for (int nlhs : {1, 3}) {
    const CallResult result = checked_call(nlhs, m.arguments(5, 0.0));
    ASSERT_FALSE(result.error) << result.error->message;
    EXPECT_EQ(result.output().dims, (std::vector<size_t>{0, kInt32Max}));
    EXPECT_EQ(result.printed(), reference_solve(m, 5, 0.0).console);
  }
}

// Ten million free nodes in a ring, K = 1, where only the last entry is bad
// (or the last coefficient is missing): the whole table is checked before any
// scratch is taken.
TEST(RelaxRobustness, TenMillionRowsWithOneBadEntryAtTheEnd) {
  const int rows = 10000000;
  std::vector<Value> args(6);
  args[MAX_SWEEPS] = standin::scalar(1);
  args[TOLERANCE] = standin::scalar(0);
  args[POTENTIAL] = standin::column(std::vector<double>(rows, 0.5));
  args[COEFFICIENT] = standin::column(std::vector<double>(rows, 1.0));
  args[NODE_FLAG] = standin::column(std::vector<double>(rows, -1.0));
  std::vector<double> next(rows);
  for (int i = 0; i < rows; ++i) next[i] = (i + 1) % rows + 1;
  args[NEIGHBOURS] = standin::column(next);

  struct Case {
    const char *mnemonic;
    std::string message;
    int slot;
    Value value;
  };
  std::vector<double> past_the_end = next, short_coefficient(rows - 1, 1.0);
  past_the_end.back() = rows + 1.0;
  const Case cases[] = {
      {"neighbourIndex",
       "neighbours (argument 6) entry (10000000,1) of free node 10000000 is 10000001; node numbers "
       "run from 1 to 10000000.",
       NEIGHBOURS, standin::column(past_the_end)},
      {"tooFewValues",
       "coefficient (argument 4) has 9999999 values; free node 9999999 names node 10000000 in "
       "neighbours (argument 6).",
       COEFFICIENT, standin::column(short_coefficient)},
  };
  for (const Case &c : cases) {
    std::vector<Value> bad = args;
    bad[c.slot] = c.value;
    const size_t asked = scratch_failure::requests();
    const CallResult result = checked_call(1, bad);
    expect_refused(result, c.mnemonic);
    EXPECT_EQ(result.error->message, c.message);
    EXPECT_EQ(scratch_failure::requests(), asked);
  }
}

}  // namespace
