#!/usr/bin/env bash
# Configures a clang build with sanitizers in DIR and builds TARGETs there
# (none: configures only). KIND is ON (AddressSanitizer with leak detection
# and UndefinedBehaviorSanitizer; the fuzzers link the same objects) or
# thread (ThreadSanitizer). Only what is named is built: no host modules, no
# benchmarks.
#
#   scripts/sanitize_build.sh KIND DIR [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang++ >/dev/null ||
  { echo "sanitize_build: clang++ not found (Debian: apt-get install clang libclang-rt-dev)" >&2; exit 1; }
kind=$1 dir=$2
shift 2
cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMEX_SANITIZE="$kind" -DMEX_BUILD_BENCHMARKS=OFF >/dev/null
[ $# -eq 0 ] || cmake --build "$dir" -j "$(nproc)" --target "$@"
