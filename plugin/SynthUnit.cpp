#include "plugin/SynthUnit.h"

#include <cxxabi.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/SharedWaitUnit.h"
#include "common/CommonUnit.h"
#include "common/IniFile.h"

inline namespace VstPlugin {

std::atomic<int32_t> InstanceCount{0};

std::string GetPluginProductName() { return ProductName; }

namespace {

// Lowers word to value when value is smaller.
void AtomicMin(std::atomic<int32_t>& word, int32_t value) {
  int32_t seen = word.load();
  while (value < seen && !word.compare_exchange_weak(seen, value)) {
  }
}

// Wakes the server when the word changed: it may wait for State to serve.
void SetStateBits(XInterprocess& b, int32_t bits) {
  const int32_t state = LoadRelaxed(b.State);
  if ((state | bits) == state) return;
  StoreRelaxed(b.State, state | bits);
  WakeWord(b.State);
}

// Zeroes frames [from, frames) of each of the channels that exist.
void SilenceChannels(float** outputs, int32_t channels, int32_t from, int32_t frames) {
  if (!outputs || from >= frames) return;
  for (int32_t c = 0; c < channels; ++c) {
    if (outputs[c])
      std::memset(outputs[c] + from, 0, sizeof(float) * static_cast<std::size_t>(frames - from));
  }
}

// An executable regular file.
bool IsProgram(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool NoArguments(XInterprocess&) { return true; }

constexpr int32_t kSecondNs = 1000000000;
// The round of the command, start and close waits.
constexpr int64_t kMillisecondNs = 1000000;

}  // namespace

// ------------------------------------------------------------ TRenderedFrames

void TRenderedFrames::Reset(int32_t blockSize, int32_t frames) {
  const int32_t block = ClampFrames(blockSize);
  FLeastBlock.store(block > 0 ? block : kNone);
  FFrames.store(ClampFrames(frames));
}

void TRenderedFrames::NoteBlockSize(int32_t blockSize) {
  const int32_t block = ClampFrames(blockSize);
  if (block > 0) AtomicMin(FLeastBlock, block);
}

int32_t TRenderedFrames::Limit() const { return std::min(FLeastBlock.load(), FFrames.load()); }

// -------------------------------------------------------------------- XEditor

namespace {
constexpr ERect kEditorRect{0, 0, 128, 256};  // top, left, bottom, right
}

XEditor::XEditor(XSynthesizer* effect) : AEffEditor(effect), FSynth(effect) { Rect = kEditorRect; }

int32_t XEditor::GetRect(ERect** rect) {
  Rect = kEditorRect;
  if (rect) *rect = &Rect;
  return 1;
}

int32_t XEditor::Open(void*) {
  FSynth->ShowEditor();
  return 1;
}

void XEditor::Close() { FSynth->HideEditor(); }

void XEditor::Idle() { FSynth->RefreshKeptChunk(); }

// --------------------------------------------------------------- XSynthesizer

XPlugin* XSynthesizer::Create(TAudioMasterCallback audioMaster) { return new XSynthesizer(audioMaster); }

XSynthesizer::XSynthesizer(TAudioMasterCallback audioMaster) : XPlugin(audioMaster, 0, 1) {
  SetNumInputs(NumberOfInputs);
  SetNumOutputs(NumberOfOutputs);
  CanProcessReplacing(true);
  IsSynth(true);
  SetUniqueID(FourCharCode('M', 'X', '4', '1'));
  ProgramsAreChunks(true);
  Suspend();
  SetEditor(new XEditor(this));
  ReadSettings();
  AttachBlock();
  FQueue.Reserve(std::min(NumberOfOutputs, SharedOutputChannels), SharedMaxFrames);
}

XSynthesizer::~XSynthesizer() {
  // No round may run while the object goes.
  FWatch.Stop();
  try {
    StopServer();
    if (Block) StoreRelaxed(Block->State, int32_t{0});
    EndServer();
  } catch (...) {
    // A destructor must not throw; the server is gone either way.
  }
  // Not kept attached: a host that makes and frees many instances (a
  // plug-in scan) would otherwise fill its address space with 4 MiB
  // mappings.  The segment itself stays for the next run.
  CloseSharedMemory(Block);
}

void XSynthesizer::ReadSettings() {
  int32_t key = DefaultServerKey;
  int32_t waitSeconds = DefaultServerWaitSeconds;
  int32_t sleepMicroseconds = DefaultPollSleepMicroseconds;
  try {
    const TMemIniFile ini(IniPath);
    key = ini.ReadInteger("Server", "Key", key);
    waitSeconds = ini.ReadInteger("Server", "Wait", waitSeconds);
    sleepMicroseconds = ini.ReadInteger("Audio", "Sleep", sleepMicroseconds);
  } catch (abi::__forced_unwind&) {
    throw;  // a cancelled thread must go on unwinding
  } catch (...) {
    // An unreadable file gives the defaults.
  }
  waitSeconds = std::max(waitSeconds, int32_t{1});
  sleepMicroseconds = std::max(sleepMicroseconds, int32_t{1});
  Wait = static_cast<int32_t>(std::min<int64_t>(int64_t{waitSeconds} * 1000, INT32_MAX));
  const int64_t sleepNs = int64_t{sleepMicroseconds} * 1000;
  PollSleep.tv_sec = static_cast<time_t>(sleepNs / kSecondNs);
  PollSleep.tv_nsec = static_cast<long>(sleepNs % kSecondNs);
  Polls = static_cast<int32_t>(ReadyPollBudgetNanoseconds / sleepNs);
  const int32_t instance = InstanceCount.fetch_add(1);
  Key = static_cast<int32_t>(static_cast<uint32_t>(key) + static_cast<uint32_t>(instance));
}

void XSynthesizer::AttachBlock() {
  // A segment that a live server of another client holds is not ours to
  // share: its commands and blocks would mix with ours.
  Key = NextFreeSharedMemoryKey(Key);
  if (SharedMemoryKeyInUse(Key)) return;
  if (!OpenSharedMemory(Block, Key)) {
    Block = nullptr;
    return;
  }
  StoreRelease(Block->ServerPid, int32_t{0});
  MarkServerEnded(*Block, false);
  // Suspended until opened; a State left by an earlier run must not let a
  // new server render before this object processes.
  StoreRelaxed(Block->State, int32_t{0});
  // A chunk an earlier process left here (perhaps one its server refused)
  // is not this object's state: nothing is read from the area before our
  // own server has written to it.
  StoreRelaxed(Block->ChunkSize, int32_t{0});
  std::memset(Block->Chunk, 0, sizeof(Block->Chunk));
  FRendered.Reset(LoadRelaxed(Block->BlockSize), LoadRelaxed(Block->Frames));
}

bool XSynthesizer::ServerServing() const {
  const int32_t id = FServerId.load(std::memory_order_acquire);
  return Block && id != 0 && !FQuitPosted.load() && !FServerLost.load() && ReadServerPid(*Block) == id;
}

bool XSynthesizer::ServerUp() {
  // A lost server is reaped here, off the audio thread.
  if (FServerLost.load()) ServerProcess.Running();
  if (!ServerServing()) return false;
  if (ServerProcess.Running() && ServerProcess.Pid() == FServerId.load()) return true;
  LoseServer();
  return false;
}

bool XSynthesizer::ServerAlive() const {
  const pid_t id = FServerId.load(std::memory_order_acquire);
  if (id == 0 || !Block || ServerHasEnded(*Block)) return false;
  // WNOWAIT leaves the child for TServerProcess to reap; ECHILD means it
  // was reaped already (here, or by a host that reaps all its children).
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == EINTR;
  return info.si_pid == 0;
}

void XSynthesizer::LoseServer() {
  if (FQuitPosted.load() || FServerLost.exchange(true)) return;
  // The watcher tells it (the audio thread only counts).
  FLostPid.store(FServerId.load());
  FLosses.fetch_add(1, std::memory_order_release);
}

void XSynthesizer::WatchServer() {
  {
    // Not inside a command or a restart's reset: the server it looks at
    // is the one they left.
    std::lock_guard<std::mutex> lock(CommandLock);
    ServerUp();
  }
  TellLostServer();
}

void XSynthesizer::TellLostServer() {
  const uint32_t losses = FLosses.load(std::memory_order_acquire);
  if (losses == FLossesTold) return;
  char line[256];
  const int length = std::snprintf(line, sizeof(line),
                                   "%s: the engine server (process %d) has ended; the plug-in plays silence "
                                   "until it is switched off and on again\n",
                                   EffectName.c_str(), static_cast<int>(FLostPid.load()));
  const std::size_t size = static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(sizeof(line)) - 1));
  // A line that finds no room is tried again on the next rounds, for a
  // while; a descriptor that takes nothing gets nothing.
  if (WriteWithoutBlocking(STDERR_FILENO, line, size) == TLineWrite::Later && ++FLineRounds < LostLineRounds)
    return;
  FLossesTold = losses;
  FLineRounds = 0;
}

