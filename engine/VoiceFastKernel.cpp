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

#include <algorithm>

#define MORLIX_FAST __attribute__((target("avx2")))

namespace {

// Pairs rendered in lockstep (the i386 build has only eight vector
// registers, so fewer).
#if MORLIX_BITS == 64
constexpr int32_t FastGroupPairs = 4;
#else
constexpr int32_t FastGroupPairs = 2;
#endif

constexpr uint32_t FastMaxUpsample = 32;  // as the SSE routine: the editor's range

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

// Voice a and voice b of each pair in the list, by their list positions.
struct TPairIndex {
  int32_t A, B;
};

// N pairs in lockstep: every step runs for each pair before the next step,
// so the pairs' dependency chains (the feedback sines, the ladder, the
// division) overlap in the instruction stream.
template <int N>
MORLIX_FAST void RenderPairs(const XPatch& p, TFastVoiceList& list, const TPairIndex* index, int32_t subSamples,
                             int32_t frames) {
  const XSynthWork& work = *p.Work;
  const float* arena = reinterpret_cast<const float*>(p.Work);
  const float* sine = work.SineTable;
  const bool fm = p.AuxOscFMMode != 0;
  XPatchWork* a[N];
  XPatchWork* b[N];
  const TFastVoicePrep* ra[N];
  const TFastVoicePrep* rb[N];
  for (int g = 0; g < N; ++g) {
    a[g] = list.Voices[index[g].A];
    b[g] = list.Voices[index[g].B];
    ra[g] = list.Prep[index[g].A];
    rb[g] = list.Prep[index[g].B];
  }

  const V dcCoef = Both(p.OscDCCoef);
  const V fmLevel = Both(p.AuxOscFMLevel1);
  const V post = _mm256_castsi256_ps(BothInt(p.FilterPostFeed));
  const V drive = Both(p.FilterDrive);
  const VI satTable = BothInt(p.SaturationTable);
  const V satScale = Both(p.SaturationScale);
  const V satLimit = Both(p.SaturationLimit);
  const V pole0 = Both(p.FilterPole0), pole1 = Both(p.FilterPole1), pole2 = Both(p.FilterPole2);
  const V pole3 = Both(p.FilterPole3), pole4 = Both(p.FilterPole4);

  VI phase[N], sync[N], step[N], syncStep[N], pulse[N], fmSource[N], zone[N];
  V fb1[N], fb2[N], integrator[N], dc[N], amount[N], bias[N], k[N], sigma1[N], sigma2[N], leak[N], oscGain[N];
  V mixA[N], mixB[N], noiseLevel[N], gain[N], G[N], H[N], A[N], K[N], A2[N], A3[N], A4[N], den[N], G2[N], qomp[N];
  V level[N], left[N], right[N], amp[N], s1[N], s2[N], s3[N], s4[N], fbLow[N], oscOut[N] = {};
  for (int g = 0; g < N; ++g) {
    XPatchWork& va = *a[g];
    XPatchWork& vb = *b[g];
    const TFastVoicePrep& pa = *ra[g];
    const TFastVoicePrep& pb = *rb[g];
    phase[g] = PairInt(va.OscPhase, vb.OscPhase);
    sync[g] = PairInt(va.SyncPhase, vb.SyncPhase);
    step[g] = PairInt(va.OscStep, vb.OscStep);
    syncStep[g] = PairInt(va.SyncStep, vb.SyncStep);
    fb1[g] = Pair(va.OscFeedback1, vb.OscFeedback1);
    fb2[g] = Pair(va.OscFeedback2, vb.OscFeedback2);
    integrator[g] = Pair(va.OscIntegrator, vb.OscIntegrator);
    dc[g] = Pair(va.OscDCState, vb.OscDCState);
    pulse[g] = PairInt(pa.PulseOffset, pb.PulseOffset);
    amount[g] = Pair(va.OscFeedbackAmount, vb.OscFeedbackAmount);
    bias[g] = Pair(va.OscBias, vb.OscBias);
    k[g] = Pair(pa.SawLeak, pb.SawLeak);
    sigma1[g] = Pair(pa.Sigma1, pb.Sigma1);
    sigma2[g] = Pair(pa.Sigma2, pb.Sigma2);
    leak[g] = Pair(pa.OutLeak, pb.OutLeak);
    oscGain[g] = Pair(va.OscGain, vb.OscGain);
    fmSource[g] = PairInt(va.OscFMSource, vb.OscFMSource);
    zone[g] = PairInt(va.ZoneMask, vb.ZoneMask);
    mixA[g] = Pair(pa.MixA, pb.MixA);
    mixB[g] = Pair(pa.MixB, pb.MixB);
    noiseLevel[g] = Pair(pa.NoiseLevel, pb.NoiseLevel);
    gain[g] = Pair(pa.InputGain, pb.InputGain);
    G[g] = Pair(va.FilterG, vb.FilterG);
    H[g] = Pair(va.FilterH, vb.FilterH);
    A[g] = Pair(va.FilterA, vb.FilterA);
    K[g] = Pair(va.FilterK, vb.FilterK);
    A2[g] = Pair(pa.A2, pb.A2);
    A3[g] = Pair(pa.A3, pb.A3);
    A4[g] = Pair(pa.A4, pb.A4);
    den[g] = Pair(pa.Denominator, pb.Denominator);
    G2[g] = Pair(pa.G2, pb.G2);
    qomp[g] = Pair(pa.Qompensate, pb.Qompensate);
    level[g] = Pair(pa.Level, pb.Level);
    left[g] = Pair(pa.PanLeft, pb.PanLeft);
    right[g] = Pair(pa.PanRight, pb.PanRight);
    amp[g] = Pair(pa.Amplitude, pb.Amplitude);
    s1[g] = Pair(va.FilterS1, vb.FilterS1);
    s2[g] = Pair(va.FilterS2, vb.FilterS2);
    s3[g] = Pair(va.FilterS3, vb.FilterS3);
    s4[g] = Pair(va.FilterS4, vb.FilterS4);
    fbLow[g] = Pair(va.FilterFbLow, vb.FilterFbLow);
  }

  const float* sampleA[N];
  const float* sampleB[N];
  int32_t strideA[N], strideB[N];
  for (int g = 0; g < N; ++g) {
    sampleA[g] = list.SampleIn[index[g].A];
    sampleB[g] = list.SampleIn[index[g].B];
    strideA[g] = 4 * list.SampleStride[index[g].A];
    strideB[g] = 4 * list.SampleStride[index[g].B];
  }
  // Per pair its stereo outputs of the frame: the first sub-sample's in
  // lanes 0, 1 and the second's in lanes 2, 3 of each half; added to the
  // mix voice by voice in the list's order as the SSE loop adds them.
  const __m128 lowPair = _mm_castsi128_ps(_mm_set_epi32(0, 0, -1, -1));
  V first[N] = {};
  for (int32_t f = 0; f < frames; ++f) {
  const V noiseNow = Both(list.Noise[f]);
  const V dither = Both(list.Dither[f]);
  for (int32_t n = 0; n < subSamples; ++n) {
    const int32_t j = f * subSamples + n;
    V u[N], Y[N], w[N];
#pragma GCC unroll 8
    for (int g = 0; g < N; ++g) {
      // Oscillators.
      VI m = _mm256_setzero_si256();
      if (fm) {
        const V input = _mm256_i32gather_ps(arena, fmSource[g], 1);
        m = _mm256_slli_epi32(_mm256_cvttps_epi32(Mul(Mul(input, fmLevel), Set(Single2p28))), 3);
      }
      phase[g] = _mm256_add_epi32(phase[g], step[g]);
      sync[g] = _mm256_add_epi32(sync[g], syncStep[g]);
      const VI resetInt = _mm256_srai_epi32(sync[g], 31);
      phase[g] = _mm256_andnot_si256(resetInt, phase[g]);
      sync[g] = _mm256_andnot_si256(resetInt, sync[g]);
      const V reset = _mm256_castsi256_ps(resetInt);
      const VI pa = _mm256_add_epi32(phase[g], m);
      const VI pb = _mm256_add_epi32(pa, pulse[g]);
      const V a1 = FeedbackSine(sine, pa, fb1[g], reset, amount[g], bias[g]);
      const V a2 = FeedbackSine(sine, pb, fb2[g], reset, amount[g], bias[g]);
      integrator[g] = Add(Add(Mul(integrator[g], k[g]), Mul(a1, sigma1[g])), Mul(a2, sigma2[g]));
      oscOut[g] = Sub(Mul(Mul(integrator[g], leak[g]), oscGain[g]), dc[g]);
      dc[g] = Add(dc[g], Mul(oscOut[g], dcCoef));
      if (fm) Put(a[g]->OscOut, b[g]->OscOut, oscOut[g]);  // the next sub-sample's modulation input

      // Filter input: each oscillator with its sample slot, crossfaded
      // between the two filters of its pair; noise, gain, dither.
      const V sample = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(sampleA[g] + j * strideA[g])),
                                            _mm_load_ps(sampleB[g] + j * strideB[g]), 1);
      const V o = _mm256_and_ps(_mm256_castsi256_ps(zone[g]), Add(oscOut[g], sample));
      const V sums = _mm256_hadd_ps(Mul(o, mixA[g]), Mul(o, mixB[g]));
      const V input = _mm256_shuffle_ps(sums, sums, _MM_SHUFFLE(3, 1, 2, 0));
      u[g] = Add(Mul(Add(input, Mul(noiseNow, noiseLevel[g])), gain[g]), dither);
    }
#pragma GCC unroll 8
    for (int g = 0; g < N; ++g) {
      // Closed-form fourth-stage output of the zero-delay loop.
      const V p1 = Stage(u[g], G[g], s1[g], H[g]);
      const V p2 = Stage(p1, G[g], s2[g], H[g]);
      const V p3 = Stage(p2, G[g], s3[g], H[g]);
      const V sum = Add(Add(s4[g], Mul(A[g], p3)), Add(Mul(A2[g], p2), Mul(A3[g], p1)));
      Y[g] = _mm256_div_ps(Add(Mul(H[g], sum), Mul(A4[g], u[g])), den[g]);
    }
#pragma GCC unroll 8
    for (int g = 0; g < N; ++g) {
      const V d = Sub(Y[g], fbLow[g]);
      const V fb = Mul(K[g], d);
      fbLow[g] = Add(fbLow[g], Mul(d, qomp[g]));
      const V z = Mul(drive, Sub(_mm256_andnot_ps(post, u[g]), fb));
      w[g] = Add(Saturate(arena, satTable, satScale, satLimit, z), _mm256_and_ps(post, u[g]));
    }
#pragma GCC unroll 8
    for (int g = 0; g < N; ++g) {
      const V y1 = Stage(w[g], G[g], s1[g], H[g]);
      const V y2 = Stage(y1, G[g], s2[g], H[g]);
      const V y3 = Stage(y2, G[g], s3[g], H[g]);
      const V out = Add(Add(Add(Mul(pole0, w[g]), Mul(pole1, y1)), Add(Mul(pole2, y2), Mul(pole3, y3))),
                        Mul(pole4, Y[g]));
      s1[g] = Add(s1[g], Mul(G2[g], Sub(w[g], y1)));
      s2[g] = Add(s2[g], Mul(G2[g], Sub(y1, y2)));
      s3[g] = Add(s3[g], Mul(G2[g], Sub(y2, y3)));
      s4[g] = Add(s4[g], Mul(G2[g], Sub(y3, Y[g])));

      const V leveled = Mul(out, level[g]);
      const V lr = _mm256_hadd_ps(Mul(leveled, left[g]), Mul(leveled, right[g]));
      const V stereo = Mul(_mm256_hadd_ps(lr, lr), amp[g]);
      first[g] = n == 0 ? stereo : _mm256_blend_ps(first[g], stereo, 0xCC);
    }
  }
  __m128 mix = _mm_load_ps(list.Mix[f].v);
  for (int g = 0; g < N; ++g) {
    const __m128 outA = _mm256_castps256_ps128(first[g]);
    mix = _mm_add_ps(mix, _mm_and_ps(outA, lowPair));
    if (subSamples == 2) mix = _mm_add_ps(mix, _mm_andnot_ps(lowPair, outA));
    if (index[g].B == index[g].A) continue;
    const __m128 outB = _mm256_extractf128_ps(first[g], 1);
    mix = _mm_add_ps(mix, _mm_and_ps(outB, lowPair));
    if (subSamples == 2) mix = _mm_add_ps(mix, _mm_andnot_ps(lowPair, outB));
  }
  _mm_store_ps(list.Mix[f].v, mix);
  }

  for (int g = 0; g < N; ++g) {
    XPatchWork& va = *a[g];
    XPatchWork& vb = *b[g];
    PutInt(va.OscPhase, vb.OscPhase, phase[g]);
    PutInt(va.SyncPhase, vb.SyncPhase, sync[g]);
    Put(va.OscFeedback1, vb.OscFeedback1, fb1[g]);
    Put(va.OscFeedback2, vb.OscFeedback2, fb2[g]);
    Put(va.OscIntegrator, vb.OscIntegrator, integrator[g]);
    Put(va.OscDCState, vb.OscDCState, dc[g]);
    Put(va.OscOut, vb.OscOut, oscOut[g]);
    Put(va.FilterS1, vb.FilterS1, s1[g]);
    Put(va.FilterS2, vb.FilterS2, s2[g]);
    Put(va.FilterS3, vb.FilterS3, s3[g]);
    Put(va.FilterS4, vb.FilterS4, s4[g]);
    Put(va.FilterFbLow, vb.FilterFbLow, fbLow[g]);
  }
}

