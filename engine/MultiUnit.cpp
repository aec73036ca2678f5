/*
 * Handles the MIDI that reaches one part. The constructor builds the patch record from the arena
 * and fills two dispatch tables, 16 message handlers chosen by status nibble and 128 controller
 * handlers. ProcessMidi checks the channel and the data bytes, then dispatches. A note-on picks a
 * voice and either restarts it or lets it continue. Controllers are scaled into CtrlValue, then
 * their handler runs. LastVoiceIndex bounds every loop over voices, and NoteCounter stamps each
 * note-on's Age.
 */
#include "engine/MultiUnit.h"

#include <algorithm>

#include "engine/DelayUnit.h"
#include "engine/EngineState.h"
#include "engine/SampleUnit.h"
#include "engine/VoiceModulation.h"

namespace {

// These are the status nibbles of the only channel messages that carry one data byte.
constexpr uint8_t ProgramChangeStatus = 0xC;
constexpr uint8_t ChannelPressureStatus = 0xD;
constexpr uint8_t SystemExclusive = 0xF0;
constexpr int32_t SustainController = 64;
constexpr int32_t AllSoundOffController = 120;
constexpr int32_t AllNotesOffController = 123;

// Data bytes a channel message of this status nibble carries.
int DataBytes(uint8_t nibble) { return nibble == ProgramChangeStatus || nibble == ChannelPressureStatus ? 1 : 2; }

// Data bytes have the top bit clear; 0x80 and above is a status byte.
bool IsDataByte(uint8_t byte) { return byte < 0x80; }

float ScaleController(const XPatch& p, int32_t index, int32_t value) {
  // With a scale of 1/127 and an offset of 0, the value 64 gives about 0.504, which is then held
  // to CtrlMin..CtrlMax.
  const float scaled = static_cast<float>(value) * p.CtrlScale[index] + p.CtrlOffset[index];
  return std::min(std::max(scaled, p.CtrlMin[index]), p.CtrlMax[index]);
}

// At the end of all notes off: whatever holds a non-finite value is
// cleared (the released notes and the delay tails ring on otherwise).
void AllNotesOffHook(XMulti* multi) { ClearNonFiniteState(multi->Patch); }

}  // namespace

XMulti::XMulti(XGlobalMemory& memory, XSynthesizer* owner) : Owner(owner) {
  NoteCounter = 0;
  Patch = NewPatchRecord(memory);
  Patch->Memory = &memory;
  Patch->Work = memory.WorkRecord;
  Patch->LastVoice = -1;
  AllocDelayLines(Patch);
  Patch->Strings->Randomizer.clear();
  InitPatch(Patch, true);
  FinishPatchLoad(Patch);
  ResetPatchDelay(Patch, true);
  // Nibbles without a handler, such as 0xA, 0xC and 0xF, fall to IgnoreMessage.
  for (auto& proc : MidiProcs) proc = &XMulti::IgnoreMessage;
  MidiProcs[0x8] = &XMulti::NoteOff;
  MidiProcs[0x9] = &XMulti::NoteOn;
  MidiProcs[0xB] = &XMulti::ControlChange;
  MidiProcs[0xD] = &XMulti::ChannelPressure;
  MidiProcs[0xE] = &XMulti::PitchBend;
  for (auto& proc : ControlProcs) proc = IgnoreControlProc;
  ControlProcs[SustainController] = SustainProc;
  // All sound off and all notes off both release the voices in the same way.
  ControlProcs[AllSoundOffController] = AllNotesOffProc;
  ControlProcs[AllNotesOffController] = AllNotesOffProc;
}

// The patch's delay procs are switched to the empty ones before the object is deleted, so the
// record no longer refers to it.
XMulti::~XMulti() {
  XPatch& p = *Patch;
  if (p.Strings) p.Strings->FileName.clear();
  p.DelayObject = nullptr;
  p.DelayBlockProc = EmptyPatchProc;
  p.DelaySampleProc = EmptyDelaySample;
  delete p.Delay;
  p.Delay = nullptr;
  if (p.Strings) p.Strings->Randomizer.clear();
  for (int32_t slot = 1; slot <= 4; ++slot) ReleaseOscSample(Patch, slot);
}

void XMulti::AddVoices(int32_t count) {
  // Voice records that already exist are reused; a count of 0 leaves LastVoice at -1.
  count = std::clamp(count, 0, PatchVoiceCount);
  XPatch& p = *Patch;
  for (int32_t i = 0; i < count; ++i) {
    if (!p.Voices[i]) p.Voices[i] = NewVoiceRecord(*p.Memory);
    InitVoice(Patch, p.Voices[i]);
  }
  p.LastVoice = count - 1;
}

