// The four envelopes of a voice: five stages and an end row each.
#include <immintrin.h>

#include <algorithm>

#include "engine/VoiceModulation.h"
#include "engine/VoiceModulationLanes.h"

using namespace ModLanes;

namespace {

constexpr int32_t LastRowSegment = 16 * (EnvRows - 1);  // 80: the end row

// Row 0 into the lanes that start; the skip mask keeps the others as they
// are.  startLevel is the level the attack starts from.
void StartRowZero(XPatchWork& v, __m128 startLevel) {
  const XPatch& p = *v.Patch;
  const __m128 skip =
      _mm_and_ps(LoadMask(p.EnvRetrigger), _mm_castsi128_ps(_mm_set1_epi32(static_cast<int32_t>(v.LegatoMask))));
  const __m128i skipInt = _mm_castps_si128(skip);
  Store(v.EnvSegRate, Select(skip, Load(v.EnvSegRate), Load(p.EnvRate[0])));
  StoreInt(v.EnvShape, SelectInt(skipInt, LoadInt(v.EnvShape), LoadInt(p.EnvTable[0])));
  Store(v.EnvDelta, Select(skip, Load(v.EnvDelta), _mm_sub_ps(Load(p.EnvLevel[0]), startLevel)));
  Store(v.EnvStart, Select(skip, Load(v.EnvStart), startLevel));
  Store(v.EnvOut, Select(skip, Load(v.EnvOut), startLevel));
  Store(v.EnvPos, Select(skip, Load(v.EnvPos), _mm_setzero_ps()));
  StoreInt(v.EnvSegment, SelectInt(skipInt, LoadInt(v.EnvSegment), _mm_setzero_si128()));
}

// The segment of one lane ends: move by the row's step (kept within rows
// 0..5 whatever the step holds) and start the new row from the level out.
void NextSegment(XPatchWork& v, int l, float out) {
  const XPatch& p = *v.Patch;
  const int32_t row = std::clamp(v.EnvSegment[l], 0, LastRowSegment) / 16;
  int32_t segment = v.EnvSegment[l] + p.EnvStep[row][l];
  segment = std::clamp(segment, 0, LastRowSegment) & ~15;
  const int32_t next = segment / 16;
  v.EnvSegment[l] = segment;
  v.EnvShape[l] = p.EnvTable[next][l];
  v.EnvStart[l] = out;
  v.EnvDelta[l] = p.EnvLevel[next][l] - out;
  v.EnvSegRate[l] = p.EnvRate[next][l];
  v.EnvPos[l] = 0.0f;
}

}  // namespace

void EnvelopeStart(PXPatchWork voice) { StartRowZero(*voice, _mm_setzero_ps()); }

void EnvelopeLegatoStart(PXPatchWork voice) {
  XPatchWork& v = *voice;
  StartRowZero(v, _mm_and_ps(LoadMask(v.Patch->EnvDeclick), Load(v.EnvOut)));
}

void EnvelopeRelease(PXPatchWork voice) {
  XPatchWork& v = *voice;
  const XPatch& p = *v.Patch;
  const __m128 out = Load(v.EnvOut);
  StoreInt(v.EnvShape, LoadInt(p.EnvTable[4]));
  Store(v.EnvSegRate, Load(p.EnvRate[4]));
  Store(v.EnvDelta, _mm_sub_ps(Load(p.EnvLevel[4]), out));
  Store(v.EnvStart, out);
  Store(v.EnvPos, _mm_setzero_ps());
  StoreInt(v.EnvSegment, _mm_set1_epi32(VoiceReleased));
}

void EnvelopeTick(PXPatchWork voice) {
  XPatchWork& v = *voice;
  const XPatch& p = *v.Patch;
  const __m128 pos = Load(v.EnvPos);
  const __m128 curve =
      TableRead(ArenaFloats(*p.Memory), LoadInt(v.EnvShape), _mm_mul_ps(pos, _mm_set1_ps(1023.0f)), _mm_set1_epi32(-1));
  const __m128 out = _mm_add_ps(_mm_mul_ps(curve, Load(v.EnvDelta)), Load(v.EnvStart));
  Store(v.EnvOut, out);
  Store(v.EnvOutMW, _mm_mul_ps(out, _mm_set1_ps(p.CtrlValue[1])));
  Store(v.EnvOutPressure, _mm_mul_ps(out, _mm_set1_ps(p.CtrlValue[129])));

  const __m128 q =
      Abs(_mm_add_ps(_mm_add_ps(pos, Load(v.EnvInc)), _mm_mul_ps(Load(v.EnvRateMod), Load(p.TickMilliseconds))));
  const __m128 running = _mm_cmple_ps(q, _mm_set1_ps(1.0f));  // false for NaN: the segment ends
  Store(v.EnvPos, _mm_and_ps(running, q));
  const int ended = ~_mm_movemask_ps(running) & 15;
  if (ended == 0) return;
  alignas(16) float levels[4];
  _mm_store_ps(levels, out);
  for (int l = 0; l < 4; ++l) {
    if (ended & (1 << l)) NextSegment(v, l, levels[l]);
  }
}
