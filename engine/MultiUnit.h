// One part of the synthesizer: a MIDI channel, the part's patch record with
// its voices, and the handling of every MIDI message that reaches the part.
//
// Dispatch.  ProcessMidi filters by channel and calls one of 16 message
// handlers by the status byte's high nibble; the controller handler scales
// the value into the patch's controller arrays,
//   CtrlValue[c] = min(max(v x CtrlScale[c] + CtrlOffset[c], CtrlMin[c]), CtrlMax[c]),
// and calls one of 128 controller handlers (sustain, all notes off).  A
// channel message whose data bytes include one of 0x80 or more is dropped
// whole: data bytes index the controller and note tables, which hold 128
// entries.
//
// Voice choice at note-on: the first idle voice, else the released voice
// with the smallest Age, else the sounding voice on the same note with the
// smallest Age, else the oldest voice of all (lowest index on ties).  Age is
// the part's note counter at the voice's note-on.  The patch's Declicker
// decides whether the chosen voice restarts (VoiceNoteOn) or continues from
// its current levels (VoiceLegato):
//   0 always restarts; 1 restarts an idle voice; 2 an idle or released one;
//   3 every voice except one in the release segment (state exactly 64);
//   any other value always continues.
// With one voice the part plays mono: a new key while one is held pushes the
// held note (StackNote, one entry) and marks the voice legato (LegatoMask);
// releasing the new key brings the stacked note back.
//
// Threads: every handler runs on the audio thread between blocks (from the
// engine's event processing); PlayNote, AllNotesOff and ResetVoices are
// called by the GUI thread under the engine lock.
#pragma once

#include <cstdint>

#include "common/CommonUnit.h"
#include "engine/DspUnit.h"
#include "engine/PatchUnit.h"

class XMulti;
using TMidiProc = void (XMulti::*)(PMidiData midiData);
using TControlProc = void (*)(XMulti* multi);

constexpr int32_t EmptyStackNote = 255;

class XMulti {
 public:
  // A part with its patch record from the arena (Memory and Work set),
  // delay lines, defaults and delay object, and no voices (LastVoice -1: the
  // part ignores MIDI until the engine adds them).  The arena must outlive
  // the part; the part owns the delay object and frees it.
  XMulti(XGlobalMemory& memory, XSynthesizer* owner);
  virtual ~XMulti();
  XMulti(const XMulti&) = delete;
  XMulti& operator=(const XMulti&) = delete;

  // count (held to 0..16) voice records from the arena into the patch, each
  // made idle; LastVoice = count - 1.
  void AddVoices(int32_t count);

  // One MIDI message: status, data 1, data 2 (the bytes of an event).
  void ProcessMidi(const uint8_t* midiBytes);
  void ProcessMidi(TMidiData midiData);

  void NoteOn(PMidiData midiData);
  void NoteOff(PMidiData midiData);
  void ControlChange(PMidiData midiData);
  void PitchBend(PMidiData midiData);
  void ChannelPressure(PMidiData midiData);
  void IgnoreMessage(PMidiData midiData);

  // Lifts the pedal and, when the patch holds a note to play (PlayNote
  // 0..127) and the part has voices, starts it at velocity 127.
  void PlayNote();
  // Controller 123 on the part's channel.
  void AllNotesOff();
  // The patch's DC state cleared; every voice made idle and its Note,
  // Velocity and Age 0.
  void ResetVoices();

  TControlProc ControlProcs[128];
  TMidiProc MidiProcs[16];
  bool Modified = false;
  uint8_t Channel = 0;
  PXPatch Patch = nullptr;
  int32_t NoteCounter = 0;
  XSynthesizer* Owner = nullptr;

  // Highest voice index the handlers visit: LastVoice held to the voices
  // the patch has room for.
  int32_t LastVoiceIndex() const;

 private:
  int32_t ChooseVoice(int32_t note, bool& sameNote) const;
  void ReleaseNote(int32_t note, int32_t releaseVelocity);
};

void SustainProc(XMulti* multi);
void AllNotesOffProc(XMulti* multi);
void IgnoreControlProc(XMulti* multi);
