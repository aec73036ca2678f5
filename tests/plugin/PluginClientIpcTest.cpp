// The plug-in library as a host sees it: a copy of Morlix64.so (Morlix32.so)
// is loaded with dlopen from a folder of its own, beside a copy of the
// server stand-in (tests/plugin/ServerStandIn.cpp) named as the program the
// library starts.  The stand-in plays the server side of the shared block
// and logs what it receives; the tests drive the effect through its record
// only (dispatcher, processReplacing) and check the protocol from both ends.
//
// Keys come from [Server] Key in this program's configuration file (in the
// temporary XDG_CONFIG_HOME): 0x40000000 + pid * 128 and the 127 keys after
// it, all removed when the program ends.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/SharedMemoryUnit.h"
#include "common/CommonUnit.h"
#include "plugin/VstTypes.h"
#include "tests/support/TestHome.h"

namespace {

namespace fs = std::filesystem;

const std::string kBits = std::to_string(MORLIX_BITS);
constexpr int kKeysPerProgram = 128;

int32_t KeyBase() { return 0x40000000 + static_cast<int32_t>(getpid()) * kKeysPerProgram; }

std::string PluginDir() { return TestHomeDir() + "/plugin"; }
std::string ServerCopy() { return PluginDir() + "/Morlix" + kBits; }

void RemoveSegments() {
  for (int i = 0; i < kKeysPerProgram; ++i) {
    const int id = shmget(KeyBase() + i, 0, 0);
    if (id != -1) shmctl(id, IPC_RMID, nullptr);
  }
}

void CopyServer() {
  fs::copy_file(MORLIX_SERVER_STANDIN, ServerCopy(), fs::copy_options::overwrite_existing);
  fs::permissions(ServerCopy(), fs::perms::owner_all);
}

// The library copy, loaded once for the whole program.
TMainProc LoadedMain() {
  static TMainProc main = [] {
    fs::create_directories(PluginDir());
    const std::string library = PluginDir() + "/Morlix" + kBits + ".so";
    fs::copy_file(MORLIX_PLUGIN_LIBRARY, library, fs::copy_options::overwrite_existing);
    CopyServer();
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    return handle ? reinterpret_cast<TMainProc>(dlsym(handle, "VSTPluginMain")) : nullptr;
  }();
  return main;
}

class TProgramEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { RemoveSegments(); }
  void TearDown() override { RemoveSegments(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TProgramEnvironment);

// ------------------------------------------------------------------ host

struct TAutomation {
  AEffect* Effect;
  int32_t Index;
  float Value;
};
std::vector<TAutomation> Automations;
VstTimeInfo TimeInfo{};

VstIntPtr HostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float opt) {
  switch (opcode) {
    case audioMasterVersion:
      return 2400;
    case audioMasterAutomate:
      Automations.push_back({effect, index, opt});
      return 0;
    case audioMasterGetTime:
      TimeInfo.tempo = 133.0;
      TimeInfo.sampleRate = 48000.0;
      TimeInfo.flags = kVstTempoValid;
      return reinterpret_cast<VstIntPtr>(&TimeInfo);
    default:
      return 0;
  }
}

VstIntPtr SilentHost(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float) { return 0; }

int LogCounter = 0;

// Configuration, stand-in mode and a fresh log for the next effects.
struct TSetup {
  int Wait = 5;      // [Server] Wait, seconds
  int Sleep = 1000;  // [Audio] Sleep, microseconds
  std::string Mode = "normal";
  int WarmUpMs = 0;
};

std::string Configure(const TSetup& setup) {
  const std::string folder = TestHomeDir() + "/.config/Morlix";
  fs::create_directories(folder);
  std::ofstream ini(folder + "/Morlix.ini", std::ios::trunc);
  ini << "[Server]\r\nKey=" << KeyBase() << "\r\nWait=" << setup.Wait << "\r\n\r\n[Audio]\r\nSleep=" << setup.Sleep
      << "\r\n";
  ini.close();
  const std::string log = TestHomeDir() + "/standin-" + std::to_string(++LogCounter) + ".log";
  // Beside the stand-in copy, read once by each stand-in as it starts.
  fs::create_directories(PluginDir());
  std::ostringstream settings;
  settings << "log " << log << "\nmode " << setup.Mode << "\nwarmup " << setup.WarmUpMs << "\n";
  const std::string file = PluginDir() + "/standin.txt", part = file + ".new";
  std::ofstream(part, std::ios::trunc) << settings.str();
  fs::rename(part, file);
  return log;
}

std::vector<std::string> ReadLog(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The whole log, for a failure message.
std::string LogText(const std::string& path) {
  std::string text;
  for (const std::string& line : ReadLog(path)) text += line + "\n";
  return text;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::vector<std::string> LinesStarting(const std::string& path, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : ReadLog(path))
    if (StartsWith(line, prefix)) out.push_back(line);
  return out;
}

// Polls the log every 10 ms for a line starting with prefix.
// How long a line of the stand-in server may take: it answers at once, but
// a loaded or emulated machine may hold it back for seconds.
constexpr int kLogWaitMs = 10000;

bool WaitForLine(const std::string& path, const std::string& prefix, int ms) {
  for (int i = 0; i <= ms / 10; ++i) {
    if (!LinesStarting(path, prefix).empty()) return true;
    usleep(10000);
  }
  return false;
}

std::vector<pid_t> LoggedPids(const std::string& path) {
  std::vector<pid_t> pids;
  for (const std::string& line : LinesStarting(path, "pid ")) pids.push_back(std::atoi(line.c_str() + 4));
  return pids;
}

std::vector<int32_t> LoggedKeys(const std::string& path) {
  std::vector<int32_t> keys;
  for (const std::string& line : LinesStarting(path, "args ")) {
    const auto at = line.find("-Key=");
    if (at != std::string::npos) keys.push_back(static_cast<int32_t>(std::strtol(line.c_str() + at + 5, nullptr, 10)));
  }
  return keys;
}

// The stand-in's line for block n.
std::string BlockLine(const std::string& path, int n) {
  const auto lines = LinesStarting(path, "block " + std::to_string(n) + " ");
  return lines.empty() ? std::string() : lines.front();
}

// Gone for good: no process and no zombie (a zombie still answers kill 0).
bool ProcessGone(pid_t pid) {
  errno = 0;
  const bool noProcess = kill(pid, 0) == -1 && errno == ESRCH;
  int status = 0;
  errno = 0;
  const bool notOurs = waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
  return noProcess && notOurs;
}

// Reaped by its parent (this process, where the plug-in lives): no
// zombie is left.  Looked at without reaping it here.
bool Reaped(pid_t pid) {
  siginfo_t info{};
  errno = 0;
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

// Killed, and ended by the time this returns (a zombie or reaped): the
// signal may take effect only after kill has returned.
bool KillServer(pid_t pid) {
  if (kill(pid, SIGKILL) != 0) return false;
  for (int i = 0; i <= kLogWaitMs; ++i) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 ? info.si_pid == pid
                                                                                         : errno == ECHILD)
      return true;
    usleep(1000);
  }
  return false;
}

// The plug-in's watcher threads in this process (by their name).
int WatchThreads() {
  int count = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "Morlix watch") ++count;
  }
  return count;
}

