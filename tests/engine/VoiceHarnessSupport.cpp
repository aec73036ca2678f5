/*
 * Builds a one-voice engine in a private arena and drives it frame by frame for the tests, plus
 * three signal measures. The constructor initialises the shared tables, links work record, patch
 * and voice to one another, sets the volume source to the constant and calls SetRate, which ends
 * in Derive. Tests edit patch fields, call Derive again, then NoteOn or VoiceStart before
 * rendering. Frame steps the noise, ticks the voice when its countdown reaches zero and reloads it
 * from TickReload, then takes one VoiceSample, or two decimated when oversampling. SetRate
 * overwrites the global SampleRate, which the destructor restores.
 */
#include "tests/engine/VoiceHarness.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/VoiceFilter.h"
#include "engine/VoiceModulation.h"
#include "engine/VoiceOscillator.h"

// SavedRate reads the global before SetRate overwrites it.
TVoiceHarness::TVoiceHarness(float sampleRate, bool oversample) : SavedRate(SampleRate) {
  Memory = std::make_unique<XGlobalMemory>(4);
  Work = Memory->New<XSynthWork>();
  InitSynthWork(Work, nullptr);
  Memory->InitTables();
  InitFilterTanTable();
  InitNotePitch();
  BuildParamTables();
  BuildLfoShapeOffsets(*Memory);
  BuildEnvelopeShapeOffsets(*Memory);
  Work->Downsampler = Memory->New<TDownsampler>();
  InitDownsampler(Work->Downsampler);
  Patch = NewPatchRecord(*Memory);
  Patch->Work = Work;
  Work->Patch = Patch;
  InitPatch(Patch, true);
  Voice = NewVoiceRecord(*Memory);
  Patch->Voices[0] = Voice;
  Patch->LastVoice = 0;
  Work->VoiceCount = 1;
  InitVoice(Patch, Voice);
  Patch->VolumeModSource = ModSourceConstant;
  SetRate(sampleRate, oversample);
}

TVoiceHarness::~TVoiceHarness() { SampleRate = SavedRate; }

void TVoiceHarness::SetRate(float sampleRate, bool oversample) {
  Rate = sampleRate;
  SampleRate = sampleRate;
  for (int l = 0; l < 4; ++l) {
    Work->Rate[l] = sampleRate;
    Work->InvRate[l] = 1.0f / sampleRate;
    // Every lane gets the same rate, its reciprocal and RealSampleBase / rate.
    Work->RealBaseRatio[l] = RealSampleBase / sampleRate;
  }
  Patch->Oversample = oversample ? 1 : 0;
  // Derive runs after Oversample is set so the derived values see it.
  Derive();
}

void TVoiceHarness::Derive() {
  UpdatePatch(Patch);
  PreparePatchRate(Patch);
  PreparePatchCoefficients(Patch);
  RouteVoiceModulation(Voice);
}

void TVoiceHarness::NoteOn(int32_t note, int32_t velocity) {
  XPatchWork& v = *Voice;
  v.Note = note;
  v.Velocity = velocity;
  for (int l = 0; l < 4; ++l) {
    v.KeyNote[l] = static_cast<float>(note);
    v.ZoneMask[l] = 0xFFFFFFFFu;
  }
  v.EnvSegment[3] = 0;
  // A countdown of 0 makes the first Frame tick before it samples.
  v.TickCountdown = 0;
  OscillatorKeyPitch(Voice);
  OscillatorStart(Voice);
  VoiceClearBuffers(Voice);
  FilterKeyTrack(Voice);
  FilterStart(Voice);
}

void TVoiceHarness::VoiceStart(int32_t note, int32_t velocity) {
  VoiceNoteOn(Voice, note, velocity);
  BeforeTick = [](PXPatchWork voice) {
    LfoTick(voice);
    EnvelopeTick(voice);
    ModMatrixTick(voice);
  };
}

void TVoiceHarness::Release(int32_t velocity) { VoiceRelease(Voice, velocity); }

