// The engine lock between a GUI-side thread that changes the engine and an
// audio thread that renders and sends MIDI.  Built a second time under
// ThreadSanitizer (x86-64), where any access of the part or its voices that
// the lock does not order fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/engine/EmbedRig.h"
#include "tests/support/TestHome.h"

namespace {

TEST(EngineLock, GuiChangesWhileAudioRenders) {
  TEmbedRig rig(44100.0f, 64);
  XSynthesizer& synth = rig.Synth();
  const std::string file = MakeTestDir("lock") + "/Lock.nv";
  WriteDefaultPatch(rig.Handle, file, false);
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    std::vector<float> left(64), right(64);
    float* outputs[2] = {left.data(), right.data()};
    int n = 0;
    while (!stop.load()) {
      if (n % 16 == 0) EmbedNoteOn(rig.Handle, 0, 48 + n % 24, 100);
      if (n % 16 == 8) EmbedNoteOff(rig.Handle, 0, 48 + (n - 8) % 24, 64);
      EmbedProcess(rig.Handle, nullptr, outputs, 64);
      ++n;
      blocks.store(n);
    }
  });
  int violations = 0;
  for (int round = 0; round < 2000; ++round) {
    synth.Lock();
    const int32_t rendered = synth.RenderedFrames;
    synth.Lock();  // nested
    XPatch& patch = *synth.Part(1)->Patch;
    patch.Volume = 0.5f + 0.001f * round;
    patch.DCCoef[0] = patch.DCCoef[1];  // the renderer reads it every frame
    for (int v = 0; v <= patch.LastVoice; ++v) patch.Voices[v]->Note = 0;
    std::this_thread::yield();
    // No block ran while the lock was held.
    if (synth.RenderedFrames != rendered) ++violations;
    synth.Unlock();
    synth.Unlock();
    if (round % 40 == 0) {
      EmbedSetSampleRate(rig.Handle, round % 80 == 0 ? 48000.0f : 44100.0f);
      rig.LoadThroughChunk(file);
    }
    std::this_thread::yield();
  }
  // Let the audio thread render after the last change.
  const int seen = blocks.load();
  while (blocks.load() < seen + 10) std::this_thread::yield();
  stop = true;
  audio.join();
  EXPECT_EQ(violations, 0);
  EXPECT_EQ(synth.SuspendCount, 0);
}

}  // namespace
