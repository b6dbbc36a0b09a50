#!/usr/bin/env bash
# Runs the fuzz targets (fuzz/) as libFuzzer programs: installs clang when missing, builds them
# with AddressSanitizer and UndefinedBehaviorSanitizer in build/fuzz, and runs each for a while.
#
#   scripts/fuzz.sh [TARGET] [SECONDS]
#
#   TARGET    reply_assembler, nut_session or nut_server (the protocol's server on a real
#             socket); all (the default) runs each in turn
#   SECONDS   how long each runs, 60 unless told
#
# Each target starts from its seed corpus (fuzz/corpus/TARGET, only read) and from what earlier
# runs found (build/fuzz/corpus/TARGET, where new inputs are saved). An input that breaks an
# invariant or crashes is saved in build/fuzz/artifacts/TARGET/ and makes the script fail; run
# the target on that file to see it again. ZORNIK_JOBS: build jobs (all cores unless told).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

targets=(reply_assembler nut_session nut_server)
target=${1:-all}
seconds=${2:-60}
if [ "$target" != all ] && [[ ! " ${targets[*]} " =~ " $target " ]]; then
  echo "unknown target '$target': one of ${targets[*]}, or all" >&2
  exit 2
fi
[ "$target" = all ] || targets=("$target")

zornik_install clang cmake ninja-build qt6-base-dev

dir=build/fuzz
mkdir -p "$dir"
echo "Building the fuzz targets ($dir)..."
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DZORNIK_BUILD_FUZZ=ON -DZORNIK_BUILD_UI=OFF -DZORNIK_BUILD_NETWORK=ON -DZORNIK_BUILD_TESTS=OFF \
  -DZORNIK_BUILD_BENCH=OFF >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" -j "${ZORNIK_JOBS:-$(nproc)}" \
  --target "${targets[@]/#/fuzz_}" >"$dir.build.log" 2>&1 || { tail -n 60 "$dir.build.log"; exit 1; }

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for t in "${targets[@]}"; do
  mkdir -p "$dir/corpus/$t" "$dir/artifacts/$t"
  echo "=== fuzz_$t for $seconds s (log: $dir/$t.log)"
  if "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/$t/" "$dir/corpus/$t" "fuzz/corpus/$t" >"$dir/$t.log" 2>&1; then
    :
  else
    failed+=("$t")
    grep -E "invariant broken|ERROR|SUMMARY|Test unit written" "$dir/$t.log" || tail -n 30 "$dir/$t.log"
  fi
  grep -E "^(Done|stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added)" \
    "$dir/$t.log" || true
  grep -E "^#[0-9]+" "$dir/$t.log" | tail -n 1 || true
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "FOUND something: ${failed[*]} (inputs in $dir/artifacts/)"
  exit 1
fi
