// The 8-lane kernel of the fast voice path: OscillatorSample and
// FilterSample (VoiceOscillator.cpp, VoiceFilter.cpp) for two voices per
// AVX2 register, voice a in lanes 0..3 and voice b in lanes 4..7.  Every
// lane performs the SSE routines' operations in their order (no FMA: this
// file is built with -ffp-contract=off and only the "avx2" target), the
// horizontal adds and shuffles work within each 128-bit half as their SSE
// forms do, and gathers read exactly the table entries of the scalar reads,
// so each voice's results are those of the SSE path bit for bit.  Values
// that change only at the ticks come from the voice's TFastVoicePrep.
#include "engine/VoiceFastKernel.h"

#include <immintrin.h>

#define MORLIX_FAST __attribute__((target("avx2")))

namespace {

using V = __m256;
using VI = __m256i;

MORLIX_FAST inline V Both(const QSingle& q) { return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(q.v)); }
template <typename T>
MORLIX_FAST inline VI BothInt(const TLaneVector<T, 4>& q) {
  return _mm256_castps_si256(_mm256_broadcast_ps(reinterpret_cast<const __m128*>(q.v)));
}
MORLIX_FAST inline V Pair(const QSingle& a, const QSingle& b) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(a.v)), _mm_load_ps(b.v), 1);
}
template <typename T>
MORLIX_FAST inline VI PairInt(const TLaneVector<T, 4>& a, const TLaneVector<T, 4>& b) {
  return _mm256_castps_si256(_mm256_insertf128_ps(
      _mm256_castps128_ps256(_mm_load_ps(reinterpret_cast<const float*>(a.v))),
      _mm_load_ps(reinterpret_cast<const float*>(b.v)), 1));
}
MORLIX_FAST inline void Put(QSingle& a, QSingle& b, V x) {
  _mm_store_ps(a.v, _mm256_castps256_ps128(x));
  _mm_store_ps(b.v, _mm256_extractf128_ps(x, 1));
}
template <typename T>
MORLIX_FAST inline void PutInt(TLaneVector<T, 4>& a, TLaneVector<T, 4>& b, VI x) {
  Put(reinterpret_cast<QSingle&>(a), reinterpret_cast<QSingle&>(b), _mm256_castsi256_ps(x));
}
MORLIX_FAST inline V Set(float x) { return _mm256_set1_ps(x); }
MORLIX_FAST inline V Add(V a, V b) { return _mm256_add_ps(a, b); }
MORLIX_FAST inline V Sub(V a, V b) { return _mm256_sub_ps(a, b); }
MORLIX_FAST inline V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
MORLIX_FAST inline V AbsV(V x) { return _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF))); }
// (x G + s) H
MORLIX_FAST inline V Stage(V x, V g, V s, V h) { return Mul(Add(Mul(x, g), s), h); }

// The per-frame state and the tick values of one voice pair.
struct TPair {
  PXPatchWork A, B;
  const TFastVoicePrep* PA;
  const TFastVoicePrep* PB;
  float* OutA;  // 2 x 4 floats per voice: first and second sub-sample
  float* OutB;
};

// One sine reading with self-feedback (FeedbackSine of the SSE path).
MORLIX_FAST inline V FeedbackSine(const float* sine, VI phase, V& state, V reset, V amount, V bias) {
  const V e = _mm256_andnot_ps(reset, state);
  const VI q = _mm256_add_epi32(phase, _mm256_cvttps_epi32(Mul(Mul(amount, e), Set(Single2p31))));
  const VI index = _mm256_srli_epi32(q, 22);
  const V fraction = Mul(_mm256_cvtepi32_ps(_mm256_and_si256(q, _mm256_set1_epi32(0x3FFFFF))), Set(1.0f / 4194304.0f));
  const V a = _mm256_i32gather_ps(sine, index, 4);
  const V b = _mm256_i32gather_ps(sine + 1, index, 4);
  const V s = Add(a, Mul(Sub(b, a), fraction));
  const V n = Mul(Add(s, e), Set(0.5f));
  state = n;
  return Add(Sub(Mul(n, Set(2.5f)), Mul(e, Set(1.5f))), bias);
}

// The saturator: sign(z) x the tanh table at min(|z| x scale, limit),
// clamped to the table and interpolated; each lane reads its own table.
MORLIX_FAST inline V Saturate(const float* arena, VI table, V scale, V limit, V z) {
  const V sign = _mm256_and_ps(z, _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int32_t>(0x80000000u))));
  V x = _mm256_min_ps(Mul(AbsV(z), scale), limit);
  x = _mm256_min_ps(_mm256_max_ps(x, _mm256_setzero_ps()), Set(1024.0f));
  const VI i = _mm256_cvttps_epi32(x);
  const V f = Sub(x, _mm256_cvtepi32_ps(i));
  const VI at = _mm256_add_epi32(i, table);
  const V a = _mm256_i32gather_ps(arena, at, 4);
  const V b = _mm256_i32gather_ps(arena + 1, at, 4);
  return _mm256_or_ps(Add(a, Mul(Sub(b, a), f)), sign);
}

