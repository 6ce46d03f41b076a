#!/usr/bin/env bash
# Installs the Debian packages that a task needs, where they are missing.
# Without root (or sudo) it says what to install instead.
#
#   scripts/setup.sh [TASK...]    tasks: test (the default), modules, demo, bench, cross
#
# Every task builds the Octave modules (modules: only that, as the package
# needs); test is the whole test suite (the C++ tests, the Octave tests, the
# demo's test, the fuzzers, the benchmark's build; Ninja, which the suite
# builds with where it is there); cross the C++ suite
# cross-built for aarch64 and Windows (MinGW-w64), run under qemu-user and
# wine, with GoogleTest built from its Debian sources.
set -euo pipefail

modules=(cmake make g++ octave octave-dev)
declare -A task_packages=(
  [modules]=""
  [test]="libgtest-dev libbenchmark-dev clang libclang-rt-dev gnuplot-nox fonts-freefont-otf ninja-build"
  [demo]="gnuplot-nox fonts-freefont-otf"
  [bench]="libbenchmark-dev python3 time libopenblas0-serial"
  [cross]="g++-aarch64-linux-gnu qemu-user g++-mingw-w64-x86-64 wine wine64 googletest"
)

packages=("${modules[@]}")
for task in "${@:-test}"; do
  [ -n "${task_packages[$task]+set}" ] ||
    { echo "setup: unknown task '$task' (test, modules, demo, bench, cross)" >&2; exit 2; }
  read -r -a more <<<"${task_packages[$task]}"
  packages+=("${more[@]}")
done

missing=()
for package in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  as_root=(sudo)
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with:  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
