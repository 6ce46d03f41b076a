#!/usr/bin/env bash
# Makes the Octave package build/laplace-relax-<version>.tar.gz (override the
# folder with BUILD_DIR). Install it in Octave with
#   pkg install build/laplace-relax-<version>.tar.gz
#   pkg load laplace-relax
# pkg builds the modules from the sources inside with mkoctfile --mex.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh modules
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" >/dev/null
cmake --build "$build_dir" --target octave_package