MORLIX_FAST void RenderPair(const XPatch& p, const TPair& pair, int32_t subSamples) {
  XPatchWork& a = *pair.A;
  XPatchWork& b = *pair.B;
  const TFastVoicePrep& ra = *pair.PA;
  const TFastVoicePrep& rb = *pair.PB;
  const XSynthWork& work = *p.Work;
  const float* arena = reinterpret_cast<const float*>(p.Work);
  const float* sine = work.SineTable;
  const bool fm = p.AuxOscFMMode != 0;

  // Oscillator state and tick values.
  VI phase = PairInt(a.OscPhase, b.OscPhase);
  VI sync = PairInt(a.SyncPhase, b.SyncPhase);
  const VI step = PairInt(a.OscStep, b.OscStep);
  const VI syncStep = PairInt(a.SyncStep, b.SyncStep);
  V fb1 = Pair(a.OscFeedback1, b.OscFeedback1);
  V fb2 = Pair(a.OscFeedback2, b.OscFeedback2);
  V integrator = Pair(a.OscIntegrator, b.OscIntegrator);
  V dc = Pair(a.OscDCState, b.OscDCState);
  const VI pulse = PairInt(ra.PulseOffset, rb.PulseOffset);
  const V amount = Pair(a.OscFeedbackAmount, b.OscFeedbackAmount);
  const V bias = Pair(a.OscBias, b.OscBias);
  const V k = Pair(ra.SawLeak, rb.SawLeak);
  const V sigma1 = Pair(ra.Sigma1, rb.Sigma1);
  const V sigma2 = Pair(ra.Sigma2, rb.Sigma2);
  const V leak = Pair(ra.OutLeak, rb.OutLeak);
  const V oscGain = Pair(a.OscGain, b.OscGain);
  const V dcCoef = Both(p.OscDCCoef);
  const VI fmSource = PairInt(a.OscFMSource, b.OscFMSource);
  const V fmLevel = Both(p.AuxOscFMLevel1);

  // Filter state and tick values.
  const VI zone = PairInt(a.ZoneMask, b.ZoneMask);
  const V mixA = Pair(ra.MixA, rb.MixA);
  const V mixB = Pair(ra.MixB, rb.MixB);
  const V noise = Mul(Both(work.Noise), Pair(ra.NoiseLevel, rb.NoiseLevel));
  const V gain = Pair(ra.InputGain, rb.InputGain);
  const V dither = Both(work.Dither);
  const V G = Pair(a.FilterG, b.FilterG);
  const V H = Pair(a.FilterH, b.FilterH);
  const V A = Pair(a.FilterA, b.FilterA);
  const V K = Pair(a.FilterK, b.FilterK);
  const V A2 = Pair(ra.A2, rb.A2);
  const V A3 = Pair(ra.A3, rb.A3);
  const V A4 = Pair(ra.A4, rb.A4);
  const V den = Pair(ra.Denominator, rb.Denominator);
  const V G2 = Pair(ra.G2, rb.G2);
  const V qomp = Pair(ra.Qompensate, rb.Qompensate);
  const V post = _mm256_castsi256_ps(BothInt(p.FilterPostFeed));
  const V drive = Both(p.FilterDrive);
  const VI satTable = BothInt(p.SaturationTable);
  const V satScale = Both(p.SaturationScale);
  const V satLimit = Both(p.SaturationLimit);
  const V pole0 = Both(p.FilterPole0), pole1 = Both(p.FilterPole1), pole2 = Both(p.FilterPole2);
  const V pole3 = Both(p.FilterPole3), pole4 = Both(p.FilterPole4);
  const V level = Pair(ra.Level, rb.Level);
  const V left = Pair(ra.PanLeft, rb.PanLeft);
  const V right = Pair(ra.PanRight, rb.PanRight);
  const V amp = Pair(ra.Amplitude, rb.Amplitude);
  V s1 = Pair(a.FilterS1, b.FilterS1);
  V s2 = Pair(a.FilterS2, b.FilterS2);
  V s3 = Pair(a.FilterS3, b.FilterS3);
  V s4 = Pair(a.FilterS4, b.FilterS4);
  V fbLow = Pair(a.FilterFbLow, b.FilterFbLow);
  V oscOut = _mm256_setzero_ps();

  for (int32_t n = 0; n < subSamples; ++n) {
    // The sample oscillators first, as VoiceSample calls them.
    FastSampleOsc(p, pair.A);
    if (pair.B != pair.A) FastSampleOsc(p, pair.B);

    // Oscillators.
    VI m = _mm256_setzero_si256();
    if (fm) {
      const V input = _mm256_i32gather_ps(arena, fmSource, 1);
      m = _mm256_slli_epi32(_mm256_cvttps_epi32(Mul(Mul(input, fmLevel), Set(Single2p28))), 3);
    }
    phase = _mm256_add_epi32(phase, step);
    sync = _mm256_add_epi32(sync, syncStep);
    const VI resetInt = _mm256_srai_epi32(sync, 31);
    phase = _mm256_andnot_si256(resetInt, phase);
    sync = _mm256_andnot_si256(resetInt, sync);
    const V reset = _mm256_castsi256_ps(resetInt);
    const VI pa = _mm256_add_epi32(phase, m);
    const VI pb = _mm256_add_epi32(pa, pulse);
    const V a1 = FeedbackSine(sine, pa, fb1, reset, amount, bias);
    const V a2 = FeedbackSine(sine, pb, fb2, reset, amount, bias);
    integrator = Add(Add(Mul(integrator, k), Mul(a1, sigma1)), Mul(a2, sigma2));
    oscOut = Sub(Mul(Mul(integrator, leak), oscGain), dc);
    dc = Add(dc, Mul(oscOut, dcCoef));
    if (fm) Put(a.OscOut, b.OscOut, oscOut);  // the next sub-sample's modulation input

    // Filter input: each oscillator with its sample slot, crossfaded
    // between the two filters of its pair; noise, gain, dither.
    const V o = _mm256_and_ps(_mm256_castsi256_ps(zone), Add(oscOut, Pair(a.SampleOut, b.SampleOut)));
    const V sums = _mm256_hadd_ps(Mul(o, mixA), Mul(o, mixB));
    const V input = _mm256_shuffle_ps(sums, sums, _MM_SHUFFLE(3, 1, 2, 0));
    const V u = Add(Mul(Add(input, noise), gain), dither);

    // Closed-form fourth-stage output of the zero-delay loop.
    const V p1 = Stage(u, G, s1, H);
    const V p2 = Stage(p1, G, s2, H);
    const V p3 = Stage(p2, G, s3, H);
    const V sum = Add(Add(s4, Mul(A, p3)), Add(Mul(A2, p2), Mul(A3, p1)));
    const V Y = _mm256_div_ps(Add(Mul(H, sum), Mul(A4, u)), den);

    const V d = Sub(Y, fbLow);
    const V fb = Mul(K, d);
    fbLow = Add(fbLow, Mul(d, qomp));

    const V z = Mul(drive, Sub(_mm256_andnot_ps(post, u), fb));
    const V w = Add(Saturate(arena, satTable, satScale, satLimit, z), _mm256_and_ps(post, u));

    const V y1 = Stage(w, G, s1, H);
    const V y2 = Stage(y1, G, s2, H);
    const V y3 = Stage(y2, G, s3, H);
    const V out = Add(Add(Add(Mul(pole0, w), Mul(pole1, y1)), Add(Mul(pole2, y2), Mul(pole3, y3))), Mul(pole4, Y));
    s1 = Add(s1, Mul(G2, Sub(w, y1)));
    s2 = Add(s2, Mul(G2, Sub(y1, y2)));
    s3 = Add(s3, Mul(G2, Sub(y2, y3)));
    s4 = Add(s4, Mul(G2, Sub(y3, Y)));

    const V leveled = Mul(out, level);
    const V lr = _mm256_hadd_ps(Mul(leveled, left), Mul(leveled, right));
    const V stereo = Mul(_mm256_hadd_ps(lr, lr), amp);
    _mm_store_ps(pair.OutA + 4 * n, _mm256_castps256_ps128(stereo));
    _mm_store_ps(pair.OutB + 4 * n, _mm256_extractf128_ps(stereo, 1));
  }

  PutInt(a.OscPhase, b.OscPhase, phase);
  PutInt(a.SyncPhase, b.SyncPhase, sync);
  Put(a.OscFeedback1, b.OscFeedback1, fb1);
  Put(a.OscFeedback2, b.OscFeedback2, fb2);
  Put(a.OscIntegrator, b.OscIntegrator, integrator);
  Put(a.OscDCState, b.OscDCState, dc);
  Put(a.OscOut, b.OscOut, oscOut);
  Put(a.FilterS1, b.FilterS1, s1);
  Put(a.FilterS2, b.FilterS2, s2);
  Put(a.FilterS3, b.FilterS3, s3);
  Put(a.FilterS4, b.FilterS4, s4);
  Put(a.FilterFbLow, b.FilterFbLow, fbLow);
}

}  // namespace

MORLIX_FAST void FastRenderVoices(const XPatch& patch, TFastVoiceList& list, int32_t subSamples) {
  for (int32_t k = 0; k < list.Count; k += 2) {
    const int32_t j = k + 1 < list.Count ? k + 1 : k;  // an odd voice fills both halves
    const TPair pair{list.Voices[k], list.Voices[j], list.Prep[k], list.Prep[j], &list.Out[k][0][0],
                     &list.Out[j][0][0]};
    RenderPair(patch, pair, subSamples);
  }
}
