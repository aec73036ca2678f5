/*
 * Holds a patch's values to ranges in which the engine stays finite. Ranges lists each range-held
 * Single field with its byte offset and Single count. That one table drives both the per-value
 * limit for a parameter set by offset and the whole-patch pass. The whole-patch pass first fixes
 * the integer table codes and AuxOscPitchExp in code. It then walks every Single of every range
 * against a TScratchPatch of defaults, which lives in zero-filled, 16-byte aligned heap memory
 * outside the arena.
 */
#include "engine/PatchLimits.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/VoiceOscillator.h"

namespace {

// Count is the field's size in 4-byte Singles: a float gives 1, ModAmount[16] gives 16, EnvTime
// gives rows times lanes. The lookups step through these 4 × Count bytes.
#define RANGE(field, low, high) \
  TPatchSingleRange { #field, offsetof(XPatch, field), static_cast<int>(sizeof(XPatch::field) / 4), low, high }

constexpr float Gain = 8.0f;         // the editor's extended range of levels and amounts
constexpr float Semitones = 120.0f;  // transpositions, as Semitone's extended range
// This is the top index of the note pitch table, so a clamped AuxOscCenter stays a valid index
// when it is truncated for the OscCenterFreq lookup.
constexpr float Center = static_cast<float>(NotePitchCount - 1);

const TPatchSingleRange Ranges[] = {
    // [AuxOsc.n]
    RANGE(AuxOscSemitone, -Semitones, Semitones),
    RANGE(AuxOscDetune, -Semitones, Semitones),
    RANGE(AuxOscFixedFreq, 0.0f, 24000.0f),  // the highest note frequency
    RANGE(AuxOscRange, 0.0f, 12543.854f),
    RANGE(AuxOscCenter, 0.0f, Center),
    RANGE(AuxOscTracking, -Gain, Gain),
    RANGE(AuxOscPW, -Gain, Gain),
    RANGE(AuxOscSync, 0.0f, 8.0f),
    RANGE(AuxOscLevel, -Gain, Gain),
    RANGE(AuxOscSawShape, 0.0f, 1.0f),
    RANGE(AuxOscSawSigma1, -Gain, Gain),
    RANGE(AuxOscSawSigma2, -Gain, Gain),
    RANGE(AuxOscMorph, -2.0f, 2.0f),
    RANGE(AuxOscDCFilter, 0.0f, 0.1f),
    RANGE(AuxOscFMLevel1, -Gain, Gain),
    RANGE(AuxOscMix, -Gain, Gain),
    // [SampleOsc.n], [Noise.n]
    RANGE(SampleOscLevel, -Gain, Gain),
    RANGE(NoiseMix, -Gain, Gain),
    // [Filter.n]
    RANGE(FilterCutoff, 0.0f, 20000.0f),
    RANGE(FilterVelocity, -Gain, Gain),
    RANGE(FilterRange, 0.0f, 20000.0f),
    RANGE(FilterCenter, 0.0f, Center),
    RANGE(FilterTracking, -Gain, Gain),
    RANGE(FilterReso, 0.0f, Gain),
    RANGE(FilterGain, -Gain, Gain),
    RANGE(FilterQompensate, 0.0f, 1.0f),
    RANGE(FilterPole0, -Gain, Gain),
    RANGE(FilterPole1, -Gain, Gain),
    RANGE(FilterPole2, -Gain, Gain),
    RANGE(FilterPole3, -Gain, Gain),
    RANGE(FilterPole4, -Gain, Gain),
    RANGE(FilterPole1Init, -Gain, Gain),
    RANGE(FilterLevel, -Gain, Gain),
    RANGE(FilterPan, -Gain, Gain),
    // [LFO.n]
    RANGE(LfoRate, 0.0f, 1000.0f),
    RANGE(LfoLevel, -Gain, Gain),
    RANGE(LfoRandom, -Gain, Gain),
    RANGE(LfoOffset, -Gain, Gain),
    RANGE(LfoSmooth, 0.0f, 0.99999f),
    RANGE(LfoFadeIn, 0.0f, 100.0f),
    // [Env.n]: a negative time holds the segment; -1 stands for all of them.
    RANGE(EnvTime, -1.0f, 1000.0f),
    RANGE(EnvLevel, -Gain, Gain),
    // [EnvMod.n], matrices
    RANGE(AuxOscModAmount, -Gain, Gain),
    RANGE(FilterModAmount, -Gain, Gain),
    RANGE(ModAmount, -Gain, Gain),
    RANGE(MidiModAmount, -Gain, Gain),
    // [Voice]
    RANGE(Volume, -Gain, Gain),
    RANGE(VolumeModAmount, -Gain, Gain),
    RANGE(VolumeVelocity, -Gain, Gain),
    // [Delay]
    RANGE(DelayWet, -Gain, Gain),
    RANGE(DelayDry, -Gain, Gain),
    RANGE(DelayTimeL, 0.0f, 1.0f),
    RANGE(DelayTimeR, 0.0f, 1.0f),
    RANGE(DelayFeedbackL, -0.99f, 0.99f),
    RANGE(DelayFeedbackR, -0.99f, 0.99f),
    RANGE(DelayDamp, 0.0f, 1.0f),
    RANGE(DelayStereoWidth, -Gain, Gain),
    RANGE(DelayInput, -Gain, Gain),
    RANGE(DelayMix, -Gain, Gain),
    RANGE(DelayRouting, 0.0f, 1.0f),
    RANGE(AuxDelayWet, -Gain, Gain),
    RANGE(AuxDelayDry, -Gain, Gain),
    RANGE(AuxDelayTimeL, 0.0f, 1.0f),
    RANGE(AuxDelayTimeR, 0.0f, 1.0f),
    RANGE(AuxDelayFeedbackL, -0.99f, 0.99f),
    RANGE(AuxDelayFeedbackR, -0.99f, 0.99f),
    RANGE(AuxDelayDamp, 0.0f, 1.0f),
    RANGE(AuxDelayStereoWidth, -Gain, Gain),
    RANGE(AuxDelayInput, -Gain, Gain),
    RANGE(AuxDelayMix, -Gain, Gain),
};

#undef RANGE

int32_t ClampInt(int32_t value, int32_t low, int32_t high) { return std::min(std::max(value, low), high); }

// A byte offset into XPatch, read as a float pointer. The offsets come from Ranges, so each one
// lands on a Single.
float* SingleAt(PXPatch patch, std::size_t offset) {
  return reinterpret_cast<float*>(reinterpret_cast<char*>(patch) + offset);
}

// An out-of-table code falls back to a default or is capped. LfoShape, FilterType and
// AuxOscFMInput1 fall back to 0, and EnvCurve falls back to 5, the curve InitEnvelopes sets.
// LfoQuantize, Oversample, SampleFilter and Upsample are capped.
void LimitTableValues(XPatch& p) {
  constexpr float One = 1.0f;
  for (int l = 0; l < 4; ++l) {
    if (p.LfoShape[l] > 24) p.LfoShape[l] = 0;
    if (p.LfoQuantize[l] > 8191) p.LfoQuantize[l] = 8191;
    if (p.FilterType[l] > 8) p.FilterType[l] = 0;
    if (p.AuxOscFMInput1[l] < 0 || p.AuxOscFMInput1[l] >= MultiParamCodes) p.AuxOscFMInput1[l] = 0;
    // A word that holds a Single: a bit pattern that is no finite number
    // becomes the linear setting.
    if (!std::isfinite(p.AuxOscPitchExp[l])) p.AuxOscPitchExp[l] = One;
    for (int s = 0; s < EnvRows; ++s) {
      if (p.EnvCurve[s][l] > 21) p.EnvCurve[s][l] = 5;
      // Jumps are counted in stages here. Row s may move back at most s rows and forward up to row
      // 5: row 2 allows -2..3, so a 7 becomes 3.
      p.EnvStep[s][l] = ClampInt(p.EnvStep[s][l], -s, EnvRows - 1 - s);  // stages
    }
  }
  if (p.Oversample > 1) p.Oversample = 1;
  p.Upsample = std::clamp<uint32_t>(p.Upsample, 1, 32);
  if (p.SampleFilter > 3) p.SampleFilter = 3;
}

}  // namespace

// aligned_alloc needs a size that is a multiple of the alignment, which the header's sizeof % 16
// assertion guarantees. Zeroing the record first means InitPatch finds no SampleData and a null
// Strings, and skips both. Memory, Work and Delay stay null.
TScratchPatch::TScratchPatch() {
  void* block = std::aligned_alloc(alignof(XPatch), sizeof(XPatch));
  if (!block) throw std::bad_alloc();
  std::memset(block, 0, sizeof(XPatch));
  Patch = static_cast<PXPatch>(block);
  Patch->LastVoice = -1;
  InitPatch(Patch, true);
}

TScratchPatch::~TScratchPatch() { std::free(Patch); }

const TPatchSingleRange* PatchSingleRanges(std::size_t& count) {
  count = std::size(Ranges);
  return Ranges;
}

// This is a linear search that matches any offset inside a field's bytes, not only the field's
// start. For example, EnvTime row 2, lane 1 (field offset + 36) finds EnvTime's range.
const TPatchSingleRange* FindPatchSingleRange(std::size_t offset) {
  for (const TPatchSingleRange& r : Ranges) {
    if (offset >= r.Offset && offset < r.Offset + 4 * static_cast<std::size_t>(r.Count)) return &r;
  }
  return nullptr;
}

// A non-finite value is replaced before clamping because std::clamp cannot order NaN. The fallback
// is then clamped too, unless the offset has no range.
float LimitPatchSingle(std::size_t offset, float value, float fallback) {
  const TPatchSingleRange* range = FindPatchSingleRange(offset);
  if (!std::isfinite(value)) value = fallback;
  if (!range) return value;
  return std::clamp(value, range->Min, range->Max);
}

void LimitPatchValues(PXPatch patch) {
  XPatch& p = *patch;
  LimitTableValues(p);
  // The defaults record is built on every call, so each pass allocates and initialises one. Its
  // Single at the same offset is the fallback.
  const TScratchPatch defaults;
  for (const TPatchSingleRange& r : Ranges) {
    for (int k = 0; k < r.Count; ++k) {
      const std::size_t offset = r.Offset + 4 * static_cast<std::size_t>(k);
      float* value = SingleAt(patch, offset);
      *value = LimitPatchSingle(offset, *value, *SingleAt(defaults.Patch, offset));
    }
  }
}
