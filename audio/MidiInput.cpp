/*
 * Holds the MIDI input state shared by the parsers: the frame offset, the clock average, the ALSA
 * byte parser and DeviceMidiHold. Raw bytes go through ParseMidiBytes and whole events through
 * ParseMessage. Both hand channel and transport messages to SendMidi, which routes them through
 * the hold, and clock bytes to MidiClockStep. The clock source can be swapped, and nil restores
 * the wall clock.
 */
#include "audio/MidiInput.h"

#include <sys/time.h>

#include <cmath>

#include "audio/AudioUnit.h"

int32_t MidiDeltaFrames = 0;
float ClockAverage = 0;
int64_t LastClockTime = 0;
TMidiByteParser AlsaMidiParser;
TMidiHold DeviceMidiHold;

namespace {

int64_t WallClockMicroseconds() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
}

TMidiClockFunc ClockSource = WallClockMicroseconds;

// Data bytes of a status that is passed on; -1 for one that is not.
int DataBytesOf(uint8_t status) {
  // Examples: 0x90 gives 2, 0xC5 gives 1, 0xF2 gives 2, 0xFA gives 0, and 0xF0 gives -1.
  if (status >= 0x80 && status < 0xF0) return (status >= 0xC0 && status < 0xE0) ? 1 : 2;
  if (status == 0xF2) return 2;
  if (status >= 0xFA && status <= 0xFC) return 0;
  return -1;
}

// The whole-message rules on bytes[0 .. size-1].
void ParseMessage(const uint8_t* bytes, std::size_t size) {
  if (size < 1) return;
  const uint8_t status = bytes[0];
  if (status == 0xF8) {
    MidiClockStep(true);
    return;
  }
  const int n = DataBytesOf(status);
  // A message shorter than its status needs is dropped, and bytes after its data are ignored.
  if (n < 0 || size < std::size_t(1 + n)) return;
  for (int i = 1; i <= n; ++i)
    if (bytes[i] >= 0x80) return;
  SendMidi(status, n >= 1 ? bytes[1] : 0, n >= 2 ? bytes[2] : 0);
}

}  // namespace

void SetMidiClockSource(TMidiClockFunc source) {
  ClockSource = source ? source : WallClockMicroseconds;
}
int64_t MidiClockNow() { return ClockSource(); }
void StartMidiClock() { LastClockTime = MidiClockNow(); }

void SendMidi(uint8_t status, uint8_t data1, uint8_t data2) {
  if (AudioEngine) DeviceMidiHold.Send(*AudioEngine, TMidiData{status, data1, data2, 0}, MidiDeltaFrames);
}

void OfferHeldMidi() {
  if (AudioEngine) DeviceMidiHold.Offer(*AudioEngine);
}

// Example with TempoSmoothing 0 and dt = 20833 µs: ClockAverage = 48 clocks per second and the
// tempo is 48 * 2.5 = 120.
void MidiClockStep(bool ignoreNonPositive) {
  if (!FollowClock) return;
  const int64_t now = MidiClockNow();
  const double dt = double(now - LastClockTime);
  if (dt > 0) {
    ClockAverage = float(TempoSmoothing * ClockAverage + 1000000.0 / dt);
    const double tempo = (1.0 - TempoSmoothing) * double(ClockAverage) * 2.5;
    if (std::isfinite(tempo) && AudioEngine) AudioEngine->SetTempo(float(tempo));
  }
  // With ignoreNonPositive set, a clock with dt <= 0 leaves LastClockTime unchanged, so the next
  // interval is measured from the last real clock.
  if (dt > 0 || !ignoreNonPositive) LastClockTime = now;
}

void ParseMidiBytes(TMidiByteParser& p, const uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    // A new status discards any data bytes collected so far.
    if ((b >= 0x80 && b <= 0xEF) || b == 0xF2) {
      p.Buffer[0] = b;
      p.Index = 1;
    } else if (b == 0xF8) {
      MidiClockStep(false);
    } else if (b >= 0xFA && b <= 0xFC) {
      SendMidi(b, 0, 0);
    } else if (b >= 0xF0) {
      // Other system bytes: ignored, running status survives them.
    } else {
      // Data bytes with no status still run through the steps below; Buffer[0] then holds 0, so
      // nothing is sent and the state is reset.
      if (p.Index == 0) p.Index = 1;
      const uint8_t status = p.Buffer[0];
      const int n = (status >= 0xC0 && status <= 0xDF) ? 1 : 2;
      if (p.Index < n) {
        p.Buffer[p.Index] = b;
        ++p.Index;
        continue;
      }
      if (status >= 0x80) {
        if (n == 1)
          SendMidi(status, b, 0);
        else
          SendMidi(status, p.Buffer[1], b);
      }
      // Running status: channel statuses keep Index at 1, so 0x90 60 100 61 100 gives two
      // note-ons. After song position the state is reset, so further data bytes are dropped.
      if (status >= 0x80 && status < 0xF0) {
        p.Index = 1;
      } else {
        p.Buffer[0] = 0;
        p.Index = 0;
      }
    }
  }
}

void ParseJackMidi(uint32_t time, std::size_t size, const uint8_t* bytes) {
  // Masking to 31 bits keeps the offset non-negative as an int32.
  MidiDeltaFrames = int32_t(time & 0x7FFFFFFF);
  if (bytes) ParseMessage(bytes, size);
}

// The PortMidi timestamp becomes the frame offset as it is, and all three bytes go to
// ParseMessage; it uses only as many as the status needs.
void ParsePortMidi(int32_t message, int32_t timestamp) {
  MidiDeltaFrames = timestamp;
  const uint8_t bytes[3] = {uint8_t(message & 0xFF), uint8_t((message >> 8) & 0xFF),
                            uint8_t((message >> 16) & 0xFF)};
  ParseMessage(bytes, 3);
}
