// The patch reader and writer.  Each section's keys are listed once, in
// the order the writer puts them in the file, with the byte position of
// their field in the patch record; reading and writing walk the same lists.
#include "engine/PatchFile.h"

#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "engine/EngineState.h"
#include "engine/VoiceOscillator.h"

std::string PatchBuildText;

namespace {

TSampleOwnerFunc PatchSampleOwnerOf = nullptr;

enum class TKeyKind : uint8_t { Single, Word, Integer };

// One key: its name as this format spells it, its kind and the byte
// position of lane 0 of its field (lanes follow at 4 bytes each).
struct TPatchKey {
  const char* Name;
  TKeyKind Kind;
  std::size_t Offset;
};

#define SINGLE(field) TPatchKey{#field, TKeyKind::Single, offsetof(XPatch, field)}
#define WORD(field) TPatchKey{#field, TKeyKind::Word, offsetof(XPatch, field)}
#define INTEGER(field) TPatchKey{#field, TKeyKind::Integer, offsetof(XPatch, field)}

// [AuxOsc.n]; the names start with "Aux", which the wider format may drop.
const TPatchKey OscKeys[] = {
    SINGLE(AuxOscSemitone), SINGLE(AuxOscDetune),   SINGLE(AuxOscFixedFreq), SINGLE(AuxOscRange),
    SINGLE(AuxOscCenter),   SINGLE(AuxOscTracking), WORD(AuxOscStartPhase),  SINGLE(AuxOscPW),
    SINGLE(AuxOscSync),     SINGLE(AuxOscLevel),    SINGLE(AuxOscSawShape),  SINGLE(AuxOscSawSigma1),
    SINGLE(AuxOscSawSigma2), SINGLE(AuxOscMorph),   SINGLE(AuxOscDCFilter),  INTEGER(AuxOscFMInput1),
    SINGLE(AuxOscFMLevel1), SINGLE(AuxOscMix),      WORD(AuxOscPitchExp)};

// [SampleOsc.n] after SampleOscFile.
const TPatchKey SampleKeys[] = {WORD(SampleOscLoop), SINGLE(SampleOscLevel)};

const TPatchKey NoiseKeys[] = {SINGLE(NoiseMix)};

// [Filter.n]; the wider format may put "Aux" in front of each name.
const TPatchKey FilterKeys[] = {
    WORD(FilterType),      SINGLE(FilterCutoff),     SINGLE(FilterVelocity), SINGLE(FilterRange),
    SINGLE(FilterCenter),  SINGLE(FilterTracking),   SINGLE(FilterReso),     SINGLE(FilterGain),
    SINGLE(FilterQompensate), WORD(FilterPostFeed),  WORD(FilterDeclick),    SINGLE(FilterPole0),
    SINGLE(FilterPole1),   SINGLE(FilterPole2),      SINGLE(FilterPole3),    SINGLE(FilterPole4),
    SINGLE(FilterPole1Init), SINGLE(FilterLevel),    SINGLE(FilterPan)};

const TPatchKey LfoKeys[] = {
    WORD(LfoShape),   SINGLE(LfoRate),   WORD(LfoStartPhase), SINGLE(LfoLevel),
    SINGLE(LfoRandom), SINGLE(LfoOffset), SINGLE(LfoSmooth),  SINGLE(LfoFadeIn),
    WORD(LfoClocked), WORD(LfoQuantize), WORD(VoiceLfo)};

const TPatchKey KeyboardKeys[] = {SINGLE(NoteLow), SINGLE(NoteHigh), SINGLE(VelocityLow),
                                  SINGLE(VelocityHigh)};

// [Voice] between the two write-if-changed keys and the end.
const TPatchKey VoiceKeys[] = {WORD(SampleFilter),    SINGLE(Volume),   INTEGER(VolumeModSource),
                               SINGLE(VolumeModAmount), SINGLE(VolumeVelocity), WORD(Declicker),
                               INTEGER(PlayNote),     SINGLE(Randomizator)};

const TPatchKey DelayKeys[] = {
    SINGLE(DelayWet),       SINGLE(DelayDry),       SINGLE(DelayTimeL),       SINGLE(DelayTimeR),
    SINGLE(DelayFeedbackL), SINGLE(DelayFeedbackR), SINGLE(DelayDamp),        SINGLE(DelayStereoWidth),
    SINGLE(DelayInput),     SINGLE(DelayMix),       SINGLE(DelayRouting)};

const TPatchKey AuxDelayKeys[] = {
    SINGLE(AuxDelayWet),       SINGLE(AuxDelayDry),       SINGLE(AuxDelayTimeL),
    SINGLE(AuxDelayTimeR),     SINGLE(AuxDelayFeedbackL), SINGLE(AuxDelayFeedbackR),
    SINGLE(AuxDelayDamp),      SINGLE(AuxDelayStereoWidth), SINGLE(AuxDelayInput),
    SINGLE(AuxDelayMix)};

#undef SINGLE
#undef WORD
#undef INTEGER

void* LaneAddress(PXPatch patch, const TPatchKey& key, int lane) {
  return reinterpret_cast<char*>(patch) + key.Offset + 4 * static_cast<std::size_t>(lane);
}

// The key of one lane read into its field; a missing key keeps the field.
void ReadKey(TPatchFile& file, PXPatch patch, const TPatchKey& key, const std::string& name,
             int lane, int32_t index = -1) {
  void* address = LaneAddress(patch, key, lane);
  if (key.Kind == TKeyKind::Single) {
    float value;
    std::memcpy(&value, address, 4);
    if (GetPatchSingle(file, name, value, index)) std::memcpy(address, &value, 4);
  } else {
    int32_t value;
    if (file.GetInteger(name, value, index)) std::memcpy(address, &value, 4);
  }
}

void WriteKey(TPatchFile& file, PXPatch patch, const TPatchKey& key, int lane, int32_t index = -1) {
  const void* address = LaneAddress(patch, key, lane);
  if (key.Kind == TKeyKind::Single) {
    float value;
    std::memcpy(&value, address, 4);
    file.PutSingle(key.Name, value, index);
  } else {
    int32_t value;
    std::memcpy(&value, address, 4);
    file.PutInteger(key.Name, value, index);
  }
}

template <std::size_t N>
void ReadKeys(TPatchFile& file, PXPatch patch, const TPatchKey (&keys)[N], int lane) {
  for (const TPatchKey& key : keys) ReadKey(file, patch, key, key.Name, lane);
}

template <std::size_t N>
void WriteKeys(TPatchFile& file, PXPatch patch, const TPatchKey (&keys)[N], int lane) {
  for (const TPatchKey& key : keys) WriteKey(file, patch, key, lane);
}

std::string Layer(const std::string& name, int n) { return name + "." + std::to_string(n); }

// The file name as an absolute path, so that sample names resolved against
// it stay right after the reader changes the current folder.
std::string AbsoluteFileName(const std::string& fileName) {
  if (fileName.empty() || fileName[0] == '/') return fileName;
  char buffer[4096];
  if (!::getcwd(buffer, sizeof buffer)) return fileName;
  return AddTrailingChar(buffer, '/') + fileName;
}

// A missing file reads as an empty one; a file that is there but cannot be
// read fails the load.
void CheckReadable(const std::string& fileName) {
  struct stat st;
  if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0) return;
  std::string text;
  if (S_ISDIR(st.st_mode) || !ReadFileText(fileName, text))
    throw std::runtime_error("Cannot open file \"" + fileName + "\".");
}

