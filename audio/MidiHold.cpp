/*
 * Carries out the hold's state keys and its room-making over a ring of Capacity slots starting at
 * Head. Send and Offer deliver oldest first, and Hold appends. MakeRoom runs its steps in order;
 * each one marks events in their Spare byte, and Compact removes the marked ones.
 */
#include "audio/MidiHold.h"

#include <cstring>

namespace {

constexpr uint8_t AllNotesOffController = 123;

bool IsDataByte(uint8_t byte) { return byte < 0x80; }

}  // namespace

// Examples: 0xB2 with controller 7 gives 2*128+7 = 263; 0xA1 with note 60 gives 2048+128+60 =
// 2236; 0xE3 gives 4096+2*16+3 = 4131.
int32_t TMidiHold::StateKey(const TMidiData& midi) {
  const uint8_t status = midi.Status;
  const int32_t channel = status & 0x0F;
  switch (status & 0xF0) {
    case 0xB0:
      return IsDataByte(midi.Data1) ? channel * 128 + midi.Data1 : -1;
    case 0xA0:
      return IsDataByte(midi.Data1) ? 2048 + channel * 128 + midi.Data1 : -1;
    case 0xC0:
    case 0xD0:
    case 0xE0:
      return 4096 + ((status >> 4) - 0xC) * 16 + channel;
    default:
      break;
  }
  if (status == 0xF2) return 4144;
  if (status >= 0xFA && status <= 0xFC) return 4145;
  return -1;  // notes, and what has no key (system bytes, data bytes)
}

void TMidiHold::Send(XAudioEngine& engine, const TMidiData& midi, int32_t deltaFrames) {
  if (Offer(engine) && engine.ProcessMidi(midi, deltaFrames)) return;
  Hold(midi);
}

// ReleaseNext moves on only after the engine takes a release, so a refused one starts again at
// that channel. Head goes back to 0 once the ring is empty.
bool TMidiHold::Offer(XAudioEngine& engine) {
  for (; ReleaseNext < ReleaseChannels; ++ReleaseNext) {
    const TMidiData release{static_cast<uint8_t>(0xB0 | ReleaseNext), AllNotesOffController, 0, 0};
    if (!engine.ProcessMidi(release, 0)) return false;
  }
  while (Count > 0) {
    if (!engine.ProcessMidi(Slot(0), 0)) return false;
    Head = (Head + 1) % Capacity;
    --Count;
  }
  Head = 0;
  return true;
}

void TMidiHold::Hold(const TMidiData& midi) {
  if (Count == Capacity) MakeRoom();
  if (Count == Capacity) return;  // cannot happen: the keys are fewer than the slots
  // Spare is stored as 0, so no event starts out marked.
  Slot(Count) = TMidiData{midi.Status, midi.Data1, midi.Data2, 0};
  ++Count;
}

void TMidiHold::Clear() {
  Head = 0;
  Count = 0;
  ReleaseNext = ReleaseChannels;
  Dropped = 0;
}

void TMidiHold::MakeRoom() {
  if (MergeStates(false) > 0) return;
  if (MergeStates(true) > 0) return;
  DropNotes();
}

// nextNote starts beyond any index, so with no later note every later message of the same key
// counts. For [CC7=10, note, CC7=20, CC7=30], step 1 marks only CC7=20.
int32_t TMidiHold::MergeStates(bool acrossNotes) {
  std::memset(NextOfKey, 0xFF, sizeof NextOfKey);  // -1: none
  // From the newest back: the next note, and the next message of each key,
  // after the one looked at.
  int32_t nextNote = Capacity;
  int32_t marked = 0;
  for (int32_t i = Count - 1; i >= 0; --i) {
    TMidiData& e = Slot(i);
    const int32_t key = StateKey(e);
    if (key < 0) {
      nextNote = i;
      continue;
    }
    const int32_t next = NextOfKey[key];
    if (next >= 0 && (acrossNotes || next < nextNote)) {
      e.Spare = 1;
      ++marked;
    }
    NextOfKey[key] = static_cast<int16_t>(i);
  }
  return marked > 0 ? Compact() : 0;
}

void TMidiHold::DropNotes() {
  for (int32_t i = 0; i < Count; ++i) {
    TMidiData& e = Slot(i);
    if (StateKey(e) < 0) e.Spare = 1;
  }
  Dropped += Compact();
  // A ReleaseNext of 0 owes the release on all 16 channels.
  ReleaseNext = 0;
}

// Kept events move toward slot 0 in order; the slots after kept count fall out of use.
int32_t TMidiHold::Compact() {
  int32_t kept = 0;
  for (int32_t i = 0; i < Count; ++i) {
    TMidiData& e = Slot(i);
    if (e.Spare != 0) continue;
    Slot(kept++) = e;
  }
  const int32_t gone = Count - kept;
  Count = kept;
  return gone;
}
