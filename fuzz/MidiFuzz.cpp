// The MIDI parsers feeding the engine: a raw byte stream (running status,
// real-time bytes inside messages, messages split across reads), whole
// JACK events and PortMidi words, with MIDI clock at fuzzed times; the
// engine they feed renders finite audio throughout.
#include <cstring>

#include "audio/AudioUnit.h"
#include "audio/MidiInput.h"
#include "fuzz/FuzzServerEngine.h"

namespace {

int64_t FakeClock = 0;
int64_t ReadFakeClock() { return FakeClock; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFuzzServerEngine engine(FuzzEngine());
  AudioEngine = &engine;
  SetMidiClockSource(ReadFakeClock);
  AlsaMidiParser = TMidiByteParser{};
  TFuzzInput in(data, size);
  // The tempo follows the clock bytes, smoothed by the first byte's share.
  FollowClock = 1;
  TempoSmoothing = MaxTempoSmoothing * static_cast<float>(in.Byte()) / 255.0f;
  int ops = 0;
  while (in.Left() > 0) {
    const uint8_t op = in.Byte();
    FakeClock += op & 0x3F;  // clocks from 0 to 63 microseconds apart
    switch (op % 3) {
      case 0: {
        const std::size_t n = std::min<std::size_t>(in.Byte() % 16, in.Left());
        ParseMidiBytes(AlsaMidiParser, in.Here(), n);
        in.Skip(n);
        break;
      }
      case 1: {
        const uint32_t time = static_cast<uint32_t>(in.Int32());
        const std::size_t n = std::min<std::size_t>(in.Byte() % 8, in.Left());
        ParseJackMidi(time, n, in.Here());
        in.Skip(n);
        break;
      }
      default: {
        const int32_t message = in.Int32();
        ParsePortMidi(message, in.Int32());
        break;
      }
    }
    if (++ops % 8 == 0) RenderFinite(FuzzEngine(), 64);
  }
  RenderFinite(FuzzEngine(), 256);
  EmbedMidi(FuzzEngine(), 0xB0, 123, 0);
  EmbedMidi(FuzzEngine(), 0xB0, 121, 0);
  RenderFinite(FuzzEngine(), 64);
  return 0;
}
