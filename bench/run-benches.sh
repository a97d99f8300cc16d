#!/usr/bin/env bash
# Runs the project's speed rows in one go and keeps each row's output for the summaries.
#   bench/run-benches.sh BUILD_DIR      (a build configured with -DKORVIA_BUILD_BENCH=ON)
#
# Settings (environment):
#   BENCH_OUT=DIR      where the outputs go (default ./bench-out-<short head of this checkout>):
#                      <row>.log (all the row's output), <row>.json (Google Benchmark rows) and
#                      rows.tsv (per row: cores, start, seconds, 1/5/15-minute load before and after,
#                      exit status). A row run again replaces its files and appends a new line.
#   BENCH_ONLY=REGEX   only the rows whose names match (grep -E), e.g. '^(codec|display)$'
#   BENCH_CACHE=DIR    where the file row's corpora are made once (default BENCH_OUT/cache)
#   BENCH_DRY=1        print the lanes and the commands, run nothing
#   BENCH_PYTHON=PATH  the python3 for the peers' scripts (default /usr/bin/python3, Debian's)
#   BENCH_QUICK=1      a check of the rig, not a measurement: small sizes, one round, every row
#                      one after the other pinned to BENCH_QUICK_CPU (default 14)
# Then: bench/summaries/table.py BENCH_OUT (one line per figure), or the row's own summary
# (gbsum.py, codecsum.py, opensum.py, svcsum.py in bench/summaries).
#
# Lanes. receive16 and files run first and alone, one after the other: both time the kernel's
# file and socket paths, which the other lanes' writes and syncs would slow at random. Then the
# lanes below run at the same time, each on cores no other lane uses while it runs; rows within a
# lane run one after the other:
#   S   0-5                 small, find
#   A   6                   graycurves, volume
#   B   7                   display, clahe
#   C   8                   codec, envelope
#   E   9-10                disc
#   G   12, 12-13, 12-14    studies, studies2, growth
#   F   10-13               render3d, openscroll, startup: after E and G have ended (it shares 10
#                           with disc and 12-13 with G)
# Core 11 waits for F and core 14 for growth. A row that fails is noted in rows.tsv (its exit
# status) and the others go on; the script's status is then 1.
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
if [[ $# -ne 1 || ! -d $1/bin ]]; then
  echo "usage: $0 BUILD_DIR   (BUILD_DIR/bin holds the bench programs)" >&2
  exit 2
fi
bin=$(cd "$1/bin" && pwd)
head=$(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo unknown)
out=${BENCH_OUT:-$PWD/bench-out-$head}
only=${BENCH_ONLY:-}
dry=${BENCH_DRY:-0}
quick=${BENCH_QUICK:-0}
quick_cpu=${BENCH_QUICK_CPU:-14}
# the peers' scripts need the system's python3 (its opencv, vtk and numpy packages)
py=${BENCH_PYTHON:-/usr/bin/python3}
[[ $dry == 1 ]] || mkdir -p "$out" || exit 1
# the viewer's rows start Qt programs, which make /tmp/runtime-<user> when no run-time folder is set
if [[ $dry != 1 && -z ${XDG_RUNTIME_DIR:-} ]]; then
  XDG_RUNTIME_DIR=$(mktemp -d) || exit 1
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
out=$(cd "$out" 2>/dev/null && pwd || echo "$out")
cache=${BENCH_CACHE:-$out/cache}
[[ $quick == 1 ]] && cache=$cache/quick

all_rows=(receive16 small find graycurves volume display clahe codec envelope files disc render3d openscroll
  startup studies studies2 growth)
if [[ -n $only ]]; then
  chosen=$(printf '%s\n' "${all_rows[@]}" | grep -E -- "$only" | paste -sd' ')
  if [[ -z $chosen ]]; then
    echo "BENCH_ONLY=$only matches none of: ${all_rows[*]}" >&2
    exit 2
  fi
fi
selected() { [[ -z $only ]] || [[ " $chosen " == *" $1 "* ]]; }

codec_filter='^(Decode/(JPEG_LOSSLESS_SV1|JPEG_EXTENDED|JPEG_LS.*)/CT512x16(/dcmtk)?|Decode/RLE/(CT512x16|RGB2k)(/dcmtk|/gdcm)?|Encode/J2K_REVERSIBLE/(CT512x16|RGB2k)(/gdcm)?)$'

# Sets, for row $1: cores, runs (how many times the command runs), gbench (1: a Google Benchmark
# program, given --benchmark_out) and cmd (the command, run in BUILD_DIR/bin after taskset).
define() {
  local reps=9 vreps=5
  runs=1 gbench=0
  if [[ $quick == 1 ]]; then reps=2 vreps=2; fi
  local gb_quick=()
  [[ $quick == 1 ]] && gb_quick=(--benchmark_min_time=0.05)
  case $1 in
    receive16)
      cores=0-5 cmd=(./services_bench --associations 16 --sender toolkit --no-orthanc --rounds 7)
      [[ $quick == 1 ]] && cmd=(./services_bench --associations 16 --sender toolkit --no-orthanc --rounds 1 --images 64) ;;
    small)
      cores=0-5 cmd=(./services_bench --small --associations 1 --no-orthanc --rounds 5)
      [[ $quick == 1 ]] && cmd=(./services_bench --small --associations 1 --no-orthanc --rounds 1 --images 200) ;;
    find)
      cores=0-5 cmd=(./studyservices_bench --only find --studies 100000 --runs 3 --rounds 15)
      [[ $quick == 1 ]] && cmd=(./studyservices_bench --only find --studies 2000 --runs 1 --rounds 3) ;;
    graycurves)
      cores=6 gbench=1 cmd=(./graycurves_bench --benchmark_filter=Display "--benchmark_repetitions=$reps"
        --benchmark_enable_random_interleaving=true "${gb_quick[@]}") ;;
    volume)
      cores=6 gbench=1 cmd=(./volume_bench '--benchmark_filter=OverVtk|OverPlain' "--benchmark_repetitions=$vreps"
        --benchmark_enable_random_interleaving=true "${gb_quick[@]}") ;;
    display)
      cores=7 gbench=1 cmd=(./display_bench "--benchmark_repetitions=$reps" --benchmark_enable_random_interleaving=true
        "${gb_quick[@]}") ;;
    clahe)
      cores=7 runs=5 cmd=("$py" ./clahe_vs_opencv.py ./tileequalizer_bench 9)
      [[ $quick == 1 ]] && runs=1 cmd=("$py" ./clahe_vs_opencv.py ./tileequalizer_bench 1) ;;
    codec)
      cores=8 gbench=1 cmd=(./dicora_codec_bench "--benchmark_filter=$codec_filter" "--benchmark_repetitions=$reps"
        --benchmark_enable_random_interleaving=true "${gb_quick[@]}") ;;
    envelope)
      cores=8 runs=5 cmd=(./collaboration_bench --runs 5)
      [[ $quick == 1 ]] && runs=1 cmd=(./collaboration_bench --runs 1) ;;
    files)
      # file_read_rows.py pins dicora_file_bench to --cpu itself; it runs in the corpora's folder
      # so that they are named CT25 and CT82 in its output
      cores=9 cmd=("$py" "$top/bench/toolkit/file_read_rows.py" --bench "$bin/dicora_file_bench" --cpu 9 --rounds 3
        CT25 CT82)
      [[ $quick == 1 ]] && cmd=("$py" "$top/bench/toolkit/file_read_rows.py" --bench "$bin/dicora_file_bench"
        --cpu "$quick_cpu" --rounds 1 CT25 CT82) ;;
    disc)
      cores=9-10 runs=5 cmd=(./disc_bench)
      [[ $quick == 1 ]] && runs=1 cmd=(./disc_bench --images 400 --conversions 3 --iso-mb 16) ;;
    render3d)
      # its rounds alternate the two sides within one run
      cores=10-13 cmd=(xvfb-run -a "$py" ./render3d_image_vs_vtk.py --rounds 7 ./render3d_device_bench)
      [[ $quick == 1 ]] && cmd=(xvfb-run -a "$py" ./render3d_image_vs_vtk.py --rounds 1 ./render3d_device_bench) ;;
    openscroll)
      cores=10-13 cmd=(./viewer_open_scroll_bench --studies 100000 --rounds 5 --cycles 0 --commands 0)
      [[ $quick == 1 ]] && cmd=(./viewer_open_scroll_bench --studies 2000 --rounds 1 --cycles 0 --commands 0 --slices 60) ;;
    startup)
      cores=10-13 cmd=(./viewer_startup_bench --studies 100000 --rounds 7)
      [[ $quick == 1 ]] && cmd=(./viewer_startup_bench --studies 2000 --rounds 1) ;;
    studies)
      cores=12 cmd=(./viewer_studies_bench --studies 100000 --prefix SM)
      [[ $quick == 1 ]] && cmd=(./viewer_studies_bench --studies 2000 --rows 1000 --prefix SM) ;;
    studies2)
      cores=12-13 cmd=(./viewer_studies_bench --studies 100000 --prefix SM)
      [[ $quick == 1 ]] && cmd=(./viewer_studies_bench --studies 2000 --rows 1000 --prefix SM) ;;
    growth)
      cores=12-14 cmd=(./studyindex_bench --growth 200000 --kinds sqlite)
      [[ $quick == 1 ]] && cmd=(./studyindex_bench --growth 4000 --kinds sqlite) ;;
    *) echo "no row $1" >&2; return 1 ;;
  esac
  [[ $quick == 1 ]] && cores=$quick_cpu
  return 0
}

