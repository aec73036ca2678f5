// The engine's 2x decimator for oversampling patches: a polyphase half-band
// IIR of two chains of six second-order all-pass sections
// A_k(z) = (c_k + z^-2) / (1 + c_k z^-2), run on the lanes
// (left A, left B, right A, right B).
#include "engine/DspUnit.h"

const float DownsampleCoefA[6] = {0.0366815031f, 0.274631768f, 0.561098993f,
                                  0.769741833f,  0.89226079f,  0.962094545f};
const float DownsampleCoefB[6] = {0.136547625f, 0.423138618f, 0.677540064f,
                                  0.839889646f, 0.931541979f, 0.987816393f};

void InitDownsampler(PDownsampler state) {
  for (int k = 0; k < 6; ++k) {
    state->Coef[k] = {{DownsampleCoefA[k], DownsampleCoefB[k], DownsampleCoefA[k], DownsampleCoefB[k]}};
  }
}

namespace {

// One sub-sample (L, L, R, R) through the six sections; returns the output
// of the last one.
inline __m128 RunChains(__m128 x, PDownsampler s) {
  for (int k = 0; k < 6; ++k) {
    // Before the shift X0/Y0 are one step back and X1/Y1 two steps back.
    const __m128 x2 = _mm_load_ps(s->X1[k].v);
    const __m128 y2 = _mm_load_ps(s->Y1[k].v);
    const __m128 y = _mm_add_ps(_mm_mul_ps(_mm_load_ps(s->Coef[k].v), _mm_sub_ps(x, y2)), x2);
    _mm_store_ps(s->X2[k].v, _mm_load_ps(s->X1[k].v));
    _mm_store_ps(s->X1[k].v, _mm_load_ps(s->X0[k].v));
    _mm_store_ps(s->X0[k].v, x);
    _mm_store_ps(s->Y2[k].v, _mm_load_ps(s->Y1[k].v));
    _mm_store_ps(s->Y1[k].v, _mm_load_ps(s->Y0[k].v));
    _mm_store_ps(s->Y0[k].v, y);
    x = y;
  }
  return x;
}

}  // namespace

__m128 EngineDownsample(__m128 first, __m128 second, PDownsampler state) {
  // (L, R, -, -) -> (L, L, R, R)
  const __m128 b = RunChains(_mm_unpacklo_ps(first, first), state);
  const __m128 a = RunChains(_mm_unpacklo_ps(second, second), state);
  // (aL2, aR2, bL1, bR1), then the pairwise sums in lanes 0 and 1.
  const __m128 picked = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 2, 0));
  const __m128 sum = _mm_mul_ps(_mm_add_ps(picked, _mm_movehl_ps(picked, picked)), _mm_set1_ps(0.5f));
  return _mm_movelh_ps(sum, sum);
}