struct TReadFormat {
  bool Modern = false;
  bool AuxOsc = true;       // oscillator keys with "Aux"
  bool AuxFilter = false;   // filter keys with "Aux"
  bool Noise = false;       // the wider format's noise module is on
};

TReadFormat ReadFormat(TPatchFile& file) {
  TReadFormat format;
  file.Section = "Engine";
  std::string version = "0.0.0";
  file.GetString("Version", version, -1);
  format.Modern = IsModulePatchVersion(version);
  if (!format.Modern) return format;
  file.Section = "Modules";
  int32_t auxOscMode = 0, oscMode = 0, auxFilterMode = 0, filterMode = 0, noiseMode = 0;
  file.GetInteger("AuxOscMode", auxOscMode, -1);
  file.GetInteger("OscMode", oscMode, -1);
  file.GetInteger("AuxFilterMode", auxFilterMode, -1);
  file.GetInteger("FilterMode", filterMode, -1);
  file.GetInteger("NoiseMode", noiseMode, -1);
  format.AuxOsc = !(auxOscMode == 0 && oscMode != 0);
  format.AuxFilter = auxFilterMode != 0 && filterMode == 0;
  format.Noise = noiseMode != 0;
  return format;
}

// Sample file names with a blank (a byte up to 32) at either end: the INI
// reader trims values, so such a stored form is written between double
// quotes, and so is a form that would itself be taken for a quoted one; the
// reader takes the quotes off only such a value.  Every other name is
// written and read as it is, so files without such names read the same
// everywhere.  (A line end inside a name cannot be kept in any form.)
bool IsTrimmedByte(char c) { return static_cast<unsigned char>(c) <= 32; }

