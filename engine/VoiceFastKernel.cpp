// The AVX2 kernel of the fast voice path: the oscillators and filters of
// VoiceFastLanes.h with two voices per 8-lane register, and the sample
// oscillator with eight lanes of one slot per register (positions in double
// precision, four per register).  Compiled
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

// The interpolated sample reads of eight lanes of one slot (ReadSamples of
// the SSE path): positions of lanes 0..3 in lo, 4..7 in hi.
inline V ReadSamples(const float* read, __m256d lo, __m256d hi) {
  const __m128i iLo = _mm256_cvttpd_epi32(lo);
  const __m128i iHi = _mm256_cvttpd_epi32(hi);
  const __m128 rLo = _mm256_cvtpd_ps(_mm256_sub_pd(lo, _mm256_cvtepi32_pd(iLo)));
  const __m128 rHi = _mm256_cvtpd_ps(_mm256_sub_pd(hi, _mm256_cvtepi32_pd(iHi)));
  V x0, x1;
  ReadNeighbours(read, _mm256_inserti128_si256(_mm256_castsi128_si256(iLo), iHi, 1), x0, x1);
  const V r = _mm256_insertf128_ps(_mm256_castps128_ps256(rLo), rHi, 1);
  return Add(x0, Mul(Sub(x1, x0), r));
}

inline __m256d Limit(__m256d pos, __m256d end) { return _mm256_min_pd(_mm256_max_pd(pos, _mm256_setzero_pd()), end); }

inline __m256d Advance(__m256d pos, __m256d inc, __m256d end, __m256d loop) {
  pos = _mm256_add_pd(pos, inc);
  pos = _mm256_sub_pd(pos, _mm256_and_pd(_mm256_cmp_pd(pos, end, _CMP_GE_OQ), loop));
  return Limit(pos, end);
}

// One biquad section in direct form II with numerator 1, 2, 1.
inline V Section(V x, V c1, V c2, V& z1, V& z2) {
  const V w = Sub(Sub(x, Mul(c1, z1)), Mul(c2, z2));
  const V y = Add(Add(w, Add(z1, z1)), z2);
  z2 = z1;
  z1 = w;
  return y;
}

// The eight lanes of a pack's voice-record field (a float or double lane
// array of the slot) and back.
template <class T, class F>
inline void LoadLanes(const TSamplePack& k, F field, T* out) {
  for (int i = 0; i < 8; ++i) out[i] = field(*k.Lane[i].Voice);
}

