// The AVX2 kernel of the fast voice path: the oscillators and filters of
// VoiceFastLanes.h with two voices per 8-lane register, and the sample
// oscillator with eight lanes of one slot per register (positions in double
// precision, four per register).  Compiled for AVX2 by the target pragma
// below (and -ffp-contract=off), after every header with outside linkage,
// so nothing of it runs unless the caller checked FastVoicePathAvailable().
#include "engine/VoiceFastKernel.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "engine/PatchUnit.h"
#include "engine/VoiceFast.h"

// Clang does not take the GCC target pragma: it gives every function
// defined below the same target through an attribute.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "engine/VoiceFastLanes.h"

namespace {

// Pairs rendered in lockstep (the i386 build has only eight vector
// registers, so fewer; the fuzz build one, see VoiceFastLanes.h).
#if defined(MORLIX_FUZZ_BUILD)
constexpr int32_t FastGroupPairs = 1;
#elif MORLIX_BITS == 64
constexpr int32_t FastGroupPairs = 4;
#else
constexpr int32_t FastGroupPairs = 2;
#endif

}  // namespace

void FastRenderVoices(const XPatch& patch, TFastVoiceList& list, int32_t subSamples, int32_t frames) {
  RenderList<TLanes8, FastGroupPairs>(patch, list, subSamples, frames);
}

void FastSamplePacks(const XPatch& patch, const TSamplePack* playing, int32_t playingCount,
                     const TSamplePack* playedOut, int32_t playedOutCount, int32_t steps) {
  SamplePackList<TLanes8>(patch, playing, playingCount, playedOut, playedOutCount, steps);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
