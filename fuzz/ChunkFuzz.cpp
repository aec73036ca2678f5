// The engine chunk: any bytes given as a chunk leave an engine that renders
// finite audio, and a chunk the engine gives out reads back to the same
// chunk.  The input's first byte picks the chunk size (the two sizes the
// engine knows, or the input's own); the rest is the chunk.
#include <cstring>
#include <vector>

#include "fuzz/FuzzEngine.h"

namespace {

std::vector<uint8_t> TakeChunk(TMorlixHandle engine) {
  void* data = nullptr;
  const int32_t size = EmbedGetChunk(engine, &data);
  FuzzCheck(size == 0 || size == 264 || size == 2060, "chunk of an unknown size");
  FuzzCheck(size == 0 || data != nullptr, "chunk without data");
  const auto* bytes = static_cast<const uint8_t*>(data);
  return size > 0 ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMorlixHandle engine = FuzzEngine();
  if (size == 0) return 0;
  const uint8_t pick = data[0] % 3;
  std::vector<uint8_t> chunk(data + 1, data + size);
  if (pick < 2) chunk.resize(pick == 0 ? 264 : 2060, 0);
  EmbedSetChunk(engine, chunk.data(), static_cast<int32_t>(chunk.size()));
  EmbedNoteOn(engine, 0, 69, 100);
  RenderFinite(engine, 512);

  std::vector<uint8_t> first = TakeChunk(engine);
  if (first.empty()) return 0;
  EmbedSetChunk(engine, first.data(), static_cast<int32_t>(first.size()));
  const std::vector<uint8_t> second = TakeChunk(engine);
  FuzzCheck(first == second, "chunk round trip changed the chunk");
  RenderFinite(engine, 256);
  return 0;
}
