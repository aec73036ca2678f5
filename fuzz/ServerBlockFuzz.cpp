// The engine server's block handling: the client's side of the shared
// block is written from the input (command, rate, tempo, block size,
// frames, events, chunk), then the server executes the command and
// renders a block into the real engine, in the buffers the server's Run
// makes for the largest block.  Every command is finished, every block of
// at least one frame reaches the engine's render, and the frames the
// server publishes are finite.
#include <cstring>
#include <memory>

#include "audio/AudioUnit.h"
#include "audio/ServerUnit.h"
#include "fuzz/FuzzServerEngine.h"

namespace {

// Mostly short blocks, now and then the word as it came.
int32_t FrameWord(TFuzzInput& in) {
  const uint8_t how = in.Byte();
  const int32_t word = in.Int32();
  return (how & 63) == 0 ? word : word % 257;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFuzzServerEngine engine(FuzzEngine());
  static std::unique_ptr<XInterprocess> block = [] {
    auto b = std::make_unique<XInterprocess>();
    std::memset(b.get(), 0, sizeof(XInterprocess));
    return b;
  }();
  XInterprocess& b = *block;
  ServerEngine = &engine;
  AudioEngine = &engine;
  ServerBlock = &b;
  NumInputs = 0;
  NumOutputs = 2;
  // As the server's Run does: the buffers for the largest block, once.
  static const bool buffers = AllocateAudioBuffers(SharedMaxFrames * 4);
  FuzzCheck(buffers, "no audio buffers");
  TFuzzInput in(data, size);
  for (int round = 0; round < 4 && in.Left() > 0; ++round) {
    AudioStopFlag.store(0);
    b.Command = in.Int32() % 8;
    b.SampleRate = in.Float32();
    b.Tempo = in.Float32();
    b.BlockSize = FrameWord(in);
    b.Frames = FrameWord(in);
    b.ChunkSize = in.Int32();
    const std::size_t chunkBytes = std::min<std::size_t>(in.Byte() * 2u, in.Left());
    std::memcpy(b.Chunk, in.Here(), chunkBytes);
    in.Skip(chunkBytes);
    const int32_t events = in.Int32();
    b.EventCount = events;
    const int32_t written = std::min(ClampEventCount(events), 64);
    for (int32_t i = 0; i < written; ++i) {
      SharedMidiEvent& e = b.Events[i];
      e.type = SharedMidiType;
      e.byteSize = sizeof(SharedMidiEvent);
      e.deltaFrames = in.Int32();
      for (int k = 0; k < 3; ++k) e.midiData[k] = in.Byte();
    }
    b.Pending = 1;
    ServerExecuteCommand();
    FuzzCheck(b.Pending == 0, "command left pending");
    AudioStopFlag.store(0);
    b.Ready = 0;
    const int64_t rendered = engine.Rendered;
    ServerProcessBlock();
    FuzzCheck(b.Ready == 1, "block not published");
    const int32_t frames = ServerBlockFrames(b);
    FuzzCheck(frames == 0 || engine.Rendered == rendered + 1, "block did not reach the render");
    for (int c = 0; c < 2; ++c)
      FuzzCheck(AllFinite(b.Outputs[c], static_cast<std::size_t>(frames)), "published frames not finite");
    // A rendered block takes its events; a block of no frames leaves them.
    FuzzCheck(frames == 0 || b.EventCount == 0 || ClampEventCount(events) == 0, "events left in the block");
  }
  ServerBlock = nullptr;
  return 0;
}
