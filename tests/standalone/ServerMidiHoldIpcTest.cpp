// The engine lock and the MIDI the server hands the engine: the real
// engine behind the real server back end (in process, TServerRig), the
// scenario thread or an editor thread of the test holding the lock.  A
// locked engine refuses what the server offers; the server holds it and
// offers it again, so no event is lost to the editor: not a note-off
// behind more controller messages than the hold has slots, not the notes
// of a hold that overflows (every voice is released instead), and not the
// events of a block whose engine was locked between the server's look at
// it and the delivery.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/SharedWaitUnit.h"
#include "engine/PatchFile.h"
#include "engine/SynthUnit.h"
#include "standalone/EngineAdapter.h"
#include "standalone/EngineBridge.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/standalone/ServerRig.h"

namespace {

// The program's engine behind the server, as the adapter gives it, with a
// log of the events it took (in order) and a count of those it refused.
// Every LockAfterLook-th block it takes the engine lock right after the
// server's look at it, as an editor might in that moment (and gives it
// back at the next look): the delivery that follows meets a locked engine.
class TWatchedEngine : public XServerEngine {
 public:
  static constexpr int MaxLog = 4096;
  explicit TWatchedEngine(XStandaloneEngine& engine) : E(engine) {}

  bool ProcessMidi(const TMidiData& midi, int32_t deltaFrames) override {
    if (!E.ProcessMidi(midi, deltaFrames)) {
      ++Refused;
      return false;
    }
    const int n = Taken.load();
    if (n < MaxLog) Log[n] = midi;
    Taken.store(n + 1);
    return true;
  }
  bool EngineLocked() override {
    if (LockHeld) E.Unlock();
    LockHeld = false;
    const bool locked = E.EngineLocked();
    const int every = LockAfterLook.load();
    if (every > 0 && ++Looks % every == 0) {
      E.Lock();
      LockHeld = true;
    }
    return locked;
  }
  void ProcessAudio(float** inputs, float** outputs, int32_t frames) override {
    E.ProcessAudio(inputs, outputs, frames);
  }
  void SetTempo(float tempo) override { E.SetTempo(tempo); }
  void SetBlockSize(int32_t frames) override { E.SetBlockSize(frames); }
  void SetSampleRate(float rate) override { E.SetSampleRate(rate); }
  void SetDelayLineFrames(int32_t frames) override { E.SetDelayLineFrames(frames); }
  void PlayNotes() override { E.PlayNotes(); }
  void Lock() override { E.Lock(); }
  void Unlock() override { E.Unlock(); }
  bool TryLock() override { return E.TryLock(); }
  int32_t GetChunk(const void** data) override { return E.GetChunk(data); }
  int32_t GetFinalChunk(const void** data) override { return E.GetFinalChunk(data); }
  void SetChunk(const void* data, int32_t size) override { E.SetChunk(data, size); }
  void SetChangeHook(void (*hook)()) override { E.SetChangeHook(hook); }

  std::vector<TMidiData> TakenEvents() const {
    return std::vector<TMidiData>(Log, Log + std::min(Taken.load(), MaxLog));
  }

  std::atomic<int> LockAfterLook{0};
  std::atomic<int> Taken{0};
  std::atomic<int> Refused{0};

