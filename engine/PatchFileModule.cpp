// The wider module format: the keys and codes of the related synthesizers'
// patch files mapped onto this synthesizer's parameters.  Runs after the
// plain read, while EnvStep still holds stages.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/PatchFile.h"

namespace {

// A row of a code map: codes First..Last become Target + (code - First).
struct TCodeRange {
  int32_t First;
  int32_t Last;
  int32_t Target;
};

// Rows are scanned in order and the first range holding the code wins; a code in no row maps to 0.
// For example, source 20 falls in {17, 36, 9} and becomes 9 + (20 - 17) = 12, and 65535 maps to
// itself.
constexpr TCodeRange SourceMap[] = {
    {1, 4, 1}, {9, 12, 5}, {17, 36, 9}, {38, 38, 29}, {39, 39, 30}, {52, 67, 31},
    {512, 512, 63}, {65535, 65535, 65535}};

// No two ranges overlap, so the row order does not change any result. For example, destination 50
// falls in {45, 64, 13} and becomes 18.
constexpr TCodeRange DestMap[] = {
    {1, 4, 1},       {9, 12, 49},     {13, 16, 5},     {17, 24, 1},     {25, 36, 13},
    {45, 64, 13},    {65, 68, 33},    {69, 72, 53},    {109, 112, 37},  {157, 160, 41},
    {165, 168, 45},  {329, 330, 73},  {371, 382, 61},  {407, 418, 49},  {427, 438, 61},
    {471, 474, 9},   {563, 566, 29},  {581, 584, 75},  {1214, 1214, 79}, {1216, 1216, 79},
    {1215, 1215, 80}, {1217, 1217, 80}};

template <std::size_t N>
int32_t MapCode(const TCodeRange (&map)[N], int32_t code) {
  for (const TCodeRange& row : map) {
    if (code >= row.First && code <= row.Last) return row.Target + (code - row.First);
  }
  return 0;
}

std::string Layer(const std::string& name, int n) { return name + "." + std::to_string(n); }

// The filter type of a layer from the switches of the wider format's
// second filter.
void ReadAuxFilterType(XPatch& p, TPatchFile& file, int n) {
  const int l = n - 1;
  file.Section = Layer("AuxFilter", n);
  float low = 1.0f, high = 0.0f, band = 0.0f, level12 = 1.0f, level24 = 0.0f;
  GetPatchSingle(file, "AuxFilterLow", low);
  GetPatchSingle(file, "AuxFilterHigh", high);
  GetPatchSingle(file, "AuxFilterBand", band);
  GetPatchSingle(file, "AuxFilter12Level", level12);
  GetPatchSingle(file, "AuxFilter24Level", level24);
  uint32_t type;
  // If the switch keys are missing, low stays 1 and the 24 level stays 0, which selects type 2.
  if (low != 0.0f && high != 0.0f)
    type = 6;
  else if (low != 0.0f)
    type = level24 != 0.0f ? 0 : 2;
  else if (high != 0.0f)
    type = 4;
  else
    type = band != 0.0f ? 5 : 8;
  int32_t bypass = -1;
  file.GetInteger("AuxFilterBypass", bypass, -1);
  // Only a stored 0 forces type 8; a missing key leaves -1 and keeps the chosen type.
  if (bypass == 0) type = 8;
  p.FilterType[l] = type;
  // Two finite levels may still overflow their product.
  const float level = p.FilterLevel[l] * (level12 + level24);
  if (std::isfinite(level)) p.FilterLevel[l] = level;
}

}  // namespace

int32_t ModuleSourceCode(int32_t code) {
  // Codes 313..327 become 47..61 before the table is consulted.
  if (code > 312 && code < 328) return code - 266;
  return MapCode(SourceMap, code);
}

int32_t ModuleDestCode(int32_t code) { return MapCode(DestMap, code); }

