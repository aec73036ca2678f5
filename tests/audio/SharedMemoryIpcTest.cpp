// The shared block on real System V segments: creation, re-attachment,
// ownership and mode, the in-use probe, the reader clamps, and one client
// and one forked server process doing the whole handshake through it.
#include "audio/SharedMemoryUnit.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Keys of this test program: derived from its pid, below 0x30000000.
int32_t TestKey(int n) { return 0x20000000 + static_cast<int32_t>(getpid()) * 64 + n; }

void RemoveSegment(int32_t key) {
  const int id = shmget(key, 0, 0);
  if (id != -1) shmctl(id, IPC_RMID, nullptr);
}

// Removes key's segment before and after the test that owns the key.
struct KeyGuard {
  int32_t Key;
  explicit KeyGuard(int n) : Key(TestKey(n)) { RemoveSegment(Key); }
  ~KeyGuard() { RemoveSegment(Key); }
};

shmid_ds StatKey(int32_t key) {
  shmid_ds ds{};
  const int id = shmget(key, 0, 0);
  EXPECT_NE(id, -1);
  if (id != -1) {
    EXPECT_EQ(shmctl(id, IPC_STAT, &ds), 0);
  }
  return ds;
}

void SleepMicroseconds(long us) {
  timespec t{us / 1000000, (us % 1000000) * 1000};
  nanosleep(&t, nullptr);
}

// Polls pred every millisecond, at most ms times.
template <typename Pred>
bool WaitFor(Pred pred, int ms) {
  for (int i = 0; i < ms; ++i) {
    if (pred()) return true;
    SleepMicroseconds(1000);
  }
  return pred();
}

TEST(SharedMemory, FreshSegmentIsPrivateAndStamped) {
  KeyGuard key(1);
  PXInterprocess b = nullptr;
  ASSERT_TRUE(OpenSharedMemory(b, key.Key));
  ASSERT_NE(b, nullptr);

  const shmid_ds ds = StatKey(key.Key);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
  EXPECT_EQ(ds.shm_perm.uid, geteuid());
  EXPECT_EQ(ds.shm_segsz, SharedMemorySize);

  for (const SharedMidiEvent& e : b->Events) {
    ASSERT_EQ(e.type, 1);
    ASSERT_EQ(e.byteSize, MORLIX_BITS == 64 ? 28 : 24);
    ASSERT_EQ(e.deltaFrames, 0);
  }
  const int32_t words[] = {b->ServerPid, b->Changed,    b->Pending, b->Ready,  b->ServerEnded, b->BlockSize,
                           b->EventCount, b->State,     b->Frames,  b->Command, b->ChunkSize};
  for (int32_t w : words) EXPECT_EQ(w, 0);
  EXPECT_EQ(b->SampleRate, 0.0f);
  EXPECT_EQ(b->Tempo, 0.0f);
  CloseSharedMemory(b);
  EXPECT_EQ(b, nullptr);
}

TEST(SharedMemory, ExistingSegmentIsAttachedWithItsContents) {
  KeyGuard key(2);
  PXInterprocess b = nullptr;
  ASSERT_TRUE(OpenSharedMemory(b, key.Key));
  const int id = shmget(key.Key, 0, 0);
  b->SampleRate = 48000.0f;
  b->Tempo = 97.5f;
  b->Pending = 1;
  b->Ready = 1;
  b->ServerEnded = 1;
  b->Events[5].type = 99;
  b->Events[5].byteSize = -3;
  ASSERT_TRUE(WriteChunkArgument(*b, "state", 5));
  CloseSharedMemory(b);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(StatKey(key.Key).shm_nattch, 0u);  // detached, not removed

  ASSERT_TRUE(OpenSharedMemory(b, key.Key));
  EXPECT_EQ(shmget(key.Key, 0, 0), id);  // the same segment
  EXPECT_EQ(b->SampleRate, 48000.0f);
  EXPECT_EQ(b->Tempo, 97.5f);
  EXPECT_EQ(b->ServerEnded, 1);
  EXPECT_EQ(b->Pending, 0);
  EXPECT_EQ(b->Ready, 0);
  EXPECT_EQ(b->Events[5].type, 1);
  EXPECT_EQ(b->Events[5].byteSize, static_cast<int32_t>(sizeof(SharedMidiEvent)));
  EXPECT_EQ(ReadChunkSize(*b), 5);
  EXPECT_EQ(std::memcmp(b->Chunk, "state", 5), 0);
  CloseSharedMemory(b);
}

