#!/usr/bin/env bash
# The steps of `make test`, each a target of the Makefile, ordered so that a small machine's
# processors are kept busy. The end-to-end tests spend most of their time waiting (for sessions,
# timers, peers and child programs; the two processors of a CI machine stay three-quarters idle
# while they run), so the AddressSanitizer tree is compiled meanwhile, in the background at idle
# priority (SCHED_IDLE): it takes only the processor time that the tests leave, and a test that
# wakes up has its processor back at once. Likewise the ThreadSanitizer and fuzz trees compile
# behind the AddressSanitizer tests. The tests themselves run as they would alone, one step after
# the other:
#
#   plain-build                       the optimised build's programs
#   plain-e2e, plain-unit             its tests      | asan-build in the background
#   asan-tests                        after it       | tsan-build, fuzz-build in the background
#   tsan-tests                        after them
#
# Each step's time is printed as it ends ("make test: <step> <seconds> s"); the output of the
# builds in the background is printed once they are waited for. A failing step stops the run
# (what runs in the background is stopped too) and fails it.
# MAKE is the make that runs this script: its command-line variables (JOBS, BUILD...) reach
# every step through MAKEFLAGS.
set -uo pipefail
make="${MAKE:-make}"
build="${BUILD:-build}"
logs="$build-steps"
mkdir -p "$logs"

# Milliseconds since the epoch, and seconds since such a time (with a tenth).
now() { local t=$EPOCHREALTIME; echo $((${t%.*} * 1000 + 10#${t#*.} / 1000)); }
elapsed() { local ms=$(($(now) - $1)); printf '%d.%d' $((ms / 1000)) $((ms % 1000 / 100)); }
started=$(now)

# The background build running, if any: its process group (so that stopping it stops its
# compilers too), its name and its log. Not a session of its own: where the kernel groups
# processes by session for scheduling (autogroup), a new session would get an equal share of the
# processors beside the tests, whatever its priority inside it.
side_pid="" side_name="" side_start=""
stop_side() {
  if [[ -n $side_pid ]]; then
    kill -TERM -- "-$side_pid" 2>/dev/null
    wait "$side_pid" 2>/dev/null
    side_pid=""
  fi
}
trap 'stop_side' EXIT
trap 'stop_side; exit 130' INT TERM

fail() {
  printf 'make test: %s FAILED\n' "$1"
  stop_side
  exit 1
}

# step <name> <make targets...>: runs them in the foreground.
step() {
  local name="$1" start
  shift
  start=$(now)
  "$make" --no-print-directory "$@" || fail "$name"
  printf 'make test: %s %s s\n' "$name" "$(elapsed "$start")"
}

# in_background <name> <make targets...>: starts them at idle priority, output to a log.
in_background() {
  side_name="$1"
  shift
  side_start=$(now)
  set -m  # job control: the background job gets a process group of its own
  chrt --idle 0 "$make" --no-print-directory "$@" >"$logs/$side_name.log" 2>&1 &
  side_pid=$!
  set +m
}

# wait_background: waits for the build in the background, prints its output, fails if it did.
wait_background() {
  local status=0 waited
  waited=$(now)
  wait "$side_pid" || status=$?
  side_pid=""
  cat "$logs/$side_name.log"
  ((status == 0)) || fail "$side_name"
  printf 'make test: %s %s s in the background (%s s waited for)\n' "$side_name" "$(elapsed "$side_start")" \
    "$(elapsed "$waited")"
}

step plain-build plain-build
in_background asan-build asan-build
step plain-e2e plain-e2e
step plain-unit plain-unit
wait_background
in_background tsan-fuzz-build tsan-build fuzz-build
step asan-tests asan-tests
wait_background
step tsan-tests tsan-tests
printf 'make test: all steps passed in %s s\n' "$(elapsed "$started")"
