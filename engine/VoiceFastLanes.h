// The oscillators and filters of the fast voice path (VoiceFast.h) for any
// register width: OscillatorSample and FilterSample (VoiceOscillator.cpp,
// VoiceFilter.cpp) for several voices per register, voice k of a set in the
// 128-bit block k.  Every lane performs the SSE routines' operations in
// their order (no FMA: the kernel sources are built with -ffp-contract=off),
// the horizontal adds and shuffles work within each 128-bit block as their
// SSE forms do, and the table reads fetch exactly the entries of the scalar
// reads, so each voice's results are those of the SSE path bit for bit.
// Values that change only at the ticks come from the voice's
// TFastVoicePrep.
//
// Each kernel source selects its instruction set with a target pragma and
// then includes this header: everything here has internal linkage, so
// every source compiles its own copy for its own target.  A source for
// 512-bit registers defines MORLIX_LANES_512 first.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/PatchUnit.h"
#include "engine/VoiceFast.h"
#include "engine/VoiceFastKernel.h"

// The loops over the sets of a lockstep group (and over the sample packs)
// are unrolled; the fuzz build (sanitizers, coverage) leaves them rolled and
// renders one set at a time, or its compiler takes many minutes here.
#ifdef MORLIX_FUZZ_BUILD
#define MORLIX_UNROLL_SETS
#else
#define MORLIX_UNROLL_SETS _Pragma("GCC unroll 8")
#endif

namespace {

// ---------------------------------------------------------------- 8 lanes

inline __m256 Add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
inline __m256 Sub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
inline __m256 Mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
inline __m256 Div(__m256 a, __m256 b) { return _mm256_div_ps(a, b); }
inline __m256 Min(__m256 a, __m256 b) { return _mm256_min_ps(a, b); }
inline __m256 Max(__m256 a, __m256 b) { return _mm256_max_ps(a, b); }
inline __m256 And(__m256 a, __m256 b) { return _mm256_and_ps(a, b); }
inline __m256 AndNot(__m256 a, __m256 b) { return _mm256_andnot_ps(a, b); }
inline __m256 Or(__m256 a, __m256 b) { return _mm256_or_ps(a, b); }
inline __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
inline __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
inline __m256i And(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
inline __m256i AndNot(__m256i a, __m256i b) { return _mm256_andnot_si256(a, b); }
inline __m256i Or(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
template <int k>
inline __m256i ShiftRight(__m256i x) { return _mm256_srli_epi32(x, k); }
template <int k>
inline __m256i ShiftRightSigned(__m256i x) { return _mm256_srai_epi32(x, k); }
template <int k>
inline __m256i ShiftLeft(__m256i x) { return _mm256_slli_epi32(x, k); }
inline __m256i Truncate(__m256 x) { return _mm256_cvttps_epi32(x); }
inline __m256 ToFloat(__m256i x) { return _mm256_cvtepi32_ps(x); }
inline __m256 AsFloat(__m256i x) { return _mm256_castsi256_ps(x); }
inline __m256i AsInt(__m256 x) { return _mm256_castps_si256(x); }
// Per 128-bit block (a0 + a1, a2 + a3, b0 + b1, b2 + b3), as haddps.
inline __m256 PairSums(__m256 a, __m256 b) { return _mm256_hadd_ps(a, b); }
// Per 128-bit block (x0, x0, x2, x2) and (x1, x1, x3, x3).
inline __m256 DupEven(__m256 x) { return _mm256_moveldup_ps(x); }
inline __m256 DupOdd(__m256 x) { return _mm256_movehdup_ps(x); }
// Per 128-bit block (a0, b0, a2, b2) and (a1, b1, a3, b3).
inline __m256 EvenPairs(__m256 a, __m256 b) {
  return _mm256_shuffle_ps(_mm256_unpacklo_ps(a, b), _mm256_unpackhi_ps(a, b), _MM_SHUFFLE(1, 0, 1, 0));
}
inline __m256 OddPairs(__m256 a, __m256 b) {
  return _mm256_shuffle_ps(_mm256_unpacklo_ps(a, b), _mm256_unpackhi_ps(a, b), _MM_SHUFFLE(3, 2, 3, 2));
}
// x - trunc(x) for x in [+0, 1024] with i = trunc(x) (exact).
inline __m256 FractionOf(__m256 x, __m256i i) { return _mm256_sub_ps(x, _mm256_cvtepi32_ps(i)); }
// The float at byte offset offsets of base in each lane, and at float
// index index.  The i386 build reads its lanes one by one: under the
// emulator its tests run in here, the gathers of that build read wrong
// values or fault for some register choices of the compiler (with every
// index in range).
#if MORLIX_BITS != 64
inline __m256 ReadAtOffsets(const void* base, __m256i offsets) {
  alignas(32) int32_t k[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(k), offsets);
  float x[8];
  for (int i = 0; i < 8; ++i) std::memcpy(&x[i], static_cast<const char*>(base) + k[i], sizeof(float));
  return _mm256_setr_ps(x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7]);
}
inline __m256 ReadAtIndexes(const float* base, __m256i index) {
  return ReadAtOffsets(base, _mm256_slli_epi32(index, 2));
}
#else
inline __m256 ReadAtOffsets(const void* base, __m256i offsets) {
  return _mm256_i32gather_ps(static_cast<const float*>(base), offsets, 1);
}
inline __m256 ReadAtIndexes(const float* base, __m256i index) { return _mm256_i32gather_ps(base, index, 4); }
#endif
// The floats at base + 4 index and base + 4 index + 4 of each lane: two
// 64-bit reads of two neighbours for each pair of lanes.
inline void ReadNeighbours(const float* base, __m256i index, __m256& a, __m256& b) {
#if MORLIX_BITS != 64
  a = ReadAtIndexes(base, index);
  b = ReadAtIndexes(base + 1, index);
#else
  const __m128i lo = _mm256_castsi256_si128(index);
  const __m128i hi = _mm256_extracti128_si256(index, 1);
  const auto* table = reinterpret_cast<const long long*>(base);
  const __m256 even = _mm256_castsi256_ps(_mm256_i32gather_epi64(table, _mm_unpacklo_epi64(lo, hi), 4));
  const __m256 odd = _mm256_castsi256_ps(_mm256_i32gather_epi64(table, _mm_unpackhi_epi64(lo, hi), 4));
  a = _mm256_shuffle_ps(even, odd, _MM_SHUFFLE(2, 0, 2, 0));
  b = _mm256_shuffle_ps(even, odd, _MM_SHUFFLE(3, 1, 3, 1));
#endif
}

struct TLanes8 {
  using V = __m256;
  using VI = __m256i;
  static constexpr int Voices = 2;
  static V Set(float x) { return _mm256_set1_ps(x); }
  static VI SetInt(int32_t x) { return _mm256_set1_epi32(x); }
  static V Zero() { return _mm256_setzero_ps(); }
  static VI ZeroInt() { return _mm256_setzero_si256(); }
  static V Broadcast(const float* q) { return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(q)); }
  static V Gather(const float* const* q) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(q[0])), _mm_load_ps(q[1]), 1);
  }
  static void Scatter(float* const* q, V x) {
    _mm_store_ps(q[0], _mm256_castps256_ps128(x));
    _mm_store_ps(q[1], _mm256_extractf128_ps(x, 1));
  }

  // The sample oscillator's lanes: eight floats, positions in two halves
  // of four doubles.
  using D = __m256d;
  static constexpr int Lanes = 8;
  static bool AllZeroBits(V x) { return _mm256_testz_si256(_mm256_castps_si256(x), _mm256_castps_si256(x)) != 0; }
  template <class... T>
  static V SetLanes(T... x) { return _mm256_setr_ps(x...); }
  template <class... T>
  static D SetDoubles(T... x) { return _mm256_setr_pd(x...); }
  static void Store(float* q, V x) { _mm256_store_ps(q, x); }
  static V Load(const float* q) { return _mm256_load_ps(q); }
  static D SetDouble(double x) { return _mm256_set1_pd(x); }
  static void StoreDouble(double* q, D x) { _mm256_store_pd(q, x); }
  // pos limited to [0, end] (a NaN position gives 0).
  static D Limit(D pos, D end) { return _mm256_min_pd(_mm256_max_pd(pos, _mm256_setzero_pd()), end); }
  // The loop length where pos >= end, else +0.
  static D LoopAtEnd(D pos, D end, D loop) { return _mm256_and_pd(_mm256_cmp_pd(pos, end, _CMP_GE_OQ), loop); }
  static D AddDouble(D a, D b) { return _mm256_add_pd(a, b); }
  static D SubDouble(D a, D b) { return _mm256_sub_pd(a, b); }
  // trunc(pos) of both halves as one index register, and pos - trunc(pos)
  // rounded to float.
  static void Split(D lo, D hi, VI& index, V& fraction) {
    const __m128i iLo = _mm256_cvttpd_epi32(lo);
    const __m128i iHi = _mm256_cvttpd_epi32(hi);
    const __m128 rLo = _mm256_cvtpd_ps(_mm256_sub_pd(lo, _mm256_cvtepi32_pd(iLo)));
    const __m128 rHi = _mm256_cvtpd_ps(_mm256_sub_pd(hi, _mm256_cvtepi32_pd(iHi)));
    index = _mm256_inserti128_si256(_mm256_castsi128_si256(iLo), iHi, 1);
    fraction = _mm256_insertf128_ps(_mm256_castps128_ps256(rLo), rHi, 1);
  }
  // The sample reads (ReadSlot below): the indexes of a split, as one
  // register; the floats at index and index + 1, and at index alone.
  using Index = VI;
  static VI Whole(Index i) { return i; }
  static void Neighbours(const float* read, Index i, V& x0, V& x1) { ReadNeighbours(read, i, x0, x1); }
  static V ReadAt(const float* read, VI i) { return ReadAtIndexes(read, i); }
  // Every lane of d is 0 or 1; b where d is 1, else a.
  static bool WithinOne(VI d) { return _mm256_testz_si256(d, _mm256_set1_epi32(~1)) != 0; }
  static V Upper(VI d, V a, V b) {
    return _mm256_blendv_ps(a, b, _mm256_castsi256_ps(_mm256_cmpeq_epi32(d, _mm256_set1_epi32(1))));
  }
  static double MaxDouble(D lo, D hi) {
    const __m256d m = _mm256_max_pd(lo, hi);
    const __m128d h = _mm_max_pd(_mm256_castpd256_pd128(m), _mm256_extractf128_pd(m, 1));
    return _mm_cvtsd_f64(_mm_max_sd(h, _mm_unpackhi_pd(h, h)));
  }
};

