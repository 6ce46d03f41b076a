// The fast sweep against the plain one and the reference, bit for bit, on
// every path relax_solve can take and every kernel this CPU runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "forced_path.h"
#include "relax.h"
#include "relax_console.h"
#include "relax_fast.h"
#include "direct_solve.h"
#include "relax_reference.h"
#include "scratch_failure.h"
#include "test_environment.h"

// How test names show a kernel.
void PrintTo(FastIsa isa, std::ostream *out) {
  *out << (isa == FastIsa::Avx512 ? "AVX-512" : isa == FastIsa::Avx2 ? "AVX2" : "baseline");
}

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct Path {
  SweepPath sweep;
  std::string name;
};

// The plain sweep first, then every way relax_solve can sweep with `isa`'s
// kernel.
std::vector<Path> paths_with(FastIsa isa) {
  std::vector<Path> paths = {{{RelaxPath::Plain, isa}, "plain"}};
  const struct { PlanWeights weights; const char *name; } weights[] = {
      {PlanWeights::Gathered, "gathered"}, {PlanWeights::Stored, "stored"}};
  for (const auto &w : weights) {
    const std::string named = std::string(", ") + w.name + " weights";
    paths.push_back({{RelaxPath::FastAscending, isa, 0, w.weights}, "ascending" + named});
    paths.push_back({{RelaxPath::FastLevels, isa, 0, w.weights}, "levels" + named});
    paths.push_back({{RelaxPath::FastLevels, isa, 5, w.weights}, "levels in blocks of 5" + named});
  }
  paths.push_back({{RelaxPath::FastLevels, isa, INT32_MAX}, "levels in one block"});
  paths.push_back({{RelaxPath::Automatic, isa}, "automatic"});
  return paths;
}

// The tests below run once per kernel; a kernel wider than the CPU runs is
// reported as skipped.
class RelaxFast : public ::testing::TestWithParam<FastIsa> {
 protected:
  void SetUp() override {
    if (GetParam() > best_fast_isa()) GTEST_SKIP() << "this CPU does not run the kernel";
  }
};

