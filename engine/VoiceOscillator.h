// The voice oscillators and the sample oscillator.
//
// Each voice runs four oscillators, one per lane, computed together with
// four-lane SSE arithmetic.  An oscillator reads two sines of the arena's
// sine table, the second offset by the pulse width, bends each with its own
// self-feedback, and leak-integrates their weighted sum into a saw-like
// wave; hard sync restarts it at a multiple of the key frequency and phase
// modulation offsets both readings by the last output of any oscillator.
// The sample oscillator plays each lane's WAV slot at the oscillator's
// pitch, Upsample linear-interpolation sub-steps per engine frame through
// one to four anti-alias passes.
//
// Phases are unsigned 32-bit accumulators (2^32 = one cycle) that wrap.
// Frequencies and increments change only at the voice tick (every 8 frames);
// phases, sync, feedback, integration and the sample position run every
// engine frame.
//
// Threads: OscillatorTick, OscillatorSample, SampleOscTick and
// SampleOscSample run on the audio thread and touch only the voice and its
// patch; the note-on routines run there too (from the part's note-on).
// LoadPatchSample, UpdateSampleSlot and UpdateOscillatorPitch run on the GUI
// thread while the engine is locked.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "engine/PatchUnit.h"
#include "engine/SampleUnit.h"

// Fast power of two, four lanes: with b = AuxOscPitchExp and c = OscExpCurve,
// i = trunc(x) when b < 1 (exponential setting) else 0; r = x - i;
// result = (1 + b r + c r^2) x 2^i - 1.  x itself for b = 1, c = 0; about
// 2^x - 1 for the exponential setting.  2^i is added to the bit pattern; in
// exponential lanes x is first limited to -125..126 so that the exponent
// field cannot wrap (huge or NaN modulation gives a huge finite or tiny
// frequency, never a garbage bit pattern).
__m128 OscFastPower(__m128 x, __m128 b, __m128 c);

// f = f0 + span x fast 2^(OscPitchMod + PitchMod) with f0 = OscFreq and span
// = f0 where OscRangeMask is set, else AuxOscRange: the tick's frequency in
// Hz, shared by the oscillator and the sample oscillator.
__m128 OscModulatedFrequency(const XPatchWork& voice);

// 2^e per lane read from PitchTable with linear interpolation; e is limited
// to the table's -11..+11 octaves (a NaN reads 2^-11).
__m128 PitchPower(__m128 e);

// Note-on: OscKeyFactor, OscFreq and KeyFreq from KeyNote.
void OscillatorKeyPitch(PXPatchWork voice);
// OscillatorKeyPitch for a voice from ordinary (non-DSP) code, e.g. after an
// editor pitch change while the engine is locked.
void UpdateOscillatorPitch(PXPatchWork voice);
// Note-on and legato: phase restart per AuxOscStartPhase (a running phase
// keeps going with a small random offset) and all oscillator state cleared.
void OscillatorStart(PXPatchWork voice);
// Voice tick: OscStep, SyncStep, OscFeedbackAmount, OscBias and OscGain from
// OscFreq, the modulation fields and the voice's PitchMod.
void OscillatorTick(PXPatchWork voice);
// OscillatorTick with f = OscModulatedFrequency(voice) given (the voice
// tick computes it once for both oscillators).
void OscillatorTickAt(PXPatchWork voice, __m128 f);
// One engine frame: OscOut of the four oscillators.
void OscillatorSample(PXPatchWork voice);

// Voice tick of the sample oscillator: SampleInc = |f| x SampleStep.
void SampleOscTick(PXPatchWork voice);
// SampleOscTick with f = OscModulatedFrequency(voice) given.
void SampleOscTickAt(PXPatchWork voice, __m128 f);
// One engine frame of the sample oscillator: SampleOut.
void SampleOscSample(PXPatchWork voice);
// Note-on: the sample position and the anti-alias filter states become 0.
void VoiceClearBuffers(PXPatchWork voice);

// (Re)loads slot 1..4 of the patch from its SampleOscFile through the
// engine's sample list: releases the slot's sample, empties the slot in the
// patch and in every voice up to LastVoice, loads (slots 2 and 4 take the
// right channel of a stereo file) and on success fills the slot and calls
// UpdateSampleSlot.  Afterwards the patch's sample routine pointers are the
// sample routines when any slot holds data, else the empty routine.  A file
// that cannot be loaded leaves the slot empty (the loader reports it).
void LoadPatchSample(TSampleList& samples, PXPatch patch, int32_t slot);
void LoadPatchSample(XPlugin& effect, PXPatch patch, int32_t slot);
// The sample routine pointers from the slots' SampleData.
void SelectSampleRoutines(PXPatch patch);

// Slot 1..4 (other values: nothing): SampleLoopLength, the guard samples for
// the loop mode (only for a slot that holds data), and SampleStep =
// SampleFileRate / (EngineRate x OscCenterFreq x Upsample), 1.0 when that
// divisor is 0.
void UpdateSampleSlot(PXPatch patch, int32_t slot);
