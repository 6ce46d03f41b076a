#!/usr/bin/env bash
# Cross-builds the C++ suite for each TARGET and runs it: aarch64-linux-gnu
# under qemu-user, x86_64-w64-mingw32 (Windows, MinGW-w64) under wine. Each
# builds into build-TARGET/ (a prefix for the folders: CROSS_BUILD_PREFIX).
#
#   scripts/cross_test.sh [TARGET...]    default: both
#   BUILD_ONLY=1                         builds, runs nothing
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stages.sh
build_for() {
  cmake -S . -B "$2" -DCMAKE_TOOLCHAIN_FILE="$1" \
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null &&
    cmake --build "$2" -j "$(nproc)" >/dev/null || return
  # wine makes its prefix on first use, which took the first tests half a
  # minute: made here, with the build (ahead of the tests in scripts/test.sh).
  if [[ $1 == *mingw32* ]]; then
    WINEPREFIX=$(cd "$2" && pwd)/wine-prefix cmake/toolchains/wine-run.sh --version >/dev/null
  fi
}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(aarch64-linux-gnu x86_64-w64-mingw32)
for target in "${targets[@]}"; do
  toolchain=cmake/toolchains/$target.cmake
  [ -f "$toolchain" ] || { echo "cross_test: no $toolchain" >&2; exit 2; }
  build_dir=${CROSS_BUILD_PREFIX:-build-}$target
  echo "Cross build for $target in $build_dir/"
  stage "$target build" build_for "$toolchain" "$build_dir"
  [ -z "${BUILD_ONLY:-}" ] || continue
  # wine's server now and then drops a client ("wine client error: ... recvmsg:
  # Connection reset by peer") whatever the program does: a test that fails
  # under wine runs once more. The same tests run natively and under qemu
  # without a second chance.
  repeat=()
  [ "$target" != x86_64-w64-mingw32 ] || repeat=(--repeat until-pass:2)
  stage "$target tests" ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure "${repeat[@]}"
done
