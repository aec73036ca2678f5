// An engine made through the embedding functions, for the tests that drive
// it only through them.  The handle is the engine object, so a test that
// needs the lock or a counter may look at it as XSynthesizer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "embed/MorlixEmbed.h"
#include "engine/SynthUnit.h"

class TEmbedRig {
 public:
  explicit TEmbedRig(float rate = 44100.0f, int32_t blockSize = 256);
  ~TEmbedRig();
  TEmbedRig(const TEmbedRig&) = delete;
  TEmbedRig& operator=(const TEmbedRig&) = delete;

  // frames frames in blocks of BlockSize: the left channel (and the right
  // one into right when given).
  std::vector<float> Render(int32_t frames, std::vector<float>* right = nullptr);
  XSynthesizer& Synth() const { return *static_cast<XSynthesizer*>(Handle); }
  // Loads a patch file through a small chunk (channel, highest voice).
  void LoadThroughChunk(const std::string& fileName, uint8_t channel = 0, int32_t lastVoice = 15);

  TMorlixHandle Handle = nullptr;
  int32_t BlockSize = 256;
};

// A 264-byte chunk: channel, highest voice index, length-prefixed name.
std::vector<uint8_t> SmallChunk(uint8_t channel, int32_t lastVoice, const std::string& name);
// A 2060-byte chunk: the name zero-terminated.
std::vector<uint8_t> LargeChunk(uint8_t channel, int32_t lastVoice, const std::string& name);

// Saves the engine's current patch to fileName (EmbedSavePatch) and, when
// oversample is false, adds "Oversample=0" to its [Voice] section.
void WriteDefaultPatch(TMorlixHandle handle, const std::string& fileName, bool oversample);

bool AllFinite(const std::vector<float>& x);
float PeakLevel(const std::vector<float>& x, size_t skip = 0);
