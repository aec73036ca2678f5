// The block renderer and the audio thread's entries: events, blocks and the
// failure path.  Nothing here allocates, and the only synchronisation is the
// Busy/SuspendCount pair.
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/SynthUnit.h"
#include "engine/EngineState.h"
#include "engine/VoiceFast.h"
#include "engine/VoiceFilter.h"
#include "engine/VoiceModulation.h"
#include "engine/VoiceOscillator.h"

namespace {

// Restores the caller's SSE control word however the block ends.
class TControlWordScope {
 public:
  TControlWordScope() : Saved(_mm_getcsr()) {}
  ~TControlWordScope() { _mm_setcsr(Saved); }
  TControlWordScope(const TControlWordScope&) = delete;
  TControlWordScope& operator=(const TControlWordScope&) = delete;

 private:
  unsigned int Saved;
};

// Clears Busy however the list or block ends.
class TBusyScope {
 public:
  explicit TBusyScope(std::atomic<bool>& busy) : Busy(busy) {}
  ~TBusyScope() { Busy.store(false, std::memory_order_seq_cst); }
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;

 private:
  std::atomic<bool>& Busy;
};

// One xorshift step of each lane: noise in [-0.5, 0.5), dither = noise x
// the dither scale.
inline void StepNoise(XSynthWork& w) {
  __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(&w.NoiseState));
  x = _mm_xor_si128(x, _mm_slli_epi32(x, 13));
  x = _mm_xor_si128(x, _mm_srli_epi32(x, 17));
  x = _mm_xor_si128(x, _mm_slli_epi32(x, 5));
  _mm_store_si128(reinterpret_cast<__m128i*>(&w.NoiseState), x);
  const __m128i bits = _mm_or_si128(_mm_srli_epi32(x, 8), _mm_set1_epi32(0x3F800000));
  const __m128 noise = _mm_sub_ps(_mm_castsi128_ps(bits), _mm_set1_ps(1.5f));
  _mm_store_ps(w.Noise.v, noise);
  _mm_store_ps(w.Dither.v, _mm_mul_ps(noise, _mm_load_ps(w.DitherScale.v)));
}

}  // namespace

int32_t XSynthesizer::ProcessEvents(const Reduced::VstEvents* events) {
  Busy.store(true, std::memory_order_seq_cst);
  TBusyScope busy(Busy);
  if (SuspendCount.load(std::memory_order_seq_cst) != 0) return 0;  // refused
  XMulti* part = Part(1);
  if (!events || !part) return 1;
  for (int32_t i = 0; i < events->numEvents; ++i) {
    const Reduced::VstMidiEvent* event = events->events[i];
    if (event && event->type == Reduced::kVstMidiType) part->ProcessMidi(event->midiData);
  }
  return 1;
}

void XSynthesizer::FailRender(const char* message) noexcept {
  SuspendCount.store(kSuspendedCount, std::memory_order_seq_cst);
  Busy.store(false, std::memory_order_seq_cst);
  if (!FailurePending.load(std::memory_order_acquire)) {
    std::strncpy(FailureText.data(), message ? message : "", FailureText.size() - 1);
    FailureText.back() = '\0';
    FailurePending.store(true, std::memory_order_release);
  }
  if (SynthesizerHooks.RenderFailure) SynthesizerHooks.RenderFailure(this, message ? message : "");
}

std::string XSynthesizer::TakeRenderFailure() {
  if (!FailurePending.load(std::memory_order_acquire)) return std::string();
  std::string text(FailureText.data());
  FailurePending.store(false, std::memory_order_release);
  return text;
}

void XSynthesizer::ProcessAudio(float** inputs, float** outputs, int32_t frames) {
  try {
    Render(inputs, outputs, frames);
  } catch (const std::exception& e) {
    FailRender(e.what());
    throw;
  }
}

void XSynthesizer::DiscardBlock(float* left, float* right, int32_t frames) noexcept {
  // Whatever went non-finite costs this block: silence out, state cleared
  // (no allocation, no lock: the delay lines are zeroed in place).
  if (left) std::memset(left, 0, sizeof(float) * static_cast<size_t>(frames));
  if (right) std::memset(right, 0, sizeof(float) * static_cast<size_t>(frames));
  if (XMulti* part = Part(1)) ClearEngineState(part->Patch);
  DiscardedBlocks.fetch_add(1, std::memory_order_relaxed);
}

