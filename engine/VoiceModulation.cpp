// Voice start, legato and release, the matrices and the shape lists.
#include "engine/VoiceModulation.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>

#include "engine/VoiceFilter.h"
#include "engine/VoiceModulationLanes.h"
#include "engine/VoiceOscillator.h"

using namespace ModLanes;

namespace {

// Turns the table's byte offset within the memory arena into a count of floats; for example, a
// table 4096 bytes in gives 1024.
int32_t TableFloats(const XGlobalMemory& memory, const float* table) {
  return static_cast<int32_t>(memory.Offset(table) / 4);
}

// Key, zone and velocity values of a voice starting note n at velocity v.
void SetKeyValues(XPatchWork& v, int32_t note, int32_t velocity) {
  const XPatch& p = *v.Patch;
  v.SustainHeld = 0;
  v.Note = note;
  v.Velocity = velocity;
  v.TickCountdown = 0;
  const __m128 n = _mm_set1_ps(static_cast<float>(note));
  const __m128 vel = _mm_set1_ps(static_cast<float>(velocity));
  Store(v.KeyNote, n);
  // A lane's mask is all ones only when the note lies within NoteLow..NoteHigh and the velocity
  // within VelocityLow..VelocityHigh, both inclusive. For example, note 60 with range 48..72 and
  // velocity 100 with range 1..127 sets the lane; note 40 clears it.
  const __m128 zone =
      _mm_and_ps(_mm_and_ps(_mm_cmple_ps(Load(p.NoteLow), n), _mm_cmple_ps(n, Load(p.NoteHigh))),
                 _mm_and_ps(_mm_cmple_ps(Load(p.VelocityLow), vel), _mm_cmple_ps(vel, Load(p.VelocityHigh))));
  _mm_store_ps(reinterpret_cast<float*>(v.ZoneMask.v), zone);

  const float key = static_cast<float>(note) * Inv128;
  v.KeyFollow = key;
  // KeyTrack maps key 0.5 to 0, key 0 to -1 and key 1 to +1.
  v.KeyTrack = (key - 0.5f) * 2.0f;
  // The note is clamped before indexing, so notes outside 0..NotePitchCount-1 read the end entries
  // of NotePitch.
  v.PitchFollow = NotePitch[std::clamp(note, 0, NotePitchCount - 1)] * std::bit_cast<float>(InvNotePitch127Bits);
  const float velocityValue = static_cast<float>(velocity) * Inv127;
  v.VelocityValue = velocityValue;
  Store(v.CutoffVelocity, _mm_mul_ps(Load(p.FilterVelocity), _mm_set1_ps(velocityValue)));
  v.VelocityGain = velocityValue * p.VolumeVelocity;
  v.ReleaseVelocity = 0.0f;
}

float& ArenaSingle(const XGlobalMemory& memory, uint32_t offset) { return *static_cast<float*>(memory.At(offset)); }

// One matrix: for every group of four slots up to the last one in use that
// has a destination, contribution = source x amount, and the destination
// gets the change since the last evaluation.  All four sources are read
// before any destination of the group is written.
void RunMatrix(const XGlobalMemory& memory, int32_t lastGroup, const uint32_t (&groupOn)[4],
               const uint32_t (&source)[ModSlots], const float (&amount)[ModSlots], float (&out)[ModSlots],
               const uint32_t (&dest)[ModSlots]) {
  // A group runs only while its first slot 4g is no greater than lastGroup, so lastGroup 5 runs
  // groups 0 and 1. There are never more than four groups.
  for (int g = 0; g < 4 && 4 * g <= lastGroup; ++g) {
    // A switched-off group keeps its out values and leaves its destinations untouched.
    if (groupOn[g] == 0) continue;
    const int k = 4 * g;
    const __m128 src = _mm_setr_ps(ArenaSingle(memory, source[k]), ArenaSingle(memory, source[k + 1]),
                                   ArenaSingle(memory, source[k + 2]), ArenaSingle(memory, source[k + 3]));
    const __m128 product = _mm_mul_ps(src, _mm_load_ps(amount + k));
    alignas(16) float delta[4];
    // Only the change since the last evaluation reaches the destination, so other writers to the
    // same Single keep their share. If a product moves from 0.3 to 0.5, the destination gains 0.2;
    // this needs out to match what was already added.
    _mm_store_ps(delta, _mm_sub_ps(product, _mm_load_ps(out + k)));
    _mm_store_ps(out + k, product);
    // Two slots of one group with the same destination both add their deltas.
    for (int j = 0; j < 4; ++j) ArenaSingle(memory, dest[k + j]) += delta[j];
  }
}

void ClearMatrix(const XGlobalMemory& memory, const uint32_t (&dest)[ModSlots], float (&out)[ModSlots]) {
  for (int k = 0; k < ModSlots; ++k) {
    // Destinations are zeroed outright rather than reduced by out, so anything else summed into
    // them is cleared too.
    if (dest[k] != 0) ArenaSingle(memory, dest[k]) = 0.0f;  // offset 0 is the constant 0
    out[k] = 0.0f;
  }
}

}  // namespace

