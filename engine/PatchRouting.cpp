// Resolution of a voice's modulation codes into byte offsets from the arena
// base.  Sources and destinations are Singles: a slot reads the Single at its
// source offset and adds the change of its contribution to the Single at its
// destination offset.  Offset 0 is the work record's constant 0.0.
#include <cstddef>

#include "engine/PatchUnit.h"

// These hold per-code field positions: voice-record positions, except sources 47..62, which are
// work-record positions. An entry of 0 marks an unused code, and the lookups turn it into offset
// 0.
uint32_t MultiParamTable[MultiParamCodes];
uint32_t ModSourceTable[ModSourceCodes];
uint32_t ModDestTable[ModDestCodes];

namespace {

// Gives the byte position of lane l of a vector, or element l of a float array. For example,
// EnvOut lane 2 is offsetof(EnvOut) + 8.
constexpr uint32_t Lane(std::size_t field, int lane) { return static_cast<uint32_t>(field + 4 * lane); }

// Four consecutive codes from first for the four lanes of a vector field.
void SetLanes(uint32_t* table, int first, std::size_t field) {
  for (int l = 0; l < 4; ++l) table[first + l] = Lane(field, l);
}

// The arena offset of the voice record; adding a table entry to it gives the field's arena offset.
uint32_t VoiceOffset(PXPatchWork voice) { return voice->Patch->Memory->Offset(voice); }

}  // namespace

// The tables are cleared first, so codes that are never assigned read 0: MultiParam 0..4, source
// 28 and destination 0. Sources 1..24 are six four-lane outputs, 25..30 are voice scalars, and
// 31..46 are the ModOut slots.
void BuildParamTables() {
  for (auto& entry : MultiParamTable) entry = 0;
  SetLanes(MultiParamTable, 5, offsetof(XPatchWork, OscOut));

  for (auto& entry : ModSourceTable) entry = 0;
  SetLanes(ModSourceTable, 1, offsetof(XPatchWork, LfoOut));
  SetLanes(ModSourceTable, 5, offsetof(XPatchWork, EnvOut));
  SetLanes(ModSourceTable, 9, offsetof(XPatchWork, LfoOutMW));
  SetLanes(ModSourceTable, 13, offsetof(XPatchWork, LfoOutPressure));
  SetLanes(ModSourceTable, 17, offsetof(XPatchWork, EnvOutMW));
  SetLanes(ModSourceTable, 21, offsetof(XPatchWork, EnvOutPressure));
  ModSourceTable[25] = offsetof(XPatchWork, KeyFollow);
  ModSourceTable[26] = offsetof(XPatchWork, KeyTrack);
  ModSourceTable[27] = offsetof(XPatchWork, PitchFollow);
  ModSourceTable[28] = 0;  // reserved: constant 0
  ModSourceTable[29] = offsetof(XPatchWork, VelocityValue);
  ModSourceTable[30] = offsetof(XPatchWork, ReleaseVelocity);
  for (int k = 0; k < ModSlots; ++k) ModSourceTable[31 + k] = Lane(offsetof(XPatchWork, ModOut), k);
  // 47..62: the work record's AutoMod values, offsets from the arena base.
  for (int k = 0; k < 16; ++k) ModSourceTable[47 + k] = Lane(offsetof(XSynthWork, AutoMod), k);

  for (auto& entry : ModDestTable) entry = 0;
  const std::size_t lanes[] = {
      offsetof(XPatchWork, OscPitchMod),    offsetof(XPatchWork, OscLevelMod),
      offsetof(XPatchWork, OscMixMod),      offsetof(XPatchWork, CutoffMod),
      offsetof(XPatchWork, ResoMod),        offsetof(XPatchWork, GainMod),
      offsetof(XPatchWork, QompensateMod),  offsetof(XPatchWork, LevelMod),
      offsetof(XPatchWork, PanMod),         offsetof(XPatchWork, NoiseMixMod),
      offsetof(XPatchWork, LfoRateMod),     offsetof(XPatchWork, EnvRateMod),
      offsetof(XPatchWork, OscPWMod),       offsetof(XPatchWork, OscSyncMod),
      offsetof(XPatchWork, OscMorphMod),    offsetof(XPatchWork, OscSawShapeMod),
      offsetof(XPatchWork, OscSigma1Mod),   offsetof(XPatchWork, OscSigma2Mod)};
  // Code c maps to field (c - 1) / 4 of lanes, lane (c - 1) % 4; code 13 is CutoffMod lane 0.
  int code = 1;  // 1..72 in groups of four lanes
  for (std::size_t field : lanes) {
    SetLanes(ModDestTable, code, field);
    code += 4;
  }
  ModDestTable[73] = offsetof(XPatchWork, PitchMod);
  ModDestTable[74] = offsetof(XPatchWork, VolumeMod);
  SetLanes(ModDestTable, 75, offsetof(XPatchWork, SampleLevelMod));
  ModDestTable[79] = offsetof(XPatchWork, FiltersCutoffMod);
  ModDestTable[80] = offsetof(XPatchWork, FiltersResoMod);
}

