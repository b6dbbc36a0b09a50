#!/usr/bin/env bash
# The whole program's CPU use while it monitors one simulated device, side by side with a minimal
# poller: builds the Release monitor, starts it with the UPS simulator on a virtual screen (as
# scripts/screenshot.sh does), presses "Обновить список", chooses device 1, and once the poll runs
# starts mbpoll reading the 16 holding registers of a second simulator every 500 ms. Then it reads
# the processes' own accounting (/proc/PID/stat: user and system time of all their threads) at the
# same instants, minute by minute, and prints for each minute and for the whole span the monitor's
# CPU seconds per minute, mbpoll's, and their ratio; then the simulators' and the X server's
# figures and the requests each device received. The kernel counts CPU time in whole clock ticks
# (10 ms), so a poller as light as mbpoll needs several minutes for a figure worth a ratio; the
# scheduler's nanosecond count of the two processes' threads is printed beside it as a check.
# A benchmark, not a test: no figure fails it.
#
#   bench/cpu_minute.sh [--minutes N] [--seconds N] [--watch N] [-- SIMULATOR OPTIONS...]
#
#   --minutes N   how many spans to measure one after the other (default 3)
#   --seconds N   the length of each span instead of 60 s (the figures are still per minute)
#   --watch N     units 2 to N+1 on the simulator as well, watched beside device 1 (units.ini)
#   -- ...        options for both simulators, e.g. -- --speed 0 (frozen values)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=60
minutes=3
sim_args=()
watch=0
whole_number() { [[ "$1" =~ ^[1-9][0-9]*$ ]]; }
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds|--minutes)
      if [ $# -lt 2 ] || ! whole_number "$2"; then
        echo "cpu_minute.sh: $1 needs a whole number above 0" >&2; exit 2
      fi
      if [ "$1" = --seconds ]; then seconds=$2; else minutes=$2; fi
      shift 2 ;;
    --watch)
      if [ $# -lt 2 ] || ! whole_number "$2" || [ "$2" -gt 246 ]; then
        echo "cpu_minute.sh: --watch needs a whole number from 1 to 246" >&2; exit 2
      fi
      watch=$2
      shift 2 ;;
    --) shift; sim_args=("$@"); break ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "cpu_minute.sh: unknown option '$1' (try --help)" >&2; exit 2 ;;
  esac
done

source scripts/deps.sh
zornik_deps

build=build/run
zornik_build_release "$build" zornik zornik-sim || exit 1

# --watch N: units 2 to N+1 on the simulator and watched beside device 1 from the scan on.
if [ "$watch" -gt 0 ]; then
  units=$(seq -s, 2 $((watch + 1)))
  export SESSION_UNITS_INI="[COM1]
units=\"$units\""
  sim_args+=(--unit 1)
  for u in $(seq 2 $((watch + 1))); do sim_args+=(--unit "$u"); done
fi

source scripts/session.sh
session_start "$build" "${sim_args[@]}" || exit 1

# The second simulator (no COM link: mbpoll opens its line by path) and mbpoll, stopped before
# the session's own processes.
poller_sim_pid="" mbpoll_pid=""
poller_trace="$session_dir/poller-trace.txt"
bench_cleanup() {
  session_stop_pid "$mbpoll_pid"
  session_stop_pid "$poller_sim_pid"
  session_cleanup
}
trap bench_cleanup EXIT
"$root/$build/tools/sim/zornik-sim" --trace-file "$poller_trace" "${sim_args[@]}" \
  >"$session_dir/poller-sim.out" 2>"$session_dir/poller-sim.err" &
poller_sim_pid=$!
session_wait_for 20 test -s "$session_dir/poller-sim.out" ||
  { echo "the second simulator did not start:" >&2; cat "$session_dir/poller-sim.err" >&2; exit 1; }
poller_line=$(head -n 1 "$session_dir/poller-sim.out")

session_scan || exit 1
session_choose_device || exit 1

# Holding registers 0 to 15 (function 03) of device 1 every 500 ms, at the monitor's 9600 8N2.
mbpoll -m rtu -b 9600 -d 8 -P none -s 2 -a 1 -t 4 -r 1 -c 16 -l 500 -o 1 "$poller_line" \
  >/dev/null 2>"$session_dir/mbpoll.err" &
mbpoll_pid=$!

