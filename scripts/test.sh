#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the stand-in host tests and
# the tests that call the built modules in a real Octave session; then the
# stand-in tests again under the sanitizers, a short run of each fuzzer, and
# the stand-in tests cross-built for aarch64 and Windows (CROSS=0 leaves them
# out). Ends with a table of each stage's time.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stages.sh
STAGE_TIMES=$(mktemp)
ahead=$(mktemp -d)
export STAGE_TIMES
trap 'stop_builds_ahead
      print_stages "$STAGE_TIMES"
      print_stages "$ahead/times" "built ahead, beside the stages above"
      rm -rf "$STAGE_TIMES" "$ahead"' EXIT

if [ "${CROSS:-1}" = 0 ]; then tasks=(test); else tasks=(test cross); fi
stage setup scripts/setup.sh "${tasks[@]}"
# Ninja where there is one: it compiles a test program while the library it
# links is still being built. A build folder keeps the generator it was made with.
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null; then
  export CMAKE_GENERATOR=Ninja
fi

sanitize_dir=${SANITIZE_BUILD_DIR:-build-asan}
sanitize_build() {
  BUILD_DIR=$sanitize_dir scripts/build.sh -DMEX_SANITIZE=ON -DMEX_BUILD_BENCHMARKS=OFF >/dev/null
}

# The later stages' builds start now, at the lowest priority: on few cores a
# stage often waits for one long compile or one long test, and these take
# what it leaves idle. Each stage then builds again, which finishes what is
# left and shows any error; an early exit stops them.
declare -A ahead_pids=()
ahead_build() {
  local name=$1
  shift
  set -m  # a process group of its own
  (
    renice -n 19 -p "$BASHPID" >/dev/null
    start=$SECONDS result=
    STAGE_TIMES= "$@" >"$ahead/${name// /_}.log" 2>&1 || result=failed
    printf '%s\t%d\t%s\n' "$name" $((SECONDS - start)) "$result" >>"$ahead/times"
  ) &
  set +m
  ahead_pids[$name]=$!
}
# Waits for a build ahead, at the usual priority from now on where that may be
# given (root); the result counts only through the stage's own build.
wait_for() {
  renice -n 0 -g "${ahead_pids[$1]}" >/dev/null 2>&1 || true
  wait "${ahead_pids[$1]}" || true
  unset "ahead_pids[$1]"
}
stop_builds_ahead() {
  local pid
  for pid in "${ahead_pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
}
ahead_build "sanitizer build" sanitize_build
ahead_build "fuzzers build" env BUILD_ONLY=1 scripts/fuzz.sh
if [ "${CROSS:-1}" != 0 ]; then
  ahead_build "cross builds" env BUILD_ONLY=1 scripts/cross_test.sh
fi

stage "native build" scripts/build.sh >/dev/null
stage "native tests" ctest --test-dir "${BUILD_DIR:-build}" -j "$(nproc)" --output-on-failure

# The stand-in tests built with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer; Octave cannot load those modules unaided.
stage "sanitizer build, waited for" wait_for "sanitizer build"
stage "sanitizer build" sanitize_build
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  stage "sanitizer tests" \
  ctest --test-dir "$sanitize_dir" -j "$(nproc)" --output-on-failure -E '^octave'

# Each module's fuzzer for a few seconds (scripts/fuzz.sh SECONDS runs longer).
stage "fuzzers build, waited for" wait_for "fuzzers build"
scripts/fuzz.sh "${FUZZ_SECONDS:-20}"

# The C++ suite for Linux on aarch64 (under qemu-user) and Windows x86-64
# built by MinGW-w64 (under wine).
if [ "${CROSS:-1}" != 0 ]; then
  stage "cross builds, waited for" wait_for "cross builds"
  scripts/cross_test.sh
fi