// ---------------------------------------------------------------- 16 lanes

#ifdef MORLIX_LANES_512
inline __m512 Add(__m512 a, __m512 b) { return _mm512_add_ps(a, b); }
inline __m512 Sub(__m512 a, __m512 b) { return _mm512_sub_ps(a, b); }
inline __m512 Mul(__m512 a, __m512 b) { return _mm512_mul_ps(a, b); }
inline __m512 Div(__m512 a, __m512 b) { return _mm512_div_ps(a, b); }
inline __m512 Min(__m512 a, __m512 b) { return _mm512_min_ps(a, b); }
inline __m512 Max(__m512 a, __m512 b) { return _mm512_max_ps(a, b); }
inline __m512 And(__m512 a, __m512 b) { return _mm512_and_ps(a, b); }
inline __m512 AndNot(__m512 a, __m512 b) { return _mm512_andnot_ps(a, b); }
inline __m512 Or(__m512 a, __m512 b) { return _mm512_or_ps(a, b); }
inline __m512i Add(__m512i a, __m512i b) { return _mm512_add_epi32(a, b); }
inline __m512i Sub(__m512i a, __m512i b) { return _mm512_sub_epi32(a, b); }
inline __m512i And(__m512i a, __m512i b) { return _mm512_and_si512(a, b); }
inline __m512i AndNot(__m512i a, __m512i b) { return _mm512_andnot_si512(a, b); }
inline __m512i Or(__m512i a, __m512i b) { return _mm512_or_si512(a, b); }
template <int k>
inline __m512i ShiftRight(__m512i x) { return _mm512_srli_epi32(x, k); }
template <int k>
inline __m512i ShiftRightSigned(__m512i x) { return _mm512_srai_epi32(x, k); }
template <int k>
inline __m512i ShiftLeft(__m512i x) { return _mm512_slli_epi32(x, k); }
inline __m512i Truncate(__m512 x) { return _mm512_cvttps_epi32(x); }
inline __m512 ToFloat(__m512i x) { return _mm512_cvtepi32_ps(x); }
inline __m512 AsFloat(__m512i x) { return _mm512_castsi512_ps(x); }
inline __m512i AsInt(__m512 x) { return _mm512_castps_si512(x); }
// haddps has no 512-bit form: the even and the odd lanes of each block,
// added in the same order.
inline __m512 PairSums(__m512 a, __m512 b) {
  return _mm512_add_ps(_mm512_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), _mm512_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}
inline __m512 DupEven(__m512 x) { return _mm512_moveldup_ps(x); }
inline __m512 DupOdd(__m512 x) { return _mm512_movehdup_ps(x); }
inline __m512 EvenPairs(__m512 a, __m512 b) {
  return _mm512_shuffle_ps(_mm512_unpacklo_ps(a, b), _mm512_unpackhi_ps(a, b), _MM_SHUFFLE(1, 0, 1, 0));
}
inline __m512 OddPairs(__m512 a, __m512 b) {
  return _mm512_shuffle_ps(_mm512_unpacklo_ps(a, b), _mm512_unpackhi_ps(a, b), _MM_SHUFFLE(3, 2, 3, 2));
}
// One reduction: x - trunc(x), +0 for a whole x >= +0, as the subtraction.
inline __m512 FractionOf(__m512 x, __m512i) { return _mm512_reduce_ps(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
inline void ReadNeighbours(const float* base, __m512i index, __m512& a, __m512& b) {
#if MORLIX_BITS != 64
  a = _mm512_i32gather_ps(index, base, 4);
  b = _mm512_i32gather_ps(index, base + 1, 4);
#else
  // 64-bit lane pairs (q0, q1, ..., q7): q0, q2, q4, q6 and q1, q3, q5, q7.
  const __m512i evenPairs = _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), index);
  const __m256i first = _mm512_castsi512_si256(evenPairs);
  const __m256i second = _mm512_extracti64x4_epi64(evenPairs, 1);
  const __m512 even = _mm512_castsi512_ps(_mm512_i32gather_epi64(first, base, 4));
  const __m512 odd = _mm512_castsi512_ps(_mm512_i32gather_epi64(second, base, 4));
  a = _mm512_shuffle_ps(even, odd, _MM_SHUFFLE(2, 0, 2, 0));
  b = _mm512_shuffle_ps(even, odd, _MM_SHUFFLE(3, 1, 3, 1));
#endif
}
inline __m512 ReadAtOffsets(const void* base, __m512i offsets) { return _mm512_i32gather_ps(offsets, base, 1); }

