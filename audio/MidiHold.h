// The MIDI events the engine did not take, kept in order for its next
// offer.
//
// The engine refuses an event while its GUI thread holds the engine lock
// (the editor loads a patch or rebuilds the voices; XAudioEngine::
// ProcessMidi answers false).  A hold keeps each refused event, and every
// event after it, in arrival order.  Before each new event (Send) and
// before each block (Offer) the held events go to the engine again, oldest
// first, at frame offset 0, until one is refused once more; so no event
// overtakes another, and an event the engine took is never offered
// twice.  Whether an event was taken is the answer of the delivery itself:
// a lock taken between any look at the engine and the delivery loses
// nothing.
//
// Full.  The hold has Capacity slots.  An event that finds them all taken
// makes room, one step after the other until it fits (each step is one
// pass over the slots, and the first two one over a table of the keys):
//   1. a state message followed by a later one of the same key with no
//      note between them is dropped: every note still meets the values it
//      would have met;
//   2. a state message followed by a later one of the same key anywhere is
//      dropped: the last value of each key stays, at its place;
//   3. every held note (and every message that has no key) is dropped,
//      and a release of every note is owed: controller 123 (all notes off)
//      on each of the 16 channels, offered before anything still held.
//      The part releases every sounding voice on it and lifts the sustain
//      pedal, so the voices the pedal holds are released too (note-offs
//      would leave those sounding).
// State messages and their keys: a controller (0xBn) per channel and
// controller number, poly pressure (0xAn) per channel and note, pitch bend,
// channel pressure and program change per channel, song position, and
// start/continue/stop as one.  A controller or poly pressure whose key
// byte (data 1) is 0x80 or more has no key.  There are StateKeyCount keys,
// fewer than Capacity, so after steps 1 and 2 the state messages alone
// cannot fill the hold and step 3 always makes room: no controller value
// is lost but to a later one of its key, and no note-off is dropped
// without the release that ends every note before what follows it.  The
// notes dropped in step 3 are counted.
//
// Threads.  One audio thread owns a hold (the server thread; a device back
// end's audio thread, from which both its MIDI and its blocks come).
// Nothing allocates, nothing locks, and a hold is never made on the heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/AudioEngine.h"
#include "common/CommonUnit.h"

class TMidiHold {
 public:
  // Keys: controllers 0 .. 2047, poly pressure 2048 .. 4095, pitch bend,
  // channel pressure and program change 4096 .. 4143, song position 4144,
  // start/continue/stop 4145.
  static constexpr int32_t StateKeyCount = 4146;
  static constexpr int32_t Capacity = 4160;
  static_assert(Capacity > StateKeyCount);
  // Channels the owed release goes to.
  static constexpr int32_t ReleaseChannels = 16;

  TMidiHold() = default;
  TMidiHold(const TMidiHold&) = delete;
  TMidiHold& operator=(const TMidiHold&) = delete;
  static void* operator new(std::size_t) = delete;  // the audio thread's own
  static void* operator new[](std::size_t) = delete;

  // Offers what is held, then midi at deltaFrames; whatever the engine
  // refuses (and everything after it) is held.
  void Send(XAudioEngine& engine, const TMidiData& midi, int32_t deltaFrames);
  // Offers what is held (the owed release first) at offset 0 until the
  // engine refuses an event; true when nothing is left.
  bool Offer(XAudioEngine& engine);
  // Holds midi behind what is held, without offering anything (the engine
  // is known to be locked).
  void Hold(const TMidiData& midi);
  // Forgets everything, the owed release and the count of dropped notes
  // included.
  void Clear();

  bool Empty() const { return Count == 0 && !ReleaseOwed(); }
  // Events held (the owed release not counted).
  int32_t HeldCount() const { return Count; }
  bool ReleaseOwed() const { return ReleaseNext < ReleaseChannels; }
  // Notes (and messages without a key) dropped by step 3 since the last
  // Clear.
  int32_t DroppedNotes() const { return Dropped; }

 private:
  // The key of a state message, -1 for a note or a message without one.
  static int32_t StateKey(const TMidiData& midi);
  // The i-th held event, 0 the oldest.
  TMidiData& Slot(int32_t i) { return Slots[(Head + i) % Capacity]; }
  void MakeRoom();
  // Steps 1 (acrossNotes false) and 2; the number of events dropped.
  int32_t MergeStates(bool acrossNotes);
  // Step 3.
  void DropNotes();
  // Keeps the events whose mark (Spare) is 0, in order; the number gone.
  int32_t Compact();

  TMidiData Slots[Capacity] = {};
  int32_t Head = 0;
  int32_t Count = 0;
  // The next channel of the owed release; ReleaseChannels: none owed.
  int32_t ReleaseNext = ReleaseChannels;
  int32_t Dropped = 0;
  // MergeStates' scratch: the held index of the next message of each key
  // after the one being looked at, -1 for none.
  int16_t NextOfKey[StateKeyCount] = {};
  static_assert(Capacity <= INT16_MAX);
};
