#!/usr/bin/env bash
# Runs the overlay tests of a busy still screen (made exact for a controller that answers at once,
# reads slowly, answers in bursts or pauses, and once video that congested the link stops, over
# TCP and QUIC) RUNS times in a row (default 50) on two busy cores: the tests are pinned to CORES
# (default "0,1") beside HOGS (default 2) busy loops pinned to the same cores. Stops at the first
# failing round and keeps its output.
#
#   scripts/overlay-stress.sh [build dir]   # RUNS=50 CORES=0,1 HOGS=2 by default
#   FILTER='VideoE2e.TheOverlayGoesOn*' RUNS=10 scripts/overlay-stress.sh
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
runs="${RUNS:-50}"
cores="${CORES:-0,1}"
hogs="${HOGS:-2}"
filter="${FILTER:-VideoE2e.TheOverlayMakesABusyStillScreenExact*:VideoE2e.TheOverlayMakesTheScreenExactOnce*:VideoE2e.TheOverlayGoesOn*}"
program="$build/tests/host/host_e2e_tests"
[[ -x "$program" ]] || { echo "no $program: build the host_e2e_tests target first" >&2; exit 2; }

hog_pids=()
stop_hogs() { for pid in "${hog_pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap stop_hogs EXIT
for ((i = 0; i < hogs; i++)); do
    taskset -c "$cores" sh -c 'while :; do :; done' &
    hog_pids+=("$!")
done

log="$(mktemp /tmp/zanur-overlay-stress.XXXXXX)"
started=$SECONDS
for ((run = 1; run <= runs; run++)); do
    if ! taskset -c "$cores" "$program" --gtest_filter="$filter" >"$log" 2>&1; then
        grep -E '^\[  FAILED|Failure|figures' "$log" || true
        echo "round $run of $runs failed after $((SECONDS - started)) s; its output: $log"
        exit 1
    fi
    echo "round $run of $runs passed ($(grep -c '^\[       OK' "$log") tests, $((SECONDS - started)) s so far)"
    grep -h 'busy still screen' "$log" | sed 's/^/    /'
done
rm -f "$log"
echo "all $runs rounds passed in $((SECONDS - started)) s"