# The file row's two corpora of 50 slices each (5 in a quick run), made once.
corpora() {
  local n=50 name
  [[ $quick == 1 ]] && n=5
  for name in CT25 CT82; do
    if [[ $(find "$cache/$name" -maxdepth 1 -name '*.dcm' 2>/dev/null | wc -l) -ne $n ]]; then
      rm -rf "${cache:?}/$name"
      if [[ $name == CT25 ]]; then
        "$py" "$top/bench/toolkit/make_ct_series.py" --short "$cache/$name" $n || return 1
      else
        "$py" "$top/bench/toolkit/make_ct_series.py" "$cache/$name" $n || return 1
      fi
    fi
  done
}

load() { cut -d' ' -f1-3 /proc/loadavg; }

failed=0
# Runs row $1 (when chosen) into BENCH_OUT and notes it in rows.tsv.
row() {
  local name=$1 lane=$2 started before after seconds status=0 dir=$bin i
  selected "$name" || return 0
  define "$name" || return 1
  local line=(taskset -c "$cores" "${cmd[@]}")
  local log=$out/$name.log json=$out/$name.json
  [[ $gbench == 1 ]] && line+=("--benchmark_out=$json" --benchmark_out_format=json)
  [[ $name == files ]] && dir=$cache
  if [[ $dry == 1 ]]; then
    printf '%-4s %-10s (cd %s &&%s)%s\n' "$lane" "$name" "$dir" "$(printf ' %q' "${line[@]}")" \
      "$( ((runs > 1)) && echo " x$runs")"
    return 0
  fi
  if [[ $name == files ]] && ! corpora >"$out/files.corpora.log" 2>&1; then
    echo "files: the corpora could not be made in $cache (see $out/files.corpora.log)" >&2
    status=1
  fi
  rm -f "$log" "$json"
  echo "$(date -u +%H:%M:%S) start  $name on $cores"
  started=$(date -u +%Y-%m-%dT%H:%M:%SZ)
  before=$(load)
  local t0=$EPOCHREALTIME
  for ((i = 1; i <= runs && status == 0; ++i)); do
    ((runs > 1)) && echo "=== run $i of $runs" >>"$log"
    (cd "$dir" && "${line[@]}") >>"$log" 2>&1 || status=$?
  done
  seconds=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
  after=$(load)
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$lane" "$cores" "$started" "$seconds" "$before" "$after" \
    "$status" >>"$out/rows.tsv"
  echo "$(date -u +%H:%M:%S) end    $name after $seconds s (exit $status)"
  return $status
}