// A thread that was joined may still be listed for a moment (under
// qemu-user the host thread ends after the guest's join returns).
bool WatchThreadsGone() {
  for (int i = 0; i <= kLogWaitMs / 10; ++i) {
    if (WatchThreads() == 0) return true;
    usleep(10000);
  }
  return false;
}

int64_t NowMs() {
  int64_t us = 0;
  GetMicroseconds(us);
  return us / 1000;
}

// This program's standard error turned into a pipe for the object's life;
// the old one comes back at its end.  After Fill () nobody reads it and
// it holds no more: a blocking write to it never returns.
class TStandardErrorPipe {
 public:
  TStandardErrorPipe() {
    if (pipe(FPipe) != 0) return;
    fcntl(FPipe[0], F_SETFL, O_NONBLOCK);
    std::fflush(stderr);
    FSaved = dup(STDERR_FILENO);
    dup2(FPipe[1], STDERR_FILENO);
  }
  ~TStandardErrorPipe() {
    if (FSaved >= 0) {
      dup2(FSaved, STDERR_FILENO);
      close(FSaved);
    }
    for (int fd : FPipe)
      if (fd >= 0) close(fd);
  }
  TStandardErrorPipe(const TStandardErrorPipe&) = delete;
  TStandardErrorPipe& operator=(const TStandardErrorPipe&) = delete;

  bool Made() const { return FSaved >= 0; }
  // Fills the pipe through O_NONBLOCK, then takes the flag away again:
  // descriptor 2 shares this open file description.
  void Fill() {
    const int flags = fcntl(FPipe[1], F_GETFL);
    fcntl(FPipe[1], F_SETFL, flags | O_NONBLOCK);
    const std::vector<char> page(4096, 'x');
    while (write(FPipe[1], page.data(), page.size()) > 0) {
    }
    while (write(FPipe[1], page.data(), 1) > 0) {
    }
    fcntl(FPipe[1], F_SETFL, flags);
  }
  // All that was written to it so far.
  std::string Read() {
    char buffer[4096];
    for (ssize_t n; (n = read(FPipe[0], buffer, sizeof(buffer))) > 0;) FText.append(buffer, std::size_t(n));
    return FText;
  }
  // The flags of descriptor 2's open file description.
  static int Flags() { return fcntl(STDERR_FILENO, F_GETFL); }

 private:
  int FPipe[2] = {-1, -1};
  int FSaved = -1;
  std::string FText;
};

XInterprocess* AttachRaw(int32_t key) {
  const int id = shmget(key, 0, 0);
  if (id == -1) return nullptr;
  void* at = shmat(id, nullptr, 0);
  return at == reinterpret_cast<void*>(-1) ? nullptr : static_cast<XInterprocess*>(at);
}

VstMidiEvent Midi(int32_t delta, uint8_t status, uint8_t d1, uint8_t d2) {
  VstMidiEvent e{};
  e.type = kVstMidiType;
  e.byteSize = sizeof(VstMidiEvent);
  e.deltaFrames = delta;
  e.midiData[0] = status;
  e.midiData[1] = d1;
  e.midiData[2] = d2;
  return e;
}

// One effect made through the library entry, as a host holds it.
class TEffect {
 public:
  explicit TEffect(TAudioMasterCallback host = HostCallback) {
    TMainProc main = LoadedMain();
    if (main) E = main(host);
  }
  ~TEffect() { Close(); }
  TEffect(const TEffect&) = delete;
  TEffect& operator=(const TEffect&) = delete;

  AEffect* E = nullptr;
  std::vector<float> L, R;

  VstIntPtr Dispatch(int32_t opcode, int32_t index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f) {
    return E ? E->dispatcher(E, opcode, index, value, ptr, opt) : 0;
  }
  // open, sample rate, block size, resume: the usual start of a host.
  void Start(float rate, int32_t blockSize) {
    Dispatch(effOpen);
    Dispatch(effSetSampleRate, 0, 0, nullptr, rate);
    Dispatch(effSetBlockSize, 0, blockSize);
    Dispatch(effMainsChanged, 0, 1);
  }
  void Close() {
    if (!E) return;
    Dispatch(effClose);
    E = nullptr;
  }
  // One processReplacing call; the host's buffers start as prefill.
  void Process(int32_t frames, float prefill = 9.0f) {
    L.assign(static_cast<std::size_t>(frames), prefill);
    R.assign(static_cast<std::size_t>(frames), prefill);
    float* outputs[2] = {L.data(), R.data()};
    E->processReplacing(E, nullptr, outputs, frames);
  }
  void Send(std::vector<VstMidiEvent>& midi, std::vector<VstEvent*> extra = {}) {
    std::vector<VstEvent*> pointers;
    for (VstMidiEvent& m : midi) pointers.push_back(reinterpret_cast<VstEvent*>(&m));
    pointers.insert(pointers.end(), extra.begin(), extra.end());
    // The pointers follow the list head, as many as the host sends.
    std::vector<char> storage(sizeof(VstEvents) + sizeof(VstEvent*) * pointers.size());
    auto* list = reinterpret_cast<VstEvents*>(storage.data());
    list->numEvents = static_cast<int32_t>(pointers.size());
    for (std::size_t i = 0; i < pointers.size(); ++i) list->events[i] = pointers[i];
    Dispatch(effProcessEvents, 0, 0, list);
  }
  // The block number the last call delivered (channel 1 holds it + 1).
  int Block() const { return R.empty() ? -1 : static_cast<int>(R[0]) - 1; }
  // Calls until the server's first block arrives (the plug-in does not
  // hold the host for it); false when none came within about 5 s.
  bool FirstBlock(int32_t frames) {
    for (int i = 0; i < 500; ++i) {
      Process(frames);
      if (Block() >= 0) return true;
      usleep(10000);
    }
    return false;
  }
  std::vector<uint8_t> GetChunk() {
    void* data = nullptr;
    const auto size = Dispatch(effGetChunk, 0, 0, &data);
    if (size <= 0 || !data) return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
  }
};

