// relax_solve on meshes users solve, the fast path against the plain one in
// the same run: every iteration times one solve of each, so that both see the
// same machine load. Reports ns per node-field update (free nodes x fields x
// sweeps) of the sweeps, how many times faster than plain the fast path is,
// and its per-call setup (compiling the mesh, the node-major copy), the
// time of an over-relaxed fast sweep per Gauss-Seidel fast sweep, and how
// many times faster than plain the fast path is with its kernel capped at
// AVX2 and at the baseline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "../tests/cell_numbering.h"
#include "multigrid.h"
#include "relax.h"
#include "relax_console.h"
#include "relax_fast.h"
#include "standin_host.h"
#include "thread_team.h"

namespace {

struct BenchMesh {
  int32_t nrows = 0, K = 0, nfree = 0;
  std::vector<double> coefficient, node_flag, neighbours;  // neighbours: nrows x K
};

// Node numbers: row by row, or a random permutation of them.
std::vector<int32_t> numbering(int32_t n, bool random_numbers) {
  std::vector<int32_t> number(n);
  std::iota(number.begin(), number.end(), 0);
  if (random_numbers) std::shuffle(number.begin(), number.end(), std::mt19937_64(1));
  return number;
}

// A box of nx x ny x nz points, K = 4 (2-D) or 6 (3-D), fixed on its faces;
// coefficients vary between 1 and 2.
BenchMesh grid(int32_t nx, int32_t ny, int32_t nz, bool random_numbers) {
  BenchMesh m;
  m.nrows = nx * ny * nz;
  m.K = nz > 1 ? 6 : 4;
  const std::vector<int32_t> number = numbering(m.nrows, random_numbers);
  std::mt19937_64 rng(2);
  std::uniform_real_distribution<double> coefficient(1.0, 2.0);
  m.coefficient.resize(m.nrows);
  for (double &c : m.coefficient) c = coefficient(rng);
  m.node_flag.assign(m.nrows, 0.0);
  m.neighbours.assign(static_cast<size_t>(m.nrows) * m.K, 0.0);
  const int32_t steps[] = {-1, 1, -nx, nx, -nx * ny, nx * ny};
  for (int32_t z = 0; z < nz; ++z)
    for (int32_t y = 0; y < ny; ++y)
      for (int32_t x = 0; x < nx; ++x) {
        const bool face = x == 0 || y == 0 || x == nx - 1 || y == ny - 1 ||
                          (nz > 1 && (z == 0 || z == nz - 1));
        if (face) continue;
        const int32_t p = x + nx * (y + ny * z), i = number[p];
        m.node_flag[i] = kFreeNode;
        ++m.nfree;
        for (int32_t k = 0; k < m.K; ++k)
          m.neighbours[i + static_cast<size_t>(k) * m.nrows] = number[p + steps[k]] + 1;
      }
  return m;
}

// An unstructured-looking mesh: a triangular lattice of side points whose
// nodes keep 3 to 6 of their neighbours (K = 6, the missing ones filled by
// repeating kept ones, as meshers pad), numbered by coarse cells in random
// order and at random within a cell, a tenth of the nodes fixed at random.
BenchMesh irregular(int32_t side) {
  BenchMesh m;
  m.nrows = side * side;
  m.K = 6;
  std::mt19937_64 rng(3);
  const std::vector<int32_t> number = shuffled_cell_numbering(side, rng);

  std::uniform_real_distribution<double> coefficient(0.5, 3.0), unit(0.0, 1.0);
  m.coefficient.resize(m.nrows);
  for (double &c : m.coefficient) c = coefficient(rng);
  m.node_flag.assign(m.nrows, kFreeNode);
  m.neighbours.assign(static_cast<size_t>(m.nrows) * m.K, 0.0);
  const int32_t dx[] = {-1, 1, 0, 0, 1, -1}, dy[] = {0, 0, -1, 1, -1, 1};
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x) {
      const int32_t i = number[x + side * y];
      std::vector<double> kept;
      for (int32_t k = 0; k < 6; ++k) {
        const int32_t nx = x + dx[k], ny = y + dy[k];
        if (nx < 0 || ny < 0 || nx >= side || ny >= side) continue;
        if (kept.size() >= 3 && unit(rng) < 0.3) continue;
        kept.push_back(number[nx + side * ny] + 1);
      }
      const bool edge = x == 0 || y == 0 || x == side - 1 || y == side - 1;
      if (edge || unit(rng) < 0.1) {
        m.node_flag[i] = 0.0;
        continue;
      }
      for (int32_t k = 0; k < 6; ++k)
        m.neighbours[i + static_cast<size_t>(k) * m.nrows] = kept[k % kept.size()];
      ++m.nfree;
    }
  return m;
}