lane() {
  local name=$1 r status=0
  shift
  for r in "$@"; do row "$r" "$name" || status=1; done
  return $status
}

# Stops the lanes and whatever they started, when the run is interrupted: the whole tree is
# gathered first, so that no lane goes on to its next row when its bench ends.
tree() {
  local child
  echo "$1"
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do tree "$child"; done
}
lanes=()
interrupted() {
  local p all=()
  echo "interrupted: stopping the rows under way" >&2
  for p in "${lanes[@]}"; do mapfile -t -O "${#all[@]}" all < <(tree "$p"); done
  ((${#all[@]})) && kill "${all[@]}" 2>/dev/null
  exit 130
}
trap interrupted INT TERM

if [[ $dry != 1 ]]; then
  [[ -s $out/rows.tsv ]] || printf 'row\tlane\tcores\tstarted\tseconds\tload_before\tload_after\tstatus\n' >"$out/rows.tsv"
  echo "rows into $out (head $head, build $bin); load now $(load)"
  {
    echo "head $head, build $bin, $(date -u +%Y-%m-%dT%H:%M:%SZ), $(nproc) CPUs, quick=$quick"
    git -C "$top" status --short 2>/dev/null | head -20
  } >"$out/run.txt"
fi

if [[ $quick == 1 ]]; then
  # one row at a time on one core: a check of the outputs, never a measurement
  lane Q "${all_rows[@]}" &
  lanes=($!)
  wait $! || failed=1
  exit $failed
fi

lane alone receive16 files || failed=1
# a dry run prints the lanes one after the other
later() {
  if [[ $dry == 1 ]]; then "$@"; last=; else "$@" & last=$!; fi
}
pids=()
later lane S small find; pids+=("$last")
later lane A graycurves volume; pids+=("$last")
later lane B display clahe; pids+=("$last")
later lane C codec envelope; pids+=("$last")
later lane E disc; de=$last
later lane G studies studies2 growth; g=$last
if [[ $dry != 1 ]]; then
  lanes=("${pids[@]}" "$de" "$g")
  wait "$de" || failed=1
  wait "$g" || failed=1
fi
later lane F render3d openscroll startup; f=$last
if [[ $dry != 1 ]]; then
  lanes+=("$f")
  for p in "${pids[@]}" "$f"; do wait "$p" || failed=1; done
fi
[[ $dry == 1 ]] || echo "done; bench/summaries/table.py $out"
exit $failed
