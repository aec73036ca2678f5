// One voice of one patch in a private arena, started on a note and rendered
// frame by frame the way the engine's block loop renders it: the voice
// ticks every TickReload + 1 output frames (sample oscillator tick,
// oscillator tick, filter tick, after an optional hook for the modulation
// routines), and each output frame is one VoiceSample, or two decimated by
// EngineDownsample when the patch oversamples.  The work record's noise and
// dither step once per output frame as in the renderer, unless switched off
// (then both stay 0, which makes the output exactly reproducible by a model).
//
// NoteOn starts only the sound routines (oscillators, sample oscillator,
// filters) and leaves the modulation at rest; VoiceStart starts the whole
// voice as the part does and runs the modulation ticks as well.  The voice's
// amplitude source is the constant 1.0, so VoiceSample returns the filter
// sum itself unless a test routes it elsewhere (VolumeModSource 8 is the
// patch default, envelope 4).
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/DspUnit.h"
#include "engine/PatchUnit.h"

struct TStereoFrame {
  float L = 0.0f;
  float R = 0.0f;
};

class TVoiceHarness {
 public:
  // A fresh arena, tables, default patch (InitPatch) with one voice, derived
  // for the rate; the global SampleRate is restored by the destructor.
  explicit TVoiceHarness(float sampleRate = 44100.0f, bool oversample = false);
  ~TVoiceHarness();
  TVoiceHarness(const TVoiceHarness&) = delete;
  TVoiceHarness& operator=(const TVoiceHarness&) = delete;

  // Sets the engine rate and the patch's Oversample, then Derive().
  void SetRate(float sampleRate, bool oversample);
  // Every derived value after a parameter change: UpdatePatch,
  // PreparePatchRate, PreparePatchCoefficients, and the voice's routing.
  void Derive();
  // Starts the voice on a note: key, zone mask all set, key pitch,
  // oscillator start, cleared sample buffers, filter key track and start;
  // the voice ticks in its first frame.
  void NoteOn(int32_t note, int32_t velocity = 100);
  // Starts the voice through VoiceNoteOn (key and velocity values, zones,
  // modulation reset, envelopes, LFOs, oscillators, filters) and sets
  // BeforeTick to the modulation ticks LfoTick, EnvelopeTick, ModMatrixTick.
  void VoiceStart(int32_t note, int32_t velocity = 100);
  // VoiceRelease with the release velocity.
  void Release(int32_t velocity = 64);
  // The voice tick routines once (without the countdown).
  void Tick();
  // One output frame.
  TStereoFrame Frame();
  // frames output frames; the left channel, or both.
  std::vector<float> Render(int32_t frames);
  std::vector<TStereoFrame> RenderStereo(int32_t frames);
  // Zero noise and dither, and keep them there (NoiseRunning = false).
  void StopNoise();

  // Engine frames per output frame: 2 when oversampling, else 1.
  int32_t EngineFramesPerFrame() const { return Patch->Oversample != 0 ? 2 : 1; }
  float OutputRate() const { return Rate; }

  std::unique_ptr<XGlobalMemory> Memory;
  PXSynthWork Work = nullptr;
  PXPatch Patch = nullptr;
  PXPatchWork Voice = nullptr;
  bool NoiseRunning = true;
  // Called at every voice tick before the oscillator routines (e.g. the
  // LFO, envelope and modulation-matrix ticks).
  std::function<void(PXPatchWork)> BeforeTick;

 private:
  void StepNoise();
  float Rate = 44100.0f;
  float SavedRate = 0.0f;
};

// Signal measures of rendered audio.
// Frequency in Hz from the mean spacing of upward zero crossings between the
// first and the last one (linear interpolation within each crossing),
// skipping `skip` frames; 0 when fewer than two crossings.
double ZeroCrossingFrequency(const std::vector<float>& x, double rate, size_t skip = 0);
// Root mean square from frame `skip` on.
double Rms(const std::vector<float>& x, size_t skip = 0);
// Magnitude of the component at frequency f (Goertzel over the frames from
// `skip`, Hann window, normalised so a sine of amplitude a gives about a).
double ToneMagnitude(const std::vector<float>& x, double rate, double f, size_t skip = 0);
