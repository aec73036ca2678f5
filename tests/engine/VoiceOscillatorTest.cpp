// The voice oscillators: key pitch, the fast power of two, the two-sine
// feedback oscillator against a scalar model of its equations, and the
// spectral effect of pulse width, feedback, hard sync and phase modulation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/VoiceFilter.h"
#include "engine/VoiceOscillator.h"
#include "tests/engine/VoiceHarness.h"

namespace {

// Largest difference between the vector oscillator and the model.  The i386
// model evaluates its expressions in x87 extended precision, and the phase
// modulation feeds such rounding differences back through the phases.
#if MORLIX_BITS == 64
constexpr float ModelTolerance = 2e-4f;
#else
constexpr float ModelTolerance = 3e-3f;
#endif

constexpr uint32_t On = 0xFFFFFFFFu;

void Fill(QSingle& q, float x) {
  for (auto& lane : q.v) lane = x;
}

// Truncation to a signed 32-bit integer as the SSE conversion does it:
// out-of-range values and NaN give 0x80000000.
uint32_t Trunc32(float x) {
  if (x >= -2147483648.0f && x < 2147483648.0f) return static_cast<uint32_t>(static_cast<int32_t>(x));
  return 0x80000000u;
}

float FastPower(float x, float b, float c) {
  int32_t i = 0;
  if (b < 1.0f) i = static_cast<int32_t>(std::fmin(std::fmax(x, -125.0f), 126.0f));
  const float r = x - static_cast<float>(i);
  const float y = (r * c + b) * r + 1.0f;
  uint32_t bits;
  std::memcpy(&bits, &y, sizeof bits);
  bits += static_cast<uint32_t>(i) << 23;
  float scaled;
  std::memcpy(&scaled, &bits, sizeof scaled);
  return scaled - 1.0f;
}

// A scalar model of OscillatorTick and OscillatorSample, lane by lane,
// holding its own copy of the oscillator state.
struct OscModel {
  struct Lane {
    uint32_t phase, syncPhase, step, syncStep;
    float fb1, fb2, integrator, dc, out, amount, bias, gain;
  } lane[4];
  const XPatch* p;
  const XPatchWork* v;
  const float* sine;

  OscModel(const XPatch& patch, const XPatchWork& voice) : p(&patch), v(&voice), sine(patch.Work->SineTable) {
    for (int l = 0; l < 4; ++l) {
      lane[l] = {voice.OscPhase[l], voice.SyncPhase[l], 0, 0, voice.OscFeedback1[l], voice.OscFeedback2[l],
                 voice.OscIntegrator[l], voice.OscDCState[l], voice.OscOut[l], 0, 0, 0};
    }
  }

  void Tick() {
    for (int l = 0; l < 4; ++l) {
      Lane& s = lane[l];
      const float pm = v->PitchMod;
      const float f0 = v->OscFreq[l];
      const float span = p->OscRangeMask[l] ? f0 : p->AuxOscRange[l];
      const float f = f0 + span * FastPower(v->OscPitchMod[l] + pm, p->AuxOscPitchExp[l], p->OscExpCurve[l]);
      s.step = Trunc32(f * p->PhaseScale[l]);
      const float sync = std::fmax(p->AuxOscSync[l] + v->OscSyncMod[l], 0.0f);
      s.syncStep = Trunc32(v->KeyFreq[l] * (1.0f + pm) * p->PhaseScale[l] * sync) >> 1;
      const float fn = f * p->InvEngineRate[l];
      const float h = 0.5f - fn;
      s.amount = h * h * h * h * h * h * p->OscFeedbackScale[l] * (p->AuxOscMorph[l] + v->OscMorphMod[l]);
      s.bias = 0.376f - 0.752f * fn;
      s.gain = (1.0f - 2.0f * fn) * (p->AuxOscLevel[l] + v->OscLevelMod[l]);
    }
  }

  float Sine(uint32_t phase, float& state, bool reset, float amount, float bias) const {
    const float e = reset ? 0.0f : state;
    const uint32_t q = phase + Trunc32(amount * e * 2147483648.0f);
    const uint32_t i = q >> 22;
    const float frac = static_cast<float>(q & 0x3FFFFF) * (1.0f / 4194304.0f);
    const float s = sine[i] + (sine[i + 1] - sine[i]) * frac;
    state = (s + e) * 0.5f;
    return 2.5f * state - 1.5f * e + bias;
  }