bool AllEqual(const std::vector<float>& v, std::size_t from, std::size_t to, float value) {
  for (std::size_t i = from; i < to; ++i)
    if (v[i] != value) return false;
  return true;
}

// Frequency from the rising zero crossings (linear interpolation between
// the first and the last).
double MeasuredFrequency(const std::vector<float>& signal, double rate) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (std::size_t i = 1; i < signal.size(); ++i) {
    if (signal[i - 1] < 0.0f && signal[i] >= 0.0f) {
      const double t = static_cast<double>(i - 1) + signal[i - 1] / (signal[i - 1] - signal[i]);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

unsigned Checksum(const std::vector<uint8_t>& bytes) {
  unsigned sum = 0;
  for (uint8_t c : bytes) sum = sum * 31u + c;
  return sum;
}

std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
  return bytes;
}

// ------------------------------------------------------------------ tests

TEST(PluginClient, EntryGivesTheInstrumentRecord) {
  const std::string log = Configure({});
  ASSERT_NE(LoadedMain(), nullptr);
  {
    TEffect refused(SilentHost);  // answers 0 to audioMasterVersion
    EXPECT_EQ(refused.E, nullptr);
  }
  TEffect fx;
  ASSERT_NE(fx.E, nullptr);
  EXPECT_EQ(fx.E->magic, kEffectMagic);
  EXPECT_EQ(fx.E->numInputs, 0);
  EXPECT_EQ(fx.E->numOutputs, 2);
  EXPECT_EQ(fx.E->numParams, 1);
  EXPECT_EQ(fx.E->numPrograms, 0);
  EXPECT_EQ(fx.E->uniqueID, FourCharCode('M', 'X', '4', '1'));
  for (int32_t flag : {effFlagsIsSynth, effFlagsProgramChunks, effFlagsCanReplacing, effFlagsHasEditor})
    EXPECT_NE(fx.E->flags & flag, 0) << flag;
  char text[kVstMaxEffectNameLen + 1] = {};
  fx.Dispatch(effGetEffectName, 0, 0, text);
  EXPECT_STREQ(text, ("Morlix" + kBits).c_str());
  char param[kVstMaxParamStrLen + 1] = {};
  fx.Dispatch(effGetParamName, 0, 0, param);
  EXPECT_STREQ(param, ("Morlix" + kBits).c_str());
  EXPECT_EQ(fx.E->getParameter(fx.E, 0), 0.0f);
  ERect* rect = nullptr;
  EXPECT_EQ(fx.Dispatch(effEditGetRect, 0, 0, &rect), 1);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->right - rect->left, 256);
  EXPECT_EQ(rect->bottom - rect->top, 128);
  // "main" is the same entry.
  void* handle = dlopen((PluginDir() + "/Morlix" + kBits + ".so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(dlsym(handle, "main"), dlsym(handle, "VSTPluginMain"));
  dlclose(handle);
  // Nothing runs before the first open; without a server the effect is silent.
  fx.Process(64);
  EXPECT_TRUE(AllEqual(fx.L, 0, 64, 0.0f) && AllEqual(fx.R, 0, 64, 0.0f));
  fx.Close();
  EXPECT_TRUE(ReadLog(log).empty());
}

TEST(PluginClient, ExchangeIsOneBlockLate) {
  const std::string log = Configure({});
  TEffect fx;
  ASSERT_NE(fx.E, nullptr);
  fx.Start(48000.0f, 256);
  ASSERT_EQ(LoggedKeys(log).size(), 1u);
  EXPECT_EQ(ReadLog(log).front(), "args -Server -Key=" + std::to_string(LoggedKeys(log).front()));
  ASSERT_TRUE(WaitForLine(log, "rate 48000", kLogWaitMs)) << LogText(log);

  ASSERT_TRUE(fx.FirstBlock(256));  // takes whatever the server rendered first
  std::vector<float> sine;
  std::vector<int> blocks;
  for (int k = 1; k <= 24; ++k) {
    if (k == 3) {
      std::vector<VstMidiEvent> midi = {Midi(5, 0x90, 69, 100), Midi(7, 0x80, 69, 0)};
      fx.Send(midi);
    }
    fx.Process(256);
    ASSERT_GE(fx.Block(), 0) << "call " << k;
    ASSERT_TRUE(AllEqual(fx.R, 0, 256, fx.R[0]));
    blocks.push_back(fx.Block());
    sine.insert(sine.end(), fx.L.begin(), fx.L.end());
  }
  for (std::size_t k = 1; k < blocks.size(); ++k) EXPECT_EQ(blocks[k], blocks[k - 1] + 1);
  // Calls are numbered from 1 at blocks[0]: the events sent before call 3
  // go out with it and come back rendered in the block call 4 takes.
  EXPECT_NE(BlockLine(log, blocks[2]).find(" events 0 "), std::string::npos) << BlockLine(log, blocks[2]);
  EXPECT_NE(BlockLine(log, blocks[3]).find(" events 2 tempo 133 first 5 144 69 100 last 7 128 69 0"),
            std::string::npos)
      << BlockLine(log, blocks[3]);
  EXPECT_NE(BlockLine(log, blocks[4]).find(" events 0 "), std::string::npos) << BlockLine(log, blocks[4]);
  EXPECT_NEAR(MeasuredFrequency(sine, 48000.0), 440.0, 4.4);
}

struct TBlockCase {
  int32_t BlockSize;
  int32_t HostFrames;
  int32_t ServerFrames;  // what the server renders, and the host gets; the rest silence
};

// Each case after a suspend, a new block size and a resume: the server
// renders the call's frames, at most the declared block size and what the
// block's areas hold.
TEST(PluginClient, BlockSizesAndFramesDelivered) {
  const std::string log = Configure({});
  TEffect fx;
  ASSERT_NE(fx.E, nullptr);
  fx.Start(44100.0f, 512);
  ASSERT_TRUE(fx.FirstBlock(512));
  const TBlockCase cases[] = {
      {0, 300, 300},
      {512, 256, 256},
      {100000, 1000, 1000},
      {100000, 50000, 48000},
      {256, 512, 256},  // the host asks for more than it declared
  };
  for (const TBlockCase& c : cases) {
    SCOPED_TRACE("BlockSize " + std::to_string(c.BlockSize) + ", host " + std::to_string(c.HostFrames));
    fx.Dispatch(effMainsChanged, 0, 0);
    fx.Dispatch(effSetBlockSize, 0, c.BlockSize);
    fx.Dispatch(effMainsChanged, 0, 1);
    // Three calls that got a block (a call the server is late for gives
    // silence and no block: an emulated stand-in on a loaded machine can
    // be).
    for (int taken = 0, k = 0; taken < 3 && k < 300; ++k) {
      fx.Process(c.HostFrames);
      if (fx.Block() >= 0) ++taken;
    }
    ASSERT_GE(fx.Block(), 0);
    const std::string line = BlockLine(log, fx.Block());
    EXPECT_NE(line.find(" frames " + std::to_string(c.ServerFrames) + " "), std::string::npos) << line;
    const auto delivered = static_cast<std::size_t>(c.ServerFrames);
    EXPECT_EQ(std::count(fx.R.begin(), fx.R.begin() + delivered, 0.0f), 0);
    EXPECT_TRUE(AllEqual(fx.R, delivered, fx.R.size(), 0.0f));
    EXPECT_TRUE(AllEqual(fx.L, delivered, fx.L.size(), 0.0f));
    EXPECT_FALSE(AllEqual(fx.L, 0, delivered, 0.0f));
  }
}

// The largest step from a pure sinusoid of step w: x[n+1] - 2 cos (w) x[n]
// + x[n-1] is 0 for any phase and amplitude; a frame skipped, repeated or
// zeroed gives about the amplitude times w.
double SineBreak(const std::vector<float>& x, double w) {
  double worst = 0.0;
  for (std::size_t n = 1; n + 1 < x.size(); ++n)
    worst = std::max(worst, std::fabs(double(x[n + 1]) - 2.0 * std::cos(w) * x[n] + x[n - 1]));
  return worst;
}

// Hosts call with any frame count up to the block size they declared (at
// automation and loop points, or a JACK period below the declared size):
// the stand-in's continuous 440 Hz sine comes back without a break at
// its pitch, and no block the server renders is larger than declared.
TEST(PluginClient, CallsOfChangingSizeHearOneContinuousStream) {
  constexpr double kRate = 48000.0;
  const double w = 2.0 * M_PI * 440.0 / kRate;
  for (const int32_t declared : {256, 1024}) {
    SCOPED_TRACE("declared " + std::to_string(declared));
    const std::string log = Configure({});
    TEffect fx;
    ASSERT_NE(fx.E, nullptr);
    fx.Start(static_cast<float>(kRate), declared);
    ASSERT_TRUE(WaitForLine(log, "rate 48000", kLogWaitMs)) << LogText(log);
    ASSERT_TRUE(fx.FirstBlock(256));
    const int32_t pattern[] = {256, 100, 17, declared, 1, 64};
    std::vector<float> stream;
    int restarts = 0;
    for (int k = 0; stream.size() < 96000 && k < 20000; ++k) {
      fx.Process(pattern[k % 6]);
      if (AllEqual(fx.R, 0, fx.R.size(), 0.0f)) {
        // A late block (a loaded machine): the stream starts anew.
        stream.clear();
        ++restarts;
        continue;
      }
      ASSERT_EQ(std::count(fx.R.begin(), fx.R.end(), 0.0f), 0) << "call " << k;
      stream.insert(stream.end(), fx.L.begin(), fx.L.end());
    }
    ASSERT_GE(stream.size(), 96000u) << restarts << " late blocks";
    EXPECT_LT(SineBreak(stream, w), 1e-4);
    EXPECT_NEAR(MeasuredFrequency(stream, kRate), 440.0, 0.44);
    for (const std::string& line : LinesStarting(log, "block ")) {
      const auto at = line.find(" frames ");
      ASSERT_NE(at, std::string::npos);
      EXPECT_LE(std::atoi(line.c_str() + at + 8), declared) << line;
    }
    fx.Close();
  }
}

TEST(PluginClient, EventAndChunkLimits) {
  const std::string log = Configure({});
  TEffect fx;
  ASSERT_NE(fx.E, nullptr);
  fx.Start(44100.0f, 64);
  ASSERT_TRUE(fx.FirstBlock(64));

  // 1500 MIDI events and a SysEx one between two exchanges: the first 1024
  // MIDI events reach the block, the others are dropped.
  std::vector<VstMidiEvent> first, second;
  for (int i = 0; i < 1000; ++i) first.push_back(Midi(i, 0x90, static_cast<uint8_t>(i % 128), 100));
  for (int i = 1000; i < 1500; ++i) second.push_back(Midi(i, 0x90, static_cast<uint8_t>(i % 128), 100));
  VstEvent sysex{};
  sysex.type = kVstSysExType;
  sysex.byteSize = sizeof(VstEvent);
  fx.Send(first, {&sysex});
  fx.Send(second);
  fx.Process(64);
  fx.Process(64);
  EXPECT_NE(BlockLine(log, fx.Block()).find(" events 1024 tempo 133 first 0 144 0 100 last 1023 144 127 100"),
            std::string::npos)
      << BlockLine(log, fx.Block());
  fx.Process(64);
  EXPECT_NE(BlockLine(log, fx.Block()).find(" events 0 "), std::string::npos) << BlockLine(log, fx.Block());
  std::vector<VstMidiEvent> one = {Midi(3, 0xB0, 7, 64)};
  fx.Send(one, {&sysex});
  fx.Process(64);
  fx.Process(64);
  EXPECT_NE(BlockLine(log, fx.Block()).find(" events 1 tempo 133 first 3 176 7 64 last 3 176 7 64"),
            std::string::npos)
      << BlockLine(log, fx.Block());

  // The server's chunk, then chunks of 4096 (accepted) and 4097 bytes
  // (refused whole) from the host.
  const std::vector<uint8_t> initial = fx.GetChunk();
  ASSERT_EQ(initial.size(), 264u);
  EXPECT_EQ(initial[255], 255);
  std::vector<uint8_t> full = Pattern(4096, 1);
  EXPECT_EQ(fx.Dispatch(effSetChunk, 0, 4096, full.data()), 1);
  EXPECT_EQ(fx.GetChunk(), full);
  std::vector<uint8_t> tooLarge = Pattern(4097, 2);
  EXPECT_EQ(fx.Dispatch(effSetChunk, 0, 4097, tooLarge.data()), 0);
  EXPECT_EQ(fx.GetChunk(), full);
  EXPECT_EQ(LinesStarting(log, "setchunk ").size(), 1u);
  EXPECT_EQ(LinesStarting(log, "setchunk ").front(), "setchunk 4096 " + std::to_string(Checksum(full)));

  // The server reported the change: the next exchange tells the host.
  Automations.clear();
  fx.Process(64);
  ASSERT_EQ(Automations.size(), 1u);
  EXPECT_EQ(Automations[0].Effect, fx.E);
  EXPECT_EQ(Automations[0].Index, 0);
  EXPECT_EQ(Automations[0].Value, 0.0f);
  fx.Process(64);
  EXPECT_EQ(Automations.size(), 1u);
}

TEST(PluginClient, RateAndChunkSetBeforeOpenReachTheServerInOrder) {
  const std::string log = Configure({});
  TEffect fx;
  ASSERT_NE(fx.E, nullptr);
  std::vector<uint8_t> chunk = Pattern(264, 9);
  fx.Dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
  EXPECT_EQ(fx.Dispatch(effSetChunk, 0, 264, chunk.data()), 1);
  EXPECT_EQ(fx.GetChunk(), chunk);  // kept, not yet sent
  fx.Dispatch(effOpen);
  ASSERT_TRUE(WaitForLine(log, "setchunk", kLogWaitMs));
  std::vector<std::string> commands;
  for (const std::string& line : ReadLog(log))
    if (StartsWith(line, "rate ") || StartsWith(line, "setchunk ")) commands.push_back(line);
  EXPECT_EQ(commands, (std::vector<std::string>{"rate 48000", "setchunk 264 " + std::to_string(Checksum(chunk))}));
  EXPECT_EQ(fx.GetChunk(), chunk);

  fx.Dispatch(effSetSampleRate, 0, 0, nullptr, 0.0f);
  fx.Dispatch(effSetSampleRate, 0, 0, nullptr, std::numeric_limits<float>::quiet_NaN());
  fx.Dispatch(effSetSampleRate, 0, 0, nullptr, -5.0f);
  const auto rates = LinesStarting(log, "rate ");
  EXPECT_EQ(rates, (std::vector<std::string>{"rate 48000", "rate 44100"}));
}

// A chunk an earlier process left in a segment (here one of 10 bytes, as a
// refused one would stay) is never handed to the host: a fresh instance
// that attaches that segment has no chunk before its open, and after it
// only the chunk its own server gives.
TEST(PluginClient, ChunkLeftInTheSegmentIsNotAFreshInstancesChunk) {
  const std::string log = Configure({});
  TEffect first;
  ASSERT_NE(first.E, nullptr);
  first.Dispatch(effOpen);
  ASSERT_EQ(LoggedKeys(log).size(), 1u);
  const int32_t next = LoggedKeys(log)[0] + 1;  // the next instance's key
  {
    PXInterprocess left = nullptr;
    ASSERT_TRUE(OpenSharedMemory(left, next));
    const std::vector<uint8_t> garbage = Pattern(10, 3);
    ASSERT_TRUE(WriteChunkArgument(*left, garbage.data(), 10));
    MarkServerEnded(*left, true);
    CloseSharedMemory(left);
  }
  TEffect fx;
  ASSERT_NE(fx.E, nullptr);
  EXPECT_TRUE(fx.GetChunk().empty());
  fx.Dispatch(effOpen);
  ASSERT_EQ(LoggedKeys(log).size(), 2u);
  ASSERT_EQ(LoggedKeys(log)[1], next);
  std::vector<uint8_t> served(264);
  for (std::size_t i = 0; i < served.size(); ++i) served[i] = static_cast<uint8_t>(i & 0xFF);
  EXPECT_EQ(fx.GetChunk(), served);  // the stand-in's chunk
}

TEST(PluginClient, CommandSevenAndEditorRequests) {
  const std::string log = Configure({});
  TEffect fx;
  ASSERT_NE(fx.E, nullptr);
  fx.Start(44100.0f, 64);
  const auto keys = LoggedKeys(log);
  const auto pids = LoggedPids(log);
  ASSERT_EQ(keys.size(), 1u);
  ASSERT_EQ(pids.size(), 1u);
  XInterprocess* b = AttachRaw(keys[0]);
  ASSERT_NE(b, nullptr);
  // An unknown code in the slot: the server only clears Pending, and the
  // plug-in's next command waits for the slot instead of overwriting it.
  StoreRelaxed(b->Command, int32_t{7});
  StoreRelease(b->Pending, int32_t{1});
  kill(pids[0], SIGUSR1);
  fx.Dispatch(effSetSampleRate, 0, 0, nullptr, 22050.0f);
  EXPECT_EQ(LoadAcquire(b->Pending), 0);
  shmdt(b);

  fx.Dispatch(effEditOpen);
  fx.Dispatch(effEditClose);
  ASSERT_TRUE(WaitForLine(log, "hide", kLogWaitMs));
  std::vector<std::string> commands;
  for (const std::string& line : ReadLog(log))
    if (StartsWith(line, "command ") || StartsWith(line, "rate ") || line == "show" || line == "hide")
      commands.push_back(line);
  EXPECT_EQ(commands, (std::vector<std::string>{"rate 44100", "command 7", "rate 22050", "show", "hide"}));
}

TEST(PluginClient, ASlowCommandTimesOutAndIsNeverOverwritten) {
  TSetup setup;
  setup.Mode = "slow";  // engine commands take 3 s each
  setup.Wait = 8;
  const std::string log = Configure(setup);
  TEffect fx;
  ASSERT_NE(fx.E, nullptr);
  fx.Dispatch(effOpen);
  // The open's own fetch of the server's chunk is over first (3 s).
  ASSERT_TRUE(WaitForLine(log, "getchunk", kLogWaitMs));
  // The first times out after 2 s; the second waits until the server has
  // finished the first and only then takes the slot.
  fx.Dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
  fx.Dispatch(effSetSampleRate, 0, 0, nullptr, 96000.0f);
  ASSERT_TRUE(WaitForLine(log, "rate 96000", kLogWaitMs));
  EXPECT_EQ(LinesStarting(log, "rate "), (std::vector<std::string>{"rate 48000", "rate 96000"}));
  const auto pids = LoggedPids(log);
  fx.Close();
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(ProcessGone(pids[0]));
}

TEST(PluginClient, LateBlockGivesSilenceAndKeepsTheEvents) {
  TSetup setup;
  setup.Mode = "warmup";
  setup.WarmUpMs = 1500;
  setup.Sleep = 300000;  // no poll rounds at all: a late block returns at once
  const std::string log = Configure(setup);
  TEffect fx;
  ASSERT_NE(fx.E, nullptr);
  fx.Start(44100.0f, 128);
  std::vector<VstMidiEvent> note = {Midi(0, 0x90, 60, 100)};
  fx.Send(note);
  fx.Process(128);  // during the warm-up
  EXPECT_TRUE(AllEqual(fx.L, 0, 128, 0.0f));
  EXPECT_TRUE(AllEqual(fx.R, 0, 128, 0.0f));
  int calls = 0;
  do {
    usleep(10000);
    fx.Process(128);
  } while (fx.Block() < 0 && ++calls < 500);
  ASSERT_GE(fx.Block(), 0);
  // The call that took the first block sent the note with its release.
  bool found = false;
  for (int i = 0; i <= kLogWaitMs / 10 && !found; ++i) {
    for (const std::string& line : LinesStarting(log, "block "))
      found = found || line.find(" events 1 tempo 133 first 0 144 60 100") != std::string::npos;
    if (!found) usleep(10000);
  }
  EXPECT_TRUE(found) << LogText(log);
}

// A server that ends right after every start: the host's suspend and
// resume start a new one, but not again and again: after a quick death the
// next start waits a pause that doubles.  Meanwhile every call is silent.
TEST(PluginClient, AServerThatDiesAtOnceIsNotRestartedInALoop) {
  TSetup setup;
  setup.Mode = "die";
  const std::string log = Configure(setup);
  TEffect fx;
  ASSERT_NE(fx.E, nullptr);
  fx.Start(48000.0f, 256);
  ASSERT_TRUE(WaitForLine(log, "pid ", kLogWaitMs)) << LogText(log);
  int64_t start = 0, now = 0;
  GetMicroseconds(start);
  bool silent = true;
  do {
    for (int i = 0; i < 10; ++i) {
      fx.Process(256);
      silent = silent && AllEqual(fx.L, 0, 256, 0.0f) && AllEqual(fx.R, 0, 256, 0.0f);
    }
    fx.Dispatch(effMainsChanged, 0, 0);
    fx.Dispatch(effMainsChanged, 0, 1);
    GetMicroseconds(now);
  } while (now - start < 1500000);
  EXPECT_TRUE(silent);
  // The first start, one at once after its death, one after the first
  // pause of a second.
  const std::size_t starts = LinesStarting(log, "pid ").size();
  EXPECT_GE(starts, 2u) << LogText(log);
  EXPECT_LE(starts, 3u) << LogText(log);
  fx.Close();
  for (const pid_t pid : LoggedPids(log)) EXPECT_TRUE(ProcessGone(pid)) << pid;
}

// A lost server replaced by one that never announces itself (it hangs):
// the first resume waits one [Server] Wait and starts that one server,
// which is then ended.  That failed start is a quick death whose pause
// counts from its end: the next rounds of suspend and resume, within the
// pause, return at once, start nothing and are silent.  Nothing is left
// running.
TEST(PluginClient, AReplacementThatNeverAnnouncesIsNotRetriedAtEveryResume) {
  TSetup setup;
  setup.Wait = 3;
  const std::string first = Configure(setup);
  TEffect fx;
  ASSERT_NE(fx.E, nullptr);
  fx.Start(48000.0f, 256);
  ASSERT_TRUE(fx.FirstBlock(256));
  const std::vector<pid_t> served = LoggedPids(first);
  ASSERT_EQ(served.size(), 1u);
  ASSERT_TRUE(KillServer(served[0]));
  TSetup hanging = setup;
  hanging.Mode = "mute";
  const std::string second = Configure(hanging);

  const int64_t before = NowMs();
  fx.Dispatch(effMainsChanged, 0, 0);
  fx.Dispatch(effMainsChanged, 0, 1);
  const int64_t firstResume = NowMs() - before;
  ASSERT_EQ(LoggedPids(second).size(), 1u) << LogText(second);
  // One wait of 3 s, not two.
  EXPECT_LT(firstResume, 2 * setup.Wait * 1000);
  EXPECT_TRUE(ProcessGone(LoggedPids(second)[0]));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int64_t start = NowMs();
    fx.Dispatch(effMainsChanged, 0, 0);
    fx.Dispatch(effMainsChanged, 0, 1);
    fx.Process(256);
    EXPECT_TRUE(AllEqual(fx.L, 0, 256, 0.0f) && AllEqual(fx.R, 0, 256, 0.0f));
    // A start would hold the round for the whole wait.
    EXPECT_LT(NowMs() - start, setup.Wait * 1000 / 2);
    EXPECT_EQ(LoggedPids(second).size(), 1u) << LogText(second);
  }
  fx.Close();
  for (const std::string& log : {first, second})
    for (const pid_t pid : LoggedPids(log)) EXPECT_TRUE(ProcessGone(pid)) << pid;
}

// The line that tells of a lost server is never written on a host thread:
// with standard error a full pipe that nobody reads, the host's calls
// after the loss (audio, editor idle, chunk, rate, suspend, resume, close)
// all return, and the descriptor's flags are not changed under the host.
TEST(PluginClient, ALostServerLineNeverBlocksTheHost) {
  const std::string log = Configure({});
  TEffect fx;
  ASSERT_NE(fx.E, nullptr);
  fx.Start(48000.0f, 256);
  ASSERT_TRUE(fx.FirstBlock(256));
  const std::vector<pid_t> pids = LoggedPids(log);
  ASSERT_EQ(pids.size(), 1u);
  std::atomic<bool> done{false};
  {
    TStandardErrorPipe error;
    ASSERT_TRUE(error.Made());
    error.Fill();
    const int flags = TStandardErrorPipe::Flags();
    ASSERT_EQ(kill(pids[0], SIGKILL), 0);
    // The watcher's round reaps it and then tries to tell.
    for (int i = 0; i <= kLogWaitMs / 10 && !Reaped(pids[0]); ++i) usleep(10000);
    std::thread host([&] {
      for (int k = 0; k < 3; ++k) fx.Process(256);
      fx.Dispatch(effEditIdle);
      fx.GetChunk();
      fx.Dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
      fx.Dispatch(effMainsChanged, 0, 0);
      fx.Dispatch(effMainsChanged, 0, 1);
      fx.Process(256);
      fx.Close();
      done.store(true);
    });
    // A blocked call holds the thread until somebody reads the pipe.
    for (int i = 0; i <= 2 * kLogWaitMs / 10 && !done.load(); ++i) usleep(10000);
    EXPECT_TRUE(done.load()) << "a host call blocks on standard error";
    while (!done.load()) {
      error.Read();
      usleep(10000);
    }
    host.join();
    EXPECT_EQ(TStandardErrorPipe::Flags(), flags);
    EXPECT_TRUE(WatchThreadsGone());
  }
  for (const pid_t pid : LoggedPids(log)) EXPECT_TRUE(ProcessGone(pid)) << pid;
}

// A lost server is told of and reaped within a few seconds whatever the
// host calls: also when it makes only audio calls (a host with the editor
// closed) or none at all.
TEST(PluginClient, ALostServerIsToldAndReapedWithoutHostCalls) {
  for (const bool audioCalls : {true, false}) {
    SCOPED_TRACE(audioCalls ? "audio calls only" : "no calls");
    ASSERT_TRUE(WatchThreadsGone());  // those of the effects before
    const std::string log = Configure({});
    TEffect fx;
    ASSERT_NE(fx.E, nullptr);
    fx.Start(48000.0f, 256);
    ASSERT_TRUE(fx.FirstBlock(256));
    const std::vector<pid_t> pids = LoggedPids(log);
    ASSERT_EQ(pids.size(), 1u);
    const std::string line = "(process " + std::to_string(pids[0]) + ") has ended";
    EXPECT_EQ(WatchThreads(), 1);  // one for the instance
    TStandardErrorPipe error;
    ASSERT_TRUE(error.Made());
    ASSERT_EQ(kill(pids[0], SIGKILL), 0);
    bool told = false, reaped = false;
    for (int i = 0; i <= kLogWaitMs / 10 && !(told && reaped); ++i) {
      if (audioCalls) fx.Process(256);
      usleep(10000);
      told = error.Read().find(line) != std::string::npos;
      reaped = Reaped(pids[0]);
    }
    EXPECT_TRUE(told) << error.Read();
    EXPECT_TRUE(reaped);
    // Told once.
    const std::string text = error.Read();
    EXPECT_EQ(text.find(line), text.rfind(line)) << text;
    fx.Close();
    EXPECT_TRUE(WatchThreadsGone());  // none left after the close
  }
}

// A change the server reports (its editor, its patch browser) is fetched
// at the host's next editor idle and kept: when the server is then lost,
// getChunk still gives that state.  A fresh instance without a server gives
// nothing (no other instance's bytes).
TEST(PluginClient, AReportedChangeIsKeptForALostServer) {
  const std::string log = Configure({});
  TEffect fx;
  ASSERT_NE(fx.E, nullptr);
  fx.Start(48000.0f, 256);
  ASSERT_TRUE(fx.FirstBlock(256));
  XInterprocess* b = AttachRaw(LoggedKeys(log).front());
  ASSERT_NE(b, nullptr);
  const std::size_t fetched = LinesStarting(log, "getchunk").size();  // the open's
  MarkChanged(*b);  // as the server's change hook does
  for (int i = 0; i < 3; ++i) fx.Process(256);
  fx.Dispatch(effEditIdle);
  for (int i = 0; i <= kLogWaitMs / 10 && LinesStarting(log, "getchunk").size() == fetched; ++i) usleep(10000);
  ASSERT_EQ(LinesStarting(log, "getchunk").size(), fetched + 1) << LogText(log);
  const std::vector<pid_t> pids = LoggedPids(log);
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_EQ(kill(pids[0], SIGKILL), 0);
  usleep(100000);
  fx.Process(256);
  const std::vector<uint8_t> kept = fx.GetChunk();
  ASSERT_EQ(kept.size(), 264u);
  for (std::size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], static_cast<uint8_t>(i & 0xFF)) << i;
  EXPECT_TRUE(ProcessGone(pids[0]));
  shmdt(b);
}