struct TLanes16 {
  using V = __m512;
  using VI = __m512i;
  static constexpr int Voices = 4;
  static V Set(float x) { return _mm512_set1_ps(x); }
  static VI SetInt(int32_t x) { return _mm512_set1_epi32(x); }
  static V Zero() { return _mm512_setzero_ps(); }
  static VI ZeroInt() { return _mm512_setzero_si512(); }
  static V Broadcast(const float* q) { return _mm512_maskz_broadcast_f32x4(0xFFFF, _mm_load_ps(q)); }
  static V Gather(const float* const* q) {
    const __m256 lo = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(q[0])), _mm_load_ps(q[1]), 1);
    const __m256 hi = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(q[2])), _mm_load_ps(q[3]), 1);
    return _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1);
  }
  static void Scatter(float* const* q, V x) {
    _mm_store_ps(q[0], _mm512_castps512_ps128(x));
    _mm_store_ps(q[1], _mm512_extractf32x4_ps(x, 1));
    _mm_store_ps(q[2], _mm512_extractf32x4_ps(x, 2));
    _mm_store_ps(q[3], _mm512_extractf32x4_ps(x, 3));
  }

  using D = __m512d;
  static constexpr int Lanes = 16;
  static bool AllZeroBits(V x) { return _mm512_test_epi32_mask(_mm512_castps_si512(x), _mm512_castps_si512(x)) == 0; }
  // (GCC's 512-bit setr forms are macros: built from 256-bit halves.)
  static V SetLanes(float x0, float x1, float x2, float x3, float x4, float x5, float x6, float x7, float x8, float x9,
                    float x10, float x11, float x12, float x13, float x14, float x15) {
    const __m256 lo = _mm256_setr_ps(x0, x1, x2, x3, x4, x5, x6, x7);
    const __m256 hi = _mm256_setr_ps(x8, x9, x10, x11, x12, x13, x14, x15);
    return _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1);
  }
  static D SetDoubles(double x0, double x1, double x2, double x3, double x4, double x5, double x6, double x7) {
    return _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_setr_pd(x0, x1, x2, x3)), _mm256_setr_pd(x4, x5, x6, x7), 1);
  }
  static void Store(float* q, V x) { _mm512_store_ps(q, x); }
  static V Load(const float* q) { return _mm512_load_ps(q); }
  static D SetDouble(double x) { return _mm512_set1_pd(x); }
  static void StoreDouble(double* q, D x) { _mm512_store_pd(q, x); }
  static D Limit(D pos, D end) { return _mm512_min_pd(_mm512_max_pd(pos, _mm512_setzero_pd()), end); }
  static D LoopAtEnd(D pos, D end, D loop) { return _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(pos, end, _CMP_GE_OQ), loop); }
  static D AddDouble(D a, D b) { return _mm512_add_pd(a, b); }
  static D SubDouble(D a, D b) { return _mm512_sub_pd(a, b); }
  // As TLanes8, with the indexes of each half kept apart: the 64-bit reads
  // go straight from each half's eight indexes and are split into the two
  // neighbours by one two-register permute each.  The fraction comes from
  // one reduction (exact for pos >= 0, as the subtraction is).
  struct Index {
    __m256i Lo, Hi;
  };
  static void Split(D lo, D hi, Index& index, V& fraction) {
    index.Lo = _mm512_cvttpd_epi32(lo);
    index.Hi = _mm512_cvttpd_epi32(hi);
    const __m256 rLo = _mm512_cvtpd_ps(_mm512_reduce_pd(lo, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
    const __m256 rHi = _mm512_cvtpd_ps(_mm512_reduce_pd(hi, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
    fraction = _mm512_insertf32x8(_mm512_castps256_ps512(rLo), rHi, 1);
  }
  static VI Whole(Index i) { return _mm512_inserti64x4(_mm512_castsi256_si512(i.Lo), i.Hi, 1); }
  static void Neighbours(const float* read, Index i, V& x0, V& x1) {
#if MORLIX_BITS != 64
    ReadNeighbours(read, Whole(i), x0, x1);
#else
    const V pairsLo = _mm512_castsi512_ps(_mm512_i32gather_epi64(i.Lo, read, 4));
    const V pairsHi = _mm512_castsi512_ps(_mm512_i32gather_epi64(i.Hi, read, 4));
    const VI even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    x0 = _mm512_permutex2var_ps(pairsLo, even, pairsHi);
    x1 = _mm512_permutex2var_ps(pairsLo, _mm512_add_epi32(even, _mm512_set1_epi32(1)), pairsHi);
#endif
  }
  static V ReadAt(const float* read, VI i) { return _mm512_i32gather_ps(i, read, 4); }
  static bool WithinOne(VI d) { return _mm512_cmpgt_epu32_mask(d, _mm512_set1_epi32(1)) == 0; }
  static V Upper(VI d, V a, V b) { return _mm512_mask_blend_ps(_mm512_cmpeq_epi32_mask(d, _mm512_set1_epi32(1)), a, b); }
  static double MaxDouble(D lo, D hi) { return _mm512_reduce_max_pd(_mm512_max_pd(lo, hi)); }
};
#endif

// ---------------------------------------------------------------- the kernel

// The 4-lane field of each voice of a set as one register.
template <class W, class R, class C, class T>
inline typename W::V Lanes(R* const* r, TLaneVector<T, 4> C::*field) {
  const float* q[W::Voices];
  for (int k = 0; k < W::Voices; ++k) q[k] = reinterpret_cast<const float*>((r[k]->*field).v);
  return W::Gather(q);
}
template <class W, class R, class C, class T>
inline typename W::VI IntLanes(R* const* r, TLaneVector<T, 4> C::*field) {
  return AsInt(Lanes<W>(r, field));
}
template <class W, class T>
inline void PutLanes(XPatchWork* const* r, TLaneVector<T, 4> XPatchWork::*field, typename W::V x) {
  float* q[W::Voices];
  for (int k = 0; k < W::Voices; ++k) q[k] = reinterpret_cast<float*>((r[k]->*field).v);
  W::Scatter(q, x);
}
template <class W>
inline typename W::V Both(const QSingle& q) { return W::Broadcast(q.v); }

template <class V>
inline V AbsV(V x, V signMask) { return AndNot(signMask, x); }
// (x G + s) H
template <class V>
inline V Stage(V x, V g, V s, V h) { return Mul(Add(Mul(x, g), s), h); }

// One sine reading with self-feedback (FeedbackSine of the SSE path), with
// the amount taken times 2^31 before the run (see ScaledAmountsExact).  The
// fraction float(m) x 2^-22 of the low 22 bits m: m placed under the
// exponent of 1.0 and 1 taken off, both exact.
template <class W>
inline typename W::V FeedbackSine(const float* sine, typename W::VI phase, typename W::V& state, typename W::V reset,
                                  typename W::V scaledAmount, typename W::V bias) {
  using V = typename W::V;
  using VI = typename W::VI;
  const V e = AndNot(reset, state);
  const VI q = Add(phase, Truncate(Mul(scaledAmount, e)));
  const VI index = ShiftRight<22>(q);
  const V fraction =
      Sub(AsFloat(Or(And(ShiftLeft<1>(q), W::SetInt(0x7FFFFE)), W::SetInt(0x3F800000))), W::Set(1.0f));
  V a, b;
  ReadNeighbours(sine, index, a, b);
  const V s = Add(a, Mul(Sub(b, a), fraction));
  const V n = Mul(Add(s, e), W::Set(0.5f));
  state = n;
  return Add(Sub(Mul(n, W::Set(2.5f)), Mul(e, W::Set(1.5f))), bias);
}

// The saturator: sign(z) x the tanh table at min(|z| x scale, limit),
// clamped to the table and interpolated; each lane reads its own table.
template <class W>
inline typename W::V Saturate(const float* arena, typename W::VI table, typename W::V scale, typename W::V limit,
                              typename W::V z) {
  using V = typename W::V;
  using VI = typename W::VI;
  const V signMask = AsFloat(W::SetInt(static_cast<int32_t>(0x80000000u)));
  const V sign = And(z, signMask);
  V x = Min(Mul(AbsV(z, signMask), scale), limit);
  x = Min(Max(x, W::Zero()), W::Set(1024.0f));
  const VI i = Truncate(x);
  const V f = FractionOf(x, i);
  V a, b;
  ReadNeighbours(arena, Add(i, table), a, b);
  return Or(Add(a, Mul(Sub(b, a), f)), sign);
}

// The list positions of the voices of a set (a repeated position fills
// the lanes of a set with fewer voices).
template <class W>
struct TVoiceSet {
  int32_t Index[W::Voices];
};

// What a run lets the kernel leave out, decided once per run.
enum : unsigned {
  FormFm = 1,           // the oscillators take FM from another oscillator's output
  FormConstSample = 2,  // every voice's sample input is one constant through the run
  FormLowPass = 4,      // every filter's output is its fourth stage alone (poles 0, 0, 0, 0, 1)
};

// A filter's output is then Y exactly wherever it can be heard: the other
// stages' terms are zeros, whose sign cannot reach the voice mix (it starts
// at +0, and a sum is -0 only when both terms are), and a stage that is not
// finite makes Y not finite too, so both forms give a non-finite frame and
// the block is discarded.
inline bool PlainLowPass(const XPatch& p) {
  for (int l = 0; l < 4; ++l) {
    if (p.FilterPole0[l] != 0.0f || p.FilterPole1[l] != 0.0f || p.FilterPole2[l] != 0.0f ||
        p.FilterPole3[l] != 0.0f || p.FilterPole4[l] != 1.0f)
      return false;
  }
  return true;
}

inline unsigned RenderForm(const XPatch& p, const TFastVoiceList& list) {
  return (p.AuxOscFMMode != 0 ? FormFm : 0u) | (list.SampleConstant ? FormConstSample : 0u) |
         (PlainLowPass(p) ? FormLowPass : 0u);
}

// N sets in lockstep over a run of frames: every step runs for each set
// before the next step, so the sets' dependency chains (the feedback
// sines, the ladder, the division) overlap in the instruction stream; the
// state is loaded once before the run and stored once after it.  Every
// loop over the sets is unrolled, the loads and stores too: the per-set
// arrays then become plain values that the register allocator keeps or
// spills once, where a loop left rolled keeps each array in memory beside
// its spill slot (two stores for every update in the sub-sample loop).
template <class W, int N, unsigned Form>
void RenderSets(const XPatch& p, TFastVoiceList& list, const TVoiceSet<W>* sets, int32_t subSamples,
                int32_t frames) {
  using V = typename W::V;
  using VI = typename W::VI;
  constexpr int P = W::Voices;
  const XSynthWork& work = *p.Work;
  const float* arena = reinterpret_cast<const float*>(p.Work);
  const float* sine = work.SineTable;
  constexpr bool fm = (Form & FormFm) != 0;
  XPatchWork* v[N][P];
  const TFastVoicePrep* r[N][P];
MORLIX_UNROLL_SETS
  for (int g = 0; g < N; ++g) {
    for (int k = 0; k < P; ++k) {
      v[g][k] = list.Voices[sets[g].Index[k]];
      r[g][k] = list.Prep[sets[g].Index[k]];
    }
  }

  const V dcCoef = Both<W>(p.OscDCCoef);
  const V fmLevel = Both<W>(p.AuxOscFMLevel1);
  const V post = W::Broadcast(reinterpret_cast<const float*>(p.FilterPostFeed.v));
  const V drive = Both<W>(p.FilterDrive);
  const VI satTable = AsInt(W::Broadcast(reinterpret_cast<const float*>(p.SaturationTable.v)));
  const V satScale = Both<W>(p.SaturationScale);
  const V satLimit = Both<W>(p.SaturationLimit);
  const V pole0 = Both<W>(p.FilterPole0), pole1 = Both<W>(p.FilterPole1), pole2 = Both<W>(p.FilterPole2);
  const V pole3 = Both<W>(p.FilterPole3), pole4 = Both<W>(p.FilterPole4);

  VI phase[N], sync[N], step[N], syncStep[N], pulse[N], fmSource[N], zone[N];
  V fb1[N], fb2[N], integrator[N], dc[N], amount[N], bias[N], k[N], sigma1[N], sigma2[N], leak[N], oscGain[N];
  V mixA[N], mixB[N], noiseLevel[N], gain[N], G[N], H[N], A[N], K[N], A2[N], A3[N], A4[N], den[N], G2[N], qomp[N];
  V level[N], left[N], right[N], amp[N], s1[N], s2[N], s3[N], s4[N], fbLow[N], oscOut[N];
MORLIX_UNROLL_SETS
  for (int g = 0; g < N; ++g) {
    XPatchWork* const* x = v[g];
    const TFastVoicePrep* const* q = r[g];
    phase[g] = IntLanes<W>(x, &XPatchWork::OscPhase);
    sync[g] = IntLanes<W>(x, &XPatchWork::SyncPhase);
    step[g] = IntLanes<W>(x, &XPatchWork::OscStep);
    syncStep[g] = IntLanes<W>(x, &XPatchWork::SyncStep);
    fb1[g] = Lanes<W>(x, &XPatchWork::OscFeedback1);
    fb2[g] = Lanes<W>(x, &XPatchWork::OscFeedback2);
    integrator[g] = Lanes<W>(x, &XPatchWork::OscIntegrator);
    dc[g] = Lanes<W>(x, &XPatchWork::OscDCState);
    oscOut[g] = Lanes<W>(x, &XPatchWork::OscOut);
    pulse[g] = IntLanes<W>(q, &TFastVoicePrep::PulseOffset);
    amount[g] = Mul(Lanes<W>(x, &XPatchWork::OscFeedbackAmount), W::Set(Single2p31));
    bias[g] = Lanes<W>(x, &XPatchWork::OscBias);
    k[g] = Lanes<W>(q, &TFastVoicePrep::SawLeak);
    sigma1[g] = Lanes<W>(q, &TFastVoicePrep::Sigma1);
    sigma2[g] = Lanes<W>(q, &TFastVoicePrep::Sigma2);
    leak[g] = Lanes<W>(q, &TFastVoicePrep::OutLeak);
    oscGain[g] = Lanes<W>(x, &XPatchWork::OscGain);
    fmSource[g] = IntLanes<W>(x, &XPatchWork::OscFMSource);
    zone[g] = IntLanes<W>(x, &XPatchWork::ZoneMask);
    // The filter input's crossfade as per block (a0, b0, a2, b2) and
    // (a1, b1, a3, b3) of the weights a = MixA, b = MixB.
    const V a = Lanes<W>(q, &TFastVoicePrep::MixA), b = Lanes<W>(q, &TFastVoicePrep::MixB);
    mixA[g] = EvenPairs(a, b);
    mixB[g] = OddPairs(a, b);
    noiseLevel[g] = Lanes<W>(q, &TFastVoicePrep::NoiseLevel);
    gain[g] = Lanes<W>(q, &TFastVoicePrep::InputGain);
    G[g] = Lanes<W>(x, &XPatchWork::FilterG);
    H[g] = Lanes<W>(x, &XPatchWork::FilterH);
    A[g] = Lanes<W>(x, &XPatchWork::FilterA);
    K[g] = Lanes<W>(x, &XPatchWork::FilterK);
    A2[g] = Lanes<W>(q, &TFastVoicePrep::A2);
    A3[g] = Lanes<W>(q, &TFastVoicePrep::A3);
    A4[g] = Lanes<W>(q, &TFastVoicePrep::A4);
    den[g] = Lanes<W>(q, &TFastVoicePrep::Denominator);
    G2[g] = Lanes<W>(q, &TFastVoicePrep::G2);
    qomp[g] = Lanes<W>(q, &TFastVoicePrep::Qompensate);
    level[g] = Lanes<W>(q, &TFastVoicePrep::Level);
    left[g] = Lanes<W>(q, &TFastVoicePrep::PanLeft);
    right[g] = Lanes<W>(q, &TFastVoicePrep::PanRight);
    amp[g] = Lanes<W>(q, &TFastVoicePrep::Amplitude);
    s1[g] = Lanes<W>(x, &XPatchWork::FilterS1);
    s2[g] = Lanes<W>(x, &XPatchWork::FilterS2);
    s3[g] = Lanes<W>(x, &XPatchWork::FilterS3);
    s4[g] = Lanes<W>(x, &XPatchWork::FilterS4);
    fbLow[g] = Lanes<W>(x, &XPatchWork::FilterFbLow);
  }
  // The sample input: a constant one gathered once, else the run's rows.
  alignas(64) float sampleConst[N][4 * P];
  const float* sampleRows[N];
MORLIX_UNROLL_SETS
  for (int g = 0; g < N; ++g) {
    sampleRows[g] = list.SampleRows[0][sets[g].Index[0]];
    if constexpr ((Form & FormConstSample) != 0) {
      const float* in[P];
      for (int j = 0; j < P; ++j) in[j] = list.SampleIn[sets[g].Index[j]];
      W::Store(sampleConst[g], W::Gather(in));
    }
  }
  // Per set its stereo outputs of the frame: the first sub-sample's in
  // lanes 0, 1 and the second's in lanes 2, 3 of each block; added to the
  // mix voice by voice in the list's order as the SSE loop adds them.
  const __m128 lowPair = _mm_castsi128_ps(_mm_set_epi32(0, 0, -1, -1));
  alignas(64) float out[N][4 * P];

  for (int32_t f = 0; f < frames; ++f) {
    const V noiseNow = Both<W>(list.Noise[f]);
    const V dither = Both<W>(list.Dither[f]);
    V pairs[N] = {}, stereo[N] = {}, noise[N];
MORLIX_UNROLL_SETS
    for (int g = 0; g < N; ++g) noise[g] = Mul(noiseNow, noiseLevel[g]);
    for (int32_t n = 0; n < subSamples; ++n) {
      const int32_t j = f * subSamples + n;
      V u[N], Y[N], w[N];
MORLIX_UNROLL_SETS
      for (int g = 0; g < N; ++g) {
        // Oscillators.
        VI m = W::ZeroInt();
        if constexpr (fm) {
          const V input = ReadAtOffsets(arena, fmSource[g]);
          m = ShiftLeft<3>(Truncate(Mul(Mul(input, fmLevel), W::Set(Single2p28))));
        }
        phase[g] = Add(phase[g], step[g]);
        sync[g] = Add(sync[g], syncStep[g]);
        const VI resetInt = ShiftRightSigned<31>(sync[g]);
        phase[g] = AndNot(resetInt, phase[g]);
        sync[g] = AndNot(resetInt, sync[g]);
        const V reset = AsFloat(resetInt);
        const VI pa = Add(phase[g], m);
        const VI pb = Add(pa, pulse[g]);
        const V a1 = FeedbackSine<W>(sine, pa, fb1[g], reset, amount[g], bias[g]);
        const V a2 = FeedbackSine<W>(sine, pb, fb2[g], reset, amount[g], bias[g]);
        integrator[g] = Add(Add(Mul(integrator[g], k[g]), Mul(a1, sigma1[g])), Mul(a2, sigma2[g]));
        oscOut[g] = Sub(Mul(Mul(integrator[g], leak[g]), oscGain[g]), dc[g]);
        dc[g] = Add(dc[g], Mul(oscOut[g], dcCoef));
        if constexpr (fm) PutLanes<W>(v[g], &XPatchWork::OscOut, oscOut[g]);  // the next sub-sample's modulation input

        // Filter input: each oscillator with its sample slot, crossfaded
        // between the two filters of its pair; noise, gain, dither.
        const V sampleIn = (Form & FormConstSample) != 0 ? W::Load(sampleConst[g])
                                                          : W::Load(sampleRows[g] + j * SampleRowFloats);
        // Per block (o0 a0 + o1 a1, o0 b0 + o1 b1, o2 a2 + o3 a3, o2 b2 + o3 b3),
        // the SSE path's products and sums in its lane order.
        const V o = And(AsFloat(zone[g]), Add(oscOut[g], sampleIn));
        const V input = Add(Mul(DupEven(o), mixA[g]), Mul(DupOdd(o), mixB[g]));
        u[g] = Add(Mul(Add(input, noise[g]), gain[g]), dither);
      }
MORLIX_UNROLL_SETS
      for (int g = 0; g < N; ++g) {
        // Closed-form fourth-stage output of the zero-delay loop.
        const V p1 = Stage(u[g], G[g], s1[g], H[g]);
        const V p2 = Stage(p1, G[g], s2[g], H[g]);
        const V p3 = Stage(p2, G[g], s3[g], H[g]);
        const V sum = Add(Add(s4[g], Mul(A[g], p3)), Add(Mul(A2[g], p2), Mul(A3[g], p1)));
        Y[g] = Div(Add(Mul(H[g], sum), Mul(A4[g], u[g])), den[g]);
      }
MORLIX_UNROLL_SETS
      for (int g = 0; g < N; ++g) {
        const V d = Sub(Y[g], fbLow[g]);
        const V fb = Mul(K[g], d);
        fbLow[g] = Add(fbLow[g], Mul(d, qomp[g]));
        const V z = Mul(drive, Sub(AndNot(post, u[g]), fb));
        w[g] = Add(Saturate<W>(arena, satTable, satScale, satLimit, z), And(post, u[g]));
      }
MORLIX_UNROLL_SETS
      for (int g = 0; g < N; ++g) {
        const V y1 = Stage(w[g], G[g], s1[g], H[g]);
        const V y2 = Stage(y1, G[g], s2[g], H[g]);
        const V y3 = Stage(y2, G[g], s3[g], H[g]);
        V outV = Y[g];
        if constexpr ((Form & FormLowPass) == 0)
          outV = Add(Add(Add(Mul(pole0, w[g]), Mul(pole1, y1)), Add(Mul(pole2, y2), Mul(pole3, y3))), Mul(pole4, Y[g]));
        s1[g] = Add(s1[g], Mul(G2[g], Sub(w[g], y1)));
        s2[g] = Add(s2[g], Mul(G2[g], Sub(y1, y2)));
        s3[g] = Add(s3[g], Mul(G2[g], Sub(y2, y3)));
        s4[g] = Add(s4[g], Mul(G2[g], Sub(y3, Y[g])));

        // Per voice (l0 + l1, l2 + l3, r0 + r1, r2 + r3); the frame's two
        // sub-samples summed once more give (L, R) of the first and of the
        // second, each times the voice's amplitude.
        const V leveled = Mul(outV, level[g]);
        const V lr = PairSums(Mul(leveled, left[g]), Mul(leveled, right[g]));
        if (n == 0) pairs[g] = lr;
        if (n == subSamples - 1) stereo[g] = Mul(PairSums(pairs[g], lr), amp[g]);
      }
    }
    __m128 mix = _mm_load_ps(list.Mix[f].v);
MORLIX_UNROLL_SETS
    for (int g = 0; g < N; ++g) {
      float* block = out[g];
      float* blocks[P];
      for (int i = 0; i < P; ++i) blocks[i] = block + 4 * i;
      W::Scatter(blocks, stereo[g]);
      for (int i = 0; i < P; ++i) {
        if (i > 0 && sets[g].Index[i] == sets[g].Index[i - 1]) break;
        const __m128 voiceOut = _mm_load_ps(blocks[i]);
        mix = _mm_add_ps(mix, _mm_and_ps(voiceOut, lowPair));
        if (subSamples == 2) mix = _mm_add_ps(mix, _mm_andnot_ps(lowPair, voiceOut));
      }
    }
    _mm_store_ps(list.Mix[f].v, mix);
  }

MORLIX_UNROLL_SETS
  for (int g = 0; g < N; ++g) {
    XPatchWork* const* x = v[g];
    PutLanes<W>(x, &XPatchWork::OscPhase, AsFloat(phase[g]));
    PutLanes<W>(x, &XPatchWork::SyncPhase, AsFloat(sync[g]));
    PutLanes<W>(x, &XPatchWork::OscFeedback1, fb1[g]);
    PutLanes<W>(x, &XPatchWork::OscFeedback2, fb2[g]);
    PutLanes<W>(x, &XPatchWork::OscIntegrator, integrator[g]);
    PutLanes<W>(x, &XPatchWork::OscDCState, dc[g]);
    PutLanes<W>(x, &XPatchWork::OscOut, oscOut[g]);
    PutLanes<W>(x, &XPatchWork::FilterS1, s1[g]);
    PutLanes<W>(x, &XPatchWork::FilterS2, s2[g]);
    PutLanes<W>(x, &XPatchWork::FilterS3, s3[g]);
    PutLanes<W>(x, &XPatchWork::FilterS4, s4[g]);
    PutLanes<W>(x, &XPatchWork::FilterFbLow, fbLow[g]);
  }
}

// The last sets of a list (fewer than Rest + 1) in one lockstep group.
template <class W, int Rest, unsigned Form>
void RenderRest(const XPatch& patch, TFastVoiceList& list, const TVoiceSet<W>* sets, int32_t count,
                int32_t subSamples, int32_t frames) {
  if constexpr (Rest > 0) {
    if (count == Rest)
      RenderSets<W, Rest, Form>(patch, list, sets, subSamples, frames);
    else
      RenderRest<W, Rest - 1, Form>(patch, list, sets, count, subSamples, frames);
  }
}

// Every voice of the list over a run, in sets of W::Voices list positions
// (the last set repeats its last voice), Group sets in lockstep and the
// sets left over in one smaller group.
template <class W, int Group, unsigned Form>
void RenderFormList(const XPatch& patch, TFastVoiceList& list, int32_t subSamples, int32_t frames) {
  constexpr int P = W::Voices;
  TVoiceSet<W> sets[PatchVoiceCount];
  int32_t count = 0;
  for (int32_t k = 0; k < list.Count; k += P) {
    for (int i = 0; i < P; ++i) sets[count].Index[i] = std::min(k + i, list.Count - 1);
    ++count;
  }
  int32_t done = 0;
  for (; done + Group <= count; done += Group)
    RenderSets<W, Group, Form>(patch, list, sets + done, subSamples, frames);
  RenderRest<W, Group - 1, Form>(patch, list, sets + done, count - done, subSamples, frames);
}

template <class W, int Group>
void RenderList(const XPatch& patch, TFastVoiceList& list, int32_t subSamples, int32_t frames) {
  switch (RenderForm(patch, list)) {
    case 0: RenderFormList<W, Group, 0>(patch, list, subSamples, frames); break;
    case 1: RenderFormList<W, Group, 1>(patch, list, subSamples, frames); break;
    case 2: RenderFormList<W, Group, 2>(patch, list, subSamples, frames); break;
    case 3: RenderFormList<W, Group, 3>(patch, list, subSamples, frames); break;
    case 4: RenderFormList<W, Group, 4>(patch, list, subSamples, frames); break;
    case 5: RenderFormList<W, Group, 5>(patch, list, subSamples, frames); break;
    case 6: RenderFormList<W, Group, 6>(patch, list, subSamples, frames); break;
    default: RenderFormList<W, Group, 7>(patch, list, subSamples, frames); break;
  }
}

// ---------------------------------------------------------------- sample lanes

constexpr uint32_t FastMaxUpsample = 32;  // as the SSE routine: the editor's range

// One biquad section in direct form II with numerator 1, 2, 1.
template <class V>
inline V Section(V x, V c1, V c2, V& z1, V& z2) {
  const V w = Sub(Sub(x, Mul(c1, z1)), Mul(c2, z2));
  const V y = Add(Add(w, Add(z1, z1)), z2);
  z2 = z1;
  z1 = w;
  return y;
}

// A slot's floats at Base, Base + 1 and Base + 2 of each lane.  A lane
// advancing less than a frame per step stays on Base or Base + 1 for many
// steps; its neighbours then come from the window (the floats the buffer
// holds there) in place of two reads per step.
template <class W>
struct TSampleWindow {
  typename W::VI Base;
  typename W::V X0, X1, X2;
};
// No index lies within one of its base: the first read fills it.
template <class W>
inline TSampleWindow<W> EmptyWindow() {
  return {W::SetInt(INT32_MIN), W::Zero(), W::Zero(), W::Zero()};
}

// The interpolated reads of one slot's lanes (ReadSamples of the SSE path):
// positions of the first half of the lanes in lo, the second in hi.  near:
// the pack's lanes advance slowly enough for the window; where a lane's
// index is then neither Base nor Base + 1 the window moves to the step's
// indexes first (index + 2 lies in the guard frames after SampleEnd at most).
template <class W>
inline typename W::V ReadSlot(const float* read, typename W::D lo, typename W::D hi, bool near,
                              TSampleWindow<W>& window) {
  using VI = typename W::VI;
  typename W::Index index;
  typename W::V r, x0, x1;
  W::Split(lo, hi, index, r);
  if (!near) {
    W::Neighbours(read, index, x0, x1);
  } else {
    const VI whole = W::Whole(index);
    VI d = Sub(whole, window.Base);
    if (!W::WithinOne(d)) {
      window.Base = whole;
      W::Neighbours(read, index, window.X0, window.X1);
      window.X2 = W::ReadAt(read, Add(whole, W::SetInt(2)));
      d = W::ZeroInt();
    }
    x0 = W::Upper(d, window.X0, window.X1);
    x1 = W::Upper(d, window.X1, window.X2);
  }
  return Add(x0, Mul(Sub(x1, x0), r));
}

// pos + inc, less the loop length at the end, limited.  Without a loop the
// length is +0 in every lane and its subtraction leaves pos as it is.
template <class W, bool Loops>
inline typename W::D Advance(typename W::D pos, typename W::D inc, typename W::D end, typename W::D loop) {
  pos = W::AddDouble(pos, inc);
  if constexpr (Loops) pos = W::SubDouble(pos, W::LoopAtEnd(pos, end, loop));
  return W::Limit(pos, end);
}

// A float field of a pack's slot in every lane, and a double field in the
// first or the second half of the lanes, built in registers (scalar stores
// read back as a vector would wait for the stores to retire).
template <class W, class F>
inline typename W::V PackLanes(const TSamplePack& k, F field) {
  return [&]<std::size_t... i>(std::index_sequence<i...>) {
    return W::SetLanes(field(*k.Lane[i].Voice)...);
  }(std::make_index_sequence<W::Lanes>());
}
template <class W, int Half, class F>
inline typename W::D PackDoubles(const TSamplePack& k, F field) {
  return [&]<std::size_t... i>(std::index_sequence<i...>) {
    return W::SetDoubles(field(*k.Lane[Half * W::Lanes / 2 + i].Voice)...);
  }(std::make_index_sequence<W::Lanes / 2>());
}

// The second section of a played-out lane's first pass when the first
// section is quiet: its input is +0, and w = (+0 - b1 z1) - b2 z2 is taken
// as (-b1) z1 - b2 z2, one dependent step less per sample.  The two give
// the same value wherever it is not zero, and both a zero (the original
// form gives +0 there, never -0): by induction the states then differ at
// most in the sign of a zero, which reaches a non-zero result nowhere,
// and the output and the states kept are made +0 where zero (x + +0).
template <class V>
inline void QuietInputStep(V negB1, V b2, V& z1, V& z2) {
  const V w = Sub(Mul(negB1, z1), Mul(b2, z2));
  z2 = z1;
  z1 = w;
}
// The section's output of the step, (w + 2 z1) + z2 of Section from the
// new w and the states before the step, +0 where zero.
template <class V>
inline V QuietInputOutput(V w, V z1Before, V z2Before, V zero) {
  return Add(Add(Add(w, Add(z1Before, z1Before)), z2Before), zero);
}

// Bit g of a group's played-out mask: its pack g is played out.
constexpr bool PackPlayedOut(unsigned mask, int g) { return ((mask >> g) & 1u) != 0; }

// N packs of one slot's lanes in lockstep (SampleOscSample of the SSE path
// per lane): their position and section chains overlap.  Bit g of
// PlayedOut set: pack g is played out (it reads +0 at its end and stays
// there, so only its sections run); a played-out pack and a playing one
// run together too.  Loops: a playing pack's slot may have a loop length
// other than +0.  The loops over the packs are unrolled, as in RenderSets.
template <class W, int Passes, int N, unsigned PlayedOut, bool Loops>
void SamplePackGroup(const XPatch& p, const TSamplePack* const* packs, int32_t subSamples) {
  using V = typename W::V;
  using D = typename W::D;
  constexpr int L = W::Lanes;
  constexpr auto out = [](int g) { return PackPlayedOut(PlayedOut, g); };
  const float* read[N];
  D end[N], loop[N], posLo[N], posHi[N], incLo[N], incHi[N];
  V gain[N], a1[N], a2[N], b1[N], b2[N], negB1[N], level[N], s[N];
  bool firstQuiet[N], near[N];
  TSampleWindow<W> window[N];
  V z1a[N][Passes + 1], z2a[N][Passes + 1], z1b[N][Passes + 1], z2b[N][Passes + 1];
MORLIX_UNROLL_SETS
  for (int g = 0; g < N; ++g) {
    const TSamplePack& k = *packs[g];
    const int l = k.Slot;
    read[g] = static_cast<const float*>(p.SampleRead[l]);
    end[g] = W::SetDouble(p.SampleEnd[l]);
    loop[g] = W::SetDouble(p.SampleLoopLength[l]);
    gain[g] = W::Set(p.SampleFilterGain[l]);
    a1[g] = W::Set(p.SampleFilterA1[l]);
    a2[g] = W::Set(p.SampleFilterA2[l]);
    b1[g] = W::Set(p.SampleFilterB1[l]);
    b2[g] = W::Set(p.SampleFilterB2[l]);
    negB1[g] = W::Set(-p.SampleFilterB1[l]);
    const auto pos = [l](const XPatchWork& v) { return v.SamplePos[l]; };
    const auto inc = [l](const XPatchWork& v) { return v.SampleInc[l]; };
    posLo[g] = PackDoubles<W, 0>(k, pos);
    posHi[g] = PackDoubles<W, 1>(k, pos);
    incLo[g] = PackDoubles<W, 0>(k, inc);
    incHi[g] = PackDoubles<W, 1>(k, inc);
    for (int j = 0; j <= Passes; ++j) {
      z1a[g][j] = PackLanes<W>(k, [l, j](const XPatchWork& v) { return v.SampleZ1a[j][l]; });
      z2a[g][j] = PackLanes<W>(k, [l, j](const XPatchWork& v) { return v.SampleZ2a[j][l]; });
      z1b[g][j] = PackLanes<W>(k, [l, j](const XPatchWork& v) { return v.SampleZ1b[j][l]; });
      z2b[g][j] = PackLanes<W>(k, [l, j](const XPatchWork& v) { return v.SampleZ2b[j][l]; });
    }
    level[g] = Add(W::Set(p.SampleOscLevel[l]), PackLanes<W>(k, [l](const XPatchWork& v) { return v.SampleLevelMod[l]; }));
    s[g] = W::Zero();
    // Steps of less than a quarter frame: the window serves a lane for four
    // steps or more between its moves.
    near[g] = !out(g) && W::MaxDouble(incLo[g], incHi[g]) < 0.25;
    window[g] = EmptyWindow<W>();
    // The first section on a zero input computes +0 and keeps its state
    // when that state is +0 in every lane and the slot keeps a zero input
    // at zero.
    firstQuiet[g] = out(g) && k.ZeroStaysZero && W::AllZeroBits(Or(z1a[g][Passes], z2a[g][Passes]));
  }
  const uint32_t steps = std::min<uint32_t>(p.Upsample, FastMaxUpsample);
  const V zero = W::Zero();
  for (int32_t j = 0; j < subSamples; ++j) {
MORLIX_UNROLL_SETS
    for (int g = 0; g < N; ++g) {
      // The position read is the one before its increment; limiting it
      // first keeps even a position left from another slot inside the
      // buffer.  A played-out lane stays at its end.
      if (!out(g)) {
        posLo[g] = W::Limit(posLo[g], end[g]);
        posHi[g] = W::Limit(posHi[g], end[g]);
      }
      s[g] = W::Zero();
    }
    for (uint32_t n = 0; n < steps; ++n) {
MORLIX_UNROLL_SETS
      for (int g = 0; g < N; ++g) {
        if (out(g)) {
          s[g] = W::Zero();
        } else {
          s[g] = ReadSlot<W>(read[g], posLo[g], posHi[g], near[g], window[g]);
          posLo[g] = Advance<W, Loops>(posLo[g], incLo[g], end[g], loop[g]);
          posHi[g] = Advance<W, Loops>(posHi[g], incHi[g], end[g], loop[g]);
        }
#pragma GCC unroll 4
        for (int q = Passes; q >= 0; --q) {
          if (out(g) && q == Passes && firstQuiet[g]) {
            // A quiet first section gives +0 and stays; only the last
            // step's output of a single pass is heard.
            const V z1Before = z1b[g][q], z2Before = z2b[g][q];
            QuietInputStep(negB1[g], b2[g], z1b[g][q], z2b[g][q]);
            if (Passes > 0 || n + 1 == steps) s[g] = QuietInputOutput(z1b[g][q], z1Before, z2Before, zero);
          } else {
            const V y = Section(Mul(s[g], gain[g]), a1[g], a2[g], z1a[g][q], z2a[g][q]);
            s[g] = Section(y, b1[g], b2[g], z1b[g][q], z2b[g][q]);
          }
        }
      }
    }
MORLIX_UNROLL_SETS
    for (int g = 0; g < N; ++g) {
      alignas(64) float outs[L];
      W::Store(outs, Mul(s[g], level[g]));
      for (int i = 0; i < packs[g]->Count; ++i) packs[g]->Lane[i].Out[SampleRowFloats * j] = outs[i];
    }
  }
  // The quiet-input states as +0 where zero: z1 was computed in this run,
  // z2 too unless the run had one step only (then it is the z1 before).
MORLIX_UNROLL_SETS
  for (int g = 0; g < N; ++g) {
    if (out(g) && firstQuiet[g]) {
      z1b[g][Passes] = Add(z1b[g][Passes], zero);
      if (steps * static_cast<uint32_t>(subSamples) >= 2) z2b[g][Passes] = Add(z2b[g][Passes], zero);
    }
  }
MORLIX_UNROLL_SETS
  for (int g = 0; g < N; ++g) {
    const TSamplePack& k = *packs[g];
    const int l = k.Slot;
    alignas(64) double pos[L];
    alignas(64) float f[Passes + 1][4][L], outs[L];
    W::StoreDouble(pos, posLo[g]);
    W::StoreDouble(pos + L / 2, posHi[g]);
    for (int j = 0; j <= Passes; ++j) {
      W::Store(f[j][0], z1a[g][j]);
      W::Store(f[j][1], z2a[g][j]);
      W::Store(f[j][2], z1b[g][j]);
      W::Store(f[j][3], z2b[g][j]);
    }
    W::Store(outs, Mul(s[g], level[g]));
    for (int i = 0; i < k.Count; ++i) {
      XPatchWork& v = *k.Lane[i].Voice;
      if (!out(g)) v.SamplePos[l] = pos[i];
      for (int j = 0; j <= Passes; ++j) {
        v.SampleZ1a[j][l] = f[j][0][i];
        v.SampleZ2a[j][l] = f[j][1][i];
        v.SampleZ1b[j][l] = f[j][2][i];
        v.SampleZ2b[j][l] = f[j][3][i];
      }
      v.SampleOut[l] = outs[i];
    }
  }
}

template <class W, int N, unsigned PlayedOut, bool Loops>
void SamplePassChoice(const XPatch& p, const TSamplePack* const* packs, int32_t subSamples) {
  switch (p.SampleFilter & 3) {
    case 0: SamplePackGroup<W, 0, N, PlayedOut, Loops>(p, packs, subSamples); break;
    case 1: SamplePackGroup<W, 1, N, PlayedOut, Loops>(p, packs, subSamples); break;
    case 2: SamplePackGroup<W, 2, N, PlayedOut, Loops>(p, packs, subSamples); break;
    default: SamplePackGroup<W, 3, N, PlayedOut, Loops>(p, packs, subSamples); break;
  }
}

// The loop form of the group's playing packs (a played-out pack never
// advances).
template <class W, int N, unsigned PlayedOut>
void SampleLoopChoice(const XPatch& p, const TSamplePack* const* packs, int32_t subSamples) {
  bool loops = false;
  for (int g = 0; g < N; ++g) {
    const double length = p.SampleLoopLength[packs[g]->Slot];
    loops = loops || (!PackPlayedOut(PlayedOut, g) && !(length == 0.0 && !std::signbit(length)));
  }
  if (loops)
    SamplePassChoice<W, N, PlayedOut, true>(p, packs, subSamples);
  else
    SamplePassChoice<W, N, PlayedOut, false>(p, packs, subSamples);
}

// The playing packs two at a time, then the played-out ones; an odd one
// left of each kind runs with the other kind's.
template <class W>
void SamplePackList(const XPatch& patch, const TSamplePack* playing, int32_t playingCount,
                    const TSamplePack* playedOut, int32_t playedOutCount, int32_t steps) {
  int32_t i = 0, o = 0;
  for (; i + 2 <= playingCount; i += 2) {
    const TSamplePack* group[2] = {&playing[i], &playing[i + 1]};
    SampleLoopChoice<W, 2, 0u>(patch, group, steps);
  }
  for (; o + 2 <= playedOutCount; o += 2) {
    const TSamplePack* group[2] = {&playedOut[o], &playedOut[o + 1]};
    SampleLoopChoice<W, 2, 3u>(patch, group, steps);
  }
  if (i < playingCount && o < playedOutCount) {
    const TSamplePack* group[2] = {&playing[i], &playedOut[o]};
    SampleLoopChoice<W, 2, 2u>(patch, group, steps);
  } else if (i < playingCount) {
    const TSamplePack* group[1] = {&playing[i]};
    SampleLoopChoice<W, 1, 0u>(patch, group, steps);
  } else if (o < playedOutCount) {
    const TSamplePack* group[1] = {&playedOut[o]};
    SampleLoopChoice<W, 1, 1u>(patch, group, steps);
  }
}

}  // namespace
