#!/usr/bin/env bash
# Builds the libFuzzer harnesses (fuzz/) with Clang, AddressSanitizer and UBSan in build-fuzz/ (or
# $KORVIA_FUZZ_BUILD_DIR), runs each on the crash cases kept in fuzz/cases/<harness>/ (any report
# fails the run), then fuzzes each for $KORVIA_FUZZ_SECONDS seconds (10 unless set) from its seeds,
# $KORVIA_JOBS harnesses at a time. A finding is kept in <build>/findings/ and fails the run.
# Where Clang's libFuzzer is missing it says so and ends without fuzzing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVIA_FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=${KORVIA_FUZZ_SECONDS:-10}
jobs=${KORVIA_JOBS:-$(nproc)}

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/p.cpp"
if ! command -v clang++ >/dev/null || ! clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" 2>/dev/null; then
  echo "fuzz: Clang with libFuzzer (clang, libfuzzer-14-dev) is missing; fuzzing is off" >&2
  exit 0
fi

# Clones' resolvers run while a library loads, before AddressSanitizer has started: the cloned
# functions are built once, for the plain machine (as scripts/tsan.sh does).
san="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined '-Dtarget_clones(...)=used'"
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/korvia-ccache}
mkdir -p "$CCACHE_DIR" 2>/dev/null || export CCACHE_DIR=$HOME/.cache/korvia-ccache
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# Clang's warnings are not those of the compiler the project builds with: they do not stop this build.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DKORVIA_WERROR=OFF -DKORVIA_BUILD_TESTS=OFF -DKORVIA_BUILD_FUZZERS=ON \
  "-DKORVIA_COMPONENTS=platform;toolkit;general;streaming;toolkit-objects;sitebase;studyindex;studyservices;collaboration" \
  "-DCMAKE_C_FLAGS=$san" "-DCMAKE_CXX_FLAGS=$san" >/dev/null
cmake --build "$build" --target fuzzers -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1
findings=$build/findings
rm -rf "$findings"
mkdir -p "$findings"
status=0
harnesses=$(cd "$build/bin" && ls fuzz_* | sort)

# the cases found before: each must now run clean
cd "$probe"
for h in $harnesses; do
  cases=$top/fuzz/cases/$h
  if [[ -d $cases ]] && compgen -G "$cases/*" >/dev/null; then
    "$build/bin/$h" -runs=1 "$cases"/* >"$findings/$h-cases.log" 2>&1 \
      || { echo "fuzz: $h fails on a kept case:" >&2; tail -n 30 "$findings/$h-cases.log" >&2; status=1; }
  fi
done

run() {
  local h=$1 corpus
  corpus=$(mktemp -d)
  # files the parsers leave (temporary values, logs) go to a folder of the run's own
  mkdir -p "$corpus/seeds" "$corpus/work"
  cd "$corpus/work"
  KORVIA_FUZZ_SEEDS=$corpus/seeds "$build/bin/$h" >/dev/null 2>&1
  # the directory harness reaches deep and large directories only with inputs of megabytes
  local max_len=65536
  [[ $h == fuzz_dicomdir ]] && max_len=4194304
  if "$build/bin/$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
    -print_final_stats=1 -artifact_prefix="$findings/$h-" "$corpus/seeds" >"$findings/$h.log" 2>&1; then
    echo "fuzz: $h: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$findings/$h.log" | grep -o '[0-9]*$') runs," \
      "$(grep -o 'cov: [0-9]*' "$findings/$h.log" | tail -n 1), no finding"
  else
    echo "fuzz: $h found a fault (kept in $findings):" >&2
    grep -m1 -A 12 'ERROR\|runtime error\|timeout' "$findings/$h.log" >&2 || tail -n 20 "$findings/$h.log" >&2
    cd / && rm -rf "$corpus"
    return 1
  fi
  cd / && rm -rf "$corpus"
}
export -f run
export build findings seconds
printf '%s\n' $harnesses | xargs -P "$jobs" -I{} bash -c 'run {}' || status=1
exit "$status"
