// Values derived from the patch parameters and from the engine rate.  They
// are never stored in patch files; every parameter change or rate change is
// followed by the matching routine below.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/PatchUnit.h"
#include "engine/VoiceOscillator.h"

namespace {

constexpr float ExpCurve = 0.24264069f;  // 3 sqrt(2) - 4
constexpr float MinEnvTime = 0.0001f;    // seconds; the fastest segment

int32_t Clamp(int32_t value, int32_t low, int32_t high) { return std::min(std::max(value, low), high); }

uint32_t TableOffset(const XPatch& p, const float* table) {
  return p.Memory && table ? p.Memory->Offset(table) / 4 : 0;
}

// NotePitch of a key given as a Single, the key limited to the table.
float CenterPitch(float key) {
  if (NotePitch[ReferenceNote] == 0.0f) InitNotePitch();
  return NotePitch[Clamp(TruncSingle(key), 0, NotePitchCount - 1)];
}

}  // namespace

void UpdatePatch(PXPatch patch) {
  XPatch& p = *patch;
  const float tickSeconds = SampleRate == 0.0f ? 1.0f : static_cast<float>((p.TickReload + 1.0) / SampleRate);
  const XGlobalMemory* memory = p.Memory;
  for (int l = 0; l < 4; ++l) {
    p.TickSeconds[l] = tickSeconds;
    p.OscKeyMask[l] = p.AuxOscFixedFreq[l] == 0.0f ? 0xFFFFFFFFu : 0u;
    p.OscRangeMask[l] = p.AuxOscRange[l] == 0.0f ? 0xFFFFFFFFu : 0u;
    p.FilterRangeMask[l] = p.FilterRange[l] == 0.0f ? 0xFFFFFFFFu : 0u;

    p.OscCenterFreq[l] = CenterPitch(p.AuxOscCenter[l]);
    p.OscPitchOffset[l] = p.AuxOscSemitone[l] + p.AuxOscDetune[l] - p.AuxOscCenter[l];
    p.OscPitchScale[l] = p.AuxOscTracking[l] / 12.0f;
    UpdateSampleSlot(patch, l + 1);
    p.FilterTrackScale[l] = p.FilterTracking[l] / 12.0f;

    p.SaturationTable[l] = TableOffset(p, memory ? memory->TanhTable : nullptr);
    p.SaturationLimit[l] = 1024.0f;
    p.SaturationScale[l] = 256.0f;
    if (p.LfoShape[l] > 24) p.LfoShape[l] = 0;  // as the patch reader limits it
    p.LfoTable[l] = memory ? static_cast<uint32_t>(memory->LfoShapes[p.LfoShape[l]]) : 0;
    const float rate = p.LfoRate[l];
    p.LfoSpeed[l] = p.LfoClocked[l] == 0 ? rate : (rate == 0.0f ? 0.0f : 1.0f / rate);
    p.LfoQuantizeMask[l] = p.LfoQuantize[l] >> 3;

    for (int s = 0; s < EnvRows; ++s) {
      if (p.EnvCurve[s][l] > 21) p.EnvCurve[s][l] = 5;
      p.EnvTable[s][l] = memory ? static_cast<uint32_t>(memory->EnvShapes[p.EnvCurve[s][l]]) : 0;
      const float time = p.EnvTime[s][l];
      p.EnvRate[s][l] = (s == 5 || time < 0.0f) ? 0.0f : 1.0f / (time > MinEnvTime ? time : MinEnvTime);
    }

    for (int g = 0; g < 4; ++g) {
      if (p.ModDest[4 * g + l] != 0) p.ModGroupOn[g] = 1;
      if (p.MidiModDest[4 * g + l] != 0) p.MidiModGroupOn[g] = 1;
    }
  }

  p.AuxOscFMMode = 0;
  for (int l = 0; l < 4; ++l) {
    if (p.AuxOscFMInput1[l] != 0) p.AuxOscFMMode = 1;
  }
  // The last group to run; group 1 always runs when its flag is set.
  auto lastGroup = [](const uint32_t (&on)[4]) {
    for (int g = 3; g >= 1; --g) {
      if (on[g]) return 4 * g;
    }
    return 0;
  };
  p.ModLastGroup = lastGroup(p.ModGroupOn);
  p.MidiModLastGroup = lastGroup(p.MidiModGroupOn);
  UpdateOscFlags(patch);
}

