/*
 * Implements the embedding test rig and the helpers the engine tests share. The rig owns one
 * engine handle from EmbedCreate, which it closes on destruction, and every render goes through
 * EmbedProcess in slices no larger than its block size. The chunk builders write channel, highest
 * voice index and patch file name at fixed offsets, so a patch can be loaded through
 * EmbedSetChunk. WriteDefaultPatch saves part 1 and can edit the saved text, and the two scanners
 * check rendered samples.
 */
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "common/CommonUnit.h"
#include "tests/engine/EmbedRig.h"

// If EmbedCreate fails, the throw leaves the constructor, so the destructor never runs and
// EmbedClose is not called.
TEmbedRig::TEmbedRig(float rate, int32_t blockSize) : BlockSize(blockSize) {
  Handle = EmbedCreate("MorlixTest");
  if (!Handle) throw std::runtime_error("EmbedCreate failed");
  EmbedSetSampleRate(Handle, rate);
  EmbedSetBlockSize(Handle, blockSize);
}

TEmbedRig::~TEmbedRig() { EmbedClose(Handle); }

// Both buffers hold frames samples; frames 0 runs no block and returns an empty vector, and the
// right channel is dropped unless right is given.
std::vector<float> TEmbedRig::Render(int32_t frames, std::vector<float>* right) {
  std::vector<float> left(static_cast<size_t>(frames));
  std::vector<float> other(static_cast<size_t>(frames));
  for (int32_t done = 0; done < frames; done += BlockSize) {
    // The last slice is shorter: 600 frames at BlockSize 256 go as 256, 256 and 88.
    const int32_t n = std::min(BlockSize, frames - done);
    float* outputs[2] = {left.data() + done, other.data() + done};
    EmbedProcess(Handle, nullptr, outputs, n);
  }
  if (right) *right = std::move(other);
  return left;
}

void TEmbedRig::LoadThroughChunk(const std::string& fileName, uint8_t channel, int32_t lastVoice) {
  std::vector<uint8_t> chunk = SmallChunk(channel, lastVoice, fileName);
  EmbedSetChunk(Handle, chunk.data(), static_cast<int32_t>(chunk.size()));
}

// Layout: byte 0 channel, bytes 4 to 7 lastVoice in host byte order, byte 8 the name length cut to
// 255, then the name from byte 9; 9 + 255 = 264 fills the chunk exactly.
std::vector<uint8_t> SmallChunk(uint8_t channel, int32_t lastVoice, const std::string& name) {
  std::vector<uint8_t> chunk(264, 0);
  chunk[0] = channel;
  std::memcpy(chunk.data() + 4, &lastVoice, 4);
  const size_t n = std::min<size_t>(name.size(), 255);
  chunk[8] = static_cast<uint8_t>(n);
  std::memcpy(chunk.data() + 9, name.data(), n);
  return chunk;
}

std::vector<uint8_t> LargeChunk(uint8_t channel, int32_t lastVoice, const std::string& name) {
  std::vector<uint8_t> chunk(2060, 0);
  chunk[0] = channel;
  std::memcpy(chunk.data() + 4, &lastVoice, 4);
  // The name is cut to 2048 bytes, so 8 + 2048 = 2056 leaves the last four bytes zero and the name
  // always terminated.
  std::memcpy(chunk.data() + 8, name.data(), std::min<size_t>(name.size(), 2048));
  return chunk;
}

// The section is found only with CRLF line ends, and the new key goes directly after its header
// line.
void WriteDefaultPatch(TMorlixHandle handle, const std::string& fileName, bool oversample) {
  EmbedSavePatch(handle, 1, fileName.c_str());
  if (oversample) return;
  std::string text;
  if (!ReadFileText(fileName, text)) throw std::runtime_error("patch not written: " + fileName);
  const std::string section = "[Voice]\r\n";
  const size_t at = text.find(section);
  if (at == std::string::npos) throw std::runtime_error("no [Voice] in " + fileName);
  text.insert(at + section.size(), "Oversample=0\r\n");
  WriteFileAtomic(fileName, text);
}

bool AllFinite(const std::vector<float>& x) {
  for (float v : x)
    if (!std::isfinite(v)) return false;
  return true;
}

// A skip at or past the end, or an empty vector, gives 0.
float PeakLevel(const std::vector<float>& x, size_t skip) {
  float peak = 0.0f;
  for (size_t i = skip; i < x.size(); ++i) peak = std::max(peak, std::fabs(x[i]));
  return peak;
}
