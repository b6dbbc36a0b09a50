#!/usr/bin/env bash
# Builds the Qt-free part of the tree (protocol, config, serial, monitor and their tests) for 64-bit
# Windows with mingw-w64, warnings as errors, and runs the tests under Wine, headless, in a private
# Wine prefix under build/: the portable tests as they are, and the serial layer and the engine
# against a device played on the far end of pseudo-terminals mapped as COM ports (tests/win/line.py).
# Then the window program: scripts/build-windows.sh builds it and its zip (Qt for Windows from the
# cache, built there the first time), and tests/win/window_test.sh runs the window tests built for
# Windows and the program from the zip, end to end against the Linux simulator, under Wine on a
# virtual screen (its screenshot: build/win64-window/zornik-wine.png).
# scripts/test.sh runs this script; it also runs alone. Exit status 0 only when everything passed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/qt-windows.sh

# mingw-w64 with POSIX threads (std::thread, std::mutex), Wine with its own fonts (Tahoma, as on
# Windows), the GoogleTest sources to build for Windows, a host C compiler for the modem-line shim,
# Python for the line harness, and unzip for the window program's zip.
ZORNIK_WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix wine wine64 fonts-wine
  cmake ninja-build googletest gcc libc6-dev python3 unzip
)
zornik_deps  # the Linux tree: the simulator, the screen grabber and the screenshot check
zornik_install "${ZORNIK_WINDOWS_PACKAGES[@]}"

build=build/win64
export WINEPREFIX="$PWD/build/win64-wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
unset DISPLAY WAYLAND_DISPLAY              # headless: no window system is needed
mkdir -p "$build"
failed=()

# One run at a time: a second run would stop this one's Wine server and rebuild under it.
exec 9>"$build.lock"
if ! flock -n 9; then
  echo "=== Windows: waiting for another run of this script to finish"
  flock 9
fi

stop_wine() { wineserver -k >/dev/null 2>&1 || true; }

echo "=== Windows: Wine prefix ($WINEPREFIX)"
# The prefix's server runs for the whole run (no start-up per test program) and writes what it
# prints into its log, not into the test output. A prefix left half made is made again.
wineserver -k >/dev/null 2>&1 || true
if [ ! -f "$WINEPREFIX/.zornik-ready" ]; then
  rm -rf "$WINEPREFIX"
fi
mkdir -p "$WINEPREFIX"
wineserver -p >"$build/wineserver.log" 2>&1
trap stop_wine EXIT
if [ ! -f "$WINEPREFIX/.zornik-ready" ]; then
  if ! wineboot -i >"$build/wineboot.log" 2>&1; then
    cat "$build/wineboot.log"
    exit 1
  fi
  touch "$WINEPREFIX/.zornik-ready"
fi
# COM ports left over from an earlier run: the line harness maps them afresh. (This first Wine
# program also starts the prefix's services, whose mount manager makes the dosdevices links from
# the registry once, at start-up.)
wine reg delete 'HKLM\Software\Wine\Ports' /f >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX/line-claims" "$build.ctest.log"
find "$WINEPREFIX/dosdevices" -maxdepth 1 -name 'com[0-9]*' -type l -delete

echo "=== Windows: configure and build ($build)"
shim="$PWD/$build/ptymodem.so"
if ! cc -std=c11 -Wall -Wextra -Werror -O2 -shared -fPIC -o "$shim" tests/win/ptymodem.c -ldl \
  >"$build.shim.log" 2>&1; then
  cat "$build.shim.log"
  failed+=("modem-line shim (build)")
  shim=""
fi
if cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORNIK_BUILD_UI=OFF -DZORNIK_BUILD_BENCH=OFF \
  -DZORNIK_WINE_PTY_SHIM="$shim" >"$build.configure.log" 2>&1; then
  if cmake --build "$build" -j "$(nproc)" >"$build.build.log" 2>&1; then
    echo "=== Windows: tests under Wine"
    if ctest --test-dir "$build" -V -j "$(nproc)" --timeout 600 >"$build.ctest.log" 2>&1; then
      grep -E '^ *[0-9]+/[0-9]+ Test ' "$build.ctest.log" || true
    else
      failed+=("tests")
      # Each failed program's own output (ctest -V prefixes every line with the test's number).
      for n in $(sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#([0-9]+): .*(Failed|Timeout|Exception|Not Run).*/\1/p' \
        "$build.ctest.log"); do
        echo "--- output of test #$n"
        sed -nE "s/^$n: //p" "$build.ctest.log"
      done
      grep -E '^ *[0-9]+/[0-9]+ Test ' "$build.ctest.log" || true
    fi
  else
    tail -n 80 "$build.build.log"
    failed+=("build")
  fi
else
  cat "$build.configure.log"
  failed+=("configure")
fi

stop_wine
echo "=== Windows: the window program (scripts/build-windows.sh --with-tests)"
window_start=$SECONDS
if scripts/build-windows.sh --with-tests >build/windows.log 2>&1; then
  grep -E '^(Qt for Windows|Windows zip)' build/windows.log || true
  zip=$(sed -n 's/^Windows zip: \(.*\.zip\) (.*/\1/p' build/windows.log)
  echo "=== Windows: the window program under Wine (build/win64-window)"
  host=build/plain  # the Linux tree scripts/test.sh builds first, configured the same way
  if cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$host.configure.log" 2>&1 &&
    cmake --build "$host" -j "$(nproc)" --target zornik-sim zornik-grab zornik-window-check \
      >build/win64-window.host.log 2>&1; then
    if [ -z "$shim" ]; then
      failed+=("window program (no modem-line shim)")
    elif ! ZORNIK_QT_WINDOWS=$(zornik_qt_windows_dir) tests/win/window_test.sh "$zip" "$host" \
      "$shim" build/win64-window build/win64-app/tests/ui/ui_captions_test.exe \
      build/win64-app/tests/ui/ui_form1_test.exe build/win64-app/tests/ui/ui_layout_test.exe \
      build/win64-app/tests/ui/ui_serving_clock_test.exe \
      build/win64-app/tests/ui/ui_history_window_test.exe \
      build/win64-app/tests/ui/ui_commands_test.exe \
      build/win64-app/tests/ui/ui_overview_test.exe; then
      failed+=("window program under Wine")
    fi
  else
    tail -n 40 build/win64-window.host.log "$host.configure.log"
    failed+=("window program (Linux tools)")
  fi
else
  tail -n 60 build/windows.log
  failed+=("window program (build)")
fi
echo "=== Windows: the window program took $((SECONDS - window_start)) s"

echo "=== Windows: summary"
if [ -f "$build.ctest.log" ]; then
  sed -nE 's/^[0-9]+: (\[figure\] .*)/\1/p' "$build.ctest.log" | sort | uniq
  grep -E '^[0-9]+% tests passed' "$build.ctest.log" || true
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "Windows FAILED: ${failed[*]}"
  exit 1
fi
echo "Windows: every test passed under $(wine --version 2>/dev/null || echo Wine)."