bool NeedsQuotes(std::string_view s) {
  for (;;) {
    if (s.empty()) return false;
    if (IsTrimmedByte(s.front()) || IsTrimmedByte(s.back())) return true;
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
    s = s.substr(1, s.size() - 2);
  }
}

std::string QuotedSampleName(const std::string& stored) {
  return NeedsQuotes(stored) ? '"' + stored + '"' : stored;
}

std::string UnquotedSampleName(const std::string& value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
  const std::string inner = value.substr(1, value.size() - 2);
  return NeedsQuotes(inner) ? inner : value;
}

void ReadLayers(TPatchFile& file, PXPatch patch, const TReadFormat& format,
                const std::string& baseFileName) {
  XPatch& p = *patch;
  const std::string osc = format.AuxOsc ? "Aux" : "";
  const std::string filter = format.AuxFilter ? "Aux" : "";
  for (int n = 1; n <= 4; ++n) {
    const int l = n - 1;
    file.Section = Layer(osc + "Osc", n);
    for (const TPatchKey& key : OscKeys) ReadKey(file, patch, key, osc + (key.Name + 3), l);

    file.Section = Layer("SampleOsc", n);
    std::string sample;
    if (file.GetString("SampleOscFile", sample, -1) && p.Strings)
      p.Strings->SampleOscFile[l] = ResolvePatchPath(UnquotedSampleName(sample), baseFileName);
    ReadKeys(file, patch, SampleKeys, l);
  }
  for (int n = 1; n <= 4; ++n) {
    file.Section = Layer("Noise", n);
    ReadKeys(file, patch, NoiseKeys, n - 1);
  }
  for (int n = 1; n <= 4; ++n) {
    file.Section = Layer(filter + "Filter", n);
    for (const TPatchKey& key : FilterKeys) ReadKey(file, patch, key, filter + key.Name, n - 1);
  }
  for (int n = 1; n <= 4; ++n) {
    file.Section = Layer("LFO", n);
    ReadKeys(file, patch, LfoKeys, n - 1);
  }
  for (int n = 1; n <= 4; ++n) {
    const int l = n - 1;
    file.Section = Layer("Env", n);
    for (int s = 0; s <= 4; ++s) {
      // The wider format keeps its release stage at index 8.
      const int32_t index = format.Modern && s == 4 ? 8 : s;
      GetPatchSingle(file, "EnvTime", p.EnvTime[s][l], index);
      GetPatchSingle(file, "EnvLevel", p.EnvLevel[s][l], index);
      file.GetWord("EnvCurve", p.EnvCurve[s][l], index);
      file.GetInteger("EnvStep", p.EnvStep[s][l], index);
    }
    file.GetWord("EnvRetrigger", p.EnvRetrigger[l], -1);
    file.GetWord("EnvDeclick", p.EnvDeclick[l], -1);
  }
  for (int n = 1; n <= 4; ++n) {
    file.Section = Layer("EnvMod", n);
    GetPatchSingle(file, osc + "OscModAmount", p.AuxOscModAmount[n - 1]);
    GetPatchSingle(file, filter + "FilterModAmount", p.FilterModAmount[n - 1]);
  }
}