// A grid (natural numbering) whose free nodes each have a share of their
// links replaced by the node itself, so that those links are read one way:
// one strongly connected part, which the multigrid factorises whole in
// nested dissection.
BenchMesh one_way_grid(int32_t side, double share) {
  BenchMesh m = grid(side, side, 1, false);
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int32_t i = 0; i < m.nrows; ++i) {
    if (m.node_flag[i] != kFreeNode) continue;
    for (int32_t k = 0; k < m.K; ++k)
      if (unit(rng) < share) m.neighbours[i + static_cast<size_t>(k) * m.nrows] = i + 1;
  }
  return m;
}

// Random points in the unit square, those within two spacings of its edge
// fixed; each free point names a random 1 to 6 of its nearest one way, its
// row padded with itself. Its strongly connected parts hold up to half of
// the free rows, and about a quarter reach no fixed point (floating).
BenchMesh nearest_one_way(int32_t points) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> x(points), y(points);
  for (int32_t i = 0; i < points; ++i) x[i] = unit(rng), y[i] = unit(rng);
  const double edge = 2.0 / std::sqrt(static_cast<double>(points));
  const int32_t side = static_cast<int32_t>(std::sqrt(static_cast<double>(points)));
  std::vector<std::vector<int32_t>> cell(static_cast<size_t>(side) * side);
  auto cell_of = [&](double v) { return std::min(side - 1, static_cast<int32_t>(v * side)); };
  for (int32_t i = 0; i < points; ++i) cell[cell_of(x[i]) + side * cell_of(y[i])].push_back(i);
  BenchMesh m;
  m.nrows = points;
  m.K = 6;
  m.coefficient.assign(points, 1.0);
  m.node_flag.assign(points, 0.0);
  m.neighbours.assign(static_cast<size_t>(points) * m.K, 0.0);
  std::vector<std::pair<double, int32_t>> near;
  for (int32_t i = 0; i < points; ++i) {
    if (x[i] < edge || y[i] < edge || x[i] > 1 - edge || y[i] > 1 - edge) continue;
    m.node_flag[i] = kFreeNode;
    ++m.nfree;
    const int32_t cx = cell_of(x[i]), cy = cell_of(y[i]);
    for (int32_t reach = 2; near.size() < static_cast<size_t>(m.K); ++reach) {
      near.clear();
      for (int32_t a = std::max(0, cx - reach); a <= std::min(side - 1, cx + reach); ++a)
        for (int32_t b = std::max(0, cy - reach); b <= std::min(side - 1, cy + reach); ++b)
          for (const int32_t j : cell[a + side * b])
            if (j != i) near.push_back({std::hypot(x[j] - x[i], y[j] - y[i]), j});
    }
    std::partial_sort(near.begin(), near.begin() + m.K, near.end());
    const int32_t named = 1 + static_cast<int32_t>(rng() % m.K);
    for (int32_t k = 0; k < m.K; ++k)
      m.neighbours[i + static_cast<size_t>(k) * points] = (k < named ? near[k].second : i) + 1;
    near.clear();
  }
  return m;
}

// Seconds of one relax_solve of `sweeps` sweeps on `path` with factor
// `omega`, from `start`, with the kernel capped at `isa`.
double timed_solve(const BenchMesh &m, const std::vector<double> &start, int32_t ncols,
                   int32_t sweeps, RelaxPath path, double omega = 1.0,
                   FastIsa isa = FastIsa::Avx512, int32_t threads = 1) {
  // The snapshot starts on a cache line, as the gateway makes it.
  std::vector<double> potential = start, snapshot_store(start.size() + 7);
  double *const snapshot = reinterpret_cast<double *>(
      (reinterpret_cast<uintptr_t>(snapshot_store.data()) + 63) & ~uintptr_t{63});
  RelaxScratch scratch;
  const ScratchBlock block = allocate_relax_scratch(ncols, scratch);
  const RelaxProblem problem = {potential.data(), m.coefficient.data(), m.node_flag.data(),
                                m.neighbours.data(), m.nrows, ncols, m.nrows, m.nrows, m.K};
  RelaxOptions options;
  options.omega = omega;
  options.sweep_path.path = path;
  options.sweep_path.isa_cap = isa;
  options.threads = threads;
  ConsoleReporter reporter(options.display);
  const auto begin = std::chrono::steady_clock::now();
  relax_solve(problem, scratch, snapshot, sweeps, 0.0, options, reporter);
  const auto end = std::chrono::steady_clock::now();
  standin::take_console();
  benchmark::DoNotOptimize(potential.data());
  return std::chrono::duration<double>(end - begin).count();
}