 private:
  XStandaloneEngine& E;
  TMidiData Log[MaxLog] = {};
  int Looks = 0;
  bool LockHeld = false;  // the server thread's own
};

class ServerMidiHold : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEngineClass();
    XPlugin* created = CreateSynthesizer("MorlixHoldTest", nullptr, true, "");
    Synth = dynamic_cast<XSynthesizer*>(created);
    ASSERT_NE(Synth, nullptr);
    Adapter = MakeEngineAdapter(created);
    ASSERT_TRUE(Adapter);
    // The shipped patch: its notes sound and ring out for a while.
    const char* out = std::getenv("MORLIX_OUT_DIR");
    ASSERT_NE(out, nullptr);
    {
      TEngineLock lock(*Synth);
      LoadPatch(Synth->Part(1)->Patch, std::string(out) + "/MorlixPatches/Morlix.nv", true);
    }
    Watched = std::make_unique<TWatchedEngine>(*Adapter);
    Rig.emplace(*Watched);
    ASSERT_TRUE(Rig->Mapped());
    StoreRelaxed(Rig->Client->SampleRate, 48000.0f);
  }
  void TearDown() override {
    Rig.reset();
    Watched.reset();
    Adapter.reset();
  }
  // Voices keyed (sounding, not yet released) and voices not idle, read
  // under the engine lock as the editor reads them.
  struct TVoices {
    int Keyed = 0;
    int Active = 0;
    int On69 = 0;  // voices whose note is 69
  };
  TVoices Voices() {
    TEngineLock lock(*Synth);
    TVoices v;
    const XPatch& p = *Synth->Part(1)->Patch;
    for (int32_t i = 0; i <= p.LastVoice; ++i) {
      const int32_t state = VoiceState(*p.Voices[i]);
      v.Keyed += state < VoiceReleased;
      v.Active += state < VoiceIdle;
      v.On69 += p.Voices[i]->Note == 69;
    }
    return v;
  }
  // One exchange with the wake the plug-in gives after its release.
  static bool Play(XInterprocess& b) {
    ReleaseBlock(b);
    WakeWord(b.Ready);
    return WaitUntil([&] { return BlockReady(b); });
  }
  // Exchanges blocks without events until every voice is idle and the
  // block silent (the releases rung out), at most about 20 s of sound.
  bool RingsOut(XInterprocess& b) {
    for (int i = 0; i < 4000; ++i) {
      if (!Play(b)) return false;
      if (Voices().Active == 0 && PeakLevel(b.Outputs[0], 256) < 1e-4) return true;
    }
    return false;
  }

  XSynthesizer* Synth = nullptr;
  std::unique_ptr<XStandaloneEngine> Adapter;
  std::unique_ptr<TWatchedEngine> Watched;
  std::optional<TServerRig> Rig;
};

// The editor holds the engine while a note-on, six exchanges full of
// controller messages (more than the hold has slots) and the note-off
// come: each block is silence at once.  After the unlock the note is
// struck and released before the first block the engine renders, so no
// voice stays keyed, and the voices ring out.
TEST_F(ServerMidiHold, ANoteOffAfterAFloodOfControllersWhileLockedReleasesTheNote) {
  Rig->Serve([&](XInterprocess& b) {
    StoreRelaxed(b.BlockSize, 256);
    StoreRelaxed(b.Frames, 256);
    StoreRelaxed(b.State, StateServing);
    ASSERT_TRUE(Play(b));
    Synth->Lock();
    int32_t value = 0;
    for (int block = 0; block < 6; ++block) {
      int32_t slot = 0;
      if (block == 0) WriteEventSlot(b, slot++, 0, 0x90, 69, 100);
      while (slot < SharedMidiSlots) WriteEventSlot(b, slot++, 0, 0xB0, 1, uint8_t(value++ % 128));
      WriteEventCount(b, SharedMidiSlots);
      ASSERT_TRUE(Play(b));
      EXPECT_EQ(PeakLevel(b.Outputs[0], 256), 0.0) << block;
    }
    WriteEventSlot(b, 0, 0, 0x80, 69, 0);
    WriteEventCount(b, 1);
    ASSERT_TRUE(Play(b));
    EXPECT_EQ(Watched->Taken.load(), 0);
    Synth->Unlock();
    ASSERT_TRUE(Play(b));
    const TVoices after = Voices();
    EXPECT_EQ(after.Keyed, 0);
    EXPECT_GE(after.On69, 1);  // it was struck
    EXPECT_TRUE(RingsOut(b));
  });
}

