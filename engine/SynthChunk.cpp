// The engine chunk: part 1's channel, voice count and patch file name.
#include <algorithm>
#include <cstring>

#include "engine/PatchFile.h"
#include "engine/SynthUnit.h"

namespace {

// The highest voice index stored in a chunk, as a count held to 0..16
// (computed in 64 bits, so no stored value overflows), minus 1.
int32_t ChunkLastVoice(int32_t stored) {
  const int64_t count = std::min<int64_t>(static_cast<int64_t>(stored) + 1, EngineVoiceCount);
  return static_cast<int32_t>(std::max<int64_t>(count, 0)) - 1;
}

// The name a chunk holds for the patch file name, and the form holding it.
// Only a text that SetChunk reads back to the very name is ever stored, so a
// chunk never names another file:
//   - the relative form, whenever it fits the small form's length byte
//     (however long the name itself is);
//   - else, in the large form, the name as it is, or its relative form when
//     that is the one that reads back (a leading "@") or the name is longer
//     than the large field;
//   - else (no form within 2048 bytes, or a name holding a NUL byte that the
//     zero-terminated field would cut) no name at all, in the small form: a
//     stored session then keeps the patch the engine has at start-up and
//     opens no file, where a cut name would open another one.  The log says
//     which name was left out.
struct TChunkName {
  std::string Stored;
  bool Large = false;
  bool Dropped = false;
};

TChunkName ChunkName(const std::string& fileName, const std::string& baseFile) {
  const auto readsBack = [&](const std::string& s) { return MakeAbsolutePath(s, baseFile) == fileName; };
  const std::string relative = MakeRelativePath(fileName, baseFile);
  if (relative.size() <= MaxSmallChunkName && readsBack(relative)) return {relative, false, false};
  for (const std::string* s : {&fileName, &relative})
    if (s->size() <= MaxLargeChunkName && s->find('\0') == std::string::npos && readsBack(*s))
      return {*s, true, false};
  return {std::string(), false, true};
}

}  // namespace

int32_t XSynthesizer::GetChunk(void** data, bool /*isPreset*/) {
  if (data) *data = nullptr;
  XMulti* part = Part(1);
  if (!EngineStarted || !Opened || !part || !data) return 0;
  const std::string& fileName = part->Patch->Strings->FileName;
  const int32_t lastVoice = part->Patch->LastVoice;
  const TChunkName name = ChunkName(fileName, BaseFile);
  if (name.Dropped)
    AppendLog("Engine chunk: patch file name left out (no form of it fits the chunk): " + fileName + "\r\n");
  if (name.Large) {
    ChunkBuffer.assign(LargeChunkSize, 0);
    XLargeMultiData& record = reinterpret_cast<XLargeSynthesizerData*>(ChunkBuffer.data())->Parts[0];
    record.Channel = part->Channel;
    std::memcpy(&record.LastVoice, &lastVoice, sizeof lastVoice);
    std::memcpy(record.FileName, name.Stored.data(), name.Stored.size());
  } else {
    ChunkBuffer.assign(SmallChunkSize, 0);
    XMultiData& record = reinterpret_cast<XSynthesizerData*>(ChunkBuffer.data())->Parts[0];
    record.Channel = part->Channel;
    std::memcpy(&record.LastVoice, &lastVoice, sizeof lastVoice);
    record.FileName[0] = static_cast<uint8_t>(name.Stored.size());
    std::memcpy(record.FileName + 1, name.Stored.data(), name.Stored.size());
  }
  *data = ChunkBuffer.data();
  return static_cast<int32_t>(ChunkBuffer.size());
}

int32_t XSynthesizer::SetChunk(void* data, int32_t size, bool isPreset) {
  const int32_t result = XPlugin::SetChunk(data, size, isPreset);
  XMulti* part = Part(1);
  if (!Opened || !data || !part) return result;
  TEngineLock lock(*this);
  PXPatch patch = part->Patch;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (size == SmallChunkSize || size == LargeChunkSize) {
    // The channel selects a status nibble: held to 0..15.
    part->Channel = bytes[0] & 0x0F;
    int32_t stored;
    std::memcpy(&stored, bytes + 4, sizeof stored);
    patch->LastVoice = ChunkLastVoice(stored);
    std::string name;
    if (size == SmallChunkSize) {
      name.assign(reinterpret_cast<const char*>(bytes + 9), bytes[8]);
    } else {
      const char* text = reinterpret_cast<const char*>(bytes + 8);
      name.assign(text, strnlen(text, MaxLargeChunkName));
    }
    patch->Strings->FileName = MakeAbsolutePath(name, BaseFile);
  } else {
    ShowEngineError(ModulePath + "\r\r" + ChunkFormatError);
  }
  const std::string fileName = patch->Strings->FileName;  // LoadPatch rewrites the original
  if (!fileName.empty() && FileExists(fileName)) LoadPatch(patch, fileName, true);
  ResetVoices();
  part->PlayNote();
  return result;
}
