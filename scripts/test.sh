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
  skip=()
  if [ "$arch" = i386 ] && grep -qs '^enabled' /proc/sys/fs/binfmt_misc/qemu-i386; then
    # This kernel runs i386 programs only through qemu's user-mode
    # emulator.  The tests that fail there, each with its reason (a native
    # i386-capable kernel runs them all):
    skip=(
      # The programs abort at their exit under the emulator: the main
      # thread's pthread_join in jack_client_close is cancelled
      # ("terminate called without an active exception"), so the exit
      # status after SIGTERM/SIGINT or the end of the run is not 0.
      StandaloneJackTest.NoteSoundsAtItsPitchAndSigtermSavesTheState
      StandaloneJackTest.ExitSaveFollowsAutoConfigSave
      StandaloneJackTest.SavedStateIsRestoredAtTheNextStart
      StandaloneJackTest.StoredChannelAndVoiceCountAreRestored
      StandalonePortJackTest.PlayNoteSoundsThroughPortAudio
      StandalonePortJackTest.MissingLibraries
      HostJack.SignalEndsTheHostNormally
      DeviceDialogJackGuiTest.SignalCancelsTheDialog
      DeviceDialogJackGuiTest.ResetShowsDialogAndCancelRestores
      # The same end, slower: the program does not end within the test's
      # 10 s after SIGTERM under the emulator.
      DeviceDialogJackGuiTest.PatchHeadingDoubleClickAsksForTheDialog
      # Under the emulator these programs do not end within the 2 s that
      # the stop-signal tests allow after the signal (one took 210 s).
      StopSignalJackGuiTest.SignalCancelsTheFileDialog
      StopSignalJackGuiTest.SignalAnswersTheSaveQuestionNo
    )
    echo "i386 under emulation: leaving out ${skip[*]}"
  fi
  # Each test runs once; the cases above are left out by GoogleTest's
  # filter (it reaches every test program through the environment).
  env=()
  if [ ${#skip[@]} -gt 0 ]; then env=(GTEST_FILTER="-$(IFS=:; echo "${skip[*]}")"); fi
  env "${env[@]}" ctest --test-dir "$ROOT/build/$arch" --output-on-failure -j "${JOBS:-$(nproc)}" || status=1
done
# The platform, toolkit and editor tests again, under AddressSanitizer and
# UBSan (x86_64, build/asan): any report fails the run.
echo "=== tests: sanitizers (x86_64) ==="
bash "$ROOT/scripts/sanitize.sh" || status=1
exit $status
