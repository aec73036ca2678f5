// What the audio back ends need from "the engine".
//
// The back ends of this folder (ALSA, JACK, and the others beside them)
// were written against one set of engine operations.  Two classes stand
// where they expect the engine and implement this interface: the
// synthesizer engine of Morlix64 (XSynthesizer in engine/) and the host's
// forwarding XSynthesizer of Brenvil64 (host/), which passes every call on
// to its loaded VST 2 plug-in.  The back ends reach the one engine of the
// process through AudioEngine (AudioUnit.h), which the program's start-up
// routine sets before it creates the back end.
//
// MIDI.  The back ends hand over one short message at a time through
// ProcessMidi (status, data 1, data 2; a byte the message does not have is
// 0) together with its frame offset in the coming block.  Each
// implementor keeps one preallocated event record and a one-event list of
// its own layout and passes that list to its event entry: the engine
// builds its 84-byte reduced VstMidiEvent (bytes at offset 12), the host
// the VST 2 100-byte VstMidiEvent (bytes at offset 24) for its plug-in.
// So the back ends never see an event record, and neither layout has to
// know the other.  The answer says whether the engine took the message: a
// locked engine refuses it, and the back end keeps it in its hold
// (MidiHold.h) for the next offer.
//
// Threads.  ProcessMidi, ProcessAudio and SetTempo come from the audio
// thread of the back end (the ALSA writer, JACK's process thread), one
// after the other, never at the same time, and must not block or
// allocate.  SetBlockSize and SetSampleRate come from the GUI thread while
// the settings are read or the devices are opened, and from JACK's
// notification thread when the server changes its buffer size or rate.
// Lock, Unlock and the editor hooks come from the GUI thread (the main
// loop); TryLock from the server thread, around its engine commands.
#pragma once

#include <cstdint>

#include "common/CommonUnit.h"

class XAudioEngine {
 public:
  virtual ~XAudioEngine() = default;

  // One MIDI message, acting before the next rendered block; false when
  // the engine did not take it (it is locked) and wants it offered again.
  virtual bool ProcessMidi(const TMidiData& midi, int32_t deltaFrames) = 0;
  // Renders frames frames into outputs[0..] (the back end's channel
  // buffers, NumOutputs of them), reading inputs[0..] (NumInputs).
  virtual void ProcessAudio(float** inputs, float** outputs, int32_t frames) = 0;
  // Beats per minute.
  virtual void SetTempo(float tempo) = 0;
  // Frames of the blocks to come.
  virtual void SetBlockSize(int32_t frames) = 0;
  // Frames per second the engine renders at (twice the device rate when
  // the back end oversamples); always finite and positive here.
  virtual void SetSampleRate(float rate) = 0;
  // Length in frames of the delay lines made from now on; the back ends
  // set it to the engine rate (8192 .. 96000) before SetSampleRate.
  virtual void SetDelayLineFrames(int32_t frames) { (void)frames; }
  // [Engine] Sleep, kept by the engine for its own use.
  virtual void SetEngineSleep(int64_t seconds, int64_t nanoseconds) {
    (void)seconds;
    (void)nanoseconds;
  }
  // Restarts each part's permanent note after a rate change silenced the
  // voices; the host has no parts.
  virtual void PlayNotes() {}

  // The engine lock of the GUI thread; nests.
  virtual void Lock() {}
  virtual void Unlock() {}
  // The lock for a thread that must not wait for another thread's change
  // (the server thread's engine commands): false when the engine is being
  // changed, nothing taken.  An engine without a change guard just locks.
  virtual bool TryLock() {
    Lock();
    return true;
  }

  // The editor the engine keeps, for the main loop.
  virtual bool HasEditor() { return false; }
  // Shows the engine state anew (after a chunk was applied); runs under
  // Lock.
  virtual void EditorUpdate() {}
  // Every 100 passes of the main loop.
  virtual void EditorIdle() {}
};
