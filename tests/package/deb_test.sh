#!/usr/bin/env bash
# Checks the Debian package as it would be installed: lintian finds no error and no warning; its
# control fields (name, architecture, the dependencies found from the programs and the Qt platform
# plugins); its files; the changelog's newest version is the package's; the manual pages (section
# 1, rendered by man without a warning, the monitor's naming its files); the menu entry
# (desktop-file-validate, the Russian name and comment, category Utility, the icon it names); and
# the programs unpacked into a temporary root: zornik --help and zornik-sim --help run from there,
# and both programs find every library they need on this machine.
#   tests/package/deb_test.sh PACKAGE.deb
set -euo pipefail
deb=$1
failures=0
fail() { echo "deb test FAILED: $*" >&2; failures=$((failures + 1)); }

root=$(mktemp -d "${TMPDIR:-/tmp}/zornik-deb.XXXXXX")
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

# lintian as Debian's archive runs it: every error (E:) and warning (W:) fails; information (I:)
# and pedantic notes are printed. An override would be justified in packaging/debian/.
lintian_out=$(lintian --allow-root --display-info --fail-on none "$deb" 2>&1) ||
  fail "lintian did not run: $lintian_out"
[ -z "$lintian_out" ] || echo "$lintian_out"
if grep -qE '^[EW]: ' <<<"$lintian_out"; then
  fail "lintian: $(grep -E '^[EW]: ' <<<"$lintian_out" | tr '\n' ';')"
fi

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
  usr/share/man/man1/zornik.1.gz usr/share/man/man1/zornik-sim.1.gz
  usr/share/doc/zornik/copyright usr/share/doc/zornik/changelog.gz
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

# The changelog's newest entry is this version (a release without its entry fails here).
changelog="$root/usr/share/doc/zornik/changelog.gz"
if [ -f "$changelog" ]; then
  logged=$(zcat "$changelog" | dpkg-parsechangelog -l - -SVersion 2>&1) || logged="unreadable: $logged"
  [ "$logged" = "$(field Version)" ] ||
    fail "the changelog's newest version is '$logged', the package's '$(field Version)'"
fi

# The manual pages as man shows them: section 1, no formatting warning, the options described.
manpage() { MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/$1.1.gz"; }
for page in zornik zornik-sim; do
  [ -f "$root/usr/share/man/man1/$page.1.gz" ] || continue
  if ! text=$(manpage "$page" 2>"$root/man-warnings") || [ -s "$root/man-warnings" ]; then
    fail "man -l $page.1.gz: $(cat "$root/man-warnings")"
  fi
  head -n 1 <<<"$text" | grep -q "^${page^^}(1)" || fail "$page.1 does not head section 1: $(head -n 1 <<<"$text")"
  grep -q -- '--help' <<<"$text" || fail "$page.1 does not describe --help"
done
rm -f "$root/man-warnings"
if [ -f "$root/usr/share/man/man1/zornik.1.gz" ]; then
  text=$(manpage zornik 2>/dev/null)
  for says in FILES config.ini 'current directory' '~/.config/zornik/ports/COMn' /dev/COMn \
    /dev/ttyUSB0-31; do
    grep -qF -- "$says" <<<"$text" || fail "zornik.1 does not say '$says'"
  done
fi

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

# Both programs from the unpacked tree: their usage, exit status 0, the monitor's without a
# screen.
for usage in 'zornik-sim --port' 'zornik config.ini'; do
  program=${usage% *}
  if help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/$program" --help 2>&1); then
    grep -q -- "${usage#* }" <<<"$help" || fail "$program --help does not mention ${usage#* }: $help"
  else
    fail "$program --help from the unpacked package ended with status $?: $help"
  fi
done

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "deb test: $(basename "$deb"): lintian, control fields, $(printf '%s\n' "${files[@]}" | wc -l)" \
  "files, changelog, manual pages, menu entry and both programs' --help from the unpacked root" \
  "all passed"
