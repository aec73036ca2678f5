// The server back end in process: XServerAudio runs its main loop on this
// thread while a scenario thread plays the plug-in's part on a second
// mapping of the same segment.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <functional>
#include <thread>
#include <limits>
#include <vector>

#include "audio/ServerUnit.h"
#include "audio/SharedWaitUnit.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/standalone/ServerRig.h"
#include "tests/support/AllocationProbe.h"

namespace {

// A sine of the held note's equal-tempered pitch (A4 = 440 Hz) in outputs
// 0 and 1; it keeps the last chunk it was given and counts its events.
// While Locked it refuses every event, as the locked engine does.
class TSineServerEngine : public XServerEngine {
 public:
  bool ProcessMidi(const TMidiData& midi, int32_t deltaFrames) override {
    if (Locked.load()) return false;
    const int n = EventCount.load();
    if (n < 2048) {
      Events[n] = midi;
      Deltas[n] = deltaFrames;
      EventCount.store(n + 1);
    }
    if ((midi.Status & 0xF0) == 0x90 && midi.Data2 > 0) Note.store(midi.Data1);
    if ((midi.Status & 0xF0) == 0x80 || ((midi.Status & 0xF0) == 0x90 && midi.Data2 == 0)) Note.store(-1);
    return true;
  }
  void ProcessAudio(float**, float** outputs, int32_t frames) override {
    LastFrames.store(frames);
    ++Blocks;
    const int note = Note.load();
    for (int32_t i = 0; i < frames; ++i) {
      float v = 0.0f;
      if (note >= 0) {
        Phase += 440.0 * std::pow(2.0, (note - 69) / 12.0) / Rate.load();
        Phase -= std::floor(Phase);
        v = static_cast<float>(0.5 * std::sin(2 * M_PI * Phase));
      }
      outputs[0][i] = v;
      outputs[1][i] = v;
    }
  }
  void SetTempo(float tempo) override { Tempo.store(tempo); }
  void SetBlockSize(int32_t) override {}
  void SetSampleRate(float rate) override { Rate.store(rate); }
  bool EngineLocked() override { return Locked.load(); }
  int32_t GetChunk(const void** data) override {
    *data = Chunk.data();
    return static_cast<int32_t>(Chunk.size());
  }
  int32_t GetFinalChunk(const void** data) override {
    FinalTaken = true;
    return GetChunk(data);
  }
  void SetChunk(const void* data, int32_t size) override {
    const auto* p = static_cast<const uint8_t*>(data);
    Chunk.assign(p, p + size);
    if (ChangeHook) ChangeHook();
  }
  void SetChangeHook(void (*hook)()) override { ChangeHook = hook; }

  TMidiData Events[2048] = {};
  int32_t Deltas[2048] = {};
  std::atomic<int> EventCount{0};
  std::atomic<int> Note{-1};
  std::atomic<int32_t> LastFrames{0};
  std::atomic<int> Blocks{0};
  std::atomic<float> Tempo{0};
  std::atomic<float> Rate{44100};
  std::atomic<bool> Locked{false};
  std::vector<uint8_t> Chunk;
  bool FinalTaken = false;
  void (*ChangeHook)() = nullptr;
  double Phase = 0;
};

bool WaitFor(const std::function<bool()>& cond, int ms = 3000) { return WaitUntil(cond, ms); }

class ServerBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Rig.Mapped());
    Client = Rig.Client;
  }
  // Runs the server's main loop with fn as the plug-in; fn's end stops it.
  bool Serve(const std::function<void(XInterprocess&)>& fn) { return Rig.Serve(fn); }
  bool Exchange(XInterprocess& b) { return TServerRig::Exchange(b); }
  bool Command(XInterprocess& b, int32_t code, bool signal = true) { return TServerRig::Command(b, code, signal); }

  TSineServerEngine Engine;
  TServerRig Rig{Engine};
  PXInterprocess Client = nullptr;
};

