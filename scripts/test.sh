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
export STAGE_TIMES
trap 'print_stages; rm -f "$STAGE_TIMES"' EXIT

if [ "${CROSS:-1}" = 0 ]; then tasks=(test); else tasks=(test cross); fi
stage setup scripts/setup.sh "${tasks[@]}"
# Ninja where there is one: it compiles a test program while the library it
# links is still being built. A build folder keeps the generator it was made with.
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null; then
  export CMAKE_GENERATOR=Ninja
fi

stage "native build" scripts/build.sh >/dev/null
stage "native tests" ctest --test-dir "${BUILD_DIR:-build}" -j "$(nproc)" --output-on-failure

# The stand-in tests built with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer; Octave cannot load those modules unaided.
sanitize_dir=${SANITIZE_BUILD_DIR:-build-asan}
BUILD_DIR=$sanitize_dir stage "sanitizer build" \
  scripts/build.sh -DMEX_SANITIZE=ON -DMEX_BUILD_BENCHMARKS=OFF >/dev/null
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  stage "sanitizer tests" \
  ctest --test-dir "$sanitize_dir" -j "$(nproc)" --output-on-failure -E '^octave'

# Each module's fuzzer for a few seconds (scripts/fuzz.sh SECONDS runs longer).
scripts/fuzz.sh "${FUZZ_SECONDS:-20}"

# The C++ suite for Linux on aarch64 (under qemu-user) and Windows x86-64
# built by MinGW-w64 (under wine).
if [ "${CROSS:-1}" != 0 ]; then
  scripts/cross_test.sh
fi
