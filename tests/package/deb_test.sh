#!/usr/bin/env bash
# Checks the Debian package as it would be installed: lintian finds no error and no warning; its
# control fields (name, architecture, the dependencies found from the programs and the Qt platform
# plugins); its files; the changelog's newest version is the package's; the manual pages (section
# 1, rendered by man without a warning, the monitor's naming its files); the menu entry
# (desktop-file-validate, the Russian name and comment, category Utility, the icon it names); and
# the programs unpacked into a temporary root: zornik --help and zornik-sim --help run from there,
# and both programs find every library they need on this machine. When the package carries the
# service zornikd, also its files: the unit (its user, command lines, state folder and sandbox, the
# serial devices left visible, checked by `systemd-analyze verify` where that is installed; systemd
# need not be running), the sysusers.d file, the polkit rule, the settings file as the one conffile,
# the maintainer scripts (the user made, the file's owner and mode, the service neither enabled nor
# started), and zornikd --help from the unpacked root.
#   tests/package/deb_test.sh PACKAGE.deb
set -euo pipefail
deb=$1
failures=0
fail() { echo "deb test FAILED: $*" >&2; failures=$((failures + 1)); }

root=$(mktemp -d "${TMPDIR:-/tmp}/zornik-deb.XXXXXX")
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
control="$root.control"
trap 'rm -rf "$root" "$control"' EXIT
dpkg-deb -e "$deb" "$control"
# The service without a window: its files are checked when its program is in the package.
service=false
[ -e "$root/usr/bin/zornikd" ] && service=true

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
wanted=(libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins)
$service && wanted+=(libqt6network6 adduser procps)
for dep in "${wanted[@]}"; do
  grep -qxF "$dep" <<<"$names" || fail "Depends lacks $dep: $depends"
done
if $service; then
  field Recommends | grep -qw polkitd || fail "Recommends lacks polkitd: $(field Recommends)"
fi

files=(
  usr/bin/zornik usr/bin/zornik-sim usr/share/applications/zornik.desktop
  usr/share/icons/hicolor/scalable/apps/zornik.svg
  usr/share/man/man1/zornik.1.gz usr/share/man/man1/zornik-sim.1.gz
  usr/share/doc/zornik/copyright usr/share/doc/zornik/changelog.gz
)
programs=(zornik zornik-sim)
unit=usr/lib/systemd/system/zornikd.service
if $service; then
  programs+=(zornikd)
  files+=(usr/bin/zornikd usr/share/man/man1/zornikd.1.gz "$unit" usr/lib/sysusers.d/zornik.conf
    usr/share/polkit-1/rules.d/zornik.rules etc/zornik/zornikd.ini)
fi
for f in "${files[@]}"; do
  [ -f "$root/$f" ] || fail "no /$f in the package"
done
for program in "${programs[@]}"; do
  f=usr/bin/$program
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
for page in "${programs[@]}"; do
  [ -f "$root/usr/share/man/man1/$page.1.gz" ] || continue
  if ! text=$(manpage "$page" 2>"$root/man-warnings") || [ -s "$root/man-warnings" ]; then
    fail "man -l $page.1.gz: $(cat "$root/man-warnings")"
  fi
  head -n 1 <<<"$text" | grep -q "^${page^^}(1)" || fail "$page.1 does not head section 1: $(head -n 1 <<<"$text")"
  grep -q -- '--help' <<<"$text" || fail "$page.1 does not describe --help"
done
rm -f "$root/man-warnings"
if [ -f "$root/usr/share/man/man1/zornik.1.gz" ]; then
  # Justified lines may space words out: runs of spaces read as one.
  text=$(manpage zornik 2>/dev/null | tr -s ' ')
  for says in FILES config.ini 'current directory' '~/.config/zornik/ports/COMn' /dev/COMn \
    /dev/ttyUSB0-31 '--data DIR'; do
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

