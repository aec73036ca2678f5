#!/bin/bash
# Installs every Debian package the build and the tests need, for both
# architectures. Safe to run again: apt-get skips what is already there.
set -euo pipefail

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  build-essential cmake pkg-config g++-multilib gcc-multilib
  googletest libgtest-dev
  libasound2-dev libasound2-plugins alsa-utils
  jackd2 libjack-jackd2-dev
  libportaudio2 portaudio19-dev libportmidi0 libportmidi-dev
  libgtk-3-dev libx11-dev
  xvfb xdotool xclip x11-utils imagemagick fonts-liberation openbox
  locales
  amsynth dpf-plugins-vst
  clang-14 libclang-rt-14-dev
  libasound2-dev:i386 libasound2-plugins:i386
  libjack-jackd2-dev:i386
  libgtk-3-dev:i386 libx11-dev:i386
  libportaudio2:i386 libportmidi0:i386
)

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  missing=(update-needed)
fi
for p in "${PACKAGES[@]}"; do
  case "$p" in *:*) q="$p" ;; *) q="$p" ;; esac
  if ! dpkg-query -W -f='${Status}' "$q" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${PACKAGES[@]}"
fi

# A locale with a decimal comma, for the number-format tests.
if ! locale -a 2>/dev/null | grep -qi '^de_DE.utf8$'; then
  if [ -f /etc/locale.gen ]; then
    $SUDO sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
    $SUDO locale-gen >/dev/null
  fi
fi

# i386 programs on a kernel without 32-bit support (some virtual machines):
# run them through qemu's user-mode emulator, registered with binfmt_misc.
probe="$(mktemp -d)"
printf 'int main(void){return 0;}\n' > "$probe/t.c"
if gcc -m32 "$probe/t.c" -o "$probe/t32" 2>/dev/null && ! "$probe/t32" 2>/dev/null; then
  if ! dpkg-query -W -f='${Status}' qemu-user-static 2>/dev/null | grep -q "install ok installed"; then
    $SUDO apt-get install -y --no-install-recommends qemu-user-static
  fi
  if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
    $SUDO mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  fi
  if [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' |
      $SUDO tee /proc/sys/fs/binfmt_misc/register >/dev/null
  fi
  "$probe/t32" || { echo "i386 programs cannot run on this machine" >&2; exit 1; }
fi
rm -rf "$probe"
