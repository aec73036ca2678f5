// Four-lane helpers shared by the modulation routines (LFOs, envelopes,
// matrices).  Internal to the modulation unit.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "common/CommonUnit.h"
#include "engine/DspUnit.h"

namespace ModLanes {

inline __m128 Load(const QSingle& v) { return _mm_load_ps(v.v); }
inline void Store(QSingle& v, __m128 x) { _mm_store_ps(v.v, x); }
inline __m128 LoadMask(const QWord& v) { return _mm_load_ps(reinterpret_cast<const float*>(v.v)); }
inline __m128i LoadInt(const QOffset& v) { return _mm_load_si128(reinterpret_cast<const __m128i*>(v.v)); }
inline __m128i LoadInt(const QInteger& v) { return _mm_load_si128(reinterpret_cast<const __m128i*>(v.v)); }
inline void StoreInt(QOffset& v, __m128i x) { _mm_store_si128(reinterpret_cast<__m128i*>(v.v), x); }
inline void StoreInt(QInteger& v, __m128i x) { _mm_store_si128(reinterpret_cast<__m128i*>(v.v), x); }

// mask ? a : b, lane by lane (mask lanes all ones or all zeros).
inline __m128 Select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
inline __m128i SelectInt(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

inline __m128 Abs(__m128 x) { return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); }

// x minus x truncated toward zero, in (-1, 1).  Values of 2^23 or more are
// whole numbers and give 0, and so does a NaN, which would otherwise stay
// in the phase for good.
inline __m128 Frac(__m128 x) {
  const __m128 whole = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
  const __m128 small = _mm_cmplt_ps(Abs(x), _mm_set1_ps(8388608.0f));
  return _mm_and_ps(small, _mm_sub_ps(x, whole));
}

// Linear interpolated read of one table per lane at real index x in
// [0, 1023]: i = trunc(x), f = x - i; the lane's table starts `table`
// floats from the arena base and (i and mask) is the point read.  x is held
// in [0, 1023] (a NaN reads point 1023), so i + 1 never passes the guard
// point.
inline __m128 TableRead(const float* base, __m128i table, __m128 x, __m128i mask) {
  x = _mm_max_ps(_mm_min_ps(x, _mm_set1_ps(1023.0f)), _mm_setzero_ps());
  const __m128i i = _mm_cvttps_epi32(x);
  const __m128 f = _mm_sub_ps(x, _mm_cvtepi32_ps(i));
  alignas(16) uint32_t index[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_add_epi32(_mm_and_si128(i, mask), table));
  // Built in registers: four scalar stores read back as one vector would
  // wait for the stores to retire.
  const float* p0 = base + index[0];
  const float* p1 = base + index[1];
  const float* p2 = base + index[2];
  const float* p3 = base + index[3];
  const __m128 va = _mm_setr_ps(p0[0], p1[0], p2[0], p3[0]);
  const __m128 vb = _mm_setr_ps(p0[1], p1[1], p2[1], p3[1]);
  return _mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(vb, va), f));
}

inline const float* ArenaFloats(const XGlobalMemory& memory) { return static_cast<const float*>(memory.Base); }

}  // namespace ModLanes