ticks=$(getconf CLK_TCK)
# cpu_ticks PID: user + system time in clock ticks, all threads of the process (fields 14 and 15
# of /proc/PID/stat; the name in field 2 may hold blanks, so count from the closing parenthesis).
cpu_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat") || return 1
  stat=${stat##*) }
  awk '{print $12 + $13}' <<<"$stat"
}
# requests TRACE FUNCTION: how many requests with that function device 1 has received so far.
requests() { grep -c " RX 01 $2 " "$1" || true; }
polled_twice() { [ "$(requests "$session_trace" 03)" -ge 2 ] && [ "$(requests "$poller_trace" 03)" -ge 2 ]; }

# The first polls are out; the measure starts in the steady state.
session_wait_for 10 polled_twice || { echo "the polls did not go on" >&2; exit 1; }

# run_ns PID: the time the process's threads have run, in nanoseconds (the scheduler's own count,
# /proc/PID/task/*/schedstat; threads that have ended are not in it, so it serves only to check the
# tick counts of processes whose threads live through the measure).
run_ns() {
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%d", n }'
}
# sample: one line "ns monitor mbpoll simulator poller-simulator xvfb monitor-ns mbpoll-ns" (ticks,
# then nanoseconds), all read at once.
sample() {
  echo "$(date +%s%N) $(cpu_ticks "$session_monitor_pid") $(cpu_ticks "$mbpoll_pid")" \
    "$(cpu_ticks "$session_sim_pid") $(cpu_ticks "$poller_sim_pid") $(cpu_ticks "$session_xvfb_pid")" \
    "$(run_ns "$session_monitor_pid") $(run_ns "$mbpoll_pid")"
}
samples=("$(sample)")
reads0=$(requests "$session_trace" 03) queries0=$(requests "$session_trace" 07)
mbpoll_reads0=$(requests "$poller_trace" 03)
echo "Measuring ${minutes} x ${seconds} s: the monitor polling device 1, mbpoll polling a second" \
  "simulator ($poller_line)..."
for _ in $(seq "$minutes"); do
  sleep "$seconds"  # the measured span itself, not a wait for a condition
  for pid in "$session_monitor_pid" "$mbpoll_pid"; do
    kill -0 "$pid" 2>/dev/null || { echo "process $pid ended:" >&2;
      cat "$session_dir/monitor.out" "$session_dir/mbpoll.err" >&2; exit 1; }
  done
  samples+=("$(sample)")
done
reads1=$(requests "$session_trace" 03) queries1=$(requests "$session_trace" 07)
mbpoll_reads1=$(requests "$poller_trace" 03)

printf '%s\n' "${samples[@]}" | awk -v hz="$ticks" '
  function perminute(t, ns) { return t / hz * 60e9 / ns }
  function ratio(a, b) { return b > 0 ? sprintf("%.1f", a / b) : "-" }
  { ns[NR] = $1; for (i = 2; i <= 8; ++i) t[NR, i] = $i }
  END {
    print "CPU seconds per minute (clock tick " 1000 / hz " ms):"
    printf "%-8s %9s %9s %7s\n", "span", "monitor", "mbpoll", "ratio"
    for (r = 2; r <= NR; ++r) {
      d = ns[r] - ns[r - 1]; m = perminute(t[r, 2] - t[r - 1, 2], d)
      p = perminute(t[r, 3] - t[r - 1, 3], d)
      printf "%-8s %9.3f %9.3f %7s\n", r - 1, m, p, ratio(m, p)
    }
    d = ns[NR] - ns[1]; m = perminute(t[NR, 2] - t[1, 2], d); p = perminute(t[NR, 3] - t[1, 3], d)
    printf "%-8s %9.3f %9.3f %7s   over %.1f s\n", "all", m, p, ratio(m, p), d / 1e9
    printf "Simulator (monitor side) %.3f, simulator (mbpoll side) %.3f, X server (Xvfb) %.3f\n",
           perminute(t[NR, 4] - t[1, 4], d), perminute(t[NR, 5] - t[1, 5], d),
           perminute(t[NR, 6] - t[1, 6], d)
    m = (t[NR, 7] - t[1, 7]) * 60 / d; p = (t[NR, 8] - t[1, 8]) * 60 / d
    printf "By the scheduler'"'"'s nanosecond count: monitor %.4f, mbpoll %.4f s per minute, ratio %s\n",
           m, p, ratio(m, p)
  }'
echo "Device 1 got $((reads1 - reads0)) register reads and $((queries1 - queries0)) status" \
  "queries from the monitor; the second device got $((mbpoll_reads1 - mbpoll_reads0)) register" \
  "reads from mbpoll."

session_stop_monitor
echo "Monitor exit code $session_monitor_status after SIGTERM."
