// The memory bandwidth a sweep's figure is read against: the triad
// a = b + s c over arrays far larger than the caches, on 1, 2, 4, 8 and all
// threads (each thread its own contiguous share, first touched by it), in
// bytes moved per second (three arrays of doubles: two read, one written).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

constexpr size_t kDoubles = size_t{1} << 24;  // 128 MiB per array

struct Arrays {
  std::vector<double> a, b, c;
  Arrays() : a(kDoubles), b(kDoubles), c(kDoubles) {}
};

void on_threads(int threads, void (*work)(Arrays &, size_t, size_t), Arrays &arrays) {
  std::vector<std::thread> team;
  const size_t share = kDoubles / threads;
  for (int t = 1; t < threads; ++t)
    team.emplace_back(work, std::ref(arrays), t * share, t + 1 == threads ? kDoubles : (t + 1) * share);
  work(arrays, 0, threads == 1 ? kDoubles : share);
  for (std::thread &thread : team) thread.join();
}

void fill(Arrays &x, size_t begin, size_t end) {
  std::fill(x.a.begin() + begin, x.a.begin() + end, 0.0);
  std::fill(x.b.begin() + begin, x.b.begin() + end, 1.0);
  std::fill(x.c.begin() + begin, x.c.begin() + end, 2.0);
}

void triad(Arrays &x, size_t begin, size_t end) {
  double *a = x.a.data();
  const double *b = x.b.data(), *c = x.c.data();
  for (size_t i = begin; i < end; ++i) a[i] = b[i] + 0.5 * c[i];
}

void BM_triad(benchmark::State &state) {
  const int threads = static_cast<int>(state.range(0));
  Arrays arrays;
  on_threads(threads, fill, arrays);
  for (auto _ : state) {
    on_threads(threads, triad, arrays);
    benchmark::DoNotOptimize(arrays.a.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3 * sizeof(double) * kDoubles);
  state.counters["threads"] = threads;
}

// The CPUs this process may run on.
int cpus_allowed() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void thread_counts(benchmark::internal::Benchmark *b) {
  const int all = cpus_allowed();
  for (int t : {1, 2, 4, 8})
    if (t < all) b->Arg(t);
  b->Arg(all);
}

BENCHMARK(BM_triad)->Apply(thread_counts)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
