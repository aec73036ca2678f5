#!/bin/bash
# Removes what JACK servers that were killed left in /dev/shm: their entries
# fill JACK's server registry (eight servers), after which no new server
# starts. Only when no JACK server runs on this machine at all.
set -euo pipefail
if pgrep -x jackd >/dev/null || pgrep -x jackdbus >/dev/null; then exit 0; fi
rm -rf /dev/shm/jack-shm-registry /dev/shm/jack-[0-9]* /dev/shm/jack_* 2>/dev/null || true
