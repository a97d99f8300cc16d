#!/usr/bin/env bash
# Builds the suite and starts its main job on the embedded defaults in the data root
# ($KORVIA_ROOT, else ~/.local/share/korvia).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" -DKORVIA_BUILD_TESTS=OFF
build=${KORVIA_BUILD_DIR:-$top/build}
export KORVIA_INSTALL_DIR=$build
# Prepare the data root, then run the supervisor in the foreground: it starts, watches and restarts
# the background programs (Ctrl-C ends it and them).
"$build/bin/korvia-root"
"$build/bin/korvia-index-setup"  # the study index's tables, when missing
exec "$build/bin/korvia-supervisor" "$@"