TEST_F(ServerBackend, RendersNoteAtItsPitchAndEndsMarked) {
  std::vector<float> out;
  StoreRelaxed(Client->SampleRate, 48000.0f);
  StoreRelaxed(Client->Tempo, 133.0f);
  const bool ok = Serve([&](XInterprocess& b) {
    EXPECT_FLOAT_EQ(Engine.Rate.load(), 48000.0f);  // left by an earlier run
    StoreRelaxed(b.BlockSize, 256);
    StoreRelaxed(b.Frames, 256);
    StoreRelaxed(b.State, StateServing);
    WriteEventSlot(b, 0, 0, 0x90, 69, 100);
    WriteEventCount(b, 1);
    for (int i = 0; i < 80; ++i) {
      ASSERT_TRUE(Exchange(b));
      EXPECT_EQ(LoadRelaxed(b.EventCount), 0);
      out.insert(out.end(), b.Outputs[1], b.Outputs[1] + 256);
    }
    EXPECT_TRUE(Command(b, QuitCommand));
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(Engine.LastFrames.load(), 256);
  EXPECT_FLOAT_EQ(Engine.Tempo.load(), 133.0f);
  EXPECT_NEAR(MeasurePitch(out.data(), out.size(), 48000.0), 440.0, 4.4);
  EXPECT_TRUE(ServerHasEnded(*Client));
  EXPECT_TRUE(Engine.FinalTaken);
}

TEST_F(ServerBackend, EventsReachEngineInSlotOrderWithClampedCountAndOffsets) {
  Serve([&](XInterprocess& b) {
    StoreRelaxed(b.BlockSize, 64);
    StoreRelaxed(b.Frames, 64);
    StoreRelaxed(b.State, StateServing);
    WriteEventSlot(b, 0, 5, 0x90, 60, 100);
    WriteEventSlot(b, 1, 1000, 0x80, 60, 0);  // beyond the block: last frame
    WriteEventSlot(b, 2, -7, 0x90, 62, 90);   // before it: frame 0
    StoreRelaxed(b.EventCount, 3);
    ASSERT_TRUE(Exchange(b));
    ASSERT_EQ(Engine.EventCount.load(), 3);
    EXPECT_EQ(Engine.Events[0].Status, 0x90);
    EXPECT_EQ(Engine.Events[1].Status, 0x80);
    EXPECT_EQ(Engine.Events[2].Data1, 62);
    EXPECT_EQ(Engine.Deltas[0], 5);
    EXPECT_EQ(Engine.Deltas[1], 63);
    EXPECT_EQ(Engine.Deltas[2], 0);
    // A count far beyond the slots takes the 1024 slots only.
    StoreRelaxed(b.EventCount, 1 << 30);
    ASSERT_TRUE(Exchange(b));
    EXPECT_EQ(Engine.EventCount.load(), 3 + SharedMidiSlots);
    EXPECT_EQ(LoadRelaxed(b.EventCount), 0);
    // A negative count gives no events and is cleared all the same.
    StoreRelaxed(b.EventCount, -5);
    ASSERT_TRUE(Exchange(b));
    EXPECT_EQ(Engine.EventCount.load(), 3 + SharedMidiSlots);
    EXPECT_EQ(LoadRelaxed(b.EventCount), 0);
  });
}

// Every block gives the engine the tempo word; one not above 0 (or not
// finite) reaches it as 0, which the engine takes as its default 125 BPM,
// never as "keep the previous block's tempo".
TEST_F(ServerBackend, EveryBlockSetsTheTempoWordNotAboveZeroAsTheDefault) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float Word;
    float Given;
  } cases[] = {{133.0f, 133.0f}, {0.0f, 0.0f}, {90.0f, 90.0f}, {-40.0f, 0.0f}, {140.0f, 140.0f}, {nan, 0.0f}};
  Serve([&](XInterprocess& b) {
    StoreRelaxed(b.BlockSize, 64);
    StoreRelaxed(b.Frames, 64);
    StoreRelaxed(b.State, StateServing);
    ASSERT_TRUE(Exchange(b));  // the first block, rendered from whatever was there
    for (const auto& c : cases) {
      StoreRelaxed(b.Tempo, c.Word);
      ASSERT_TRUE(Exchange(b)) << c.Word;
      EXPECT_EQ(Engine.Tempo.load(), c.Given) << c.Word;
    }
  });
}

struct TFramesCase {
  int32_t BlockSize;
  int32_t Frames;
  int32_t Rendered;  // 0: nothing rendered, block still marked ready
};

