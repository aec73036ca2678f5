// The engine lock between a GUI-side thread that changes the engine and an
// audio thread that renders and sends MIDI.  Built a second time under
// ThreadSanitizer (x86-64), where any access of the part or its voices that
// the lock does not order fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/CommonUnit.h"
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

// What the editor's Polyphony slider does with each step of a drag.
void ChangePolyphony(XSynthesizer& synth, int32_t voices) {
  TEngineLock lock(synth);
  synth.Part(1)->Patch->LastVoice = voices - 1;
  synth.ResetVoices();
}

// Polyphony changed again and again (each change rebuilds the voices under
// the lock), here each time inside a lock held far longer than a block, as
// a slow rebuild would: the audio thread never waits for it; its blocks
// are silent meanwhile and end within a fraction of the lock's time.
TEST(EngineLock, PolyphonyChangedAgainAndAgainHoldsNoBlock) {
  constexpr int kHoldMs = 150;
  TEmbedRig rig(48000.0f, 256);
  XSynthesizer& synth = rig.Synth();
  std::atomic<bool> stop{false};
  std::atomic<int64_t> worst{0};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    std::vector<float> left(256), right(256);
    float* outputs[2] = {left.data(), right.data()};
    for (int n = 0; !stop.load(); ++n) {
      if (n % 8 == 0) EmbedNoteOn(rig.Handle, 0, 48 + n % 24, 100);
      int64_t start = 0, end = 0;
      GetMicroseconds(start);
      EmbedProcess(rig.Handle, nullptr, outputs, 256);
      GetMicroseconds(end);
      if (end - start > worst.load()) worst.store(end - start);
      blocks.store(n + 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (int round = 0; round < 8; ++round) {
    for (int32_t voices = 16; voices >= 1; voices -= 3) ChangePolyphony(synth, voices);
    synth.Lock();
    ChangePolyphony(synth, 1 + round % 16);
    std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs));
    synth.Unlock();
  }
  const int seen = blocks.load();
  while (blocks.load() < seen + 10) std::this_thread::yield();
  stop = true;
  audio.join();
  EXPECT_GT(seen, 16);  // blocks kept coming while it was held
  EXPECT_LT(worst.load(), int64_t{kHoldMs} * 1000 / 3);
  EXPECT_EQ(synth.Part(1)->Patch->LastVoice, 7);
  EXPECT_EQ(synth.SuspendCount, 0);
}

}  // namespace
