// The shared-memory block between the plug-in and its engine server.
//
// The plug-in library holds no engine.  It drives a separate process, the
// synthesizer program started with "-Server" and "-Key=<key>", through one
// System V shared-memory segment of 4 MiB (`SharedMemorySize`) plus the
// signal SIGUSR1.  This header is the whole wire protocol: the layout of
// the segment (`XInterprocess`, `SharedMidiEvent`), the command codes
// (`TServerCommand`), and the accessors through which both sides touch
// the handshake words.  It depends on nothing but the C library, because
// the plug-in library carries it without the engine.
//
// Roles: the client (the plug-in, on its VST host's threads, no threads of
// its own) writes requests and audio parameters; the server (one audio
// thread, a SIGUSR1 handler and its GUI thread) renders one block per
// exchange and executes commands.  Every handshake is a naturally aligned
// 32-bit word that one side sets and the other polls; the waiting side
// blocks on the word and the setting side wakes it (SharedWaitUnit.h), but
// every look at a word is one of the loads below.
//
// Memory order.  Announcing words are stored with release semantics and
// polled with acquire loads; everything an announcement covers is written
// before it:
//   Events[0..EventCount), EventCount, Inputs   before  Ready := 0   (C)
//   Outputs, EventCount := 0                    before  Ready := 1   (S)
//   SampleRate / Chunk, ChunkSize, Command      before  Pending := 1 (C),
//                                               then SIGUSR1
//   ChunkSize, Chunk (GetChunkCommand)          before  Pending := 0 (S)
// The other scalar words (BlockSize, State, Frames, Command, SampleRate,
// Tempo, ChunkSize) are accessed with relaxed atomic loads and stores: the
// peer may read them while they change, so each is read once, as a whole
// word, and clamped by the reader (the Read... helpers below).  Bulk areas
// (Events, Inputs, Outputs, Chunk) are plain memory owned by whichever side
// the handshake has handed them to.
//
// Words (C = client, S = server; "release"/"acquire" as above):
//   ServerPid    S: own pid when its audio thread starts (release), after its
//                SIGUSR1 handler is installed; never cleared by S.
//                C: 0 when the plug-in object is created.
//                C reads (acquire): 0 = no server; waited for after start.
//   Changed      S: 1 from the engine's change hook (release).
//                C: after each exchange, taken with one atomic exchange to 0,
//                so a change the server reports meanwhile is never lost;
//                1 -> parameter 0 reported as automated.
//   Pending      C: 1 with every command (release), after Command and its
//                arguments; before writing any command C waits until it is
//                0 (the one Command slot is free).  After codes 0 to 3 C also
//                waits for it to clear before going on.
//                S: 0 once it has taken the command (release): codes 0 to 3
//                after executing them (results written first), codes 4 and 5
//                once they are handed to its GUI thread, other codes at once.
//                S renders no block while it is 1.  OpenSharedMemory and
//                CloseSharedMemory set it to 0.
//   Ready        S: 1 at the end of every block (release), after Outputs.
//                C: 0 after each exchange (release), after Inputs, Events and
//                EventCount.  S renders only while it is 0 (acquire); C takes
//                outputs only once it is 1 (acquire).
//   ServerEnded  C: 0 when created.  S: 0 when its back end is created, 1
//                (release) when it is destroyed, after a final chunk; 2
//                (release) while it ends but asks the user first (a save
//                question that came up after QuitCommand).
//                C waits for 1 (acquire) in close, up to its wait while
//                the word is 0, and as long as the server runs while it is
//                2: the user's answer is waited for.
//   BlockSize    C: at every setBlockSize (relaxed).  S: the most frames
//                per block, through ServerBlockFrames.
//   EventCount   C: at every exchange (relaxed, before Ready := 0).
//                S: read through ReadEventCount, then 0 (before Ready := 1).
//   State        C only: bit 0 (`StateRunning`) by open and resume, bit 1
//                (`StateProcessing`) by processReplacing, 0 by suspend and
//                close (relaxed).  S renders only when it equals 3.
//   Frames       C: the frames of the block it asks for: before it first
//                sets State bit 1, and with every release, before Ready := 0
//                (relaxed); never while the server may be rendering, so the
//                client knows how many frames each block holds.
//                S: frames per block (at most BlockSize, when that is set).
//   Command      C: a TServerCommand code (relaxed, before Pending := 1).
//                S: read once per command after seeing Pending = 1.
//   SampleRate   C: with SampleRateCommand.  S: command 0, and at server
//                start when usable (ReadSampleRate).
//   Tempo        C: every processReplacing call (host tempo, BPM).
//                S: every block, and at server start when usable (ReadTempo).
//   Events       C: deltaFrames and midiData[0..2] of the first EventCount
//                slots; type and byteSize are stamped by OpenSharedMemory.
//   Inputs       C: its input channels.  S: its input channels.
//   Outputs      S: its output channels.  C: its output channels.
//   ChunkSize,   S for GetChunkCommand, C for SetChunkCommand; the reader
//   Chunk        takes ChunkSize through ReadChunkSize (0 .. 4096).
//
// Exchange (one host call of N frames): C sets State |= 2, Tempo; polls
// Ready = 1; queues the block's frames, copies inputs in and N (at most
// 48000) queued output frames out; writes the staged events, EventCount
// and Frames := N; Ready := 0.  S, polling, renders when State = 3,
// Ready = 0 and Pending = 0, then Ready := 1.  The client's output was
// rendered from the previous call's inputs and events: one host block
// late.  A call larger than the frames queued first asks for the missing
// ones in an exchange of its own (no events), so calls of changing size
// hear one continuous stream; the delay then grows to the largest call.
//
// Segment lifetime: OpenSharedMemory creates the segment with mode 0600 or
// attaches an existing one owned by the effective user (its mode is
// narrowed to 0600 when wider); the programs never detach or remove it, so
// it outlives both and the next run with the same key finds its chunk,
// tempo and sample rate again.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "engine/EngineRates.h"

