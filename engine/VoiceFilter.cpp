// The four ladder filters of a voice, their level and pan, and the voice's
// frame routine.
#include "engine/VoiceFilter.h"

#include <cmath>

#include "engine/VoiceOscillator.h"
#include "engine/VoiceVector.h"

using namespace voice;

float FilterTanTable[FilterTanLength];

const char* const FilterTypeNames[FilterTypeCount] = {
    "LowPass4",    "LowPass3",           "LowPass2",   "LowPass1", "HighPass4",
    "BandPass2+2", "BandStop2 (Notch2)", "LowPass4-1", "Bypass"};

namespace {

// Pole0 .. Pole4 (input and stage outputs 1..4), Pole1Init.
constexpr TFilterPreset FilterPresets[FilterTypeCount] = {
    {{0, 0, 0, 0, 1}, 1},    // LowPass4
    {{0, 0, 0, 1, 0}, 1},    // LowPass3
    {{0, 0, 1, 0, 0}, 1},    // LowPass2
    {{0, 1, 0, 0, 0}, 0},    // LowPass1
    {{1, -4, 6, -4, 1}, 0},  // HighPass4
    {{0, 0, 2, -4, 2}, 0},   // BandPass2+2
    {{1, -2, 2, 0, 0}, 0},   // BandStop2 (Notch2)
    {{0, -1, 0, 0, 1}, 0},   // LowPass4-1
    {{1, 0, 0, 0, 0}, 0}};   // Bypass

constexpr float ResonanceScale = 40.0f / 9.0f;
constexpr float TanLastIndex = 1024.0f;
constexpr float TanhLastIndex = 1024.0f;

// One trapezoidal stage output (x G + s) H.
inline __m128 Stage(__m128 x, __m128 g, __m128 s, __m128 h) { return _mm_mul_ps(_mm_add_ps(_mm_mul_ps(x, g), s), h); }

// The filter inputs: oscillator l + its sample slot (where the zone holds
// the note), crossfaded between the two filters of its pair by the mix m:
// filter 1 = o0 a0 + o1 a1, filter 2 = o0 b0 + o1 b1, filter 3 and 4 alike
// from o2, o3, with a = (1 - m) / 2, b = (1 + m) / 2.
__m128 FilterInput(const XPatch& p, const XPatchWork& v) {
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 o = _mm_and_ps(LoadMask(v.ZoneMask), _mm_add_ps(Load(v.OscOut), Load(v.SampleOut)));
  const __m128 m = _mm_mul_ps(_mm_add_ps(Load(p.AuxOscMix), Load(v.OscMixMod)), half);
  const __m128 oa = _mm_mul_ps(o, _mm_sub_ps(half, m));
  const __m128 ob = _mm_mul_ps(o, _mm_add_ps(half, m));
  const __m128 sums = _mm_hadd_ps(oa, ob);  // filters 1, 3, 2, 4
  return _mm_shuffle_ps(sums, sums, _MM_SHUFFLE(3, 1, 2, 0));
}

// sign(z) x tanh table of the lane read at min(|z| x SaturationScale,
// SaturationLimit); the table holds tanh(4 k / 1024), so with the scale 256
// this is tanh(z) up to |z| = 4 and tanh(4) beyond.
__m128 Saturate(const XPatch& p, __m128 z) {
  const __m128 sign = _mm_and_ps(z, _mm_castsi128_ps(_mm_set1_epi32(static_cast<int32_t>(0x80000000u))));
  const __m128 x = _mm_min_ps(_mm_mul_ps(Abs(z), Load(p.SaturationScale)), Load(p.SaturationLimit));
  const void* base = p.Work;
  __m128 t;
  if (p.SaturationTable[0] == p.SaturationTable[1] && p.SaturationTable[0] == p.SaturationTable[2] &&
      p.SaturationTable[0] == p.SaturationTable[3]) {
    t = TableRead(ArenaSingle(base, p.SaturationTable[0] * 4u), x, TanhLastIndex);
  } else {
    alignas(16) float lanes[4][4];
    for (int l = 0; l < 4; ++l)
      _mm_store_ps(lanes[l], TableRead(ArenaSingle(base, p.SaturationTable[l] * 4u), x, TanhLastIndex));
    t = _mm_setr_ps(lanes[0][0], lanes[1][1], lanes[2][2], lanes[3][3]);
  }
  return _mm_or_ps(t, sign);
}

}  // namespace

void InitFilterTanTable() {
  const long double pi = 3.14159265358979323846264338327950288L;
  for (int k = 0; k <= 1024; ++k)
    FilterTanTable[k] = static_cast<float>(std::tan(static_cast<long double>(k) * 0.0009765625L * pi * 0.25L));
  FilterTanTable[1025] = FilterTanTable[1024];
}

