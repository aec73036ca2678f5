#include "audio/ServerUnit.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "audio/MidiHold.h"
#include "audio/SharedWaitUnit.h"
#include "audio/SignalThreadUnit.h"

XServerEngine* ServerEngine = nullptr;
int32_t ServerKey = DefaultServerKey;
PXInterprocess ServerBlock = nullptr;

namespace {

TServerEditorFunc ServerEditorHook = nullptr;

// Set by the signal handler, taken by the server thread.  A lock-free
// atomic is async-signal-safe.
std::atomic<int32_t> SignalNoted{0};
std::atomic<int32_t> SignalsTaken{0};
static_assert(std::atomic<int32_t>::is_always_lock_free);

// The process that started us, as seen when the back end was created.
pid_t ClientParent = 0;
// The main loop has returned: what follows is the program's end.
std::atomic<bool> ServerEnding{false};

// A snapshot of the SetChunkCommand argument: the engine parses a copy the
// client can no longer change under it.
uint8_t ChunkArgument[SharedChunkBytes];

// The idle server thread blocks at most this long without a wake before it
// looks for a command posted without a signal (or whose wake was lost), its
// stop flag and its client: 4 ms after a block or a command, twice as long
// after each idle wait, up to 200 ms.  A peer that does not wake us is so
// served within a few milliseconds while it exchanges, and an idle server
// wakes only five times a second.
constexpr int64_t ServerIdleWaitFirstNs = 4000000;
constexpr int64_t ServerIdleWaitLastNs = 200000000;
// After a block the server thread spins this long for the client's next
// release (or a command) before it waits in the kernel, when the client
// released the block before within the spin window and its gate allows
// (SharedWaitUnit.h): a client that exchanges back to back (a host
// rendering faster than real time) is served without a wake-up, while one
// that exchanges once per audio period (the release comes a period later)
// costs no spinning, and neither does an idle server.
constexpr int64_t ServerSpinNs = 30000;
constexpr int64_t ServerSpinWindowNs = 2 * ServerSpinNs;
// Client threads the last published block woke out of a kernel wait.
int32_t PublishWoke = 0;
// How often the idle server thread looks for its client, at most.
constexpr int64_t ClientCheckNs = 50000000;
// The longest main-loop pause once warmed up, with no editor shown.
constexpr int64_t MainLoopIdlePassNs = 200000000;

// Rung (count + 1, then a wake) whenever the server thread leaves work for
// the GUI thread: a command's effects (the stop flag, an editor refresh, an
// editor request) or a gone client.  A process-local word.
int32_t MainLoopBell = 0;
// An editor window was asked for and not hidden again: the GUI thread then
// keeps its 1 ms passes.
std::atomic<bool> EditorShown{false};

void RingMainLoop() {
  __atomic_add_fetch(&MainLoopBell, 1, __ATOMIC_RELEASE);
  WakeWord(MainLoopBell);
}

// Rung (count + 1, then a wake) by the signal handler: the server thread's
// short start-up sleeps wait on it, and its waits for the client on it and
// a word of the block at once.  A process-local word.
int32_t SignalBell = 0;

// Runs on the signal thread only (below): notes the command and wakes the
// server thread wherever it waits for its client (AwaitRequest,
// ServerSleep).
void ServerSignalHandler(int) {
  const int saved = errno;
  SignalNoted.store(1, std::memory_order_relaxed);
  __atomic_add_fetch(&SignalBell, 1, __ATOMIC_RELEASE);
  WakeWord(SignalBell);
  if (PXInterprocess b = ServerBlock) {
    WakeWord(b->Ready);
    WakeWord(b->State);
  }
  errno = saved;
}

// SIGUSR1 is taken on a thread of its own (SignalThreadUnit.h): the
// handler never interrupts the render, a command or the editor.
TSignalThread SignalThread;

void ServerNotifyChange() {
  if (ServerBlock) MarkChanged(*ServerBlock);
}

void ServerSleep(long nanoseconds) {
  // One sleep; a signal cuts it short (the bell's count first: a ring
  // after this look ends the wait at once), which is what a command wants.
  const int32_t rung = __atomic_load_n(&SignalBell, __ATOMIC_ACQUIRE);
  if (SignalNoted.load(std::memory_order_relaxed) != 0) return;
  WaitWord(SignalBell, rung, nanoseconds);
}

// The client is gone when our parent changed (we were handed to init or a
// subreaper).
bool ClientGone() { return ClientParent > 1 && getppid() != ClientParent; }

// Then the server ends as on QuitCommand.
void CheckClient() {
  if (ClientGone()) {
    AudioStopFlag.store(1);
    RingMainLoop();
  }
}

struct TBusyMark {
  TBusyMark() { ServerBusy.store(1); }
  ~TBusyMark() { ServerBusy.store(0); }
};

// A posted engine command waits for the editor's change to end: it stays
// posted, and meanwhile blocks are served beside it (silent ones, while
// the engine is locked) and it is tried again at least every millisecond.
bool CommandWaits = false;
constexpr int64_t CommandRetryNs = 1000000;

// Takes a command when one is posted; true when it ran one.
bool TakeCommand() {
  if (SignalNoted.exchange(0, std::memory_order_relaxed) != 0) SignalsTaken.fetch_add(1);
  if (!ServerBlock || !CommandPending(*ServerBlock)) {
    CommandWaits = false;
    return false;
  }
  CommandWaits = !ServerExecuteCommand();
  return !CommandWaits;
}

// A block may be rendered now: beside a waiting command too.
bool BlockWanted(const XInterprocess& b) {
  return CommandWaits ? ServerMayRenderBesideCommand(b) : ServerMayRender(b);
}

// Blocks until the client may have work for us, at most limit:
// on Ready while the client has not taken our last block, else on State
// while the client is not serving, and on the signal bell in both cases.
// Only a pending command is left (Ready 0, State 3), and the next pass
// takes it.  A signal noted meanwhile ends the wait at once, and so does
// one that comes after this look: the bell's count is read first, and the
// wait compares it.
void AwaitRequest(const XInterprocess& b, int64_t limit) {
  const int32_t rung = __atomic_load_n(&SignalBell, __ATOMIC_ACQUIRE);
  if (SignalNoted.load(std::memory_order_relaxed) != 0) return;
  const int32_t ready = LoadAcquire(b.Ready);
  if (ready != 0) {
    WaitEitherWord(b.Ready, ready, SignalBell, rung, limit);
    return;
  }
  const int32_t state = LoadRelaxed(b.State);
  if (state != StateServing) WaitEitherWord(b.State, state, SignalBell, rung, limit);
}

// Work for the server thread: a command, a block to render, the stop flag.
bool ServerHasWork(const XInterprocess& b) {
  return SignalNoted.load(std::memory_order_relaxed) != 0 || CommandPending(b) || BlockWanted(b) ||
         AudioStopFlag.load() != 0;
}

// Waits about ms milliseconds in steps of at most 1 ms, executing the
// commands that arrive meanwhile.
void WaitServing(int32_t ms) {
  for (int32_t i = 0; i < ms && AudioStopFlag.load() == 0; ++i) {
    TakeCommand();
    ServerSleep(1000000);
    CheckClient();
  }
}

bool InstallSignalHandler() {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = ServerSignalHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  if (sigaction(SIGUSR1, &action, nullptr) == 0) return true;
  ShowAudioError(std::to_string(errno));
  return false;
}

// The events the engine did not take (MidiHold.h): those of blocks asked
// for while it was locked, and any it refused since (a lock taken after
// the block's look at it).  They reach the engine, in order and at offset
// 0, before the next events and the next block it takes.  The server
// thread's own.
TMidiHold ServerMidiHold;

void HoldEvents(const XInterprocess& b, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const SharedMidiEvent& e = b.Events[i];
    ServerMidiHold.Hold(TMidiData{e.midiData[0], e.midiData[1], e.midiData[2], 0});
  }
}