// A server that ends while the plug-in is switched off, or while a command
// waits for it (here a setChunk of a project being loaded), is lost like
// one that ends while it plays: the first switch-on starts a new one with
// the kept state.  A fresh instance has the state of its server from the
// start, also when the host never asked for it before the loss.
TEST(PluginClient, AServerLostWhileSwitchedOffOrInACommandComesBackAtTheFirstResume) {
  const std::vector<uint8_t> standIn = [] {
    std::vector<uint8_t> bytes(264);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i & 0xFF);
    return bytes;
  }();
  std::vector<uint8_t> project = Pattern(264, 5);
  for (const bool inCommand : {false, true}) {
    SCOPED_TRACE(inCommand ? "killed during setChunk" : "killed while switched off");
    TSetup setup;
    if (inCommand) setup.Mode = "slow";  // the command is still running when the server dies
    const std::string first = Configure(setup);
    TEffect fx;
    ASSERT_NE(fx.E, nullptr);
    if (inCommand) {
      fx.Dispatch(effOpen);
      ASSERT_TRUE(WaitForLine(first, "getchunk", kLogWaitMs)) << LogText(first);
      usleep(100000);  // the stand-in takes the next command at once
    } else {
      fx.Start(48000.0f, 256);
      ASSERT_TRUE(fx.FirstBlock(256));
      fx.Dispatch(effMainsChanged, 0, 0);
    }
    const std::vector<pid_t> pids = LoggedPids(first);
    ASSERT_EQ(pids.size(), 1u);
    if (inCommand) {
      pid_t victim = pids[0];
      std::thread killer([victim] {
        usleep(300000);
        kill(victim, SIGKILL);
      });
      EXPECT_EQ(fx.Dispatch(effSetChunk, 0, 264, project.data()), 1);
      killer.join();
    } else {
      ASSERT_EQ(kill(pids[0], SIGKILL), 0);
      usleep(100000);
      EXPECT_EQ(fx.GetChunk(), standIn);  // kept from the server's first answer
    }
    const std::string second = Configure({});
    fx.Dispatch(effMainsChanged, 0, 1);
    ASSERT_TRUE(WaitForLine(second, "pid ", kLogWaitMs)) << LogText(first);
    EXPECT_TRUE(ProcessGone(pids[0]));
    if (inCommand) {
      EXPECT_EQ(LinesStarting(second, "setchunk "),
                (std::vector<std::string>{"setchunk 264 " + std::to_string(Checksum(project))}));
      fx.Dispatch(effSetBlockSize, 0, 256);
    }
    ASSERT_TRUE(fx.FirstBlock(256)) << LogText(second);
    EXPECT_FALSE(AllEqual(fx.L, 0, 256, 0.0f));
    fx.Close();
    for (const pid_t pid : LoggedPids(second)) EXPECT_TRUE(ProcessGone(pid)) << pid;
  }
}

