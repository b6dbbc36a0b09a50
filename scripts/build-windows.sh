#!/usr/bin/env bash
# Builds the window program for 64-bit Windows and packs it for a technician: Qt for Windows once
# (cross-built from Debian's qt6-base source and cached outside the clone, scripts/qt-windows.sh),
# then zornik.exe against it (Win32 serial layer, no console window, the icon and the version
# resource compiled in and read back by tests/win/exe_properties.py), then a folder and a zip with
# everything it needs on Windows 10/11 without installing anything: the program, the Qt DLLs, the
# platform and style plugins, the compiler's runtime DLLs (all stripped) and README.txt on
# installing it and choosing the COM port. Prints the zip's path and size.
#
#   scripts/build-windows.sh               Qt (from the cache when there), the program, the zip
#   scripts/build-windows.sh --qt          Qt alone
#   scripts/build-windows.sh --with-tests  also the window tests for Windows (ui_captions_test.exe,
#                                          ui_form1_test.exe, ui_layout_test.exe,
#                                          ui_serving_clock_test.exe,
#                                          ui_history_window_test.exe,
#                                          ui_commands_test.exe,
#                                          ui_overview_test.exe), which
#                                          scripts/test-windows.sh runs
#
# Leaves build/windows/zornik-VERSION-win64/ and build/windows/zornik-VERSION-win64.zip; the cache
# is ${XDG_CACHE_HOME:-~/.cache}/zornik/ (ZORNIK_CACHE overrides it). Runs as root or with sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/qt-windows.sh

mode=${1:-}
case "$mode" in
  "" | --qt | --with-tests) ;;
  -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "build-windows.sh: unknown option '$mode' (try --help)" >&2; exit 2 ;;
esac

# rsvg-convert and icotool render the icon; windres (binutils) compiles it and the version in;
# tests/win/exe_properties.py (python3) reads them back.
zornik_install zip binutils-mingw-w64-x86-64 librsvg2-bin icoutils python3
zornik_qt_windows
if [ "$mode" = --qt ]; then
  exit 0
fi
qt=$ZORNIK_QT_WINDOWS
triple=$ZORNIK_QT_TRIPLE

build=build/win64-app
tests=OFF
targets=(zornik zornikd)
if [ "$mode" = --with-tests ]; then
  zornik_install googletest  # GoogleTest's sources, built with the cross compiler
  tests=ON
  targets+=(ui_captions_test ui_form1_test ui_layout_test ui_serving_clock_test
    ui_history_window_test ui_commands_test ui_overview_test)
fi
echo "=== Windows program: configure and build ($build)"
mkdir -p build
if ! cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DZORNIK_MINGW_SHARED_RUNTIME=ON -DZORNIK_QT_WINDOWS="$qt" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZORNIK_BUILD_TESTS=$tests -DZORNIK_BUILD_BENCH=OFF \
  >"$build.configure.log" 2>&1; then
  cat "$build.configure.log"
  exit 1
fi
if ! cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >"$build.build.log" 2>&1; then
  tail -n 60 "$build.build.log"
  exit 1
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=zornik-$version-win64
out=build/windows
dir=$out/$name
echo "=== Windows program: gathering $dir"
rm -rf "$dir" "$out/$name.zip"
mkdir -p "$dir/platforms" "$dir/styles"
cp "$build/ui/zornik.exe" "$build/app/zornikd.exe" "$dir/"
cp "$qt/plugins/platforms/qwindows.dll" "$dir/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$dir/styles/"

# The DLLs the program and the plugins import, and theirs in turn, from Qt's and the compiler's
# folders; what is in neither (KERNEL32.dll, USER32.dll, ...) comes with Windows.
runtime=$(dirname "$("$triple-g++-posix" -print-file-name=libstdc++-6.dll)")
search=("$qt/bin" "$runtime" "/usr/$triple/lib")
queue=("$dir/zornik.exe" "$dir/zornikd.exe" "$dir/platforms/qwindows.dll" "$dir/styles/qwindowsvistastyle.dll")
while [ ${#queue[@]} -gt 0 ]; do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  for dll in $("$triple-objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    [ -e "$dir/$dll" ] && continue
    for folder in "${search[@]}"; do
      found=$(find "$folder" -maxdepth 1 -iname "$dll" -print -quit 2>/dev/null)
      if [ -n "$found" ]; then
        cp "$found" "$dir/$dll"
        queue+=("$dir/$dll")
        break
      fi
    done
  done
done
find "$dir" -name '*.exe' -o -name '*.dll' | xargs "$triple-strip" --strip-unneeded
# The icon and the version as Explorer reads them from the stripped program.
tests/win/exe_properties.py "$dir/zornik.exe" "$version"
# README.txt as Notepad reads it everywhere: UTF-8 with a byte-order mark, CRLF line ends.
{ printf '\xEF\xBB\xBF'; sed 's/$/\r/' packaging/windows/README.txt; } >"$dir/README.txt"

(cd "$out" && zip -q -r -X -9 "$name.zip" "$name")
echo "Contents of $dir:"
(cd "$dir" && find . -type f -printf '%P\t%s\n' | sort | awk -F'\t' '{printf "  %-36s %9d\n", $1, $2}')
echo "Windows zip: $out/$name.zip ($(du -h "$out/$name.zip" | cut -f1); unpacked $(du -sh "$dir" | cut -f1))"