const TFilterPreset& FilterTypePreset(uint32_t type) {
  return FilterPresets[type < FilterTypeCount ? type : FilterTypeCount - 1];
}

void ApplyFilterType(PXPatch patch, int lane) {
  if (!patch || lane < 0 || lane > 3) return;
  XPatch& p = *patch;
  const TFilterPreset& preset = FilterTypePreset(p.FilterType[lane]);
  QSingle* poles[5] = {&p.FilterPole0, &p.FilterPole1, &p.FilterPole2, &p.FilterPole3, &p.FilterPole4};
  for (int k = 0; k < 5; ++k) (*poles[k])[lane] = preset.Pole[k];
  p.FilterPole1Init[lane] = preset.Pole1Init;
}

void FilterKeyTrack(PXPatchWork voice) {
  XPatchWork& v = *voice;
  const XPatch& p = *v.Patch;
  const __m128 e = _mm_mul_ps(_mm_sub_ps(Load(v.KeyNote), Load(p.FilterCenter)), Load(p.FilterTrackScale));
  Store(v.FilterKeyFactor, PitchPower(e));
}

void UpdateFilterKeyTrack(PXPatchWork voice) {
  // The vector routines take their constants from immediates, so ordinary
  // code may call the note-on routine directly.
  FilterKeyTrack(voice);
}

void FilterStart(PXPatchWork voice) {
  XPatchWork& v = *voice;
  const __m128 zero = _mm_setzero_ps();
  Store(v.FilterS1, Load(v.Patch->FilterPole1Init));
  Store(v.FilterS2, zero);
  Store(v.FilterS3, zero);
  Store(v.FilterS4, zero);
  Store(v.FilterFbLow, zero);
}

void FilterLegatoStart(PXPatchWork voice) {
  XPatchWork& v = *voice;
  const __m128 keep = LoadMask(v.Patch->FilterDeclick);
  Store(v.FilterS1, Select(keep, Load(v.FilterS1), Load(v.Patch->FilterPole1Init)));
  Store(v.FilterS2, _mm_and_ps(keep, Load(v.FilterS2)));
  Store(v.FilterS3, _mm_and_ps(keep, Load(v.FilterS3)));
  Store(v.FilterS4, _mm_and_ps(keep, Load(v.FilterS4)));
  Store(v.FilterFbLow, _mm_and_ps(keep, Load(v.FilterFbLow)));
}

void FilterTick(PXPatchWork voice) {
  XPatchWork& v = *voice;
  const XPatch& p = *v.Patch;
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 factor = Load(v.FilterKeyFactor);
  const __m128 c = _mm_mul_ps(Load(p.FilterCutoff), factor);
  const __m128 span = Select(LoadMask(p.FilterRangeMask), c, _mm_mul_ps(Load(p.FilterRange), factor));
  const __m128 mod =
      _mm_add_ps(_mm_add_ps(Load(v.CutoffMod), Load(v.CutoffVelocity)), _mm_set1_ps(v.FiltersCutoffMod));
  const __m128 f = _mm_add_ps(c, _mm_mul_ps(span, mod));
  // f limited to 0 .. R/4 (a NaN acts as 0), as an index of FilterTanTable.
  const __m128 fraction = _mm_max_ps(_mm_min_ps(_mm_mul_ps(_mm_max_ps(f, zero), Load(p.CutoffScale)), one), zero);
  const __m128 g = Abs(TableRead(FilterTanTable, _mm_mul_ps(fraction, _mm_set1_ps(1024.0f)), TanLastIndex));
  const __m128 reso = _mm_add_ps(_mm_add_ps(Load(p.FilterReso), Load(v.ResoMod)), _mm_set1_ps(v.FiltersResoMod));
  const __m128 k = _mm_mul_ps(_mm_max_ps(reso, zero), _mm_set1_ps(ResonanceScale));
  const __m128 h = _mm_div_ps(one, _mm_add_ps(one, g));
  Store(v.FilterG, g);
  Store(v.FilterK, k);
  Store(v.FilterH, h);
  Store(v.FilterA, _mm_mul_ps(g, h));
}

