// The editor's parameter change hooks: what an edit recomputes in the
// patch's derived values and the sounding voices.
//
// A parameter control stores its own value into the patch; the hooks (the
// TEditorForm members of the "change hooks" section, attached to the
// binders' OnStore and OnLoad callbacks by the page tables) then bring the
// derived fields and the voices up to date, so that an edit is heard at
// once.  Hooks that change what the audio thread walks through (routing
// offsets, arena table offsets, envelope jumps, the voice count, the part's
// notes) run under the engine lock; the others write each derived field
// once, as one whole 32-bit value, so that a block rendered at the same
// moment sees either the old or the new value of every field.
//
// Lanes and slots.  The lane of a per-layer control (oscillator, filter,
// LFO or envelope 1..4) and the row or slot of an envelope or matrix list
// come from the byte offset of the field the binder is bound to: vector
// fields are 16-byte aligned in the patch, so the lane is the offset's
// position inside its 16 bytes, the envelope row its distance from the
// row base in 16-byte steps, and the matrix slot its distance from the
// slot array in 4-byte steps.
#pragma once

#include "engine/PatchUnit.h"

// LfoSpeed of each lane from LfoRate: the rate itself when the LFO is free
// running; 1 / rate (0 for a rate of 0) when it is clocked, the rate then
// being whole notes per cycle.
void UpdateLfoSpeeds(PXPatch patch);
