// The engine server's back end: XServerAudio renders blocks for the
// plug-in library out of and into the shared block (SharedMemoryUnit.h)
// and executes the plug-in's commands.
//
// Threads.  The server thread (ServerThreadMain, started by XAudio's main
// loop) renders every block and executes the engine commands (sample rate,
// get chunk, set chunk, quit) between two blocks and during its start-up
// waits, so no command ever runs while a block is being rendered.  An
// engine command never runs inside the editor's change of the engine
// either (XAudioEngine::TryLock): while the editor holds the engine the
// command stays posted, blocks are served beside it (silence), and it is
// tried again every millisecond; the editor's next change lets it go
// first.  The
// SIGUSR1 handler only notes that a command arrived (one atomic store) and
// wakes the server thread; it runs on a thread of its own, created with the
// back end, while the creating thread and those it starts later keep the
// signal blocked.  Between blocks the thread (after a short spin
// while the client exchanges back to back) blocks on the block's
// words (SharedWaitUnit.h) until the client releases a block, starts
// serving or posts a command (at most 200 ms at a time when idle), and
// the GUI thread sleeps until the server thread leaves it work.  The editor commands (show, hide) are
// handed to the program through the editor hook, which must not block
// (it posts to the GUI thread); without a hook they are taken and ignored.
// Pending is cleared once a command has been executed or handed on.
//
// Blocks.  The buffers are made once, for the largest block the channel
// areas hold, so calls of any size allocate nothing.  A block asked for
// while the engine is locked (the editor is changing the patch, which may
// take longer than a block) is published at once as silence, and its
// events are held (MidiHold.h) and reach the engine, in order, before the
// next events and block it takes: the client's audio thread never waits
// for the editor, and no event is lost to the lock.
//
// Every count, size, frame number, rate and tempo taken from the block
// goes through the Read... clamps of SharedMemoryUnit.h: the peer is
// another process.
//
// The server never outlives its client: when the process that started it
// is gone (its parent pid changed: we were reparented) the server thread
// sets AudioStopFlag, and the program ends as after QuitCommand.
#pragma once

#include <cstdint>

#include "audio/AudioUnit.h"
#include "audio/SharedMemoryUnit.h"

// What the server needs from the engine beyond the back ends' interface.
// The chunk calls run on the server thread between blocks.
class XServerEngine : public XAudioEngine {
 public:
  // True while the engine is locked (its suspend counter is not 0).
  virtual bool EngineLocked() = 0;
  // The engine's state (not a preset); data stays valid until the next
  // call.  0 (data nil) when there is none.
  virtual int32_t GetChunk(const void** data) = 0;
  // The same with the engine's closing flag set (the final chunk).
  virtual int32_t GetFinalChunk(const void** data) { return GetChunk(data); }
  virtual void SetChunk(const void* data, int32_t size) = 0;
  // The function the engine calls when its state changed (nil: none).
  virtual void SetChangeHook(void (*hook)()) = 0;
};

// The server's engine; set by the start-up routine before the back end is
// created.  Also the process's AudioEngine.
extern XServerEngine* ServerEngine;

// The shared-memory key the server attaches to ([Server] Key or -Key=).
extern int32_t ServerKey;
// The attached block, nil when none.
extern PXInterprocess ServerBlock;

// Hands a ShowEditorCommand or HideEditorCommand to the GUI thread; called
// on the server thread, must not block.  Nil: editor commands are ignored.
using TServerEditorFunc = void (*)(int32_t command);
void SetServerEditorHook(TServerEditorFunc hook);

// Commands noted by the signal handler since the server thread last looked
// (for tests and diagnostics).
int32_t ServerSignalCount();

// The server program ends from here on (its main loop has returned): a
// question it asks the user now is one its client must wait for.
void NoteServerEnding();
// The server's stop request for modal boxes and dialogs, polled while one
// is up: true once a stop signal came or the client is gone (nobody is
// left to answer).  While the program ends, it also tells the client that
// the user is being asked (ServerEnded := 2), so the client waits for the
// answer instead of ending the server at its usual time-out.
bool ServerModalStop();

class XServerAudio : public XAudio {
 public:
  // Attaches the block of ServerKey (ServerEnded := 0) and sets the
  // engine's change hook.
  XServerAudio();
  // The final chunk when the engine still exists, then ServerEnded := 1.
  ~XServerAudio() override;

  // The server reads no settings.
  void ReadSettings(const TCustomIniFile& file) override { (void)file; }
  // "Cannot start <product> server!" and false without a block; else the
  // block is prepared and the main loop runs with the server thread.
  bool Run() override;

 protected:
  // 1 ms passes while warming up and while an editor window is shown;
  // otherwise the GUI thread sleeps until the server thread hands it work
  // (after every command, and when the client is gone), at most 200 ms.
  void WaitPass() override;
};

// The server thread's body (exposed for tests).
void ServerThreadMain(XAudio* audio);
// One block, when the block may be rendered (exposed for tests).
void ServerProcessBlock();
// Executes the posted command (exposed for tests).  False when it is an
// engine command and another thread (the editor) is changing the engine:
// the command stays posted, to be tried again.
bool ServerExecuteCommand();
