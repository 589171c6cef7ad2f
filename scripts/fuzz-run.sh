#!/usr/bin/env bash
# Builds the fuzz harnesses (clang, libFuzzer, ASan + UBSan) in build-fuzz/ and runs each of them
# for SECONDS, at most FUZZ_JOBS (default 2) at a time, starting from its seeds in
# fuzz/corpus/<name>/. New inputs go to fuzz/out/<name>/corpus/, crashing inputs to
# fuzz/out/<name>/crashes/. Prints the executions of each harness; fails when any harness found
# a crash.
# Usage: scripts/fuzz-run.sh SECONDS [harness...]   (all harnesses when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_HARNESS=${1:?usage: $0 SECONDS [harness...]}
shift
FUZZ_JOBS=${FUZZ_JOBS:-2}
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVIGILON_FUZZ=ON \
  -DVIGILON_BUILD_TESTS=OFF -DVIGILON_BUILD_BENCH=OFF -DVIGILON_BUILD_UI=OFF >/dev/null
nice cmake --build "$BUILD_DIR" --target fuzz_all -j "${JOBS:-2}"

if [ $# -gt 0 ]; then
  harnesses=("$@")
else
  mapfile -t harnesses < <(find fuzz/corpus -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)
fi

run_one() {
  local name=$1 seconds=$2 build_dir=$3
  local binary="$build_dir/fuzz/fuzz_$name" out="fuzz/out/$name"
  mkdir -p "$out/corpus" "$out/crashes"
  local dict=()
  [ -f "fuzz/$name.dict" ] && dict=("-dict=fuzz/$name.dict")
  local before status=0
  before=$(find "$out/crashes" -type f | wc -l)
  # Harnesses that save files keep them in memory when they can: a save syncs to disk.
  local tmp=${TMPDIR:-/tmp}
  [ -d /dev/shm ] && [ -w /dev/shm ] && tmp=/dev/shm
  TMPDIR=$tmp ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    nice "$binary" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$out/crashes/" "${dict[@]}" \
      "$out/corpus" "fuzz/corpus/$name" >"$out/last.log" 2>&1 || status=$?
  local executions crashes
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/last.log" | tail -1)
  crashes=$(($(find "$out/crashes" -type f | wc -l) - before))
  printf '%-20s %10s executions in %ss, %d new crash(es), exit %d\n' \
    "$name" "${executions:-?}" "$seconds" "$crashes" "$status"
  if [ "$status" -ne 0 ]; then
    grep -E 'ERROR|property broken|runtime error|SUMMARY' "$out/last.log" | head -5 | sed 's/^/    /'
    echo "    log: $out/last.log"
    return 1
  fi
}
export -f run_one

status=0
printf '%s\n' "${harnesses[@]}" |
  xargs -P "$FUZZ_JOBS" -I{} bash -c 'run_one "$@"' _ {} "$SECONDS_PER_HARNESS" "$BUILD_DIR" ||
  status=1
exit $status