void XSynthesizer::NoteIfGone() {
  if (!ServerProcess.Running()) LoseServer();
}

bool XSynthesizer::WaitForServer() {
  if (!Block) return true;
  AwaitWord(
      Block->Pending, [](int32_t pending) { return pending == 0; }, kMillisecondNs,
      int64_t{CommandWaitRounds} * kMillisecondNs, [this] { return ServerProcess.Running(); });
  return !CommandPending(*Block);
}

template <typename WriteArguments, typename ReadResult>
bool XSynthesizer::PostCommand(int32_t code, WriteArguments writeArguments, ReadResult readResult) {
  std::lock_guard<std::mutex> lock(CommandLock);
  if (!ServerUp()) return false;
  // The slot must be free: a command the server has not finished yet is
  // never overwritten, neither its code nor its arguments.  A server that
  // ends during a wait is lost like one that ends while it renders.
  if (!WaitForServer()) {
    NoteIfGone();
    return false;
  }
  if (!writeArguments(*Block)) return false;
  if (code == QuitCommand) FQuitPosted.store(true);
  PostCommandWord(*Block, code);
  if (!ServerProcess.Signal(SIGUSR1)) {
    NoteIfGone();
    return false;
  }
  if (!IsEngineCommand(code)) return true;
  if (WaitForServer()) {
    // Still under the lock: no other thread's command rewrites the areas
    // while the result is read.
    readResult(*Block);
    return true;
  }
  NoteIfGone();
  return false;
}