TEST_F(ServerBackend, BlockFramesAreClampedToTheChannelAreas) {
  const TFramesCase cases[] = {{512, 256, 256}, {256, 512, 256}, {0, 300, 300}, {100000, 60000, 48000},
                               {512, 0, 0},     {0, 0, 0},       {-5, -5, 0}};
  Serve([&](XInterprocess& b) {
    StoreRelaxed(b.State, StateServing);
    for (const TFramesCase& c : cases) {
      Engine.LastFrames.store(-1);
      StoreRelaxed(b.BlockSize, c.BlockSize);
      StoreRelaxed(b.Frames, c.Frames);
      ASSERT_TRUE(Exchange(b)) << c.BlockSize << " " << c.Frames;
      EXPECT_EQ(Engine.LastFrames.load(), c.Rendered == 0 ? -1 : c.Rendered) << c.BlockSize;
    }
  });
}

// Only a serving client gets blocks.  A locked engine (the editor changes
// the patch) is not waited for: its block is silence at once, and the
// events of that block reach the engine, in order, with the next one.
TEST_F(ServerBackend, RendersOnlyWhenServingAndALockedEngineGivesSilenceAtOnce) {
  Serve([&](XInterprocess& b) {
    StoreRelaxed(b.BlockSize, 256);
    StoreRelaxed(b.Frames, 256);
    StoreRelaxed(b.State, StateRunning);  // opened, never processed
    ReleaseBlock(b);
    SleepMs(50);
    EXPECT_FALSE(BlockReady(b));
    EXPECT_EQ(Engine.Blocks.load(), 0);
    for (float& v : b.Outputs[0]) v = 0.75f;
    Engine.Locked.store(true);
    WriteEventSlot(b, 0, 10, 0x90, 69, 100);
    WriteEventSlot(b, 1, 20, 0x80, 69, 0);
    WriteEventCount(b, 2);
    StoreRelaxed(b.State, StateServing);
    EXPECT_TRUE(WaitFor([&] { return BlockReady(b); }));
    EXPECT_EQ(Engine.Blocks.load(), 0);
    EXPECT_EQ(Engine.EventCount.load(), 0);
    EXPECT_EQ(LoadRelaxed(b.EventCount), 0);
    for (int32_t i = 0; i < 256; ++i) ASSERT_EQ(b.Outputs[0][i], 0.0f) << i;
    EXPECT_EQ(b.Outputs[0][256], 0.75f);  // only the block's frames are written
    Engine.Locked.store(false);
    WriteEventSlot(b, 0, 0, 0x90, 72, 90);
    WriteEventCount(b, 1);
    ASSERT_TRUE(Exchange(b));
    EXPECT_EQ(Engine.Blocks.load(), 1);
    ASSERT_EQ(Engine.EventCount.load(), 3);
    EXPECT_EQ(Engine.Events[0].Status, 0x90);
    EXPECT_EQ(Engine.Events[1].Status, 0x80);
    EXPECT_EQ(Engine.Events[2].Data1, 72);
  });
}

// The editor holds the engine for longer than a block again and again (a
// Polyphony drag rebuilds the voices each step): every exchange still ends
// far sooner than the lock is held.
TEST_F(ServerBackend, AnEngineLockedAgainAndAgainHoldsNoExchange) {
  constexpr int kHoldMs = 300;
  Serve([&](XInterprocess& b) {
    StoreRelaxed(b.BlockSize, 256);
    StoreRelaxed(b.Frames, 256);
    StoreRelaxed(b.State, StateServing);
    ASSERT_TRUE(Exchange(b));
    std::atomic<bool> done{false};
    std::thread editor([&] {
      while (!done.load()) {
        Engine.Locked.store(true);
        SleepMs(kHoldMs);
        Engine.Locked.store(false);
        SleepMs(1);
      }
    });
    int64_t worst = 0;
    for (int i = 0; i < 300; ++i) {
      int64_t start = 0, end = 0;
      GetMicroseconds(start);
      ReleaseBlock(b);
      WakeWord(b.Ready);
      while (!BlockReady(b)) std::this_thread::yield();
      GetMicroseconds(end);
      worst = std::max(worst, end - start);
      SleepMs(5);  // a period of 256 frames
    }
    done.store(true);
    editor.join();
    EXPECT_LT(worst, int64_t{kHoldMs} * 1000 / 3);
  });
}

