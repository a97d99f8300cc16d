#!/usr/bin/env bash
# Configures and builds the whole suite in build/ (or $KORVIA_BUILD_DIR).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
build=${KORVIA_BUILD_DIR:-$top/build}
# The compiler cache lives outside the checkout so clean clones reuse it.
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/korvia-ccache}
mkdir -p "$CCACHE_DIR" 2>/dev/null || export CCACHE_DIR=$HOME/.cache/korvia-ccache
# Paths are hashed relative to the checkout, so clones and work trees elsewhere hit the same entries.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
jobs=${KORVIA_JOBS:-$(nproc)}
# Warnings are errors in the project's own builds (a plain cmake configure only warns).
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${KORVIA_BUILD_TYPE:-RelWithDebInfo} -DKORVIA_WERROR=ON "$@"
# KORVIA_KEEP_GOING=1: every failing unit is reported, not only the first.
cmake --build "$build" -j "$jobs" ${KORVIA_KEEP_GOING:+-- -k 0}