void TVoiceHarness::Tick() {
  // The hook runs first so modulation computed in this tick reaches the oscillator and filter
  // ticks.
  if (BeforeTick) BeforeTick(Voice);
  Patch->SampleOscTickProc(Voice);
  OscillatorTick(Voice);
  FilterTick(Voice);
}

void TVoiceHarness::StopNoise() {
  NoiseRunning = false;
  std::memset(&Work->Noise, 0, sizeof Work->Noise);
  std::memset(&Work->Dither, 0, sizeof Work->Dither);
}

// A xorshift step with shifts 13, 17 and 5 per lane; a lane whose state is 0 stays 0.
void TVoiceHarness::StepNoise() {
  for (int l = 0; l < 4; ++l) {
    uint32_t x = Work->NoiseState[l];
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    Work->NoiseState[l] = x;
    const uint32_t bits = (x >> 8) | 0x3F800000u;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    Work->Noise[l] = value - 1.5f;
    // Dither is this frame's noise times DitherScale, so it follows the noise exactly.
    Work->Dither[l] = Work->Noise[l] * Work->DitherScale[l];
  }
}

TStereoFrame TVoiceHarness::Frame() {
  if (NoiseRunning) StepNoise();
  if (Voice->TickCountdown == 0) {
    Tick();
    // A reload of R ticks every R + 1 frames: with R = 7, frames 0, 8, 16 and so on.
    Voice->TickCountdown = Patch->TickReload;
  } else {
    --Voice->TickCountdown;
  }
  alignas(16) float out[4];
  const __m128 first = VoiceSample(Voice);
  if (Patch->Oversample != 0) {
    // Both sub-samples use the coefficients of the single tick above.
    const __m128 second = VoiceSample(Voice);
    // (L, R) of each sub-sample in lanes 0, 1, as the block loop's MixOut.
    _mm_store_ps(out, EngineDownsample(first, second, Work->Downsampler));
  } else {
    _mm_store_ps(out, first);
  }
  return {out[0], out[1]};
}

std::vector<TStereoFrame> TVoiceHarness::RenderStereo(int32_t frames) {
  std::vector<TStereoFrame> result;
  result.reserve(static_cast<size_t>(frames));
  for (int32_t i = 0; i < frames; ++i) result.push_back(Frame());
  return result;
}

std::vector<float> TVoiceHarness::Render(int32_t frames) {
  std::vector<float> result;
  result.reserve(static_cast<size_t>(frames));
  for (int32_t i = 0; i < frames; ++i) result.push_back(Frame().L);
  return result;
}

double ZeroCrossingFrequency(const std::vector<float>& x, double rate, size_t skip) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (size_t i = skip + 1; i < x.size(); ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      // Linear interpolation of the crossing: x[i-1] = -0.25 and x[i] = 0.75 give t = (i-1) +
      // 0.25.
      const double t = (i - 1) + x[i - 1] / (static_cast<double>(x[i - 1]) - x[i]);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  // Crossings at 0, 100 and 200 at 48000 Hz give 48000 x 2 / 200 = 480 Hz.
  return rate * (crossings - 1) / (last - first);
}

double Rms(const std::vector<float>& x, size_t skip) {
  double sum = 0.0;
  size_t n = 0;
  for (size_t i = skip; i < x.size(); ++i, ++n) sum += static_cast<double>(x[i]) * x[i];
  // An empty range gives 0 instead of dividing by zero.
  return n ? std::sqrt(sum / n) : 0.0;
}

double ToneMagnitude(const std::vector<float>& x, double rate, double f, size_t skip) {
  // At least two frames are needed since the Hann window divides by n - 1.
  if (x.size() <= skip + 1) return 0.0;
  const size_t n = x.size() - skip;
  const double w = 2.0 * std::numbers::pi * f / rate;
  double re = 0.0, im = 0.0, windowSum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1));
    re += hann * x[skip + i] * std::cos(w * i);
    im -= hann * x[skip + i] * std::sin(w * i);
    windowSum += hann;
  }
  // A sine of amplitude a correlates to about a/2 times the window sum, so 2 / windowSum scales
  // the result back to a.
  return 2.0 * std::hypot(re, im) / windowSum;
}
