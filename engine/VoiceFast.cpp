// The fast voice path: path choice, the hoisted per-voice values (SSE code,
// run at the ticks) and the per-frame loop over the sounding voices.  The
// 8-lane kernel itself is in VoiceFastKernel.cpp.
#include "engine/VoiceFast.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "common/CommonUnit.h"
#include "engine/VoiceFastKernel.h"
#include "engine/VoiceFilter.h"
#include "engine/VoiceModulation.h"
#include "engine/VoiceOscillator.h"
#include "engine/VoiceVector.h"

using namespace voice;

namespace {

// The narrowest path the environment allows (MORLIX_VOICE_PATH "sse" or
// "avx2"), else the wide one.
TVoicePath EnvironmentLimit() {
  const char* path = std::getenv("MORLIX_VOICE_PATH");
  if (path && std::strcmp(path, "sse") == 0) return TVoicePath::Sse;
  if (path && std::strcmp(path, "avx2") == 0) return TVoicePath::Fast;
  return TVoicePath::Wide;
}

// path, or the widest path below it that this CPU has.
TVoicePath Available(TVoicePath path) {
  if (path == TVoicePath::Wide && !WideVoicePathAvailable()) path = TVoicePath::Fast;
  if (path == TVoicePath::Fast && !FastVoicePathAvailable()) path = TVoicePath::Sse;
  return path;
}

std::atomic<int>& ChosenPath() {
  static std::atomic<int> path{static_cast<int>(Available(EnvironmentLimit()))};
  return path;
}

bool AllFinite(const QSingle& q) {
  const __m128i bits = LoadInt(q);
  const __m128i exponent = _mm_set1_epi32(0x7F800000);
  return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(bits, exponent), exponent))) == 0;
}

bool IsPositiveZero(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, 4);
  return bits == 0;
}

}  // namespace

bool FastVoicePathAvailable() {
  static const bool available = HasAVX2FMA();
  return available;
}

bool WideVoicePathAvailable() {
  static const bool available = FastVoicePathAvailable() && HasAVX512();
  return available;
}

TVoicePath BestVoicePath() { return Available(TVoicePath::Wide); }

TVoicePath ActiveVoicePath() { return static_cast<TVoicePath>(ChosenPath().load(std::memory_order_relaxed)); }

void SetVoicePath(TVoicePath path) { ChosenPath().store(static_cast<int>(Available(path)), std::memory_order_relaxed); }

bool RunVoiceTick(XPatch& patch, PXPatchWork voice) {
  if (voice->TickCountdown != 0) {
    --voice->TickCountdown;
    return false;
  }
  LfoTick(voice);
  EnvelopeTick(voice);
  ModMatrixTick(voice);
  patch.SampleOscTickProc(voice);
  OscillatorTick(voice);
  FilterTick(voice);
  voice->TickCountdown = patch.TickReload;
  return true;
}

void FastPrepareVoice(const XPatchWork& v, TFastVoicePrep& r) {
  const XPatch& p = *v.Patch;
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 half = _mm_set1_ps(0.5f);

  const __m128 width = _mm_add_ps(Load(p.AuxOscPW), Load(v.OscPWMod));
  StoreInt(r.PulseOffset, _mm_cvttps_epi32(_mm_mul_ps(width, _mm_set1_ps(Single2p31))));
  const __m128 k = _mm_min_ps(Abs(_mm_add_ps(Load(p.AuxOscSawShape), Load(v.OscSawShapeMod))), one);
  Store(r.SawLeak, k);
  Store(r.Sigma1, _mm_add_ps(Load(p.AuxOscSawSigma1), Load(v.OscSigma1Mod)));
  Store(r.Sigma2, _mm_add_ps(Load(p.AuxOscSawSigma2), Load(v.OscSigma2Mod)));
  Store(r.OutLeak, _mm_sub_ps(one, _mm_min_ps(k, _mm_set1_ps(0.99f))));

  const __m128 m = _mm_mul_ps(_mm_add_ps(Load(p.AuxOscMix), Load(v.OscMixMod)), half);
  Store(r.MixA, _mm_sub_ps(half, m));
  Store(r.MixB, _mm_add_ps(half, m));
  Store(r.NoiseLevel, _mm_add_ps(Load(p.NoiseMix), Load(v.NoiseMixMod)));
  Store(r.InputGain, _mm_add_ps(Load(p.FilterGain), Load(v.GainMod)));

  const __m128 A = Load(v.FilterA);
  const __m128 A2 = _mm_mul_ps(A, A);
  const __m128 A4 = _mm_mul_ps(A2, A2);
  Store(r.A2, A2);
  Store(r.A3, _mm_mul_ps(A2, A));
  Store(r.A4, A4);
  Store(r.Denominator, _mm_add_ps(one, _mm_mul_ps(Load(v.FilterK), A4)));
  Store(r.G2, _mm_add_ps(Load(v.FilterG), Load(v.FilterG)));
  Store(r.Qompensate,
        _mm_max_ps(_mm_mul_ps(_mm_add_ps(Load(p.FilterQompensate), Load(v.QompensateMod)), Load(p.BaseRatio)), zero));

  Store(r.Level, _mm_add_ps(Load(p.FilterLevel), Load(v.LevelMod)));
  const __m128 pan = _mm_add_ps(_mm_add_ps(_mm_set1_ps(p.CtrlValue[10]), Load(p.FilterPan)), Load(v.PanMod));
  Store(r.PanLeft, Clamp(_mm_sub_ps(half, _mm_mul_ps(pan, half)), zero, one));
  Store(r.PanRight, Clamp(_mm_add_ps(half, _mm_mul_ps(pan, half)), zero, one));
  Store(r.Amplitude, _mm_set1_ps(VoiceAmplitude(v)));
}

