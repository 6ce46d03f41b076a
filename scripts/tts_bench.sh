#!/usr/bin/env bash
# Builds the Octave modules and writes benchmarks/TIME_TO_SOLUTION.md: the
# time laplace_relax (Gauss-Seidel, the best fixed factor, 'auto',
# multigrid), A\B and pcg take to a true error of 1e-6 on the same meshes,
# in one Octave run (about 35 minutes on one core). A\B is timed
# with the BLAS Octave finds and again, in a second Octave, with Debian's
# single-threaded OpenBLAS (libopenblas0-serial, or libopenblas0-pthread
# held to one thread). A regular expression picks fewer meshes for a quick
# run, whose table goes to build/TIME_TO_SOLUTION.md instead:
#   scripts/tts_bench.sh '150|demo'
# With --tolerance it writes benchmarks/TOLERANCE.md instead (a few
# minutes): the true error each method leaves when it stops at tolerances
# 1e-3 ... 1e-9, as a multiple of the tolerance.
# Every laplace_relax call runs on one thread but those of the multigrid's
# team table (1, 2, 4, 8 and all the CPUs the process may use). Pin it for
# steady times: taskset -c 0-7 scripts/tts_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build_dir" -j 8 --target laplace_relax_octave inside_ring_sector_points_octave >/dev/null
if [ "${1:-}" = --tolerance ]; then
  table=benchmarks/TOLERANCE.md
  run='tolerance_bench (getenv ("TTS_TABLE"));'
else
  table=benchmarks/TIME_TO_SOLUTION.md
  if [ $# -gt 0 ]; then table="$build_dir/TIME_TO_SOLUTION.md"; fi
  run='tts_bench (getenv ("TTS_TABLE"), getenv ("TTS_PATTERN"));'
fi
openblas=
for folder in /usr/lib/*/openblas-serial /usr/lib/*/openblas-pthread; do
  if [ -e "$folder/libblas.so.3" ] && [ -e "$folder/liblapack.so.3" ]; then
    openblas=$folder
    break
  fi
done
TTS_MODULES="$build_dir/octave" TTS_PATTERN="${1:-.}" TTS_TABLE="${TTS_TABLE:-$table}" \
TTS_OPENBLAS="$openblas" octave-cli --quiet --norc --no-history --eval "
    addpath (getenv ('TTS_MODULES'), 'examples', 'benchmarks');
    $run"
cat "${TTS_TABLE:-$table}"
