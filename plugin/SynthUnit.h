// The plug-in's synthesizer: a VST 2 instrument that holds no engine.
//
// On its first open the object starts the synthesizer program beside the
// library (its module path without the extension: Morlix64 for Morlix64.so)
// as engine server, "-Server" "-Key=<key>", and from then on drives it
// through the shared block of audio/SharedMemoryUnit.h, whose top comment
// is the wire protocol this class follows.
//
// How one host block travels (call k of N frames, on the host's audio
// thread): State |= processing, Tempo := host tempo; wait (at most Polls
// rounds of PollSleep; until the server's first block, while it warms up,
// at most a quarter of the call's own time, so that the host's audio
// thread keeps its periods and their MIDI) for Ready = 1; events staged
// meanwhile stay staged; queue the frames of the server's block
// (FrameQueue.h) and hand the host N of them; write the events staged
// since call k - 1, EventCount and Frames := N; Ready := 0, which lets the
// server render block k + 1 of exactly N frames from them.  A call that
// wants more frames than are queued (larger than the calls before it)
// first asks for the missing ones in an exchange of its own, without
// events: calls of any size up to the declared block size hear one
// continuous stream, one call late (not reported as latency), later by
// the difference once a call larger than its predecessors came.  The
// ready wait first spins up to ReadySpinNanoseconds (when its TSpinGate
// allows).  Every wait then blocks on its word of the block until the
// server wakes it, each round at most its sleep long (SharedWaitUnit.h);
// each store the server waits for is followed by a wake (Ready := 0, a
// change of State).  A call that finds no server, or whose wait runs out,
// writes silence.  Of a block the client queues only frames the server
// can have rendered (see TRenderedFrames).
//
// A server that ends by itself (killed, crashed) is noticed at once: the
// waits look at the child's state (waitid without reaping, fit for the
// audio thread) every round.  From then on every call gives silence at
// once, and getChunk answers with the last chunk this object's server gave
// or the host set; the server's chunk is fetched once right after its
// start, so an instance has one before the host ever asks.  A server that
// ends while switched off, or during a command, is lost alike.
//
// The watcher (ServerWatch.h): from the first start of a server until
// close, a thread of the object looks at the server every
// ServerWatchPeriodMs, whatever the host calls (a host may make no call
// but its audio calls): it notices an ended child, reaps it, and tells the
// loss once on standard error with a write that never blocks (a line that
// finds no room is tried again on later rounds, then dropped).  It is the
// only writer of that line; no host thread writes it, so a full pipe on
// standard error holds up no host call.  Its look at the server is taken
// under CommandLock, so it never meets a command or a restart half-way;
// the child is reaped only through TServerProcess, whose lock keeps a pid
// from being reaped twice or signalled once reaped.
//
// Restarts.  The next resume or open after a loss starts a new server and
// gives it the sample rate and the kept chunk.  A server that keeps dying
// at once is restarted at most after a pause that doubles
// (RestartPauseFirstMs up to RestartPauseLastMs).  A start whose server
// never announces itself within [Server] Wait counts as such a quick
// death, and its pause (at least that wait, which the start cost the
// host) counts from the end of that failed start: the resumes within it
// return at once (silence), none of them waits or starts a process.
//
// Commands (sample rate, get and set chunk, quit, show and hide editor) go
// one at a time through the block's single command slot: a command is
// written only once no other is pending, under CommandLock, so commands of
// different host threads never overwrite each other, and a command the
// server has not finished within 2 s is never overwritten: the next one is
// then dropped.  The audio thread never takes CommandLock.  The host's
// getChunk is answered only with a chunk our own server wrote for that
// request (before the open: the chunk the host set, if any); the chunk area
// of a segment left by an earlier process is cleared when it is attached.
//
// The server process.  Only the process this object started (its child) is
// ever signalled, and only while it is still our unreaped child; a server
// id in the block that is not that child's pid counts as no server.  Close
// posts QuitCommand, waits up to [Server] Wait for ServerEnded, then gives
// the process a moment to exit and ends it with SIGTERM, then SIGKILL; it
// is always reaped, so no server outlives a closed plug-in and none is left
// a zombie.  A server that does not announce itself within [Server] Wait
// after its start is ended the same way.
//
// Configuration (IniPath): [Server] Key (default DefaultServerKey), Wait in
// seconds (default 32, at least 1), [Audio] Sleep in microseconds (default
// 1000, at least 1).  Each object's key is Key plus the process-wide
// InstanceCount, moved on to the next key whose segment no live server of
// another client holds.
//
// Exceptions never leave the dispatcher or the process entries (the base
// classes catch them); the destructor swallows its own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <vector>