void ReadMatrices(TPatchFile& file, PXPatch patch) {
  XPatch& p = *patch;
  for (int m = 1; m <= ModSlots; ++m) {
    file.Section = Layer("ModMatrix", m);
    GetModSource(file, "ModSource", p.ModSource[m - 1]);
    GetModDest(file, "ModDest", p.ModDest[m - 1]);
    GetPatchSingle(file, "ModAmount", p.ModAmount[m - 1]);
  }
  for (int m = 1; m <= ModSlots; ++m) {
    file.Section = Layer("MidiModMatrix", m);
    GetModSource(file, "MidiModSource", p.MidiModSource[m - 1]);
    GetModDest(file, "MidiModDest", p.MidiModDest[m - 1]);
    GetPatchSingle(file, "MidiModAmount", p.MidiModAmount[m - 1]);
  }
}

void ReadPartKeys(TPatchFile& file, PXPatch patch, const TReadFormat& format) {
  XPatch& p = *patch;
  for (int n = 1; n <= 4; ++n) {
    file.Section = Layer("Keyboard", n);
    ReadKeys(file, patch, KeyboardKeys, n - 1);
  }
  file.Section = "Voice";
  file.GetWord("Oversample", p.Oversample, -1);
  if (p.Oversample > 1) p.Oversample = 1;
  file.GetWord("Upsample", p.Upsample, -1);
  for (const TPatchKey& key : VoiceKeys) {
    if (key.Offset == offsetof(XPatch, VolumeModSource))
      GetModSource(file, key.Name, p.VolumeModSource);
    else
      ReadKey(file, patch, key, key.Name, 0);
  }
  // The wider format keeps flags in SampleFilter; ReadModuleKeys maps them.
  if (!format.Modern && p.SampleFilter > 3) p.SampleFilter = 3;

  file.Section = "Delay";
  ReadKeys(file, patch, DelayKeys, 0);
  uint32_t clocked = 0;
  if (file.GetWord("DelayClocked", clocked, -1)) p.DelayClocked[0] = p.DelayClocked[1] = clocked;
  ReadKeys(file, patch, AuxDelayKeys, 0);
  if (file.GetWord("AuxDelayClocked", clocked, -1)) p.DelayClocked[2] = p.DelayClocked[3] = clocked;
}

void WriteLayers(TPatchFile& file, PXPatch patch, const std::string& fileName) {
  XPatch& p = *patch;
  for (int n = 1; n <= 4; ++n) {
    file.Section = Layer("AuxOsc", n);
    WriteKeys(file, patch, OscKeys, n - 1);
  }
  for (int n = 1; n <= 4; ++n) {
    file.Section = Layer("SampleOsc", n);
    const std::string sample = p.Strings ? p.Strings->SampleOscFile[n - 1] : std::string();
    file.PutString("SampleOscFile", QuotedSampleName(MakePatchPath(sample, fileName)), -1);
    WriteKeys(file, patch, SampleKeys, n - 1);
  }
  for (int n = 1; n <= 4; ++n) {
    file.Section = Layer("Noise", n);
    WriteKeys(file, patch, NoiseKeys, n - 1);
  }
  for (int n = 1; n <= 4; ++n) {
    file.Section = Layer("Filter", n);
    WriteKeys(file, patch, FilterKeys, n - 1);
  }
  for (int n = 1; n <= 4; ++n) {
    file.Section = Layer("LFO", n);
    WriteKeys(file, patch, LfoKeys, n - 1);
  }
  for (int n = 1; n <= 4; ++n) {
    const int l = n - 1;
    file.Section = Layer("Env", n);
    for (int s = 0; s <= 4; ++s) {
      file.PutSingle("EnvTime", p.EnvTime[s][l], s);
      file.PutSingle("EnvLevel", p.EnvLevel[s][l], s);
      file.PutWord("EnvCurve", p.EnvCurve[s][l], s);
      file.PutInteger("EnvStep", p.EnvStep[s][l] / 16, s);  // bytes of a row to stages
    }
    file.PutWord("EnvRetrigger", p.EnvRetrigger[l], -1);
    file.PutWord("EnvDeclick", p.EnvDeclick[l], -1);
  }
  for (int n = 1; n <= 4; ++n) {
    file.Section = Layer("EnvMod", n);
    file.PutSingle("AuxOscModAmount", p.AuxOscModAmount[n - 1], -1);
    file.PutSingle("FilterModAmount", p.FilterModAmount[n - 1], -1);
  }
}

