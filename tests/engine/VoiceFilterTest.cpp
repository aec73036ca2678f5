// The voice filters: coefficients, the zero-delay ladder against a scalar
// model of its equations (with the exact tan and tanh in place of the
// tables), measured responses, level, pan and the voice amplitude.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/VoiceFilter.h"
#include "engine/VoiceOscillator.h"
#include "tests/engine/VoiceHarness.h"

namespace {

// All bits set, written into per-lane flag fields such as FilterPostFeed and FilterDeclick to turn
// a lane on; the model's post-feed check only asks for nonzero.
constexpr uint32_t On = 0xFFFFFFFFu;
constexpr double Pi = std::numbers::pi;

// Writes one value into all four lanes; the overload below does the same for 32-bit mask vectors.
void Fill(QSingle& q, float x) {
  for (auto& lane : q.v) lane = x;
}
void Fill(QWord& q, uint32_t x) {
  for (auto& lane : q.v) lane = x;
}

// A scalar model of FilterTick and FilterSample, holding its own states.
struct FilterModel {
  // Per-lane double copies of the ladder's four integrator states and of the feedback reference,
  // advanced only by Sample; G, K, H and A are the coefficients Tick recomputes and Sample reads.
  double s1[4] = {}, s2[4] = {}, s3[4] = {}, s4[4] = {}, fbLow[4] = {};
  double G[4] = {}, K[4] = {}, H[4] = {}, A[4] = {};

  // Copies the voice's states, so the model must be built after NoteOn has run FilterStart, or
  // model and engine would start from different states.
  explicit FilterModel(const XPatchWork& v) {
    for (int l = 0; l < 4; ++l) {
      s1[l] = v.FilterS1[l];
      s2[l] = v.FilterS2[l];
      s3[l] = v.FilterS3[l];
      s4[l] = v.FilterS4[l];
      fbLow[l] = v.FilterFbLow[l];
    }
  }

  void Tick(const XPatch& p, const XPatchWork& v) {
    for (int l = 0; l < 4; ++l) {
      // The modulation sum is multiplied by span, which is the scaled cutoff itself when
      // FilterRangeMask is set and the scaled range otherwise; with the mask, a modulation of 1
      // doubles the cutoff (3000 Hz to 6000 Hz in CoefficientsAndLimits).
      const double c = p.FilterCutoff[l] * v.FilterKeyFactor[l];
      const double span = p.FilterRangeMask[l] ? c : p.FilterRange[l] * v.FilterKeyFactor[l];
      const double f = c + span * (v.CutoffMod[l] + v.CutoffVelocity[l] + v.FiltersCutoffMod);
      // Negative frequencies count as 0 and x stops at 1; CoefficientsAndLimits expects G =
      // tan(pi*1000/48000) for 1000 Hz, which makes CutoffScale 4 / rate, so x reaches 1 and G =
      // tan(pi/4) = 1 at a quarter of the rate.
      const double x = std::min(std::max(f, 0.0) * p.CutoffScale[l], 1.0);
      G[l] = std::tan(x * Pi / 4.0);
      // A negative resonance sum counts as 0; 0.9 gives 0.9 x 40 / 9 = 4, the value
      // CoefficientsAndLimits expects.
      K[l] = std::max<double>(p.FilterReso[l] + v.ResoMod[l] + v.FiltersResoMod, 0.0) * 40.0 / 9.0;
      // With H and A each stage's output (x*G + s)*H equals A*x + H*s, the one-pole form Sample
      // applies stage by stage.
      H[l] = 1.0 / (1.0 + G[l]);
      A[l] = G[l] * H[l];
    }
  }