// The sample oscillator (SampleOscSample of the SSE path) for two voices:
// positions in double precision per voice, the anti-alias sections on both
// voices' eight lanes at once.
MORLIX_FAST inline V ReadSamples(const XPatch& p, __m256d posA, __m256d posB) {
  const __m128i iA = _mm256_cvttpd_epi32(posA);
  const __m128i iB = _mm256_cvttpd_epi32(posB);
  const __m128 rA = _mm256_cvtpd_ps(_mm256_sub_pd(posA, _mm256_cvtepi32_pd(iA)));
  const __m128 rB = _mm256_cvtpd_ps(_mm256_sub_pd(posB, _mm256_cvtepi32_pd(iB)));
  alignas(16) int32_t k[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(k), iA);
  _mm_store_si128(reinterpret_cast<__m128i*>(k + 4), iB);
  const float* s0 = static_cast<const float*>(p.SampleRead[0]);
  const float* s1 = static_cast<const float*>(p.SampleRead[1]);
  const float* s2 = static_cast<const float*>(p.SampleRead[2]);
  const float* s3 = static_cast<const float*>(p.SampleRead[3]);
  const V x0 = _mm256_setr_ps(s0[k[0]], s1[k[1]], s2[k[2]], s3[k[3]], s0[k[4]], s1[k[5]], s2[k[6]], s3[k[7]]);
  const V x1 = _mm256_setr_ps(s0[k[0] + 1], s1[k[1] + 1], s2[k[2] + 1], s3[k[3] + 1], s0[k[4] + 1], s1[k[5] + 1],
                              s2[k[6] + 1], s3[k[7] + 1]);
  const V r = _mm256_insertf128_ps(_mm256_castps128_ps256(rA), rB, 1);
  return Add(x0, Mul(Sub(x1, x0), r));
}

