// The AVX2 kernel of the fast voice path: the oscillators and filters of
// VoiceFastLanes.h with two voices per 8-lane register, and the sample
// oscillator for two voices at a time (positions in double precision per
// voice, the anti-alias sections on both voices' eight lanes).  Compiled
// for AVX2 by the target pragma below (and -ffp-contract=off), after every
// header with outside linkage, so nothing of it runs unless the caller
// checked FastVoicePathAvailable().
#include "engine/VoiceFastKernel.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "engine/PatchUnit.h"
#include "engine/VoiceFast.h"

// Clang does not take the GCC target pragma: it gives every function
// defined below the same target through an attribute.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "engine/VoiceFastLanes.h"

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

inline V Broadcast(const QSingle& q) { return TLanes8::Broadcast(q.v); }
inline V Pair(const QSingle& a, const QSingle& b) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(a.v)), _mm_load_ps(b.v), 1);
}
inline void Put(QSingle& a, QSingle& b, V x) {
  _mm_store_ps(a.v, _mm256_castps256_ps128(x));
  _mm_store_ps(b.v, _mm256_extractf128_ps(x, 1));
}

// The sample oscillator (SampleOscSample of the SSE path) for two voices:
// positions in double precision per voice, the anti-alias sections on both
// voices' eight lanes at once.
inline V ReadSamples(const XPatch& p, __m256d posA, __m256d posB) {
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

inline __m256d Advance(__m256d pos, __m256d inc, __m256d end, __m256d loop) {
  pos = _mm256_add_pd(pos, inc);
  pos = _mm256_sub_pd(pos, _mm256_and_pd(_mm256_cmp_pd(pos, end, _CMP_GE_OQ), loop));
  return _mm256_min_pd(_mm256_max_pd(pos, _mm256_setzero_pd()), end);
}

// One biquad section in direct form II with numerator 1, 2, 1.
inline V Section(V x, V c1, V c2, V& z1, V& z2) {
  const V w = Sub(Sub(x, Mul(c1, z1)), Mul(c2, z2));
  const V y = Add(Add(w, Add(z1, z1)), z2);
  z2 = z1;
  z1 = w;
  return y;
}

// N pairs in lockstep: the position chains of the pairs overlap.  Pairs
// played out (SampleOscPlayedOut) read +0 at their end and stay there, so
// only their anti-alias sections run.
template <int Passes, int N, bool PlayedOut>
void SampleOscPairs(const XPatch& p, XPatchWork* const* a, XPatchWork* const* b, float* const* outA,
                                float* const* outB, int32_t subSamples) {
  const __m256d end = _mm256_loadu_pd(p.SampleEnd.v);
  const __m256d loop = _mm256_loadu_pd(p.SampleLoopLength.v);
  const V gain = Broadcast(p.SampleFilterGain);
  const V a1 = Broadcast(p.SampleFilterA1), a2 = Broadcast(p.SampleFilterA2);
  const V b1 = Broadcast(p.SampleFilterB1), b2 = Broadcast(p.SampleFilterB2);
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
    level[g] = Add(Broadcast(p.SampleOscLevel), Pair(a[g]->SampleLevelMod, b[g]->SampleLevelMod));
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
        if (PlayedOut) {
          s[g] = _mm256_setzero_ps();
        } else {
          s[g] = ReadSamples(p, posA[g], posB[g]);
          posA[g] = Advance(posA[g], incA[g], end, loop);
          posB[g] = Advance(posB[g], incB[g], end, loop);
        }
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

template <int N, bool PlayedOut>
void SampleOscPassChoice(const XPatch& p, XPatchWork* const* a, XPatchWork* const* b, float* const* outA,
                         float* const* outB, int32_t subSamples) {
  switch (p.SampleFilter & 3) {
    case 0: SampleOscPairs<0, N, PlayedOut>(p, a, b, outA, outB, subSamples); break;
    case 1: SampleOscPairs<1, N, PlayedOut>(p, a, b, outA, outB, subSamples); break;
    case 2: SampleOscPairs<2, N, PlayedOut>(p, a, b, outA, outB, subSamples); break;
    default: SampleOscPairs<3, N, PlayedOut>(p, a, b, outA, outB, subSamples); break;
  }
}

template <bool PlayedOut>
void SampleOscList(const XPatch& patch, XPatchWork* const* a, XPatchWork* const* b, float* const* outA,
                   float* const* outB, int32_t count, int32_t steps) {
  int32_t done = 0;
  for (; done + 2 <= count; done += 2)
    SampleOscPassChoice<2, PlayedOut>(patch, a + done, b + done, outA + done, outB + done, steps);
  for (; done < count; ++done)
    SampleOscPassChoice<1, PlayedOut>(patch, a + done, b + done, outA + done, outB + done, steps);
}

}  // namespace

void FastRenderVoices(const XPatch& patch, TFastVoiceList& list, int32_t subSamples, int32_t frames) {
  RenderList<TLanes8, FastGroupPairs>(patch, list, subSamples, frames);
}

void FastSampleOscPairs(const XPatch& patch, XPatchWork* const* a, XPatchWork* const* b, float* const* outA,
                        float* const* outB, int32_t count, int32_t steps, bool playedOut) {
  if (playedOut)
    SampleOscList<true>(patch, a, b, outA, outB, count, steps);
  else
    SampleOscList<false>(patch, a, b, outA, outB, count, steps);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
