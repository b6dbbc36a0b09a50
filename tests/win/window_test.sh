#!/usr/bin/env bash
# The window program for Windows under Wine, on a virtual screen (Xvfb), in a private prefix.
#
# First the Qt Test programs given after OUT (built for Windows) run there with the windows
# platform and the fonts Wine has (ui_captions_test: every caption whole and inside its control;
# ui_form1_test: the main window's controls; ui_layout_test: where they lie; ui_serving_clock_test:
# the engine's pauses, which serve the window but hold every kind of timer Windows has;
# ui_history_window_test: the history window opens and draws its strips, shading, cursor, CSV and PNG;
# ui_commands_test: the user's command left running at the end, stopped with what it started at
# its limit, a .cmd getting its arguments as they are; ui_overview_test: the overview of every unit
# opens, its rows changed in place, sorted, chosen by a double click).
#
# Then end to end, as a technician runs it: zornik.exe from the zip, unpacked, with config.ini
# beside it naming COM1 at 9600 baud, under the Russian locale; COM1 is mapped (tests/win/line.py --map) to the
# pseudo-terminal of the Linux zornik-sim playing a frozen device (--speed 0), with the modem-line
# shim so that the port behaves as a real one. Driven with xdotool, checked on the simulator's
# trace, the screen and the disk:
#   - the window is shown;
#   - the device list's root entry edited to "2" and chosen, so the poll runs before the port is
#     open; "Обновить список": the status query goes to every address from 1 to 247, in order,
#     and nothing else (no poll tick in the scan's pauses), at least 30 ms apart;
#   - device 1 chosen from the list the first scan made: the poll turns to it, its two request
#     kinds alternating;
#   - the gauges and the lamps show the device's values (zornik-window-check on a screenshot; on
#     the window before the device was chosen the same check must fail);
#   - "Соединение" → "Настройки...", the next baud rate, "Сохранить": config.ini is written anew;
#   - Alt+F4: the window closes and the program ends with exit code 0.
# The screenshots stay in OUT: zornik-wine.png (the main window with the device's values) and
# zornik-wine-settings.png.
#
#   tests/win/window_test.sh ZIP HOST_BUILD SHIM OUT [QT_TEST.exe...]
#     HOST_BUILD   a Linux build holding zornik-sim, zornik-grab and zornik-window-check
#     SHIM         the modem-line shim (tests/win/ptymodem.c, built)
#     QT_TEST.exe  run beside the program, with Qt6Test.dll from $ZORNIK_QT_WINDOWS/bin
set -euo pipefail
zip=$(realpath "$1") host=$(realpath "$2") shim=$(realpath "$3") out=$4
shift 4
root=$(cd "$(dirname "$0")/../.." && pwd)
# The windows on the virtual screen, whatever the caller's test environment says (scripts/test.sh
# sets the offscreen platform for its own window tests): Wine's programs and the screen grabber.
unset QT_QPA_PLATFORM
source "$root/scripts/session.sh"  # session_xvfb, session_wait_for, session_stop_pid

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$out/run
rm -rf "$work" "$out/failure.png"
mkdir -p "$work"
export WINEPREFIX=$out/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

xvfb_pid="" sim_pid="" program_pid=""
cleanup() {
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
    wineserver -k >/dev/null 2>&1 || true
  fi
  session_stop_pid "$program_pid"
  session_stop_pid "$sim_pid"
  wineserver -k >/dev/null 2>&1 || true
  session_stop_pid "$xvfb_pid"
}
trap cleanup EXIT
say() { echo "  $*"; }
fail() {
  echo "window test FAILED: $*" >&2
  if [ -n "${DISPLAY:-}" ] && [ -n "${window:-}" ]; then
    "$host/tools/grab/zornik-grab" "$window" "$out/failure.png" 2>/dev/null && echo "  (screen: $out/failure.png)" >&2
  fi
  for log in "$work/program.out" "$work/sim.err"; do
    [ -s "$log" ] && sed "s|^|  $(basename "$log"): |" "$log" | tail -n 20 >&2
  done
  exit 1
}

# --- The screen, the prefix and its server -------------------------------------------------
session_xvfb "$work" || fail "no virtual screen"
xvfb_pid=$session_xvfb_pid