void WriteMatrices(TPatchFile& file, PXPatch patch) {
  XPatch& p = *patch;
  for (int m = 1; m <= ModSlots; ++m) {
    file.Section = Layer("ModMatrix", m);
    file.PutInteger("ModSource", p.ModSource[m - 1], -1);
    file.PutInteger("ModDest", p.ModDest[m - 1], -1);
    file.PutSingle("ModAmount", p.ModAmount[m - 1], -1);
  }
  for (int m = 1; m <= ModSlots; ++m) {
    file.Section = Layer("MidiModMatrix", m);
    file.PutInteger("MidiModSource", p.MidiModSource[m - 1], -1);
    file.PutInteger("MidiModDest", p.MidiModDest[m - 1], -1);
    file.PutSingle("MidiModAmount", p.MidiModAmount[m - 1], -1);
  }
}

void WritePartKeys(TPatchFile& file, PXPatch patch, const XPatch& defaults) {
  XPatch& p = *patch;
  for (int n = 1; n <= 4; ++n) {
    file.Section = Layer("Keyboard", n);
    WriteKeys(file, patch, KeyboardKeys, n - 1);
  }
  file.Section = "Voice";
  file.PutWordIfChanged(defaults.Oversample, "Oversample", p.Oversample, -1);
  file.PutWordIfChanged(defaults.Upsample, "Upsample", p.Upsample, -1);
  WriteKeys(file, patch, VoiceKeys, 0);

  file.Section = "Modules";
  uint32_t fmMode = 0;
  for (int l = 0; l < 4; ++l) {
    if (p.AuxOscFMInput1[l] != 0) fmMode = 1;
  }
  file.PutWordIfChanged(defaults.AuxOscFMMode, "AuxOscFMMode", fmMode, -1);

  file.Section = "Delay";
  WriteKeys(file, patch, DelayKeys, 0);
  file.PutWord("DelayClocked", p.DelayClocked[0], -1);
  WriteKeys(file, patch, AuxDelayKeys, 0);
  file.PutWord("AuxDelayClocked", p.DelayClocked[2], -1);
}

void WriteRandomizer(TPatchFile& file, PXPatch patch, bool withRandomizer) {
  file.EraseSection("Randomizer");
  if (!withRandomizer || !patch->Strings) return;
  file.Section = "Randomizer";
  for (const std::string& line : patch->Strings->Randomizer) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    // A key the reader would drop (empty after trimming) is not written.
    const std::string key = Trim(line.substr(0, equals));
    if (key.empty()) continue;
    file.PutString(key, line.substr(equals + 1), -1);
  }
}

}  // namespace

void SetPatchSampleOwner(TSampleOwnerFunc ownerOf) { PatchSampleOwnerOf = ownerOf; }

bool IsModulePatchVersion(const std::string& version) {
  return version == "1.0.2" || version.compare(PatchFileVersion) > 0;
}

bool GetPatchSingle(TPatchFile& file, const std::string& key, float& target, int32_t index) {
  std::string text;
  if (!file.GetString(key, text, index)) return false;
  double value = 0.0;
  // Half a unit in the last place above FLT_MAX still rounds to FLT_MAX.
  const double limit = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
  if (TryStrToFloat(text, value)) {
    if (std::fabs(value) < limit) target = static_cast<float>(value);
    return true;  // beyond the Single range: the target keeps its value
  }
  // NaN, infinities and numbers beyond the Double range keep the target;
  // anything that is no number at all reads as 0.
  std::string t = Trim(text);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  double parsed = 0.0;
  const auto result = std::from_chars(t.data(), t.data() + t.size(), parsed);
  const bool whole = !t.empty() && result.ptr == t.data() + t.size();
  const bool nonFinite =
      whole && (result.ec == std::errc::result_out_of_range ||
                (result.ec == std::errc() && !std::isfinite(parsed)));
  if (!nonFinite) target = 0.0f;
  return true;
}

