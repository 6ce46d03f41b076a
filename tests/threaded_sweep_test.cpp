// The sweeps on a team of threads against one thread, bit for bit: every
// output, the console and the factors of 'auto', on every kernel, and what
// is left when the host unwinds the call or memory runs out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>
#include <cstdio>
#include <cstring>
#include <thread>
#include <string>
#include <system_error>
#include <vector>

#if defined(__linux__)
#include <dirent.h>
#include <sys/resource.h>
#endif

#include "cell_numbering.h"
#include "direct_solve.h"
#include "multigrid_mesh.h"
#include "forced_path.h"
#include "relax_fast.h"
#include "relax_reference.h"
#include "scratch_failure.h"
#include "test_environment.h"

namespace {

const std::vector<int32_t> kThreadCounts = test_team_sizes();

bool same_double(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Threads of this process where the system lists them, else 0.
int running_threads() {
#if defined(__linux__)
  int count = 0;
  if (DIR *tasks = opendir("/proc/self/task")) {
    while (const dirent *entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
#else
  return 0;
#endif
}

// The threads of this process once those joined have left the system's
// list too: a joined thread has run its last instruction, but the system
// may list it a moment longer.
int threads_after_joins(int expected) {
  int count = running_threads();
  for (int retry = 0; retry < 200 && count != expected; ++retry) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    count = running_threads();
  }
  return count;
}

const TeamSplit kSplits[] = {TeamSplit::Fields, TeamSplit::Nodes, TeamSplit::Regions};

const char *split_name(TeamSplit split) {
  return split == TeamSplit::Fields ? "fields" : split == TeamSplit::Nodes ? "nodes" : "regions";
}

struct Factor {
  bool automatic;
  double omega;
};

RelaxOptions options_for(const Factor &factor, FastIsa isa, RelaxPath path, int32_t threads,
                         TeamSplit split = TeamSplit::Automatic) {
  RelaxOptions options = fixed_factor(factor.omega, {path, isa});
  options.auto_omega = factor.automatic;
  options.sweep_path.threads_at_any_size = true;
  options.sweep_path.split = split;
  options.threads = threads;
  return options;
}

// Every thread count, with the fields split among the threads or the
// nodes, gives one thread's potential, console and outcome.
void expect_threads_agree(const Mesh &m, int32_t max_sweeps, double tolerance,
                          const Factor &factor, FastIsa isa, RelaxPath path,
                          const std::string &what) {
  const DirectSolve one =
      solve_directly(m, max_sweeps, tolerance, options_for(factor, isa, path, 1));
  for (int32_t threads : kThreadCounts)
    for (TeamSplit split : kSplits) {
      if (split == TeamSplit::Fields && m.ncols < 2) continue;
      const DirectSolve team = solve_directly(m, max_sweeps, tolerance,
                                              options_for(factor, isa, path, threads, split));
      const std::string where = what + ", " + std::to_string(threads) + " threads, split by " +
                                split_name(split);
      ASSERT_TRUE(same_numbers(team.potential, one.potential)) << where;
      ASSERT_EQ(team.console, one.console) << where;
      ASSERT_EQ(team.outcome.sweeps, one.outcome.sweeps) << where;
      ASSERT_TRUE(same_double(team.outcome.max_change, one.outcome.max_change)) << where;
      ASSERT_TRUE(same_double(team.outcome.omega, one.outcome.omega)) << where;
    }
}

class ThreadedSweeps : public ::testing::TestWithParam<FastIsa> {
 protected:
  void SetUp() override {
    if (GetParam() > best_fast_isa()) GTEST_SKIP() << "this CPU does not run the kernel";
  }
};

INSTANTIATE_TEST_SUITE_P(ThreadedKernels, ThreadedSweeps,
                         ::testing::Values(FastIsa::Baseline, FastIsa::Avx2, FastIsa::Avx512),
                         [](const ::testing::TestParamInfo<FastIsa> &kernel) {
                           return kernel.param == FastIsa::Avx512 ? "Avx512"
                                  : kernel.param == FastIsa::Avx2 ? "Avx2"
                                                                : "Baseline";
                         });

const Factor kFactors[] = {{false, 1.0}, {false, 1.6}, {false, 0.7}, {true, 1.0}};

// Random meshes: one-way links, nodes naming themselves or a node twice,
// fixed and unswept rows, 1 to 16 fields.
TEST_P(ThreadedSweeps, RandomMeshesMatchOneThread) {
  std::mt19937_64 rng(71);
  for (int trial = 0; trial < 24; ++trial) {
    const Mesh m = random_mesh(rng, trial % 3 != 0, 60, 1 + trial % 16);
    const Factor factor = kFactors[trial % 4];
    expect_threads_agree(m, 1 + trial % 9, trial % 5 == 0 ? 1e-3 : 0.0, factor, GetParam(),
                         RelaxPath::Automatic, "trial " + std::to_string(trial));
  }
}

// Grids in row order (the levels run as diagonals across the members'
// ranges) and shuffled (every member waits for every lower one).
TEST_P(ThreadedSweeps, GridsMatchOneThread) {
  struct Case {
    int nx, ny, nz, ncols;
    bool shuffled;
  };
  const Case cases[] = {{13, 11, 1, 1, false}, {13, 11, 1, 5, true}, {13, 11, 1, 8, false},
                        {6, 6, 5, 16, false}, {6, 6, 5, 1, true}};
  std::mt19937_64 rng(72);
  int turn = 0;
  for (const Case &g : cases) {
    const std::string what = std::to_string(g.nx) + " x " + std::to_string(g.ny) + " x " +
                             std::to_string(g.nz) + ", " + std::to_string(g.ncols) + " fields" +
                             (g.shuffled ? ", shuffled" : "");
    expect_threads_agree(grid_mesh(g.nx, g.ny, g.nz, g.ncols, rng(), g.shuffled), 20, 0.0,
                         kFactors[turn++ % 4], GetParam(), RelaxPath::Automatic, what);
  }
}

// At the module's own sizes the team picks its order itself: regions on a
// shuffled grid and on one numbered in shuffled cells of rows, ranges on a
// grid in row order, with every member the calling process may have.
TEST(ThreadedSweeps, OrdersChosenAtFullSizeMatchOneThread) {
  struct Case {
    const char *what;
    Mesh mesh;
  };
  std::mt19937_64 rng(78);
  const Case cases[] = {{"shuffled 200 x 200", grid_mesh(200, 200, 1, 1, rng(), true)},
                        {"shuffled 160 x 160, 3 fields", grid_mesh(160, 160, 1, 3, rng(), true)},
                        {"200 x 200 in row order", grid_mesh(200, 200, 1, 1, rng(), false)}};
  for (const Case &c : cases) {
    RelaxOptions options = fixed_factor(1.5, {RelaxPath::Automatic, best_fast_isa()});
    const DirectSolve one = solve_directly(c.mesh, 40, 0.0, options);
    options.threads = 8;
    const DirectSolve team = solve_directly(c.mesh, 40, 0.0, options);
    EXPECT_TRUE(same_numbers(team.potential, one.potential)) << c.what;
    EXPECT_EQ(team.console, one.console) << c.what;
  }
}

// `m` with node i numbered number[i].
Mesh renumbered(const Mesh &m, const std::vector<int> &number) {
  Mesh out = m;
  const size_t n = m.nrows;
  for (size_t i = 0; i < n; ++i) {
    const size_t to = number[i];
    out.coefficient[to] = m.coefficient[i];
    out.node_flag[to] = m.node_flag[i];
    for (int f = 0; f < m.ncols; ++f) out.potential[to + f * n] = m.potential[i + f * n];
    for (int k = 0; k < m.K; ++k) {
      const double j = m.neighbours[i + k * n];
      out.neighbours[to + k * n] = j > 0 ? number[static_cast<size_t>(j) - 1] + 1 : j;
    }
  }
  return out;
}

// A side x side grid numbered by cells of 16 x 16 in random order, at
// random within each cell: neighbours near in the numbering within a cell,
// far across cells.
Mesh shuffled_cells(int side, uint64_t seed) {
  std::mt19937_64 rng(seed);
  return renumbered(grid_mesh(side, side, 1, 1, seed), shuffled_cell_numbering(side, rng));
}

// How the team orders a mesh for `members` members: by regions or by ranges.
bool ordered_by_regions(const Mesh &m, int32_t members) {
  const RelaxProblem p = {const_cast<double *>(m.potential.data()), m.coefficient.data(),
                          m.node_flag.data(), m.neighbours.data(), m.nrows, m.ncols,
                          m.nnodes(), m.nbrows, m.K};
  TeamOrder order;
  EXPECT_TRUE(order_for_team(p, members, false, TeamSplit::Automatic, false, nullptr, order));
  EXPECT_EQ(order.members, members);
  return order.by_regions;
}

// Ranges where each shares links with the one below it only, however wide
// the levels: 1000 x 1000 by rows on two members (250 nodes a member per
// level) had gone by regions at half one thread's speed. Regions where cells
// of the numbering are shuffled, however few the members.
TEST(ThreadedSweeps, TeamOrderByRangesOrRegions) {
  const Mesh rows = grid_mesh(1000, 1000, 1, 1, 91);
  EXPECT_FALSE(ordered_by_regions(rows, 2));
  EXPECT_FALSE(ordered_by_regions(rows, 8));
  const Mesh cells = shuffled_cells(300, 92);
  for (const int32_t members : {2, 4, 8}) EXPECT_TRUE(ordered_by_regions(cells, members)) << members;
}

// Mesh `b` numbered after `a`, the two unlinked.
Mesh side_by_side(const Mesh &a, const Mesh &b) {
  Mesh m = a;
  m.nrows = m.nbrows = a.nrows + b.nrows;
  auto columns = [](const std::vector<double> &x, const std::vector<double> &y, size_t xn,
                    size_t yn, int count, double offset) {
    std::vector<double> joined;
    for (int k = 0; k < count; ++k) {
      joined.insert(joined.end(), x.begin() + k * xn, x.begin() + (k + 1) * xn);
      for (size_t i = 0; i < yn; ++i) {
        const double v = y[k * yn + i];
        joined.push_back(v > 0 && offset > 0 ? v + offset : v);
      }
    }
    return joined;
  };
  m.potential = columns(a.potential, b.potential, a.nrows, b.nrows, a.ncols, 0);
  m.neighbours = columns(a.neighbours, b.neighbours, a.nrows, b.nrows, a.K, a.nrows);
  m.coefficient.insert(m.coefficient.end(), b.coefficient.begin(), b.coefficient.end());
  m.node_flag.insert(m.node_flag.end(), b.node_flag.begin(), b.node_flag.end());
  return m;
}

// Long solves to a tolerance: the team runs sweeps ahead of the reports and
// must end each run on the sweep where one thread stops. The settled grid
// first: its members' changes stay below the tolerance while the others'
// are above it.
TEST(ThreadedSweepRuns, StopWhereOneThreadStops) {
  std::mt19937_64 rng(75);
  Mesh settled = grid_mesh(12, 30, 1, 3, rng());
  std::fill(settled.potential.begin(), settled.potential.end(), 0.25);
  const Mesh cases[] = {grid_mesh(30, 30, 1, 1, rng()), grid_mesh(16, 16, 4, 4, rng()),
                        side_by_side(settled, grid_mesh(30, 18, 1, 3, rng()))};
  for (size_t c = 0; c < std::size(cases); ++c) {
    const Factor factor = {false, c == 0 ? 1.0 : 1.6};
    expect_threads_agree(cases[c], 3000, 1e-5, factor, best_fast_isa(), RelaxPath::Automatic,
                         "case " + std::to_string(c) + ", factor " + std::to_string(factor.omega));
  }
}

// 'auto' long enough to change its factor several times.
TEST(ThreadedSweepFactor, AutoDecidesAsOneThread) {
  std::mt19937_64 rng(73);
  expect_threads_agree(grid_mesh(24, 24, 1, 1, rng(), false), 250, 1e-12, {true, 1.0},
                       best_fast_isa(), RelaxPath::Automatic, "24 x 24, auto");
}

// The paths forced for one thread give the same bits with a team.
TEST(ThreadedSweepPaths, ForcedPathsMatchOneThread) {
  std::mt19937_64 rng(74);
  for (RelaxPath path : {RelaxPath::Plain, RelaxPath::FastAscending, RelaxPath::FastLevels})
    expect_threads_agree(grid_mesh(20, 20, 1, 2, rng(), true), 30, 0.0, {false, 1.3},
                         FastIsa::Avx512, path, "forced path");
}

// The options of a gateway call with `threads`.
std::vector<standin::Value> gateway_arguments(const Mesh &m, double max_sweeps,
                                              const char *omega_text, double omega,
                                              int32_t threads) {
  auto arguments = m.arguments(max_sweeps, 0.0);
  arguments.push_back(standin::text("Omega"));
  arguments.push_back(omega_text ? standin::text(omega_text) : standin::scalar(omega));
  arguments.push_back(standin::text("Threads"));
  arguments.push_back(standin::scalar(threads));
  return arguments;
}

TEST(ThreadedGateway, EveryOutputMatchesOneThread) {
  SweepPath any_size;
  any_size.threads_at_any_size = true;
  const forced_path::Scope forced(any_size);
  std::mt19937_64 rng(75);
  const Mesh m = grid_mesh(12, 10, 1, 3, rng(), true);
  for (const char *omega_text : {static_cast<const char *>(nullptr), "auto"}) {
    const auto one = standin::call(mexFunction, 4, gateway_arguments(m, 120, omega_text, 1.4, 1));
    ASSERT_FALSE(one.error);
    for (int32_t threads : kThreadCounts) {
      const auto team =
          standin::call(mexFunction, 4, gateway_arguments(m, 120, omega_text, 1.4, threads));
      ASSERT_FALSE(team.error) << threads;
      for (size_t slot = 0; slot < one.outputs.size(); ++slot)
        EXPECT_TRUE(same_numbers(team.outputs[slot]->real, one.outputs[slot]->real))
            << threads << " threads, output " << slot + 1;
      EXPECT_EQ(team.console, one.console) << threads;
      EXPECT_TRUE(team.inputs_unchanged);
    }
  }
}

// Teams at any size, split by `split`.
SweepPath team_at_any_size(TeamSplit split) {
  SweepPath path;
  path.threads_at_any_size = true;
  path.split = split;
  return path;
}

// An interrupt at each drawnow, and memory failing at each allocation of the
// call, with a team at work (split by `split`): no thread of the call is
// left, nor any array; a call whose team could not be had gives one
// thread's result.
void expect_no_thread_left(TeamSplit split) {
  const forced_path::Scope forced(team_at_any_size(split));
  std::mt19937_64 rng(76);
  const Mesh m = grid_mesh(20, 20, 1, 2, rng(), false);
  const auto arguments = gateway_arguments(m, 250, nullptr, 1.5, 8);
  const auto one = standin::call(mexFunction, 1, gateway_arguments(m, 250, nullptr, 1.5, 1));
  // After a first team: a sanitizer's runtime may start a thread of its own with it.
  standin::call(mexFunction, 1, arguments);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int before = running_threads();
  for (int stop_at : {1, 2, 3, 4}) {  // the drawnows of sweeps 0, 100, 200 and the stop
    int evals = 0, during = 0;
    const auto interrupt = [&](const std::string &) {
      during = running_threads();
      if (++evals == stop_at) throw standin::Interrupt{};
    };
    const auto interrupted = standin::call(mexFunction, 1, arguments, interrupt);
    EXPECT_TRUE(interrupted.interrupted) << stop_at;
    if (before > 0) {
      EXPECT_GT(during, before) << "the team was at work";
    }
    EXPECT_EQ(threads_after_joins(before), before) << stop_at;
    EXPECT_EQ(standin::live_arrays(), 0u);
  }
  const size_t start = scratch_failure::requests();
  standin::call(mexFunction, 1, arguments);
  const size_t per_call = scratch_failure::requests() - start;
  for (size_t n = 1; n <= per_call; ++n) {
    scratch_failure::fail_request(n);
    const auto result = standin::call(mexFunction, 1, arguments);
    scratch_failure::disarm();
    EXPECT_EQ(threads_after_joins(before), before) << "allocation " << n;
    EXPECT_EQ(standin::live_arrays(), 0u);
    if (result.error) {
      EXPECT_EQ(result.error->identifier, "laplace_relax:outOfMemory") << n;
      continue;
    }
    EXPECT_TRUE(same_numbers(result.output().real, one.output().real)) << "allocation " << n;
    EXPECT_EQ(result.console, one.console) << "allocation " << n;
  }
}

TEST(ThreadedGateway, InterruptsAndFailedAllocationsLeaveNoThread) {
  for (TeamSplit split : kSplits) expect_no_thread_left(split);
}


#if defined(__linux__)
// Limits the address space to what is mapped now and a little more: too
// little for a thread's stack, enough for a small call's arrays. False where
// threads still start.
bool refuse_new_threads() {
  long long mapped_kb = 0;
  if (FILE *status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "VmSize: %lld", &mapped_kb) == 1) break;
    std::fclose(status);
  }
  if (mapped_kb <= 0) return false;
  const rlim_t limit = static_cast<rlim_t>(mapped_kb + 3 * 1024) * 1024;
  const rlimit bound = {limit, limit};
  if (setrlimit(RLIMIT_AS, &bound) != 0) return false;
  try {
    std::thread probe([] {});
    probe.join();
    return false;
  } catch (const std::system_error &) {
    return true;
  }
}
#endif

// The system refusing every worker (no address space for a stack): the call
// runs on one thread, with its bits. In a process of its own, whose limit
// dies with it.
TEST(ThreadedGateway, RefusedThreadsLeaveOneThreadsResult) {
#if defined(__linux__)
  if (kSanitizedBuild || emulated_run())
    GTEST_SKIP() << "the limit would refuse the runtime's own maps";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (TeamSplit split : kSplits) {
    const forced_path::Scope forced(team_at_any_size(split));
    std::mt19937_64 rng(77);
    const Mesh m = grid_mesh(20, 20, 1, 2, rng(), false);
    const auto one = standin::call(mexFunction, 4, gateway_arguments(m, 150, nullptr, 1.5, 1));
    const auto outcome_of_refused_team = [&] {
      if (!refuse_new_threads()) std::_Exit(2);
      const auto team = standin::call(mexFunction, 4, gateway_arguments(m, 150, nullptr, 1.5, 8));
      bool same = !team.error && team.console == one.console;
      for (size_t slot = 0; same && slot < one.outputs.size(); ++slot)
        same = same_numbers(team.outputs[slot]->real, one.outputs[slot]->real);
      std::_Exit(same ? 0 : 1);
    };
    EXPECT_EXIT(outcome_of_refused_team(), ::testing::ExitedWithCode(0), "")
        << "split by " << split_name(split);
  }
#else
  GTEST_SKIP() << "needs an address-space limit";
#endif
}

// A multigrid call of the gateway with `threads`: large enough for a team
// and for two blocks on the finest level at the module's own sizes.
std::vector<standin::Value> multigrid_arguments(const Mesh &m, int32_t threads) {
  auto arguments = m.arguments(100, 1e-8);
  for (const char *option : {"Method", "multigrid", "Threads"})
    arguments.push_back(standin::text(option));
  arguments.push_back(standin::scalar(threads));
  return arguments;
}

TEST(ThreadedGateway, MultigridOutputsMatchOneThread) {
  const Mesh m = grid_mesh(100, 100, 1, 7, 77, true);
  const auto one = standin::call(mexFunction, 4, multigrid_arguments(m, 1));
  ASSERT_FALSE(one.error);
  for (int32_t threads : kThreadCounts) {
    const auto team = standin::call(mexFunction, 4, multigrid_arguments(m, threads));
    ASSERT_FALSE(team.error) << threads;
    for (size_t slot = 0; slot < one.outputs.size(); ++slot)
      EXPECT_TRUE(same_numbers(team.outputs[slot]->real, one.outputs[slot]->real))
          << threads << " threads, output " << slot + 1;
    EXPECT_EQ(team.console, one.console) << threads;
  }
}

// An interrupt at drawnows of a multigrid call with a team: no thread of
// the call is left, nor any array.
TEST(ThreadedGateway, MultigridInterruptsLeaveNoThread) {
  const Mesh m = grid_mesh(100, 100, 1, 7, 78);
  const auto arguments = multigrid_arguments(m, 8);
  standin::call(mexFunction, 1, arguments);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int before = running_threads();
  int most_during = 0;
  // The drawnows of the setup, of the first iterations and of a later one.
  for (int stop_at : {1, 2, 3, 6, 12}) {
    int evals = 0;
    const auto interrupt = [&](const std::string &) {
      most_during = std::max(most_during, running_threads());
      if (++evals == stop_at) throw standin::Interrupt{};
    };
    const auto result = standin::call(mexFunction, 1, arguments, interrupt);
    EXPECT_EQ(threads_after_joins(before), before) << stop_at;
    EXPECT_EQ(standin::live_arrays(), 0u);
    if (!result.interrupted) break;
  }
  if (before > 0) {
    EXPECT_GT(most_during, before) << "the team was at work";
  }
}

}  // namespace