TEST(SharedMemory, OwnSegmentWithWiderModeIsNarrowed) {
  KeyGuard key(3);
  ASSERT_NE(shmget(key.Key, SharedMemorySize, IPC_CREAT | 0666), -1);
  PXInterprocess b = nullptr;
  ASSERT_TRUE(OpenSharedMemory(b, key.Key));
  EXPECT_EQ(StatKey(key.Key).shm_perm.mode & 0777, 0600u);
  CloseSharedMemory(b);
}

TEST(SharedMemory, UnusableSegmentsAreRefused) {
  PXInterprocess b = reinterpret_cast<PXInterprocess>(1);
  EXPECT_FALSE(OpenSharedMemory(b, IPC_PRIVATE));
  EXPECT_EQ(b, nullptr);
  EXPECT_TRUE(SharedMemoryKeyInUse(IPC_PRIVATE));

  KeyGuard small(4);
  ASSERT_NE(shmget(small.Key, 4096, IPC_CREAT | 0600), -1);
  EXPECT_FALSE(OpenSharedMemory(b, small.Key));
  EXPECT_EQ(b, nullptr);
  EXPECT_TRUE(SharedMemoryKeyInUse(small.Key));

  CloseSharedMemory(b);  // nil: nothing happens
  EXPECT_EQ(b, nullptr);
}

TEST(SharedMemory, ForeignOwnedSegmentIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a segment to another user";
  KeyGuard foreign(5);
  KeyGuard next(6);
  const int id = shmget(foreign.Key, SharedMemorySize, IPC_CREAT | 0666);
  ASSERT_NE(id, -1);
  shmid_ds ds{};
  ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
  ds.shm_perm.uid = 65534;
  ds.shm_perm.gid = 65534;
  ASSERT_EQ(shmctl(id, IPC_SET, &ds), 0);

  PXInterprocess b = nullptr;
  EXPECT_FALSE(OpenSharedMemory(b, foreign.Key));
  EXPECT_EQ(b, nullptr);
  const shmid_ds after = StatKey(foreign.Key);
  EXPECT_EQ(after.shm_perm.uid, 65534u);
  EXPECT_EQ(after.shm_perm.mode & 0777, 0666u);  // not touched
  EXPECT_EQ(after.shm_nattch, 0u);
  EXPECT_TRUE(SharedMemoryKeyInUse(foreign.Key));
  EXPECT_EQ(NextFreeSharedMemoryKey(foreign.Key), next.Key);
}

TEST(SharedMemory, KeyInUseFollowsAttachmentAndServerEnd) {
  KeyGuard key(7);
  EXPECT_FALSE(SharedMemoryKeyInUse(key.Key));  // no segment
  EXPECT_EQ(NextFreeSharedMemoryKey(key.Key), key.Key);

  PXInterprocess b = nullptr;
  ASSERT_TRUE(OpenSharedMemory(b, key.Key));
  // Attached by a client whose server has not come (or not ended).
  b->ServerPid = 0;
  b->ServerEnded = 0;
  EXPECT_TRUE(SharedMemoryKeyInUse(key.Key));
  EXPECT_EQ(NextFreeSharedMemoryKey(key.Key), key.Key + 1);
  // Its server has ended: free again, although still attached.
  b->ServerPid = static_cast<int32_t>(getpid());
  b->ServerEnded = 1;
  EXPECT_TRUE(StatKey(key.Key).shm_nattch > 0);
  EXPECT_FALSE(SharedMemoryKeyInUse(key.Key));
  // Left behind by a run that died: nobody attached, whatever the words say.
  b->ServerEnded = 0;
  CloseSharedMemory(b);
  EXPECT_FALSE(SharedMemoryKeyInUse(key.Key));
  EXPECT_EQ(StatKey(key.Key).shm_nattch, 0u);  // the probe detached again
}

