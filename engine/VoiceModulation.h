// Voice modulation: the four LFOs and four envelopes of a voice, the part
// LFO phase, the two fixed envelope routings, the modulation matrix and the
// MIDI modulation matrix, and the voice start, legato and release routines
// that reset all of it.
//
// Lanes.  LFO l and envelope l live in lane l of the voice's vectors and run
// together as one four-lane SSE computation at the voice tick (every
// TickReload + 1 = 8 engine frames).  Envelope 4 (lane 3) is the amplitude
// envelope: its segment value (16 x row) is the voice state, and the voice
// goes idle when it enters row 5 (80).
//
// Additive modulation.  Every destination is a Single of the voice (or of
// the arena) that sums contributions.  A slot keeps its last contribution
// (ModOut / MidiOut) and adds only the change, d = amount x source - last,
// so no destination is ever rebuilt from scratch; the fixed routings do the
// same with EnvPitchLast and EnvCutoffLast.  Sources and destinations are
// addressed by the byte offsets from the arena base that the patch's routing
// helpers resolve (RouteVoiceModulation).
//
// LFO.  Phase p in [0, 1) cycles; per tick it advances by
//   step = LfoSpeed x T            (free, LfoSpeed in Hz)
//   step = LfoSpeed x W x T        (clocked, LfoSpeed in cycles per whole note)
// with T = TickSeconds and W = tempo in whole notes per second (bpm / 240),
// plus LfoRateMod x TickMilliseconds.  The wave is read from the shape table
// at the old phase, scaled, given the sample-and-hold part LfoHold x
// LfoRandom, clamped to [LfoMin, LfoMax], offset, then smoothed by the
// one-pole follower y = (1 - s) state, state = x + s state, and faded in
// linearly over LfoFadeIn seconds.
//
// Envelope.  Each row (segment) runs a position from 0 to 1 at EnvRate per
// second (EnvInc = min(rate x T, 1) per tick) along its curve table:
//   EnvOut = curve(pos) x EnvDelta + EnvStart,
// from the level reached at the row's start to the row's EnvLevel.  When the
// position passes 1 the segment moves by the row's EnvStep (16 = next row,
// 0 = repeat, negative = back).  Rate 0 holds a row.
//
// Threads: every routine here runs on the audio thread (ticks in the block
// loop, voice routines from the part's MIDI handlers); the shape builders
// run once at engine start.
#pragma once

#include <cstdint>

#include "engine/DspUnit.h"
#include "engine/PatchUnit.h"

// The shape lists of the arena (LfoShapes, EnvShapes) as table offsets in
// floats from the arena base.  LFO: 0 sine, 1 saw, 2 square, 3 triangle,
// 4..13 Log 1..10, 14..23 Exp 1..10, 24 tanh.  Envelope: 0 linear ramp,
// 1..10 Log 1..10, 11..20 Exp 1..10, 21 tanh.  The tables must exist
// (XGlobalMemory::InitTables).
void BuildLfoShapeOffsets(XGlobalMemory& memory);
void BuildEnvelopeShapeOffsets(XGlobalMemory& memory);

// A voice starts note n (0..127) with velocity v (1..127): key values, zone
// mask, velocity values, oscillator and filter key tracking, matrix reset,
// envelope, LFO, oscillator and filter start.  The voice ticks in the next
// frame.
void VoiceNoteOn(PXPatchWork voice, int32_t note, int32_t velocity);
// As VoiceNoteOn, but the envelopes and filters continue from their
// current levels where the patch asks for it (EnvDeclick, FilterDeclick).
void VoiceLegato(PXPatchWork voice, int32_t note, int32_t velocity);
// Note-off with release velocity r (0..127).  With the sustain pedal down
// the voice is only marked held (SustainHeld); otherwise the envelopes enter
// their release row.  A held voice keeps the release velocity of its key.
void VoiceRelease(PXPatchWork voice, int32_t releaseVelocity);

// Every destination of both matrices becomes 0, every contribution 0, and
// the fixed routings' contributions and targets (OscPitchMod, CutoffMod) 0.
void ModMatrixReset(PXPatchWork voice);

void LfoStart(PXPatchWork voice);
// One voice tick of the four LFOs; also computes EnvInc for EnvelopeTick.
void LfoTick(PXPatchWork voice);
// Every engine frame: every TickReload + 1 frames the part LFO phase
// advances by PartLfoStep (wrapped to (-1, 1)).
void PartLfoTick(PXPatch patch);

void EnvelopeStart(PXPatchWork voice);
void EnvelopeLegatoStart(PXPatchWork voice);
void EnvelopeRelease(PXPatchWork voice);
// One voice tick of the four envelopes (after LfoTick).
void EnvelopeTick(PXPatchWork voice);

// The fixed routings and the modulation matrix, at the voice tick.
void ModMatrixTick(PXPatchWork voice);
// The MIDI modulation matrix, at the control tick.
void MidiModMatrixTick(PXPatchWork voice);
