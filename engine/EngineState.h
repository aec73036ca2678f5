// Clearing the engine's run-time state: everything a non-finite sample can
// get stuck in.
//
// Recursive state keeps what it holds: one NaN or infinity in the history
// of the engine decimator, a voice's oscillator or filter states, a delay
// line or the output DC blocker stays there and poisons every later sample.
// These routines clear that state.  They allocate nothing and take no lock,
// so the renderer may call them on the audio thread; elsewhere the caller
// holds the engine lock.  Every render path (the SSE path and any faster
// one) uses these same routines on the same records.
//
// Which routine where:
//   ClearEngineState      the renderer's last guard and a sample-rate change:
//                         all voices idle and cleared, the part's state
//                         (DC blocker, mix, delay lines) and the decimator.
//   ClearPatchState       voice reset: the part's state and the decimator,
//                         the voices are cleared by the caller.
//   ClearNonFiniteState   a patch load and all-notes-off: only the pieces
//                         that hold a non-finite value, so that releasing
//                         notes and delay tails ring on as they should.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/PatchUnit.h"

// Zeroes the decimator's history; its coefficients stay.
void ClearDownsampler(PDownsampler state);

// The voice idle with all its state cleared (InitVoice), and its
// allocation fields (Age, Note, Velocity) 0.
void ClearVoiceState(PXPatch patch, PXPatchWork voice);

// The part's own state: DC blocker, voice mix, the delay's lines, states and
// last outputs, and the decimator of the patch's arena.
void ClearPatchState(PXPatch patch);

// ClearPatchState and every voice of the patch cleared and idle.
void ClearEngineState(PXPatch patch);

// Clears what holds a non-finite value: a voice whose state is not finite
// (made idle and cleared), the decimator, the DC blocker and the delay
// (states and outputs, and the lines while the delay runs) each when any
// of its values is not finite.
// True when anything was cleared.
bool ClearNonFiniteState(PXPatch patch);

// True when every value is a finite number.
bool AllFinite(const float* values, std::size_t count);
// True when every Single state field of the voice is finite (phases,
// offsets and masks are not numbers and are not looked at).
bool VoiceStateFinite(const XPatchWork& voice);
