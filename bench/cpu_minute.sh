#!/usr/bin/env bash
# The whole program's CPU use while it monitors one simulated device: builds the Release monitor,
# starts it with the UPS simulator on a virtual screen (as scripts/screenshot.sh does), presses
# "Обновить список", chooses device 1, and once the poll runs reads the processes' own accounting
# (/proc/PID/stat: user and system time of all their threads) at the start and at the end of a
# minute of polling. Prints the monitor's figure, the simulator's and the X server's, and the
# requests the device received in that time. A benchmark, not a test: no figure fails it.
#
#   bench/cpu_minute.sh [--seconds N] [-- SIMULATOR OPTIONS...]
#
#   --seconds N   measure N seconds instead of 60 (the figures are still given per minute)
#   -- ...        options for zornik-sim, e.g. -- --speed 0 (frozen values) or -- --scenario outage
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=60
sim_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds)
      if [ $# -lt 2 ] || ! [[ "$2" =~ ^[1-9][0-9]*$ ]]; then
        echo "cpu_minute.sh: --seconds needs a whole number above 0" >&2; exit 2
      fi
      seconds=$2; shift 2 ;;
    --) shift; sim_args=("$@"); break ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "cpu_minute.sh: unknown option '$1' (try --help)" >&2; exit 2 ;;
  esac
done

source scripts/deps.sh
zornik_deps

build=build/run
zornik_build_release "$build" zornik zornik-sim || exit 1

source scripts/session.sh
session_start "$build" "${sim_args[@]}" || exit 1
session_scan || exit 1
session_choose_device || exit 1

ticks=$(getconf CLK_TCK)
# cpu_ticks PID: "user system" in clock ticks, all threads of the process (fields 14 and 15 of
# /proc/PID/stat; the name in field 2 may hold blanks, so count from the closing parenthesis).
cpu_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat") || return 1
  stat=${stat##*) }
  awk '{print $12, $13}' <<<"$stat"
}
# requests FUNCTION: how many requests with that function device 1 has received so far.
requests() { grep -c " RX 01 $1 " "$session_trace" || true; }
polled_twice() { [ "$(requests 03)" -ge 2 ]; }

# The first poll is out; the measure starts with the second, in the steady state.
session_wait_for 10 polled_twice || { echo "the poll did not go on" >&2; exit 1; }
read -r monitor_user0 monitor_system0 < <(cpu_ticks "$session_monitor_pid")
read -r sim_user0 sim_system0 < <(cpu_ticks "$session_sim_pid")
read -r xvfb_user0 xvfb_system0 < <(cpu_ticks "$session_xvfb_pid")
reads0=$(requests 03) queries0=$(requests 07)
start_ns=$(date +%s%N)
echo "Measuring ${seconds} s of polling device 1..."
sleep "$seconds"  # the measured span itself, not a wait for a condition
kill -0 "$session_monitor_pid" 2>/dev/null ||
  { echo "the monitor ended:" >&2; cat "$session_dir/monitor.out" >&2; exit 1; }
read -r monitor_user1 monitor_system1 < <(cpu_ticks "$session_monitor_pid")
read -r sim_user1 sim_system1 < <(cpu_ticks "$session_sim_pid")
read -r xvfb_user1 xvfb_system1 < <(cpu_ticks "$session_xvfb_pid")
reads1=$(requests 03) queries1=$(requests 07)
elapsed_ns=$(($(date +%s%N) - start_ns))

# report NAME USER0 SYSTEM0 USER1 SYSTEM1: seconds of CPU per minute of wall-clock time.
report() {
  awk -v name="$1" -v u="$(($4 - $2))" -v s="$(($5 - $3))" -v hz="$ticks" -v ns="$elapsed_ns" '
    BEGIN {
      k = 60e9 / ns / hz
      printf "%s%.2f s per minute (user %.2f, system %.2f); %.3f%% of one core\n",
             name, (u + s) * k, u * k, s * k, (u + s) * k / 60 * 100
    }'
}
echo "Over $(awk -v ns="$elapsed_ns" 'BEGIN { printf "%.1f", ns / 1e9 }') s," \
  "device 1 got $((reads1 - reads0)) register reads and $((queries1 - queries0)) status queries" \
  "(clock tick $((1000 / ticks)) ms):"
report "CPU: " "$monitor_user0" "$monitor_system0" "$monitor_user1" "$monitor_system1"
report "Simulator CPU: " "$sim_user0" "$sim_system0" "$sim_user1" "$sim_system1"
report "X server (Xvfb) CPU: " "$xvfb_user0" "$xvfb_system0" "$xvfb_user1" "$xvfb_system1"

session_stop_monitor
echo "Monitor exit code $session_monitor_status after SIGTERM."
