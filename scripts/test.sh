#!/usr/bin/env bash
# Builds the suite and runs every test. Tests start and stop the peers they need on 127.0.0.1.
# The toolkit's tests run a second time built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVIA_BUILD_DIR:-$top/build}
jobs=${KORVIA_JOBS:-$(nproc)}
# KORVIA_UNITY_BUILD=ON compiles each target's units in batches (CI's clean build); off by default.
unity=-DKORVIA_UNITY_BUILD=${KORVIA_UNITY_BUILD:-OFF}

"$top/scripts/build.sh" -DKORVIA_BUILD_TESTS=ON "$unity"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600

if [[ ${KORVIA_SKIP_SANITIZERS:-0} != 1 ]]; then
  san="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
  KORVIA_BUILD_DIR="$build-sanitize" "$top/scripts/build.sh" -DKORVIA_BUILD_TESTS=ON "$unity" \
    "-DKORVIA_COMPONENTS=platform;toolkit;general" -DCMAKE_BUILD_TYPE=Debug \
    "-DCMAKE_C_FLAGS=$san" "-DCMAKE_CXX_FLAGS=$san" \
    "-DCMAKE_EXE_LINKER_FLAGS=$san" "-DCMAKE_SHARED_LINKER_FLAGS=$san"
  # the stack-walk test names frames, which the sanitizers' own frames displace
  # DKT_MALLOC=1 gives each toolkit buffer its own allocation, so AddressSanitizer sees its bounds
  DKT_MALLOC=1 ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$build-sanitize" -j "$jobs" --output-on-failure --timeout 900 -E "^StackTrace\\."
fi