TEST(SharedMemory, LiveProcessCheck) {
  EXPECT_TRUE(IsLiveProcess(static_cast<int32_t>(getpid())));
  // Never a process group or every process.
  for (int32_t pid : {0, -1, INT_MIN}) EXPECT_FALSE(IsLiveProcess(pid)) << pid;
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(IsLiveProcess(static_cast<int32_t>(child)));
}

TEST(SharedMemory, ReaderClamps) {
  struct IntCase {
    int32_t in, events, chunk, frames;
  };
  const IntCase ints[] = {{INT_MIN, 0, 0, 0},         {-1, 0, 0, 0},          {0, 0, 0, 0},
                          {1024, 1024, 1024, 1024},    {1025, 1024, 1025, 1025}, {4097, 1024, 4096, 4097},
                          {48001, 1024, 4096, 48000}, {INT_MAX, 1024, 4096, 48000}};
  for (const IntCase& c : ints) {
    EXPECT_EQ(ClampEventCount(c.in), c.events) << c.in;
    EXPECT_EQ(ClampChunkSize(c.in), c.chunk) << c.in;
    EXPECT_EQ(ClampFrames(c.in), c.frames) << c.in;
  }

  struct FramesCase {
    int32_t blockSize, frames, rendered;
  };
  // The call's frames, at most the declared block size and the areas.
  const FramesCase blocks[] = {{512, 256, 256},   {256, 512, 256},  {0, 256, 256},     {100000, 64, 64},
                               {100000, 60000, 48000}, {0, 0, 0},   {512, 0, 0},       {-5, 300, 300},
                               {0, -1, 0},        {0, 100000, 48000}, {INT_MIN, INT_MAX, 48000}, {1024, 17, 17}};
  for (const FramesCase& c : blocks) EXPECT_EQ(BlockFrames(c.blockSize, c.frames), c.rendered) << c.blockSize;

  const float inf = INFINITY;
  const float nan = NAN;
  struct FloatCase {
    float in, rate, tempo;
  };
  const FloatCase floats[] = {{nan, 0, 0},           {inf, 0, 0},          {-inf, 0, 0},
                              {-1, 0, 0},            {0, 0, 0},            {120, 0, 120},
                              {1, 0, 1},             {7999, 0, 1000},      {8000, 8000, 1000},
                              {48000, 48000, 1000}, {768000, 768000, 1000}, {1e9f, 0, 1000}};
  for (const FloatCase& c : floats) {
    EXPECT_EQ(ClampSampleRate(c.in), c.rate) << c.in;
    EXPECT_EQ(ClampTempo(c.in), c.tempo) << c.in;
  }
}

TEST(SharedMemory, WritersKeepTheAreas) {
  KeyGuard key(8);
  PXInterprocess b = nullptr;
  ASSERT_TRUE(OpenSharedMemory(b, key.Key));
  std::vector<uint8_t> big(SharedChunkBytes + 1, 0xAB);

  ASSERT_TRUE(WriteChunkArgument(*b, big.data(), SharedChunkBytes));
  EXPECT_EQ(ReadChunkSize(*b), SharedChunkBytes);
  ASSERT_TRUE(WriteChunkArgument(*b, "abc", 3));
  // Refused whole: too large, negative, nil with a size.
  EXPECT_FALSE(WriteChunkArgument(*b, big.data(), SharedChunkBytes + 1));
  EXPECT_FALSE(WriteChunkArgument(*b, big.data(), -1));
  EXPECT_FALSE(WriteChunkArgument(*b, nullptr, 5));
  EXPECT_EQ(ReadChunkSize(*b), 3);
  EXPECT_EQ(std::memcmp(b->Chunk, "abc", 3), 0);

  // Results: an empty chunk keeps the last one, an oversized one clears it.
  EXPECT_EQ(WriteChunkResult(*b, "wxyz", 4), 4);
  EXPECT_EQ(WriteChunkResult(*b, nullptr, 0), 0);
  EXPECT_EQ(ReadChunkSize(*b), 4);
  EXPECT_EQ(WriteChunkResult(*b, big.data(), SharedChunkBytes + 1), 0);
  EXPECT_EQ(ReadChunkSize(*b), 0);

  b->ChunkSize = 1000000;  // a peer's garbage
  EXPECT_EQ(ReadChunkSize(*b), SharedChunkBytes);
  b->EventCount = -7;
  EXPECT_EQ(ReadEventCount(*b), 0);
  WriteEventCount(*b, 5000);
  EXPECT_EQ(b->EventCount, SharedMidiSlots);
  b->ServerPid = -1;
  EXPECT_EQ(ReadServerPid(*b), 0);

  EXPECT_TRUE(WriteEventSlot(*b, 1023, 7, 0x90, 60, 100));
  EXPECT_FALSE(WriteEventSlot(*b, 1024, 7, 0x90, 60, 100));
  EXPECT_FALSE(WriteEventSlot(*b, -1, 7, 0x90, 60, 100));
  const SharedMidiEvent& e = b->Events[1023];
  EXPECT_EQ(e.type, 1);
  EXPECT_EQ(e.deltaFrames, 7);
  EXPECT_EQ(e.midiData[0], 0x90);
  EXPECT_EQ(e.midiData[1], 60);
  EXPECT_EQ(e.midiData[2], 100);
  CloseSharedMemory(b);
}