void XSynthesizer::StopServer() {
  if (FQuitPosted.load()) return;
  PostCommand(QuitCommand, NoArguments);
  FQuitPosted.store(true);
}

void XSynthesizer::ShowEditor() { PostCommand(ShowEditorCommand, NoArguments); }
void XSynthesizer::HideEditor() { PostCommand(HideEditorCommand, NoArguments); }

void XSynthesizer::StartServer() {
  if (!Block) return;
  const std::string program = ChangeFileExt(ModulePath, "");
  // A module without extension would name itself (or the host program).
  if (program.empty() || program == ModulePath || !IsProgram(program)) return;
  if (!ServerProcess.Start(program, {"-Server", "-Key=" + std::to_string(Key)})) return;
  const pid_t child = ServerProcess.Pid();
  FStartedAt = MonotonicNanoseconds();
  FStartFailed = false;
  // From the first start on, whatever the host calls.  Without a thread
  // (none could be made) the host's own calls still notice and reap.
  FWatch.Start([this] { WatchServer(); }, ServerWatchPeriodMs);
  const bool announced = AwaitWord(
      Block->ServerPid, [child](int32_t pid) { return pid == child; }, kMillisecondNs, int64_t{Wait} * kMillisecondNs,
      [this] { return ServerProcess.Running(); });
  if (announced && ReadServerPid(*Block) == child) {
    // The audio thread asks the new server afresh (FollowRestart).
    FGeneration.fetch_add(1);
    FServerId.store(child, std::memory_order_release);
    FHadServer.store(true);
    return;
  }
  // Never announced (or gone): it is not used, so it is not left running.
  ServerProcess.Stop(0);
  // A quick death, whose pause counts from now: the wait it cost the host
  // is not a life.
  FStartedAt = MonotonicNanoseconds();
  FStartFailed = true;
}

