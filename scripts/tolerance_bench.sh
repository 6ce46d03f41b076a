#!/usr/bin/env bash
# Builds the Octave modules and writes benchmarks/TOLERANCE.md: the true
# error laplace_relax leaves when it stops at tolerances 1e-3 ... 1e-9, as
# a multiple of the tolerance, for Gauss-Seidel, 'auto' and multigrid on a
# few meshes (a few minutes).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build_dir" -j 8 --target laplace_relax_octave inside_ring_sector_points_octave >/dev/null
table=${TOLERANCE_TABLE:-benchmarks/TOLERANCE.md}
TOLERANCE_MODULES="$build_dir/octave" TOLERANCE_TABLE="$table" \
  octave-cli --quiet --norc --no-history --eval '
    addpath (getenv ("TOLERANCE_MODULES"), "examples", "benchmarks");
    tolerance_bench (getenv ("TOLERANCE_TABLE"));'
cat "$table"