// A host that changes the block size from another thread while it
// processes (VST 2 forbids it; the client must still keep the block's
// protocol): blocks are cut short, and a call may give up asking for more
// before it has all its frames.  It never writes events into, or releases,
// a block the server is rendering: every event sent reaches the server
// once, and no older block's frames are played after a newer one's.
TEST(PluginClient, ABlockSizeChangedWhileProcessingLosesNoEvents) {
  TSetup setup;
  setup.Mode = "lag";
  const std::string log = Configure(setup);
  TEffect fx;
  ASSERT_NE(fx.E, nullptr);
  fx.Start(48000.0f, 256);
  ASSERT_TRUE(fx.FirstBlock(256));
  std::atomic<bool> done{false};
  std::thread host([&] {
    for (int k = 0; !done.load(); ++k) {
      fx.Dispatch(effSetBlockSize, 0, k % 2 ? 256 : 1);
      usleep(200);
    }
  });
  constexpr int kCalls = 300;
  float lastTag = 0.0f;
  bool ordered = true;
  for (int k = 0; k < kCalls; ++k) {
    std::vector<VstMidiEvent> note = {Midi(0, k % 2 ? 0x80 : 0x90, static_cast<uint8_t>(k % 128), 100)};
    fx.Send(note);
    fx.Process(256);
    for (float tag : fx.R) {
      if (tag == 0.0f) continue;  // a cut call's silence
      ordered = ordered && tag >= lastTag;
      lastTag = tag;
    }
  }
  done.store(true);
  host.join();
  fx.Dispatch(effSetBlockSize, 0, 256);
  for (int k = 0; k < 4; ++k) fx.Process(256);  // the last events' block
  fx.Close();
  int received = 0;
  for (const std::string& line : LinesStarting(log, "block ")) {
    const auto at = line.find(" events ");
    if (at != std::string::npos) received += std::atoi(line.c_str() + at + 8);
  }
  EXPECT_EQ(received, kCalls);
  EXPECT_TRUE(ordered);
}

