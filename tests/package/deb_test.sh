#!/usr/bin/env bash
# Checks the Debian package as it would be installed: its control fields (name, architecture, the
# dependencies found from the programs and the Qt platform plugins), its files, the menu entry
# (desktop-file-validate, the Russian name and comment, category Utility, the icon it names), and
# the programs unpacked into a temporary root: zornik-sim --help runs from there, and both
# programs find every library they need on this machine.
#   tests/package/deb_test.sh PACKAGE.deb
set -euo pipefail
deb=$1
failures=0
fail() { echo "deb test FAILED: $*" >&2; failures=$((failures + 1)); }

root=$(mktemp -d "${TMPDIR:-/tmp}/zornik-deb.XXXXXX")
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zornik ] || fail "Package is '$(field Package)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
names=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")  # the package names alone
for dep in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins; do
  grep -qxF "$dep" <<<"$names" || fail "Depends lacks $dep: $depends"
done

files=(
  usr/bin/zornik usr/bin/zornik-sim usr/share/applications/zornik.desktop
  usr/share/icons/hicolor/scalable/apps/zornik.svg
)
for f in "${files[@]}"; do
  [ -f "$root/$f" ] || fail "no /$f in the package"
done
for f in usr/bin/zornik usr/bin/zornik-sim; do
  [ -x "$root/$f" ] || fail "/$f is not executable"
  file -b "$root/$f" | grep -q 'not stripped' && fail "/$f is not stripped"
  if ldd "$root/$f" | grep -q 'not found'; then
    fail "/$f misses libraries: $(ldd "$root/$f" | grep 'not found' | tr -s ' \t' ' ')"
  fi
done
unexpected=$(cd "$root" && find . -type f | sed 's|^\./||' | grep -vxF -f <(printf '%s\n' "${files[@]}") || true)
[ -z "$unexpected" ] || fail "unexpected files: $unexpected"

desktop="$root/usr/share/applications/zornik.desktop"
if [ -f "$desktop" ]; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the menu entry"
  entry() { sed -n "s/^$1=//p" "$desktop"; }
  [ "$(entry 'Name\[ru\]')" = "Монитор ЗОРНИК" ] || fail "Name[ru] is '$(entry 'Name\[ru\]')'"
  entry 'Comment\[ru\]' | grep -q 'ИБП ЗОРНИК' || fail "Comment[ru] is '$(entry 'Comment\[ru\]')'"
  [ "$(entry Categories)" = "Utility;" ] || fail "Categories is '$(entry Categories)'"
  [ "$(entry Exec)" = zornik ] || fail "Exec is '$(entry Exec)'"
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$(entry Icon).svg" ] ||
    fail "no icon named '$(entry Icon)'"
fi

# The simulator from the unpacked tree: its usage, exit status 0.
if help=$("$root/usr/bin/zornik-sim" --help 2>&1); then
  grep -q -- '--port' <<<"$help" || fail "zornik-sim --help does not describe --port: $help"
else
  fail "zornik-sim --help from the unpacked package ended with status $?: $help"
fi

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "deb test: $(basename "$deb"): control fields, $(printf '%s\n' "${files[@]}" | wc -l) files," \
  "menu entry and zornik-sim --help from the unpacked root all passed"