MORLIX_FAST inline __m256d Advance(__m256d pos, __m256d inc, __m256d end, __m256d loop) {
  pos = _mm256_add_pd(pos, inc);
  pos = _mm256_sub_pd(pos, _mm256_and_pd(_mm256_cmp_pd(pos, end, _CMP_GE_OQ), loop));
  return _mm256_min_pd(_mm256_max_pd(pos, _mm256_setzero_pd()), end);
}

// One biquad section in direct form II with numerator 1, 2, 1.
MORLIX_FAST inline V Section(V x, V c1, V c2, V& z1, V& z2) {
  const V w = Sub(Sub(x, Mul(c1, z1)), Mul(c2, z2));
  const V y = Add(Add(w, Add(z1, z1)), z2);
  z2 = z1;
  z1 = w;
  return y;
}

// N pairs in lockstep: the position chains of the pairs overlap.
template <int Passes, int N>
MORLIX_FAST void SampleOscPairs(const XPatch& p, XPatchWork* const* a, XPatchWork* const* b, float* const* outA,
                                float* const* outB, int32_t subSamples) {
  const __m256d end = _mm256_loadu_pd(p.SampleEnd.v);
  const __m256d loop = _mm256_loadu_pd(p.SampleLoopLength.v);
  const V gain = Both(p.SampleFilterGain);
  const V a1 = Both(p.SampleFilterA1), a2 = Both(p.SampleFilterA2);
  const V b1 = Both(p.SampleFilterB1), b2 = Both(p.SampleFilterB2);
  __m256d incA[N], incB[N], posA[N], posB[N];
  V z1a[N][Passes + 1], z2a[N][Passes + 1], z1b[N][Passes + 1], z2b[N][Passes + 1], s[N], level[N];
  for (int g = 0; g < N; ++g) {
    incA[g] = _mm256_loadu_pd(a[g]->SampleInc.v);
    incB[g] = _mm256_loadu_pd(b[g]->SampleInc.v);
    posA[g] = _mm256_loadu_pd(a[g]->SamplePos.v);
    posB[g] = _mm256_loadu_pd(b[g]->SamplePos.v);
    for (int j = 0; j <= Passes; ++j) {
      z1a[g][j] = Pair(a[g]->SampleZ1a[j], b[g]->SampleZ1a[j]);
      z2a[g][j] = Pair(a[g]->SampleZ2a[j], b[g]->SampleZ2a[j]);
      z1b[g][j] = Pair(a[g]->SampleZ1b[j], b[g]->SampleZ1b[j]);
      z2b[g][j] = Pair(a[g]->SampleZ2b[j], b[g]->SampleZ2b[j]);
    }
    level[g] = Add(Both(p.SampleOscLevel), Pair(a[g]->SampleLevelMod, b[g]->SampleLevelMod));
    s[g] = _mm256_setzero_ps();
  }
  const uint32_t steps = std::min<uint32_t>(p.Upsample, FastMaxUpsample);
  for (int32_t k = 0; k < subSamples; ++k) {
    for (int g = 0; g < N; ++g) {
      // The position read is the one before its increment; limiting it
      // first keeps even a position left from another slot inside the
      // buffer.
      posA[g] = _mm256_min_pd(_mm256_max_pd(posA[g], _mm256_setzero_pd()), end);
      posB[g] = _mm256_min_pd(_mm256_max_pd(posB[g], _mm256_setzero_pd()), end);
      s[g] = _mm256_setzero_ps();
    }
    for (uint32_t n = 0; n < steps; ++n) {
#pragma GCC unroll 4
      for (int g = 0; g < N; ++g) {
        s[g] = ReadSamples(p, posA[g], posB[g]);
        posA[g] = Advance(posA[g], incA[g], end, loop);
        posB[g] = Advance(posB[g], incB[g], end, loop);
#pragma GCC unroll 4
        for (int j = Passes; j >= 0; --j) {
          const V y = Section(Mul(s[g], gain), a1, a2, z1a[g][j], z2a[g][j]);
          s[g] = Section(y, b1, b2, z1b[g][j], z2b[g][j]);
        }
      }
    }
    for (int g = 0; g < N; ++g) {
      const V out = Mul(s[g], level[g]);
      _mm_store_ps(outA[g] + 4 * k, _mm256_castps256_ps128(out));
      _mm_store_ps(outB[g] + 4 * k, _mm256_extractf128_ps(out, 1));
    }
  }
  for (int g = 0; g < N; ++g) {
    for (int j = 0; j <= Passes; ++j) {
      Put(a[g]->SampleZ1a[j], b[g]->SampleZ1a[j], z1a[g][j]);
      Put(a[g]->SampleZ2a[j], b[g]->SampleZ2a[j], z2a[g][j]);
      Put(a[g]->SampleZ1b[j], b[g]->SampleZ1b[j], z1b[g][j]);
      Put(a[g]->SampleZ2b[j], b[g]->SampleZ2b[j], z2b[g][j]);
    }
    _mm256_storeu_pd(a[g]->SamplePos.v, posA[g]);
    _mm256_storeu_pd(b[g]->SamplePos.v, posB[g]);
    Put(a[g]->SampleOut, b[g]->SampleOut, Mul(s[g], level[g]));
  }
}