TEST(PluginClient, TwoInstancesUseTwoKeysAndTwoServers) {
  const std::string log = Configure({});
  TEffect a, b;
  ASSERT_NE(a.E, nullptr);
  ASSERT_NE(b.E, nullptr);
  a.Start(44100.0f, 128);
  b.Start(44100.0f, 128);
  const auto keys = LoggedKeys(log);
  auto pids = LoggedPids(log);
  ASSERT_EQ(keys.size(), 2u);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_EQ(keys[1], keys[0] + 1);
  EXPECT_NE(pids[0], pids[1]);
  EXPECT_NE(shmget(keys[0], 0, 0), shmget(keys[1], 0, 0));
  ASSERT_TRUE(a.FirstBlock(128));
  ASSERT_TRUE(b.FirstBlock(128));
  for (int k = 0; k < 4; ++k) {
    a.Process(128);
    b.Process(128);
  }
  EXPECT_FALSE(AllEqual(a.L, 0, 128, 0.0f));
  EXPECT_FALSE(AllEqual(b.L, 0, 128, 0.0f));

  // A key that another client's live server holds is skipped.
  PXInterprocess held = nullptr;
  ASSERT_TRUE(OpenSharedMemory(held, keys[1] + 1));
  {
    TEffect c;
    ASSERT_NE(c.E, nullptr);
    c.Dispatch(effOpen);
    const auto all = LoggedKeys(log);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2], keys[1] + 2);
    pids = LoggedPids(log);
  }
  CloseSharedMemory(held);
  a.Close();
  b.Close();
  ASSERT_EQ(pids.size(), 3u);
  for (pid_t pid : pids) EXPECT_TRUE(ProcessGone(pid)) << pid;
}

