/*
 * Gives the standalone build's reduced effect classes their few behaviours: the effect's name,
 * product and vendor texts and a fixed program name are copied into caller buffers cut to the VST
 * 2 sizes, the block size is stored, and the editor hands out a rectangle it owns.
 */
#include "engine/ReducedEffect.h"

#include <cstring>

namespace Reduced {

void CopyEffectText(char* text, const std::string& value, std::size_t maxChars) {
  if (!text) return;
  // The buffer needs maxChars + 1 bytes, because the zero goes at text[n]; a 40-character name
  // with maxChars 32 writes 32 characters and a zero at text[32].
  const std::size_t n = value.size() < maxChars ? value.size() : maxChars;
  std::memcpy(text, value.data(), n);
  text[n] = 0;
}

void AudioEffect::SetBlockSize(int32_t frames) { BlockSize = frames; }

bool AudioEffect::GetEffectName(char* text) {
  CopyEffectText(text, EffectName, kMaxEffectNameLength);
  return true;
}

bool AudioEffect::GetProductString(char* text) {
  CopyEffectText(text, EffectName, kMaxProductLength);
  return true;
}

void AudioEffect::GetProgramName(char* text) {
  CopyEffectText(text, "Single Mode", kMaxProgramNameLength);
}

bool AudioEffectX::GetVendorString(char* text) {
  CopyEffectText(text, "Nurvamont", kMaxVendorLength);
  return true;
}

int32_t AEffEditor::GetRect(ERect** rect) {
  Rect = ERect{};
  if (rect) *rect = &Rect;
  return 1;
}

}  // namespace Reduced
