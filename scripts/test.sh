#!/usr/bin/env bash
# Builds the suite and runs every test. Tests start and stop the peers they need on 127.0.0.1.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" -DKORVIA_BUILD_TESTS=ON
build=${KORVIA_BUILD_DIR:-$top/build}
ctest --test-dir "$build" -j "${KORVIA_JOBS:-$(nproc)}" --output-on-failure --timeout 600