wineserver -k >/dev/null 2>&1 || true
[ -f "$WINEPREFIX/.zornik-ready" ] || rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p >"$out/wineserver.log" 2>&1
if [ ! -f "$WINEPREFIX/.zornik-ready" ]; then
  wineboot -i >"$out/wineboot.log" 2>&1 || fail "wineboot: $(tail -n 20 "$out/wineboot.log")"
  # Wine's own fonts (Tahoma, MS Sans Serif, ...) in the Windows fonts folder, where Windows keeps
  # its own: Debian's Wine 8 leaves that folder empty when it makes a prefix here.
  cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
  # A program that crashes ends; no crash dialog waits on the virtual screen.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  touch "$WINEPREFIX/.zornik-ready"
fi
wine reg delete 'HKLM\Software\Wine\Ports' /f >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX/line-claims"
find "$WINEPREFIX/dosdevices" -maxdepth 1 -name 'com[0-9]*' -type l -delete

# --- The Qt Test programs ---------------------------------------------------------------------
# Each runs beside the program in a copy of the unpacked zip, with the DLLs and plugins shipped
# there and Qt's test library added.
if [ $# -gt 0 ]; then
  : "${ZORNIK_QT_WINDOWS:?names Qt for Windows (its bin/Qt6Test.dll) for the Qt Test programs}"
  unzip -q "$zip" -d "$work/qt-tests"
  bin=$(dirname "$(find "$work/qt-tests" -name zornik.exe | head -n 1)")
  cp "$ZORNIK_QT_WINDOWS/bin/Qt6Test.dll" "$bin/"
  for program in "$@"; do
    name=$(basename "$program" .exe)
    cp "$program" "$bin/"
    # Wine loses a console program's output to a pipe or file: Qt Test writes its own log.
    if ! (cd "$bin" && wine "$name.exe" -o "$work/$name.log,txt") >"$work/$name.out" 2>&1; then
      grep -E '^(FAIL|QFATAL|   Loc)' "$work/$name.log" | head -n 20 >&2 || true
      fail "$name under Wine: $(grep -E '^Totals' "$work/$name.log" || echo 'no totals')"
    fi
    say "$name: $(grep -E '^Totals' "$work/$name.log")"
  done
fi

# --- The program from the zip, against the simulator ------------------------------------------
unzip -q "$zip" -d "$work/program"
# The journal goes to %APPDATA%\zornik: C:\users\USER\AppData\Roaming\zornik in the prefix.
rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/zornik
app=$(dirname "$(find "$work/program" -name zornik.exe | head -n 1)")
printf '0\r\n1\r\n' >"$app/config.ini"  # COM1, 9600 baud
trace=$work/trace.txt
"$host/tools/sim/zornik-sim" --speed 0 --trace-file "$trace" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
session_wait_for 20 test -s "$work/sim.out" || fail "the simulator did not start"
pty=$(head -n 1 "$work/sim.out")
# Wine takes the Windows locale from the Linux one: Russian, as the operators' systems are.
(cd "$app" && LC_ALL=ru_RU.UTF-8 exec python3 "$root/tests/win/line.py" --links 0 --map "COM1=$pty" \
  --modem-lines "$shim" -- wine zornik.exe) >"$work/program.out" 2>&1 &
program_pid=$!

window=""
for _ in $(seq 600); do  # up to about a minute: Wine starts its services first
  window=$(xdotool search --onlyvisible --name 'ver 1\.3' 2>/dev/null | head -n 1) || true
  [ -n "$window" ] && break
  kill -0 "$program_pid" 2>/dev/null || fail "the program ended before its window was shown"
  sleep 0.1
done
[ -n "$window" ] || fail "no window appeared"
say "window shown: $(xdotool getwindowname "$window")"

# Positions are those of the window's client area below the menu bar (569 x 416), as in
# scripts/session.sh; Wine may add a frame of its own around it.
geometry() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  frame=$(((WIDTH - $2) / 2))
  top=$((HEIGHT - $3 - frame))
}
geometry "$window" 569 416
main_frame=$frame main_top=$top
click() {  # click WINDOW FRAME TOP X Y [COUNT]
  xdotool mousemove --window "$1" $(($2 + $4)) $(($3 + $5)) click --repeat "${6:-1}" --delay 120 1
}
main_click() { click "$window" "$main_frame" "$main_top" "$@"; }
grab() { "$host/tools/grab/zornik-grab" "$window" "$1" 2>/dev/null; }
check() { "$host/tests/ui/zornik-window-check" "$1" >"$work/check.out" 2>&1; }