struct TEndCase {
  const char* Mode;
  int WarmUpMs;
  bool Announces;
  bool Quits;  // the server takes the quit command and ends by itself
};

TEST(PluginClient, ClosedPluginLeavesNoProcessAndNoZombie) {
  const TEndCase cases[] = {
      {"normal", 0, true, true},
      {"warmup", 5000, true, true},  // the host closes during the warm-up
      {"deaf", 0, true, false},      // hears nothing, ignores SIGTERM
      {"mute", 0, false, false},     // never announces itself
  };
  for (const TEndCase& c : cases) {
    SCOPED_TRACE(c.Mode);
    TSetup setup;
    setup.Mode = c.Mode;
    setup.WarmUpMs = c.WarmUpMs;
    setup.Wait = 1;
    const std::string log = Configure(setup);
    TEffect fx;
    ASSERT_NE(fx.E, nullptr);
    fx.Start(44100.0f, 64);
    const auto pids = LoggedPids(log);
    ASSERT_EQ(pids.size(), 1u);
    if (!c.Announces) {
      EXPECT_TRUE(ProcessGone(pids[0]));  // not kept after the start wait
      fx.Process(64);
      EXPECT_TRUE(AllEqual(fx.L, 0, 64, 0.0f));
    }
    fx.Close();
    EXPECT_TRUE(ProcessGone(pids[0]));
    const auto lines = ReadLog(log);
    EXPECT_EQ(!LinesStarting(log, "quit").empty(), c.Quits);
    EXPECT_EQ(!LinesStarting(log, "ended").empty(), c.Quits);
  }
}

TEST(PluginClient, NoServerProgramMeansSilenceAndNothingSent) {
  const std::string log = Configure({});
  ASSERT_NE(LoadedMain(), nullptr);
  fs::remove(ServerCopy());
  {
    TEffect fx;
    ASSERT_NE(fx.E, nullptr);
    fx.Start(44100.0f, 64);
    fx.Process(64);
    EXPECT_TRUE(AllEqual(fx.L, 0, 64, 0.0f));
    EXPECT_TRUE(fx.GetChunk().empty());  // a fresh segment holds no chunk
    fx.Dispatch(effEditOpen);
  }
  CopyServer();
  EXPECT_TRUE(ReadLog(log).empty());
}

}  // namespace