TEST_F(ServerBackend, BlocksOfChangingSizeAllocateNothing) {
  Serve([&](XInterprocess& b) {
    StoreRelaxed(b.BlockSize, 1024);
    StoreRelaxed(b.Frames, 256);
    StoreRelaxed(b.State, StateServing);
    ASSERT_TRUE(Exchange(b));
    ASSERT_TRUE(AudioThreadStarted);
    struct {
      int32_t BlockSize;
      std::vector<int32_t> Frames;
    } const runs[] = {{1024, {256, 100, 17, 1024, 1, 64}}, {0, {48000, 3, 4096, 511}}};
    AllocationProbe::Arm(AudioThreadId);
    for (const auto& run : runs) {
      StoreRelaxed(b.BlockSize, run.BlockSize);
      for (int i = 0; i < 200; ++i) {
        StoreRelaxed(b.Frames, run.Frames[static_cast<std::size_t>(i) % run.Frames.size()]);
        WriteEventSlot(b, 0, 0, i % 2 ? 0x80 : 0x90, 69, 100);
        WriteEventCount(b, 1);
        ASSERT_TRUE(Exchange(b));
      }
    }
    EXPECT_EQ(AllocationProbe::Disarm(), 0);
    EXPECT_EQ(Engine.LastFrames.load(), 511);
  });
}

// A device callback with more frames than the buffers hold (a library that
// does not keep to the size it announced) is rendered in pieces: the whole
// call sounds, and nothing is allocated.
TEST(DeviceBlocks, CallsLargerThanTheBuffersArePiecedWithoutAllocating) {
  ResetAudioState();
  TSineServerEngine engine;
  engine.Rate.store(48000.0f);
  AudioEngine = &engine;
  NumOutputs = 2;
  ASSERT_TRUE(AllocateAudioBuffers(256 * 4));
  engine.ProcessMidi(TMidiData{0x90, 69, 100, 0}, 0);
  std::vector<float> left(5000, 9.0f), right(5000, 9.0f), all;
  all.reserve(8000);
  float* outputs[2] = {left.data(), right.data()};
  AllocationProbe::Arm(pthread_self());
  for (const int32_t frames : {256, 1, 100, 1000, 5000, 17}) {
    RenderDeviceBlock(nullptr, outputs, frames);
    all.insert(all.end(), left.begin(), left.begin() + frames);
  }
  EXPECT_EQ(AllocationProbe::Disarm(), 0);
  AudioEngine = nullptr;
  FreeAudioBuffers();
  // One continuous sine: each sample follows from the two before it.
  const double c = 2.0 * std::cos(2.0 * M_PI * 440.0 / 48000.0);
  double worst = 0.0;
  for (std::size_t i = 2; i < all.size(); ++i) worst = std::max(worst, std::fabs(all[i] - c * all[i - 1] + all[i - 2]));
  EXPECT_LT(worst, 1e-4);
  EXPECT_EQ(all.size(), 6374u);
}