# The service's files as they would be installed.
if $service; then
  # The unit: every key that makes it what it is, each exactly once; no setting that would hide
  # the serial devices from it.
  unitfile="$root/$unit"
  for line in 'User=zornik' 'Group=zornik' 'ExecStart=/usr/bin/zornikd --config /etc/zornik/zornikd.ini' \
    'ExecReload=/bin/kill -HUP $MAINPID' 'Restart=on-failure' 'StateDirectory=zornik' \
    'StateDirectoryMode=0750' 'NoNewPrivileges=yes' 'ProtectSystem=strict' 'ProtectHome=yes' \
    'PrivateTmp=yes' 'ProtectKernelTunables=yes' 'ProtectKernelModules=yes' \
    'ProtectControlGroups=yes' 'RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6' \
    'RestrictNamespaces=yes' 'LockPersonality=yes' 'MemoryDenyWriteExecute=yes' \
    'SystemCallArchitectures=native' 'CapabilityBoundingSet=' 'WantedBy=multi-user.target'; do
    [ "$(grep -cxF -- "$line" "$unitfile")" = 1 ] || fail "$unit does not have '$line' once"
  done
  grep -qE '^(PrivateDevices=(yes|true|on|1)|DevicePolicy=(closed|strict)|ProtectClock=)' "$unitfile" &&
    fail "$unit hides the serial devices: $(grep -E '^(PrivateDevices|DevicePolicy|ProtectClock)=' "$unitfile")"
  # Writable besides the state folder: at most the serial ports' lock files.
  grep -E '^ReadWritePaths=' "$unitfile" | grep -qvxF 'ReadWritePaths=/run/lock' &&
    fail "$unit makes more writable: $(grep -E '^ReadWritePaths=' "$unitfile")"
  # systemd's own reading of it: its keys and sections, the units it names, the programs it runs
  # (those of this machine; zornikd itself need not be installed here) and its manual page (the
  # package's). Then its sandbox as systemd rates it: an exposure of 5.0 or less ("OK").
  if command -v systemd-analyze >/dev/null; then
    out=$(MANPATH="$root/usr/share/man:" systemd-analyze verify "$unitfile" 2>&1) || true
    if [ ! -x /usr/bin/zornikd ]; then
      out=$(grep -vxF 'zornikd.service: Command /usr/bin/zornikd is not executable: No such file or directory' \
        <<<"$out" || true)
    fi
    [ -z "$out" ] || fail "systemd-analyze verify $unit: $out"
    if ! exposure=$(systemd-analyze security --offline=yes --threshold=50 "$unitfile" 2>&1); then
      fail "$unit is exposed: $(tail -n 1 <<<"$exposure")"
    fi
    tail -n 1 <<<"$exposure"
  else
    echo "deb test: no systemd-analyze here: $unit checked by its lines alone"
  fi

  # The user: its own group, in dialout, its home the state folder.
  sysusers="$root/usr/lib/sysusers.d/zornik.conf"
  grep -qE '^u zornik - "[^"]+" /var/lib/zornik$' "$sysusers" || fail "zornik.conf makes no user zornik"
  grep -qxF 'm zornik dialout' "$sysusers" || fail "zornik.conf does not put zornik in dialout"

  # The polkit rule: user zornik, the three power-off actions and nothing else.
  rule="$root/usr/share/polkit-1/rules.d/zornik.rules"
  grep -qF 'subject.user === "zornik"' "$rule" || fail "zornik.rules is not about user zornik"
  actions=$(grep -oE 'org\.freedesktop\.[a-z0-9.-]+' "$rule" | sort -u | tr '\n' ' ')
  [ "$actions" = "org.freedesktop.login1.power-off org.freedesktop.login1.power-off-ignore-inhibit org.freedesktop.login1.power-off-multiple-sessions " ] ||
    fail "zornik.rules allows: $actions"

  # The settings file: the one conffile, shipped as any file in /etc (the postinst narrows it).
  [ "$(cat "$control/conffiles" 2>/dev/null)" = /etc/zornik/zornikd.ini ] ||
    fail "conffiles: $(cat "$control/conffiles" 2>/dev/null || echo none)"
  ini="$root/etc/zornik/zornikd.ini"
  for section in zornikd units shutdown nut metrics; do
    grep -qxF "[$section]" "$ini" || fail "zornikd.ini has no [$section]"
  done
  for line in port=COM1 baud=9600 data=/var/lib/zornik units=1 chosen=1 ups1=zornik \
    listen=127.0.0.1,::1 port=3493 max_clients=32 shutdown_wait=30; do
    grep -qxF "$line" "$ini" || fail "zornikd.ini lacks '$line'"
  done
  # Qt reads ';' as a comment and '#' as part of a key.
  grep -q '^#' "$ini" && fail "zornikd.ini has a comment Qt would read as a key: $(grep -m1 '^#' "$ini")"

  # The maintainer scripts: executable; the user made either way; the file's owner and mode unless
  # overridden; the service left disabled and stopped on a first install.
  for script in postinst prerm postrm; do
    [ -x "$control/$script" ] || fail "no executable $script"
  done
  postinst="$control/postinst"
  for says in 'systemd-sysusers zornik.conf' 'adduser --system' 'adduser --quiet zornik dialout' \
    'chown root:zornik /etc/zornik/zornikd.ini' 'chmod 0640 /etc/zornik/zornikd.ini' \
    'dpkg-statoverride --list /etc/zornik/zornikd.ini'; do
    grep -qF -- "$says" "$postinst" || fail "postinst does not say '$says'"
  done
  grep -qE 'deb-systemd-helper (enable|unmask)|deb-systemd-invoke (start|restart)' "$postinst" &&
    fail "postinst enables or starts the service: $(grep -E 'deb-systemd-(helper|invoke)' "$postinst")"
  sh -n "$postinst" && sh -n "$control/prerm" && sh -n "$control/postrm" ||
    fail "a maintainer script does not parse"
fi

# The programs from the unpacked tree: their usage, exit status 0, nothing on the error output,
# the monitor's without a screen.
usages=('zornik-sim --port' 'zornik config.ini')
$service && usages+=('zornikd --config')
for usage in "${usages[@]}"; do
  program=${usage% *}
  errors=$(mktemp)
  if help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/$program" --help 2>"$errors"); then
    grep -q -- "${usage#* }" <<<"$help" || fail "$program --help does not mention ${usage#* }: $help"
    [ ! -s "$errors" ] || fail "$program --help wrote to its error output: $(cat "$errors")"
    rm -f "$errors"
  else
    help+=$(cat "$errors")
    rm -f "$errors"
    fail "$program --help from the unpacked package ended with status $?: $help"
  fi
done

if [ "$failures" -gt 0 ]; then
  exit 1
fi
$service && what="the service's unit, user, polkit rule, conffile and scripts, " || what=""
echo "deb test: $(basename "$deb"): lintian, control fields, $(printf '%s\n' "${files[@]}" | wc -l)" \
  "files, changelog, manual pages, menu entry, $what${#programs[@]} programs' --help from the" \
  "unpacked root all passed"