// Shape index layout: 0..3 are the four basic waves, 4..13 are LogTables[1..10], 14..23 are
// ExpTables[1..10] and 24 is tanh. Each entry is a float index into the arena.
void BuildLfoShapeOffsets(XGlobalMemory& memory) {
  int32_t* shape = memory.LfoShapes;
  shape[0] = TableFloats(memory, memory.SineTable);
  shape[1] = TableFloats(memory, memory.SawTable);
  shape[2] = TableFloats(memory, memory.SquareTable);
  shape[3] = TableFloats(memory, memory.TriangleTable);
  for (int l = 1; l <= 10; ++l) {
    shape[3 + l] = TableFloats(memory, memory.LogTables[l]);
    shape[13 + l] = TableFloats(memory, memory.ExpTables[l]);
  }
  shape[24] = TableFloats(memory, memory.TanhTable);
}

// Shape index layout: 0 is the ramp, 1..10 are LogTables[1..10], 11..20 are ExpTables[1..10] and
// 21 is tanh.
void BuildEnvelopeShapeOffsets(XGlobalMemory& memory) {
  int32_t* shape = memory.EnvShapes;
  shape[0] = TableFloats(memory, memory.RampTable);
  for (int l = 1; l <= 10; ++l) {
    shape[l] = TableFloats(memory, memory.LogTables[l]);
    shape[10 + l] = TableFloats(memory, memory.ExpTables[l]);
  }
  shape[21] = TableFloats(memory, memory.TanhTable);
}

// SetKeyValues must come first, because pitch and key tracking read KeyNote. ModMatrixReset zeroes
// the last-envelope values, so the first tick adds the full envelope contribution.
void VoiceNoteOn(PXPatchWork voice, int32_t note, int32_t velocity) {
  SetKeyValues(*voice, note, velocity);
  OscillatorKeyPitch(voice);
  FilterKeyTrack(voice);
  ModMatrixReset(voice);
  EnvelopeStart(voice);
  LfoStart(voice);
  OscillatorStart(voice);
  VoiceClearBuffers(voice);
  FilterStart(voice);
}

// Differs from VoiceNoteOn only in the envelope and filter starts, which may keep running state.
void VoiceLegato(PXPatchWork voice, int32_t note, int32_t velocity) {
  SetKeyValues(*voice, note, velocity);
  OscillatorKeyPitch(voice);
  FilterKeyTrack(voice);
  ModMatrixReset(voice);
  EnvelopeLegatoStart(voice);
  LfoStart(voice);
  OscillatorStart(voice);
  VoiceClearBuffers(voice);
  FilterLegatoStart(voice);
}

// While Sustain is on, a release only records the hold; a later call with Sustain off releases.
// The release velocity is taken only when no hold is pending, so 127 gives 1.0, while a held note
// keeps its earlier value.
void VoiceRelease(PXPatchWork voice, int32_t releaseVelocity) {
  XPatchWork& v = *voice;
  const int32_t sustain = v.Patch->Sustain;
  if (sustain != 0) {
    v.SustainHeld = sustain;
    return;
  }
  if (v.SustainHeld == 0) v.ReleaseVelocity = static_cast<float>(releaseVelocity) * Inv127;
  EnvelopeRelease(voice);
  v.SustainHeld = 0;
}

void ModMatrixReset(PXPatchWork voice) {
  XPatchWork& v = *voice;
  const XGlobalMemory& memory = *v.Patch->Memory;
  ClearMatrix(memory, v.ModDstOffset, v.ModOut);
  ClearMatrix(memory, v.MidiDstOffset, v.MidiOut);
  Store(v.EnvPitchLast, _mm_setzero_ps());
  Store(v.EnvCutoffLast, _mm_setzero_ps());
  Store(v.OscPitchMod, _mm_setzero_ps());
  Store(v.CutoffMod, _mm_setzero_ps());
}

// Envelope routes use the same delta scheme: with env 0.5 and amount 2 after a previous 0.8,
// OscPitchMod gains 0.2.
void ModMatrixTick(PXPatchWork voice) {
  XPatchWork& v = *voice;
  const XPatch& p = *v.Patch;
  const __m128 env = Load(v.EnvOut);
  const __m128 pitch = _mm_mul_ps(env, Load(p.AuxOscModAmount));
  Store(v.OscPitchMod, _mm_add_ps(Load(v.OscPitchMod), _mm_sub_ps(pitch, Load(v.EnvPitchLast))));
  Store(v.EnvPitchLast, pitch);
  const __m128 cutoff = _mm_mul_ps(env, Load(p.FilterModAmount));
  Store(v.CutoffMod, _mm_add_ps(Load(v.CutoffMod), _mm_sub_ps(cutoff, Load(v.EnvCutoffLast))));
  Store(v.EnvCutoffLast, cutoff);
  RunMatrix(*p.Memory, p.ModLastGroup, p.ModGroupOn, v.ModSrcOffset, p.ModAmount, v.ModOut, v.ModDstOffset);
}

// The MIDI matrix runs with its own slots, amounts and out values, independent of ModMatrixTick.
void MidiModMatrixTick(PXPatchWork voice) {
  XPatchWork& v = *voice;
  const XPatch& p = *v.Patch;
  RunMatrix(*p.Memory, p.MidiModLastGroup, p.MidiModGroupOn, v.MidiSrcOffset, p.MidiModAmount, v.MidiOut,
            v.MidiDstOffset);
}