void FastPrepareVoices(const XPatch& patch, int32_t count, TFastVoiceCache& cache) {
  for (int32_t v = std::min(count, PatchVoiceCount) - 1; v >= 0; --v) {
    const PXPatchWork voice = patch.Voices[v];
    if (voice && VoiceState(*voice) < VoiceIdle) FastPrepareVoice(*voice, cache.Prep[v]);
  }
}

bool SampleOscQuiet(const XPatchWork& v) {
  const XPatch& p = *v.Patch;
  const int32_t passes = static_cast<int32_t>(p.SampleFilter & 3);
  __m128i state = _mm_setzero_si128();
  for (int32_t j = 0; j <= passes; ++j) {
    state = _mm_or_si128(state, _mm_or_si128(LoadInt(v.SampleZ1a[j]), LoadInt(v.SampleZ2a[j])));
    state = _mm_or_si128(state, _mm_or_si128(LoadInt(v.SampleZ1b[j]), LoadInt(v.SampleZ2b[j])));
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(state, _mm_setzero_si128())) != 0xFFFF) return false;
  // A zero input then stays +0 through every section only with a gain that
  // is neither negative nor NaN and finite feedback coefficients.
  if (_mm_movemask_ps(Load(p.SampleFilterGain)) != 0) return false;
  if (!AllFinite(p.SampleFilterGain) || !AllFinite(p.SampleFilterA1) || !AllFinite(p.SampleFilterA2) ||
      !AllFinite(p.SampleFilterB1) || !AllFinite(p.SampleFilterB2))
    return false;
  return SampleOscPlayedOut(v);
}

bool SampleOscPlayedOut(const XPatchWork& v) {
  const XPatch& p = *v.Patch;
  for (int l = 0; l < 4; ++l) {
    const double end = p.SampleEnd[l];
    if (!(v.SamplePos[l] == end) || p.SampleLoopLength[l] != 0.0 || !(v.SampleInc[l] >= 0.0)) return false;
    if (!(end >= 0.0 && end < 2147483647.0)) return false;
    const int32_t i = _mm_cvttsd_si32(_mm_set_sd(end));
    const float* read = static_cast<const float*>(p.SampleRead[l]);
    if (!IsPositiveZero(read[i]) || !IsPositiveZero(read[i + 1])) return false;
  }
  return true;
}