void run_case(benchmark::State &state, const BenchMesh &m) {
  const int32_t ncols = static_cast<int32_t>(state.range(0));
  std::vector<double> start(static_cast<size_t>(m.nrows) * ncols);
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (double &u : start) u = unit(rng);  // no subnormals appear: both paths run at full speed
  const double updates_per_sweep = static_cast<double>(m.nfree) * ncols;
  // Users run hundreds to thousands of sweeps per call: enough sweeps here
  // that the per-call setup weighs as little as it does for them.
  const int32_t sweeps = static_cast<int32_t>(std::clamp(1e7 / updates_per_sweep, 6.0, 2000.0));
  // Per iteration: the fast path with `sweeps` sweeps and with one (their
  // difference is the sweeps' own cost, the rest the per-call setup), the
  // same over-relaxed, the same with the kernel capped at AVX2 and at the
  // baseline (on a CPU without AVX-512 the AVX2 figures measure the widest
  // kernel once more), and the plain path with `sweeps` sweeps. The machine
  // is shared: each keeps its best time over the iterations.
  constexpr double kOmega = 1.9;
  const FastIsa capped[] = {FastIsa::Avx2, FastIsa::Baseline};
  double fast = 1e300, fast_one = 1e300, plain = 1e300, over = 1e300, over_one = 1e300;
  double capped_full[2] = {1e300, 1e300}, capped_one[2] = {1e300, 1e300};
  for (auto _ : state) {
    const double fast_call = timed_solve(m, start, ncols, sweeps, RelaxPath::Automatic);
    fast_one = std::min(fast_one, timed_solve(m, start, ncols, 1, RelaxPath::Automatic));
    over = std::min(over, timed_solve(m, start, ncols, sweeps, RelaxPath::Automatic, kOmega));
    over_one = std::min(over_one, timed_solve(m, start, ncols, 1, RelaxPath::Automatic, kOmega));
    for (int c = 0; c < 2; ++c) {
      capped_full[c] = std::min(
          capped_full[c], timed_solve(m, start, ncols, sweeps, RelaxPath::Automatic, 1.0, capped[c]));
      capped_one[c] = std::min(
          capped_one[c], timed_solve(m, start, ncols, 1, RelaxPath::Automatic, 1.0, capped[c]));
    }
    plain = std::min(plain, timed_solve(m, start, ncols, sweeps, RelaxPath::Plain));
    fast = std::min(fast, fast_call);
    state.SetIterationTime(fast_call);
  }
  const auto sweep_of = [&](double full, double one) {
    return std::max(full - one, 0.0) / (sweeps - 1);
  };
  const double fast_sweep = sweep_of(fast, fast_one);
  const double over_sweep = sweep_of(over, over_one);
  // Time of an over-relaxed fast sweep per Gauss-Seidel fast sweep.
  state.counters["over_relaxed_ratio"] = over_sweep / fast_sweep;
  const double plain_sweep = plain / sweeps;
  state.counters["ns_per_update"] = 1e9 * fast_sweep / updates_per_sweep;
  state.counters["plain_ns_per_update"] = 1e9 * plain_sweep / updates_per_sweep;
  state.counters["times_faster"] = plain_sweep / fast_sweep;
  state.counters["setup_ms"] = 1e3 * (fast_one - fast_sweep);
  state.counters["call_times_faster"] = plain / fast;
  const char *const capped_name[] = {"avx2", "baseline"};
  for (int c = 0; c < 2; ++c) {
    const std::string name = capped_name[c];
    state.counters[name + "_times_faster"] = plain_sweep / sweep_of(capped_full[c], capped_one[c]);
    state.counters[name + "_call_times_faster"] = plain / capped_full[c];
  }
  state.counters["nodes"] = m.nrows;
  state.SetLabel("K=" + std::to_string(m.K) + " sweeps=" + std::to_string(sweeps));
}

struct Case {
  std::string name;
  BenchMesh (*make)();
};

// Random start values of `ncols` fields.
std::vector<double> random_start(const BenchMesh &m, int32_t ncols) {
  std::vector<double> start(static_cast<size_t>(m.nrows) * ncols);
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (double &u : start) u = unit(rng);
  return start;
}

