#!/bin/bash
# Installs what is missing, builds the x86-64 programs and starts Morlix64
# with any arguments given.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
bash "$ROOT/scripts/install-deps.sh"
bash "$ROOT/scripts/build.sh" x86_64
PROGRAM="$ROOT/out/x86_64/Morlix64"
if [ -x "$PROGRAM" ]; then
  # The audio back end comes from [Audio] Driver in the configuration file
  # (ALSA device hw:0,0 by default); without that device the program ends
  # with an error box (or, without a display, a line on standard error).
  # README.md, "Running Morlix64", shows how to run it under JACK.
  echo "Configuration: ${XDG_CONFIG_HOME:-$HOME/.config}/Morlix/Morlix.ini" >&2
  exec "$PROGRAM" "$@"
fi
echo "Built into $ROOT/out/x86_64/:"
ls -1 "$ROOT/out/x86_64/"
echo "Morlix64 is not part of this build yet."
