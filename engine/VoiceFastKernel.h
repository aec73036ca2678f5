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
// in the list; adds each frame's voice mix to list.Mix[frame] in the
// list's order.  The state is loaded from the voice records once and
// stored back once.
void FastRenderVoices(const XPatch& patch, TFastVoiceList& list, int32_t subSamples, int32_t frames);

// FastRenderVoices with four voices per AVX-512 register (VoiceFastWide.cpp);
// only on a CPU where WideVoicePathAvailable().
void WideRenderVoices(const XPatch& patch, TFastVoiceList& list, int32_t subSamples, int32_t frames);

// The lanes of one slot of the sample oscillators computed together: lane i
// is the slot's lane of Lane[i].Voice, its output of sub-sample j goes to
// Lane[i].Out[SampleRowFloats j] (the rows of TFastVoiceList::SampleRows).
// Lanes past Count repeat the last one.
constexpr int32_t SamplePackLanes = 16;
constexpr int32_t SampleRowFloats = 4 * PatchVoiceCount;
struct TSampleLane {
  XPatchWork* Voice;
  float* Out;
};
struct TSamplePack {
  int32_t Slot;   // 0..3
  int32_t Count;  // 1..SamplePackLanes distinct lanes
  // The slot keeps a zero input at +0 through its sections (gain neither
  // negative nor NaN, finite coefficients).
  bool ZeroStaysZero;
  TSampleLane Lane[SamplePackLanes];
};

// SampleOscSample of steps sub-samples for the lanes of the packs of 8
// lanes, one pack per AVX2 register (every lane is computed on its own in
// the SSE routine, so lanes of any voices can share a register): the
// playing packs and the played-out ones (every lane at its end without
// loop, reading +0 there: only its anti-alias sections run).
void FastSamplePacks(const XPatch& patch, const TSamplePack* playing, int32_t playingCount,
                     const TSamplePack* playedOut, int32_t playedOutCount, int32_t steps);
// The same with packs of 16 lanes in AVX-512 registers (VoiceFastWide.cpp);
// only on a CPU where WideVoicePathAvailable().
void WideSamplePacks(const XPatch& patch, const TSamplePack* playing, int32_t playingCount,
                     const TSamplePack* playedOut, int32_t playedOutCount, int32_t steps);