constexpr std::size_t SharedMemorySize = 4194304;  // bytes of the segment
constexpr int32_t SharedMidiSlots = 1024;          // events per exchange
constexpr int32_t SharedMaxFrames = 48000;         // frames per channel
constexpr int32_t SharedInputChannels = 4;
constexpr int32_t SharedOutputChannels = 10;
constexpr int32_t SharedChunkBytes = 4096;
constexpr int32_t SharedMidiType = 1;  // SharedMidiEvent.type of MIDI
// [Server] Key default: 0x64000000 + 15902144.
constexpr int32_t DefaultServerKey = 0x64F2A5C0;
// XInterprocess.State bits.
constexpr int32_t StateRunning = 1;
constexpr int32_t StateProcessing = 2;
constexpr int32_t StateServing = StateRunning | StateProcessing;
// Client command wait: rounds of 1 ms.
constexpr int32_t CommandWaitRounds = 2000;
// Upper limits a reader accepts for the rate and tempo words.
constexpr float SharedMinSampleRate = MinEngineSampleRate;  // Hz
constexpr float SharedMaxSampleRate = MaxEngineSampleRate;  // Hz
constexpr float SharedMaxTempo = 1000.0f;         // beats per minute

enum TServerCommand : int32_t {
  SampleRateCommand = 0,  // argument SampleRate
  GetChunkCommand = 1,    // result ChunkSize, Chunk
  SetChunkCommand = 2,    // argument ChunkSize, Chunk
  QuitCommand = 3,        // the server program ends
  ShowEditorCommand = 4,  // run on the server's GUI thread
  HideEditorCommand = 5,  // run on the server's GUI thread
};
// Any other code is taken without action (Pending is still cleared).

// Codes the server's audio thread executes between blocks (0 to 3); after
// them the client waits for Pending to clear.
constexpr bool IsEngineCommand(int32_t code) { return code >= SampleRateCommand && code <= QuitCommand; }
// Codes the server's GUI thread executes (4 and 5).
constexpr bool IsEditorCommand(int32_t code) {
  return code == ShowEditorCommand || code == HideEditorCommand;
}

// One MIDI slot.  The first 16 bytes match the start of a VST 2 MIDI event
// record, so the server hands the slots to the engine as they are; the
// reserved tail is pointer-sized, hence 28 bytes on x86-64 and 24 on i386.
struct SharedMidiEvent {
  int32_t type;        // always SharedMidiType
  int32_t byteSize;    // always sizeof(SharedMidiEvent)
  int32_t deltaFrames;  // frames into the block
  uint8_t midiData[4];  // status, data 1, data 2, unused
  int32_t reserved1;
  uint8_t reserved2[sizeof(void*)];
};