int32_t XMulti::LastVoiceIndex() const {
  // A null record ends the range early: with LastVoice 7 and Voices[3] null, the result is 2.
  const int32_t last = std::min(Patch->LastVoice, PatchVoiceCount - 1);
  for (int32_t i = 0; i <= last; ++i) {
    if (!Patch->Voices[i]) return i - 1;
  }
  return last;
}

void XMulti::ProcessMidi(const uint8_t* midiBytes) {
  TMidiData data{midiBytes[0], 0, 0, 0};
  // Only the bytes the message carries are read.
  if (data.Status >= 0x80 && data.Status < SystemExclusive) {
    data.Data1 = midiBytes[1];
    if (DataBytes(data.Status >> 4) > 1) data.Data2 = midiBytes[2];
  }
  ProcessMidi(data);
}

void XMulti::ProcessMidi(TMidiData midiData) {
  if (LastVoiceIndex() < 0) return;
  const uint8_t status = midiData.Status;
  if (status == SystemExclusive) return;
  // A status below 0x80 whose low nibble matches still dispatches, but nibbles 0..7 map to
  // IgnoreMessage.
  if (status < SystemExclusive && (status & 0x0F) != Channel) return;
  const uint8_t nibble = status >> 4;
  if (status >= 0x80 && status < SystemExclusive) {
    if (!IsDataByte(midiData.Data1)) return;
    if (DataBytes(nibble) > 1 && !IsDataByte(midiData.Data2)) return;
  }
  (this->*MidiProcs[nibble])(&midiData);
}

int32_t XMulti::ChooseVoice(int32_t note, bool& sameNote) const {
  const int32_t last = LastVoiceIndex();
  PXPatchWork const* voices = Patch->Voices;
  sameNote = false;
  for (int32_t i = 0; i <= last; ++i) {
    if (VoiceState(*voices[i]) >= VoiceIdle) return i;
  }
  int32_t chosen = -1;
  for (int32_t i = 0; i <= last; ++i) {
    // The strict < keeps the lowest index when two ages are equal.
    if (VoiceState(*voices[i]) >= VoiceReleased && (chosen < 0 || voices[i]->Age < voices[chosen]->Age)) chosen = i;
  }
  if (chosen >= 0) return chosen;
  for (int32_t i = 0; i <= last; ++i) {
    // Idle and released voices were ruled out above, so this search only looks at sounding voices.
    if (voices[i]->Note == note && (chosen < 0 || voices[i]->Age < voices[chosen]->Age)) chosen = i;
  }
  if (chosen >= 0) {
    sameNote = true;
    return chosen;
  }
  chosen = 0;
  for (int32_t i = 1; i <= last; ++i) {
    if (voices[i]->Age < voices[chosen]->Age) chosen = i;
  }
  return chosen;
}

void XMulti::NoteOn(PMidiData midiData) {
  const int32_t note = midiData->Data1;
  const int32_t velocity = midiData->Data2;
  if (note >= 128 || velocity >= 128 || LastVoiceIndex() < 0) return;
  if (velocity == 0) {
    ReleaseNote(note, 0);
    return;
  }
  bool sameNote = false;
  const int32_t index = ChooseVoice(note, sameNote);
  XPatchWork& v = *Patch->Voices[index];
  const int32_t state = VoiceState(v);

  if (LastVoiceIndex() == 0) {
    if (state >= VoiceIdle || sameNote) {
      v.LegatoMask = 0;
      v.StackNote = EmptyStackNote;
    } else {
      // Only the first held note is stacked; a later third key keeps the stack as it is and
      // replaces only the voice's Note.
      if (state < VoiceReleased && v.StackNote == EmptyStackNote) {
        v.StackNote = v.Note;  // the held note is pushed
        v.StackVelocity = v.Velocity;
      }
      v.LegatoMask = v.StackNote != EmptyStackNote ? 0xFFFFFFFFu : 0u;
    }
  } else {
    v.StackNote = EmptyStackNote;
    v.LegatoMask = 0;
  }
  v.Age = NoteCounter;

  const uint32_t d = Patch->Declicker;
  // With Declicker 2, a released voice restarts, while a sounding one continues through
  // VoiceLegato.
  const bool restart = d == 0 || (d == 1 && state >= VoiceIdle) || (d == 2 && state >= VoiceReleased) ||
                       (d == 3 && state != VoiceReleased);
  if (restart) {
    VoiceNoteOn(&v, note, velocity);
  } else {
    VoiceLegato(&v, note, velocity);
  }
  // The count is incremented as unsigned, so it wraps instead of overflowing a signed integer.
  NoteCounter = static_cast<int32_t>(static_cast<uint32_t>(NoteCounter) + 1u);
}