namespace {

// The output of a played-out sample oscillator: what its routine computes
// from s = +0.
void QuietSampleOut(const XPatch& patch, XPatchWork& v, QSingle& out) {
  Store(out, _mm_mul_ps(_mm_setzero_ps(), _mm_add_ps(Load(patch.SampleOscLevel), Load(v.SampleLevelMod))));
  Store(v.SampleOut, Load(out));
}

// The sample oscillators' inputs of a run of steps sub-samples: two voices
// at a time into the list's buffer; a quiet voice costs the test only and
// reads a constant (it stays quiet through the run), a played-out one (it
// stays played out) its sections only.
void FastSampleOscillators(const XPatch& patch, TFastVoiceList& list, int32_t steps) {
  if (patch.SampleOscSampleProc == EmptyVoiceProc) {
    for (int32_t k = 0; k < list.Count; ++k) {
      list.SampleIn[k] = list.Voices[k]->SampleOut.v;
      list.SampleStride[k] = 0;
    }
    return;
  }
  const bool pairs = patch.SampleOscSampleProc == SampleOscSample;
  // The voices to compute, played-out ones and playing ones apart, paired
  // in the order of the list (each voice's output is its own).
  int32_t playing[PatchVoiceCount], playedOut[PatchVoiceCount];
  int32_t playingCount = 0, playedOutCount = 0;
  for (int32_t k = 0; k < list.Count; ++k) {
    XPatchWork& v = *list.Voices[k];
    list.SampleIn[k] = list.SampleBuffer[k][0];
    list.SampleStride[k] = 1;
    if (SampleOscQuiet(v)) {
      QuietSampleOut(patch, v, list.QuietOut[k]);
      list.SampleIn[k] = list.QuietOut[k].v;
      list.SampleStride[k] = 0;
    } else if (!pairs) {
      for (int32_t n = 0; n < steps; ++n) {
        patch.SampleOscSampleProc(&v);
        std::memcpy(list.SampleBuffer[k][n], v.SampleOut.v, sizeof(list.SampleBuffer[k][n]));
      }
    } else if (SampleOscPlayedOut(v)) {
      playedOut[playedOutCount++] = k;
    } else {
      playing[playingCount++] = k;
    }
  }
  for (const bool out : {false, true}) {
    const int32_t* voices = out ? playedOut : playing;
    const int32_t count = out ? playedOutCount : playingCount;
    XPatchWork* a[PatchVoiceCount / 2];
    XPatchWork* b[PatchVoiceCount / 2];
    float* outA[PatchVoiceCount / 2];
    float* outB[PatchVoiceCount / 2];
    int32_t pairCount = 0;
    for (int32_t i = 0; i < count; i += 2) {
      const int32_t ka = voices[i];
      const int32_t kb = voices[i + 1 < count ? i + 1 : i];  // an odd voice fills both halves
      a[pairCount] = list.Voices[ka];
      b[pairCount] = list.Voices[kb];
      outA[pairCount] = list.SampleBuffer[ka][0];
      outB[pairCount] = list.SampleBuffer[kb][0];
      ++pairCount;
    }
    if (pairCount > 0) FastSampleOscPairs(patch, a, b, outA, outB, pairCount, steps, out);
  }
}

}  // namespace

int32_t FastVoiceTicks(XPatch& patch, int32_t count, TFastVoiceCache& cache) {
  TFastVoiceList& list = cache.List;
  list.Count = 0;
  int32_t frames = FastSpanFrames;
  for (int32_t v = std::min(count, PatchVoiceCount) - 1; v >= 0; --v) {
    const PXPatchWork voice = patch.Voices[v];
    if (!voice || VoiceState(*voice) >= VoiceIdle) continue;
    if (RunVoiceTick(patch, voice)) FastPrepareVoice(*voice, cache.Prep[v]);
    // It renders this frame; from the next one on only while it sounds.
    if (VoiceState(*voice) >= VoiceIdle) frames = 1;
    if (voice->TickCountdown < static_cast<uint32_t>(frames)) frames = static_cast<int32_t>(voice->TickCountdown) + 1;
    list.Voices[list.Count] = voice;
    list.Prep[list.Count] = &cache.Prep[v];
    ++list.Count;
  }
  return frames;
}

void FastVoiceCountdowns(TFastVoiceCache& cache) {
  TFastVoiceList& list = cache.List;
  for (int32_t k = 0; k < list.Count; ++k) --list.Voices[k]->TickCountdown;
}

void FastVoiceSpan(XPatch& patch, bool oversample, TFastVoiceCache& cache, int32_t frames, TVoicePath path) {
  TFastVoiceList& list = cache.List;
  const int32_t subSamples = oversample ? 2 : 1;
  for (int32_t f = 0; f < frames; ++f) Store(list.Mix[f], _mm_setzero_ps());
  // The sample oscillators first: they depend on nothing the oscillators
  // and filters compute.
  FastSampleOscillators(patch, list, frames * subSamples);
  if (path == TVoicePath::Wide)
    WideRenderVoices(patch, list, subSamples, frames);
  else
    FastRenderVoices(patch, list, subSamples, frames);
}
