#!/bin/bash
# Installs what is missing, builds both architectures and runs every test
# (all labels: unit, jack, alsa, gui, ipc) in both trees.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
bash "$ROOT/scripts/install-deps.sh"
bash "$ROOT/scripts/build.sh" x86_64 i386
status=0
for arch in x86_64 i386; do
  echo "=== tests: $arch ==="
  ctest --test-dir "$ROOT/build/$arch" --output-on-failure -j "${JOBS:-$(nproc)}" || status=1
done
exit $status
