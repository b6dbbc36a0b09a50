#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a plain build, the Debian package and its
# check, then the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, the threaded
# tests under ThreadSanitizer, and the Windows builds under Wine (scripts/test-windows.sh, with the
# window program; the first run on a machine also builds Qt for Windows, about an hour on two
# cores, kept in ~/.cache/zornik for the runs after it). Compiles go through ccache (scripts/deps.sh):
# a machine that has run this before compiles only what changed. Each suite's time closes the run.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
source scripts/deps.sh
zornik_deps
command -v ccache >/dev/null && ccache -z >/dev/null  # this run's hits and misses at its end

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
failed=()
times=()  # each suite's time, for the closing lines

# timed NAME COMMAND...: runs the command, its time kept under NAME; its exit status passed on.
timed() {
  local name=$1 start=$SECONDS status=0
  shift
  "$@" || status=$?
  times+=("$(printf '%-32s %3d min %2d s' "$name" $(((SECONDS - start) / 60)) $(((SECONDS - start) % 60)))")
  return $status
}

# suite NAME BUILD_DIR CTEST_ARGS... -- CMAKE_ARGS...
suite() {
  local name=$1 dir=$2
  shift 2
  local ctest_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  echo "=== $name: configure and build ($dir)"
  if ! cmake -S . -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"; failed+=("$name (configure)"); return
  fi
  if ! cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
    tail -n 60 "$dir.build.log"; failed+=("$name (build)"); return
  fi
  echo "=== $name: tests"
  if ! ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${ctest_args[@]}"; then
    failed+=("$name")
  fi
}

mkdir -p build
timed "plain" suite "plain" build/plain -- -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "=== scripts/run.sh --xvfb from this clone, as far as the window"
timed "run.sh check" scripts/check-run.sh || failed+=("run.sh check")
echo "=== Debian package (scripts/build-deb.sh)"
timed "Debian package" scripts/build-deb.sh || failed+=("Debian package")
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
timed "address+undefined sanitizers" suite "address+undefined sanitizers" build/asan -- \
  -DCMAKE_BUILD_TYPE=Debug -DZORNIK_SANITIZE=address,undefined -DZORNIK_BUILD_BENCH=OFF
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
timed "thread sanitizer" suite "thread sanitizer" build/tsan -L threaded -- \
  -DCMAKE_BUILD_TYPE=Debug -DZORNIK_SANITIZE=thread -DZORNIK_BUILD_BENCH=OFF -DZORNIK_BUILD_UI=OFF

if [ -x scripts/test-windows.sh ]; then
  echo "=== Windows build under Wine"
  timed "Windows under Wine" scripts/test-windows.sh || failed+=("windows")
fi

echo "=== Each suite's time"
printf '%s\n' "${times[@]}"
if command -v ccache >/dev/null; then
  ccache -s | grep -E '^ *(Hits|Misses):' | sed 's/^ */compiler cache /' || true
fi
took="$(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]} (the run took $took)"
  exit 1
fi
echo "All test suites passed in $took."
