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

// The lanes (bit l for lane l) holding a finite value.
uint32_t FiniteLanes(const QSingle& q) {
  const __m128i bits = LoadInt(q);
  const __m128i exponent = _mm_set1_epi32(0x7F800000);
  return 0xFu & ~static_cast<uint32_t>(
                    _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(bits, exponent), exponent))));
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
  // The sample oscillator's tick changes nothing the frequency is made of,
  // so both oscillators take the one computed here.
  if (patch.SampleOscTickProc == SampleOscTick) {
    const __m128 f = OscModulatedFrequency(*voice);
    SampleOscTickAt(voice, f);
    OscillatorTickAt(voice, f);
  } else {
    patch.SampleOscTickProc(voice);
    OscillatorTick(voice);
  }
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

namespace {

// What the patch's slots allow of the lane tests below (bit l for lane l).
struct TSampleLaneRules {
  uint32_t EndReadsZero;  // no loop, an end inside the buffer's range, +0 read there
  uint32_t ZeroStaysZero;  // gain neither negative nor NaN, finite coefficients
};

TSampleLaneRules SampleLaneRules(const XPatch& p) {
  TSampleLaneRules rules{0, 0};
  for (int l = 0; l < 4; ++l) {
    const double end = p.SampleEnd[l];
    if (p.SampleLoopLength[l] != 0.0 || !(end >= 0.0 && end < 2147483647.0)) continue;
    const int32_t i = _mm_cvttsd_si32(_mm_set_sd(end));
    const float* read = static_cast<const float*>(p.SampleRead[l]);
    if (IsPositiveZero(read[i]) && IsPositiveZero(read[i + 1])) rules.EndReadsZero |= 1u << l;
  }
  // A zero input stays +0 through every section only with a gain that is
  // neither negative nor NaN and finite feedback coefficients.
  rules.ZeroStaysZero = ~static_cast<uint32_t>(_mm_movemask_ps(Load(p.SampleFilterGain))) &
                        FiniteLanes(p.SampleFilterGain) & FiniteLanes(p.SampleFilterA1) &
                        FiniteLanes(p.SampleFilterA2) & FiniteLanes(p.SampleFilterB1) & FiniteLanes(p.SampleFilterB2);
  return rules;
}

// The lanes of the voice's sample oscillator that are at their end without
// loop (or empty) and read +0 there: they run their sections on a zero
// input and their position stays.
uint32_t PlayedOutLanes(const XPatchWork& v, const TSampleLaneRules& rules) {
  const XPatch& p = *v.Patch;
  const __m128d zero = _mm_setzero_pd();
  const int atEnd = _mm_movemask_pd(_mm_cmpeq_pd(_mm_load_pd(&v.SamplePos.v[0]), _mm_load_pd(&p.SampleEnd.v[0]))) |
                    _mm_movemask_pd(_mm_cmpeq_pd(_mm_load_pd(&v.SamplePos.v[2]), _mm_load_pd(&p.SampleEnd.v[2]))) << 2;
  const int forward = _mm_movemask_pd(_mm_cmpge_pd(_mm_load_pd(&v.SampleInc.v[0]), zero)) |
                      _mm_movemask_pd(_mm_cmpge_pd(_mm_load_pd(&v.SampleInc.v[2]), zero)) << 2;
  return static_cast<uint32_t>(atEnd & forward) & rules.EndReadsZero;
}

// The played-out lanes whose sections also hold exactly +0: they compute
// exactly zero (times the level) and change nothing.
uint32_t QuietLanes(const XPatchWork& v, const TSampleLaneRules& rules, uint32_t playedOut) {
  const int32_t passes = static_cast<int32_t>(v.Patch->SampleFilter & 3);
  __m128i state = _mm_setzero_si128();
  for (int32_t j = 0; j <= passes; ++j) {
    state = _mm_or_si128(state, _mm_or_si128(LoadInt(v.SampleZ1a[j]), LoadInt(v.SampleZ2a[j])));
    state = _mm_or_si128(state, _mm_or_si128(LoadInt(v.SampleZ1b[j]), LoadInt(v.SampleZ2b[j])));
  }
  const auto zero = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(state, _mm_setzero_si128()))));
  return zero & rules.ZeroStaysZero & playedOut;
}

}  // namespace

bool SampleOscQuiet(const XPatchWork& v) {
  const TSampleLaneRules rules = SampleLaneRules(*v.Patch);
  return QuietLanes(v, rules, PlayedOutLanes(v, rules)) == 0xF;
}