struct XInterprocess {
  int32_t ServerPid;
  int32_t Changed;
  int32_t Pending;
  int32_t Ready;
  int32_t ServerEnded;
  int32_t BlockSize;
  int32_t EventCount;
  int32_t State;
  int32_t Frames;
  int32_t Command;
  float SampleRate;  // Hz
  float Tempo;       // beats per minute
  SharedMidiEvent Events[SharedMidiSlots];
  float Inputs[SharedInputChannels][SharedMaxFrames];
  float Outputs[SharedOutputChannels][SharedMaxFrames];
  int32_t ChunkSize;
  uint8_t Chunk[SharedChunkBytes];
};
using PXInterprocess = XInterprocess*;

static_assert(sizeof(void*) * 8 == MORLIX_BITS, "MORLIX_BITS does not match the target");
static_assert(__atomic_always_lock_free(4, 0), "32-bit words must be lock-free");
static_assert(offsetof(SharedMidiEvent, type) == 0);
static_assert(offsetof(SharedMidiEvent, byteSize) == 4);
static_assert(offsetof(SharedMidiEvent, deltaFrames) == 8);
static_assert(offsetof(SharedMidiEvent, midiData) == 12);
static_assert(offsetof(SharedMidiEvent, reserved1) == 16);
static_assert(offsetof(SharedMidiEvent, reserved2) == 20);
static_assert(offsetof(XInterprocess, ServerPid) == 0);
static_assert(offsetof(XInterprocess, Changed) == 4);
static_assert(offsetof(XInterprocess, Pending) == 8);
static_assert(offsetof(XInterprocess, Ready) == 12);
static_assert(offsetof(XInterprocess, ServerEnded) == 16);
static_assert(offsetof(XInterprocess, BlockSize) == 20);
static_assert(offsetof(XInterprocess, EventCount) == 24);
static_assert(offsetof(XInterprocess, State) == 28);
static_assert(offsetof(XInterprocess, Frames) == 32);
static_assert(offsetof(XInterprocess, Command) == 36);
static_assert(offsetof(XInterprocess, SampleRate) == 40);
static_assert(offsetof(XInterprocess, Tempo) == 44);
static_assert(offsetof(XInterprocess, Events) == 48);
#if MORLIX_BITS == 64
static_assert(sizeof(SharedMidiEvent) == 28 && alignof(SharedMidiEvent) == 4);
static_assert(sizeof(XInterprocess::Events) == 28672);
static_assert(offsetof(XInterprocess, Inputs) == 28720);
static_assert(offsetof(XInterprocess, Outputs) == 796720);
static_assert(offsetof(XInterprocess, ChunkSize) == 2716720);
static_assert(offsetof(XInterprocess, Chunk) == 2716724);
static_assert(sizeof(XInterprocess) == 2720820);
#elif MORLIX_BITS == 32
static_assert(sizeof(SharedMidiEvent) == 24 && alignof(SharedMidiEvent) == 4);
static_assert(sizeof(XInterprocess::Events) == 24576);
static_assert(offsetof(XInterprocess, Inputs) == 24624);
static_assert(offsetof(XInterprocess, Outputs) == 792624);
static_assert(offsetof(XInterprocess, ChunkSize) == 2712624);
static_assert(offsetof(XInterprocess, Chunk) == 2712628);
static_assert(sizeof(XInterprocess) == 2716724);
#else
#error "MORLIX_BITS must be 64 or 32"
#endif
static_assert(sizeof(XInterprocess::Inputs[0]) == 192000);
static_assert(offsetof(XInterprocess, Outputs) - offsetof(XInterprocess, Inputs) == 4 * 192000);
static_assert(sizeof(XInterprocess) <= SharedMemorySize);
static_assert(alignof(XInterprocess) == 4);

// Creates (mode 0600) or attaches the segment of key and points block at
// it; nil when neither works, when the key is 0 (IPC_PRIVATE: a peer could
// never find it), when the segment is smaller than 4 MiB or owned by
// another user.  On success Pending := 0, Ready := 0 and every slot gets
// type 1 and its byteSize; nothing else is cleared.  Returns block != nil.
bool OpenSharedMemory(PXInterprocess& block, int32_t key);
// Pending := 0, Ready := 0, detach, block := nil (nothing for nil).
void CloseSharedMemory(PXInterprocess& block);

