// The kernels of the fast voice path (VoiceFast.h): the oscillators and the
// filters of two voices per AVX2 register or four per AVX-512 register,
// and the sample oscillator.  Each is compiled for its instruction set
// alone, so nothing of it runs unless the caller checked that the CPU has
// it.
#pragma once

#include <cstdint>

#include "engine/PatchUnit.h"
#include "engine/VoiceFast.h"

// A run of frames (subSamples 1 or 2 per frame) of the oscillators and
// filters of every voice of the list, with the sample oscillators' outputs
// at list.SampleIn; adds each frame's voice mix to list.Mix[frame] in the
// list's order.  The state is loaded from the voice records once and
// stored back once.
void FastRenderVoices(const XPatch& patch, TFastVoiceList& list, int32_t subSamples, int32_t frames);

// FastRenderVoices with four voices per AVX-512 register (VoiceFastWide.cpp);
// only on a CPU where WideVoicePathAvailable().
void WideRenderVoices(const XPatch& patch, TFastVoiceList& list, int32_t subSamples, int32_t frames);

// SampleOscSample of steps sub-samples for the voice pairs a[k], b[k] (a[k]
// may equal b[k]), k < count; the output of sub-sample j goes to
// outA[k] + 4 j and outB[k] + 4 j.  playedOut: every voice of the pairs is
// SampleOscPlayedOut.
void FastSampleOscPairs(const XPatch& patch, XPatchWork* const* a, XPatchWork* const* b, float* const* outA,
                        float* const* outB, int32_t count, int32_t steps, bool playedOut);
