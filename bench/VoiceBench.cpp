// Nanoseconds per VoiceSample of one voice: the four oscillator layers alone,
// with the sample oscillator playing four looped slots, and the whole voice
// frame with the filters; each with the voice tick every 8 frames counted
// in, with patch oversampling off and on.
#include <immintrin.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/VoiceFilter.h"
#include "engine/VoiceOscillator.h"
#include "tests/engine/VoiceHarness.h"

namespace {

constexpr int Frames = 2000000;
constexpr int Rounds = 3;

enum TStage { OscillatorsOnly, WithSampleOsc, WholeVoice };
const char* const StageNames[] = {"oscillators (4 layers)", "+ sample oscillator", "+ filters (VoiceSample)"};

// Frames of sample data shared by the four slots: a looped sine.
std::vector<float> SampleBuffer(int frames) {
  std::vector<float> data(static_cast<size_t>(frames) + 5, 0.0f);
  for (int n = 0; n < frames; ++n) data[static_cast<size_t>(n) + 2] = static_cast<float>(0.5 * std::sin(n * 0.05));
  return data;
}

void ArmSamples(TVoiceHarness& h, std::vector<float>& data, int frames) {
  XPatch& p = *h.Patch;
  for (int l = 0; l < 4; ++l) {
    p.SampleData[l] = data.data();  // owned by the bench, never released through a list
    p.SampleRead[l] = data.data() + 2;
    p.SampleEnd[l] = frames;
    p.SampleFileRate[l] = 44100.0f;
    p.SampleOscLoop[l] = 0xFFFFFFFFu;
    p.SampleOscLevel[l] = 0.5f;
  }
  SelectSampleRoutines(h.Patch);
  h.Derive();
}

double Measure(TVoiceHarness& h, TStage stage) {
  PXPatchWork v = h.Voice;
  const XPatch& p = *h.Patch;
  float sink = 0.0f;
  double best = 1e30;
  for (int round = 0; round < Rounds; ++round) {
    h.NoteOn(60);
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < Frames; ++n) {
      if ((n & 7) == 0) {
        if (stage != OscillatorsOnly) p.SampleOscTickProc(v);
        OscillatorTick(v);
        if (stage == WholeVoice) FilterTick(v);
      }
      switch (stage) {
        case OscillatorsOnly:
          OscillatorSample(v);
          sink += v->OscOut[0];
          break;
        case WithSampleOsc:
          p.SampleOscSampleProc(v);
          OscillatorSample(v);
          sink += v->OscOut[0] + v->SampleOut[1];
          break;
        case WholeVoice:
          sink += _mm_cvtss_f32(VoiceSample(v));
          break;
      }
    }
    const auto end = std::chrono::steady_clock::now();
    best = std::fmin(best, std::chrono::duration<double, std::nano>(end - start).count() / Frames);
  }
  if (sink == 12345.678f) std::puts("");  // keeps the loop from being optimised away
  return best;
}

}  // namespace

int main() {
  const unsigned savedCsr = _mm_getcsr();
  _mm_setcsr(EngineMXCSR);  // as the renderer runs: flush-to-zero, denormals-are-zero
  std::printf("ns per VoiceSample call, i.e. per engine frame (one voice, four layers, tick every 8 frames;"
              " best of %d x %d frames)\n",
              Rounds, Frames);
  std::printf("%-26s %12s %12s %12s\n", "stage", "48k", "48k, 2x over", "96k");
  const int sampleFrames = 44100;
  std::vector<float> data = SampleBuffer(sampleFrames);
  for (int s = OscillatorsOnly; s <= WholeVoice; ++s) {
    const TStage stage = static_cast<TStage>(s);
    double figures[3];
    const struct {
      float rate;
      bool oversample;
    } setups[] = {{48000.0f, false}, {48000.0f, true}, {96000.0f, false}};
    for (int k = 0; k < 3; ++k) {
      TVoiceHarness h(setups[k].rate, setups[k].oversample);
      h.StopNoise();
      XPatch& p = *h.Patch;
      for (int l = 0; l < 4; ++l) {
        p.AuxOscSawSigma2[l] = -0.5f;   // both sines of every layer sound
        p.AuxOscSync[l] = 0.0f;
        p.FilterLevel[l] = 0.25f;
        p.FilterReso[l] = 0.5f;
        p.FilterCutoff[l] = 3000.0f;
      }
      h.Patch->AuxOscFMInput1 = {{6, 0, 0, 0}};
      h.Derive();
      if (stage != OscillatorsOnly) ArmSamples(h, data, sampleFrames);
      figures[k] = Measure(h, stage);

      for (int l = 0; l < 4; ++l) h.Patch->SampleData[l] = nullptr;
    }
    std::printf("%-26s %12.2f %12.2f %12.2f\n", StageNames[s], figures[0], figures[1], figures[2]);
  }
  {
    TVoiceHarness h;
    std::printf("(sample oscillator: %u sub-steps per frame, %u anti-alias pass(es), the patch defaults)\n",
                h.Patch->Upsample, (h.Patch->SampleFilter & 3) + 1);
  }
  _mm_setcsr(savedCsr);
  return 0;
}
