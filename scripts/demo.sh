#!/usr/bin/env bash
# Builds the modules and runs a real solve, showing its console output.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh >/dev/null
"${BUILD_DIR:-build}/solve_demo"