bool GetModSource(TPatchFile& file, const std::string& key, int32_t& target, int32_t index) {
  if (!file.GetInteger(key, target, index)) return false;
  if (target == 63) target = ModSourceConstant;
  return true;
}

bool GetModDest(TPatchFile& file, const std::string& key, int32_t& target, int32_t index) {
  if (!file.GetInteger(key, target, index)) return false;
  if (target == 81) target = ModDestVoid;
  return true;
}

void LoadPatch(PXPatch patch, const std::string& fileName, bool withRandomizer) {
  XPlugin* effect = nullptr;
  if (PatchSampleOwnerOf && patch && patch->Work && patch->Work->Owner)
    effect = PatchSampleOwnerOf(patch->Work->Owner);
  LoadPatch(patch, fileName, withRandomizer, effect ? &effect->Samples : nullptr);
}

void LoadPatch(PXPatch patch, const std::string& fileName, bool withRandomizer,
               TSampleList* samples) {
  SetNumberFormat();
  InitPatch(patch, withRandomizer);
  const std::string absoluteName = AbsoluteFileName(fileName);
  if (patch->Strings) patch->Strings->FileName = absoluteName;
  CheckReadable(absoluteName);
  {
    TPatchFile file(absoluteName);
    // The patch's folder becomes the current folder; a failure is harmless
    // (sample names are resolved against the absolute patch name).
    const std::string folder = ExtractFilePath(absoluteName);
    if (!folder.empty()) {
      [[maybe_unused]] const int ignored = ::chdir(folder.c_str());
    }
    const TReadFormat format = ReadFormat(file);
    ReadLayers(file, patch, format, absoluteName);
    ReadMatrices(file, patch);
    ReadPartKeys(file, patch, format);
    if (withRandomizer && patch->Strings)
      file.ReadSectionValues("Randomizer", patch->Strings->Randomizer);
    if (format.Modern) ReadModuleKeys(patch, file, format.AuxOsc, format.AuxFilter, format.Noise);
  }
  LimitPatchValues(patch);
  FinishPatchLoad(patch);
  if (samples) {
    for (int32_t slot = 1; slot <= 4; ++slot) LoadPatchSample(*samples, patch, slot);
  }
  PreparePatchRate(patch);
  PreparePatchCoefficients(patch);
  ResetPatchDelay(patch, true);
  // The new sound starts from clean state: InitPatch cleared the DC
  // blocker and the new delay its lines; the decimator forgets the old
  // patch, and a voice holding a non-finite value goes idle.
  if (patch->Work) ClearDownsampler(patch->Work->Downsampler);
  ClearNonFiniteState(patch);
}

void SavePatch(PXPatch patch, const std::string& fileName, bool withRandomizer) {
  if (fileName.empty()) throw std::runtime_error("Cannot create file \"\".");
  const TScratchPatch defaults;
  SetNumberFormat();
  TPatchFile file(fileName);
  file.Section = "Test";
  int32_t doNotSave = 0;
  file.GetInteger("DoNotSave", doNotSave, -1);
  if (doNotSave != 0) return;
  // The text is rebuilt from empty; the old file is only replaced once the
  // new one is completely written.
  file.SetText(std::string());

  file.Section = "Engine";
  file.PutString("Version", PatchFileVersion, -1);
  file.PutString("Build", PatchBuildText, -1);
  WriteLayers(file, patch, fileName);
  WriteMatrices(file, patch);
  WritePartKeys(file, patch, *defaults.Patch);
  WriteRandomizer(file, patch, withRandomizer);
  file.UpdateFile();
}