void XSynthesizer::Render(float** /*inputs*/, float** outputs, int32_t frames) {
  if (frames <= 0) return;
  float* left = outputs ? outputs[0] : nullptr;
  float* right = outputs ? outputs[1] : nullptr;
  if (left && right) {
    std::memset(left, 0, sizeof(float) * static_cast<size_t>(frames));
    std::memset(right, 0, sizeof(float) * static_cast<size_t>(frames));
  }
  Busy.store(true, std::memory_order_seq_cst);
  if (Closing.load(std::memory_order_seq_cst) || SuspendCount.load(std::memory_order_seq_cst) != 0) {
    Busy.store(false, std::memory_order_seq_cst);
    return;
  }
  TBusyScope busy(Busy);
  XMulti* part = Part(1);
  if (!part) return;
  int64_t start = 0;
  GetMicroseconds(start);
  RenderStart.store(start, std::memory_order_relaxed);

  TControlWordScope controlWord;
  XSynthWork& w = *Work;
  _mm_setcsr(w.MXCSR);
  XPatch& patch = *part->Patch;
  patch.DelayBlockProc(&patch);

  const int32_t voiceCount = std::min(w.VoiceCount, PatchVoiceCount);
  const bool oversample = patch.Oversample != 0;
  const __m128 lowPair = _mm_castsi128_ps(_mm_set_epi32(0, 0, -1, -1));
  const __m128 half = _mm_set1_ps(0.5f);
  // The last guard: y x 0 is 0 for every finite y and NaN otherwise, so the
  // sum stays 0 exactly while the block is finite.
  const __m128 zero = _mm_setzero_ps();
  __m128 probe = zero;
  // The fast path hoists what changes only between blocks, at the voice
  // ticks and at the control ticks.
  const TVoicePath path = ActiveVoicePath();
  const bool fast = FastVoices && path != TVoicePath::Sse;
  if (fast) FastPrepareVoices(patch, voiceCount, *FastVoices);

  // What follows the voices in each frame: downsampling, the delay, the DC
  // filter, the guard's probe and the output with the frame's dither.
  const auto finishFrame = [&](int32_t i, __m128 mix, const QSingle& dither) {
    _mm_store_ps(patch.MixOut.v, mix);
    __m128 pair;
    if (oversample)
      pair = EngineDownsample(mix, _mm_movehl_ps(mix, mix), w.Downsampler);
    else
      pair = _mm_movelh_ps(mix, mix);
    pair = _mm_mul_ps(_mm_movelh_ps(pair, pair), half);
    const __m128 x = patch.DelaySampleProc(&patch, pair);
    const __m128 s = _mm_load_ps(patch.DCState.v);
    const __m128 y = _mm_sub_ps(x, s);
    _mm_store_ps(patch.DCState.v, _mm_add_ps(s, _mm_mul_ps(y, _mm_load_ps(patch.DCCoef.v))));
    probe = _mm_add_ps(probe, _mm_mul_ps(y, zero));
    if (outputs) {
      alignas(16) float out[4];
      _mm_store_ps(out, y);
      if (left) left[i] = out[0] + out[2] + dither[0];
      if (right) right[i] = out[1] + out[3] + dither[1];
    }
  };
  // The part's per-frame steps before the voices: noise, the control tick
  // when due, the part LFO.
  const auto startFrame = [&] {
    StepNoise(w);
    if (--w.ControlCountdown <= 0) {
      for (int32_t v = voiceCount - 1; v >= 0; --v) {
        PXPatchWork voice = patch.Voices[v];
        if (voice && VoiceState(*voice) < VoiceIdle) MidiModMatrixTick(voice);
      }
      w.ControlCountdown = w.ControlPeriod;
      if (fast) FastPrepareVoices(patch, voiceCount, *FastVoices);
    }
    PartLfoTick(&patch);
  };

  for (int32_t i = 0; i < frames;) {
    startFrame();
    if (!fast) {
      __m128 mix = _mm_setzero_ps();
      for (int32_t v = voiceCount - 1; v >= 0; --v) {
        PXPatchWork voice = patch.Voices[v];
        if (!voice || VoiceState(*voice) >= VoiceIdle) continue;
        RunVoiceTick(patch, voice);
        mix = _mm_add_ps(mix, _mm_and_ps(VoiceSample(voice), lowPair));
        if (oversample) mix = _mm_add_ps(mix, _mm_andnot_ps(lowPair, VoiceSample(voice)));
      }
      finishFrame(i, mix, w.Dither);
      ++i;
      continue;
    }
    // A run of frames without voice or control ticks after its first: the
    // part's steps of its later frames first (the voices read only their
    // noise and dither), then the voices of the whole run, then the rest.
    TFastVoiceList& list = FastVoices->List;
    const int32_t run = std::max(1, std::min({FastVoiceTicks(patch, voiceCount, *FastVoices), frames - i,
                                              w.ControlCountdown}));
    list.Noise[0] = w.Noise;
    list.Dither[0] = w.Dither;
    for (int32_t f = 1; f < run; ++f) {
      startFrame();
      FastVoiceCountdowns(*FastVoices);
      list.Noise[f] = w.Noise;
      list.Dither[f] = w.Dither;
    }
    FastVoiceSpan(patch, oversample, *FastVoices, run, path);
    for (int32_t f = 0; f < run; ++f) finishFrame(i + f, _mm_load_ps(list.Mix[f].v), list.Dither[f]);
    i += run;
  }

  if (_mm_movemask_ps(_mm_cmpunord_ps(probe, probe)) != 0) DiscardBlock(left, right, frames);

  RenderedFrames.fetch_add(frames, std::memory_order_relaxed);
  int64_t end = 0;
  GetMicroseconds(end);
  RenderEnd.store(end, std::memory_order_relaxed);
  if (end - start >= 0) RenderTime.fetch_add(end - start, std::memory_order_relaxed);
}
