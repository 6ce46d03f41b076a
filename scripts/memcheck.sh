#!/usr/bin/env bash
# The Octave session tests with the modules built with AddressSanitizer and
# UndefinedBehaviorSanitizer, loaded into Octave with the sanitizer runtime
# preloaded. Fails on any sanitizer error and on any leak whose allocation
# passed through one of the modules; Octave's own leaks at exit (it never
# frees some of its tables) are counted but do not fail the run. Not part of
# scripts/test.sh: it takes a few minutes.
#
#   scripts/memcheck.sh            MEMCHECK_BUILD_DIR=dir (default build-memcheck)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${MEMCHECK_BUILD_DIR:-build-memcheck}
BUILD_DIR=$build_dir scripts/build.sh -DMEX_SANITIZE=ON -DMEX_SANITIZED_MODULES=ON \
  -DMEX_BUILD_BENCHMARKS=OFF >/dev/null

compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
runtime=$("$compiler" -print-file-name=libasan.so)
[ -f "$runtime" ] || { echo "memcheck: no ASan runtime for $compiler" >&2; exit 1; }
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# Every Octave test but the ones that compile (the compiler is not ours to check).
status=0
LD_PRELOAD=$runtime \
  ASAN_OPTIONS="detect_leaks=1:malloc_context_size=30:log_path=$logs/asan" \
  LSAN_OPTIONS=exitcode=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$build_dir" -R '^octave' -E 'make_modules|package' --output-on-failure ||
  status=1

# Leak records (paragraphs) with a frame in a module: its file or sources, or,
# as Octave unloads the modules before the leak check at exit, an unknown
# module that called the allocator itself (frame 1; deeper unknown frames are
# where Octave's own frame chain ends), or the host's call of a module.
ours='\.mex[+)]|/(relax|ring_sector|host)/[A-Za-z_]+\.(cpp|h|inc):|#1 0x[0-9a-f]+ +\(<unknown module>\)|call_mex'
module_leaks=$(cat "$logs"/asan.* 2>/dev/null | awk -v RS= -v ours="$ours" '/leak of/ && $0 ~ ours')
errors=$(grep -l -E 'ERROR: AddressSanitizer|runtime error' "$logs"/asan.* 2>/dev/null || true)
octave_leaks=$(cat "$logs"/asan.* 2>/dev/null | grep -c -E '^(Direct|Indirect) leak' || true)
if [ -n "$errors" ]; then
  status=1
  cat $errors >&2
fi
if [ -n "$module_leaks" ]; then
  status=1
  printf 'memcheck: leaks through the modules:\n%s\n' "$module_leaks" >&2
fi
echo "memcheck: $(ls "$logs" | wc -l) sanitizer reports read; $octave_leaks leak records," \
  "none through the modules$([ $status -eq 0 ] || echo ' (FAILED)')"
exit $status