grab "$work/before.png" || fail "no picture of the window"
status=0
check "$work/before.png" || status=$?
[ "$status" -eq 1 ] || fail "zornik-window-check on the window before any device: status $status"

# The poll running before the port is open: the list's root entry edited in place to an address
# where no device answers, and chosen (the list allows both). Its ticks are refused while no port
# is open; from the scan's first request on they would put "02 07" on the line if a pause let a
# timer run.
main_click 60 102  # "Адрес устройства" selected
xdotool key F2 ctrl+a
xdotool type 2
xdotool key Return
main_click 60 102 2  # chosen: the poll of address 2 runs

# "Обновить список": the status query (function 07) to every address from 1 to 247, in order,
# and nothing else on the line in the middle (no poll request in a pause), at least 30 ms apart.
traced() { grep -q "$1" "$trace"; }
main_click 92 52
session_wait_for 60 traced ' RX F7 07 ' || fail "the scan did not reach address 247"
scan=$(awk '$2 == "RX" {print $3 " " $4; if ($3 == "F7") exit}' "$trace" | tr '\n' ',')
[ "$scan" = "$(printf '%02X 07,' $(seq 247))" ] ||
  fail "the scan's requests (address, function): $scan"
# The gaps from the fifth request on (the first go out while the program is still starting): on
# average at least the pause, never a pause that vanished. The simulator stamps a request when it
# has seen its end, now and then late on a busy machine (one gap longer, the next shorter). How
# much longer than 30 ms they are says more about the machine's load than about the program
# under Wine: printed, not bounded.
gaps=$(awk '$2 == "RX" {n++; t[n] = $1 * 1000; if ($3 == "F7") exit}
  END {low = 1e9; high = 0
    for (i = 6; i <= n; i++) {g = t[i] - t[i - 1]; if (g < low) low = g; if (g > high) high = g}
    printf "%.1f %d %d", (t[n] - t[5]) / (n - 5), low, high}' "$trace")
read -r per_pause shortest longest <<<"$gaps"
awk -v p="$per_pause" -v s="$shortest" 'BEGIN {exit !(p >= 30 && s >= 5)}' ||
  fail "the scan's pauses: $per_pause ms a request, gaps $shortest to $longest ms"
say "scan: 247 status queries, addresses 1 to 247 in order, nothing between them;" \
  "$per_pause ms a request, gaps $shortest to $longest ms"

# Device 1 chosen (the clicks and keys wait in the window's queue until the scan has ended): the
# poll turns to it, which it can only when the first scan listed it. The click that chose the
# root entry, on the entry already selected, may have started an edit of it a moment later,
# whose timer waited through the scan: once it has run (a second after the scan's end), Escape
# ends that editor, and the root is opened from the keyboard (a click on it would start another
# edit). Sent before that timer had run, the keys went into the editor: the root renamed "+",
# the list left closed, the click on device 1 on nothing.
choose_device() {
  sleep 1
  xdotool key Escape
  main_click 60 200   # the list's empty part: the list has the keyboard
  xdotool key KP_Add  # the root opened (whatever its state was)
  main_click 60 114   # device 1
  session_wait_for "$1" traced ' RX 01 03 '
}
# The first scan lists unit 1: its answer reached the receiver before the next request's purge.
# When the poll does not turn to it, the times of the first request, its answer and the second
# request are printed beside the screen.
choose_device 10 || fail "no request to device 1 after the first scan (unit 1 asked, answered," \
  "unit 2 asked at: $(awk '$3 == "01" || $3 == "02" {print $1, $2}' "$trace" | head -n 3 |
    tr '\n' ' '))"

shot=$out/zornik-wine.png
session_wait_for 20 eval 'grab "$shot" && check "$shot"' ||
  fail "the gauges and lamps: $(cat "$work/check.out")"