TEST_F(ServerBackend, CommandsRunBetweenBlocksAndClearPending) {
  Serve([&](XInterprocess& b) {
    // Sample rate: a usable one is applied, others keep the rate.
    const float rates[] = {96000.0f, 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1e9f};
    for (float r : rates) {
      StoreRelaxed(b.SampleRate, r);
      ASSERT_TRUE(Command(b, SampleRateCommand));
      EXPECT_FLOAT_EQ(Engine.Rate.load(), 96000.0f) << r;
    }
    // Set chunk, then get it back; the change hook marks Changed.
    std::vector<uint8_t> chunk(264);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(WriteChunkArgument(b, chunk.data(), 264));
    ASSERT_TRUE(Command(b, SetChunkCommand));
    EXPECT_EQ(Engine.Chunk, chunk);
    EXPECT_TRUE(TakeChanged(b));
    EXPECT_EQ(EditorRefreshPending.load(), 1);
    std::memset(b.Chunk, 0, sizeof(b.Chunk));
    StoreRelaxed(b.ChunkSize, 0);
    ASSERT_TRUE(Command(b, GetChunkCommand));
    ASSERT_EQ(ReadChunkSize(b), 264);
    EXPECT_EQ(std::memcmp(b.Chunk, chunk.data(), 264), 0);
    // A size word beyond the area gives the engine at most the area.
    StoreRelaxed(b.ChunkSize, 1 << 30);
    ASSERT_TRUE(Command(b, SetChunkCommand));
    EXPECT_EQ(Engine.Chunk.size(), static_cast<size_t>(SharedChunkBytes));
    // Editor commands without an editor, unknown codes: taken, nothing done.
    for (int32_t code : {int32_t{ShowEditorCommand}, int32_t{HideEditorCommand}, 7, -1})
      EXPECT_TRUE(Command(b, code)) << code;
    EXPECT_GT(ServerSignalCount(), 0);
    EXPECT_EQ(AudioStopFlag.load(), 0);
  });
}

std::atomic<int32_t> EditorCommandSeen{-1};
void NoteEditorCommand(int32_t code) { EditorCommandSeen.store(code); }

TEST_F(ServerBackend, EditorCommandsGoToTheEditorHookAndCommandsRunDuringWarmUp) {
  SetServerEditorHook(NoteEditorCommand);
  WarmUpPasses = 1500;
  Serve([&](XInterprocess& b) {
    // Still warming up: commands finish well within the client's wait.
    StoreRelaxed(b.SampleRate, 22050.0f);
    ASSERT_TRUE(Command(b, SampleRateCommand));
    EXPECT_FLOAT_EQ(Engine.Rate.load(), 22050.0f);
    EXPECT_EQ(WarmedUp.load(), 0);
    ASSERT_TRUE(Command(b, ShowEditorCommand));
    EXPECT_EQ(EditorCommandSeen.load(), ShowEditorCommand);
    ASSERT_TRUE(Command(b, HideEditorCommand));
    EXPECT_EQ(EditorCommandSeen.load(), HideEditorCommand);
  });
}

TEST_F(ServerBackend, NoBlockGivesTheErrorAndFalse) {
  TErrorCapture errors;
  ServerKey = 0;  // IPC_PRIVATE cannot be found by a peer: refused
  AudioProductName = "Morlix";
  XServerAudio audio;
  EXPECT_FALSE(audio.Run());
  EXPECT_TRUE(errors.Has("Cannot start Morlix server!"));
}

// A server whose client process is gone ends by itself: the test forks a
// client, the client forks the server and dies.
TEST_F(ServerBackend, ServerEndsWhenItsClientIsGone) {
  const pid_t client = fork();
  ASSERT_GE(client, 0);
  if (client == 0) {
    const pid_t server = fork();
    if (server == 0) {
      ServerBlock = nullptr;
      XServerAudio* audio = new XServerAudio();
      const bool ok = audio->Run();
      ServerEngine = nullptr;
      delete audio;
      _exit(ok ? 0 : 3);
    }
    WaitFor([&] { return ReadServerPid(*Client) == server; }, 5000);
    _exit(0);  // the client goes without a word
  }
  int status = 0;
  waitpid(client, &status, 0);
  EXPECT_TRUE(WaitFor([&] { return ServerHasEnded(*Client); }, 5000));
}

}  // namespace

// The wake signal is taken on the back end's own signal thread: the thread
// that made the back end and those it starts keep it blocked while the back
// end lives (a command is still woken by it), and get their mask back after.
TEST_F(ServerBackend, WakeSignalIsBlockedOutsideItsOwnThread) {
  const auto blocked = [] {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGUSR1) == 1;
  };
  ASSERT_FALSE(blocked());
  bool blockedInScenario = false;
  const int32_t taken = ServerSignalCount();
  const bool ok = Serve([&](XInterprocess& b) {
    blockedInScenario = blocked();
    EXPECT_TRUE(Command(b, ShowEditorCommand));
    EXPECT_GT(ServerSignalCount(), taken);
  });
  EXPECT_TRUE(ok);
  EXPECT_TRUE(blockedInScenario);
  EXPECT_FALSE(blocked());
}
