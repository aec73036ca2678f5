// A minimal effect on the VST 2 base classes, reachable through plain C
// functions so that a test can inspect it without our headers.
#include <cstring>

#include "plugin/DAudioEffectX.h"

namespace {

class TByteTestEffect : public AudioEffectX {
 public:
  using AudioEffectX::AudioEffectX;
  // Fills every output channel with 0.25.
  void ProcessReplacing(float**, float** outputs, int32_t frames) override {
    for (int32_t c = 0; c < Effect.numOutputs; ++c)
      for (int32_t i = 0; i < frames; ++i) outputs[c][i] = 0.25f;
  }
  float GetParameter(int32_t index) override { return 0.5f + static_cast<float>(index); }
};

}  // namespace

extern "C" void* MorlixTestCreateEffect(void* audioMaster) {
  auto* effect = new TByteTestEffect(reinterpret_cast<TAudioMasterCallback>(audioMaster), 3, 7);
  effect->IsSynth(true);
  effect->SetUniqueID(FourCharCode('M', 'X', '4', '1'));
  effect->SetNumInputs(0);
  effect->EffectName = "Morlix64";
  return effect->GetAeffect();
}