say "gauges and lamps: $(tail -n 1 "$work/check.out")"
# The poll after the scan: both request kinds to unit 1, never the same kind twice in a row.
after_scan() {  # the RX frames to unit 1 from the first after the scan on: address and function
  awk '$2 == "RX" {n++; f[n] = $3 " " $4; if ($3 == "F7" && $4 == "07") last = n}
    END {for (i = last + 1; i <= n; i++) if (f[i] ~ /^01 / || first) {first = 1; print f[i]}}' \
    "$trace"
}
polled() { [ "$(after_scan | wc -l)" -ge 6 ]; }
session_wait_for 10 polled || fail "fewer than 6 requests after the scan"
poll=$(after_scan | head -n 6)
kinds=$(awk '{print $2}' <<<"$poll" | xargs)
if grep -qv '^01 ' <<<"$poll" ||
  ! grep -q 03 <<<"$kinds" || ! grep -q 07 <<<"$kinds" || grep -Eq '(0[37]) \1' <<<"$kinds"; then
  fail "the poll's requests after the scan (address, function): $(tr '\n' ',' <<<"$poll")"
fi
say "poll: functions $kinds alternating"

# "Соединение" → "Настройки...": the next baud rate, "Сохранить" writes config.ini anew.
rm -f "$app/config.ini"
main_click 40 -10  # the menu, in the bar above the client area
main_click 40 12   # its first item, "Настройки..."
settings=""
session_wait_for 10 eval 'settings=$(xdotool search --onlyvisible --name "^Настройки$" | head -n 1); [ -n "$settings" ]' ||
  fail "the settings window did not open"
geometry "$settings" 233 169
settings_click() { click "$settings" "$frame" "$top" "$@"; }
settings_click 150 42  # the baud rate's field (9600) ...
xdotool key Down       # ... the next one, 14400
settings_click 53 116  # "Сохранить"
session_wait_for 10 test -s "$app/config.ini" || fail "\"Сохранить\" wrote no config.ini"
[ "$(od -An -c "$app/config.ini" | tr -s ' ')" = "$(printf '0\r\n2\r\n' | od -An -c | tr -s ' ')" ] ||
  fail "config.ini after \"Сохранить\": $(od -An -c "$app/config.ini")"
"$host/tools/grab/zornik-grab" "$settings" "$out/zornik-wine-settings.png" 2>/dev/null || true
say "settings: config.ini written with COM1 at 14400 baud"
settings_click 149 116  # "Выйти"

# Alt+F4 on the main window: it closes, the program ends with exit code 0.
main_click 90 400  # the window's own background: it has the keyboard
xdotool key --clearmodifiers alt+F4
session_wait_for 20 eval '! kill -0 "$program_pid"' || fail "Alt+F4 did not end the program"
status=0
wait "$program_pid" || status=$?
program_pid=""
[ "$status" -eq 0 ] || fail "the program ended with exit code $status"
say "closed with Alt+F4: exit code 0"

# The event journal under %APPDATA%\zornik: the program's start, the device chosen and its state,
# and its normal end, with the local time and its offset.
journal=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Roaming/zornik/events.csv' | head -n 1)
[ -n "$journal" ] || fail "no events.csv under %APPDATA%\\zornik"
events=$(tail -n +2 "$journal" | cut -d, -f6 | xargs)
case "$events" in
  "START "*"DEVICE_CHOSEN STATE"*" STOP") ;;
  *) fail "the journal's events: $events" ;;
esac
head -n 1 "$journal" | grep -q '^seq,utc,local,port,address,event,text,detail,battery_v,supply_v,current_a,charge_pct,temperature_c,status_bits' ||
  fail "the journal's header: $(head -n 1 "$journal")"
grep -Eq '^[0-9]+,[0-9-]+T[0-9:.]+Z,[0-9-]+T[0-9:.]+[+-][0-9]{2}:[0-9]{2},COM1,1,STATE,' "$journal" ||
  fail "no STATE line with its times: $(grep STATE "$journal")"
say "journal: ${journal#"$WINEPREFIX/drive_c/"} holds $events"
sim_status=0
kill -TERM "$sim_pid"
wait "$sim_pid" || sim_status=$?
sim_pid=""
[ "$sim_status" -eq 0 ] || fail "the simulator ended with status $sim_status"
echo "window test: every step passed (screenshot $shot)"