// Sixteen voices sound, half of them held by the sustain pedal only, when
// the editor takes the engine and more notes come than the hold has slots:
// the hold gives up its notes and owes the release of every note, which
// the engine gets before its first block after the unlock.  No voice stays
// keyed or held, and they ring out.
TEST_F(ServerMidiHold, AHoldOverflowingWithNotesReleasesEveryVoiceThePedalHeldOnesToo) {
  Rig->Serve([&](XInterprocess& b) {
    StoreRelaxed(b.BlockSize, 256);
    StoreRelaxed(b.Frames, 256);
    StoreRelaxed(b.State, StateServing);
    int32_t slot = 0;
    WriteEventSlot(b, slot++, 0, 0xB0, 64, 127);
    for (uint8_t n = 60; n < 76; ++n) WriteEventSlot(b, slot++, 0, 0x90, n, 100);
    for (uint8_t n = 60; n < 68; ++n) WriteEventSlot(b, slot++, 0, 0x80, n, 0);
    WriteEventCount(b, slot);
    ASSERT_TRUE(Play(b));
    ASSERT_TRUE(Play(b));
    ASSERT_EQ(Voices().Active, 16);
    Synth->Lock();
    for (int block = 0; block < 5; ++block) {
      for (slot = 0; slot < SharedMidiSlots; ++slot)
        WriteEventSlot(b, slot, 0, slot % 2 ? 0x80 : 0x90, uint8_t(20 + (slot / 2) % 30), 90);
      WriteEventCount(b, SharedMidiSlots);
      ASSERT_TRUE(Play(b));
    }
    Synth->Unlock();
    ASSERT_TRUE(Play(b));
    EXPECT_EQ(Voices().Keyed, 0);
    EXPECT_TRUE(RingsOut(b));
  });
}

// An editor thread locks the engine briefly and often while the blocks
// carry notes and controllers, and some locks come between the server's
// look at the engine and its delivery.  Every event reaches the engine
// exactly once and in order (the hold never fills here, so nothing is
// merged), none is lost to a locked engine, and after the last note-off
// no voice is keyed and the voices ring out.
TEST_F(ServerMidiHold, AnEditorLockingOftenLosesNoEventAndLeavesNoVoiceSounding) {
  Rig->Serve([&](XInterprocess& b) {
    StoreRelaxed(b.BlockSize, 256);
    StoreRelaxed(b.Frames, 256);
    StoreRelaxed(b.State, StateServing);
    ASSERT_TRUE(Play(b));
    Watched->LockAfterLook.store(4);
    std::atomic<bool> done{false};
    std::thread editor([&] {
      while (!done.load()) {
        {
          TEngineLock lock(*Synth);
          std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
    std::vector<TMidiData> sent;
    double loudest = 0.0;
    constexpr int kBlocks = 120;
    for (int block = 0; block < kBlocks + 3; ++block) {
      int32_t slot = 0;
      const auto put = [&](uint8_t status, uint8_t data1, uint8_t data2) {
        WriteEventSlot(b, slot, 3 * slot, status, data1, data2);
        ++slot;
        sent.push_back(TMidiData{status, data1, data2, 0});
      };
      if (block < kBlocks) {
        put(0x90, uint8_t(48 + block % 24), 100);
        put(0xB0, 1, uint8_t(block % 128));
        put(0xE0, 0, uint8_t(block % 128));
      }
      if (block >= 3) put(0x80, uint8_t(48 + (block - 3) % 24), 0);
      WriteEventCount(b, slot);
      ASSERT_TRUE(Play(b));
      loudest = std::max(loudest, PeakLevel(b.Outputs[0], 256));
    }
    done.store(true);
    editor.join();
    Watched->LockAfterLook.store(0);
    ASSERT_TRUE(Play(b));  // the last lock given back, the hold emptied
    EXPECT_GT(Watched->Refused.load(), 0);
    const std::vector<TMidiData> taken = Watched->TakenEvents();
    ASSERT_EQ(taken.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      ASSERT_EQ(taken[i].Status, sent[i].Status) << i;
      ASSERT_EQ(taken[i].Data1, sent[i].Data1) << i;
      ASSERT_EQ(taken[i].Data2, sent[i].Data2) << i;
    }
    EXPECT_GT(loudest, 0.01);  // the notes sounded
    EXPECT_EQ(Voices().Keyed, 0);
    EXPECT_TRUE(RingsOut(b));
  });
}

}  // namespace
