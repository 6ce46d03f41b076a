#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the stand-in host tests and
# the tests that call the built modules in a real Octave session; then the
# stand-in tests again under the sanitizers, a short run of each fuzzer, and
# the stand-in tests cross-built for aarch64 and Windows (CROSS=0 leaves them
# out).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${CROSS:-1}" = 0 ]; then scripts/setup.sh test; else scripts/setup.sh test cross; fi
scripts/build.sh >/dev/null
ctest --test-dir "${BUILD_DIR:-build}" -j "$(nproc)" --output-on-failure

# The stand-in tests built with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer; Octave cannot load those modules unaided.
sanitize_dir=${SANITIZE_BUILD_DIR:-build-asan}
BUILD_DIR=$sanitize_dir scripts/build.sh -DMEX_SANITIZE=ON -DMEX_BUILD_BENCHMARKS=OFF >/dev/null
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$sanitize_dir" -j "$(nproc)" --output-on-failure -E '^octave'

# Each module's fuzzer for a few seconds (scripts/fuzz.sh SECONDS runs longer).
scripts/fuzz.sh "${FUZZ_SECONDS:-20}"

# The C++ suite for Linux on aarch64 (under qemu-user) and Windows x86-64
# built by MinGW-w64 (under wine).
if [ "${CROSS:-1}" != 0 ]; then
  scripts/cross_test.sh
fi
