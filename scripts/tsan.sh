#!/usr/bin/env bash
# Builds the toolkit and the services with ThreadSanitizer in build-tsan/ (or $KORVIA_BUILD_DIR) and
# runs their tests. Not part of CI: the build is long, and a report ends a test with exit code 66.
# Shared-memory objects mapped twice in one process, and the uninstrumented Qt, give reports that
# are not races; scripts/tsan.supp leaves them out.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVIA_BUILD_DIR:-$top/build-tsan}
jobs=${KORVIA_JOBS:-$(nproc)}
san="-fsanitize=thread -fno-omit-frame-pointer"
# GCC's own warnings under -fsanitize=thread are not the code's: they do not stop this build
KORVIA_BUILD_DIR="$build" "$top/scripts/build.sh" -DKORVIA_WERROR=OFF -DKORVIA_BUILD_TESTS=ON \
  "-DKORVIA_COMPONENTS=platform;toolkit;toolkit-objects;general;sitebase;studyindex;studyservices;services" \
  "-DCMAKE_C_FLAGS=$san" "-DCMAKE_CXX_FLAGS=$san" "-DCMAKE_EXE_LINKER_FLAGS=$san" "-DCMAKE_SHARED_LINKER_FLAGS=$san"
# the deadlock detector stops at 64 locks held at once, which a scan of the message table takes
TSAN_OPTIONS="halt_on_error=0 detect_deadlocks=0 suppressions=$top/scripts/tsan.supp" \
  ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 900 -E "^StackTrace\\.|^dkw_java" "$@"
