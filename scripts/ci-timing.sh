#!/usr/bin/env bash
# Times a CI-like run on a small machine: a fresh clone of the given commit (default HEAD),
# an empty ccache, the run pinned to CORES (default "0,1") with JOBS (default 2) jobs.
# Prints the time of each step of `make test` (the optimised build, its tests, the sanitizer
# trees' builds, which run in the background while tests run, and their tests), the processor
# time of the whole run, the longest tests and the 20 costliest translation units.
#
#   scripts/ci-timing.sh [commit]          # CORES=0,1 JOBS=2 by default
#   SKIP_TESTS=1 scripts/ci-timing.sh      # build only
# A commit from before scripts/test-steps.sh is timed step by step as make test ran them then.
# The work folder is removed at exit; the logs of a failed run are copied first to KEEP_LOGS
# (default /tmp/zanur-ci-logs/<date-time>-<commit>), and the folder is printed.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
commit="${1:-HEAD}"
cores="${CORES:-0,1}"
jobs="${JOBS:-2}"
work="$(mktemp -d /tmp/zanur-ci-timing.XXXXXX)"
trap 'rm -rf "$work"' EXIT
keep_logs="${KEEP_LOGS:-}"

git clone -q "$repo" "$work/src"
git -C "$work/src" checkout -q "$commit"
export CCACHE_DIR="$work/ccache" CCACHE_DISABLE=1
cd "$work/src"

pin() { taskset -c "$cores" "$@"; }
# Copies a failed step's log (and ctest's full log of the step's test run, which holds the
# output of the passing tests too) out of the work folder, so the cause of a failure seen
# once can still be read after the run.
keep_log() {
  local name="$1" dir
  mkdir -p "$keep_logs"
  cp "$work/$name.log" "$keep_logs/"
  for dir in build build-asan build-tsan; do
    if [[ $name != build && -f $dir/Testing/Temporary/LastTest.log ]]; then
      cp "$dir/Testing/Temporary/LastTest.log" "$keep_logs/$name.$dir.ctest.log"
    fi
  done
  echo "log of failed step $name kept in $keep_logs/"
}
declare -a names=() secs=()
step() {
  local name="$1"; shift
  local start end
  start=$(date +%s.%N)
  local status=ok
  # A failing test step is reported and the run goes on, so its figures are still printed.
  "$@" >"$work/$name.log" 2>&1 || status=FAILED
  end=$(date +%s.%N)
  names+=("$name"); secs+=("$(echo "$end - $start" | bc)")
  printf '%-12s %8.1f s %s\n' "$name" "${secs[-1]}" "$([[ $status == ok ]] || echo FAILED)"
  if [[ $status != ok ]]; then
    failed=1
    keep_log "$name"
    grep -E '^\s*[0-9]+ - |error:' "$work/$name.log" | head -20 || true
    [[ $name == build || $name == configure || $name == install-deps ]] && { tail -40 "$work/$name.log"; exit 1; }
  fi
  return 0
}
failed=0

echo "commit $(git rev-parse --short HEAD), cores $cores, jobs $jobs"
[[ -n $keep_logs ]] || keep_logs="/tmp/zanur-ci-logs/$(date -u +%Y%m%d-%H%M%S)-$(git rev-parse --short HEAD)"
step install-deps pin scripts/install-deps.sh
step configure pin make configure JOBS="$jobs"
# Processor time (user + system over every compiler and test) tells contention from cost: on a
# busy machine wall time grows much more than it.
cpu_time=()
[[ -x /usr/bin/time ]] && cpu_time=(/usr/bin/time -o "$work/cpu" -f '%U %S')
print_cpu() {
  [[ -s "$work/cpu" ]] && awk -v what="$1" '{ printf "%s processor time: %.1f s (user %.1f, system %.1f)\n", what, $1 + $2, $1, $2 }' "$work/cpu"
}
if [[ -n "${SKIP_TESTS:-}" ]]; then
  step build pin "${cpu_time[@]}" make plain-build JOBS="$jobs"
  print_cpu build
elif [[ -x scripts/test-steps.sh ]]; then
  # make test as CI runs it; its steps overlap (builds in the background), so each is told by
  # the step lines make test prints.
  step test pin "${cpu_time[@]}" make test JOBS="$jobs"
  grep '^make test: ' "$work/test.log" | sed 's/^make test: /  /'
  print_cpu "make test"
else
  step build pin "${cpu_time[@]}" make plain-build JOBS="$jobs"
  print_cpu build
  step e2e pin make plain-e2e JOBS="$jobs"
  step unit pin make plain-unit JOBS="$jobs"
  step asan pin make asan JOBS="$jobs"
  step tsan pin make tsan JOBS="$jobs"
  step fuzz-build pin make fuzz-build JOBS="$jobs"
fi
total=0
for s in "${secs[@]}"; do total=$(echo "$total + $s" | bc); done
printf '%-12s %8.1f s (%.1f min)\n' total "$total" "$(echo "$total / 60" | bc -l)"

echo
echo "10 longest tests of each tree (seconds):"
for dir in build build-asan build-tsan; do
  [[ -f $dir/Testing/Temporary/CTestCostData.txt ]] || continue
  echo "  $dir:"
  # CTestCostData.txt: name, runs, average seconds; then a line "---" and the failed ones.
  awk '/^---/ { exit } NF == 3 { printf "    %7.1f  %s\n", $3, $1 }' "$dir/Testing/Temporary/CTestCostData.txt" |
    sort -rn | head -10
done

echo
echo "20 costliest translation units of the main build (seconds, output):"
# .ninja_log: start_ms end_ms mtime output hash; keep the last entry of each output.
awk 'NR > 1 { t[$4] = ($2 - $1) / 1000 } END { for (o in t) printf "%8.1f  %s\n", t[o], o }' \
  build/.ninja_log | sort -rn | head -20
awk 'NR > 1 { t[$4] = ($2 - $1) / 1000 } END { s = 0; for (o in t) s += t[o]; printf "sum of all build steps: %.1f CPU-seconds\n", s }' \
  build/.ninja_log
# The sanitizer steps build and then test: their build share, from their own ninja logs.
for b in build-asan build-tsan; do
  [[ -f $b/.ninja_log ]] || continue
  awk -v b="$b" 'NR > 1 { if (first == "" || $1 < first) first = $1; if ($2 > last) last = $2 }
    END { printf "%s: build %.1f s of wall time\n", b, (last - first) / 1000 }' "$b/.ninja_log"
done
exit "$failed"