void XMulti::NoteOff(PMidiData midiData) {
  if (midiData->Data1 >= 128 || midiData->Data2 >= 128) return;
  ReleaseNote(midiData->Data1, midiData->Data2);
}

void XMulti::ReleaseNote(int32_t note, int32_t releaseVelocity) {
  const int32_t last = LastVoiceIndex();
  for (int32_t i = 0; i <= last; ++i) {
    XPatchWork& v = *Patch->Voices[i];
    if (VoiceState(v) >= VoiceReleased) continue;
    if (v.Note == note) {
      // A StackNote equal to Note marks an entry that was dropped, so the voice is simply
      // released.
      if (v.StackNote == EmptyStackNote || v.StackNote == v.Note) {
        VoiceRelease(&v, releaseVelocity);
      } else if (Patch->Declicker == 0) {
        VoiceNoteOn(&v, v.StackNote, v.StackVelocity);  // the stacked note comes back
      } else {
        VoiceLegato(&v, v.StackNote, v.StackVelocity);
      }
      v.StackNote = EmptyStackNote;
    } else if (v.StackNote == note) {
      // This marks the entry dropped, so a later release of Note releases the voice.
      v.StackNote = v.Note;  // the stacked key is gone: its entry is dropped
    }
  }
}

void XMulti::ControlChange(PMidiData midiData) {
  const int32_t controller = midiData->Data1;
  if (controller >= 128 || midiData->Data2 >= 128) return;
  // The value is stored before the handler runs, because SustainProc reads it from CtrlValue.
  Patch->CtrlValue[controller] = ScaleController(*Patch, controller, midiData->Data2);
  ControlProcs[controller](this);
}

void XMulti::PitchBend(PMidiData midiData) {
  if (midiData->Data1 >= 128 || midiData->Data2 >= 128) return;
  // Fourteen bits, Data1 low and Data2 high: 0x00, 0x40 gives 8192; slot 128 lies after the 128
  // controllers.
  const int32_t bend = midiData->Data1 | (midiData->Data2 << 7);
  Patch->CtrlValue[128] = ScaleController(*Patch, 128, bend);
}

void XMulti::ChannelPressure(PMidiData midiData) {
  if (midiData->Data1 >= 128) return;
  Patch->CtrlValue[129] = ScaleController(*Patch, 129, midiData->Data1);
}

void XMulti::IgnoreMessage(PMidiData) {}

void XMulti::PlayNote() {
  Patch->Sustain = 0;
  const int32_t note = Patch->PlayNote;
  if (note < 0 || note >= 128 || LastVoiceIndex() < 0) return;
  // This calls NoteOn directly, so ProcessMidi's channel and byte checks are skipped.
  TMidiData data{static_cast<uint8_t>(0x90 + (Channel & 0x0F)), static_cast<uint8_t>(note), 127, 0};
  NoteOn(&data);
}

void XMulti::AllNotesOff() {
  TMidiData data{static_cast<uint8_t>(0xB0 + (Channel & 0x0F)), AllNotesOffController, 0, 0};
  // Going through ControlChange scales CtrlValue[123] and then runs AllNotesOffProc.
  ControlChange(&data);
}

void XMulti::ResetVoices() {
  ClearPatchState(Patch);
  const int32_t last = LastVoiceIndex();
  // Only the voices up to LastVoiceIndex are cleared, whereas ClearEngineState visits every
  // record.
  for (int32_t i = 0; i <= last; ++i) ClearVoiceState(Patch, Patch->Voices[i]);
}

void SustainProc(XMulti* multi) {
  XPatch& p = *multi->Patch;
  // Any non-zero scaled value counts as the pedal pressed.
  if (p.CtrlValue[SustainController] != 0.0f) {
    p.Sustain = 1;
    return;
  }
  p.Sustain = 0;
  const int32_t last = multi->LastVoiceIndex();
  for (int32_t i = 0; i <= last; ++i) {
    // Only the voices that the pedal kept sounding are released.
    if (p.Voices[i]->SustainHeld != 0) VoiceRelease(p.Voices[i], 0);
  }
}

void AllNotesOffProc(XMulti* multi) {
  XPatch& p = *multi->Patch;
  p.Sustain = 0;
  const int32_t last = multi->LastVoiceIndex();
  for (int32_t i = 0; i <= last; ++i) {
    XPatchWork& v = *p.Voices[i];
    // Both sounding voices and pedal-held voices are released; the hook then clears any non-finite
    // state.
    if (VoiceState(v) < VoiceReleased || v.SustainHeld != 0) VoiceRelease(&v, 0);
  }
  AllNotesOffHook(multi);
}

void IgnoreControlProc(XMulti*) {}