uint32_t MultiParamOffset(PXPatchWork voice, int32_t code) {
  // Code 0, out-of-range codes and empty entries all give offset 0, so an unset FM input reads
  // 0.0.
  if (code < 1 || code >= MultiParamCodes || MultiParamTable[code] == 0) return 0;
  return VoiceOffset(voice) + MultiParamTable[code];
}

uint32_t ModSourceOffset(PXPatchWork voice, int32_t code) {
  const XGlobalMemory& memory = *voice->Patch->Memory;
  // This is tested before the range check, because 65535 lies past ModSourceCodes and would
  // otherwise give 0.
  if (code == ModSourceConstant) return static_cast<uint32_t>(offsetof(XSynthWork, VOne));
  // Controller codes count down from -1: -1 reads CtrlValue[0], and -129 reads CtrlValue[128],
  // pitch bend.
  if (code <= -1 && code >= -PatchCtrlCount) return memory.Offset(&voice->Patch->CtrlValue[-code - 1]);
  if (code < 1 || code >= ModSourceCodes || ModSourceTable[code] == 0) return 0;
  // AutoMod entries are already arena offsets, so no voice offset is added.
  if (code >= 47) return ModSourceTable[code];
  return VoiceOffset(voice) + ModSourceTable[code];
}

uint32_t ModDestOffset(PXPatchWork voice, int32_t code) {
  // An unknown destination lands on this voice's VoidDest instead of 0, so every destination is a
  // Single that the voice owns.
  if (code < 1 || code >= ModDestCodes || ModDestTable[code] == 0)
    return VoiceOffset(voice) + static_cast<uint32_t>(offsetof(XPatchWork, VoidDest));
  return VoiceOffset(voice) + ModDestTable[code];
}

void ApplyModDelta(PXPatch patch, uint32_t offset, float& contribution) {
  // Offset 0 is the shared constant, which no contribution may change. A freshly zeroed voice has
  // only zero offsets, so its first routing skips this step.
  if (offset == 0) return;
  *static_cast<float*>(patch->Memory->At(offset)) -= contribution;
  contribution = 0.0f;
}

// For each slot, the old contribution is removed from the old destination before the new
// destination is stored. Storing first would leave that amount on a Single the slot no longer
// tracks. k = 4g + l visits each of the 16 slots once.
void RouteVoiceModulation(PXPatchWork voice) {
  XPatchWork& v = *voice;
  const PXPatch patch = v.Patch;
  for (int l = 0; l < 4; ++l) {
    v.OscFMSource[l] = MultiParamOffset(voice, patch->AuxOscFMInput1[l]);
    for (int g = 0; g < 4; ++g) {
      const int k = 4 * g + l;
      v.ModSrcOffset[k] = ModSourceOffset(voice, patch->ModSource[k]);
      ApplyModDelta(patch, v.ModDstOffset[k], v.ModOut[k]);
      v.ModDstOffset[k] = ModDestOffset(voice, patch->ModDest[k]);
      v.MidiSrcOffset[k] = ModSourceOffset(voice, patch->MidiModSource[k]);
      ApplyModDelta(patch, v.MidiDstOffset[k], v.MidiOut[k]);
      v.MidiDstOffset[k] = ModDestOffset(voice, patch->MidiModDest[k]);
    }
  }
  v.AmpSource = ModSourceOffset(voice, patch->VolumeModSource);
}