// ---- Cross-process handshake ----------------------------------------------

// Statistics the forked server leaves in output channel 2 before it ends.
enum ServerStat { StatRate, StatEditorRequests, StatSignals, StatCommands, StatUnknown, StatCount };
// Output channel 3, frame s: the frames rendered for block s.
constexpr int FramesChannel = 3;
constexpr float TestTempo = 120.0f;

volatile sig_atomic_t SignalsSeen = 0;
void OnCommandSignal(int) { SignalsSeen = SignalsSeen + 1; }

// A server that follows the protocol: commands between blocks, on the
// signal; block s carries s in channel 0 and, in channel 1, what it was
// given: 1000 x events + the sum of their data 1 bytes + the tempo.
[[noreturn]] void RunTestServer(int32_t key) {
  PXInterprocess b = nullptr;
  if (!OpenSharedMemory(b, key)) _exit(2);
  MarkServerEnded(*b, false);
  struct sigaction action {};
  action.sa_handler = OnCommandSignal;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGUSR1, &action, nullptr) != 0) _exit(3);
  AnnounceServer(*b, static_cast<int32_t>(getpid()));

  float rate = 0.0f;
  std::vector<uint8_t> chunk;
  int editorRequests = 0, commands = 0, unknown = 0, handled = 0;
  int32_t serial = 0;
  bool quit = false;
  for (long round = 0; !quit && round < 200000; ++round) {  // about 20 s at most
    if (handled != SignalsSeen && CommandPending(*b)) {
      handled = SignalsSeen;
      ++commands;
      switch (ReadCommand(*b)) {
        case SampleRateCommand:
          if (const float r = ReadSampleRate(*b); r != 0.0f) rate = r;
          break;
        case GetChunkCommand:
          WriteChunkResult(*b, chunk.data(), static_cast<int32_t>(chunk.size()));
          break;
        case SetChunkCommand:
          chunk.assign(b->Chunk, b->Chunk + ReadChunkSize(*b));
          MarkChanged(*b);
          break;
        case QuitCommand:
          quit = true;
          break;
        case ShowEditorCommand:
        case HideEditorCommand:
          ++editorRequests;
          break;
        default:
          ++unknown;
          break;
      }
      FinishCommand(*b);
      continue;
    }
    if (ServerMayRender(*b)) {
      ++serial;
      const int32_t frames = ServerBlockFrames(*b);
      const int32_t count = ReadEventCount(*b);
      float given = 1000.0f * static_cast<float>(count) + ReadTempo(*b);
      for (int32_t k = 0; k < count; ++k) given += b->Events[k].midiData[1];
      for (int32_t i = 0; i < frames; ++i) {
        b->Outputs[0][i] = static_cast<float>(serial);
        b->Outputs[1][i] = given;
      }
      if (serial < SharedMaxFrames) b->Outputs[FramesChannel][serial] = static_cast<float>(frames);
      ClearEventCount(*b);
      PublishBlock(*b);
      continue;
    }
    SleepMicroseconds(100);
  }
  float* stats = b->Outputs[2];
  stats[StatRate] = rate;
  stats[StatEditorRequests] = static_cast<float>(editorRequests);
  stats[StatSignals] = static_cast<float>(SignalsSeen);
  stats[StatCommands] = static_cast<float>(commands);
  stats[StatUnknown] = static_cast<float>(unknown);
  MarkServerEnded(*b, true);
  _exit(quit ? 0 : 4);
}

