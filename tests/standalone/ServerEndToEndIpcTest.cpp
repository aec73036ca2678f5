// The plug-in library with the real engine server: a host of our own
// loads out/<arch>/Morlix<bits>.so, which starts Morlix<bits> -Server
// beside it; the note comes back one block late at its pitch, the chunk
// goes out and back, and closing the effect ends the server.  An idle
// server costs next to no processor time, also started by the test in a
// sandbox that refuses its futex waits; 32-frame blocks played in real
// time all come back, and without a display the editor requests change
// nothing.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio/SharedMemoryUnit.h"
#include "audio/SharedWaitUnit.h"
#include "plugin/VstTypes.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/standalone/ProgramTestSupport.h"
#include "tests/support/FutexFilter.h"
#include "tests/support/TestHome.h"

namespace {

constexpr int kKeys = 64;
int32_t KeyBase() { return 0x48000000 + (static_cast<int32_t>(getpid()) & 0xFFFFF) * 16; }

void RemoveSegments() {
  for (int i = 0; i < kKeys; ++i) {
    const int id = shmget(KeyBase() + i, 0, 0);
    if (id != -1) shmctl(id, IPC_RMID, nullptr);
  }
}

// The program's shared-memory keys; and no display for it or the servers
// its plug-ins start (they inherit its environment), set before any test
// runs, before any thread could read the environment.
class TSegments : public ::testing::Environment {
 public:
  void SetUp() override {
    RemoveSegments();
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override { RemoveSegments(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TSegments);

// The block of the instance that has a server (read only for the test).
XInterprocess* FindServedBlock(int32_t base, int from = 0) {
  for (int i = from; i < kKeys; ++i) {
    const int id = shmget(base + i, 0, 0);
    if (id == -1) continue;
    void* at = shmat(id, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void*>(-1)) continue;
    auto* b = static_cast<XInterprocess*>(at);
    if (ReadServerPid(*b) > 0) return b;
    shmdt(at);
  }
  return nullptr;
}

// Whether the program holds an engine (it says so and ends otherwise).
bool EngineBuilt() {
  static const bool built = [] {
    const std::string home = MakeTestDir("probe");
    WriteConfig(home, "[Audio]\r\nDriver=NoSuchDriver\r\n");
    TProgramRun run;
    if (!run.Start(home)) return false;
    run.WaitExit(20000);
    return !run.NoEngine();
  }();
  return built;
}

VstIntPtr HostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

class TEffect {
 public:
  explicit TEffect(TMainProc main) { E = main ? main(HostCallback) : nullptr; }
  ~TEffect() { Close(); }
  AEffect* E = nullptr;
  std::vector<float> L, R;
  VstIntPtr Dispatch(int32_t opcode, int32_t index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0) {
    return E ? E->dispatcher(E, opcode, index, value, ptr, opt) : 0;
  }
  void Close() {
    if (E) Dispatch(effClose);
    E = nullptr;
  }
  void Process(int32_t frames) {
    L.assign(static_cast<std::size_t>(frames), 0.0f);
    R.assign(static_cast<std::size_t>(frames), 0.0f);
    float* outputs[2] = {L.data(), R.data()};
    E->processReplacing(E, nullptr, outputs, frames);
  }
  void Note(uint8_t status, uint8_t note, uint8_t velocity) {
    VstMidiEvent m{};
    m.type = kVstMidiType;
    m.byteSize = sizeof(VstMidiEvent);
    m.midiData[0] = status;
    m.midiData[1] = note;
    m.midiData[2] = velocity;
    VstEventList<1> list;
    list.numEvents = 1;
    list.events[0] = reinterpret_cast<VstEvent*>(&m);
    Dispatch(effProcessEvents, 0, 0, list.List());
  }
  std::vector<uint8_t> GetChunk() {
    void* data = nullptr;
    const auto size = Dispatch(effGetChunk, 0, 0, &data);
    if (size <= 0 || !data) return {};
    const auto* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + size);
  }
};

double Peak(const std::vector<float>& v) { return PeakLevel(v.data(), v.size()); }

TEST(ServerEndToEnd, NoteChunkAndClose) {
  if (!EngineBuilt()) GTEST_SKIP() << "the synthesizer engine is not part of this build";
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(configHome, nullptr);
  WriteConfig(configHome, "[Server]\r\nKey=" + std::to_string(KeyBase()) +
                              "\r\nWait=10\r\n[Audio]\r\nWarmUp=50\r\n");
  void* library = dlopen(PluginLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto main = reinterpret_cast<TMainProc>(dlsym(library, "VSTPluginMain"));
  ASSERT_NE(main, nullptr);

  constexpr int32_t kFrames = 256;
  TEffect fx(main);
  ASSERT_NE(fx.E, nullptr);
  fx.Dispatch(effOpen);
  fx.Dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
  fx.Dispatch(effSetBlockSize, 0, kFrames);
  fx.Dispatch(effMainsChanged, 0, 1);
  XInterprocess* block = FindServedBlock(KeyBase());
  ASSERT_NE(block, nullptr) << "no server announced itself";
  const int32_t server = ReadServerPid(*block);

  // The warm-up (2 x 50 ms here): blocks that time out come back silent.
  int64_t start = 0, now = 0;
  GetMicroseconds(start);
  do {
    fx.Process(kFrames);
    GetMicroseconds(now);
  } while (now - start < 1500000);

  // One block late: the call that hands over the note still gives the
  // block rendered before it.
  fx.Note(0x90, 69, 100);
  fx.Process(kFrames);
  EXPECT_LT(Peak(fx.L), 1e-5);  // only the engine's dither
  std::vector<float> sound;
  for (int i = 0; i < 200; ++i) {
    fx.Process(kFrames);
    if (i == 0) {
      EXPECT_GT(Peak(fx.L), 1e-3);
    }
    sound.insert(sound.end(), fx.L.begin(), fx.L.end());
  }
  EXPECT_GT(Peak(sound), 0.01);
  EXPECT_NEAR(MeasurePitch(sound.data(), sound.size(), 48000.0), 440.0, 4.4);
  fx.Note(0x80, 69, 0);

  const std::vector<uint8_t> chunk = fx.GetChunk();
  ASSERT_EQ(chunk.size(), 264u);
  std::vector<uint8_t> copy = chunk;
  EXPECT_EQ(fx.Dispatch(effSetChunk, 0, static_cast<VstIntPtr>(copy.size()), copy.data()), 1);
  EXPECT_EQ(fx.GetChunk(), chunk);

  fx.Close();
  EXPECT_TRUE(ServerHasEnded(*block));
  EXPECT_FALSE(IsLiveProcess(server));  // ended and reaped
  shmdt(block);
  dlclose(library);
}

// A note-on in the first event list after the open and resume, long before
// the server has warmed up, is kept until the server renders and sounds
// then at its pitch, struck once.  Meanwhile the host's calls return
// within their block's time on average: an audio callback held by the
// plug-in past its period loses the periods it misses, and with them the
// MIDI its device delivers (JACK does).
TEST(ServerEndToEnd, NoteInTheFirstListAfterResumeSounds) {
  if (!EngineBuilt()) GTEST_SKIP() << "the synthesizer engine is not part of this build";
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(configHome, nullptr);
  WriteConfig(configHome, "[Server]\r\nKey=" + std::to_string(KeyBase() + 2) +
                              "\r\nWait=10\r\n[Audio]\r\nWarmUp=500\r\n");
  void* library = dlopen(PluginLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  constexpr int32_t kFrames = 256;
  constexpr double kRate = 48000.0;
  {
    TEffect fx(reinterpret_cast<TMainProc>(dlsym(library, "VSTPluginMain")));
    ASSERT_NE(fx.E, nullptr);
    fx.Dispatch(effOpen);
    fx.Dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
    fx.Dispatch(effSetBlockSize, 0, kFrames);
    fx.Dispatch(effMainsChanged, 0, 1);
    fx.Note(0x90, 69, 100);
    std::vector<float> sound;
    int silentCalls = 0;
    int64_t start = 0, sounded = 0, now = 0;
    GetMicroseconds(start);
    do {
      fx.Process(kFrames);
      GetMicroseconds(now);
      if (sound.empty() && Peak(fx.L) <= 1e-3) {
        ++silentCalls;
        sounded = now;
      } else {
        sound.insert(sound.end(), fx.L.begin(), fx.L.end());
      }
    } while (sound.size() < 48000 && now - start < 30000000);
    ASSERT_GE(sound.size(), 48000u) << "the note never sounded";
    EXPECT_GT(Peak(sound), 0.01);
    EXPECT_NEAR(MeasurePitch(sound.data(), sound.size(), kRate), 440.0, 4.4);
    const double blockUs = kFrames / kRate * 1e6;
    EXPECT_LT(static_cast<double>(sounded - start), (silentCalls + 1) * blockUs)
        << silentCalls << " calls before the note sounded";
  }
  dlclose(library);
}

// A host that dies without closing the effect leaves no server behind: the
// server sees that the process that started it is gone and ends.
TEST(ServerEndToEnd, ServerEndsWithItsHost) {
  if (!EngineBuilt()) GTEST_SKIP() << "the synthesizer engine is not part of this build";
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(configHome, nullptr);
  WriteConfig(configHome, "[Server]\r\nKey=" + std::to_string(KeyBase() + 4) +
                              "\r\nWait=10\r\n[Audio]\r\nWarmUp=50\r\n");
  const int32_t base = KeyBase();
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t host = fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    close(pipeEnds[0]);
    void* library = dlopen(PluginLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    auto main = library ? reinterpret_cast<TMainProc>(dlsym(library, "VSTPluginMain")) : nullptr;
    TEffect* fx = new TEffect(main);  // never closed
    fx->Dispatch(effOpen);
    fx->Dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    fx->Dispatch(effMainsChanged, 0, 1);
    for (int i = 0; i < 20; ++i) fx->Process(256);
    int32_t server = 0;
    if (XInterprocess* b = FindServedBlock(base, 4)) server = ReadServerPid(*b);
    (void)!write(pipeEnds[1], &server, sizeof(server));
    _exit(0);
  }
  close(pipeEnds[1]);
  int32_t server = 0;
  ASSERT_EQ(read(pipeEnds[0], &server, sizeof(server)), static_cast<ssize_t>(sizeof(server)));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(host, &status, 0);
  ASSERT_GT(server, 0);
  bool gone = false;
  for (int i = 0; i < 10000 && !gone; ++i) {
    gone = !IsLiveProcess(server);
    SleepMs(1);
  }
  EXPECT_TRUE(gone);
}

// The processor time (user and system, all threads) of a process so far,
// in seconds, from its /proc entry; negative when it cannot be read.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it start past ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = -1, stime = -1;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  if (utime < 0 || stime < 0) return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The processor share of a process over about ms milliseconds.
double CpuShare(pid_t pid, int ms) {
  const double before = ProcessCpuSeconds(pid);
  int64_t start = 0, end = 0;
  GetMicroseconds(start);
  SleepMs(ms);
  const double after = ProcessCpuSeconds(pid);
  GetMicroseconds(end);
  if (before < 0 || after < 0) return -1;
  return (after - before) / (static_cast<double>(end - start) / 1e6);
}

// The plug-in at 48 kHz and frames per block, opened with its server up
// and warmed up: a held A4 sounds in the blocks it delivers.
struct TServedEffect {
  TServedEffect(int keyOffset, int32_t frames) : Frames(frames) {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (!configHome) return;
    WriteConfig(configHome, "[Server]\r\nKey=" + std::to_string(KeyBase() + keyOffset) +
                                "\r\nWait=10\r\n[Audio]\r\nWarmUp=50\r\n");
    Library = dlopen(PluginLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Library) return;
    Fx = std::make_unique<TEffect>(reinterpret_cast<TMainProc>(dlsym(Library, "VSTPluginMain")));
    if (!Fx->E) return;
    Fx->Dispatch(effOpen);
    Fx->Dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    Fx->Dispatch(effSetBlockSize, 0, frames);
    Fx->Dispatch(effMainsChanged, 0, 1);
    Block = FindServedBlock(KeyBase(), keyOffset);
    if (!Block) return;
    Server = ReadServerPid(*Block);
    // Warmed up once the note sounds in a few hundred blocks in a row.
    Fx->Note(0x90, 69, 100);
    int sounding = 0;
    int64_t start = 0, now = 0;
    GetMicroseconds(start);
    do {
      Fx->Process(frames);
      sounding = Peak(Fx->L) > 1e-3 ? sounding + 1 : 0;
      GetMicroseconds(now);
    } while (sounding < 500 && now - start < 20000000);
    Sounding = sounding >= 500;
  }
  ~TServedEffect() {
    if (Fx) Fx->Close();
    if (Block) shmdt(Block);
    if (Library) dlclose(Library);
  }
  int32_t Frames;
  void* Library = nullptr;
  std::unique_ptr<TEffect> Fx;
  XInterprocess* Block = nullptr;
  int32_t Server = 0;
  bool Sounding = false;
};

// A server whose host does not process (its transport stopped: the last
// block waits untaken), and one whose plug-in is suspended, each watched
// for two seconds: it waits rather than spins (an idle server costs about
// 1% of a core, a busy loop all of it; the bound lies far from both, and
// bench/IdleServerBench prints the figure).
TEST(ServerEndToEnd, IdleServerDoesNotSpin) {
  if (!EngineBuilt()) GTEST_SKIP() << "the synthesizer engine is not part of this build";
  TServedEffect served(8, 256);
  ASSERT_TRUE(served.Block) << "no server announced itself";
  ASSERT_TRUE(served.Sounding);
  struct TPhase {
    const char* Name;
    int32_t MainsChanged;  // -1: as it is
  };
  const TPhase phases[] = {{"block not taken", -1}, {"suspended", 0}};
  for (const TPhase& phase : phases) {
    if (phase.MainsChanged >= 0) served.Fx->Dispatch(effMainsChanged, 0, phase.MainsChanged);
    SleepMs(200);  // the last block and any command settle
    const double share = CpuShare(served.Server, 2000);
    std::printf("idle server, %s: %.2f%% of a core\n", phase.Name, share * 100.0);
    ASSERT_GE(share, 0.0) << phase.Name;
    EXPECT_LT(share, 0.20) << phase.Name;
  }
  // And it serves again at once.
  served.Fx->Dispatch(effMainsChanged, 0, 1);
  for (int i = 0; i < 10; ++i) served.Fx->Process(256);
  EXPECT_GT(Peak(served.Fx->L), 1e-3);
}

// The block of a server the test starts itself (key KeyBase () + offset),
// detached and its segment removed at the end.
struct TOwnBlock {
  explicit TOwnBlock(int offset) : Key(KeyBase() + offset) { OpenSharedMemory(Block, Key); }
  ~TOwnBlock() {
    CloseSharedMemory(Block);
    const int id = shmget(Key, 0, 0);
    if (id != -1) shmctl(id, IPC_RMID, nullptr);
  }
  int32_t Key;
  PXInterprocess Block = nullptr;
};


// Morlix -Server started by the test in a sandbox that refuses its futex
// waits with EPERM (a service manager's system-call filter): futex_waitv
// alone, then the plain futex wait too.  Warmed up, it renders a block and
// then sits idle, the block not taken (State 3, Ready 1) and its client not
// serving (State 0), 2 s each: well under a core (a wait that returns at
// once keeps one busy; unfiltered it is about 1%).
TEST(ServerEndToEnd, IdleServerWhoseFutexWaitsAreRefusedStaysIdle) {
  if (!EngineBuilt()) GTEST_SKIP() << "the synthesizer engine is not part of this build";
  if (const std::string why = FutexFilterUnavailable(); !why.empty()) GTEST_SKIP() << why;
  struct TCase {
    const char* Name;
    bool (*Filter)();
    int KeyOffset;
  } cases[] = {
      {"futex_waitv refused", [] { return RefuseFutexWaits(TRefusedWaits::EitherWord) == 0; }, 48},
      {"futex_waitv and FUTEX_WAIT refused", [] { return RefuseFutexWaits(TRefusedWaits::EveryWordWait) == 0; }, 49}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwnBlock own(c.KeyOffset);
    ASSERT_NE(own.Block, nullptr);
    XInterprocess& b = *own.Block;
    const std::string home = MakeTestDir("refused");
    WriteConfig(home, "[Audio]\r\nWarmUp=50\r\n");
    TProgramRun server;
    server.BeforeStart = c.Filter;
    ASSERT_TRUE(server.Start(home, {"-Server", "-Key=" + std::to_string(own.Key)}));
    const auto waitFor = [&](auto cond) {
      for (int i = 0; i < 30000 && !cond(); ++i) {
        if (server.WaitExit(0)) return false;
        SleepMs(1);
      }
      return cond();
    };
    ASSERT_TRUE(waitFor([&] { return ReadServerPid(b) == server.Pid(); })) << server.ErrorText();
    // One block, rendered once the server has warmed up.
    StoreRelaxed(b.SampleRate, 48000.0f);
    StoreRelaxed(b.BlockSize, 256);
    StoreRelaxed(b.Frames, 256);
    StoreRelaxed(b.State, StateServing);
    WakeWord(b.State);
    ASSERT_TRUE(waitFor([&] { return BlockReady(b); })) << "no block came back";
    struct TPhase {
      const char* Name;
      int32_t State;
    } phases[] = {{"block not taken", StateServing}, {"not serving", 0}};
    for (const TPhase& phase : phases) {
      StoreRelaxed(b.State, phase.State);
      if (phase.State != StateServing) ReleaseBlock(b);
      WakeWord(b.State);
      WakeWord(b.Ready);
      SleepMs(200);
      const double share = CpuShare(server.Pid(), 2000);
      std::printf("idle server, %s, %s: %.2f%% of a core\n", c.Name, phase.Name, share * 100.0);
      ASSERT_GE(share, 0.0) << phase.Name;
      EXPECT_LT(share, 0.25) << phase.Name;
    }
    // It ends on the quit command, as the plug-in asks it to.
    PostCommandWord(b, QuitCommand);
    server.Signal(SIGUSR1);
    EXPECT_TRUE(server.WaitExit(20000)) << server.ErrorText();
    EXPECT_TRUE(ServerHasEnded(b));
  }
}

// Without a display the server ignores the editor requests and goes on
// playing: a note struck after them sounds.
TEST(ServerEndToEnd, WithoutDisplayTheEditorRequestsAreIgnored) {
  if (!EngineBuilt()) GTEST_SKIP() << "the synthesizer engine is not part of this build";
  TServedEffect served(14, 256);
  ASSERT_TRUE(served.Block) << "no server announced itself";
  ASSERT_TRUE(served.Sounding);
  // Blocks for about ms milliseconds; the peak of the left channel.
  const auto play = [&](int ms) {
    double peak = 0;
    for (int i = 0; i < ms / 5; ++i) {
      served.Fx->Process(256);
      peak = std::max(peak, Peak(served.Fx->L));
      SleepMs(5);
    }
    return peak;
  };
  served.Fx->Note(0x80, 69, 0);
  served.Fx->Dispatch(effEditOpen);
  play(300);
  served.Fx->Dispatch(effEditClose);
  served.Fx->Note(0x90, 69, 100);
  EXPECT_GT(play(500), 0.01) << "the server stopped playing";
  EXPECT_TRUE(IsLiveProcess(served.Server));
  served.Fx->Note(0x80, 69, 0);
}

// 32-frame blocks (0.67 ms at 48 kHz) requested on a real-time schedule,
// as an audio callback would: after the warm-up every block holds the
// note.  How long the calls took and how many ended after their block's
// time are printed, not judged (the machine may be loaded).
TEST(ServerEndToEnd, ThirtyTwoFrameBlocksInRealTimeAreNeverSilent) {
  if (!EngineBuilt()) GTEST_SKIP() << "the synthesizer engine is not part of this build";
  constexpr int32_t kFrames = 32;
  constexpr int kBlocks = 6000;  // 4 s
  TServedEffect served(12, kFrames);
  ASSERT_TRUE(served.Block) << "no server announced itself";
  ASSERT_TRUE(served.Sounding);
  constexpr long kPeriodNs = 1000000000L / 48000 * kFrames;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  int silent = 0, late = 0;
  double quietest = 1.0, callNs = 0.0, longestNs = 0.0;
  for (int i = 0; i < kBlocks; ++i) {
    next.tv_nsec += kPeriodNs;
    if (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    timespec called{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &called);
    served.Fx->Process(kFrames);
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double took = (now.tv_sec - called.tv_sec) * 1e9 + (now.tv_nsec - called.tv_nsec);
    callNs += took;
    longestNs = std::max(longestNs, took);
    const long behind = (now.tv_sec - next.tv_sec) * 1000000000L + (now.tv_nsec - next.tv_nsec);
    if (behind > kPeriodNs) ++late;
    const double peak = Peak(served.Fx->L);
    quietest = std::min(quietest, peak);
    if (peak <= 1e-3) ++silent;
  }
  std::printf("32-frame blocks in real time: calls of %.1f us on average, %.1f us at most; %d of %d ended late; "
              "quietest peak %.3f\n",
              callNs / kBlocks / 1e3, longestNs / 1e3, late, kBlocks, quietest);
  EXPECT_EQ(silent, 0);
}

}  // namespace

namespace {

// The frames from the call that hands over a note-on of A4 on: the plug-in
// (declared block size), warmed up on silence, then called in turn with
// the frame counts of pattern.
std::vector<float> NoteInCalls(int keyOffset, int32_t declared, const std::vector<int32_t>& pattern,
                               std::size_t frames) {
  std::vector<float> out;
  TServedEffect served(keyOffset, declared);
  if (!served.Block || !served.Sounding) return out;
  // The note of the warm-up released and decayed: silence again.
  served.Fx->Note(0x80, 69, 0);
  for (int i = 0; i < 2000; ++i) served.Fx->Process(declared);
  served.Fx->Note(0x90, 69, 100);
  for (std::size_t k = 0; out.size() < frames; ++k) {
    served.Fx->Process(pattern[k % pattern.size()]);
    out.insert(out.end(), served.Fx->L.begin(), served.Fx->L.end());
  }
  out.resize(frames);
  return out;
}

// The first frame above the engine's dither.
std::size_t Onset(const std::vector<float>& v) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (std::fabs(v[i]) > 1e-3f) return i;
  return v.size();
}

}  // namespace

// Hosts call with any frame count up to the block size they declared: a
// held A4 stays at 440 Hz, and from its onset on it is the note rendered
// in steady blocks, frame for frame (the one call the note came with is
// delayed by the queue: the onset is where both are aligned).
TEST(ServerEndToEnd, CallsOfChangingSizeStayInTuneAndKeepTheSamples) {
  if (!EngineBuilt()) GTEST_SKIP() << "the synthesizer engine is not part of this build";
  constexpr std::size_t kFrames = 48000 + 4096;
  const std::vector<float> steady = NoteInCalls(13, 256, {256}, kFrames);
  ASSERT_EQ(steady.size(), kFrames) << "no server announced itself";
  const std::size_t steadyOnset = Onset(steady);
  ASSERT_LT(steadyOnset, std::size_t{4096});
  int offset = 20;
  for (const int32_t declared : {256, 1024}) {
    SCOPED_TRACE("declared " + std::to_string(declared));
    // A block the server is late for (a loaded, emulated machine) comes
    // back silent and delays the rest: such a run is made again, twice at
    // most.
    double pitch = 0.0, worst = 1.0;
    std::size_t onset = 0;
    for (int attempt = 0; attempt < 3 && !(std::fabs(pitch - 440.0) <= 0.44 && worst < 1e-4); ++attempt) {
      const std::vector<float> mixed = NoteInCalls(offset++, declared, {256, 100, 17, declared, 1, 64}, kFrames);
      ASSERT_EQ(mixed.size(), kFrames) << "no server announced itself";
      onset = Onset(mixed);
      ASSERT_LT(onset, std::size_t{4096});
      const std::size_t length = 48000 - 4096;
      pitch = MeasurePitch(mixed.data() + onset, length, 48000.0);
      worst = 0.0;
      for (std::size_t i = 0; i < length; ++i)
        worst = std::max(worst, double(std::fabs(mixed[onset + i] - steady[steadyOnset + i])));
      std::printf("declared %d: onset at %zu (steady %zu), %.3f Hz, largest difference %.3g\n", declared, onset,
                  steadyOnset, pitch, worst);
    }
    EXPECT_NEAR(pitch, 440.0, 0.44);
    EXPECT_LT(worst, 1e-4);
  }
}

namespace {

// Standard error of this process into a file while it lives.
class TCapturedStandardError {
 public:
  TCapturedStandardError() : Path(MakeTestDir("stderr") + "/stderr.txt") {
    std::fflush(stderr);
    Saved = dup(STDERR_FILENO);
    const int file = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, STDERR_FILENO);
    close(file);
  }
  ~TCapturedStandardError() { Restore(); }
  std::string Restore() {
    if (Saved >= 0) {
      std::fflush(stderr);
      dup2(Saved, STDERR_FILENO);
      close(Saved);
      Saved = -1;
    }
    return Text();
  }
  // What was written so far.
  std::string Text() const {
    std::ifstream in(Path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Waits up to ms milliseconds until part was written; false if it never was.
  bool WaitFor(const std::string& part, int ms) const {
    for (int i = 0; i < ms / 10; ++i) {
      if (Text().find(part) != std::string::npos) return true;
      SleepMs(10);
    }
    return Text().find(part) != std::string::npos;
  }

 private:
  std::string Path;
  int Saved = -1;
};

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The chunk with its patch file name (small form) in the folder of the one
// it names replaced by name.
std::vector<uint8_t> ChunkNaming(std::vector<uint8_t> chunk, const std::string& name) {
  if (chunk.size() < 9) return {};
  std::string file(reinterpret_cast<const char*>(chunk.data() + 9), chunk[8]);
  const auto slash = file.find_last_of('/');
  file = (slash == std::string::npos ? std::string() : file.substr(0, slash + 1)) + name;
  if (file.size() + 9 > chunk.size() || file.size() > 255) return {};
  std::fill(chunk.begin() + 8, chunk.end(), 0);
  chunk[8] = static_cast<uint8_t>(file.size());
  std::memcpy(chunk.data() + 9, file.data(), file.size());
  return chunk;
}

// Calls until a held A4 sounds in 200 blocks in a row (at most 20 s),
// then the next second of it.
std::vector<float> SoundingNote(TEffect& fx) {
  fx.Note(0x90, 69, 100);
  int sounding = 0;
  int64_t start = 0, now = 0;
  GetMicroseconds(start);
  do {
    fx.Process(256);
    sounding = Peak(fx.L) > 1e-3 ? sounding + 1 : 0;
    GetMicroseconds(now);
  } while (sounding < 200 && now - start < 20000000);
  std::vector<float> sound;
  if (sounding < 200) return sound;
  while (sound.size() < 48000) {
    fx.Process(256);
    sound.insert(sound.end(), fx.L.begin(), fx.L.end());
  }
  return sound;
}

}  // namespace

// The server killed while a note plays: the host's calls come back at once
// with silence, the reason is told once, getChunk still gives the patch the
// instance had, and no process is left.  Switched off and on again, the
// plug-in has a new server with that patch, and the note sounds again.
TEST(ServerEndToEnd, KilledServerGivesSilenceAndComesBackOnResume) {
  if (!EngineBuilt()) GTEST_SKIP() << "the synthesizer engine is not part of this build";
  TServedEffect served(16, 256);
  ASSERT_TRUE(served.Block) << "no server announced itself";
  ASSERT_TRUE(served.Sounding);
  TEffect& fx = *served.Fx;
  std::vector<uint8_t> named = ChunkNaming(fx.GetChunk(), "Round Bass.nv");
  ASSERT_FALSE(named.empty());
  fx.Dispatch(effSetChunk, 0, static_cast<VstIntPtr>(named.size()), named.data());
  const std::vector<uint8_t> patch = fx.GetChunk();  // as the engine names it
  ASSERT_NE(std::string(patch.begin(), patch.end()).find("/Round Bass.nv"), std::string::npos);
  fx.Note(0x80, 69, 0);
  const std::vector<float> before = SoundingNote(fx);
  ASSERT_FALSE(before.empty());

  TCapturedStandardError captured;
  ASSERT_EQ(kill(served.Server, SIGKILL), 0);
  SleepMs(100);
  int64_t start = 0, end = 0;
  bool silent = true;
  GetMicroseconds(start);
  for (int i = 0; i < 40; ++i) {
    fx.Process(256);
    silent = silent && Peak(fx.L) == 0.0 && Peak(fx.R) == 0.0;
  }
  GetMicroseconds(end);
  EXPECT_TRUE(silent);
  // 40 blocks are 213 ms of audio, and a call that finds its server gone
  // returns at once; a poll for it would take 250 ms each, 10 s in all.
  // The bound lies far from both (emulated and loaded machines included).
  EXPECT_LT(end - start, 4000000) << "40 calls took " << (end - start) << " us";
  EXPECT_EQ(fx.GetChunk(), patch);
  // Told off the host's threads, within a few seconds of the loss.
  EXPECT_TRUE(captured.WaitFor("has ended", 10000));
  const std::string told = captured.Restore();
  EXPECT_EQ(Occurrences(told, "has ended"), 1u) << told;
  EXPECT_FALSE(IsLiveProcess(served.Server));  // ended and reaped

  fx.Dispatch(effMainsChanged, 0, 0);
  fx.Dispatch(effMainsChanged, 0, 1);
  const int32_t second = ReadServerPid(*served.Block);
  EXPECT_GT(second, 0);
  EXPECT_NE(second, served.Server);
  const std::vector<float> after = SoundingNote(fx);
  ASSERT_FALSE(after.empty()) << "the new server's note never sounded";
  EXPECT_EQ(fx.GetChunk(), patch);
  const double pitchBefore = MeasurePitch(before.data(), before.size(), 48000.0);
  const double pitchAfter = MeasurePitch(after.data(), after.size(), 48000.0);
  std::printf("Round Bass A4: %.2f Hz before, %.2f Hz after the restart\n", pitchBefore, pitchAfter);
  // Round Bass sounds A4 an octave down (the default patch at 440 Hz):
  // the new server plays the patch the instance had.
  EXPECT_NEAR(pitchBefore, 220.0, 2.2);
  EXPECT_NEAR(pitchAfter, pitchBefore, 2.2);
  EXPECT_NEAR(PeakLevel(after.data(), after.size()), PeakLevel(before.data(), before.size()), 0.1);
  fx.Close();
  EXPECT_FALSE(IsLiveProcess(second));
}