#include "audio/SharedMemoryUnit.h"
#include "audio/SharedWaitUnit.h"
#include "engine/PluginUnit.h"
#include "plugin/FrameQueue.h"
#include "plugin/ServerProcess.h"
#include "plugin/ServerWatch.h"

inline namespace VstPlugin {

// Added to the key of each new plug-in object, then increased by 1.
extern std::atomic<int32_t> InstanceCount;

constexpr int32_t StagedEventSlots = SharedMidiSlots;
constexpr int32_t DefaultServerWaitSeconds = 32;
constexpr int32_t DefaultPollSleepMicroseconds = 1000;
// The ready poll lasts about this long in all: Polls = budget / PollSleep.
constexpr int64_t ReadyPollBudgetNanoseconds = 250000000;
// The ready wait first spins this long (a block of a few hundred frames
// is rendered in it), then waits in the kernel.
constexpr int64_t ReadySpinNanoseconds = 200000;
// After ServerEnded, the time the server process gets to exit by itself.
constexpr int32_t ServerExitGraceMs = 2000;
// A server that lived less than this counts as one that died at once.
constexpr int32_t QuickDeathMs = 10000;
// The pause before a restart after a quick death, doubled with each one.
constexpr int32_t RestartPauseFirstMs = 1000;
constexpr int32_t RestartPauseLastMs = 60000;
// The least time between two chunks fetched for keeping.
constexpr int32_t ChunkRefreshIntervalMs = 250;
// The watcher's round: how soon a loss is told and its process reaped.
constexpr int32_t ServerWatchPeriodMs = 250;
// Rounds a lost-server line that finds no room is tried for (about 10 s).
constexpr int32_t LostLineRounds = 40;

// The product name the per-user configuration folder is named after.
std::string GetPluginProductName();

// The frames the server can have rendered into the block the client takes
// next.  The server renders BlockFrames (BlockSize, Frames) frames, reading
// the two words at some moment after the client's release.  Frames is
// written only before the release, so its value is known; BlockSize may
// be rewritten by the host (setBlockSize) meanwhile, so the count is
// BlockFrames of some value BlockSize held since the release; Limit is the
// least of those.  Reset at each release with the words' values then;
// NoteBlockSize with every later write.
class TRenderedFrames {
 public:
  void Reset(int32_t blockSize, int32_t frames);
  void NoteBlockSize(int32_t blockSize);
  int32_t Limit() const;

 private:
  // Least ClampFrames (BlockSize) > 0 seen; kNone when none.
  std::atomic<int32_t> FLeastBlock{kNone};
  std::atomic<int32_t> FFrames{0};
  static constexpr int32_t kNone = INT32_MAX;
};

class XSynthesizer;

// The plug-in's editor: shows nothing itself, it asks the server to show or
// hide its own editor window.  Rectangle 256 x 128.
class XEditor : public AEffEditor {
 public:
  explicit XEditor(XSynthesizer* effect);
  int32_t GetRect(ERect** rect) override;
  int32_t Open(void* parentWindow) override;
  void Close() override;
  // The host's idle call while its editor frame is open (the user edits
  // in the server's window meanwhile): keeps the chunk fresh.
  void Idle() override;

 private:
  XSynthesizer* FSynth;
};

class XSynthesizer : public XPlugin {
 public:
  explicit XSynthesizer(TAudioMasterCallback audioMaster);
  ~XSynthesizer() override;

  // The virtual constructor (SynthesizerClass).
  static XPlugin* Create(TAudioMasterCallback audioMaster);

  PXInterprocess Block = nullptr;  // the attached shared block, or nil
  int32_t NumberOfInputs = 0;
  int32_t NumberOfOutputs = 2;
  int32_t StagedCount = 0;  // 0 .. StagedEventSlots
  int32_t Wait = DefaultServerWaitSeconds * 1000;  // ms
  int32_t Key = DefaultServerKey;
  int32_t Polls = 250;  // rounds of the ready poll
  // Events staged since the last exchange; only deltaFrames and midiData
  // are kept.
  std::array<VstMidiEvent, StagedEventSlots> StagedEvents{};
  TServerProcess ServerProcess;  // the started server
  timespec PollSleep{0, DefaultPollSleepMicroseconds * 1000L};

  void SetSampleRate(float rate) override;
  void SetBlockSize(int32_t frames) override;
  void Open() override;
  void Close() override;
  void Suspend() override;
  void Resume() override;
  void ProcessReplacing(float** inputs, float** outputs, int32_t frames) override;
  float GetParameter(int32_t index) override;
  void GetParameterLabel(int32_t index, char* text) override;
  void GetParameterDisplay(int32_t index, char* text) override;
  void GetParameterName(int32_t index, char* text) override;
  int32_t GetChunk(void** data, bool isPreset) override;
  int32_t SetChunk(void* data, int32_t size, bool isPreset) override;
  void Process(float** inputs, float** outputs, int32_t frames) override;
  int32_t ProcessEvents(VstEvents* events) override;
  void StartEngine() override;

  // Posts QuitCommand and waits for it; afterwards nothing more is sent to
  // that process.  Nothing when the server was already told to quit.
  void StopServer();
  // Up to CommandWaitRounds rounds of 1 ms while a command is pending (and
  // the server process lives).  True when the command slot is free.
  bool WaitForServer();
  // The editor requests (no pending wait afterwards).
  void ShowEditor();
  void HideEditor();

  // After the server reported a change, at most every
  // ChunkRefreshIntervalMs: the chunk is fetched and kept, so that the
  // state a lost server had survives it (off the audio thread).
  void RefreshKeptChunk();

  // The pid of the announced server, 0 for none (diagnostics and tests).
  int32_t ServerPid() const { return FServerId.load(std::memory_order_acquire); }
  // The server this object started has ended without being told to.
  bool ServerLost() const { return FServerLost.load(); }

 private:
  // A block, an announced server that is our child and has not been told
  // to quit, and the block naming it (audio-thread safe: no system call).
  bool ServerServing() const;
  // As ServerServing, and the child has not ended (waitpid); a child found
  // ended is taken as lost (LoseServer).
  bool ServerUp();
  // Whether the announced server still runs: its child has not ended
  // (waitid, not reaped: any thread) and it has not written ServerEnded.
  bool ServerAlive() const;
  // Notes that the server ended without being told to: calls give silence
  // from now on (audio-thread safe: no system call).
  void LoseServer();
  // The watcher's round: under CommandLock, notices an ended server and
  // reaps a lost one (ServerUp); then, unlocked, TellLostServer.
  void WatchServer();
  // The watcher's: the reason for a loss not told yet goes to standard
  // error, without blocking (the watcher only).
  void TellLostServer();
  // After a failed wait: a server process that has ended is lost.
  void NoteIfGone();
  // Fetches and keeps the server's chunk when none is kept yet.
  void KeepFirstChunk();
  // The frames a call of frames gets from the server: at most the declared
  // block size and what the block's areas hold.
  int32_t CallFrames(int32_t frames) const;
  // Waits for the block asked for last and queues its frames, asking for
  // more (without events) until wanted frames are queued.  False when a
  // wait ran out: what was asked for stays outstanding.
  bool QueueFrames(XInterprocess& b, int32_t wanted);
  // Frames := frames, the count the next block will hold.
  void NoteAsked(XInterprocess& b, int32_t frames);
  // NoteAsked and releases the block (Ready := 0), after the events and
  // EventCount.
  void AskForBlock(XInterprocess& b, int32_t frames);
  // The audio thread's part of a restart: a new server gets asked afresh.
  void FollowRestart();
  // A new server for one that was lost (or ended by close), given the
  // sample rate and the last chunk; not within the pause after a quick
  // death.
  void RestartServer();
  // Keeps a copy of a chunk as the state a new server gets.
  void KeepChunk(const void* data, int32_t size);
  // Asks the server for its chunk and keeps it; false when it gave none.
  bool FetchChunk();
  // Posts code once the slot is free, after writeArguments (false: not
  // posted).  True when posted and, for the engine commands, finished by the
  // server within the command wait; then readResult reads what the server
  // wrote, before any other thread may post.
  template <typename WriteArguments, typename ReadResult = void (*)(XInterprocess&)>
  bool PostCommand(int32_t code, WriteArguments writeArguments, ReadResult readResult = NoResult);
  static void NoResult(XInterprocess&) {}
  // Waits for Ready (the poll limit; before the server's first block at
  // most a quarter of the call's frames); true when a block is ready.
  bool AwaitBlock(const XInterprocess& b, int32_t frames);
  void StartServer();
  // Waits for ServerEnded (up to Wait), then ends and reaps the process.
  void EndServer();
  void ReadSettings();
  void AttachBlock();

  std::mutex CommandLock;
  std::atomic<int32_t> FServerId{0};  // our child's pid once it announced
  std::atomic<bool> FQuitPosted{false};
  // The server has delivered a block (it is past its warm-up).
  std::atomic<bool> FDelivered{false};
  // Whether the next ready wait spins first (the audio thread's own).
  bool FSpinForBlock = true;
  TSpinGate FSpinGate;
  TRenderedFrames FRendered;
  // The audio thread's: frames rendered and not yet handed to the host,
  // and whether a block was asked for since the server started.
  TFrameQueue FQueue;
  bool FAsked = false;
  // The next block taken is cut to the call that takes it (after a
  // resume: what the server rendered before the suspend is not played).
  bool FTrimNext = false;
  // Raised by each (re)start of a server and each resume; the audio
  // thread follows (FollowRestart).
  std::atomic<uint32_t> FGeneration{0};
  uint32_t FSeenGeneration = 0;
  std::atomic<uint32_t> FResumes{0};
  uint32_t FSeenResumes = 0;
  std::atomic<bool> FServerLost{false};
  // Losses noted (LoseServer, any thread) and the pid of the last one; the
  // watcher's count of those it has told (or given up on) and the rounds
  // the current line has found no room.
  std::atomic<uint32_t> FLosses{0};
  std::atomic<int32_t> FLostPid{0};
  uint32_t FLossesTold = 0;
  int32_t FLineRounds = 0;
  // A server of this object announced itself once: a later switch-on or
  // open without a live server starts a new one.
  std::atomic<bool> FHadServer{false};
  // Restarts: when the last server started (for a start whose server
  // never announced itself: when that start ended), whether it was such a
  // start, and the pause before the next.
  int64_t FStartedAt = 0;
  bool FStartFailed = false;
  int64_t FRestartPause = 0;
  // The last chunk this object's server gave or its host set (FChunkLock).
  std::mutex FChunkLock;
  std::vector<uint8_t> FLastChunk;
  // The server reported a change the kept chunk does not hold yet.
  std::atomic<bool> FChunkStale{false};
  int64_t FChunkRefreshed = 0;
  // Last: its thread uses the fields above; stopped before they go.
  TServerWatch FWatch;
};

}  // inline namespace VstPlugin