template <int N>
MORLIX_FAST void SampleOscPassChoice(const XPatch& p, XPatchWork* const* a, XPatchWork* const* b,
                                     float* const* outA, float* const* outB, int32_t subSamples) {
  switch (p.SampleFilter & 3) {
    case 0: SampleOscPairs<0, N>(p, a, b, outA, outB, subSamples); break;
    case 1: SampleOscPairs<1, N>(p, a, b, outA, outB, subSamples); break;
    case 2: SampleOscPairs<2, N>(p, a, b, outA, outB, subSamples); break;
    default: SampleOscPairs<3, N>(p, a, b, outA, outB, subSamples); break;
  }
}

}  // namespace

MORLIX_FAST void FastRenderVoices(const XPatch& patch, TFastVoiceList& list, int32_t subSamples, int32_t frames) {
  TPairIndex pairs[PatchVoiceCount / 2];
  int32_t count = 0;
  for (int32_t k = 0; k < list.Count; k += 2)
    pairs[count++] = {k, k + 1 < list.Count ? k + 1 : k};  // an odd voice fills both halves
  int32_t done = 0;
  for (; done + FastGroupPairs <= count; done += FastGroupPairs)
    RenderPairs<FastGroupPairs>(patch, list, pairs + done, subSamples, frames);
  for (; done < count; ++done) RenderPairs<1>(patch, list, pairs + done, subSamples, frames);
}

MORLIX_FAST void FastSampleOscPairs(const XPatch& patch, XPatchWork* const* a, XPatchWork* const* b,
                                    float* const* outA, float* const* outB, int32_t count, int32_t steps) {
  int32_t done = 0;
  for (; done + 2 <= count; done += 2)
    SampleOscPassChoice<2>(patch, a + done, b + done, outA + done, outB + done, steps);
  for (; done < count; ++done) SampleOscPassChoice<1>(patch, a + done, b + done, outA + done, outB + done, steps);
}