void DeliverEvents(XServerEngine& engine, const XInterprocess& b, int32_t count, int32_t frames) {
  ServerMidiHold.Offer(engine);
  for (int32_t i = 0; i < count; ++i) {
    const SharedMidiEvent& e = b.Events[i];
    int32_t delta = e.deltaFrames;
    delta = ClampToRange(delta, 0, frames - 1);
    if (OversampleOn) delta *= 2;
    ServerMidiHold.Send(engine, TMidiData{e.midiData[0], e.midiData[1], e.midiData[2], 0}, delta);
  }
}

// Renders frames frames (at most SharedMaxFrames) into the block's output
// areas, in the buffers Run made for the largest block: nothing is
// allocated or freed here, whatever frame counts the client mixes, and
// only the frames rendered are cleared.  A locked engine (the editor
// changes the patch or rebuilds the voices) is not waited for: the block
// is silence, and its events are held for the next one.  A lock taken
// after that look costs nothing either: the engine refuses what it cannot
// take, the hold keeps it, and the block renders silence.
void RenderFrames(int32_t frames, bool locked) {
  XServerEngine* engine = ServerEngine;
  XInterprocess& b = *ServerBlock;
  const int32_t outputs = NumOutputs < SharedOutputChannels ? NumOutputs : SharedOutputChannels;
  const int32_t count = ReadEventCount(b);
  if (locked || !engine || !BuffersHoldFrames(frames)) {
    if (engine) HoldEvents(b, count);
    ClearEventCount(b);
    for (int32_t c = 0; c < outputs; ++c) std::memset(b.Outputs[c], 0, sizeof(float) * frames);
    return;
  }
  const int32_t rendered = OversampleOn ? 2 * frames : frames;
  for (int32_t c = 0; c < NumOutputs; ++c)
    if (OutputBuffers[c]) std::memset(OutputBuffers[c], 0, sizeof(float) * rendered);
  // Every block takes the word as it is: a tempo not above 0 (or not
  // finite, which the reader makes 0) is the engine's default tempo, not the
  // previous block's.
  engine->SetTempo(ReadTempo(b));
  DeliverEvents(*engine, b, count, frames);
  // Cleared whatever the word held: a negative count gives no events and
  // must not stay for the next block either.
  ClearEventCount(b);
  const int32_t inputs = NumInputs < SharedInputChannels ? NumInputs : SharedInputChannels;
  for (int32_t c = 0; c < inputs; ++c) {
    float* in = InputBuffers[c];
    if (!in) continue;
    if (OversampleOn) {
      for (int32_t n = 0; n < frames; ++n) in[2 * n] = in[2 * n + 1] = b.Inputs[c][n];
    } else {
      std::memcpy(in, b.Inputs[c], sizeof(float) * frames);
    }
  }
  engine->ProcessAudio(InputBuffers, OutputBuffers, rendered);
  if (OversampleOn) DownsampleOutputs(frames);
  for (int32_t c = 0; c < outputs; ++c)
    if (OutputBuffers[c]) std::memcpy(b.Outputs[c], OutputBuffers[c], sizeof(float) * frames);
}

}  // namespace

