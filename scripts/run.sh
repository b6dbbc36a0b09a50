#!/usr/bin/env bash
# Builds ZORNIK Monitor and starts it against the bundled UPS simulator, with nothing to set up:
# the simulator plays a UPS at Modbus address 1 on a pseudo-terminal that the monitor knows as
# COM1 (a link in a private port folder), and the monitor runs in a private working directory
# whose config.ini names COM1 at 9600 baud. Press "Обновить список", open "Адрес устройства",
# click "1", and the device shows live. Closing the monitor stops the simulator.
#
#   scripts/run.sh [--xvfb] [-- SIMULATOR OPTIONS...]
#
#   --xvfb     no screen at hand: run the monitor on a virtual X server (nothing to see; for a
#              quick check that it starts; Ctrl-C stops it)
#   -- ...     options for zornik-sim, e.g. -- --scenario outage --speed 10, or -- --unit 5
#              --unit 17 (see build/run/tools/sim/zornik-sim --help)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

use_xvfb=0
sim_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --xvfb) use_xvfb=1; shift ;;
    --) shift; sim_args=("$@"); break ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option '$1' (try --help)" >&2; exit 2 ;;
  esac
done

if [ "$use_xvfb" -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
run.sh: there is no screen to show the monitor on ($DISPLAY is empty).
  Run it from a desktop session (or ssh -X), or try it on a virtual screen with
    scripts/run.sh --xvfb         (starts, but there is nothing to look at)
    scripts/screenshot.sh         (a picture of the running window with live values)
MSG
  exit 1
fi

source scripts/deps.sh
zornik_deps

build=build/run
zornik_build_release "$build" zornik zornik-sim || exit 1

# A private place for this run: the port folder (XDG_CONFIG_HOME/zornik/ports) and the working
# directory with config.ini. Removed, and the simulator stopped, however the run ends.
source scripts/session.sh
run_dir=$(mktemp -d "${TMPDIR:-/tmp}/zornik-run.XXXXXX")
cleanup() {
  session_stop_pid "$session_sim_pid"
  session_stop_pid "$session_xvfb_pid"
  rm -rf "$run_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ -z "${XDG_RUNTIME_DIR:-}" ]; then  # no login session (ssh, a container): a private one
  mkdir -m 0700 "$run_dir/runtime"
  export XDG_RUNTIME_DIR="$run_dir/runtime"
fi
session_simulator "$root/$build" "$run_dir" "${sim_args[@]}" || exit 1
echo "Simulator: $(head -n 1 "$run_dir/sim.err") (line $(head -n 1 "$run_dir/sim.out"))"
echo "Monitor: press \"Обновить список\", open \"Адрес устройства\" and click \"1\"."

if [ "$use_xvfb" -eq 1 ]; then
  # A virtual screen of our own, stopped by the cleanup however the run ends.
  session_xvfb "$run_dir" || exit 1
  echo "The monitor runs on the virtual screen $DISPLAY; Ctrl-C stops it."
fi
# The monitor closes its window on Ctrl-C, SIGTERM or SIGHUP too (receiver stopped, port closed).
set +e
(cd "$run_dir/work" && exec "$root/$build/ui/zornik")
status=$?
set -e
echo "Monitor ended (exit code $status)."
exit "$status"