// The client's side of one server, as the plug-in drives it.
struct TestClient {
  PXInterprocess B = nullptr;
  pid_t Server = 0;
  std::vector<float> Left, Right;

  // Posts one command; waits first for the slot, and after codes 0 to 3
  // for the command to finish.  False on a time-out.
  bool Post(int32_t code) {
    if (!WaitFor([&] { return !CommandPending(*B); }, CommandWaitRounds)) return false;
    PostCommandWord(*B, code);
    if (kill(Server, SIGUSR1) != 0) return false;
    if (IsEditorCommand(code)) return true;
    return WaitFor([&] { return !CommandPending(*B); }, CommandWaitRounds);
  }

  // One exchange of n frames; false when no block became ready.
  bool Exchange(int32_t n, const std::vector<std::array<uint8_t, 3>>& events) {
    StoreRelaxed(B->Frames, n);
    StoreRelaxed(B->State, LoadRelaxed(B->State) | StateProcessing);
    StoreRelaxed(B->Tempo, TestTempo);
    if (!WaitFor([&] { return BlockReady(*B); }, 5000)) return false;
    const int32_t frames = ClampFrames(n);
    Left.assign(B->Outputs[0], B->Outputs[0] + frames);
    Right.assign(B->Outputs[1], B->Outputs[1] + frames);
    int32_t k = 0;
    for (const auto& e : events) {
      WriteEventSlot(*B, k, k, e[0], e[1], e[2]);
      ++k;
    }
    WriteEventCount(*B, k);
    ReleaseBlock(*B);
    return true;
  }

  // The block's channel is filled with value over all n frames.
  static bool Filled(const std::vector<float>& channel, float value) {
    for (float v : channel)
      if (v != value) return false;
    return !channel.empty();
  }
};

struct ChildGuard {
  pid_t Pid = 0;
  ~ChildGuard() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
  }
};

