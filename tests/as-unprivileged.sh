#!/usr/bin/env bash
# Runs a test program as an ordinary user, so that permission bits bind it. As the superuser the
# program is copied into a private folder owned by the user "nobody" and run there with that
# user's ids, its HOME and TMPDIR inside the folder; as anyone else it simply runs.
#
#   tests/as-unprivileged.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
program=$1
shift
if [ "$(id -u)" -ne 0 ]; then
  exec "$program" "$@"
fi

uid=$(id -u nobody)
gid=$(id -g nobody)
dir=$(mktemp -d "${TMPDIR:-/tmp}/zornik-unprivileged.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cp "$program" "$dir/"
mkdir "$dir/home" "$dir/tmp"
chown -R "$uid:$gid" "$dir"
chmod 0755 "$dir"
cd "$dir"
echo "as-unprivileged.sh: running $(basename "$program") as nobody ($uid:$gid)"
HOME="$dir/home" TMPDIR="$dir/tmp" XDG_RUNTIME_DIR="$dir/tmp" \
  setpriv --reuid="$uid" --regid="$gid" --clear-groups "$dir/$(basename "$program")" "$@"
