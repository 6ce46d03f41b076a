#!/usr/bin/env bash
# Builds the module fuzzers with clang (AddressSanitizer with leak detection,
# UndefinedBehaviorSanitizer: scripts/sanitize_build.sh ON, whose build also
# holds the sanitized stand-in tests) and runs them side by side for SECONDS
# each (default 30). Prints each fuzzer's execution count; fails on any
# finding, whose input is kept in build-fuzz/fuzz/artifacts/MODULE/. The
# corpus in build-fuzz/fuzz/corpus/MODULE/ grows from run to run.
#
#   scripts/fuzz.sh [SECONDS]      e.g. scripts/fuzz.sh 600
#   FUZZ_BUILD_DIR=dir             build directory (default build-fuzz)
#   BUILD_ONLY=1                   builds the fuzzers, runs none
#   build-fuzz/fuzz/fuzz_MODULE FILE...   replays saved inputs, e.g. a finding
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}

source scripts/stages.sh
stage "fuzzers build" scripts/sanitize_build.sh ON "$build_dir" fuzzers >/dev/null
[ -z "${BUILD_ONLY:-}" ] || exit 0

# Every fuzzer side by side; fails on any finding.
run_fuzzers() {
  local names=() pids=() status=0 fuzzer name corpus artifacts log runs i
  for fuzzer in "$build_dir"/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    name=${fuzzer##*/fuzz_}
    corpus=$build_dir/fuzz/corpus/$name artifacts=$build_dir/fuzz/artifacts/$name
    mkdir -p "$corpus" "$artifacts"
    "$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$corpus" >"$build_dir/fuzz/$name.log" 2>&1 &
    names+=("$name") pids+=($!)
  done
  for i in "${!names[@]}"; do
    name=${names[$i]} log=$build_dir/fuzz/${names[$i]}.log
    if wait "${pids[$i]}"; then
      runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
      echo "fuzz $name: ${runs:-?} executions in ${seconds} s, no finding"
    else
      status=1
      echo "fuzz $name: FINDING (input in $build_dir/fuzz/artifacts/$name/)" >&2
      grep -E -A25 "FUZZ CHECK FAILED|ERROR: |runtime error" "$log" | head -60 >&2 || tail -40 "$log" >&2
    fi
  done
  return $status
}
ASAN_OPTIONS=detect_leaks=1 stage "fuzzers run" run_fuzzers
