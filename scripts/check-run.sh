#!/usr/bin/env bash
# Checks the first README command as a new user meets it: `scripts/run.sh --xvfb` from this
# clone builds, starts the simulator and shows the monitor's window on a virtual screen; then a
# Ctrl-C (SIGINT to its process group, as a terminal sends it) ends it, and nothing it started
# is left running and its private folder is gone. Run by scripts/test.sh.
#
#   scripts/check-run.sh [SECONDS]     the limit for the build and the window (default 900)
set -euo pipefail
cd "$(dirname "$0")/.."
limit=${1:-900}
unset QT_QPA_PLATFORM  # a user's own environment: the monitor on the X screen

say() { echo "run.sh check: $*"; }
fail() { echo "run.sh check FAILED: $*" >&2; [ -f "$work/run.log" ] && sed 's/^/  | /' "$work/run.log" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zornik-check-run.XXXXXX")
run_pid=""
cleanup() {
  if [ -n "$run_pid" ]; then kill -KILL -- "-$run_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/tmp"

# Job control gives run.sh a process group of its own, like a command typed at a terminal.
set -m
TMPDIR="$work/tmp" XDG_DATA_HOME="$work/data" scripts/run.sh --xvfb </dev/null >"$work/run.log" 2>&1 &
run_pid=$!
set +m
started=$(date +%s)

# The monitor, its screen and its window.
monitor="" window=""
while [ $(($(date +%s) - started)) -lt "$limit" ]; do
  kill -0 "$run_pid" 2>/dev/null || fail "run.sh ended before the window was shown"
  monitor=$(pgrep -g "$run_pid" -x zornik | head -n 1) || true
  if [ -n "$monitor" ]; then
    display=$(tr '\0' '\n' <"/proc/$monitor/environ" | sed -n 's/^DISPLAY=//p')
    xauth=$(tr '\0' '\n' <"/proc/$monitor/environ" | sed -n 's/^XAUTHORITY=//p')
    window=$(DISPLAY=$display XAUTHORITY=$xauth \
      xdotool search --onlyvisible --name 'ver 1\.3' 2>/dev/null | head -n 1) || true
    [ -n "$window" ] && break
  fi
  sleep 0.2
done
[ -n "$window" ] || fail "no window within $limit s"
say "window shown $(($(date +%s) - started)) s after the start (build included), on $display"

# Everything the command started, to be found gone afterwards.
mapfile -t started_pids < <(pgrep -g "$run_pid")
names=$(for p in "${started_pids[@]}"; do cat "/proc/$p/comm" 2>/dev/null || true; done |
  sort -u | tr '\n' ' ')
for wanted in zornik zornik-sim Xvfb; do
  case " $names" in *" $wanted "*) ;; *) fail "no $wanted among the processes ($names)" ;; esac
done

kill -INT -- "-$run_pid"
status=0
for _ in $(seq 200); do
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$run_pid" 2>/dev/null && fail "run.sh still running 20 s after Ctrl-C"
wait "$run_pid" || status=$?
run_pid_done=$run_pid
run_pid=""

left=()
for p in "${started_pids[@]}"; do
  if kill -0 "$p" 2>/dev/null; then left+=("$p:$(cat "/proc/$p/comm" 2>/dev/null)"); fi
done
if pgrep -g "$run_pid_done" >/dev/null; then left+=("group $run_pid_done"); fi
[ ${#left[@]} -eq 0 ] || fail "left running after Ctrl-C: ${left[*]}"
leftovers=$(find "$work/tmp" -mindepth 1 -maxdepth 1 | head -n 3)
[ -z "$leftovers" ] || fail "private folders left behind: $leftovers"
say "Ctrl-C ended run.sh (exit code $status) and its processes ($names), nothing left running"
