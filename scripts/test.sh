#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the stand-in host tests and
# the tests that call the built modules in a real Octave session.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh >/dev/null
ctest --test-dir "${BUILD_DIR:-build}" -j "$(nproc)" --output-on-failure