// The best of seconds(threads) over the benchmark's iterations for teams of
// 1, 2, 4, 8 and all the process's CPUs, every other iteration in reverse,
// so that no count always runs first (on a cold core) or last; the counters
// say how many times faster than one thread each was.
template <class Seconds>
double best_on_teams(benchmark::State &state, Seconds seconds) {
  const int32_t teams[] = {1, 2, 4, 8, available_cpus()};
  double best[5] = {1e300, 1e300, 1e300, 1e300, 1e300};
  int iteration = 0;
  for (auto _ : state) {
    for (int u = 0; u < 5; ++u) {
      const int t = iteration % 2 ? 4 - u : u;
      best[t] = std::min(best[t], seconds(teams[t]));
    }
    ++iteration;
    state.SetIterationTime(best[0]);
  }
  const char *const names[] = {"x1", "x2", "x4", "x8", "x_all"};
  for (int t = 1; t < 5; ++t) state.counters[names[t]] = best[0] / best[t];
  state.counters["all_threads"] = teams[4];
  return best[0];
}

// The whole call on teams of 1, 2, 4, 8 and all the process's CPUs, in the
// same iterations: times faster than one thread for each (the call's own
// cost included, setup and team start with it), on `fields` fields.
void run_threads_case(benchmark::State &state, const BenchMesh &m) {
  const int32_t ncols = static_cast<int32_t>(state.range(0));
  const std::vector<double> start = random_start(m, ncols);
  const double updates_per_sweep = static_cast<double>(m.nfree) * ncols;
  const int32_t sweeps = static_cast<int32_t>(std::clamp(1e8 / updates_per_sweep, 10.0, 2000.0));
  const double one = best_on_teams(state, [&](int32_t threads) {
    return timed_solve(m, start, ncols, sweeps, RelaxPath::Automatic, 1.0, FastIsa::Avx512,
                       threads);
  });
  state.counters["ns_per_update_1"] = 1e9 * one / (updates_per_sweep * sweeps);
  state.SetLabel("K=" + std::to_string(m.K) + " sweeps=" + std::to_string(sweeps));
}

// One multigrid call to a tolerance of 1e-8 on a team of `threads`: seconds,
// with the iterations it took.
double timed_multigrid(const BenchMesh &m, const std::vector<double> &start, int32_t ncols,
                       int32_t threads, int32_t &iterations) {
  std::vector<double> potential = start, snapshot(start.size());
  const RelaxProblem problem = {potential.data(), m.coefficient.data(), m.node_flag.data(),
                                m.neighbours.data(), m.nrows, ncols, m.nrows, m.nrows, m.K};
  ConsoleReporter reporter(RelaxDisplay::Off);
  MultigridReport report;
  MultigridOptions options;
  options.threads = threads;
  const auto begin = std::chrono::steady_clock::now();
  iterations = multigrid_solve(problem, snapshot.data(), 1000, 1e-8, reporter, report, options).sweeps;
  const auto end = std::chrono::steady_clock::now();
  standin::take_console();
  benchmark::DoNotOptimize(potential.data());
  return std::chrono::duration<double>(end - begin).count();
}

// The multigrid call on teams of 1, 2, 4, 8 and all the process's CPUs,
// in the same iterations: times faster than one thread for each, and the
// iterations (the same for every count).
void run_multigrid_threads_case(benchmark::State &state, const BenchMesh &m) {
  const int32_t ncols = static_cast<int32_t>(state.range(0));
  const std::vector<double> start = random_start(m, ncols);
  int32_t iterations = 0;
  best_on_teams(state, [&](int32_t threads) {
    return timed_multigrid(m, start, ncols, threads, iterations);
  });
  state.counters["iterations"] = iterations;
  state.SetLabel("K=" + std::to_string(m.K));
}

struct ThreadsCase {
  std::string name;
  BenchMesh (*make)();
  int32_t fields;
};

const ThreadsCase kThreadsCases[] = {
    {"threads/grid2d_rows/1000x1000", [] { return grid(1000, 1000, 1, false); }, 8},
    {"threads/grid2d_rows/150x150", [] { return grid(150, 150, 1, false); }, 16},
    {"threads/grid2d_rows/300x300", [] { return grid(300, 300, 1, false); }, 8},
    {"threads/grid2d_rows/1000x1000", [] { return grid(1000, 1000, 1, false); }, 1},
    {"threads/grid3d_rows/40^3", [] { return grid(40, 40, 40, false); }, 1},
    {"threads/grid2d_random/300x300", [] { return grid(300, 300, 1, true); }, 1},
    {"threads/grid2d_random/300x300", [] { return grid(300, 300, 1, true); }, 8},
    {"threads/irregular_k3to6/300^2", [] { return irregular(300); }, 3},
    {"threads/grid2d_rows/102x102", [] { return grid(102, 102, 1, false); }, 1},
    {"threads/grid2d_rows/52x52", [] { return grid(52, 52, 1, false); }, 4},
    {"threads/grid2d_rows/27x27", [] { return grid(27, 27, 1, false); }, 16},
};

