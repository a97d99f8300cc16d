#!/usr/bin/env bash
# Builds the suite (or $KORVIA_TSAN_COMPONENTS) with ThreadSanitizer in build-tsan/ (or $KORVIA_BUILD_DIR) and
# runs their tests. Not part of CI: the build is long, and a report ends a test with exit code 66.
# Under it, waits with a deadline in the window tests can end first, and libraries are never
# unloaded: such failures are the tool's.
# Shared-memory objects mapped twice in one process, and the uninstrumented Qt, give reports that
# are not races; scripts/tsan.supp leaves them out.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVIA_BUILD_DIR:-$top/build-tsan}
jobs=${KORVIA_JOBS:-$(nproc)}
# A clone's resolver runs while the program is loaded, before ThreadSanitizer has started, and
# fails there under it: functions cloned for AVX2 are built once, for the plain machine.
san="-fsanitize=thread -fno-omit-frame-pointer '-Dtarget_clones(...)=used'"
# GCC's own warnings under -fsanitize=thread are not the code's: they do not stop this build
KORVIA_BUILD_DIR="$build" "$top/scripts/build.sh" -DKORVIA_WERROR=OFF -DKORVIA_BUILD_TESTS=ON \
  "-DKORVIA_COMPONENTS=${KORVIA_TSAN_COMPONENTS:-}" \
  "-DCMAKE_C_FLAGS=$san" "-DCMAKE_CXX_FLAGS=$san" "-DCMAKE_EXE_LINKER_FLAGS=$san" "-DCMAKE_SHARED_LINKER_FLAGS=$san"
# the deadlock detector stops at 64 locks held at once, which a scan of the message table takes
TSAN_OPTIONS="halt_on_error=0 detect_deadlocks=0 suppressions=$top/scripts/tsan.supp ${TSAN_OPTIONS:-}" \
  ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 900 -E "^StackTrace\\.|^dkw_java" "$@"
