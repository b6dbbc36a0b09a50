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

source scripts/session.sh
session_start "$build" "${sim_args[@]}" || exit 1
window=$session_window
session_scan || exit 1
session_choose_device || {
  "$root/$build/tools/grab/zornik-grab" "$window" "$out"
  echo "(see $out)" >&2
  exit 1
}
sleep 2.5                                 # two display refreshes with the device's values
"$root/$build/tools/grab/zornik-grab" "$window" "$out"
session_click 330 10                      # the second page, "Управление ИБП"
sleep 1.2
"$root/$build/tools/grab/zornik-grab" "$window" "$out2"

peak=$(awk '/^VmHWM:/ {print $2 " " $3}' "/proc/$session_monitor_pid/status")
session_stop_monitor
echo "Window shown $((session_shown_ms - session_started_ms)) ms after start;" \
  "peak memory (VmHWM) $peak; exit code $session_monitor_status after SIGTERM."
echo "Saved $out"
echo "  and $out2"
