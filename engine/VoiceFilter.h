// The voice filters, level and pan, and the voice's frame routine.
//
// Each voice has four filters, one per lane, run as one four-lane SSE
// computation.  The oscillators are paired (1 with 2, 3 with 4) and each is
// crossfaded between the two filters of its pair; noise is added; each filter
// is a four-stage ladder of trapezoidal one-pole stages whose resonance loop
// is solved in closed form (no unit delay), with a tanh saturator at its
// input, a low-cut in its feedback path and a free mix of the input and the
// four stage outputs.  Each filter has its own level and pan; the four are
// summed into one stereo pair.
//
// Threads: FilterTick, FilterSample and VoiceSample run on the audio thread;
// the note-on routines there too.  UpdateFilterKeyTrack runs on the GUI
// thread while the engine is locked; InitFilterTanTable once at engine start.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/PatchUnit.h"

// tan(k / 1024 x pi / 4) for k = 0..1024; entry 1025 repeats entry 1024.
constexpr int FilterTanLength = 1026;
extern float FilterTanTable[FilterTanLength];
void InitFilterTanTable();

// One filter type: the pole mix (weights of the input and stage outputs 1..4)
// and the first stage's start charge.
struct TFilterPreset {
  float Pole[5];
  float Pole1Init;
};
constexpr int FilterTypeCount = 9;  // 0..7 and "Bypass"
// The combo texts of the filter types 0..8.
extern const char* const FilterTypeNames[FilterTypeCount];
// The preset of a type; 8 and above are "Bypass".
const TFilterPreset& FilterTypePreset(uint32_t type);
// Writes the preset of FilterType[lane] into the lane's FilterPole0..4 and
// FilterPole1Init (lane 0..3; other lanes: nothing).
void ApplyFilterType(PXPatch patch, int lane);

// Note-on: FilterKeyFactor = 2^((KeyNote - FilterCenter) x FilterTrackScale).
void FilterKeyTrack(PXPatchWork voice);
// FilterKeyTrack from ordinary code (editor tracking change, engine locked).
void UpdateFilterKeyTrack(PXPatchWork voice);
// Note-on: s1 = FilterPole1Init, s2 = s3 = s4 = 0, FilterFbLow = 0.
void FilterStart(PXPatchWork voice);
// Legato note-on: lanes with FilterDeclick keep their states, the others
// start as in FilterStart.
void FilterLegatoStart(PXPatchWork voice);
// Voice tick: FilterG = g = tan(pi f / R) (f held in 0..R/4), FilterK,
// FilterH = 1 / (1 + g), FilterA = g / (1 + g).
void FilterTick(PXPatchWork voice);
// One engine frame of the four filters from OscOut and SampleOut, with level
// and pan: (L, R, L, R), each the sum over the four filters.
__m128 FilterSample(PXPatchWork voice);
// One engine frame of the voice: sample oscillator, oscillators, filters,
// then the voice amplitude; (L, R, L, R).
__m128 VoiceSample(PXPatchWork voice);
// The voice amplitude VoiceSample applies: the Single at AmpSource x
// VolumeModAmount x (Volume + VolumeMod + VelocityGain x Volume) x
// CtrlValue[7].
float VoiceAmplitude(const XPatchWork& voice);
