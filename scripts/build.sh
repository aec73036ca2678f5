#!/bin/bash
# Builds the named architectures (default: both) into build/<arch>/;
# the deliverables land in out/<arch>/.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
ARCHS=("$@")
[ ${#ARCHS[@]} -eq 0 ] && ARCHS=(x86_64 i386)
JOBS="${JOBS:-$(nproc)}"
for arch in "${ARCHS[@]}"; do
  dir="$ROOT/build/$arch"
  args=(-S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  if [ "$arch" = i386 ]; then
    args+=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/i386.cmake")
  elif [ "$arch" != x86_64 ]; then
    echo "unknown architecture: $arch" >&2; exit 2
  fi
  cmake "${args[@]}" >/dev/null
  cmake --build "$dir" -j "$JOBS"
done