void XSynthesizer::EndServer() {
  if (ServerProcess.Pid() == 0) {
    FServerId.store(0);
    return;
  }
  bool ended = false;
  if (Block && FServerId.load() != 0) {
    AwaitWord(
        Block->ServerEnded, [](int32_t end) { return end != ServerEndedRunning; }, kMillisecondNs,
        int64_t{Wait} * kMillisecondNs, [this] { return ServerProcess.Running(); });
    // The server asks the user (a save question at its end): the answer
    // is waited for as long as the server runs, however long it takes.
    if (ServerIsAsking(*Block))
      AwaitWord(
          Block->ServerEnded, [](int32_t end) { return end == ServerEndedDone; }, 50 * kMillisecondNs,
          INT64_MAX / 4, [this] { return ServerProcess.Running(); });
    ended = ServerHasEnded(*Block);
  }
  ServerProcess.Stop(ended ? ServerExitGraceMs : 0);
  FServerId.store(0);
}

void XSynthesizer::StartEngine() {
  StartServer();
  XPlugin::StartEngine();
  KeepFirstChunk();
}

void XSynthesizer::KeepFirstChunk() {
  {
    std::lock_guard<std::mutex> lock(FChunkLock);
    if (!FLastChunk.empty()) return;
  }
  // From the server's first answer on, this object has a state of its own
  // to give the host, also when the server is lost before the host asked.
  if (ServerServing()) FetchChunk();
}

void XSynthesizer::Open() {
  const bool reopened = Opened;
  XPlugin::Open();
  if (reopened) RestartServer();
  if (Block) SetStateBits(*Block, StateRunning);
}

void XSynthesizer::Close() {
  // The state a later open gives its new server.
  if (ServerServing()) FetchChunk();
  StopServer();
  if (Block) StoreRelaxed(Block->State, int32_t{0});
  EndServer();
  // Once the server is ended and reaped: nothing is left to watch.  A
  // later open that starts a server starts the watcher again.
  FWatch.Stop();
  XPlugin::Close();
}

void XSynthesizer::Suspend() {
  RefreshKeptChunk();
  if (Block) StoreRelaxed(Block->State, int32_t{0});
  XPlugin::Suspend();
}

void XSynthesizer::Resume() {
  FResumes.fetch_add(1, std::memory_order_release);
  XPlugin::Resume();
  // Whatever noticed the end (this call, a command, the audio thread, the
  // watcher, or nothing yet: it ended while switched off), an instance
  // that had a server gets a new one here.
  if (Opened && FHadServer.load()) RestartServer();
  if (Block) SetStateBits(*Block, StateRunning);
}

void XSynthesizer::RestartServer() {
  if (!Block || !Opened || ServerUp()) return;
  const int64_t now = MonotonicNanoseconds();
  // For a start whose server never announced itself: the time since that
  // start ended, and a quick death however long ago it was.
  const int64_t lived = now - FStartedAt;
  if (FServerLost.load() && (FStartFailed || lived < int64_t{QuickDeathMs} * kMillisecondNs)) {
    // Died (or was ended) soon after its start: a server that cannot run
    // must not be started again and again.
    if (lived < FRestartPause) return;
    FRestartPause = std::clamp(2 * FRestartPause, int64_t{RestartPauseFirstMs} * kMillisecondNs,
                               int64_t{RestartPauseLastMs} * kMillisecondNs);
  } else if (FServerLost.load()) {
    FRestartPause = 0;
  }
  std::vector<uint8_t> chunk;
  {
    std::lock_guard<std::mutex> lock(FChunkLock);
    chunk = FLastChunk;
  }
  {
    std::lock_guard<std::mutex> lock(CommandLock);
    ServerProcess.Stop(0);  // reaps the ended one
    FServerId.store(0);
    StoreRelaxed(Block->State, int32_t{0});
    StoreRelease(Block->ServerPid, int32_t{0});
    MarkServerEnded(*Block, false);
    FinishCommand(*Block);
    FDelivered.store(false);
    FQuitPosted.store(false);
    FServerLost.store(false);
  }
  StartServer();
  if (FServerId.load() == 0) {
    // Not announced: a quick death (StartServer noted when it ended).
    // Each such attempt holds the host for a whole [Server] Wait, so even
    // the first of a series waits a pause before the next, and none
    // shorter than that wait: the host spends at most half its time in
    // them.
    FServerLost.store(true);
    FRestartPause = std::max({FRestartPause, int64_t{RestartPauseFirstMs} * kMillisecondNs,
                              int64_t{Wait} * kMillisecondNs});
    return;
  }
  SetSampleRate(SampleRate);
  if (chunk.empty())
    KeepFirstChunk();
  else
    SetChunk(chunk.data(), static_cast<int32_t>(chunk.size()), false);
}