TEST(SharedMemoryHandshake, ClientAndForkedServer) {
  KeyGuard key(9);
  TestClient c;
  ASSERT_TRUE(OpenSharedMemory(c.B, key.Key));
  XInterprocess& b = *c.B;
  StoreRelease(b.ServerPid, int32_t{0});
  MarkServerEnded(b, false);
  StoreRelaxed(b.BlockSize, int32_t{0});

  ChildGuard child;
  child.Pid = fork();
  ASSERT_GE(child.Pid, 0);
  if (child.Pid == 0) RunTestServer(key.Key);
  c.Server = child.Pid;

  // Start-up: the server announces itself, and holds the key from now on.
  ASSERT_TRUE(WaitFor([&] { return ReadServerPid(b) != 0; }, 10000));
  EXPECT_EQ(ReadServerPid(b), child.Pid);
  EXPECT_TRUE(IsLiveProcess(ReadServerPid(b)));
  // The client, and the server twice: inherited by fork, then its own.
  EXPECT_EQ(StatKey(key.Key).shm_nattch, 3u);
  EXPECT_TRUE(SharedMemoryKeyInUse(key.Key));

  // Commands before the first block, as the pending operations send them.
  StoreRelaxed(b.SampleRate, 48000.0f);
  ASSERT_TRUE(c.Post(SampleRateCommand));
  const std::string state = "engine state bytes";
  ASSERT_TRUE(WriteChunkArgument(b, state.data(), static_cast<int32_t>(state.size())));
  ASSERT_TRUE(c.Post(SetChunkCommand));
  ASSERT_TRUE(WriteChunkArgument(b, "", 0));
  ASSERT_TRUE(c.Post(GetChunkCommand));
  ASSERT_EQ(ReadChunkSize(b), static_cast<int32_t>(state.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.Chunk), state.size()), state);
  ASSERT_TRUE(c.Post(7));  // unknown: only Pending is cleared
  EXPECT_EQ(ReadChunkSize(b), static_cast<int32_t>(state.size()));
  // Show then hide: the second waits until the first has been taken.
  ASSERT_TRUE(c.Post(ShowEditorCommand));
  ASSERT_TRUE(c.Post(HideEditorCommand));

  // Opened but never processed: no block is rendered.
  StoreRelaxed(b.State, StateRunning);
  SleepMicroseconds(20000);
  EXPECT_FALSE(BlockReady(b));

  // Exchanges, BlockSize 0: the server renders Frames.  Each answer is the
  // block rendered from the previous call's events: one block late.
  const std::vector<std::vector<std::array<uint8_t, 3>>> sent = {
      {}, {{0x90, 60, 100}, {0x80, 60, 0}, {0x90, 64, 90}}, {{0x90, 1, 1}}, {}};
  float expected = TestTempo;  // nothing before the first block
  for (std::size_t k = 0; k < sent.size(); ++k) {
    ASSERT_TRUE(c.Exchange(256, sent[k])) << k;
    EXPECT_TRUE(TestClient::Filled(c.Left, static_cast<float>(k + 1))) << k;
    EXPECT_TRUE(TestClient::Filled(c.Right, expected)) << k;
    expected = TestTempo + 1000.0f * static_cast<float>(sent[k].size());
    for (const auto& e : sent[k]) expected += e[1];
    // The chunk set above reported a change once, on the first exchange.
    EXPECT_EQ(TakeChanged(b), k == 0) << k;
  }

  // BlockSize 512 with calls of 256 frames: blocks of the call's 256
  // frames; then BlockSize 100: calls of 256 get blocks of 100.  Each size
  // change waits until the block in flight is done.
  ASSERT_TRUE(WaitFor([&] { return BlockReady(b); }, 5000));  // block 5: 256
  StoreRelaxed(b.BlockSize, int32_t{512});
  ASSERT_TRUE(c.Exchange(256, {}));  // takes block 5; block 6: 256 frames
  ASSERT_TRUE(c.Exchange(256, {}));  // takes block 6
  EXPECT_TRUE(TestClient::Filled(c.Left, 6.0f));
  EXPECT_EQ(c.Left.size(), 256u);
  ASSERT_TRUE(WaitFor([&] { return BlockReady(b); }, 5000));  // block 7: 256
  StoreRelaxed(b.BlockSize, int32_t{100});
  ASSERT_TRUE(c.Exchange(256, {}));  // takes block 7; block 8: 100 frames
  ASSERT_TRUE(WaitFor([&] { return BlockReady(b); }, 5000));
  // A rendered block belongs to the client until it releases it.
  EXPECT_TRUE(TestClient::Filled(std::vector<float>(b.Outputs[0], b.Outputs[0] + 100), 8.0f));
  EXPECT_TRUE(TestClient::Filled(std::vector<float>(b.Outputs[0] + 100, b.Outputs[0] + 256), 7.0f));

  // Shutdown: quit, closed state, then the ended word.
  const int32_t announced = ReadServerPid(b);
  ASSERT_TRUE(c.Post(QuitCommand));
  StoreRelaxed(b.State, int32_t{0});
  ASSERT_TRUE(WaitFor([&] { return ServerHasEnded(b); }, 10000));
  int status = -1;
  ASSERT_EQ(waitpid(child.Pid, &status, 0), child.Pid);
  child.Pid = 0;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const float* frames = b.Outputs[FramesChannel];
  const float rendered[] = {0, 256, 256, 256, 256, 256, 256, 256, 100};
  for (int s = 1; s <= 8; ++s) EXPECT_EQ(frames[s], rendered[s]) << "block " << s;
  const float* stats = b.Outputs[2];
  EXPECT_EQ(stats[StatRate], 48000.0f);
  EXPECT_EQ(stats[StatEditorRequests], 2.0f);
  EXPECT_EQ(stats[StatUnknown], 1.0f);
  EXPECT_EQ(stats[StatCommands], 7.0f);
  EXPECT_EQ(stats[StatSignals], 7.0f);  // one signal per command, none lost
  EXPECT_EQ(ReadServerPid(b), announced);  // never cleared by the server

  // Its server has ended: the key is free for the next client.
  EXPECT_FALSE(SharedMemoryKeyInUse(key.Key));
  CloseSharedMemory(c.B);
}

}  // namespace
