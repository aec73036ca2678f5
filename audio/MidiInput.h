// MIDI input parsing, shared by every back end.
//
// Each complete channel message (and start, continue, stop, song position)
// goes at once to the engine as one message (XAudioEngine::ProcessMidi),
// through the back end's hold (MidiHold.h): a message the engine refuses
// while it is locked, and every one after it, is held in order and
// offered again before the next message and before each block
// (OfferHeldMidi, which the back ends' render calls before the engine's).
// MIDI clock is never passed on; while FollowClock is set it becomes the
// engine tempo.  Two parsers:
//   - the byte parser of a raw MIDI stream (ALSA raw MIDI), with running
//     status, real-time bytes inside messages, messages split across reads;
//   - the whole-message parser of one event (a JACK MIDI event, a PortMidi
//     message).
//
// Data bytes per status: 0xC0 .. 0xDF one; other channel statuses and 0xF2
// (song position) two; 0xFA, 0xFB, 0xFC none, passed on alone; 0xF8
// (clock) the tempo follower; every other system byte is ignored (system
// exclusive data is thereby skipped: its bytes arrive with no status).
// A message whose data bytes are not all below 0x80 is dropped, so a data
// value never exceeds 127; a JACK event shorter than its message is
// dropped.
//
// Clock follower.  With s = TempoSmoothing and dt the microseconds since
// the last clock: ClockAverage := s ClockAverage + 1e6 / dt (clocks per
// second); tempo := (1 - s) ClockAverage 2.5 (24 clocks per beat, so beats
// per minute = clocks per second x 60 / 24).  With s = 0 the tempo follows
// each interval; with 0 < s < 1 the average tends to rate / (1 - s) and the
// tempo to the clock's tempo.
//
// Everything here runs on the back end's audio thread, one event at a
// time; nothing allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/MidiHold.h"

// Frame offset handed with the next message; the whole-message parsers set
// it, the byte parser leaves it (in the JACK back end an ALSA message
// carries the last JACK event's time).
extern int32_t MidiDeltaFrames;
extern float ClockAverage;
extern int64_t LastClockTime;  // wall clock, microseconds

// Wall clock in microseconds (gettimeofday); tests replace it.
using TMidiClockFunc = int64_t (*)();
void SetMidiClockSource(TMidiClockFunc source);
int64_t MidiClockNow();
// LastClockTime := now; the start of the main loop.
void StartMidiClock();

// The events the engine refused, for its next offer; the back end's audio
// thread's own.  Emptied when a back end is made.
extern TMidiHold DeviceMidiHold;

// Hands (status, data 1, data 2) to the engine at MidiDeltaFrames, behind
// whatever is held.
void SendMidi(uint8_t status, uint8_t data1, uint8_t data2);
// Offers the held events to the engine (at offset 0); before each block.
void OfferHeldMidi();

// The byte parser's state, kept across reads.
struct TMidiByteParser {
  uint8_t Buffer[3] = {0, 0, 0};  // status, data 1, data 2
  int32_t Index = 0;  // 0 no status yet, 1 next byte is data 1, 2 data 2
};
extern TMidiByteParser AlsaMidiParser;
void ParseMidiBytes(TMidiByteParser& parser, const uint8_t* bytes, std::size_t count);

// One whole message at a frame offset (JACK MIDI).
void ParseJackMidi(uint32_t time, std::size_t size, const uint8_t* bytes);
// One PortMidi event: status bits 0..7, data 1 bits 8..15, data 2 16..23.
void ParsePortMidi(int32_t message, int32_t timestamp);

// The clock byte.  The byte parser measures from the last clock whatever
// dt is; the whole-message parsers ignore a clock with dt <= 0 entirely.
void MidiClockStep(bool ignoreNonPositive);
