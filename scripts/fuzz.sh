#!/bin/bash
# Builds the fuzz targets (fuzz/, libFuzzer with AddressSanitizer and
# UBSan, clang) into build/fuzz, replays every seed and regression input,
# then fuzzes each target for FUZZ_SECONDS seconds (default 8) from those
# corpora.  New inputs go to build/fuzz/work/<target>, never into the repo;
# a failing input is left in build/fuzz/crash/<target>/ (copy it into
# fuzz/regression/<target>/ once the fault is mended).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
JOBS="${JOBS:-$(nproc)}"
SECONDS_EACH="${FUZZ_SECONDS:-8}"
dir="$ROOT/build/fuzz"
cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORLIX_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$dir" --target fuzz_targets -j "$JOBS"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
passed=0
failed=0
for src in "$ROOT"/fuzz/*Fuzz.cpp; do
  name="$(basename "$src" .cpp)"
  program="$dir/fuzz/$name"
  seeds="$ROOT/fuzz/corpus/$name"
  regression="$ROOT/fuzz/regression/$name"
  work="$dir/work/$name"
  crash="$dir/crash/$name"
  mkdir -p "$seeds" "$regression" "$work" "$crash"
  log="$dir/$name.log"
  echo "=== fuzz: $name ($SECONDS_EACH s) ==="
  # Replay, then fuzz from the corpora; -timeout flags a hang.
  if "$program" -runs=0 -timeout=20 "$seeds" "$regression" >"$log" 2>&1 &&
     "$program" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
       -artifact_prefix="$crash/" "$work" "$seeds" "$regression" >>"$log" 2>&1; then
    execs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)"
    echo "$name: ok, ${execs:-?} executions"
    passed=$((passed + 1))
  else
    tail -40 "$log"
    echo "$name: FAILED (input in $crash)"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
