// The AVX-512 kernel of the fast voice path: the oscillators and filters
// of VoiceFastLanes.h with four voices per 16-lane register.  Compiled for
// AVX-512 by the target pragma below (and -ffp-contract=off), after every
// header with outside linkage, so nothing of it runs unless the caller
// checked WideVoicePathAvailable().
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "engine/PatchUnit.h"
#include "engine/VoiceFast.h"
#include "engine/VoiceFastKernel.h"

// Clang does not take the GCC target pragma: it gives every function
// defined below the same target through an attribute.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512dq"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512dq")
// GCC 12's 512-bit intrinsics fill their unused pass-through operand with a
// self-initialised placeholder, which the uninitialised-value warnings
// report at every inlined call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define MORLIX_LANES_512
#include "engine/VoiceFastLanes.h"

namespace {

// Sets of four voices rendered in lockstep: four on x86-64 (sixteen voices
// in one stream: the filter loop is bound by its latency, so overlapping
// more chains outweighs the spills), one on i386 (eight vector registers).
#if defined(MORLIX_FUZZ_BUILD)
constexpr int WideGroupSets = 1;  // as the 8-lane kernel's fuzz build
#elif MORLIX_BITS == 64
constexpr int WideGroupSets = 4;
#else
constexpr int WideGroupSets = 1;
#endif

}  // namespace

void WideRenderVoices(const XPatch& patch, TFastVoiceList& list, int32_t subSamples, int32_t frames) {
  RenderList<TLanes16, WideGroupSets>(patch, list, subSamples, frames);
}

void WideSamplePacks(const XPatch& patch, const TSamplePack* playing, int32_t playingCount,
                     const TSamplePack* playedOut, int32_t playedOutCount, int32_t steps) {
  SamplePackList<TLanes16>(patch, playing, playingCount, playedOut, playedOutCount, steps);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif
