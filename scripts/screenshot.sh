#!/usr/bin/env bash
# One command for a picture of the running monitor: builds, starts a virtual X screen, the UPS
# simulator (COM1, private port folder) and the monitor (private working directory, config.ini
# naming COM1 at 9600 baud), presses "Обновить список", chooses device 1, waits for live values
# and saves both notebook pages as PNG. Prints the time from start to the window shown and the
# monitor's peak memory. Nothing is left running.
#
#   scripts/screenshot.sh [OUT.png] [-- SIMULATOR OPTIONS...]
#
# OUT.png defaults to build/screenshot/zornik.png; the second page goes beside it (-page2.png).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

out=build/screenshot/zornik.png
sim_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --) shift; sim_args=("$@"); break ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "screenshot.sh: unknown option '$1' (try --help)" >&2; exit 2 ;;
    *) out=$1; shift ;;
  esac
done
case "$out" in /*) ;; *) out="$root/$out" ;; esac
out2="${out%.png}-page2.png"
mkdir -p "$(dirname "$out")"

source scripts/deps.sh
zornik_deps

build=build/run
zornik_build_release "$build" zornik zornik-sim zornik-grab || exit 1

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zornik-shot.XXXXXX")
xvfb_pid="" sim_pid="" monitor_pid=""
stop() {  # stop PID: SIGTERM, then wait for it
  if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}
cleanup() {
  stop "$monitor_pid"
  stop "$sim_pid"
  stop "$xvfb_pid"
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# wait_for SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds; fails after SECONDS.
wait_for() {
  local limit=$(($1 * 10))
  shift
  for _ in $(seq "$limit"); do
    if "$@" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The virtual screen, on the first free display number.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.err" &
xvfb_pid=$!
wait_for 20 test -s "$tmp/display" || { echo "Xvfb did not start:" >&2; cat "$tmp/xvfb.err" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$tmp/display")"

export XDG_CONFIG_HOME="$tmp/config"
mkdir -p "$XDG_CONFIG_HOME" "$tmp/work"
printf '0\r\n1\r\n' >"$tmp/work/config.ini"  # COM1, 9600 baud
trace="$tmp/trace.txt"
"$root/$build/tools/sim/zornik-sim" --link COM1 --trace-file "$trace" "${sim_args[@]}" \
  >"$tmp/sim.out" 2>"$tmp/sim.err" &
sim_pid=$!
wait_for 20 test -L "$XDG_CONFIG_HOME/zornik/ports/COM1" ||
  { echo "the simulator did not start:" >&2; cat "$tmp/sim.err" >&2; exit 1; }

started=$(now_ms)
(cd "$tmp/work" && exec "$root/$build/ui/zornik") >"$tmp/monitor.out" 2>&1 &
monitor_pid=$!
window=""
for _ in $(seq 1000); do  # up to about 20 s, looking every 20 ms
  window=$(xdotool search --onlyvisible --name 'ver 1\.3' 2>/dev/null | head -n 1) || true
  [ -n "$window" ] && break
  kill -0 "$monitor_pid" 2>/dev/null || { echo "the monitor ended:" >&2; cat "$tmp/monitor.out" >&2; exit 1; }
  sleep 0.02
done
[ -n "$window" ] || { echo "no monitor window appeared" >&2; exit 1; }
shown=$(now_ms)
eval "$(xdotool getwindowgeometry --shell "$window")"  # X Y WIDTH HEIGHT
menu=$((HEIGHT - 416))  # the menu bar above the 569 x 416 client area

# click X Y [COUNT]: a left click at client-area position X, Y.
click() {
  xdotool mousemove --window "$window" "$1" $((menu + $2)) click --repeat "${3:-1}" --delay 120 1
}
traced() { grep -q "$1" "$trace"; }

click 92 52                               # "Обновить список": scans addresses 1 to 247
wait_for 40 traced ' RX F7 07 ' || { echo "the scan did not reach address 247" >&2; exit 1; }
sleep 0.5                                 # the entries come in once the scan has ended
click 60 102 2                            # open "Адрес устройства" (double click)
sleep 0.3
click 60 114                              # choose device 1: the poll starts
wait_for 10 traced ' RX 01 03 ' || {
  "$root/$build/ui/zornik-grab" "$window" "$out"
  echo "the device was not chosen (see $out)" >&2
  exit 1
}
sleep 2.5                                 # two display refreshes with the device's values
"$root/$build/ui/zornik-grab" "$window" "$out"
click 330 10                              # the second page, "Управление ИБП"
sleep 1.2
"$root/$build/ui/zornik-grab" "$window" "$out2"

peak=$(awk '/^VmHWM:/ {print $2 " " $3}' "/proc/$monitor_pid/status")
kill -TERM "$monitor_pid"
set +e
wait "$monitor_pid"
status=$?
set -e
monitor_pid=""
echo "Window shown $((shown - started)) ms after start; peak memory (VmHWM) $peak;" \
  "exit code $status after SIGTERM."
echo "Saved $out"
echo "  and $out2"