// Types 0..3 pass through unchanged; every other code that is not grouped here, such as 12, ends
// up above 8 and becomes 0.
uint32_t ModuleFilterType(uint32_t type) {
  uint32_t result = type;
  if (type >= 4 && type <= 7)
    result = 4;
  else if (type == 8 || type == 9)
    result = 5;
  else if (type == 10 || type == 11 || type == 15)
    result = 6;
  else if (type == 14)
    result = 7;
  else if (type == 256)
    result = 8;
  return result > 8 ? 0 : result;
}

void ReadModuleKeys(PXPatch patch, TPatchFile& file, bool auxOsc, bool auxFilter, bool noise) {
  XPatch& p = *patch;
  for (int n = 1; n <= 4; ++n) {
    const int l = n - 1;
    // Any [Amplifier] pan or level that is present replaces the value the plain read took from
    // [Filter.n].
    file.Section = Layer("Amplifier", n);
    GetPatchSingle(file, "AmplifierPan", p.FilterPan[l]);
    GetPatchSingle(file, "AmplifierLevel", p.FilterLevel[l]);

    p.FilterType[l] = ModuleFilterType(p.FilterType[l]);
    if (auxFilter) ReadAuxFilterType(p, file, n);

    // Lane l covers slots l, l + 4, l + 8 and so on, so over the four layers each slot is
    // translated exactly once.
    for (int k = l; k < ModSlots; k += 4) {
      p.ModSource[k] = ModuleSourceCode(p.ModSource[k]);
      p.ModDest[k] = ModuleDestCode(p.ModDest[k]);
      p.MidiModSource[k] = ModuleSourceCode(p.MidiModSource[k]);
      p.MidiModDest[k] = ModuleDestCode(p.MidiModDest[k]);
    }

    if (p.LfoShape[l] > 24) p.LfoShape[l] = 0;
    for (int s = 0; s < EnvRows; ++s) {
      if (p.EnvCurve[s][l] > 21) p.EnvCurve[s][l] = 5;
      // The step is held so that row s plus the step stays within 0..EnvRows - 1.
      p.EnvStep[s][l] = std::clamp(p.EnvStep[s][l], -s, EnvRows - 1 - s);
    }
    if (!noise) p.NoiseMix[l] = 0.0f;
    p.AuxOscTracking[l] = std::clamp(p.AuxOscTracking[l], -1.0f, 1.0f);
    p.FilterTracking[l] = std::clamp(p.FilterTracking[l], -1.0f, 1.0f);
  }

  file.Section = "Voice";
  // When the key is missing, 12 goes through the same translation and becomes 8; a stored 63 first
  // becomes the constant and then maps to 65535.
  int32_t source = 12;  // the wider format's amplitude envelope
  GetModSource(file, "VolumeModSource", source);
  p.VolumeModSource = ModuleSourceCode(source);
  const uint32_t stored = p.SampleFilter;
  // Bit 0 contributes 4 and the bits above bit 3 are shifted down, then the result is capped at 3.
  // For example, 0x10 gives 1, and any value with bit 0 set gives 3.
  p.SampleFilter = std::min<uint32_t>(((stored & 1) != 0 ? 4u : 0u) | (stored >> 4), 3);

  const std::string osc = auxOsc ? "Aux" : "";
  const std::string filter = auxFilter ? "Aux" : "";
  file.Section = "DirectMod";
  int32_t direct = 0;
  // A missing key or a 0 clears all four amounts that were read from [EnvMod.n].
  if (!file.GetInteger(osc + "OscDirectMod", direct, -1)) direct = 0;
  if (direct == 0) {
    for (float& amount : p.AuxOscModAmount.v) amount = 0.0f;
  }
  direct = 0;
  if (!file.GetInteger(filter + "FilterDirectMod", direct, -1)) direct = 0;
  if (direct == 0) {
    for (float& amount : p.FilterModAmount.v) amount = 0.0f;
  }
}
