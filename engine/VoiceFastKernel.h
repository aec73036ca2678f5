// The 8-lane kernel of the fast voice path (VoiceFast.h): the oscillators
// and the filters of two voices per AVX2 register.  Compiled for AVX2
// through function attributes only, so nothing of it runs unless the
// caller checked FastVoicePathAvailable().
#pragma once

#include <cstdint>

#include "engine/PatchUnit.h"
#include "engine/VoiceFast.h"

// The sounding voices of one frame in the order of the block loop, their
// hoisted values, and the kernel's results: per voice and sub-sample the
// stereo pair (L, R, L, R) x the voice amplitude, as VoiceSample returns it.
struct TFastVoiceList {
  int32_t Count;
  PXPatchWork Voices[PatchVoiceCount];
  const TFastVoicePrep* Prep[PatchVoiceCount];
  alignas(16) float SampleOut[PatchVoiceCount][2][4];  // the sample oscillator's output per sub-sample
  alignas(16) float Out[PatchVoiceCount][2][4];
};

// One frame (subSamples 1 or 2) of the oscillators and filters of every
// voice of the list, with the sample oscillators' outputs already in
// SampleOut; the state stays in the voice records.
void FastRenderVoices(const XPatch& patch, TFastVoiceList& list, int32_t subSamples);

// SampleOscSample of one sub-sample for the voice pairs a[k], b[k] (a[k]
// may equal b[k]), k < count.
void FastSampleOscPairs(const XPatch& patch, XPatchWork* const* a, XPatchWork* const* b, int32_t count);
