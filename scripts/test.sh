#!/bin/bash
# Installs what is missing, builds both architectures, runs the fuzz targets
# briefly (scripts/fuzz.sh) and every test (all labels: unit, jack, alsa,
# gui, ipc) in both trees.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
bash "$ROOT/scripts/install-deps.sh"
bash "$ROOT/scripts/build.sh" x86_64 i386
bash "$ROOT/scripts/jack-cleanup.sh"
status=0
# The fuzz targets: corpora replayed, then a short run of each.
FUZZ_SECONDS="${FUZZ_SECONDS:-8}" bash "$ROOT/scripts/fuzz.sh" || status=1
for arch in x86_64 i386; do
  echo "=== tests: $arch ==="
  # Each test runs once.  On a kernel that runs i386 programs only through
  # qemu's user-mode emulator the i386 tree runs all of them too.
  ctest --test-dir "$ROOT/build/$arch" --output-on-failure -j "${JOBS:-$(nproc)}" || status=1
done
# The platform, toolkit and editor tests again, under AddressSanitizer and
# UBSan (x86_64, build/asan): any report fails the run.
echo "=== tests: sanitizers (x86_64) ==="
bash "$ROOT/scripts/sanitize.sh" || status=1
exit $status