bool XSynthesizer::FetchChunk() {
  if (!Block) return false;
  // ChunkSize := 0 goes with the command, so a size found after it is the
  // one our server wrote for it; a command it did not finish in time (it
  // may still be writing the area) gives nothing.
  bool kept = false;
  PostCommand(
      GetChunkCommand,
      [](XInterprocess& b) {
        StoreRelaxed(b.ChunkSize, int32_t{0});
        return true;
      },
      [this, &kept](XInterprocess& b) {
        const int32_t size = ReadChunkSize(b);
        if (size == 0) return;
        KeepChunk(b.Chunk, size);
        kept = true;
      });
  return kept;
}

void XSynthesizer::RefreshKeptChunk() {
  if (!FChunkStale.load() || !ServerServing()) return;
  const int64_t now = MonotonicNanoseconds();
  if (FChunkRefreshed != 0 && now - FChunkRefreshed < int64_t{ChunkRefreshIntervalMs} * kMillisecondNs) return;
  FChunkRefreshed = now;
  FChunkStale.store(false);
  FetchChunk();
}

void XSynthesizer::KeepChunk(const void* data, int32_t size) {
  if (!data || size <= 0 || size > SharedChunkBytes) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::lock_guard<std::mutex> lock(FChunkLock);
  FLastChunk.assign(bytes, bytes + size);
}

void XSynthesizer::SetSampleRate(float rate) {
  if (rate == 0.0f) rate = 44100.0f;
  // A rate the engine cannot render (not finite, below MinEngineSampleRate,
  // above MaxEngineSampleRate): refused, the previous rate stays.
  if (!IsEngineSampleRate(rate)) return;
  XPlugin::SetSampleRate(rate);
  if (!Opened) return;
  PostCommand(SampleRateCommand, [rate](XInterprocess& b) {
    StoreRelaxed(b.SampleRate, rate);
    return true;
  });
}

void XSynthesizer::SetBlockSize(int32_t frames) {
  AudioEffect::SetBlockSize(frames);
  if (!Block) return;
  StoreRelaxed(Block->BlockSize, frames);
  FRendered.NoteBlockSize(frames);
}

int32_t XSynthesizer::GetChunk(void** data, bool) {
  *data = nullptr;
  // A chunk the host set before the open has not reached any server yet:
  // it is the state the host must get back.
  if (!Opened && Pending.Contains(SetChunkPending) && !PendingChunk.empty()) {
    ChunkBuffer = PendingChunk;
    *data = ChunkBuffer.data();
    return static_cast<int32_t>(ChunkBuffer.size());
  }
  if (!Block) return 0;
  // No server, or a command it did not finish in time: the last chunk our
  // own server gave (or the host set), never bytes of another instance.
  // Copied out, so that what the host reads cannot change under it.
  FetchChunk();
  {
    std::lock_guard<std::mutex> lock(FChunkLock);
    ChunkBuffer = FLastChunk;
  }
  if (ChunkBuffer.empty()) return 0;
  *data = ChunkBuffer.data();
  return static_cast<int32_t>(ChunkBuffer.size());
}

int32_t XSynthesizer::SetChunk(void* data, int32_t size, bool isPreset) {
  const int32_t kept = XPlugin::SetChunk(data, size, isPreset);
  if (!Opened) return kept;
  if (!data) return 1;
  // A chunk the area cannot hold is refused whole: a cut one is no state.
  if (size < 0 || size > SharedChunkBytes) return 0;
  // Kept also without a server: the next one starts with it.
  KeepChunk(data, size);
  PostCommand(SetChunkCommand, [data, size](XInterprocess& b) { return WriteChunkArgument(b, data, size); });
  return 1;
}