void UpdateOscFlags(PXPatch patch) {
  constexpr float one = 1.0f;
  for (int l = 0; l < 4; ++l) {
    const bool linear = std::memcmp(&patch->AuxOscPitchExp[l], &one, sizeof one) == 0;
    patch->OscExpCurve[l] = linear ? 0.0f : ExpCurve;
  }
}

void PreparePatchRate(PXPatch patch) {
  XPatch& p = *patch;
  if (!(SampleRate > 0.0f) || !std::isfinite(SampleRate)) SampleRate = 44100.0f;
  const bool oversample = p.Oversample == 1;
  const double rate = SampleRate;
  const double r = oversample ? 2.0 * rate : rate;
  const double f = oversample ? 0.875 : 1.0;
  const double tickSeconds = (p.TickReload + 1.0) / rate;
  for (int l = 0; l < 4; ++l) {
    p.EngineRate[l] = static_cast<float>(r);
    p.InvEngineRate[l] = static_cast<float>(1.0 / r);
    p.PhaseScale[l] = static_cast<float>(4294967296.0 / r);
    p.OscFeedbackScale[l] = static_cast<float>(54.0 * f * std::pow(44100.0 / rate, 0.2));
    p.CutoffScale[l] = static_cast<float>(4.0 / r);
    p.TickSeconds[l] = static_cast<float>(tickSeconds);
    p.TickMilliseconds[l] = static_cast<float>(1000.0 * tickSeconds);
    // The resonance loop's low cut F += (Y - F) q with q = Qompensate x
    // BaseRatio is stable for q <= 2; Qompensate is at most 1.
    p.BaseRatio[l] = static_cast<float>(std::min(OversampleBase / r, 2.0));
    UpdateSampleSlot(patch, l + 1);
  }
  SetAntiAliasFilter(patch, r);
}

double AntiAliasCutoff(double subStepRate) {
  return AntiAliasCorner < 0.5 * subStepRate ? AntiAliasCorner : 0.45 * subStepRate;
}

void SetAntiAliasFilter(PXPatch patch, double engineRate) {
  XPatch& p = *patch;
  // A sub-step count of 0 would divide by zero; the editor's range is 1..32.
  p.Upsample = std::min<uint32_t>(std::max<uint32_t>(p.Upsample, 1), 32);
  if (!(engineRate > 0.0) || !std::isfinite(engineRate)) engineRate = 44100.0;
  const double fs = p.Upsample * engineRate;
  // 20 kHz wherever that lies below the Nyquist frequency fs / 2.  At or
  // above it the prewarped corner tan(pi fc / fs) has no finite positive
  // value, so those sub-step rates (below 40 kHz) take 0.45 fs instead.
  const double cutoff = AntiAliasCutoff(fs);
  const double k = 2.0 * fs;
  const double wa = k * std::tan(std::numbers::pi * cutoff / fs);
  const double kw2 = k * k / (wa * wa);
  const double q = kw2 + 1.0;
  const double a0 = q + k * 0.765367 / wa;
  const double b0 = q + k * 1.847759 / wa;
  const float a1 = static_cast<float>((2.0 - 2.0 * kw2) / a0);
  const float a2 = static_cast<float>((q - k * 0.765367 / wa) / a0);
  const float b1 = static_cast<float>((2.0 - 2.0 * kw2) / b0);
  const float b2 = static_cast<float>((q - k * 1.847759 / wa) / b0);
  const float gain = static_cast<float>(1.0 / (a0 * b0));
  for (int l = 0; l < 4; ++l) {
    p.SampleFilterA1[l] = a1;
    p.SampleFilterA2[l] = a2;
    p.SampleFilterB1[l] = b1;
    p.SampleFilterB2[l] = b2;
    p.SampleFilterGain[l] = gain;
  }
}

void PreparePatchCoefficients(PXPatch patch) {
  XPatch& p = *patch;
  // One-pole coefficients s += (x - s) c: held to 0..1 (beyond 2 the
  // recursion diverges) whatever the rates and reference rates.
  auto onePole = [](float c) { return std::isfinite(c) ? std::clamp(c, 0.0f, 1.0f) : 0.0f; };
  const float dc = onePole(ScaleToRealSampleBase(p.DCBase));
  for (int l = 0; l < 4; ++l) {
    p.OscDCCoef[l] = onePole(ScaleToOversampleBase(static_cast<int32_t>(p.Oversample), p.AuxOscDCFilter[l]));
    p.DCCoef[l] = dc;
  }
}
