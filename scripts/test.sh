#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the stand-in host tests and
# the tests that call the built modules in a real Octave session; then the
# stand-in tests again under the address sanitizers, the threaded tests under
# ThreadSanitizer, a short run of each fuzzer, and the stand-in tests
# cross-built for aarch64 and Windows (CROSS=0 leaves them out). Ends with a
# table of each stage's time.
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
# Debug information of line tables only in the folders made here: what a
# failing test's backtrace shows, in less compile time.
export MEX_LINE_TABLES_ONLY=${MEX_LINE_TABLES_ONLY:-ON}

# The sanitized builds make only what their stages run: the stand-in tests
# and the fuzzers (which link the same objects), and the threaded tests.
sanitize_dir=${SANITIZE_BUILD_DIR:-build-asan}
sanitize_build() {
  scripts/sanitize_build.sh ON "$sanitize_dir" standin_tests fuzzers >/dev/null
}
tsan_dir=${TSAN_BUILD_DIR:-build-tsan}
threaded_test_path=$tsan_dir/threaded_test.path  # written where the target exists
has_threaded_test() { [ -f "$threaded_test_path" ]; }
tsan_build() {
  scripts/sanitize_build.sh thread "$tsan_dir"
  if has_threaded_test; then
    scripts/sanitize_build.sh thread "$tsan_dir" threaded_test >/dev/null
  fi
}

# The later stages' builds start now, at low priority: on few cores a stage
# often waits for one long compile or one long test, and these take what it
# leaves idle, the one needed first the most of it (NICENESS 10 to 19). Each
# stage then builds again, which finishes what is left and shows any error;
# an early exit stops them.
declare -A ahead_pids=()
ahead_build() {
  local name=$1 niceness=$2
  shift 2
  set -m  # a process group of its own
  (
    renice -n "$niceness" -p "$BASHPID" >/dev/null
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
ahead_build "sanitizer build" 10 sanitize_build
ahead_build "thread sanitizer build" 15 tsan_build
if [ "${CROSS:-1}" != 0 ]; then
  ahead_build "cross builds" 19 env BUILD_ONLY=1 scripts/cross_test.sh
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

# The threaded tests under ThreadSanitizer, failing at the first report.
tsan_tests() {
  if ! has_threaded_test; then
    echo "thread sanitizer: this tree has no target threaded_test; stage skipped"
    return 0
  fi
  TSAN_OPTIONS="halt_on_error=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}" \
    timeout 600 "$(cat "$threaded_test_path")"
}
stage "thread sanitizer build, waited for" wait_for "thread sanitizer build"
stage "thread sanitizer build" tsan_build
stage "thread sanitizer tests" tsan_tests

# Each module's fuzzer for a few seconds (scripts/fuzz.sh SECONDS runs longer),
# built above in the sanitizer build.
FUZZ_BUILD_DIR=$sanitize_dir scripts/fuzz.sh "${FUZZ_SECONDS:-20}"

# The C++ suite for Linux on aarch64 (under qemu-user) and Windows x86-64
# built by MinGW-w64 (under wine).
if [ "${CROSS:-1}" != 0 ]; then
  stage "cross builds, waited for" wait_for "cross builds"
  scripts/cross_test.sh
fi
