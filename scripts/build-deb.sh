#!/usr/bin/env bash
# Builds the Debian package of the monitor and the simulator, and of the service zornikd once it
# is built (Release, CPack from `cmake --install`, dependencies found by dpkg-shlibdeps) into
# build/deb/, checks it with tests/package/deb_test.sh and prints its path and size.
#   scripts/build-deb.sh
#   sudo apt install ./build/deb/zornik_1.3_amd64.deb       (installs it with its dependencies)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
zornik_deps
# dpkg-shlibdeps (dpkg-dev) finds the dependencies; help2man makes the manual pages from the
# programs' --help; desktop-file-validate checks the menu entry, lintian the whole package, man
# (man-db) renders the pages.
zornik_install dpkg-dev help2man desktop-file-utils file lintian man-db

build=build/deb
zornik_build_release "$build" zornik-deb || exit 1
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB) >"$build.cpack.log" 2>&1 || { cat "$build.cpack.log"; exit 1; }
deb=$(find "$build" -maxdepth 1 -name 'zornik_*.deb' | head -n 1)
[ -n "$deb" ] || { cat "$build.cpack.log"; echo "no package was made"; exit 1; }
tests/package/deb_test.sh "$deb"
echo "Debian package: $deb ($(du -h "$deb" | cut -f1))"