__m128 FilterSample(PXPatchWork voice) {
  XPatchWork& v = *voice;
  const XPatch& p = *v.Patch;
  const XSynthWork& work = *p.Work;
  const __m128 noise = _mm_mul_ps(Load(work.Noise), _mm_add_ps(Load(p.NoiseMix), Load(v.NoiseMixMod)));
  const __m128 gain = _mm_add_ps(Load(p.FilterGain), Load(v.GainMod));
  const __m128 u = _mm_add_ps(_mm_mul_ps(_mm_add_ps(FilterInput(p, v), noise), gain), Load(work.Dither));

  const __m128 G = Load(v.FilterG), H = Load(v.FilterH), A = Load(v.FilterA), K = Load(v.FilterK);
  const __m128 s1 = Load(v.FilterS1), s2 = Load(v.FilterS2), s3 = Load(v.FilterS3), s4 = Load(v.FilterS4);
  const __m128 one = _mm_set1_ps(1.0f);

  // Closed-form fourth-stage output of the zero-delay loop.
  const __m128 p1 = Stage(u, G, s1, H);
  const __m128 p2 = Stage(p1, G, s2, H);
  const __m128 p3 = Stage(p2, G, s3, H);
  const __m128 A2 = _mm_mul_ps(A, A);
  const __m128 A3 = _mm_mul_ps(A2, A);
  const __m128 A4 = _mm_mul_ps(A2, A2);
  const __m128 sum = _mm_add_ps(_mm_add_ps(s4, _mm_mul_ps(A, p3)), _mm_add_ps(_mm_mul_ps(A2, p2), _mm_mul_ps(A3, p1)));
  const __m128 Y = _mm_div_ps(_mm_add_ps(_mm_mul_ps(H, sum), _mm_mul_ps(A4, u)), _mm_add_ps(one, _mm_mul_ps(K, A4)));

  // Feedback through its low cut.
  const __m128 F = Load(v.FilterFbLow);
  const __m128 d = _mm_sub_ps(Y, F);
  const __m128 fb = _mm_mul_ps(K, d);
  const __m128 q = _mm_max_ps(_mm_mul_ps(_mm_add_ps(Load(p.FilterQompensate), Load(v.QompensateMod)), Load(p.BaseRatio)),
                              _mm_setzero_ps());
  Store(v.FilterFbLow, _mm_add_ps(F, _mm_mul_ps(d, q)));

  // Saturator; with post feed the input passes around it.
  const __m128 post = LoadMask(p.FilterPostFeed);
  const __m128 z = _mm_mul_ps(Load(p.FilterDrive), _mm_sub_ps(_mm_andnot_ps(post, u), fb));
  const __m128 w = _mm_add_ps(Saturate(p, z), _mm_and_ps(post, u));

  const __m128 y1 = Stage(w, G, s1, H);
  const __m128 y2 = Stage(y1, G, s2, H);
  const __m128 y3 = Stage(y2, G, s3, H);
  const __m128 out = _mm_add_ps(
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(Load(p.FilterPole0), w), _mm_mul_ps(Load(p.FilterPole1), y1)),
                 _mm_add_ps(_mm_mul_ps(Load(p.FilterPole2), y2), _mm_mul_ps(Load(p.FilterPole3), y3))),
      _mm_mul_ps(Load(p.FilterPole4), Y));

  const __m128 G2 = _mm_add_ps(G, G);
  Store(v.FilterS1, _mm_add_ps(s1, _mm_mul_ps(G2, _mm_sub_ps(w, y1))));
  Store(v.FilterS2, _mm_add_ps(s2, _mm_mul_ps(G2, _mm_sub_ps(y1, y2))));
  Store(v.FilterS3, _mm_add_ps(s3, _mm_mul_ps(G2, _mm_sub_ps(y2, y3))));
  Store(v.FilterS4, _mm_add_ps(s4, _mm_mul_ps(G2, _mm_sub_ps(y3, Y))));

  const __m128 level = _mm_mul_ps(out, _mm_add_ps(Load(p.FilterLevel), Load(v.LevelMod)));
  const __m128 pan = _mm_add_ps(_mm_add_ps(_mm_set1_ps(p.CtrlValue[10]), Load(p.FilterPan)), Load(v.PanMod));
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 zero = _mm_setzero_ps();
  const __m128 left = Clamp(_mm_sub_ps(half, _mm_mul_ps(pan, half)), zero, one);
  const __m128 right = Clamp(_mm_add_ps(half, _mm_mul_ps(pan, half)), zero, one);
  const __m128 lr = _mm_hadd_ps(_mm_mul_ps(level, left), _mm_mul_ps(level, right));
  return _mm_hadd_ps(lr, lr);  // (L, R, L, R)
}

__m128 VoiceSample(PXPatchWork voice) {
  XPatchWork& v = *voice;
  const XPatch& p = *v.Patch;
  p.SampleOscSampleProc(voice);
  OscillatorSample(voice);
  const __m128 stereo = FilterSample(voice);
  return _mm_mul_ps(stereo, _mm_set1_ps(VoiceAmplitude(v)));
}

// Kept out of line: on i386 the scalar product runs on the x87 unit, and one
// compiled copy gives every caller (the fast voice path too) the same bits.
__attribute__((noinline)) float VoiceAmplitude(const XPatchWork& v) {
  const XPatch& p = *v.Patch;
  const float source = *ArenaSingle(p.Work, v.AmpSource);
  return source * p.VolumeModAmount * (p.Volume + v.VolumeMod + v.VelocityGain * p.Volume) * p.CtrlValue[7];
}