// True when key's segment belongs to another client: it is owned by another
// user, or some process holds it attached and its server has not ended
// (a live server, or a client still waiting for its own).  A segment nobody
// holds, or whose server has ended, is free; so is a key without segment.
// Key 0 is always in use.  For the client, before it attaches.
bool SharedMemoryKeyInUse(int32_t key);
// The first of key, key + 1, ... (at most tries keys, wrapping in 32 bits)
// that is not in use; key itself when all are.
int32_t NextFreeSharedMemoryKey(int32_t key, int32_t tries = 64);

// A process that exists (kill (pid, 0)); false for pid <= 0, so a word from
// the block never addresses a process group.
bool IsLiveProcess(int32_t pid);

// ---- Word access -------------------------------------------------------
// The discipline both sides use for every scalar word of the block.

template <typename T>
inline T LoadAcquire(const T& word) {
  static_assert(sizeof(T) == 4);
  T value;
  __atomic_load(&word, &value, __ATOMIC_ACQUIRE);
  return value;
}
template <typename T>
inline void StoreRelease(T& word, T value) {
  static_assert(sizeof(T) == 4);
  __atomic_store(&word, &value, __ATOMIC_RELEASE);
}
template <typename T>
inline T LoadRelaxed(const T& word) {
  static_assert(sizeof(T) == 4);
  T value;
  __atomic_load(&word, &value, __ATOMIC_RELAXED);
  return value;
}
template <typename T>
inline void StoreRelaxed(T& word, T value) {
  static_assert(sizeof(T) == 4);
  __atomic_store(&word, &value, __ATOMIC_RELAXED);
}

// ---- Reader clamps -------------------------------------------------------
// Every count, size, frame number, rate and tempo taken from the block goes
// through these; the peer is another process and may write anything.

constexpr int32_t ClampToRange(int32_t value, int32_t low, int32_t high) {
  return value < low ? low : (value > high ? high : value);
}
constexpr int32_t ClampEventCount(int32_t count) { return ClampToRange(count, 0, SharedMidiSlots); }
constexpr int32_t ClampChunkSize(int32_t size) { return ClampToRange(size, 0, SharedChunkBytes); }
constexpr int32_t ClampFrames(int32_t frames) { return ClampToRange(frames, 0, SharedMaxFrames); }
// Frames the server renders: the frames of the client's call (Frames),
// never more than the declared block size when one is declared (BlockSize
// above 0) nor than the channel areas hold (48000); negative words count
// as 0.  Hosts call with any count up to the size they declared, so a
// block of exactly the call's frames keeps the engine's time with the
// host's.
constexpr int32_t BlockFrames(int32_t blockSize, int32_t frames) {
  const int32_t block = ClampFrames(blockSize);
  const int32_t f = ClampFrames(frames);
  return block != 0 && block < f ? block : f;
}
// A sample rate word: itself when in [SharedMinSampleRate,
// SharedMaxSampleRate] (the rates the engine renders), else 0 (no usable rate: the receiver keeps its previous rate).
float ClampSampleRate(float rate);
// A tempo word: finite values clamped to [0, SharedMaxTempo]; non-finite
// ones become 0 (no tempo: the engine's own default applies).
float ClampTempo(float tempo);

// ---- Protocol steps, client side ------------------------------------------

