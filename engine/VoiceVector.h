// Four-lane vector helpers of the voice routines: aligned loads and stores
// of the lane types, masks, table reads with linear interpolation and
// reads of Singles at arena offsets.
//
// A table read gathers the four lanes one by one (SSE3 has no gather) and
// interpolates T[i] + (T[i + 1] - T[i]) f with i = trunc(x), f = x - i.
// Callers bound x to the table before the read; the helpers clamp it once
// more so that no value can index outside the table.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "common/CommonUnit.h"

namespace voice {

inline __m128 Load(const QSingle& q) { return _mm_load_ps(q.v); }
inline void Store(QSingle& q, __m128 x) { _mm_store_ps(q.v, x); }
template <typename T>
inline __m128i LoadInt(const TLaneVector<T, 4>& q) {
  static_assert(sizeof(T) == 4);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(q.v));
}
template <typename T>
inline void StoreInt(TLaneVector<T, 4>& q, __m128i x) {
  static_assert(sizeof(T) == 4);
  _mm_store_si128(reinterpret_cast<__m128i*>(q.v), x);
}
// A mask (all ones / zero per lane) as a float vector.
template <typename T>
inline __m128 LoadMask(const TLaneVector<T, 4>& q) {
  return _mm_castsi128_ps(LoadInt(q));
}

// mask ? a : b per lane.
inline __m128 Select(__m128 mask, __m128 a, __m128 b) {
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
inline __m128 Abs(__m128 x) { return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); }
// x limited to [low, high]; a NaN lane gives low.
inline __m128 Clamp(__m128 x, __m128 low, __m128 high) {
  return _mm_min_ps(_mm_max_ps(x, low), high);
}

// Linear interpolation of table t at the real indices x, limited to
// [0, last] so that entries i and i + 1 <= last + 1 are read.
inline __m128 TableRead(const float* t, __m128 x, float last) {
  x = Clamp(x, _mm_setzero_ps(), _mm_set1_ps(last));
  const __m128i i = _mm_cvttps_epi32(x);
  const __m128 f = _mm_sub_ps(x, _mm_cvtepi32_ps(i));
  alignas(16) int32_t k[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(k), i);
  const __m128 a = _mm_setr_ps(t[k[0]], t[k[1]], t[k[2]], t[k[3]]);
  const __m128 b = _mm_setr_ps(t[k[0] + 1], t[k[1] + 1], t[k[2] + 1], t[k[3] + 1]);
  return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), f));
}

// The Single at a byte offset from the arena base (32-bit offsets wrap
// modulo 2^32 on i386, see DspUnit.h).
inline float* ArenaSingle(const void* base, uint32_t offset) {
  return reinterpret_cast<float*>(reinterpret_cast<uintptr_t>(base) + offset);
}

}  // namespace voice