  TStereoFrame Sample(const XPatch& p, const XPatchWork& v, const XSynthWork& w) {
    double o[4], a[4], b[4], in[4];
    for (int l = 0; l < 4; ++l) {
      // A lane outside the note's zone contributes no oscillator or sample signal, though noise
      // and dither still reach its filter below.
      o[l] = v.ZoneMask[l] ? v.OscOut[l] + v.SampleOut[l] : 0.0;
      const double m = p.AuxOscMix[l] + v.OscMixMod[l];
      // Each source lane is split between a pair of filters by (1 - m)/2 and (1 + m)/2: m = -1
      // sends it all to the first filter of the pair, m = 1 to the second, m = 0 half to each.
      a[l] = (1 - m) / 2;
      b[l] = (1 + m) / 2;
    }
    // Sources 0 and 1 feed filters 0 and 1, sources 2 and 3 feed filters 2 and 3; nothing crosses
    // between the pairs.
    in[0] = o[0] * a[0] + o[1] * a[1];
    in[1] = o[0] * b[0] + o[1] * b[1];
    in[2] = o[2] * a[2] + o[3] * a[3];
    in[3] = o[2] * b[2] + o[3] * b[3];
    double L = 0, R = 0;
    for (int l = 0; l < 4; ++l) {
      // Noise is mixed in before the gain, dither after it, so FilterGain does not scale the
      // dither.
      const double u =
          (in[l] + w.Noise[l] * (p.NoiseMix[l] + v.NoiseMixMod[l])) * (p.FilterGain[l] + v.GainMod[l]) + w.Dither[l];
      const double g = G[l], h = H[l], al = A[l], k = K[l];
      // p1 to p3 pass the input through the first three stages without feedback; Y then gives the
      // fourth-stage output in closed form, divided by 1 + k*A^4, so the resonance feedback uses
      // this sample's output rather than a delayed one.
      const double p1 = (u * g + s1[l]) * h, p2 = (p1 * g + s2[l]) * h, p3 = (p2 * g + s3[l]) * h;
      const double Y = (h * (s4[l] + al * p3 + al * al * p2 + al * al * al * p1) + std::pow(al, 4) * u) /
                       (1 + k * std::pow(al, 4));
      const double F = fbLow[l];
      // Feedback is measured against fbLow read before its update; when the Qompensate rate sum is
      // 0 or below, fbLow keeps its start value.
      const double fb = k * (Y - F);
      fbLow[l] = F + (Y - F) * std::max<double>((p.FilterQompensate[l] + v.QompensateMod[l]) * p.BaseRatio[l], 0.0);
      const bool post = p.FilterPostFeed[l] != 0;
      // Without post feed the saturator sees the input minus the feedback; with it, only the
      // negated feedback, and the raw input is added back after saturation.
      const double z = p.FilterDrive[l] * (post ? -fb : u - fb);
      // The magnitude is scaled, capped at SaturationLimit and divided by 256 before tanh, and
      // copysign restores the sign; the response tests expect a small-signal slope of 1.2 and a
      // ceiling of tanh(4) with the default patch.
      const double sat = std::copysign(std::tanh(std::min(std::fabs(z) * p.SaturationScale[l],
                                                          static_cast<double>(p.SaturationLimit[l])) / 256.0),
                                       z);
      const double wv = sat + (post ? u : 0.0);
      const double y1 = (wv * g + s1[l]) * h, y2 = (y1 * g + s2[l]) * h, y3 = (y2 * g + s3[l]) * h;
      // The filter type acts only through these five weights on the stage input and the four stage
      // outputs; FilterTables checks highpass weights of -4 and 6.
      const double out = p.FilterPole0[l] * wv + p.FilterPole1[l] * y1 + p.FilterPole2[l] * y2 +
                         p.FilterPole3[l] * y3 + p.FilterPole4[l] * Y;
      // States change only after every output of this sample is known, each by 2*G times its
      // stage's input minus output.
      s1[l] += 2 * g * (wv - y1);
      s2[l] += 2 * g * (y1 - y2);
      s3[l] += 2 * g * (y2 - y3);
      s4[l] += 2 * g * (y3 - Y);
      const double level = out * (p.FilterLevel[l] + v.LevelMod[l]);
      // Pan 1.6 (0.8 + 0.8 in the pan test) gives left clamp(-0.3) = 0 and right clamp(1.3) = 1;
      // pan 0 gives 0.5 to each side.
      const double pan = p.CtrlValue[10] + p.FilterPan[l] + v.PanMod[l];
      L += level * std::clamp((1 - pan) / 2, 0.0, 1.0);
      R += level * std::clamp((1 + pan) / 2, 0.0, 1.0);
    }
    // Everything stays in double until here, so the 2e-4 bound in MatchesScalarModel must cover
    // float rounding as well as the engine's tan and tanh tables.
    return {static_cast<float>(L), static_cast<float>(R)};
  }
};

// A harness with quiet noise, the filters fed from OscOut (set by the
// test's input function per engine frame), panned fully left so that the
// left output is the sum of the heard filters (by default filter 1, fed by
// oscillator 1 alone).
struct FilterRig {
  // No oversampling, so one engine frame is one output frame.
  TVoiceHarness h{48000.0f, false};
  FilterRig() {
    // The model reads Noise and Dither from the same work record, so both stay 0 and the model's
    // input equals the engine's; tests wanting noise set NoiseRunning again.
    h.StopNoise();
    Fill(h.Patch->FilterPan, -1.0f);
  }
  // Derive must follow the test's patch edits so derived fields reflect them; NoteOn then resets
  // the filter states the model copies.
  void Start(int note = 60) {
    h.Derive();
    h.NoteOn(note);
  }
  // Runs frames engine frames of FilterTick (every 8) and FilterSample with
  // OscOut = input(n); returns the left outputs and the model's largest
  // difference relative to scale.
  template <typename F>
  std::vector<float> Run(int frames, F input, double* worst = nullptr, double scale = 1.0) {
    FilterModel model(*h.Voice);
    std::vector<float> left;
    double diff = 0.0;
    for (int n = 0; n < frames; ++n) {
      // Engine and model take coefficients on the same frames, independent of the patch's
      // TickReload, because Run bypasses the harness's Frame.
      if (n % 8 == 0) {
        FilterTick(h.Voice);
        model.Tick(*h.Patch, *h.Voice);
      }
      for (int l = 0; l < 4; ++l) h.Voice->OscOut[l] = input(n, l);
      alignas(16) float out[4];
      _mm_store_ps(out, FilterSample(h.Voice));
      const TStereoFrame m = model.Sample(*h.Patch, *h.Voice, *h.Work);
      diff = std::max({diff, std::fabs(out[0] - m.L) / scale, std::fabs(out[1] - m.R) / scale});
      // FilterSample returns left and right twice, in lanes 0, 1 and again in 2, 3.
      EXPECT_EQ(out[0], out[2]);
      EXPECT_EQ(out[1], out[3]);
      left.push_back(out[0]);
    }
    if (worst) *worst = diff;
    return left;
  }
};

// A sine of frequency f Hz and amplitude a into every oscillator.
auto Sine(double f, double a, double rate = 48000.0) {
  // The lane argument is ignored, so every oscillator gets the same sine.
  return [=](int n, int) { return static_cast<float>(a * std::sin(2 * Pi * f * n / rate)); };
}

void SetType(XPatch& p, uint32_t type) {
  for (int l = 0; l < 4; ++l) {
    p.FilterType[l] = type;
    // Applied per lane after storing the type, so the type takes effect and is not merely
    // recorded.
    ApplyFilterType(&p, l);
  }
}

TEST(FilterTables, TanTableAndPresets) {
  InitFilterTanTable();
  // Entries 512 and 1024 holding tan(pi/8) and tan(pi/4) fit entry i holding tan(i*pi/4096); entry
  // 1025 repeats the last value.
  EXPECT_EQ(FilterTanTable[0], 0.0f);
  EXPECT_FLOAT_EQ(FilterTanTable[512], static_cast<float>(std::tan(Pi / 8)));
  EXPECT_FLOAT_EQ(FilterTanTable[1024], 1.0f);
  EXPECT_EQ(FilterTanTable[1025], FilterTanTable[1024]);
  EXPECT_STREQ(FilterTypeNames[6], "BandStop2 (Notch2)");
  // Comparing addresses shows types 8 and 1000 return one and the same preset object.
  EXPECT_EQ(&FilterTypePreset(8), &FilterTypePreset(1000));  // 8 and above: Bypass
  const TFilterPreset& hp = FilterTypePreset(4);
  EXPECT_EQ(hp.Pole[1], -4.0f);
  EXPECT_EQ(hp.Pole[2], 6.0f);
  EXPECT_EQ(hp.Pole1Init, 0.0f);
  EXPECT_EQ(FilterTypePreset(2).Pole1Init, 1.0f);
}

TEST(FilterTick, CoefficientsAndLimits) {
  FilterRig r;
  XPatch& p = *r.h.Patch;
  // Lane 1 tries a negative cutoff, lane 2 one far above the quarter-rate limit.
  p.FilterCutoff = {{1000.0f, -500.0f, 1e9f, 3000.0f}};
  Fill(p.FilterRange, 0.0f);
  p.FilterReso = {{0.0f, -2.0f, 0.9f, 0.5f}};
  // Tracking 0 keeps the key factor at 1, so the expected G values use the raw cutoffs.
  Fill(p.FilterTracking, 0.0f);
  r.Start();
  r.h.Voice->CutoffMod = {{0.0f, 0.0f, 0.0f, 1.0f}};  // range 0: + its own cutoff
  FilterTick(r.h.Voice);
  const XPatchWork& v = *r.h.Voice;
  EXPECT_NEAR(v.FilterG[0], std::tan(Pi * 1000.0 / 48000.0), 1e-6);
  EXPECT_EQ(v.FilterG[1], 0.0f);                  // below 0 Hz acts as 0
  EXPECT_NEAR(v.FilterG[2], 1.0f, 1e-6);          // held at a quarter of the rate
  EXPECT_NEAR(v.FilterG[3], std::tan(Pi * 6000.0 / 48000.0), 1e-5);
  EXPECT_EQ(v.FilterK[1], 0.0f);                  // negative resonance acts as 0
  EXPECT_NEAR(v.FilterK[2], 4.0f, 1e-6);
  EXPECT_NEAR(v.FilterH[0], 1.0 / (1.0 + v.FilterG[0]), 1e-7);
  EXPECT_NEAR(v.FilterA[0], v.FilterG[0] / (1.0 + v.FilterG[0]), 1e-7);
  // A NaN cutoff modulation gives a finite, limited coefficient.
  r.h.Voice->FiltersCutoffMod = NAN;
  FilterTick(r.h.Voice);
  // Both comparisons are false for NaN, so a NaN coefficient also fails here.
  for (int l = 0; l < 4; ++l) EXPECT_TRUE(v.FilterG[l] >= 0.0f && v.FilterG[l] <= 1.0f);
}

TEST(FilterTick, KeyTrackingScalesTheCutoff) {
  FilterRig r;
  XPatch& p = *r.h.Patch;
  Fill(p.FilterCutoff, 1000.0f);
  p.FilterTracking = {{1.0f, 0.5f, 0.0f, 2.0f}};
  r.Start(72);
  const XPatchWork& v = *r.h.Voice;
  // At note 72 each expected factor is 2 raised to the lane's tracking: 1 gives 2, 0.5 gives sqrt
  // 2, 0 gives 1, 2 gives 4.
  EXPECT_NEAR(v.FilterKeyFactor[0], 2.0f, 1e-4f);
  EXPECT_NEAR(v.FilterKeyFactor[1], std::sqrt(2.0f), 1e-4f);
  EXPECT_NEAR(v.FilterKeyFactor[2], 1.0f, 1e-6f);
  EXPECT_NEAR(v.FilterKeyFactor[3], 4.0f, 1e-3f);
}

// Each case gets a fresh rig; FilterLevel 1 is set before the case's setter so the setter can
// override it, as mixed lanes does.
TEST(FilterSample, MatchesScalarModel) {
  struct Case {
    const char* name;
    void (*set)(XPatch&);
    double amplitude;
  } cases[] = {
      {"lowpass4", [](XPatch& p) { Fill(p.FilterCutoff, 2000.0f); }, 0.2},
      {"resonant", [](XPatch& p) { Fill(p.FilterCutoff, 1500.0f); Fill(p.FilterReso, 0.8f); }, 0.2},
      {"self oscillating", [](XPatch& p) { Fill(p.FilterCutoff, 800.0f); Fill(p.FilterReso, 1.1f); }, 0.05},
      {"highpass", [](XPatch& p) { SetType(p, 4); Fill(p.FilterCutoff, 3000.0f); Fill(p.FilterReso, 0.3f); }, 0.3},
      {"bandpass", [](XPatch& p) { SetType(p, 5); Fill(p.FilterCutoff, 1000.0f); }, 0.3},
      {"notch", [](XPatch& p) { SetType(p, 6); Fill(p.FilterCutoff, 1000.0f); }, 0.3},
      {"lowpass4-1", [](XPatch& p) { SetType(p, 7); Fill(p.FilterCutoff, 4000.0f); Fill(p.FilterReso, 0.5f); }, 0.3},
      {"saturated", [](XPatch& p) { Fill(p.FilterCutoff, 5000.0f); Fill(p.FilterDrive, 6.0f); }, 1.5},
      {"post feed", [](XPatch& p) { p.FilterPostFeed = {{On, On, 0, On}}; Fill(p.FilterReso, 0.6f); Fill(p.FilterCutoff, 2000.0f); }, 0.3},
      {"qompensate", [](XPatch& p) { Fill(p.FilterQompensate, 0.05f); Fill(p.FilterReso, 0.9f); Fill(p.FilterCutoff, 1200.0f); }, 0.2},
      {"mixed lanes", [](XPatch& p) {
         // Every field differs per lane so a lane or pairing mix-up shows; pan 2 on lane 2 also
         // exercises the clamp.
         p.FilterCutoff = {{300.0f, 2000.0f, 9000.0f, 20000.0f}};
         p.FilterReso = {{0.2f, 0.7f, 0.0f, 1.0f}};
         p.FilterLevel = {{1.0f, 0.5f, 0.7f, 0.3f}};
         p.FilterPan = {{-1.0f, 0.3f, 2.0f, -0.4f}};
         p.AuxOscMix = {{-0.5f, 0.2f, 1.0f, 0.0f}};
         p.FilterPole0 = {{0.1f, 0.0f, 0.5f, 0.0f}};
         p.FilterPole2 = {{0.0f, 0.3f, 0.0f, 1.0f}};
       }, 0.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterRig r;
    Fill(r.h.Patch->FilterLevel, 1.0f);
    c.set(*r.h.Patch);
    r.Start();
    double worst = 0.0;
    // Two tones into each lane, different per lane.
    const double a = c.amplitude;
    // Lane l gets 200 + 150*l Hz (lane 2: 500 Hz) plus a shared 2300 Hz tone at half amplitude.
    r.Run(6000, [a](int n, int l) {
      return static_cast<float>(a * (std::sin(2 * Pi * (200.0 + 150.0 * l) * n / 48000.0) +
                                     0.5 * std::sin(2 * Pi * 2300.0 * n / 48000.0)));
    }, &worst);
    // An absolute bound, since Run's scale defaults to 1.
    EXPECT_LT(worst, 2e-4);
  }
}

TEST(FilterSample, NoiseEntersEvenWhereTheZoneExcludesTheNote) {
  FilterRig r;
  Fill(r.h.Patch->FilterLevel, 1.0f);
  SetType(*r.h.Patch, 8);
  r.Start();
  // Zeroed after Start, because NoteOn sets every zone lane.
  r.h.Voice->ZoneMask = {{0, 0, 0, 0}};
  // Re-enables StepNoise, which the rig switched off, so noise and dither step in every Render
  // frame.
  r.h.NoiseRunning = true;
  // The oscillators run but are masked: only dither reaches the filters.
  const auto silent = r.h.Render(500);
  for (float x : silent) EXPECT_LT(std::fabs(x), 1e-5f);
  Fill(r.h.Patch->NoiseMix, 0.5f);
  EXPECT_GT(Rms(r.h.Render(2000)), 0.05);
}

TEST(FilterResponse, SettledLowPassesOutputTheSaturatedInput) {
  for (uint32_t type : {0u, 1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(type);
    FilterRig r;
    SetType(*r.h.Patch, type);
    Fill(r.h.Patch->FilterCutoff, 2000.0f);
    r.Start();
    // Oscillator 1 feeds filter 1 only (mix -1); filter 1 is heard.
    const auto y = r.Run(4000, [](int, int) { return 0.3f; });
    // For a constant input the settled lowpass output equals the saturator's response to 0.3,
    // tanh(1.2 x 0.3).
    EXPECT_NEAR(y.back(), std::tanh(1.2 * 0.3), 2e-5);
  }
}

TEST(FilterResponse, PostFeedBypassPassesTheInput) {
  FilterRig r;
  SetType(*r.h.Patch, 8);
  // On bypass with post feed the saturator only sees feedback and the raw input is added after it,
  // so the output should match the input to 1e-6.
  Fill(r.h.Patch->FilterPostFeed, On);
  r.Start();
  const auto y = r.Run(200, Sine(440.0, 0.7));
  for (int n = 0; n < 200; ++n) EXPECT_NEAR(y[n], 0.7 * std::sin(2 * Pi * 440.0 * n / 48000.0), 1e-6);
}

// Output amplitude of filter 1 for a small sine at f through a filter at fc.
double Gain(uint32_t type, double fc, double f, float reso = 0.0f) {
  FilterRig r;
  SetType(*r.h.Patch, type);
  Fill(r.h.Patch->FilterCutoff, static_cast<float>(fc));
  Fill(r.h.Patch->FilterReso, reso);
  r.Start();
  FilterStart(r.h.Voice);
  // FilterStart sets S1 to each lane's Pole1Init (1 for type 2); zeroing it keeps that offset out
  // of the measurement.
  for (int l = 0; l < 4; ++l) r.h.Voice->FilterS1[l] = 0.0f;  // no start transient
  // A small amplitude keeps the saturator on its small-signal slope.
  const double a = 0.001;
  const auto y = r.Run(24000, Sine(f, a));
  // 24000 frames with the first 12000 skipped while the filter settles; dividing by the input
  // amplitude turns the magnitude into a gain.
  return ToneMagnitude(y, 48000.0, f, 12000) / a;
}

// The bilinear one-pole at its cutoff: |1 / (1 + j)| = 1 / sqrt 2.
TEST(FilterResponse, CutoffOfTheStages) {
  const double drive = 1.2;  // small-signal slope of the saturator
  EXPECT_NEAR(Gain(3, 1000.0, 1000.0), drive / std::sqrt(2.0), 0.01);  // LowPass1: -3 dB
  // Two one-poles, each 1/sqrt 2 at the cutoff, give 1/2.
  EXPECT_NEAR(Gain(2, 1000.0, 1000.0), drive / 2.0, 0.01);             // LowPass2: -6 dB
  EXPECT_NEAR(Gain(3, 1000.0, 50.0), drive, 0.01);                     // pass band
  EXPECT_LT(Gain(0, 1000.0, 8000.0), 0.001);                           // LowPass4 stop band
  EXPECT_LT(Gain(4, 4000.0, 200.0), 0.001);                            // HighPass4 stop band
  EXPECT_GT(Gain(4, 1000.0, 12000.0), 0.9);                            // HighPass4 pass band
  EXPECT_LT(Gain(6, 3000.0, 3000.0), 0.1);                             // notch at the cutoff
}

TEST(FilterResponse, ResonanceRaisesTheCutoffPeak) {
  const double flat = Gain(0, 1000.0, 1000.0, 0.0f);
  // Resonance 0.7 gives K = 0.7 x 40 / 9, about 3.1.
  const double peak = Gain(0, 1000.0, 1000.0, 0.7f);
  const double below = Gain(0, 1000.0, 100.0, 0.7f);
  EXPECT_GT(peak, 3.0 * flat);
  EXPECT_GT(peak, 1.5 * below);  // the peak rises above the pass band
}

TEST(FilterResponse, SaturationLimitsLargeInputs) {
  FilterRig r;
  SetType(*r.h.Patch, 8);  // bypass: the saturated input itself
  r.Start();
  // Amplitude 10 pushes |z| past the cap over most of each cycle.
  const auto y = r.Run(1000, Sine(100.0, 10.0));
  const float peak = *std::max_element(y.begin(), y.end());
  EXPECT_NEAR(peak, std::tanh(4.0), 1e-5);  // |z| beyond 4 holds tanh(4)
}

TEST(FilterPan, GainsFollowPanAndClamp) {
  struct Case {
    float pan, ctrl, left, right;
  } cases[] = {{0.0f, 0.0f, 0.5f, 0.5f}, {-1.0f, 0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f, 1.0f},
               {0.5f, 0.0f, 0.25f, 0.75f}, {0.8f, 0.8f, 0.0f, 1.0f}, {-3.0f, 0.0f, 1.0f, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pan);
    FilterRig r;
    SetType(*r.h.Patch, 8);
    Fill(r.h.Patch->FilterPostFeed, On);  // output = input exactly
    Fill(r.h.Patch->FilterPan, c.pan);
    r.h.Patch->CtrlValue[10] = c.ctrl;
    r.Start();
    // FilterSample is called directly, so one FilterTick sets the coefficients first.
    FilterTick(r.h.Voice);
    // Only oscillator 1 carries signal, so each side is 0.5 times its pan gain.
    for (int l = 0; l < 4; ++l) r.h.Voice->OscOut[l] = 0.0f;
    r.h.Voice->OscOut[0] = 0.5f;
    alignas(16) float out[4];
    _mm_store_ps(out, FilterSample(r.h.Voice));
    EXPECT_NEAR(out[0], 0.5f * c.left, 1e-6f);
    EXPECT_NEAR(out[1], 0.5f * c.right, 1e-6f);
  }
}

TEST(FilterStart, StartAndLegatoStates) {
  FilterRig r;
  XPatch& p = *r.h.Patch;
  // Lanes 0 and 1 declick, 2 and 3 do not; Pole1Init differs within each pair.
  p.FilterPole1Init = {{1.0f, 0.0f, 1.0f, 0.0f}};
  p.FilterDeclick = {{On, On, 0, 0}};
  r.Start();
  XPatchWork& v = *r.h.Voice;
  // Every state is set to 0.7 so a reset is distinguishable from a kept value.
  for (QSingle* s : {&v.FilterS1, &v.FilterS2, &v.FilterS3, &v.FilterS4, &v.FilterFbLow}) Fill(*s, 0.7f);
  // Legato keeps every state on declick lanes; the other lanes restart S1 at Pole1Init and clear
  // the rest.
  FilterLegatoStart(r.h.Voice);
  EXPECT_EQ(v.FilterS1[0], 0.7f);
  EXPECT_EQ(v.FilterS4[1], 0.7f);
  EXPECT_EQ(v.FilterFbLow[1], 0.7f);
  EXPECT_EQ(v.FilterS1[2], 1.0f);
  EXPECT_EQ(v.FilterS1[3], 0.0f);
  EXPECT_EQ(v.FilterS3[2], 0.0f);
  EXPECT_EQ(v.FilterFbLow[3], 0.0f);
  // FilterStart resets every lane regardless of FilterDeclick.
  FilterStart(r.h.Voice);
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(v.FilterS1[l], p.FilterPole1Init[l]);
    EXPECT_EQ(v.FilterS2[l], 0.0f);
    EXPECT_EQ(v.FilterFbLow[l], 0.0f);
  }
}

TEST(VoiceSample, AppliesTheVoiceAmplitude) {
  FilterRig r;
  XPatch& p = *r.h.Patch;
  SetType(p, 8);
  Fill(p.FilterPostFeed, On);
  Fill(p.AuxOscLevel, 0.0f);  // the oscillators are silent; the input comes from the sample slot field
  p.Volume = 0.5f;
  p.VolumeModAmount = 0.8f;
  p.CtrlValue[7] = 0.5f;
  r.Start();
  XPatchWork& v = *r.h.Voice;
  v.VolumeMod = 0.25f;
  v.VelocityGain = 0.5f;
  v.SampleOut = {{0.4f, 0.0f, 0.0f, 0.0f}};  // the empty sample routine keeps it
  FilterTick(r.h.Voice);
  OscillatorTick(r.h.Voice);
  alignas(16) float out[4];
  _mm_store_ps(out, VoiceSample(r.h.Voice));
  // Filter 1 gets 0.4 (mix -1), panned left; amp = 1 x 0.8 x (0.5 + 0.25 + 0.25) x 0.5.
  const float expected = 0.4f * 0.4f;
  EXPECT_NEAR(out[0], expected, 1e-6f);
  EXPECT_EQ(out[1], 0.0f);
  // The default source is envelope 4's output.
  p.VolumeModSource = 8;
  // RouteVoiceModulation rereads VolumeModSource; without it the voice keeps the constant source.
  RouteVoiceModulation(r.h.Voice);
  v.EnvOut[3] = 0.5f;
  _mm_store_ps(out, VoiceSample(r.h.Voice));
  // Envelope 4 at 0.5 replaces the constant 1, halving the output.
  EXPECT_NEAR(out[0], expected * 0.5f, 1e-6f);
}

}  // namespace
