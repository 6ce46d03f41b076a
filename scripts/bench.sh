#!/usr/bin/env bash
# Builds the benchmarks into build-bench/ (override with BUILD_DIR) and writes
# benchmarks/RESULTS.md: the fast sweep against the plain one, measured in
# the same run (Google Benchmark through the stand-in host, the same without
# divisions on the meshes of the goals, then the built Octave module on 2-D
# and 3-D grids), each with the widest kernel this CPU runs and with the
# kernel capped at AVX2 and at the baseline (SSE2), and the peak memory of a
# 10^6-node solve in Octave with either build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench
build_dir=${BUILD_DIR:-build-bench}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} -DMEX_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target relax_bench relax_bench_without_division triad_bench \
  laplace_relax_octave laplace_relax_plain_octave laplace_relax_avx2_octave \
  laplace_relax_sse2_octave >/dev/null

results=benchmarks/RESULTS.md
widest=$(grep -qw avx512f /proc/cpuinfo && echo AVX-512F || echo AVX2)
json=$(mktemp)
json_without_division=$(mktemp)
json_triad=$(mktemp)
trap 'rm -f "$json" "$json_without_division" "$json_triad"' EXIT
"$build_dir/benchmarks/relax_bench" --benchmark_out="$json" --benchmark_out_format=json \
  "$@" >&2
# The meshes of the goals, once more with the divisions made multiplications.
"$build_dir/benchmarks/relax_bench_without_division" --benchmark_out="$json_without_division" \
  --benchmark_out_format=json \
  --benchmark_filter='^(grid2d_rows/(150x150|300x300|1000x1000)|grid2d_random/300x300|grid3d_rows/40\^3|irregular_k3to6/1000\^2)/' \
  "$@" >&2
# The memory bandwidth on the same thread counts, in the same run.
"$build_dir/benchmarks/triad_bench" --benchmark_out="$json_triad" --benchmark_out_format=json >&2

{
  echo "# Sweep benchmarks"
  echo
  echo "Produced by \`scripts/bench.sh\` on $(date -u +%Y-%m-%d), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs),"
  echo "whose widest kernel is $widest. Every fast figure is given with that kernel"
  echo "and with the kernel capped at AVX2 and at the baseline (SSE2), in the same"
  echo "run: through the stand-in host the sweep path's cap, in Octave modules built"
  echo "with RELAX_FAST_ISA_CAP (benchmarks only). Where the widest kernel is AVX2,"
  echo "its column and the AVX2 one measure the same kernel twice (the spread)."
  echo "ns per update: time of the sweeps of one solve divided by free nodes x fields x"
  echo "sweeps; plain: the plain implementation timed in the same iterations; times"
  echo "faster = plain / fast for the sweeps; setup: the fast path's per-call work"
  echo "(ordering the mesh, the node-major copy and back); call: times faster for the"
  echo "whole call of that many sweeps; over-relaxed: time of an over-relaxed fast"
  echo "sweep per Gauss-Seidel fast sweep; without division: times faster than plain"
  echo "of the fast sweep with its divisions made multiplications (wrong numbers,"
  echo "timing only; a second run, against the plain sweep timed in that run). Each"
  echo "time is the best of three; machines are shared: compare ratios."
  echo
  echo "## relax_solve through the stand-in host (Google Benchmark)"
  echo
  python3 - "$json" "$json_without_division" "$widest" "$json_triad" <<'PY'
import json, sys
widest = sys.argv[3]
data = json.load(open(sys.argv[1]))
try:
    without = {b["name"]: b["times_faster"] for b in json.load(open(sys.argv[2]))["benchmarks"]
               if "times_faster" in b}
except ValueError:
    without = {}
print(f"| mesh | nodes | fields | ns per update | plain ns per update | times faster: {widest} | AVX2 | SSE2 | setup ms | sweeps | call times faster: {widest} | AVX2 | SSE2 | over-relaxed | without division |")
print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
def on_teams(b):
    return b["name"].startswith(("threads/", "mg_threads/"))
for b in data["benchmarks"]:
    if on_teams(b):
        continue
    name = b["name"].split("/fields:")[0]
    fields = b["name"].split("/fields:")[1].split("/")[0]
    label = b.get("label", "")
    k, sweeps = label.split(" ")
    print(f"| {name} ({k}) | {int(b['nodes'])} | {fields} | "
          f"{b['ns_per_update']:.2f} | {b['plain_ns_per_update']:.2f} | {b['times_faster']:.1f} | "
          f"{b['avx2_times_faster']:.1f} | {b['baseline_times_faster']:.1f} | "
          f"{b['setup_ms']:.1f} | {sweeps.split('=')[1]} | {b['call_times_faster']:.1f} | "
          f"{b['avx2_call_times_faster']:.1f} | {b['baseline_call_times_faster']:.1f} | "
          f"{b['over_relaxed_ratio']:.2f} | "
          + (f"{without[b['name']]:.1f} |" if b["name"] in without else "|"))
def team_table(prefix, title, lines, header, leading):
    """The cases named prefix/...: leading(b, name, fields) columns, then the ratios."""
    cases = [b for b in data["benchmarks"] if b["name"].startswith(prefix)]
    if not cases:
        return cases
    print()
    print(title)
    print()
    for line in lines:
        print(line)
    print()
    print(f"| mesh | fields | {header} | 2 | 4 | 8 | all | all = |")
    print("|---|---|" + "---|" * (header.count("|") + 1) + "---|---|---|---|---|")
    for b in cases:
        name, rest = b["name"][len(prefix):].split("/fields:")
        print(f"| {leading(b, name, rest.split('/')[0])} | {b['x2']:.2f} | {b['x4']:.2f} | "
              f"{b['x8']:.2f} | {b['x_all']:.2f} | {int(b['all_threads'])} |")
    return cases
def sweep_columns(b, name, fields):
    k, sweeps = b.get("label", "").split(" ")
    return f"{name} ({k}) | {fields} | {sweeps.split('=')[1]} | {b['ns_per_update_1']:.2f}"
threads = team_table(
    "threads/", "## Threads (relax_solve through the stand-in host)",
    ["The whole call (setup, team start and sweeps) with 'Threads' 2, 4, 8 and all the",
     "CPUs of the process, as times faster than one thread in the same iterations;",
     "calls below 2^15 node-fields run on one thread whatever the count."],
    "sweeps | ns per update, 1 thread", sweep_columns)
multigrid = team_table(
    "mg_threads/", "## The multigrid on threads (multigrid_solve through the stand-in host)",
    ["The whole call to a tolerance of 1e-8 with 'Threads' 2, 4, 8 and all the CPUs",
     "of the process, as times faster than one thread in the same iterations (the",
     "iterations are the same for every count)."],
    "iterations",
    lambda b, name, fields: f"{name} ({b.get('label', '')}) | {fields} | {int(b['iterations'])}")
if threads or multigrid:
    triad = json.load(open(sys.argv[4]))["benchmarks"]
    one = triad[0]["bytes_per_second"]
    print()
    print("The triad a = b + s c over 128 MiB arrays on as many threads, the memory's")
    print("bandwidth that a sweep of rows from memory shares:")
    print()
    print("| threads | GB/s | times one thread's |")
    print("|---|---|---|")
    for t in triad:
        print(f"| {int(t['threads'])} | {t['bytes_per_second'] / 1e9:.1f} | "
              f"{t['bytes_per_second'] / one:.2f} |")
PY
  echo
  echo "## The built Octave module (benchmarks/octave_bench.m)"
  echo
} > "$results"

