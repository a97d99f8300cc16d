#!/usr/bin/env bash
# Builds the suite and runs every test. Tests start and stop the peers they need on 127.0.0.1.
# The toolkit's tests run a second time built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVIA_BUILD_DIR:-$top/build}
jobs=${KORVIA_JOBS:-$(nproc)}
# KORVIA_UNITY_BUILD=ON compiles each target's units in batches (CI's clean build); off by default.
unity=${KORVIA_UNITY_BUILD:-OFF}

# build.sh into <dir> with the given settings. In a unity build, targets whose batches fail to
# compile (units whose own names clash) are built again one unit a file and named, so that a
# clash costs time rather than the run; any other failure ends it.
build_in() {
  local dir=$1 apart= more log status
  shift
  log=$(mktemp)
  for _ in 1 2 3 4 5; do
    status=0
    KORVIA_BUILD_DIR=$dir KORVIA_KEEP_GOING=$([[ $unity == ON ]] && echo 1) "$top/scripts/build.sh" "$@" \
      "-DKORVIA_UNITY_BUILD=$unity" "-DKORVIA_NO_UNITY_EXTRA=$apart" 2>&1 | tee "$log" || status=$?
    ((status)) || break
    [[ $unity == ON ]] && ! grep '^FAILED: ' "$log" | grep -qv '/Unity/unity_' || break
    more=$(grep '^FAILED: ' "$log" | grep -o 'CMakeFiles/[^/]*\.dir/Unity' \
      | sed -e 's|CMakeFiles/||' -e 's|\.dir/Unity||' | sort -u | paste -sd';')
    [[ -n $more ]] || break
    echo "test: the units of $more do not compile together; they are built one a file" >&2
    apart=${apart:+$apart;}$more
  done
  rm -f "$log"
  return "$status"
}

build_in "$build" -DKORVIA_BUILD_TESTS=ON
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600

if [[ ${KORVIA_SKIP_SANITIZERS:-0} != 1 ]]; then
  san="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
  build_in "$build-sanitize" -DKORVIA_BUILD_TESTS=ON \
    "-DKORVIA_COMPONENTS=platform;toolkit;general" -DCMAKE_BUILD_TYPE=Debug \
    "-DCMAKE_C_FLAGS=$san" "-DCMAKE_CXX_FLAGS=$san" \
    "-DCMAKE_EXE_LINKER_FLAGS=$san" "-DCMAKE_SHARED_LINKER_FLAGS=$san"
  # the stack-walk test names frames, which the sanitizers' own frames displace
  # DKT_MALLOC=1 gives each toolkit buffer its own allocation, so AddressSanitizer sees its bounds
  DKT_MALLOC=1 ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$top/scripts/lsan.supp ${LSAN_OPTIONS:-}" \
    UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$build-sanitize" -j "$jobs" --output-on-failure --timeout 900 -E "^StackTrace\\."
fi

# every parser that takes outside bytes fuzzed for a short, bounded time (off where Clang's
# libFuzzer is missing, which fuzz.sh says)
if [[ ${KORVIA_SKIP_FUZZ:-0} != 1 ]]; then
  KORVIA_FUZZ_BUILD_DIR="$build-fuzz" KORVIA_FUZZ_SECONDS=${KORVIA_FUZZ_SECONDS:-10} KORVIA_JOBS="$jobs" \
    "$top/scripts/fuzz.sh"
fi
