// The iteration through the module on random meshes, and the sweep-limit
// conversion; every way a solve stops is in laplace_relax_outputs_test.cpp.
#include <gtest/gtest.h>

#include <limits>

#include "relax.h"
#include "relax_reference.h"

namespace {

// The conversion's edges, beyond those the solves run into.
TEST(RelaxSolve, SweepLimitConversionEdges) {
  EXPECT_EQ(sweep_limit_from_double(2147483647.9), 2147483647);
  EXPECT_EQ(sweep_limit_from_double(-2147483648.9), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(sweep_limit_from_double(-7.9), -7);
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
