// Writes the patches shipped in MorlixPatches/: the common patch
// "Morlix.nv", a few patches that show the engine's range, and the WAV
// sample the sampled patch plays.  Run by the build:
//   MorlixPatchMaker <folder>
// Every file is written through a temporary name, so an interrupted build
// never leaves a half-written patch behind.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <numbers>
#include <string>

#include "common/CommonUnit.h"
#include "engine/DspUnit.h"
#include "engine/MultiUnit.h"
#include "engine/PatchFile.h"
#include "engine/PatchUnit.h"
#include "engine/VoiceFilter.h"
#include "engine/VoiceModulation.h"
#include "toolkit/EditorSettings.h"

namespace {

constexpr int32_t SampleFileRate = 44100;
constexpr double SampleNoteFrequency = 261.6255653;  // middle C: plays unchanged at key 60

void PutLE(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A plucked tone at middle C: a few harmonics under a decay, 1.5 s of
// 16-bit mono PCM.
std::string PluckWav() {
  const int32_t frames = SampleFileRate * 3 / 2;
  std::string data;
  data.reserve(static_cast<size_t>(frames) * 2);
  for (int32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / SampleFileRate;
    double x = 0.0;
    for (int h = 1; h <= 6; ++h)
      x += std::sin(2.0 * std::numbers::pi * SampleNoteFrequency * h * t) * std::exp(-t * (1.5 + h)) / h;
    const double attack = std::min(1.0, t / 0.002);
    const auto value = static_cast<int16_t>(std::lround(std::clamp(x * attack * 0.5, -1.0, 1.0) * 32767.0));
    PutLE(data, static_cast<uint16_t>(value), 2);
  }
  std::string wav = "RIFF";
  PutLE(wav, static_cast<uint32_t>(36 + data.size()), 4);
  wav += "WAVEfmt ";
  PutLE(wav, 16, 4);
  PutLE(wav, 1, 2);  // PCM
  PutLE(wav, 1, 2);  // mono
  PutLE(wav, SampleFileRate, 4);
  PutLE(wav, SampleFileRate * 2, 4);
  PutLE(wav, 2, 2);
  PutLE(wav, 16, 2);
  wav += "data";
  PutLE(wav, static_cast<uint32_t>(data.size()), 4);
  return wav + data;
}

template <typename V, typename T>
void Fill(V& vector, T value) {
  for (auto& lane : vector.v) lane = value;
}

// Amplitude envelope (envelope 4, the patch's volume source): attack,
// decay to sustain, release, in seconds.
void AmpEnvelope(XPatch& p, float attack, float decay, float sustain, float release) {
  p.EnvTime[0][3] = attack;
  p.EnvTime[1][3] = decay;
  p.EnvLevel[1][3] = sustain;
  p.EnvLevel[2][3] = sustain;
  p.EnvTime[4][3] = release;
}

void Layers(XPatch& p, float level) {
  for (int l = 0; l < 4; ++l) {
    p.AuxOscLevel[l] = level;
    p.FilterLevel[l] = 0.0f;
  }
}

void FilterType(PXPatch patch, int lane, uint32_t type) {
  patch->FilterType[lane] = type;
  ApplyFilterType(patch, lane);
}

// The common patch: one bright oscillator pair through filter 1, a short
// release.
void CommonPatch(PXPatch patch) {
  XPatch& p = *patch;
  AmpEnvelope(p, 0.003f, 0.4f, 0.7f, 0.25f);
  Fill(p.FilterCutoff, 6000.0f);
}

// All four layers: detuned pairs, four filters spread across the stereo
// field, slow attack and release, the filter envelopes and the delay.
void PadPatch(PXPatch patch) {
  XPatch& p = *patch;
  const float detune[4] = {-0.08f, 0.07f, 12.0f - 0.05f, 0.05f - 12.0f};
  const float pan[4] = {-0.7f, 0.7f, -0.3f, 0.3f};
  Layers(p, 0.2f);
  for (int l = 0; l < 4; ++l) {
    p.AuxOscDetune[l] = detune[l];
    p.FilterLevel[l] = 0.5f;
    p.FilterPan[l] = pan[l];
    p.FilterCutoff[l] = 1800.0f + 600.0f * l;
    p.FilterReso[l] = 0.3f;
    p.FilterModAmount[l] = 0.3f;
    p.LfoRate[l] = 0.3f + 0.17f * l;
    p.EnvTime[0][l] = 0.8f;
    p.EnvTime[4][l] = 1.5f;
  }
  p.AuxOscMix = {{-1.0f, 1.0f, -1.0f, 1.0f}};
  AmpEnvelope(p, 0.6f, 1.0f, 0.8f, 1.2f);
  p.DelayWet = 0.25f;
  p.DelayFeedbackL = p.DelayFeedbackR = 0.35f;
  p.DelayTimeL = 0.375f;
  p.DelayTimeR = 0.5f;
}

// One octave down, low filter with resonance, short envelope.
void BassPatch(PXPatch patch) {
  XPatch& p = *patch;
  Layers(p, 0.0f);
  p.AuxOscLevel[0] = 0.45f;
  p.AuxOscLevel[1] = 0.3f;
  p.AuxOscSemitone[0] = -12.0f;
  p.AuxOscSemitone[1] = -24.0f;
  p.AuxOscMix[1] = -1.0f;  // both into filter 1
  p.FilterLevel[0] = 1.0f;
  p.FilterCutoff[0] = 700.0f;
  p.FilterReso[0] = 0.5f;
  p.FilterModAmount[0] = 0.5f;
  p.EnvTime[0][0] = 0.002f;
  p.EnvTime[1][0] = 0.25f;
  p.EnvLevel[1][0] = 0.2f;
  p.EnvLevel[2][0] = 0.2f;
  AmpEnvelope(p, 0.002f, 0.3f, 0.6f, 0.08f);
}

// A lead: two detuned oscillators through a bright, slightly resonant
// filter, with an echo.
void LeadPatch(PXPatch patch) {
  XPatch& p = *patch;
  Layers(p, 0.0f);
  p.AuxOscLevel[0] = 0.35f;
  p.AuxOscLevel[1] = 0.35f;
  p.AuxOscDetune[1] = 0.12f;
  p.AuxOscMix[1] = -1.0f;
  p.FilterLevel[0] = 1.0f;
  FilterType(patch, 0, 0);
  p.FilterCutoff[0] = 4000.0f;
  p.FilterReso[0] = 0.25f;
  AmpEnvelope(p, 0.01f, 0.2f, 0.85f, 0.2f);
  p.DelayWet = 0.2f;
  p.DelayFeedbackL = p.DelayFeedbackR = 0.3f;
}

// The sample oscillator of slot 1 with the generated pluck; no
// oscillators.
void SampledPatch(PXPatch patch, const std::string& wavFile) {
  XPatch& p = *patch;
  Layers(p, 0.0f);
  p.Strings->SampleOscFile[0] = wavFile;
  p.SampleOscLevel[0] = 1.0f;
  p.FilterLevel[0] = 1.0f;
  p.FilterCutoff[0] = 9000.0f;
  AmpEnvelope(p, 0.001f, 1.5f, 0.0f, 0.3f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: MorlixPatchMaker <folder>\n");
    return 2;
  }
  try {
    const std::string folder = AddTrailingChar(argv[1], '/');
    const std::string samples = folder + "Samples/";
    if (!ForceDirectories(samples)) throw std::runtime_error("cannot create " + samples);
    const std::string wav = samples + "Pluck.wav";
    WriteFileAtomic(wav, PluckWav());

    InitNotePitch();
    XGlobalMemory memory(4);
    PXSynthWork work = memory.New<XSynthWork>();
    InitSynthWork(work, nullptr);
    memory.InitTables();
    BuildLfoShapeOffsets(memory);
    BuildEnvelopeShapeOffsets(memory);
    BuildParamTables();
    InitFilterTanTable();
    XMulti part(memory, nullptr);
    PXPatch patch = part.Patch;
    work->Patch = patch;
    PatchBuildText = BuildText;

    const struct {
      const char* Name;
      std::function<void(PXPatch)> Make;
    } patches[] = {
        {"Morlix.nv", CommonPatch},
        {"Warm Pad.nv", PadPatch},
        {"Round Bass.nv", BassPatch},
        {"Saw Lead.nv", LeadPatch},
        {"Pluck Sample.nv", [&](PXPatch p) { SampledPatch(p, wav); }},
    };
    for (const auto& entry : patches) {
      InitPatch(patch, true);
      FinishPatchLoad(patch);
      entry.Make(patch);
      SavePatch(patch, folder + entry.Name, false);
      patch->Strings->SampleOscFile = QString{};
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "MorlixPatchMaker: %s\n", e.what());
    return 1;
  }
  return 0;
}
