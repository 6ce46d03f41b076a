#!/usr/bin/env bash
# Builds the Octave modules and runs the demo in a real Octave session: the
# unit-potential fields of a segmented cylinder's electrodes, solved by
# laplace_relax on a mesh whose electrode nodes inside_ring_sector picks,
# drawn into build/demo/electrode_fields.png (override the folder with BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh demo
build_dir=${BUILD_DIR:-build}
echo "Building the Octave modules into $build_dir/ ..."
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target octave_modules >/dev/null
build_dir=$(cd "$build_dir" && pwd)
echo "Running examples/electrode_demo.m in octave-cli"
mkdir -p "$build_dir/demo"

# octave-cli has no display: it plots through gnuplot. --no-history keeps it
# from failing to write a history file at exit.
DEMO_MODULES="$build_dir/octave" DEMO_EXAMPLES="$PWD/examples" \
DEMO_PICTURE="$build_dir/demo/electrode_fields.png" \
  octave-cli --quiet --norc --no-history --eval '
    addpath (getenv ("DEMO_MODULES"), getenv ("DEMO_EXAMPLES"));
    electrode_demo (getenv ("DEMO_PICTURE"));'