std::string kernel_name(const ::testing::TestParamInfo<FastIsa> &info) {
  switch (info.param) {
    case FastIsa::Avx512: return "Avx512";
    case FastIsa::Avx2: return "Avx2";
    default: return "Baseline";
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, RelaxFast,
                         ::testing::Values(FastIsa::Baseline, FastIsa::Avx2, FastIsa::Avx512),
                         kernel_name);

using Solved = DirectSolve;

Solved solve_on(const Path &path, const Mesh &m, int32_t max_sweeps, double tolerance,
                double omega) {
  return solve_directly(m, max_sweeps, tolerance, fixed_factor(omega, path.sweep));
}

bool same_double(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every path of `paths` gives the potential, transcript and outcome of the
// first, the plain path, and that gives the reference's, with
// over-relaxation factor `omega`.
void expect_paths_agree(const std::vector<Path> &paths, const Mesh &m, int32_t max_sweeps,
                        double tolerance, const std::string &what, double omega = 1.0) {
  const ReferenceSolve reference = reference_solve(m, max_sweeps, tolerance, omega);
  const Solved plain = solve_on(paths.front(), m, max_sweeps, tolerance, omega);
  ASSERT_TRUE(same_numbers(plain.potential, reference.potential)) << what;
  ASSERT_EQ(plain.printed(), reference.console) << what;
  ASSERT_EQ(plain.outcome.sweeps, reference.sweeps) << what;
  ASSERT_TRUE(same_double(plain.outcome.max_change, reference.max_change)) << what;
  for (const Path &path : paths) {
    const Solved fast = solve_on(path, m, max_sweeps, tolerance, omega);
    ASSERT_TRUE(same_numbers(fast.potential, plain.potential)) << what << ", " << path.name;
    ASSERT_EQ(fast.console, plain.console) << what << ", " << path.name;
    ASSERT_EQ(fast.outcome.sweeps, plain.outcome.sweeps) << what << ", " << path.name;
    ASSERT_EQ(fast.outcome.omega, omega) << what << ", " << path.name;
    ASSERT_TRUE(same_double(fast.outcome.max_change, plain.outcome.max_change))
        << what << ", " << path.name << ": " << fast.outcome.max_change << " vs "
        << plain.outcome.max_change;
  }
}

void expect_all_paths_agree(FastIsa isa, const Mesh &m, int32_t max_sweeps, double tolerance,
                            const std::string &what, double omega = 1.0) {
  expect_paths_agree(paths_with(isa), m, max_sweeps, tolerance, what, omega);
}

TEST_P(RelaxFast, EveryPathMatchesOnRandomMeshes) {
  std::mt19937_64 rng(41);
  for (int trial = 0; trial < 600; ++trial) {
    // Up to 19 fields: every lane width with every remainder.
    Mesh m = random_mesh(rng, trial % 4 != 0, 40, trial % 2 ? 6 : 19);
    if (trial % 5 == 0)  // two NaN operands meet in + and *
      for (double &c : m.coefficient)
        if (rng() % 6 == 0) c = rng() % 2 ? kNaN : -kInf;
    const double tolerance = trial % 3 == 0 ? 1e-3 : 0.0;
    expect_all_paths_agree(GetParam(), m, 1 + trial % 7, tolerance,
                           "trial " + std::to_string(trial));
  }
}

// An nx x ny (x nz) grid with fixed faces, K = 4 or 6, numbered row by row
// or in a random order; awkward values in the potential.
Mesh grid(std::mt19937_64 &rng, int nx, int ny, int nz, int ncols, bool random_numbers) {
  const int n = nx * ny * nz;
  std::vector<int> number(n);  // 0-based node number of grid point p
  std::iota(number.begin(), number.end(), 0);
  if (random_numbers) std::shuffle(number.begin(), number.end(), rng);
  Mesh m;
  m.nrows = m.nbrows = n;
  m.ncols = ncols;
  m.K = nz > 1 ? 6 : 4;
  for (int e = 0; e < n * ncols; ++e) m.potential.push_back(awkward_value(rng));
  for (int i = 0; i < n; ++i) m.coefficient.push_back(awkward_coefficient(rng));
  m.node_flag.assign(n, 0.0);
  m.neighbours.assign(static_cast<size_t>(n) * m.K, 0.0);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        const int p = x + nx * (y + ny * z);
        const bool face = x == 0 || y == 0 || x == nx - 1 || y == ny - 1 ||
                          (nz > 1 && (z == 0 || z == nz - 1));
        if (face) continue;
        const int i = number[p];
        m.node_flag[i] = -1.0;
        const int steps[] = {-1, 1, -nx, nx, -nx * ny, nx * ny};
        for (int k = 0; k < m.K; ++k) m.neighbours[i + k * n] = number[p + steps[k]] + 1;
      }
  return m;
}

TEST_P(RelaxFast, EveryPathMatchesOnGrids) {
  const scratch_failure::GuardPages guarded;
  std::mt19937_64 rng(5);
  for (int ncols : {1, 2, 3, 4, 5, 8, 9, 16, 17})
    for (bool random_numbers : {false, true}) {
      const std::string what = std::to_string(ncols) + " fields, " +
                               (random_numbers ? "random" : "row-by-row") + " numbers";
      expect_all_paths_agree(GetParam(), grid(rng, 9, 7, 1, ncols, random_numbers), 12, 0.0,
                             "2-D " + what);
      expect_all_paths_agree(GetParam(), grid(rng, 5, 4, 6, ncols, random_numbers), 12, 0.0,
                             "3-D " + what);
    }
}

// Over-relaxed sweeps, with factors below and above 1 and next to it, on
// random meshes with special values and on grids.
TEST_P(RelaxFast, EveryPathMatchesOverRelaxed) {
  const double factors[] = {0.3, 1.0 - 0x1p-53, 1.0 + 0x1p-52, 1.5, 1.9513};
  std::mt19937_64 rng(43);
  for (int trial = 0; trial < 300; ++trial) {
    Mesh m = random_mesh(rng, trial % 4 != 0, 40, trial % 2 ? 6 : 19);
    if (trial % 5 == 0)
      for (double &c : m.coefficient)
        if (rng() % 6 == 0) c = rng() % 2 ? kNaN : -kInf;
    const double omega = factors[trial % 5];
    expect_all_paths_agree(GetParam(), m, 1 + trial % 7, trial % 3 == 0 ? 1e-3 : 0.0,
                           "trial " + std::to_string(trial) + ", factor " + std::to_string(omega),
                           omega);
  }
  for (int ncols : {1, 2, 4, 5, 8, 16, 17})
    for (bool random_numbers : {false, true}) {
      const std::string what = std::to_string(ncols) + " fields, " +
                               (random_numbers ? "random" : "row-by-row") + " numbers";
      expect_all_paths_agree(GetParam(), grid(rng, 9, 7, 1, ncols, random_numbers), 12, 0.0,
                             "2-D " + what, 1.8);
      expect_all_paths_agree(GetParam(), grid(rng, 5, 4, 6, ncols, random_numbers), 12, 0.0,
                             "3-D " + what, 1.6);
    }
}

// The paths for mesh number `turn` of a large grid: the plain one, those
// whose work depends on the mesh's size (the level order with blocks sized
// from the mesh, with either weights, and the automatic path, which also
// judges the weights from the mesh) and, taking turns, one of the others:
// their orders do not change with the size, and the kernels they run, which
// fetch ahead at this size, are those of the paths run on every mesh.
std::vector<Path> large_grid_paths(FastIsa isa, int turn) {
  std::vector<Path> every_mesh, in_turn;
  for (const Path &path : paths_with(isa)) {
    const bool sized_from_mesh = path.sweep.path == RelaxPath::FastLevels &&
                                 path.sweep.block_nodes == 0;
    const bool always = path.sweep.path == RelaxPath::Plain ||
                        path.sweep.path == RelaxPath::Automatic || sized_from_mesh;
    (always ? every_mesh : in_turn).push_back(path);
  }
  every_mesh.push_back(in_turn[turn % in_turn.size()]);
  return every_mesh;
}

// The side of a large grid of `ncols` fields: 400 (160,000 nodes) where the
// rows outgrow the cache only at that size, so that the sweep fetches ahead
// (more than 1 MiB of rows with neighbours far apart in the numbering: one
// field numbered at random; more than 8 MiB numbered row by row: 8 and 9
// fields), else 200 (40,000 nodes): several fields numbered at random fetch
// ahead there too, and one or four numbered row by row fetch nothing at
// either size.
int large_grid_side(int ncols, bool random_numbers) {
  return (random_numbers ? ncols == 1 : ncols >= 8) ? 400 : 200;
}

// Grids of 40,000 nodes and more: the level order sizes its blocks from the
// mesh, in many blocks, and the rows outgrow the cache, so the sweep fetches
// ahead. Every plan and row array ends at a guard page: a read past any of
// them faults (fetching ahead hides it from the numbers). Emulated runs take
// every other mesh: each field count then still meets both numberings and
// both factors, and each path its turn.
TEST_P(RelaxFast, EveryPathMatchesOnLargeGrids) {
  const scratch_failure::GuardPages guarded;
  std::mt19937_64 rng(13);
  int turn = 0;
  const int field_counts[] = {1, 4, 8, 9};
  for (bool random_numbers : {false, true})
    for (int f = 0; f < 4; ++f)
      for (double omega : {1.0, 1.7}) {
        if (emulated_run() && (random_numbers + f + (omega != 1.0)) % 2 != 0) continue;
        const int ncols = field_counts[f];
        const int side = large_grid_side(ncols, random_numbers);
        const std::string what = std::to_string(side) + " x " + std::to_string(side) + ", " +
                                 std::to_string(ncols) + " fields, " +
                                 (random_numbers ? "random" : "row-by-row") + " numbers, factor " +
                                 std::to_string(omega);
        expect_paths_agree(large_grid_paths(GetParam(), turn++),
                           grid(rng, side, side, 1, ncols, random_numbers), 3, 0.0, what, omega);
      }
}

// A mesh of four rows: node 0 fixed, nodes 1 and 2 free (each reading 0, 1
// and 2), row 3 not swept; `values` are rows 0..3 of one field.
Mesh four_rows(std::vector<double> values) {
  Mesh m;
  m.nrows = 4;
  m.ncols = static_cast<int>(values.size()) / 4;
  m.potential = std::move(values);
  m.coefficient = {1, 1, 1, 1};
  m.node_flag = {0, -1, -1};
  m.nbrows = 3;
  m.K = 3;
  m.neighbours = {0, 1, 1, 0, 2, 2, 0, 3, 3};
  return m;
}

TEST_P(RelaxFast, LargestChangeKeepsItsMeaning) {
  struct Case {
    const char *name;
    Mesh mesh;
  };
  Mesh empty_rows = four_rows({});
  empty_rows.nrows = 0;
  empty_rows.node_flag.clear();
  empty_rows.nbrows = 0;
  Mesh all_nan = four_rows({kNaN, kNaN, kNaN, kNaN});
  Mesh all_free = four_rows({1, 2, 3, 4});
  all_free.nrows = 3;
  all_free.potential = {kNaN, kNaN, kNaN};
  all_free.node_flag = {-1, -1, -1};
  all_free.neighbours = {1, 1, 1, 2, 2, 2, 3, 3, 3};
  const Case cases[] = {
      {"no columns: nothing comparable", four_rows({})},
      {"no rows: nothing comparable", empty_rows},
      {"every entry NaN: nothing comparable", all_nan},
      {"every node free and NaN: nothing comparable", all_free},
      {"written NaN passed over, finite fixed node counts 0", four_rows({1, kNaN, kNaN, kInf})},
      {"infinite fixed and unswept entries passed over", four_rows({kInf, 1, 2, -kInf})},
      {"only the unswept row is finite", four_rows({kNaN, kNaN, kNaN, 5})},
      {"signed zeros everywhere", four_rows({-0.0, -0.0, 0.0, -0.0, 0.0, -0.0, -0.0, 0.0})},
      {"subnormals", four_rows({4.9e-324, -4.9e-324, 1e-310, 0.0})},
  };
  for (const auto &c : cases) {
    expect_all_paths_agree(GetParam(), c.mesh, 3, 0.0, c.name);
    expect_all_paths_agree(GetParam(), c.mesh, 2, 1e-3, c.name);
  }
}

TEST_P(RelaxFast, ChainOfNodesSeesNewValuesOfLowerNodes) {
  // One long chain: each node depends on the one before it, so the level
  // order is the ascending order; in reverse numbering no node waits.
  for (bool reversed : {false, true}) {
    Mesh m;
    const int n = 200;
    m.nrows = m.nbrows = n;
    m.ncols = 1;
    m.K = 2;
    m.potential.assign(n, 0.5);
    m.potential[0] = 0.0;
    m.potential[n - 1] = 1.0;
    m.coefficient.assign(n, 1.0);
    m.node_flag.assign(n, -1.0);
    m.node_flag[0] = m.node_flag[n - 1] = 0.0;
    m.neighbours.assign(2 * n, 0.0);
    for (int i = 1; i < n - 1; ++i) {
      m.neighbours[i] = reversed ? i + 2 : i;
      m.neighbours[i + n] = reversed ? i : i + 2;
    }
    expect_all_paths_agree(GetParam(), m, 150, 1e-9, reversed ? "reversed chain" : "chain");
  }
}

// Ways out of a call: the result equals the plain one through the gateway,
// and an interrupt from inside mexEvalString leaves no memory behind.
TEST_P(RelaxFast, GatewayResultsAndInterruptsOnEveryPath) {
  std::mt19937_64 rng(9);
  const Mesh m = grid(rng, 40, 30, 1, 3, true);
  const auto arguments = m.arguments(230, 0.0);
  std::optional<standin::CallResult> plain;
  for (const Path &path : paths_with(GetParam())) {
    const forced_path::Scope forced(path.sweep);
    const auto result = standin::call(mexFunction, 1, arguments);
    ASSERT_FALSE(result.error) << path.name;
    if (!plain) plain = result;
    EXPECT_TRUE(same_numbers(result.output().real, plain->output().real)) << path.name;
    EXPECT_EQ(result.console, plain->console) << path.name;
    EXPECT_TRUE(result.inputs_unchanged) << path.name;

    for (int stop_at : {1, 3, 4}) {  // the drawnow of sweep 0, 200, and the stop message
      int evals = 0;
      const auto interrupt = [&](const std::string &) {
        if (++evals == stop_at) throw standin::Interrupt{};
      };
      const auto interrupted = standin::call(mexFunction, 1, arguments, interrupt);
      EXPECT_TRUE(interrupted.interrupted) << path.name;
      EXPECT_TRUE(interrupted.inputs_unchanged) << path.name;
      EXPECT_EQ(standin::live_arrays(), 0u);
    }
  }
}

#if !defined(_WIN32)
// The guard the grid tests rely on: the byte after an array faults.
TEST(RelaxFastMemory, GuardedArraysEndAgainstAnInaccessiblePage) {
  const scratch_failure::GuardPages guarded;
  for (size_t count : {1, 3, 512, 1000}) {
    HeapArray<int32_t> array(static_cast<int32_t *>(relax_scratch_malloc(4 * count)));
    volatile int32_t *entries = array.get();
    for (size_t e = 0; e < count; ++e) entries[e] = static_cast<int32_t>(e);
    EXPECT_DEATH(static_cast<void>(entries[count]), "") << count << " entries";
  }
}
#endif

#if defined(__GLIBC__)
TEST(RelaxFastMemory, InterruptedCallsReleaseTheirMemory) {
  std::mt19937_64 rng(3);
  const Mesh m = grid(rng, 100, 100, 1, 2, false);  // compiled mesh of about 600 kB
  const auto arguments = m.arguments(50, 0.0);
  const auto interrupt = [](const std::string &) { throw standin::Interrupt{}; };
  standin::call(mexFunction, 1, arguments, interrupt);  // warms up the allocator
  const size_t before = mallinfo2().uordblks;
  for (int call = 0; call < 20; ++call) standin::call(mexFunction, 1, arguments, interrupt);
  EXPECT_LT(mallinfo2().uordblks, before + 100000);
}
#endif

}  // namespace
