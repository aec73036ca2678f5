// The ranges every patch value is held to before anything derives from it.
//
// Table values (LFO shapes 0..24, envelope curves 0..21, envelope steps
// within rows 0..5, filter types 0..8, FM inputs, note centres 0..136,
// Upsample 1..32, SampleFilter 0..3, Oversample 0..1, LfoQuantize 0..8191)
// are held to what their tables allow.  Every Single that feeds a
// coefficient, a recursion or a gain is held to a range in which the engine
// stays finite: the editor's extended range where the editor gives one,
// else a range the engine tests render finite (wider than the editor's
// where a wider value is meaningful, the editor's own for recursive
// coefficients: LfoSmooth 0..0.99999, FilterQompensate 0..1, DelayDamp 0..1,
// delay feedback -0.99..0.99).  A Single that is no finite number takes the
// patch default.  The derivations add the rate-dependent half: the one-pole
// coefficients OscDCCoef and DCCoef are held to 0..1 and the resonance
// loop's low-cut ratio BaseRatio to at most 2, whatever the rates.
//
// The same limits apply to every way a value enters a patch: the patch file
// and the wider module format (LoadPatch), a chunk (which loads a file) and
// a parameter set by index or name (LimitPatchSingle).
#pragma once

#include <cstddef>

#include "engine/PatchUnit.h"

struct TPatchSingleRange {
  const char* Name;    // the field's patch key
  std::size_t Offset;  // byte position of its first Single in XPatch
  int Count;           // Singles in the field (lanes, rows x lanes, slots)
  float Min, Max;
};

// Every range-held Single field, in patch-file order.
const TPatchSingleRange* PatchSingleRanges(std::size_t& count);
// The range of the Single at byte position offset of XPatch, nil when the
// field is not range-held.
const TPatchSingleRange* FindPatchSingleRange(std::size_t offset);

// The value for the Single at byte position offset: clamped to its range; a
// non-finite value becomes fallback (the patch default).
float LimitPatchSingle(std::size_t offset, float value, float fallback);

// Holds every value of the patch to its range (see above).
void LimitPatchValues(PXPatch patch);

// A patch record holding the defaults (InitPatch), outside the arena: no
// strings, no samples, no voices.
struct TScratchPatch {
  TScratchPatch();
  ~TScratchPatch();
  TScratchPatch(const TScratchPatch&) = delete;
  TScratchPatch& operator=(const TScratchPatch&) = delete;
  PXPatch Patch = nullptr;
};