void SetServerEditorHook(TServerEditorFunc hook) { ServerEditorHook = hook; }

int32_t ServerSignalCount() { return SignalsTaken.load(); }

void NoteServerEnding() { ServerEnding.store(true); }

bool ServerModalStop() {
  const bool stop = StopSignalReceived() || ClientGone();
  if (!stop && ServerEnding.load() && ServerBlock && LoadAcquire(ServerBlock->ServerEnded) == ServerEndedRunning) {
    MarkServerAsking(*ServerBlock);
    WakeWord(ServerBlock->ServerEnded);
  }
  return stop;
}

namespace {

// The commands that read or change the engine: they never run inside
// another thread's change of it (the editor's).
bool IsEngineChange(int32_t code) {
  return code == SampleRateCommand || code == GetChunkCommand || code == SetChunkCommand;
}

}  // namespace

bool ServerExecuteCommand() {
  if (!ServerBlock) return true;
  XInterprocess& b = *ServerBlock;
  XServerEngine* engine = ServerEngine;
  const int32_t code = ReadCommand(b);
  TBusyMark busy;
  const bool guarded = engine && IsEngineChange(code);
  if (guarded && !engine->TryLock()) return false;
  // Pending is cleared after the engine is unlocked: a client that sees
  // the command done finds the engine free.
  struct TFinish {
    XInterprocess& Block;
    ~TFinish() {
      FinishCommand(Block);
      WakeWord(Block.Pending);
      RingMainLoop();
    }
  } finish{b};
  struct TEngineTurn {
    XServerEngine* Engine;
    ~TEngineTurn() {
      if (Engine) Engine->Unlock();
    }
  } turn{guarded ? engine : nullptr};
  switch (code) {
    case SampleRateCommand: {
      // A rate the reader refuses (not finite, below or above what the
      // engine renders) leaves the engine at its rate.
      const float rate = ReadSampleRate(b);
      if (engine && rate > 0.0f && ApplyEngineSampleRate(rate)) engine->PlayNotes();
      break;
    }
    case GetChunkCommand:
      if (engine) {
        const void* data = nullptr;
        const int32_t size = engine->GetChunk(&data);
        if (size > 0 && data) WriteChunkResult(b, data, size);
      }
      break;
    case SetChunkCommand:
      if (engine) {
        const int32_t size = ReadChunkSize(b);
        std::memcpy(ChunkArgument, b.Chunk, static_cast<std::size_t>(size));
        engine->SetChunk(ChunkArgument, size);
        EditorRefreshPending.store(1);
      }
      break;
    case QuitCommand:
      AudioStopFlag.store(1);
      break;
    case ShowEditorCommand:
    case HideEditorCommand:
      if (ServerEditorHook) {
        EditorShown.store(code == ShowEditorCommand);
        ServerEditorHook(code);
      }
      break;
    default:
      break;
  }
  return true;
}

void ServerProcessBlock() {
  if (!ServerBlock) return;
  if (AudioStopFlag.load() != 0) return;
  XServerEngine* engine = ServerEngine;
  XInterprocess& b = *ServerBlock;
  struct TPublish {
    XInterprocess& Block;
    ~TPublish() {
      ServerBusy.store(0);
      PublishBlock(Block);
      PublishWoke = WakeWord(Block.Ready);
    }
  } publish{b};
  ServerBusy.store(1);
  const int32_t frames = ServerBlockFrames(b);
  if (frames > 0) RenderFrames(frames, engine && engine->EngineLocked());
}

void ServerThreadMain(XAudio*) {
  if (!ServerBlock) return;
  AnnounceServer(*ServerBlock, static_cast<int32_t>(getpid()));
  WakeWord(ServerBlock->ServerPid);
  WaitServing(WarmUpPasses);
  while (AudioStopFlag.load() == 0 && WarmedUp.load() == 0) {
    TakeCommand();
    ServerSleep(1000000);
    CheckClient();
  }
  int64_t lastCheck = MonotonicNanoseconds();
  int64_t idleWait = ServerIdleWaitFirstNs;
  int64_t published = 0;  // when the last block was published, 0 for none
  TSpinGate spinGate;
  while (AudioStopFlag.load() == 0) {
    if (TakeCommand()) {
      idleWait = ServerIdleWaitFirstNs;
      continue;
    }
    if (BlockWanted(*ServerBlock)) {
      const bool quick = published != 0 && MonotonicNanoseconds() - published <= ServerSpinWindowNs;
      ServerProcessBlock();
      published = MonotonicNanoseconds();
      idleWait = ServerIdleWaitFirstNs;
      if (spinGate.Allow(PublishWoke) && quick)
        spinGate.Note(SpinUntil([] { return ServerHasWork(*ServerBlock); }, ServerSpinNs));
      continue;
    }
    if (CommandWaits) {
      AwaitRequest(*ServerBlock, CommandRetryNs);
    } else {
      AwaitRequest(*ServerBlock, idleWait);
      idleWait = std::min(2 * idleWait, ServerIdleWaitLastNs);
    }
    const int64_t now = MonotonicNanoseconds();
    if (now - lastCheck > ClientCheckNs) {
      lastCheck = now;
      CheckClient();
    }
  }
}

XServerAudio::XServerAudio() {
  ClientParent = getppid();
  if (InstallSignalHandler()) SignalThread.Start({SIGUSR1});
  if (OpenSharedMemory(ServerBlock, ServerKey))
    MarkServerEnded(*ServerBlock, false);
  else
    ServerBlock = nullptr;
  if (ServerEngine) ServerEngine->SetChangeHook(ServerNotifyChange);
}

XServerAudio::~XServerAudio() {
  SignalThread.Finish();
  if (ServerEngine) ServerEngine->SetChangeHook(nullptr);
  if (!ServerBlock) return;
  try {
    if (ServerEngine) {
      const void* data = nullptr;
      const int32_t size = ServerEngine->GetFinalChunk(&data);
      if (size > 0 && data) WriteChunkResult(*ServerBlock, data, size);
    }
  } catch (...) {
    // The ended word below matters more than the last chunk.
  }
  MarkServerEnded(*ServerBlock, true);
  WakeWord(ServerBlock->ServerEnded);
}

void XServerAudio::WaitPass() {
  if (WarmedUp.load() == 0 || EditorShown.load()) {
    XAudio::WaitPass();  // warm-up passes count, a window wants its events
    return;
  }
  // The bell's count first: a ring after this look ends the wait at once.
  const int32_t rung = __atomic_load_n(&MainLoopBell, __ATOMIC_ACQUIRE);
  if (AudioStopFlag.load() != 0 || EditorRefreshPending.load() != 0) return;
  WaitWord(MainLoopBell, rung, MainLoopIdlePassNs);
}

bool XServerAudio::Run() {
  if (!ServerBlock) {
    ShowAudioError("Cannot start " + AudioProductName + " server!");
    return false;
  }
  // Buffers for the largest block the areas hold, made once: a call size
  // that changes from block to block costs no allocation.
  FreeAudioBuffers();
  ServerMidiHold.Clear();
  if (!AllocateAudioBuffers(SharedMaxFrames * 4)) return false;
  XInterprocess& b = *ServerBlock;
  std::memset(b.Inputs, 0, sizeof(b.Inputs));
  std::memset(b.Outputs, 0, sizeof(b.Outputs));
  const float rate = ReadSampleRate(b);
  if (ServerEngine && rate > 0.0f) ApplyEngineSampleRate(rate);
  const float tempo = ReadTempo(b);
  if (ServerEngine && tempo > 0.0f) ServerEngine->SetTempo(tempo);
  return RunMainLoop(ServerThreadMain);
}