int32_t XSynthesizer::ProcessEvents(VstEvents* events) {
  if (!events) return 1;
  const int32_t count = events->numEvents;
  // Events beyond the slots are dropped; the block cannot carry them.
  for (int32_t i = 0; i < count && StagedCount < StagedEventSlots; ++i) {
    const VstEvent* event = events->events[i];
    if (!event || event->type != kVstMidiType) continue;
    const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
    VstMidiEvent& staged = StagedEvents[static_cast<std::size_t>(StagedCount++)];
    staged.deltaFrames = midi->deltaFrames;
    std::memcpy(staged.midiData, midi->midiData, sizeof(staged.midiData));
  }
  return 1;
}

bool XSynthesizer::AwaitBlock(const XInterprocess& b, int32_t frames) {
  const int64_t round = int64_t{PollSleep.tv_sec} * kSecondNs + PollSleep.tv_nsec;
  int64_t limit = int64_t{Polls} * round;
  // Until the server's first block it is warming up (seconds): a wait then
  // would only stall the host's audio thread, which would miss its own
  // periods and the MIDI they carry.  A quarter of this call's time: the
  // first block of a server that is ready already comes in that.
  const bool delivered = FDelivered.load(std::memory_order_relaxed);
  if (!delivered)
    limit = std::min(limit, static_cast<int64_t>(double(frames) * 0.25e9 / double(SampleRate)));
  // A server that renders right now finishes within a short spin; the
  // kernel wait (and its wake-up) only for one that takes longer.  Not
  // before the first block: a server still warming up cannot end a spin,
  // and every spin that ran out would lengthen the gate's pause, up to
  // thousands of blocks of kernel waits on both sides once it serves.
  const int64_t spin = FSpinForBlock && delivered ? std::min(limit, ReadySpinNanoseconds) : 0;
  bool spun = false;
  if (spin > 0) {
    spun = SpinUntil([&b] { return BlockReady(b); }, spin);
    FSpinGate.Note(spun);
  }
  // Each round also looks whether the server still runs, so that a server
  // that has ended costs the host one round, not the whole poll.
  if (!spun)
    AwaitWord(
        b.Ready, [](int32_t ready) { return ready != 0; }, round, limit, [this] { return ServerAlive(); });
  if (!BlockReady(b)) return false;
  FDelivered.store(true, std::memory_order_relaxed);
  return true;
}

int32_t XSynthesizer::CallFrames(int32_t frames) const {
  return BlockFrames(Block ? LoadRelaxed(Block->BlockSize) : 0, frames);
}

void XSynthesizer::FollowRestart() {
  const uint32_t resumes = FResumes.load(std::memory_order_acquire);
  if (resumes != FSeenResumes) {
    // A new start for the host: nothing of the stream before is played,
    // and the delay the queue had grown to goes back to one call.
    FSeenResumes = resumes;
    FQueue.Clear();
    FTrimNext = true;
  }
  const uint32_t generation = FGeneration.load(std::memory_order_acquire);
  if (generation == FSeenGeneration) return;
  FSeenGeneration = generation;
  FQueue.Clear();
  FAsked = false;
  FTrimNext = false;
  FSpinForBlock = true;
}

void XSynthesizer::NoteAsked(XInterprocess& b, int32_t frames) {
  StoreRelaxed(b.Frames, frames);
  FRendered.Reset(LoadRelaxed(b.BlockSize), frames);
}

void XSynthesizer::AskForBlock(XInterprocess& b, int32_t frames) {
  NoteAsked(b, frames);
  ReleaseBlock(b);
  FSpinForBlock = FSpinGate.Allow(WakeWord(b.Ready));
}