// N packs in lockstep: their position and section chains overlap.
template <int Passes, int N, bool PlayedOut>
void SamplePackGroup(const XPatch& p, const TSamplePack* packs, int32_t subSamples) {
  const float* read[N];
  __m256d end[N], loop[N], posLo[N], posHi[N], incLo[N], incHi[N];
  V gain[N], a1[N], a2[N], b1[N], b2[N], level[N], s[N];
  V z1a[N][Passes + 1], z2a[N][Passes + 1], z1b[N][Passes + 1], z2b[N][Passes + 1];
  for (int g = 0; g < N; ++g) {
    const TSamplePack& k = packs[g];
    const int l = k.Slot;
    read[g] = static_cast<const float*>(p.SampleRead[l]);
    end[g] = _mm256_set1_pd(p.SampleEnd[l]);
    loop[g] = _mm256_set1_pd(p.SampleLoopLength[l]);
    gain[g] = _mm256_set1_ps(p.SampleFilterGain[l]);
    a1[g] = _mm256_set1_ps(p.SampleFilterA1[l]);
    a2[g] = _mm256_set1_ps(p.SampleFilterA2[l]);
    b1[g] = _mm256_set1_ps(p.SampleFilterB1[l]);
    b2[g] = _mm256_set1_ps(p.SampleFilterB2[l]);
    alignas(32) double pos[8], inc[8];
    alignas(32) float f[8];
    LoadLanes(k, [l](const XPatchWork& v) { return v.SamplePos[l]; }, pos);
    LoadLanes(k, [l](const XPatchWork& v) { return v.SampleInc[l]; }, inc);
    posLo[g] = _mm256_load_pd(pos);
    posHi[g] = _mm256_load_pd(pos + 4);
    incLo[g] = _mm256_load_pd(inc);
    incHi[g] = _mm256_load_pd(inc + 4);
    for (int j = 0; j <= Passes; ++j) {
      LoadLanes(k, [l, j](const XPatchWork& v) { return v.SampleZ1a[j][l]; }, f);
      z1a[g][j] = _mm256_load_ps(f);
      LoadLanes(k, [l, j](const XPatchWork& v) { return v.SampleZ2a[j][l]; }, f);
      z2a[g][j] = _mm256_load_ps(f);
      LoadLanes(k, [l, j](const XPatchWork& v) { return v.SampleZ1b[j][l]; }, f);
      z1b[g][j] = _mm256_load_ps(f);
      LoadLanes(k, [l, j](const XPatchWork& v) { return v.SampleZ2b[j][l]; }, f);
      z2b[g][j] = _mm256_load_ps(f);
    }
    LoadLanes(k, [l](const XPatchWork& v) { return v.SampleLevelMod[l]; }, f);
    level[g] = Add(_mm256_set1_ps(p.SampleOscLevel[l]), _mm256_load_ps(f));
    s[g] = _mm256_setzero_ps();
  }
  const uint32_t steps = std::min<uint32_t>(p.Upsample, FastMaxUpsample);
  for (int32_t j = 0; j < subSamples; ++j) {
    for (int g = 0; g < N; ++g) {
      // The position read is the one before its increment; limiting it
      // first keeps even a position left from another slot inside the
      // buffer.  A played-out lane stays at its end.
      if (!PlayedOut) {
        posLo[g] = Limit(posLo[g], end[g]);
        posHi[g] = Limit(posHi[g], end[g]);
      }
      s[g] = _mm256_setzero_ps();
    }
    for (uint32_t n = 0; n < steps; ++n) {
#pragma GCC unroll 4
      for (int g = 0; g < N; ++g) {
        if (PlayedOut) {
          s[g] = _mm256_setzero_ps();
        } else {
          s[g] = ReadSamples(read[g], posLo[g], posHi[g]);
          posLo[g] = Advance(posLo[g], incLo[g], end[g], loop[g]);
          posHi[g] = Advance(posHi[g], incHi[g], end[g], loop[g]);
        }
#pragma GCC unroll 4
        for (int q = Passes; q >= 0; --q) {
          const V y = Section(Mul(s[g], gain[g]), a1[g], a2[g], z1a[g][q], z2a[g][q]);
          s[g] = Section(y, b1[g], b2[g], z1b[g][q], z2b[g][q]);
        }
      }
    }
    for (int g = 0; g < N; ++g) {
      alignas(32) float out[8];
      _mm256_store_ps(out, Mul(s[g], level[g]));
      for (int i = 0; i < packs[g].Count; ++i) packs[g].Lane[i].Out[4 * j] = out[i];
    }
  }
  for (int g = 0; g < N; ++g) {
    const TSamplePack& k = packs[g];
    const int l = k.Slot;
    alignas(32) double pos[8];
    alignas(32) float f[Passes + 1][4][8], out[8];
    _mm256_store_pd(pos, posLo[g]);
    _mm256_store_pd(pos + 4, posHi[g]);
    for (int j = 0; j <= Passes; ++j) {
      _mm256_store_ps(f[j][0], z1a[g][j]);
      _mm256_store_ps(f[j][1], z2a[g][j]);
      _mm256_store_ps(f[j][2], z1b[g][j]);
      _mm256_store_ps(f[j][3], z2b[g][j]);
    }
    _mm256_store_ps(out, Mul(s[g], level[g]));
    for (int i = 0; i < k.Count; ++i) {
      XPatchWork& v = *k.Lane[i].Voice;
      if (!PlayedOut) v.SamplePos[l] = pos[i];
      for (int j = 0; j <= Passes; ++j) {
        v.SampleZ1a[j][l] = f[j][0][i];
        v.SampleZ2a[j][l] = f[j][1][i];
        v.SampleZ1b[j][l] = f[j][2][i];
        v.SampleZ2b[j][l] = f[j][3][i];
      }
      v.SampleOut[l] = out[i];
    }
  }
}

template <int N, bool PlayedOut>
void SamplePassChoice(const XPatch& p, const TSamplePack* packs, int32_t subSamples) {
  switch (p.SampleFilter & 3) {
    case 0: SamplePackGroup<0, N, PlayedOut>(p, packs, subSamples); break;
    case 1: SamplePackGroup<1, N, PlayedOut>(p, packs, subSamples); break;
    case 2: SamplePackGroup<2, N, PlayedOut>(p, packs, subSamples); break;
    default: SamplePackGroup<3, N, PlayedOut>(p, packs, subSamples); break;
  }
}

template <bool PlayedOut>
void SamplePackList(const XPatch& patch, const TSamplePack* packs, int32_t count, int32_t steps) {
  int32_t done = 0;
  for (; done + 2 <= count; done += 2) SamplePassChoice<2, PlayedOut>(patch, packs + done, steps);
  for (; done < count; ++done) SamplePassChoice<1, PlayedOut>(patch, packs + done, steps);
}

}  // namespace

void FastRenderVoices(const XPatch& patch, TFastVoiceList& list, int32_t subSamples, int32_t frames) {
  RenderList<TLanes8, FastGroupPairs>(patch, list, subSamples, frames);
}

void FastSamplePacks(const XPatch& patch, const TSamplePack* packs, int32_t count, int32_t steps, bool playedOut) {
  if (playedOut)
    SamplePackList<true>(patch, packs, count, steps);
  else
    SamplePackList<false>(patch, packs, count, steps);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
