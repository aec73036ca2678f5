/*
 * Creates the process's single engine on the first call (44100 Hz, 256-frame blocks) and renders
 * it in blocks, aborting when any rendered sample is not finite.
 */
#include "fuzz/FuzzEngine.h"

TMorlixHandle FuzzEngine() {
  static TMorlixHandle engine = [] {
    FuzzHome();
    TMorlixHandle h = EmbedCreate("MorlixFuzz");
    if (!h) FuzzFail("engine not created");
    EmbedSetSampleRate(h, 44100.0f);
    EmbedSetBlockSize(h, 256);
    return h;
  }();
  return engine;
}

void RenderFinite(TMorlixHandle engine, int32_t frames) {
  static float left[256], right[256];
  float* outputs[2] = {left, right};
  while (frames > 0) {
    // Blocks never exceed the 256-sample buffers: 600 frames render as 256, 256 and 88.
    const int32_t n = frames < 256 ? frames : 256;
    EmbedProcess(engine, nullptr, outputs, n);
    FuzzCheck(AllFinite(left, n) && AllFinite(right, n), "rendered samples not finite");
    frames -= n;
  }
}
