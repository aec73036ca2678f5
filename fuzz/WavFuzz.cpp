// The WAV reader: any file gives either a clean refusal or a sample whose
// frames are finite, with its guard points in place, for both channels.
#include <cstring>
#include <memory>

#include "engine/EngineState.h"
#include "engine/SampleUnit.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = WriteFuzzFile("Input.wav", data, size);
  for (int32_t wanted : {1, 2}) {
    std::unique_ptr<XSample> sample;
    try {
      sample = ReadSampleFile(file, wanted);
    } catch (const ESampleError&) {
      continue;  // refused: fine
    }
    FuzzCheck(sample != nullptr, "no sample and no error");
    FuzzCheck(sample->Frames >= 0 && sample->Rate >= 1, "sample size or rate out of range");
    const float* d = sample->Data;
    const int32_t n = sample->Frames;
    FuzzCheck(AllFinite(d, static_cast<std::size_t>(n) + 5), "sample data not finite");
    if (n >= 3) {
      FuzzCheck(std::memcmp(&d[0], &d[n], 4) == 0 && std::memcmp(&d[1], &d[n + 1], 4) == 0,
                "leading guard points wrong");
      FuzzCheck(std::memcmp(&d[n + 2], &d[2], 12) == 0, "trailing guard points wrong");
    }
  }
  return 0;
}