bool SampleOscPlayedOut(const XPatchWork& v) { return PlayedOutLanes(v, SampleLaneRules(*v.Patch)) == 0xF; }

namespace {

// The output of a quiet lane: what its routine computes from s = +0.
__m128 QuietSampleOut(const XPatch& patch, const XPatchWork& v) {
  return _mm_mul_ps(_mm_setzero_ps(), _mm_add_ps(Load(patch.SampleOscLevel), Load(v.SampleLevelMod)));
}

// The lanes of one kind (playing or played out) of every slot, packed
// Lanes (8 or 16) to a register in slot order.
struct TSamplePacking {
  TSamplePack Packs[4 * PatchVoiceCount];
  int32_t Count = 0;
  int32_t Lanes = 8;

  void Add(int32_t slot, bool zeroStaysZero, XPatchWork* voice, float* out) {
    if (Count == 0 || Packs[Count - 1].Slot != slot || Packs[Count - 1].Count == Lanes) {
      Packs[Count].Slot = slot;
      Packs[Count].Count = 0;
      Packs[Count].ZeroStaysZero = zeroStaysZero;
      ++Count;
    }
    TSamplePack& k = Packs[Count - 1];
    k.Lane[k.Count++] = {voice, out};
  }

  // The lanes past each pack's count repeat its last lane.
  void Fill() {
    for (int32_t n = 0; n < Count; ++n) {
      TSamplePack& k = Packs[n];
      for (int32_t i = k.Count; i < Lanes; ++i) k.Lane[i] = k.Lane[k.Count - 1];
    }
  }
};

// Every row of the run (steps of them) of list voice k holds out.
void FillRows(TFastVoiceList& list, int32_t k, int32_t steps, __m128 out) {
  for (int32_t n = 0; n < steps; ++n) _mm_store_ps(list.SampleRows[n][k], out);
}

// The sample oscillators' inputs of a run of steps sub-samples into the
// list, lane by lane: a quiet lane costs the test only and gives a constant
// (it stays quiet through the run), and a run where every voice is quiet
// reads each voice's constant in place; the other lanes are computed eight
// (sixteen on the wide path) to a register, played-out ones (they stay
// played out) running their sections only.
void FastSampleOscillators(const XPatch& patch, TFastVoiceList& list, int32_t steps, TVoicePath path) {
  list.SampleConstant = true;
  if (patch.SampleOscSampleProc == EmptyVoiceProc) {
    for (int32_t k = 0; k < list.Count; ++k) list.SampleIn[k] = list.Voices[k]->SampleOut.v;
    return;
  }
  const bool lanes = patch.SampleOscSampleProc == SampleOscSample;
  const TSampleLaneRules rules = SampleLaneRules(patch);
  uint32_t quiet[PatchVoiceCount], playedOut[PatchVoiceCount];
  for (int32_t k = 0; k < list.Count; ++k) {
    XPatchWork& v = *list.Voices[k];
    playedOut[k] = PlayedOutLanes(v, rules);
    quiet[k] = QuietLanes(v, rules, playedOut[k]);
    if (quiet[k] == 0xF) {
      Store(list.QuietOut[k], QuietSampleOut(patch, v));
      Store(v.SampleOut, Load(list.QuietOut[k]));
      list.SampleIn[k] = list.QuietOut[k].v;
      continue;
    }
    list.SampleConstant = false;
    if (!lanes) {
      for (int32_t n = 0; n < steps; ++n) {
        patch.SampleOscSampleProc(&v);
        std::memcpy(list.SampleRows[n][k], v.SampleOut.v, sizeof(list.SampleRows[n][k]));
      }
    } else if (quiet[k] != 0) {
      // The quiet lanes' constant in every lane: the computed lanes
      // overwrite theirs below.
      const __m128 out = QuietSampleOut(patch, v);
      FillRows(list, k, steps, out);
      const __m128 keep = _mm_castsi128_ps(_mm_cmpeq_epi32(
          _mm_and_si128(_mm_set1_epi32(static_cast<int32_t>(quiet[k])), _mm_setr_epi32(1, 2, 4, 8)), _mm_setzero_si128()));
      Store(v.SampleOut, _mm_or_ps(_mm_and_ps(keep, Load(v.SampleOut)), _mm_andnot_ps(keep, out)));
    }
  }
  if (list.SampleConstant) return;
  for (int32_t k = 0; k < list.Count; ++k) {
    if (quiet[k] == 0xF) FillRows(list, k, steps, Load(list.QuietOut[k]));
  }
  if (lanes) {
    TSamplePacking packing[2];  // playing, played out
    const bool wide = path == TVoicePath::Wide;
    packing[0].Lanes = packing[1].Lanes = wide ? 16 : 8;
    for (int32_t slot = 0; slot < 4; ++slot) {
      const uint32_t bit = 1u << slot;
      const bool zeroStaysZero = (rules.ZeroStaysZero & bit) != 0;
      for (int32_t k = 0; k < list.Count; ++k) {
        if (quiet[k] & bit) continue;
        packing[(playedOut[k] & bit) ? 1 : 0].Add(slot, zeroStaysZero, list.Voices[k], &list.SampleRows[0][k][slot]);
      }
    }
    packing[0].Fill();
    packing[1].Fill();
    (wide ? WideSamplePacks : FastSamplePacks)(patch, packing[0].Packs, packing[0].Count, packing[1].Packs,
                                               packing[1].Count, steps);
  }
  // The rows past the last voice up to a whole set repeat it.
  const int32_t last = list.Count - 1;
  for (int32_t k = list.Count; k % 4 != 0; ++k) {
    for (int32_t n = 0; n < steps; ++n) std::memcpy(list.SampleRows[n][k], list.SampleRows[n][last], sizeof(list.SampleRows[n][k]));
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

namespace {

// The kernel takes each lane's feedback amount times 2^31 once per run, in
// place of (amount x e) x 2^31 at every sample: the same value wherever
// amount x 2^31 does not overflow (scaling by a power of two commutes with
// the rounding, and what falls below the normal range truncates to 0 in
// both forms).  False when a lane's finite amount is 2^97 or more.
bool ScaledAmountsExact(const TFastVoiceList& list) {
  for (int32_t k = 0; k < list.Count; ++k) {
    const XPatchWork& v = *list.Voices[k];
    QSingle scaled;
    Store(scaled, _mm_mul_ps(Load(v.OscFeedbackAmount), _mm_set1_ps(Single2p31)));
    if (((FiniteLanes(scaled) | ~FiniteLanes(v.OscFeedbackAmount)) & 0xFu) != 0xFu) return false;
  }
  return true;
}

// The run through the SSE routines, frame by frame and voice by voice as
// the SSE loop renders it, each frame's noise and dither in the part's
// work record while its voices run.
void SseVoiceSpan(XPatch& patch, bool oversample, TFastVoiceList& list, int32_t frames) {
  XSynthWork& work = *patch.Work;
  const QSingle noise = work.Noise, dither = work.Dither;
  const __m128 lowPair = _mm_castsi128_ps(_mm_set_epi32(0, 0, -1, -1));
  for (int32_t f = 0; f < frames; ++f) {
    work.Noise = list.Noise[f];
    work.Dither = list.Dither[f];
    __m128 mix = _mm_setzero_ps();
    for (int32_t k = 0; k < list.Count; ++k) {
      mix = _mm_add_ps(mix, _mm_and_ps(VoiceSample(list.Voices[k]), lowPair));
      if (oversample) mix = _mm_add_ps(mix, _mm_andnot_ps(lowPair, VoiceSample(list.Voices[k])));
    }
    Store(list.Mix[f], mix);
  }
  work.Noise = noise;
  work.Dither = dither;
}

}  // namespace

void FastVoiceSpan(XPatch& patch, bool oversample, TFastVoiceCache& cache, int32_t frames, TVoicePath path) {
  TFastVoiceList& list = cache.List;
  // A run the kernel cannot render exactly takes the SSE routines.
  if (!ScaledAmountsExact(list)) {
    SseVoiceSpan(patch, oversample, list, frames);
    return;
  }
  const int32_t subSamples = oversample ? 2 : 1;
  for (int32_t f = 0; f < frames; ++f) Store(list.Mix[f], _mm_setzero_ps());
  // The sample oscillators first: they depend on nothing the oscillators
  // and filters compute.
  FastSampleOscillators(patch, list, frames * subSamples, path);
  if (path == TVoicePath::Wide)
    WideRenderVoices(patch, list, subSamples, frames);
  else
    FastRenderVoices(patch, list, subSamples, frames);
}
