// The patch reader: any text read as a patch file (the plain and the wider
// module format) gives a patch that renders finite audio, and its saved
// form is a fixed point: load, save, load again, save again gives the same
// file.
#include <string>

#include "engine/PatchFile.h"
#include "engine/SynthUnit.h"
#include "fuzz/FuzzEngine.h"

namespace {

// What a chunk or the editor's load does: the engine's part reads the file
// under the engine lock.
void Load(TMorlixHandle engine, const std::string& file) {
  XSynthesizer& synth = *static_cast<XSynthesizer*>(engine);
  TEngineLock lock(synth);
  try {
    LoadPatch(synth.Part(1)->Patch, file, true);
  } catch (const std::runtime_error&) {
    // An unreadable file: the patch holds its defaults.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMorlixHandle engine = FuzzEngine();
  const std::string input = WriteFuzzFile("Input.nv", data, size);
  Load(engine, input);
  EmbedNoteOn(engine, 0, 60, 127);
  EmbedNoteOn(engine, 0, 100, 90);
  RenderFinite(engine, 512);

  const std::string first = FuzzHome() + "/First.nv";
  const std::string second = FuzzHome() + "/Second.nv";
  EmbedSavePatch(engine, 1, first.c_str());
  Load(engine, first);
  EmbedSavePatch(engine, 1, second.c_str());
  // The two files name themselves nowhere, so they must be byte for byte
  // the same.
  FuzzCheck(ReadFuzzFile(first) == ReadFuzzFile(second), "patch round trip changed the file");
  EmbedMidi(engine, 0xB0, 123, 0);
  RenderFinite(engine, 256);
  return 0;
}
