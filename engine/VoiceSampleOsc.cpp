// The sample oscillator: slot loading and derivation on the GUI thread, the
// tick increments and the oversampled interpolating reader on the audio
// thread.
#include <algorithm>
#include <cmath>

#include "engine/VoiceOscillator.h"
#include "engine/VoiceVector.h"

using namespace voice;

namespace {

constexpr uint32_t MaxUpsample = 32;  // the editor's range; a larger count would stall the block

// One lane pair of positions: reads x0, x1 at trunc(pos) and trunc(pos) + 1
// of each lane's slot and interpolates.  pos lies in [0, SampleEnd] (the
// caller keeps it there), and every slot has three guard frames after
// SampleEnd, so both reads stay inside the buffer.
__m128 ReadSamples(const XPatch& p, __m128d pos01, __m128d pos23) {
  const __m128i i01 = _mm_cvttpd_epi32(pos01);  // lanes 0, 1 in the low half
  const __m128i i23 = _mm_cvttpd_epi32(pos23);
  const __m128d r01 = _mm_sub_pd(pos01, _mm_cvtepi32_pd(i01));
  const __m128d r23 = _mm_sub_pd(pos23, _mm_cvtepi32_pd(i23));
  const __m128 r = _mm_movelh_ps(_mm_cvtpd_ps(r01), _mm_cvtpd_ps(r23));
  alignas(16) int32_t k[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(k), i01);
  _mm_store_si128(reinterpret_cast<__m128i*>(k + 4), i23);
  const float* s0 = static_cast<const float*>(p.SampleRead[0]);
  const float* s1 = static_cast<const float*>(p.SampleRead[1]);
  const float* s2 = static_cast<const float*>(p.SampleRead[2]);
  const float* s3 = static_cast<const float*>(p.SampleRead[3]);
  const __m128 x0 = _mm_setr_ps(s0[k[0]], s1[k[1]], s2[k[4]], s3[k[5]]);
  const __m128 x1 = _mm_setr_ps(s0[k[0] + 1], s1[k[1] + 1], s2[k[4] + 1], s3[k[5] + 1]);
  return _mm_add_ps(x0, _mm_mul_ps(_mm_sub_ps(x1, x0), r));
}

// pos += inc; subtract the loop length where pos >= end; then pos limited
// to [0, end] (a NaN position restarts at 0).
__m128d Advance(__m128d pos, __m128d inc, __m128d end, __m128d loop) {
  pos = _mm_add_pd(pos, inc);
  pos = _mm_sub_pd(pos, _mm_and_pd(_mm_cmpge_pd(pos, end), loop));
  return _mm_min_pd(_mm_max_pd(pos, _mm_setzero_pd()), end);
}

// One biquad section in direct form II with numerator 1, 2, 1.
__m128 Section(__m128 x, __m128 c1, __m128 c2, QSingle& z1, QSingle& z2) {
  const __m128 s1 = Load(z1);
  const __m128 s2 = Load(z2);
  const __m128 w = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(c1, s1)), _mm_mul_ps(c2, s2));
  const __m128 y = _mm_add_ps(_mm_add_ps(w, _mm_add_ps(s1, s1)), s2);
  Store(z2, s1);
  Store(z1, w);
  return y;
}

}  // namespace

void SampleOscTick(PXPatchWork voice) { SampleOscTickAt(voice, OscModulatedFrequency(*voice)); }

void SampleOscTickAt(PXPatchWork voice, __m128 modulated) {
  XPatchWork& v = *voice;
  const XPatch& p = *v.Patch;
  const __m128 f = Abs(modulated);
  const __m128d f01 = _mm_cvtps_pd(f);
  const __m128d f23 = _mm_cvtps_pd(_mm_movehl_ps(f, f));
  _mm_store_pd(&v.SampleInc.v[0], _mm_mul_pd(f01, _mm_load_pd(&p.SampleStep.v[0])));
  _mm_store_pd(&v.SampleInc.v[2], _mm_mul_pd(f23, _mm_load_pd(&p.SampleStep.v[2])));
}

void SampleOscSample(PXPatchWork voice) {
  XPatchWork& v = *voice;
  const XPatch& p = *v.Patch;
  const __m128d inc01 = _mm_load_pd(&v.SampleInc.v[0]);
  const __m128d inc23 = _mm_load_pd(&v.SampleInc.v[2]);
  const __m128d end01 = _mm_load_pd(&p.SampleEnd.v[0]);
  const __m128d end23 = _mm_load_pd(&p.SampleEnd.v[2]);
  const __m128d loop01 = _mm_load_pd(&p.SampleLoopLength.v[0]);
  const __m128d loop23 = _mm_load_pd(&p.SampleLoopLength.v[2]);
  // The position read is the one before its increment; limiting it first
  // keeps even a position left from another slot inside the buffer.
  __m128d pos01 = _mm_min_pd(_mm_max_pd(_mm_load_pd(&v.SamplePos.v[0]), _mm_setzero_pd()), end01);
  __m128d pos23 = _mm_min_pd(_mm_max_pd(_mm_load_pd(&v.SamplePos.v[2]), _mm_setzero_pd()), end23);
  const __m128 gain = Load(p.SampleFilterGain);
  const __m128 a1 = Load(p.SampleFilterA1), a2 = Load(p.SampleFilterA2);
  const __m128 b1 = Load(p.SampleFilterB1), b2 = Load(p.SampleFilterB2);
  const int32_t passes = static_cast<int32_t>(p.SampleFilter & 3);
  const uint32_t steps = std::min(p.Upsample, MaxUpsample);
  __m128 s = _mm_setzero_ps();
  for (uint32_t n = 0; n < steps; ++n) {
    s = ReadSamples(p, pos01, pos23);
    pos01 = Advance(pos01, inc01, end01, loop01);
    pos23 = Advance(pos23, inc23, end23, loop23);
    for (int32_t j = passes; j >= 0; --j) {
      const __m128 y = Section(_mm_mul_ps(s, gain), a1, a2, v.SampleZ1a[j], v.SampleZ2a[j]);
      s = Section(y, b1, b2, v.SampleZ1b[j], v.SampleZ2b[j]);
    }
  }
  _mm_store_pd(&v.SamplePos.v[0], pos01);
  _mm_store_pd(&v.SamplePos.v[2], pos23);
  Store(v.SampleOut, _mm_mul_ps(s, _mm_add_ps(Load(p.SampleOscLevel), Load(v.SampleLevelMod))));
}

