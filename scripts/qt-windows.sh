# Qt for 64-bit Windows, cross-built once from Debian's own qt6-base source with mingw-w64 (posix
# threads) against the host's Qt tools, and kept in a cache outside the clone. Sourced (after
# scripts/deps.sh) by scripts/build-windows.sh and scripts/test-windows.sh. zornik_qt_windows
# builds it unless cached and sets ZORNIK_QT_WINDOWS to the installed Qt (bin/Qt6Core.dll,
# plugins/, lib/cmake/). ZORNIK_CACHE moves the cache; ZORNIK_QT_JOBS sets the build's parallel
# jobs (default: the number of cores).

ZORNIK_QT_TRIPLE=x86_64-w64-mingw32
ZORNIK_QT_CACHE="${ZORNIK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zornik}"

# What Qt needs to build here: the cross compiler, the host's Qt of the same version (its moc, rcc
# and uic, and Qt6HostInfo), CMake and Ninja, Perl for syncqt, and dpkg-dev for `apt-get source`.
ZORNIK_QT_PACKAGES=(
  g++-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools
  cmake ninja-build perl dpkg-dev
)

# Only the Core, Gui and Widgets modules with the windows platform plugin and the styles; bundled
# third-party code instead of the host's libraries (those are Linux builds).
# - tabletevent off: Debian's tarball drops src/3rdparty/wintab, which the windows plugin needs
#   with it on;
# - desktop OpenGL on: the 6.4.2 windows platform plugin does not compile with OpenGL off, and
#   mingw's opengl32 is enough.
ZORNIK_QT_OPTIONS=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DQT_QMAKE_TARGET_MKSPEC=win32-g++
  -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DFEATURE_pkg_config=OFF
  -DFEATURE_tabletevent=OFF -DFEATURE_opengl=ON -DINPUT_opengl=desktop
  -DFEATURE_network=ON -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_vulkan=OFF -DFEATURE_icu=OFF
  -DFEATURE_openssl=OFF -DFEATURE_zstd=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_doubleconversion=OFF
)

# The machine's Debian source entries list binary packages only: a deb-src twin of the entry that
# serves qt6-base-dev, with the same address, suite and keys, is added beside it.
zornik_qt_deb_src() {
  if apt-cache showsrc qt6-base 2>/dev/null | grep -q '^Package: qt6-base$'; then
    return 0
  fi
  # "500 http://.../debian bookworm/main amd64 Packages" under the installed version.
  local line uri suite
  line=$(apt-cache policy qt6-base-dev | awk '/^ \*\*\* /{found=1; next} found && /Packages$/{print; exit}')
  uri=$(awk '{print $2}' <<<"$line")
  suite=$(awk '{print $3}' <<<"$line")
  suite=${suite%%/*}
  if [ -z "$uri" ] || [ -z "$suite" ]; then
    echo "No Debian source entry serves qt6-base-dev:" >&2
    apt-cache policy qt6-base-dev >&2
    return 1
  fi
  local f entries=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822 stanzas: the enabled binary stanza naming that address, with Types made deb-src.
    entries+=$(awk -v uri="$uri" -v suite="$suite" -f scripts/deb-src.awk "$f")
  done
  if [ -n "$entries" ]; then
    printf '%s\n' "$entries" | zornik_sudo tee /etc/apt/sources.list.d/zornik-deb-src.sources >/dev/null
  else
    # One-line entries: "deb [options] URI suite components".
    entries=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk -v uri="$uri" -v suite="$suite" '$1 == "deb" {
        u = 0; s = 0
        for (i = 2; i <= NF; i++) { u = u || $i == uri || $i == uri "/"; s = s || $i == suite }
        if (u && s) { $1 = "deb-src"; print } }')
    if [ -z "$entries" ]; then
      echo "No entry for $uri $suite in the machine's apt sources" >&2
      return 1
    fi
    printf '%s\n' "$entries" | zornik_sudo tee /etc/apt/sources.list.d/zornik-deb-src.list >/dev/null
  fi
  echo "Added a deb-src entry for $uri $suite"
  zornik_sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
}

# The toolchain Qt is built with, written into the cache beside it (Qt's installed
# qt.toolchain.cmake refers to it): the posix-threads compilers, the compiler's runtime as DLLs.
zornik_qt_toolchain_text() {
  cat <<EOF_TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $ZORNIK_QT_TRIPLE-gcc-posix)
set(CMAKE_CXX_COMPILER $ZORNIK_QT_TRIPLE-g++-posix)
set(CMAKE_RC_COMPILER $ZORNIK_QT_TRIPLE-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$ZORNIK_QT_TRIPLE)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF_TOOLCHAIN
}

# The cache key: the Qt source version, the cross compiler's version, and the build options with
# the toolchain.
zornik_qt_key() {
  local qtver gccver opts
  qtver=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
  gccver=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
  opts=$( (printf '%s\n' "${ZORNIK_QT_OPTIONS[@]}"; zornik_qt_toolchain_text) | sha256sum | cut -c1-8)
  echo "qt-$qtver-$ZORNIK_QT_TRIPLE-posix-gcc$gccver-$opts"
}

# The folder Qt for Windows is (or will be) installed in, for this machine's Qt source and compiler.
zornik_qt_windows_dir() {
  echo "$ZORNIK_QT_CACHE/$(zornik_qt_key)/install"
}

zornik_qt_windows() {
  zornik_install "${ZORNIK_QT_PACKAGES[@]}"
  local key dir
  key=$(zornik_qt_key)
  dir="$ZORNIK_QT_CACHE/$key"
  ZORNIK_QT_WINDOWS="$dir/install"
  mkdir -p "$ZORNIK_QT_CACHE"
  # One build at a time per machine: a second run waits and then finds the cache made.
  exec 8>"$dir.lock"
  if ! flock -n 8; then
    echo "Qt for Windows: waiting for another build of $key"
    flock 8
  fi
  if [ -f "$dir/done" ]; then
    echo "Qt for Windows: cached ($ZORNIK_QT_WINDOWS)"
    exec 8>&-
    return 0
  fi
  echo "Qt for Windows: building $key (about 40 minutes on two cores; log in $dir/build.log)"
  local start=$SECONDS
  rm -rf "$dir"
  mkdir -p "$dir/src"
  zornik_qt_toolchain_text >"$dir/toolchain.cmake"
  zornik_qt_deb_src
  local qtver
  qtver=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
  (cd "$dir/src" && apt-get source -qq "qt6-base=$qtver") >"$dir/source.log" 2>&1 ||
    { cat "$dir/source.log"; return 1; }
  local src
  src=$(find "$dir/src" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
  if ! (cmake -S "$src" -B "$dir/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$dir/toolchain.cmake" \
    -DCMAKE_INSTALL_PREFIX="$ZORNIK_QT_WINDOWS" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake" \
    "${ZORNIK_QT_OPTIONS[@]}" &&
    cmake --build "$dir/build" -j "${ZORNIK_QT_JOBS:-$(nproc)}" &&
    cmake --install "$dir/build") >"$dir/build.log" 2>&1; then
    tail -n 60 "$dir/build.log"
    echo "Qt for Windows: build FAILED (log in $dir/build.log)"
    return 1
  fi
  # The sources and the build tree are not needed again; the install is.
  rm -rf "$dir/src" "$dir/build"
  echo "$((SECONDS - start))" >"$dir/seconds"
  touch "$dir/done"
  echo "Qt for Windows: built in $(((SECONDS - start) / 60)) min ($(du -sh "$ZORNIK_QT_WINDOWS" | cut -f1))"
  exec 8>&-
}