# PREVIOUS_BUILD (a build folder of an earlier version, its module in
# octave/) adds that module as one more column of the same run.
modules="'$build_dir/octave', '$build_dir/benchmarks/octave_avx2', '$build_dir/benchmarks/octave_sse2'"
names="'times faster: $widest', 'AVX2', 'SSE2'"
if [ -n "${PREVIOUS_BUILD:-}" ]; then
  modules="$modules, '$PREVIOUS_BUILD/octave'"
  names="$names, 'previous build: $widest'"
fi
octave-cli --no-gui --eval "addpath('benchmarks'); octave_bench('time', {$modules}, \
  '$build_dir/benchmarks/octave_plain', '$results', {$names})" >/dev/null 2>&1 ||
  grep -q "(Octave)" "$results"  # Octave's exit status can be lost at exit on headless machines

{
  echo
  echo "## The fixed cost of an Octave call on a 1000x1000 grid (10^6 nodes)"
  echo
  echo "Median of three calls each (benchmarks/octave_bench.m, 'fixed'): a sweep limit"
  echo "of 0 (Octave's conversion of the arguments, the gateway's duplicates, checks,"
  echo "snapshot and output; no sweep), and the fast build's setup (ordering the mesh,"
  echo "the node-major copy and back: a call of 1 sweep less one of 0 sweeps less one"
  echo "sweep) beside the time of one fast sweep, in the same run."
  echo
} >> "$results"
octave-cli --no-gui --eval "addpath('benchmarks'); octave_bench('fixed', '$build_dir/octave', \
  '$build_dir/benchmarks/octave_plain', '$results')" >/dev/null 2>&1 ||
  grep -q "fast sweep (ms)" "$results"

peak_kb() {  # module dir, side, fields, sweeps
  /usr/bin/time -f %M octave-cli --no-gui --eval \
    "addpath('benchmarks'); octave_bench('memory', '$1', $2, $3, $4)" 2>&1 >/dev/null | tail -1
}
{
  echo
  echo "## Peak memory of Octave solving a 1000x1000 grid (10^6 nodes), 20 sweeps"
  echo
  echo "Maximum resident set of the whole octave-cli process (/usr/bin/time), which"
  echo "holds the caller's arrays too. The same call with a sweep limit of 0 (the"
  echo "gateway's duplicates, snapshot and output, no sweep): $(peak_kb "$build_dir/octave" 1000 1 0) kB"
  echo "with one field, $(peak_kb "$build_dir/octave" 1000 8 0) kB with eight."
  echo
  echo "| fields | fast build (kB) | plain build (kB) | difference (kB) |"
  echo "|---|---|---|---|"
  for fields in 1 8; do
    fast=$(peak_kb "$build_dir/octave" 1000 $fields 20)
    plain=$(peak_kb "$build_dir/benchmarks/octave_plain" 1000 $fields 20)
    echo "| $fields | $fast | $plain | $((fast - plain)) |"
  done
} >> "$results"
cat "$results"