void VoiceClearBuffers(PXPatchWork voice) {
  XPatchWork& v = *voice;
  const __m128 zero = _mm_setzero_ps();
  for (int j = 0; j < 4; ++j) {
    Store(v.SampleZ1a[j], zero);
    Store(v.SampleZ2a[j], zero);
    Store(v.SampleZ1b[j], zero);
    Store(v.SampleZ2b[j], zero);
  }
  _mm_store_pd(&v.SamplePos.v[0], _mm_setzero_pd());
  _mm_store_pd(&v.SamplePos.v[2], _mm_setzero_pd());
}

void SelectSampleRoutines(PXPatch patch) {
  const bool any = std::any_of(std::begin(patch->SampleData.v), std::end(patch->SampleData.v),
                               [](const void* data) { return data != nullptr; });
  patch->SampleOscSampleProc = any ? SampleOscSample : EmptyVoiceProc;
  patch->SampleOscTickProc = any ? SampleOscTick : EmptyVoiceProc;
}

void LoadPatchSample(TSampleList& samples, PXPatch patch, int32_t slot) {
  if (!patch || slot < 1 || slot > 4) return;
  XPatch& p = *patch;
  const int n = slot - 1;
  // The routine pointers follow the slots however the load ends.
  struct TSelectOnExit {
    PXPatch Patch;
    ~TSelectOnExit() { SelectSampleRoutines(Patch); }
  } selectOnExit{patch};

  ReleaseSample(samples, p.SampleData[n]);
  p.SampleData[n] = nullptr;
  p.SampleRead[n] = EmptySampleRead();
  p.SampleEnd[n] = 0.0;
  p.SampleLoopLength[n] = 0.0;
  const int32_t last = std::min(p.LastVoice, PatchVoiceCount - 1);
  for (int32_t k = 0; k <= last; ++k) {
    if (p.Voices[k]) p.Voices[k]->SamplePos[n] = 0.0;
  }

  if (!p.Strings) return;
  int32_t frames = 0;
  int32_t rate = 0;
  float* data = LoadSample(samples, p.Strings->SampleOscFile[n], slot, frames, rate);
  if (!data) return;
  p.SampleData[n] = data;
  p.SampleFileRate[n] = static_cast<float>(rate);
  p.SampleRead[n] = data + 2;  // two guard samples before frame 0
  p.SampleEnd[n] = frames > 0 ? frames : 0;
  UpdateSampleSlot(patch, slot);
}

void LoadPatchSample(XPlugin& effect, PXPatch patch, int32_t slot) {
  LoadPatchSample(effect.Samples, patch, slot);
}

void UpdateSampleSlot(PXPatch patch, int32_t slot) {
  if (!patch || slot < 1 || slot > 4) return;
  XPatch& p = *patch;
  const int n = slot - 1;
  const double end = p.SampleEnd[n];
  p.SampleLoopLength[n] = p.SampleOscLoop[n] != 0 ? end : 0.0;

  // Guards only in a slot that owns a buffer: the shared zero block of an
  // empty slot is never written.
  const int32_t k = end >= 1.0 && end < 2147483647.0 ? static_cast<int32_t>(end) : 0;
  if (k != 0 && p.SampleData[n] && p.SampleRead[n] != EmptySampleRead()) {
    float* r = static_cast<float*>(p.SampleRead[n]);
    if (p.SampleOscLoop[n] != 0) {
      // One by one in this order: a sample of fewer than three frames
      // repeats its first frames into the later guards.
      r[-2] = r[k - 2];
      r[-1] = r[k - 1];
      r[k] = r[0];
      r[k + 1] = r[1];
      r[k + 2] = r[2];
    } else {
      r[-2] = r[-1] = 0.0f;
      r[k] = r[k + 1] = r[k + 2] = 0.0f;
    }
  }

  const float divisor = p.EngineRate[n] * p.OscCenterFreq[n] * static_cast<float>(p.Upsample);
  const float step = p.SampleFileRate[n] / divisor;
  p.SampleStep[n] = p.EngineRate[n] == 0.0f || divisor == 0.0f || !std::isfinite(step) ? 1.0 : step;
}