  void Sample() {
    float previous[4];
    for (int l = 0; l < 4; ++l) previous[l] = lane[l].out;
    for (int l = 0; l < 4; ++l) {
      Lane& s = lane[l];
      uint32_t m = 0;
      const int32_t input = p->AuxOscFMInput1[l];
      if (p->AuxOscFMMode != 0 && input >= 5 && input <= 8)
        m = Trunc32(previous[input - 5] * p->AuxOscFMLevel1[l] * 268435456.0f) << 3;
      s.phase += s.step;
      s.syncPhase += s.syncStep;
      const bool reset = (s.syncPhase & 0x80000000u) != 0;
      if (reset) s.phase = s.syncPhase = 0;
      const uint32_t a = s.phase + m;
      const uint32_t b = a + Trunc32((p->AuxOscPW[l] + v->OscPWMod[l]) * 2147483648.0f);
      const float a1 = Sine(a, s.fb1, reset, s.amount, s.bias);
      const float a2 = Sine(b, s.fb2, reset, s.amount, s.bias);
      const float k = std::fmin(std::fabs(p->AuxOscSawShape[l] + v->OscSawShapeMod[l]), 1.0f);
      s.integrator = s.integrator * k + a1 * (p->AuxOscSawSigma1[l] + v->OscSigma1Mod[l]) +
                     a2 * (p->AuxOscSawSigma2[l] + v->OscSigma2Mod[l]);
      const float o = s.integrator * (1.0f - std::fmin(k, 0.99f)) * s.gain - s.dc;
      s.dc += o * p->OscDCCoef[l];
      s.out = o;
    }
  }
};

// Runs the vector oscillator of a started voice and the model side by side
// for frames engine frames (ticking every 8) and returns the largest lane
// difference; out receives lane 0 of the vector output.
float CompareWithModel(TVoiceHarness& h, int frames, std::vector<float>* out = nullptr,
                       int lane = 0) {
  OscModel model(*h.Patch, *h.Voice);
  float worst = 0.0f;
  for (int n = 0; n < frames; ++n) {
    if (n % 8 == 0) {
      OscillatorTick(h.Voice);
      model.Tick();
    }
    OscillatorSample(h.Voice);
    model.Sample();
    for (int l = 0; l < 4; ++l) worst = std::fmax(worst, std::fabs(h.Voice->OscOut[l] - model.lane[l].out));
    if (out) out->push_back(h.Voice->OscOut[lane]);
  }
  return worst;
}

TEST(OscillatorPitch, Note69Plays440HzAtBothRatesWithAndWithoutOversampling) {
  struct Case {
    float rate;
    bool oversample;
  } cases[] = {{44100.0f, false}, {44100.0f, true}, {48000.0f, false}, {48000.0f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, oversample " << c.oversample);
    TVoiceHarness h(c.rate, c.oversample);
    // A gentle low-pass leaves one upward zero crossing per period.
    Fill(h.Patch->FilterCutoff, 1500.0f);
    h.Derive();
    h.NoteOn(69);
    const auto x = h.Render(static_cast<int>(c.rate));
    EXPECT_NEAR(ZeroCrossingFrequency(x, c.rate, 4000), 440.0, 0.44);
    EXPECT_GT(Rms(x, 4000), 0.02);
  }
}

TEST(OscillatorPitch, WholeVoiceStartedByTheNoteOnPlays440Hz) {
  TVoiceHarness h(48000.0f, false);
  h.Patch->VolumeModSource = 8;  // the default: envelope 4 shapes the amplitude
  Fill(h.Patch->FilterCutoff, 1500.0f);
  h.Derive();
  h.VoiceStart(69, 100);
  const auto x = h.Render(48000);
  EXPECT_NEAR(ZeroCrossingFrequency(x, 48000.0, 4000), 440.0, 0.44);
  EXPECT_GT(Rms(x, 4000), 0.02);
  for (float value : x) ASSERT_TRUE(std::isfinite(value));
}

TEST(OscillatorPitch, KeyPitchFollowsTrackingCenterAndFixedFrequency) {
  TVoiceHarness h;
  XPatch& p = *h.Patch;
  p.AuxOscSemitone = {{0.0f, 12.0f, 0.0f, 0.0f}};
  p.AuxOscTracking = {{1.0f, 1.0f, 0.5f, 1.0f}};
  p.AuxOscFixedFreq = {{0.0f, 0.0f, 0.0f, 100.0f}};
  h.Derive();
  h.NoteOn(81);
  const XPatchWork& v = *h.Voice;
  // Centre key 60 plays NotePitch[60]; 81 is 21 keys above.
  const double center = NotePitch[60];
  EXPECT_NEAR(v.OscFreq[0], center * std::pow(2.0, 21.0 / 12.0), 0.05);
  EXPECT_NEAR(v.OscFreq[1], center * std::pow(2.0, 33.0 / 12.0), 0.1);
  EXPECT_NEAR(v.OscFreq[2], center * std::pow(2.0, 21.0 / 24.0), 0.05);
  EXPECT_FLOAT_EQ(v.OscFreq[3], 100.0f);  // a fixed frequency ignores the key
  // KeyFreq has no transposition.
  EXPECT_NEAR(v.KeyFreq[1], center * std::pow(2.0, 21.0 / 12.0), 0.05);
}

TEST(OscillatorPitch, ExtremeExponentsStayInsideThePitchTable) {
  TVoiceHarness h;
  Fill(h.Patch->AuxOscTracking, 100.0f);
  h.Derive();
  for (int note : {0, 127}) {
    h.NoteOn(note);
    for (int l = 0; l < 4; ++l) EXPECT_TRUE(std::isfinite(h.Voice->OscFreq[l]));
  }
  const float big = 2048.0f;
  EXPECT_NEAR(PitchPower(_mm_set1_ps(big))[0], 2048.0f, 0.5f);         // 2^11
  EXPECT_NEAR(PitchPower(_mm_set1_ps(-big))[0], 1.0f / 2048.0f, 1e-6f);  // 2^-11
  EXPECT_NEAR(PitchPower(_mm_set1_ps(NAN))[0], 1.0f / 2048.0f, 1e-6f);
}

TEST(OscillatorFastPower, LinearIsIdentityAndExponentialMatchesItsCurve) {
  const float b = 0.70710677f, c = 0.24264069f;
  struct Case {
    float x, linear, exponential;
  } cases[] = {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, {0.5f, 0.5f, 0.41421354f}, {2.0f, 2.0f, 3.0f},
               {-1.0f, -1.0f, -0.5f}, {3.5f, 3.5f, 10.313708f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.x);
    EXPECT_FLOAT_EQ(OscFastPower(_mm_set1_ps(k.x), _mm_set1_ps(1.0f), _mm_setzero_ps())[0], k.linear);
    EXPECT_NEAR(OscFastPower(_mm_set1_ps(k.x), _mm_set1_ps(b), _mm_set1_ps(c))[0], k.exponential, 1e-5f);
    EXPECT_NEAR(OscFastPower(_mm_set1_ps(k.x), _mm_set1_ps(b), _mm_set1_ps(c))[0], FastPower(k.x, b, c), 1e-6f);
  }
  // Just below an integer the factor reaches 1.94975 instead of 2.
  EXPECT_NEAR(OscFastPower(_mm_set1_ps(0.9999f), _mm_set1_ps(b), _mm_set1_ps(c))[0] + 1.0f, 1.94975f, 1e-3f);
  // Huge and NaN exponents stay finite in the exponential setting.
  for (float x : {1e9f, -1e9f, NAN}) EXPECT_TRUE(std::isfinite(OscFastPower(_mm_set1_ps(x), _mm_set1_ps(b), _mm_set1_ps(c))[0]));
}

TEST(OscillatorTick, PitchModulationAddsRangeOrDoublesFrequency) {
  TVoiceHarness h;
  XPatch& p = *h.Patch;
  p.AuxOscRange = {{200.0f, 0.0f, 0.0f, 0.0f}};
  p.AuxOscPitchExp = {{1.0f, 1.0f, 0.70710677f, 0.70710677f}};
  h.Derive();
  h.NoteOn(60);
  Fill(h.Voice->OscPitchMod, 1.0f);
  OscillatorTick(h.Voice);
  const float f0 = h.Voice->OscFreq[0];
  const float scale = p.PhaseScale[0];
  const auto hz = [&](int l) { return static_cast<int32_t>(h.Voice->OscStep[l]) / scale; };
  EXPECT_NEAR(hz(0), f0 + 200.0f, 0.01f);  // linear with a range: + range
  EXPECT_NEAR(hz(1), 2 * f0, 0.01f);       // linear, own frequency: f0 + f0
  EXPECT_NEAR(hz(2), 2 * f0, 0.01f);       // exponential: one octave up
  // Frequencies at or beyond half the rate give half a cycle per frame.
  Fill(h.Voice->OscPitchMod, 1000.0f);
  OscillatorTick(h.Voice);
  EXPECT_EQ(h.Voice->OscStep[2], 0x80000000u);
}

TEST(OscillatorSample, MatchesScalarModelAcrossSettings) {
  struct Case {
    const char* name;
    void (*set)(XPatch&);
  } cases[] = {
      {"defaults", [](XPatch&) {}},
      {"two sines, width", [](XPatch& p) { Fill(p.AuxOscSawSigma2, -0.7f); p.AuxOscPW = {{0.3f, 0.5f, 1.0f, 1.7f}}; }},
      {"no feedback", [](XPatch& p) { Fill(p.AuxOscMorph, 0.0f); }},
      {"saw shape", [](XPatch& p) { p.AuxOscSawShape = {{0.5f, -0.9f, 1.0f, 2.0f}}; }},
      {"sync", [](XPatch& p) { p.AuxOscSync = {{1.0f, 0.5f, 2.0f, 0.0f}}; p.AuxOscSemitone = {{7.0f, 3.0f, 0.0f, 5.0f}}; }},
      {"phase modulation", [](XPatch& p) { p.AuxOscFMInput1 = {{5, 5, 6, 8}}; Fill(p.AuxOscFMLevel1, 0.8f); }},
      {"exponential range", [](XPatch& p) { Fill(p.AuxOscPitchExp, 0.70710677f); Fill(p.AuxOscRange, 300.0f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVoiceHarness h(48000.0f, false);
    c.set(*h.Patch);
    h.Derive();
    h.NoteOn(57);
    h.Voice->PitchMod = 0.01f;
    Fill(h.Voice->OscPitchMod, 0.1f);
    EXPECT_LT(CompareWithModel(h, 4000), ModelTolerance);
  }
}

TEST(OscillatorStart, RestartsOrContinuesThePhase) {
  TVoiceHarness h;
  h.Patch->AuxOscStartPhase = {{0u, On, 0u, On}};
  h.Derive();
  h.StopNoise();
  for (int l = 0; l < 4; ++l) h.Work->Noise[l] = 0.25f;  // bits 0x3E800000: low 24 bits 0x800000
  XPatchWork& v = *h.Voice;
  v.OscPhase = {{1000u, 2000u, 3000u, 0xFFFFFFF0u}};
  Fill(v.OscIntegrator, 1.0f);
  Fill(v.OscFeedback1, 1.0f);
  Fill(v.OscDCState, 1.0f);
  v.SyncPhase = {{5u, 5u, 5u, 5u}};
  OscillatorStart(h.Voice);
  EXPECT_EQ(v.OscPhase[0], 0u);
  EXPECT_EQ(v.OscPhase[1], 2000u + 0x800000u);
  EXPECT_EQ(v.OscPhase[2], 0u);
  EXPECT_EQ(v.OscPhase[3], 0xFFFFFFF0u + 0x800000u);  // wraps
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(v.SyncPhase[l], 0u);
    EXPECT_EQ(v.OscIntegrator[l], 0.0f);
    EXPECT_EQ(v.OscFeedback1[l], 0.0f);
    EXPECT_EQ(v.OscDCState[l], 0.0f);
  }
}

// Harmonic h of lane 0's oscillator output at note 57 (220 Hz), 48 kHz.
struct Spectrum {
  std::vector<float> x;
  double Harmonic(double h, double f = 220.0) const { return ToneMagnitude(x, 48000.0, h * f, 4800); }
};

Spectrum Render(void (*set)(XPatch&), int frames = 48000) {
  TVoiceHarness h(48000.0f, false);
  set(*h.Patch);
  h.Derive();
  h.NoteOn(57);
  Spectrum s;
  EXPECT_LT(CompareWithModel(h, frames, &s.x), ModelTolerance);
  return s;
}

TEST(OscillatorSpectrum, FeedbackAddsHarmonics) {
  const Spectrum pure = Render([](XPatch& p) { Fill(p.AuxOscMorph, 0.0f); });
  const Spectrum bent = Render([](XPatch& p) { Fill(p.AuxOscMorph, 0.8f); });
  // Without feedback the integrated sine is nearly pure.
  EXPECT_LT(pure.Harmonic(2), 0.02 * pure.Harmonic(1));
  EXPECT_LT(pure.Harmonic(3), 0.02 * pure.Harmonic(1));
  // With it the wave is saw-like: strong second and third harmonics.
  EXPECT_GT(bent.Harmonic(2), 0.25 * bent.Harmonic(1));
  EXPECT_GT(bent.Harmonic(3), 0.12 * bent.Harmonic(1));
}

TEST(OscillatorSpectrum, HalfCycleWidthCancelsEvenHarmonics) {
  const auto square = [](XPatch& p) { Fill(p.AuxOscSawSigma2, -1.0f); Fill(p.AuxOscPW, 1.0f); };
  const auto narrow = [](XPatch& p) { Fill(p.AuxOscSawSigma2, -1.0f); Fill(p.AuxOscPW, 0.25f); };
  const Spectrum even = Render(square);
  const Spectrum pulse = Render(narrow);
  // Two saws half a cycle apart, subtracted: a square wave, odd harmonics only.
  EXPECT_LT(even.Harmonic(2), 0.02 * even.Harmonic(1));
  EXPECT_LT(even.Harmonic(4), 0.02 * even.Harmonic(1));
  EXPECT_GT(even.Harmonic(3), 0.1 * even.Harmonic(1));
  // An eighth-cycle pulse keeps its even harmonics.
  EXPECT_GT(pulse.Harmonic(2), 0.3 * pulse.Harmonic(1));
}

TEST(OscillatorSpectrum, HardSyncLocksToTheKeyFrequency) {
  // The oscillator a fifth up (329.6 Hz) synced at ratio 1 to the 220 Hz key.
  const Spectrum free = Render([](XPatch& p) { Fill(p.AuxOscSemitone, 7.0f); });
  const Spectrum synced = Render([](XPatch& p) { Fill(p.AuxOscSemitone, 7.0f); Fill(p.AuxOscSync, 1.0f); });
  EXPECT_LT(free.Harmonic(1), 0.01 * free.Harmonic(1, 329.63));
  EXPECT_GT(synced.Harmonic(1), 0.2 * synced.Harmonic(1, 329.63));
  EXPECT_NEAR(ZeroCrossingFrequency(synced.x, 48000.0, 4800), 220.0, 1.0);
}

TEST(OscillatorSync, RatioOneResetsOncePerKeyPeriodAndZeroNever) {
  for (float ratio : {0.0f, 1.0f}) {
    SCOPED_TRACE(ratio);
    TVoiceHarness h(48000.0f, false);
    Fill(h.Patch->AuxOscSync, ratio);
    Fill(h.Patch->AuxOscSemitone, 5.0f);
    h.Derive();
    h.NoteOn(69);
    int resets = 0;
    for (int n = 0; n < 48000; ++n) {
      if (n % 8 == 0) OscillatorTick(h.Voice);
      OscillatorSample(h.Voice);
      if (h.Voice->OscPhase[0] == 0) ++resets;
    }
    if (ratio == 0.0f)
      EXPECT_EQ(resets, 0);
    else  // a reset drops the counter's overshoot: one reset every ceil(R / 440) frames
      EXPECT_NEAR(resets, 48000 / std::ceil(48000.0 / 440.0), 1.0);
  }
}

TEST(OscillatorSpectrum, PhaseModulationAddsSidebands) {
  // Oscillator 1 at 220 Hz modulated by oscillator 2 at 440 x 1.5 = 659 Hz
  // (an octave and a fifth up): sidebands at 659 - 220 = 439 Hz and 879 Hz.
  const Spectrum plain = Render([](XPatch& p) { Fill(p.AuxOscMorph, 0.0f); });
  const Spectrum dry = Render([](XPatch& p) { Fill(p.AuxOscMorph, 0.0f); p.AuxOscFMInput1 = {{6, 0, 0, 0}}; });
  const Spectrum wet = Render([](XPatch& p) {
    Fill(p.AuxOscMorph, 0.0f);
    p.AuxOscSemitone = {{0.0f, 19.0f, 0.0f, 0.0f}};
    p.AuxOscFMInput1 = {{6, 0, 0, 0}};
    Fill(p.AuxOscFMLevel1, 2.0f);
  });
  const double fm = 220.0 * std::pow(2.0, 19.0 / 12.0);
  EXPECT_LT(dry.Harmonic(1, fm - 220.0), 0.01 * dry.Harmonic(1));  // level 0: no sidebands
  EXPECT_NEAR(dry.Harmonic(1), plain.Harmonic(1), 1e-3 * plain.Harmonic(1));
  EXPECT_GT(wet.Harmonic(1, fm - 220.0), 0.05 * wet.Harmonic(1));
  EXPECT_GT(wet.Harmonic(1, fm + 220.0), 0.05 * wet.Harmonic(1));
}

TEST(OscillatorSample, SelfModulationReadsTheOwnPreviousOutput) {
  TVoiceHarness h(48000.0f, false);
  h.Patch->AuxOscFMInput1 = {{5, 0, 0, 0}};
  Fill(h.Patch->AuxOscFMLevel1, 0.5f);
  h.Derive();
  ASSERT_EQ(h.Patch->AuxOscFMMode, 1u);
  EXPECT_EQ(h.Voice->OscFMSource[0], h.Memory->Offset(&h.Voice->OscOut[0]));
  h.NoteOn(60);
  EXPECT_LT(CompareWithModel(h, 2000), ModelTolerance);
}

}  // namespace
