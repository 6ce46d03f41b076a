#!/usr/bin/env bash
# Packs the Octave package, installs it with `pkg install` into a temporary
# prefix with package lists of its own (the user's packages stay untouched),
# then loads it in a fresh Octave and checks every module and its help.
# Usage: test_install.sh CMAKE MODULES_FILE PACKAGE_NAME "MODULE ..."
set -euo pipefail
cmake=$1 modules_file=$2 package=$3 modules=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cmake" -DMODULES_FILE="$modules_file" -DOUTPUT_DIR="$work" -P "$here/make_package.cmake"
tarball=$(echo "$work"/"$package"-*.tar.gz)

# --no-history: octave-cli fails to write a history file at exit otherwise.
octave() { octave-cli --quiet --norc --no-history --eval "$1"; }
lists="pkg prefix '$work/packages' '$work/packages';
       pkg local_list '$work/local_packages'; pkg global_list '$work/global_packages';"

octave "$lists pkg install -local '$tarball';"
octave "$lists pkg load $package;
        addpath ('$here');
        check_installed_package ('$work/packages', strsplit ('$modules'));"
