#!/bin/bash
# Builds the platform, toolkit and editor tests (headless and GUI) with
# AddressSanitizer and UBSan into build/asan (x86_64) and runs them; a
# sanitizer report (an error, a leak or undefined behaviour) aborts its
# test program and fails the run.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
JOBS="${JOBS:-$(nproc)}"
dir="$ROOT/build/asan"
cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORLIX_SANITIZE=ON >/dev/null
cmake --build "$dir" -j "$JOBS"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
ctest --test-dir "$dir" --output-on-failure -j "$JOBS"