// The server's pid, 0 for none (the word read with acquire; <= 0 is none).
inline int32_t ReadServerPid(const XInterprocess& b) {
  const int32_t pid = LoadAcquire(b.ServerPid);
  return pid > 0 ? pid : 0;
}
inline bool CommandPending(const XInterprocess& b) { return LoadAcquire(b.Pending) != 0; }
// Command (and its arguments, already written) announced by Pending := 1;
// the caller has seen Pending = 0 first and sends SIGUSR1 afterwards.
inline void PostCommandWord(XInterprocess& b, int32_t code) {
  StoreRelaxed(b.Command, code);
  StoreRelease(b.Pending, int32_t{1});
}
// Writes the chunk argument of SetChunkCommand: Chunk, then ChunkSize.  A
// chunk that does not fit the area (or a nil one with a size) is refused
// whole, nothing written, false: a cut chunk would be a corrupt state.
bool WriteChunkArgument(XInterprocess& b, const void* data, int32_t size);
inline bool BlockReady(const XInterprocess& b) { return LoadAcquire(b.Ready) != 0; }
// Hands the block back to the server, after Inputs, Events and EventCount.
inline void ReleaseBlock(XInterprocess& b) { StoreRelease(b.Ready, int32_t{0}); }
// Changed, taken and cleared in one step.
inline bool TakeChanged(XInterprocess& b) { return __atomic_exchange_n(&b.Changed, 0, __ATOMIC_ACQ_REL) != 0; }
// ServerEnded values.
constexpr int32_t ServerEndedRunning = 0;
constexpr int32_t ServerEndedDone = 1;
constexpr int32_t ServerEndedAsking = 2;
inline bool ServerHasEnded(const XInterprocess& b) { return LoadAcquire(b.ServerEnded) == ServerEndedDone; }
inline bool ServerIsAsking(const XInterprocess& b) { return LoadAcquire(b.ServerEnded) == ServerEndedAsking; }
// One staged event into slot (false, nothing written, outside 0 .. 1023):
// deltaFrames and the three MIDI bytes; type and byteSize stay stamped.
inline bool WriteEventSlot(XInterprocess& b, int32_t slot, int32_t deltaFrames, uint8_t status, uint8_t data1,
                           uint8_t data2) {
  if (slot < 0 || slot >= SharedMidiSlots) return false;
  SharedMidiEvent& e = b.Events[slot];
  e.deltaFrames = deltaFrames;
  e.midiData[0] = status;
  e.midiData[1] = data1;
  e.midiData[2] = data2;
  return true;
}
// The number of slots written for the next block (clamped to the slots),
// before ReleaseBlock.
inline void WriteEventCount(XInterprocess& b, int32_t count) { StoreRelaxed(b.EventCount, ClampEventCount(count)); }

// ---- Protocol steps, server side ------------------------------------------

inline void AnnounceServer(XInterprocess& b, int32_t pid) { StoreRelease(b.ServerPid, pid); }
inline void MarkServerEnded(XInterprocess& b, bool ended) {
  StoreRelease(b.ServerEnded, ended ? ServerEndedDone : ServerEndedRunning);
}
inline void MarkServerAsking(XInterprocess& b) { StoreRelease(b.ServerEnded, ServerEndedAsking); }
inline void MarkChanged(XInterprocess& b) { StoreRelease(b.Changed, int32_t{1}); }
// State = 3, Ready = 0 and Pending = 0: a block may be rendered.
inline bool ServerMayRender(const XInterprocess& b) {
  return LoadRelaxed(b.State) == StateServing && LoadAcquire(b.Ready) == 0 && LoadAcquire(b.Pending) == 0;
}
// State = 3 and Ready = 0, while a posted command waits for its turn.
inline bool ServerMayRenderBesideCommand(const XInterprocess& b) {
  return LoadRelaxed(b.State) == StateServing && LoadAcquire(b.Ready) == 0;
}
inline int32_t ServerBlockFrames(const XInterprocess& b) {
  return BlockFrames(LoadRelaxed(b.BlockSize), LoadRelaxed(b.Frames));
}
inline int32_t ReadEventCount(const XInterprocess& b) { return ClampEventCount(LoadRelaxed(b.EventCount)); }
inline void ClearEventCount(XInterprocess& b) { StoreRelaxed(b.EventCount, int32_t{0}); }
// Announces a rendered block, after Outputs and EventCount := 0.
inline void PublishBlock(XInterprocess& b) { StoreRelease(b.Ready, int32_t{1}); }
// The posted command, read after CommandPending returned true.
inline int32_t ReadCommand(const XInterprocess& b) { return LoadRelaxed(b.Command); }
// Writes the result of GetChunkCommand: Chunk, then ChunkSize.  An empty
// chunk leaves the block's last chunk in place; one larger than the area
// sets ChunkSize := 0, so the client never takes a stale or cut chunk for
// the engine's.  Returns the size stored (0 for none).
int32_t WriteChunkResult(XInterprocess& b, const void* data, int32_t size);
// Ends a command, after its results.
inline void FinishCommand(XInterprocess& b) { StoreRelease(b.Pending, int32_t{0}); }

// ---- Either side ------------------------------------------------------------

inline int32_t ReadChunkSize(const XInterprocess& b) { return ClampChunkSize(LoadRelaxed(b.ChunkSize)); }
inline float ReadSampleRate(const XInterprocess& b) { return ClampSampleRate(LoadRelaxed(b.SampleRate)); }
inline float ReadTempo(const XInterprocess& b) { return ClampTempo(LoadRelaxed(b.Tempo)); }