bool XSynthesizer::QueueFrames(XInterprocess& b, int32_t wanted) {
  // Normally one block: the one the previous call asked for.  A call
  // larger than that asks for the rest at once; a block size the host
  // changes meanwhile may cut a block short, so a few rounds are allowed.
  constexpr int kRounds = 4;
  const float* channels[SharedOutputChannels];
  for (int32_t c = 0; c < SharedOutputChannels; ++c) channels[c] = b.Outputs[c];
  for (int round = 1;; ++round) {
    if (!AwaitBlock(b, wanted)) {
      if (!ServerAlive()) LoseServer();
      return false;
    }
    int32_t frames = FRendered.Limit();
    if (FTrimNext) frames = std::min(frames, wanted - FQueue.Size());
    FTrimNext = false;
    FQueue.Append(channels, SharedOutputChannels, frames);
    // The block is ours (Ready 1) on every way out: the caller writes the
    // events and releases it.  After the last round the rest of the call
    // is silence; no block is asked for that nobody would wait for.
    if (FQueue.Size() >= wanted || round == kRounds) return true;
    WriteEventCount(b, 0);
    AskForBlock(b, std::min(wanted - FQueue.Size(), FQueue.Room()));
  }
}

void XSynthesizer::ProcessReplacing(float** inputs, float** outputs, int32_t frames) {
  if (frames <= 0 || !outputs) return;
  FollowRestart();
  if (!ServerServing()) {
    SilenceChannels(outputs, NumberOfOutputs, 0, frames);
    return;
  }
  // Whatever it rendered before it ended is not played either: the call
  // after the end is silent.
  if (!ServerAlive()) {
    LoseServer();
    SilenceChannels(outputs, NumberOfOutputs, 0, frames);
    return;
  }
  XInterprocess& b = *Block;
  const int32_t wanted = CallFrames(frames);
  // The server's first block after its start is of the first call's size.
  if (!FAsked) {
    NoteAsked(b, wanted);
    FAsked = true;
  }
  SetStateBits(b, StateProcessing);
  const VstTimeInfo* info = GetTimeInfo(kVstTempoValid);
  if (info && (info->flags & kVstTempoValid) && std::isfinite(info->tempo)) {
    const double tempo = std::clamp(info->tempo, 0.0, static_cast<double>(SharedMaxTempo));
    StoreRelaxed(b.Tempo, static_cast<float>(tempo));
  }
  if (!QueueFrames(b, wanted)) {
    // Not rendered in time (or no server any more): silence, and the
    // staged events wait.
    SilenceChannels(outputs, NumberOfOutputs, 0, frames);
    return;
  }
  for (int32_t c = 0; c < std::min(NumberOfInputs, SharedInputChannels); ++c) {
    if (inputs && inputs[c])
      std::memcpy(b.Inputs[c], inputs[c], sizeof(float) * static_cast<std::size_t>(wanted));
  }
  const int32_t taken = FQueue.Take(outputs, std::min(NumberOfOutputs, SharedOutputChannels), wanted);
  SilenceChannels(outputs, NumberOfOutputs, taken, frames);
  for (int32_t k = 0; k < StagedCount; ++k) {
    const VstMidiEvent& e = StagedEvents[static_cast<std::size_t>(k)];
    WriteEventSlot(b, k, e.deltaFrames, e.midiData[0], e.midiData[1], e.midiData[2]);
  }
  WriteEventCount(b, StagedCount);
  StagedCount = 0;
  AskForBlock(b, wanted);
  if (TakeChanged(b)) {
    FChunkStale.store(true);
    SetParameterAutomated(0, 0.0f);
  }
}

void XSynthesizer::Process(float** inputs, float** outputs, int32_t frames) {
  ProcessReplacing(inputs, outputs, frames);
}

float XSynthesizer::GetParameter(int32_t) { return 0.0f; }

void XSynthesizer::GetParameterLabel(int32_t, char* text) {
  CopyHostText(text, EffectName, kVstMaxParamStrLen);
}

void XSynthesizer::GetParameterDisplay(int32_t, char* text) {
  CopyHostText(text, EffectName, kVstMaxParamStrLen);
}

void XSynthesizer::GetParameterName(int32_t, char* text) {
  CopyHostText(text, EffectName, kVstMaxParamStrLen);
}

}  // namespace VstPlugin
