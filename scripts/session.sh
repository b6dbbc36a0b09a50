# The monitor against the UPS simulator on a virtual X screen, driven with xdotool. Sourced by
# scripts/screenshot.sh and bench/cpu_minute.sh (after scripts/deps.sh and a Release build).
#
#   session_start BUILD [SIMULATOR OPTIONS...]
#       a private folder ($session_dir, removed at exit), a virtual screen on the first free
#       display number (DISPLAY), the simulator BUILD/tools/sim/zornik-sim as COM1 of a private
#       port folder (XDG_CONFIG_HOME) with its trace in $session_trace, and the monitor
#       BUILD/ui/zornik in a working directory whose config.ini names COM1 at 9600 baud. Returns
#       once the monitor's window is shown: $session_window (its X id), $session_started_ms and
#       $session_shown_ms (the monitor's start and the window shown). The process ids are in
#       $session_xvfb_pid, $session_sim_pid and $session_monitor_pid. Sets the EXIT, INT and TERM
#       traps that stop all three.
#   session_click X Y [COUNT]     a left click at position X, Y of the window's client area
#   session_scan                  presses "Обновить список" and waits until address 247 is asked
#   session_choose_device         opens "Адрес устройства", clicks "1", waits for the first poll
#   session_stop_monitor          SIGTERM to the monitor; its exit status in $session_monitor_status
#   session_wait_for SECONDS COMMAND...   runs COMMAND every 0.1 s until it succeeds
#
# Each step that fails prints why to standard error and returns 1.
# shellcheck shell=bash disable=SC2034  # the session_* variables are read by the scripts

session_dir="" session_trace="" session_window="" session_menu=0
session_xvfb_pid="" session_sim_pid="" session_monitor_pid="" session_monitor_status=""
session_started_ms=0 session_shown_ms=0
session_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# session_stop_pid PID: SIGTERM, then wait for it.
session_stop_pid() {
  if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}

session_cleanup() {
  session_stop_pid "$session_monitor_pid"
  session_stop_pid "$session_sim_pid"
  session_stop_pid "$session_xvfb_pid"
  session_monitor_pid="" session_sim_pid="" session_xvfb_pid=""
  if [ -n "$session_dir" ]; then rm -rf "$session_dir"; fi
}

session_wait_for() {
  local limit=$(($1 * 10))
  shift
  for _ in $(seq "$limit"); do
    if "$@" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

session_now_ms() { echo $(($(date +%s%N) / 1000000)); }

session_traced() { grep -q "$1" "$session_trace"; }

# session_xvfb DIR: a virtual screen on the first free display number, with DISPLAY set to it
# (and no other display or its authority left to confuse a program); its process id in
# $session_xvfb_pid. DIR keeps its display number and error output.
session_xvfb() {
  local dir=$1
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.err" &
  session_xvfb_pid=$!
  session_wait_for 20 test -s "$dir/display" ||
    { echo "Xvfb did not start:" >&2; cat "$dir/xvfb.err" >&2; return 1; }
  DISPLAY=":$(head -n 1 "$dir/display")"
  export DISPLAY
  unset XAUTHORITY WAYLAND_DISPLAY
}

# session_simulator BUILD DIR [SIMULATOR OPTIONS...]: BUILD's simulator as COM1 of a private
# port folder (XDG_CONFIG_HOME is DIR/config), and DIR/work holding a config.ini that names COM1
# at 9600 baud; the simulator's process id in $session_sim_pid, its output in DIR/sim.out and
# DIR/sim.err. Returns once the link is there.
session_simulator() {
  local build=$1 dir=$2
  shift 2
  export XDG_CONFIG_HOME="$dir/config"
  mkdir -p "$XDG_CONFIG_HOME" "$dir/work"
  printf '0\r\n1\r\n' >"$dir/work/config.ini"  # COM1, 9600 baud
  "$build/tools/sim/zornik-sim" --link COM1 "$@" >"$dir/sim.out" 2>"$dir/sim.err" &
  session_sim_pid=$!
  for _ in $(seq 200); do
    [ -L "$XDG_CONFIG_HOME/zornik/ports/COM1" ] && return 0
    kill -0 "$session_sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the simulator did not start:" >&2
  cat "$dir/sim.err" >&2
  return 1
}

session_start() {
  local build=$1
  shift
  local root
  root=$(pwd)
  case "$build" in /*) ;; *) build="$root/$build" ;; esac
  session_dir=$(mktemp -d "${TMPDIR:-/tmp}/zornik-session.XXXXXX")
  trap session_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM

  session_xvfb "$session_dir" || return 1
  export XDG_DATA_HOME="$session_dir/data"  # the event journal of this session, not the user's
  session_trace="$session_dir/trace.txt"
  session_simulator "$build" "$session_dir" --trace-file "$session_trace" "$@" || return 1

  # SESSION_UNITS_INI, when set, is the data folder's units.ini (the watched units) at the start.
  if [ -n "${SESSION_UNITS_INI:-}" ]; then
    mkdir -p "$XDG_DATA_HOME/zornik" && printf '%s\n' "$SESSION_UNITS_INI" >"$XDG_DATA_HOME/zornik/units.ini"
  fi
  session_started_ms=$(session_now_ms)
  (cd "$session_dir/work" && exec "$build/ui/zornik") >"$session_dir/monitor.out" 2>&1 &
  session_monitor_pid=$!
  session_window=""
  for _ in $(seq 1000); do  # up to about 20 s, looking every 20 ms
    session_window=$(xdotool search --onlyvisible --name 'ver 1\.3' 2>/dev/null | head -n 1) || true
    [ -n "$session_window" ] && break
    kill -0 "$session_monitor_pid" 2>/dev/null ||
      { echo "the monitor ended:" >&2; cat "$session_dir/monitor.out" >&2; return 1; }
    sleep 0.02
  done
  [ -n "$session_window" ] || { echo "no monitor window appeared" >&2; return 1; }
  session_shown_ms=$(session_now_ms)
  local X Y WIDTH HEIGHT SCREEN WINDOW client
  eval "$(xdotool getwindowgeometry --shell "$session_window")"
  client=$(session_client_height) || return 1
  session_menu=$((HEIGHT - client))  # the menu bar above the client area
}

# The height of the main window's client area, as ui/Unit1.h defines it.
session_client_height() {
  local height
  height=$(sed -n 's/^inline constexpr int kForm1ClientHeight = \([0-9][0-9]*\);.*/\1/p' \
    "$session_root/ui/Unit1.h")
  [ -n "$height" ] || { echo "no kForm1ClientHeight in ui/Unit1.h" >&2; return 1; }
  echo "$height"
}

session_click() {
  xdotool mousemove --window "$session_window" "$1" $((session_menu + $2)) \
    click --repeat "${3:-1}" --delay 120 1
}

session_scan() {
  session_click 92 52  # "Обновить список": scans addresses 1 to 247
  session_wait_for 40 session_traced ' RX F7 07 ' ||
    { echo "the scan did not reach address 247" >&2; return 1; }
}

session_choose_device() {
  sleep 0.5              # the entries come in once the scan has ended
  session_click 60 102 2 # open "Адрес устройства" (double click)
  sleep 0.3
  session_click 60 114   # choose device 1: the poll starts
  session_wait_for 10 session_traced ' RX 01 03 ' ||
    { echo "the device was not chosen" >&2; return 1; }
}

session_stop_monitor() {
  kill -TERM "$session_monitor_pid"
  session_monitor_status=0
  wait "$session_monitor_pid" || session_monitor_status=$?
  session_monitor_pid=""
}
