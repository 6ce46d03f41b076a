#!/usr/bin/env bash
# Builds the Octave modules and writes benchmarks/TIME_TO_SOLUTION.md: the
# time laplace_relax (Gauss-Seidel, the best fixed factor, 'auto'), A\B and
# pcg take to a true error of 1e-6 on the same meshes, in one Octave run
# (several minutes). A regular expression picks fewer meshes for a quick run,
# whose table goes to build/TIME_TO_SOLUTION.md instead:
#   scripts/tts_bench.sh '150|demo'
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build_dir" -j 8 --target laplace_relax_octave inside_ring_sector_points_octave >/dev/null
table=benchmarks/TIME_TO_SOLUTION.md
if [ $# -gt 0 ]; then table="$build_dir/TIME_TO_SOLUTION.md"; fi
TTS_MODULES="$build_dir/octave" TTS_PATTERN="${1:-.}" TTS_TABLE="$table" \
  octave-cli --quiet --norc --no-history --eval '
    addpath (getenv ("TTS_MODULES"), "examples", "benchmarks");
    tts_bench (getenv ("TTS_TABLE"), getenv ("TTS_PATTERN"));'
cat "$table"