const ThreadsCase kMultigridThreadsCases[] = {
    {"mg_threads/grid2d_rows/1000x1000", [] { return grid(1000, 1000, 1, false); }, 1},
    {"mg_threads/grid2d_rows/1000x1000", [] { return grid(1000, 1000, 1, false); }, 4},
    {"mg_threads/grid2d_rows/2000x2000", [] { return grid(2000, 2000, 1, false); }, 1},
    {"mg_threads/grid3d_rows/100^3", [] { return grid(100, 100, 100, false); }, 1},
    {"mg_threads/grid3d_rows/60^3", [] { return grid(60, 60, 60, false); }, 1},
    {"mg_threads/grid2d_random/300x300", [] { return grid(300, 300, 1, true); }, 1},
    {"mg_threads/irregular_k3to6/300^2", [] { return irregular(300); }, 3},
    {"mg_threads/grid2d_rows/150x150", [] { return grid(150, 150, 1, false); }, 8},
    {"mg_threads/nearest_one_way_k1to6/10^5", [] { return nearest_one_way(100000); }, 1},
    {"mg_threads/nearest_one_way_k1to6/3x10^5", [] { return nearest_one_way(300000); }, 1},
    {"mg_threads/grid2d_one_way_5pct/600x600", [] { return one_way_grid(600, 0.05); }, 1},
};

const Case kCases[] = {
    {"grid2d_rows/64x64", [] { return grid(64, 64, 1, false); }},
    {"grid2d_rows/150x150", [] { return grid(150, 150, 1, false); }},
    {"grid2d_rows/300x300", [] { return grid(300, 300, 1, false); }},
    {"grid2d_rows/1000x1000", [] { return grid(1000, 1000, 1, false); }},
    {"grid2d_random/64x64", [] { return grid(64, 64, 1, true); }},
    {"grid2d_random/300x300", [] { return grid(300, 300, 1, true); }},
    {"grid2d_random/1000x1000", [] { return grid(1000, 1000, 1, true); }},
    {"grid3d_rows/16^3", [] { return grid(16, 16, 16, false); }},
    {"grid3d_rows/40^3", [] { return grid(40, 40, 40, false); }},
    {"grid3d_rows/45^3", [] { return grid(45, 45, 45, false); }},
    {"grid3d_rows/100^3", [] { return grid(100, 100, 100, false); }},
    {"grid3d_random/16^3", [] { return grid(16, 16, 16, true); }},
    {"grid3d_random/45^3", [] { return grid(45, 45, 45, true); }},
    {"grid3d_random/100^3", [] { return grid(100, 100, 100, true); }},
    {"irregular_k3to6/64^2", [] { return irregular(64); }},
    {"irregular_k3to6/300^2", [] { return irregular(300); }},
    {"irregular_k3to6/1000^2", [] { return irregular(1000); }},
};

}  // namespace

// Registers `run` on the mesh `make` builds, built once and only if the
// filter selects the case; the mesh is kept in `meshes`.
using RunCase = void (*)(benchmark::State &, const BenchMesh &);
benchmark::internal::Benchmark *register_case(std::vector<std::unique_ptr<BenchMesh>> &meshes,
                                              const std::string &name, BenchMesh (*make)(),
                                              RunCase run) {
  auto *mesh = new BenchMesh;
  meshes.emplace_back(mesh);
  return benchmark::RegisterBenchmark(name.c_str(),
                                      [mesh, make, run](benchmark::State &state) {
                                        if (mesh->nrows == 0) *mesh = make();
                                        run(state, *mesh);
                                      })
      ->ArgName("fields")
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
}

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::unique_ptr<BenchMesh>> meshes;
  for (const Case &c : kCases)
    register_case(meshes, c.name, c.make, run_case)->Arg(1)->Arg(4)->Arg(8)->Arg(16);
  for (const ThreadsCase &c : kThreadsCases)
    register_case(meshes, c.name, c.make, run_threads_case)->Arg(c.fields);
  for (const ThreadsCase &c : kMultigridThreadsCases)
    register_case(meshes, c.name, c.make, run_multigrid_threads_case)->Arg(c.fields);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
