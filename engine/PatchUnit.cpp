// Patch defaults, voice initialisation and the delay routine selection.
#include "engine/PatchUnit.h"

#include "engine/DelayUnit.h"

#include <cstring>
#include <random>

alignas(16) const float SampleZeroBlock[8] = {};
TPatchRoutines PatchRoutines;

void EmptyVoiceProc(PXPatchWork) {}
void EmptyPatchProc(PXPatch) {}
__m128 EmptyDelaySample(PXPatch, __m128 input) { return input; }

namespace {

template <typename V, typename T>
void Fill(V& vector, T value) {
  for (auto& lane : vector.v) lane = value;
}

// The random source of voice seeding: Random(n) in [0, n), RandomReal in
// [0, 1).  Used on one thread at a time (the engine lock).
std::mt19937& Generator() {
  static std::mt19937 generator{std::random_device{}()};
  return generator;
}

// The bounds 0 and n - 1 are inclusive, so Random(2147483647) gives 0..2147483646.
int32_t Random(int32_t n) { return std::uniform_int_distribution<int32_t>(0, n - 1)(Generator()); }

float RandomReal() {
  float r = std::uniform_real_distribution<float>(0.0f, 1.0f)(Generator());
  return r < 1.0f ? r : 0.0f;  // float rounding may reach 1
}

// One noise seed: a random float's bits run through 1024..4095 xorshift
// steps; gives the final state and the float in [1, 2) made from it.
float SeedNoise(uint32_t& state) {
  // The sum of two such draws, up to about 2^32, rounded to float, is the starting value.
  float v = static_cast<float>(static_cast<double>(Random(2147483647)) + Random(2147483647));
  XorShiftRun(1024 + Random(3072), v, state);
  return v;
}

// Every controller maps 0..127 onto 0..1 through CtrlScale. Pan and pitch bend get an offset of
// -1, so their centre gives 0 (64 / 64 - 1).
void InitControllers(XPatch& p) {
  for (int c = 0; c < PatchCtrlCount; ++c) {
    p.CtrlScale[c] = Inv127;
    p.CtrlOffset[c] = 0.0f;
    p.CtrlMin[c] = 0.0f;
    p.CtrlMax[c] = 1.0f;
  }
  p.CtrlScale[10] = 1.0f / 64.0f;  // pan: -1..1, 64 = centre
  p.CtrlOffset[10] = -1.0f;
  p.CtrlMin[10] = -1.0f;
  p.CtrlScale[128] = 1.0f / 8192.0f;  // pitch bend: -1..1, 8192 = centre
  p.CtrlOffset[128] = -1.0f;
  p.CtrlMin[128] = -1.0f;
  p.CtrlValue[7] = 1.0f;  // volume
}

// DelayWet and AuxDelayWet stay 0 from InitPatch's clear, so SelectDelayRoutines installs the
// empty routines until a wet level is set.
void InitDelayDefaults(XPatch& p) {
  p.DelayTimeL = p.DelayTimeR = p.AuxDelayTimeL = p.AuxDelayTimeR = 0.25f;
  p.DelayDry = 1.0f;
  p.DelayStereoWidth = p.AuxDelayStereoWidth = 1.0f;
  p.DelayInput = p.AuxDelayInput = 1.0f;
  p.DelayMix = p.AuxDelayMix = 1.0f;
}

// Default shape: row 0 rises in 1 ms to level 1. Rows 0, 1, 3 and 4 move on, while rows 2 and 5
// stay and hold. Rows 3..5 keep level 0.
void InitEnvelopes(XPatch& p) {
  for (int s = 0; s < EnvRows; ++s) {
    Fill(p.EnvCurve[s], 5u);
    Fill(p.EnvStep[s], 1);
  }
  Fill(p.EnvTime[0], 0.001f);
  Fill(p.EnvTime[2], -1.0f);  // sustain holds
  Fill(p.EnvTime[5], -1.0f);  // end holds
  for (int s = 0; s <= 2; ++s) Fill(p.EnvLevel[s], 1.0f);
  Fill(p.EnvStep[2], 0);
  Fill(p.EnvStep[5], 0);
  Fill(p.EnvStep[4], 1);
}

}  // namespace

void SeedVoiceRandom(uint32_t seed) { Generator().seed(seed); }

PXPatch NewPatchRecord(XGlobalMemory& memory) {
  PXPatch patch = memory.New<XPatch>();
  patch->Memory = &memory;
  patch->Strings = memory.NewObject<XPatchStrings>();
  patch->LastVoice = -1;
  return patch;
}

PXPatchWork NewVoiceRecord(XGlobalMemory& memory) { return memory.New<XPatchWork>(); }

// Samples are released before the clear, because the clear wipes SampleData and the buffers would
// be lost. The clear stops at Work, so the arena references, delay, strings and voices survive.
void InitPatch(PXPatch patch, bool clearRandomizer) {
  XPatch& p = *patch;
  for (int l = 0; l < 4; ++l) {
    if (p.SampleData[l] && PatchRoutines.ReleaseOscSample) PatchRoutines.ReleaseOscSample(patch, l + 1);
  }
  std::memset(static_cast<void*>(patch), 0, offsetof(XPatch, Work));
  // TickSeconds is (TickReload + 1) / SampleRate, so 7 gives a voice tick every 8 frames.
  p.TickReload = 7;

  Fill(p.AuxOscPitchExp, 1.0f);
  Fill(p.AuxOscCenter, 60.0f);
  Fill(p.AuxOscTracking, 1.0f);
  Fill(p.AuxOscLevel, 0.25f);
  p.AuxOscMix = {{-1.0f, 1.0f, -1.0f, 1.0f}};  // oscillators 1, 3 to filters 1, 3; 2, 4 to 2, 4
  Fill(p.AuxOscDCFilter, 0.0001f);
  Fill(p.AuxOscMorph, 0.8f);
  Fill(p.AuxOscPW, 1.0f);
  Fill(p.AuxOscSawSigma1, 1.0f);
  for (int l = 0; l < 4; ++l) {
    p.SampleRead[l] = EmptySampleRead();
    p.SampleData[l] = nullptr;
  }
  Fill(p.FilterCutoff, 12543.8535f);
  Fill(p.FilterRange, 12543.8535f);
  Fill(p.FilterCenter, 60.0f);
  Fill(p.FilterGain, 1.0f);
  Fill(p.FilterDrive, 1.2f);
  Fill(p.FilterPole4, 1.0f);
  p.FilterLevel = {{1.0f, 0.0f, 0.0f, 0.0f}};
  Fill(p.FilterPole1Init, 1.0f);
  Fill(p.LfoRate, 0.1f);
  Fill(p.LfoLevel, 1.0f);
  Fill(p.LfoMin, -8.0f);
  Fill(p.LfoMax, 8.0f);
  Fill(p.LfoQuantize, 8191u);
  Fill(p.VoiceLfo, 0xFFFFFFFFu);
  InitEnvelopes(p);
  Fill(p.NoteHigh, 127.0f);
  Fill(p.VelocityHigh, 127.0f);

  p.Oversample = 1;
  p.Upsample = 8;
  // Source code 8 is EnvOut lane 3, the fourth envelope.
  p.VolumeModSource = 8;
  p.VolumeModAmount = 1.0f;
  p.Volume = 1.0f;
  p.DCBase = 0.0001f;
  p.PlayNote = -1;
  InitControllers(p);
  InitDelayDefaults(p);
  p.SampleOscSampleProc = EmptyVoiceProc;
  p.SampleOscTickProc = EmptyVoiceProc;
  p.DelayBlockProc = EmptyPatchProc;
  p.DelaySampleProc = EmptyDelaySample;
  p.Randomizator = 1.0f;

  // Strings is null in a TScratchPatch, so this step is skipped there.
  if (p.Strings) {
    for (auto& name : p.Strings->SampleOscFile.v) name.clear();
    if (clearRandomizer) p.Strings->Randomizer.clear();
  }
}

// Row 1 with step 7 clamps to 4 stages and stores 64 bytes. LimitTableValues keeps the same stage
// range.
void FinishPatchLoad(PXPatch patch) {
  // Stages to bytes of a row; a jump that would leave rows 0..5 stops at the
  // first or last row.
  for (int s = 0; s < EnvRows; ++s) {
    for (auto& step : patch->EnvStep[s].v) {
      const int32_t stages = step < -s ? -s : (step > 5 - s ? 5 - s : step);
      step = stages * 16;
    }
  }
  UpdatePatch(patch);
}

void SelectDelayRoutines(PXPatch patch) {
  XPatch& p = *patch;
  // The routines are installed only when some wet level is nonzero and a delay object exists.
  // DelayObject is set together with them.
  const bool active = !(p.DelayWet == 0.0f && p.AuxDelayWet == 0.0f);
  if (active && p.Delay) {
    p.DelayObject = p.Delay;
    p.DelayBlockProc = DelayBlockStart;
    p.DelaySampleProc = DelaySample;
  } else {
    p.DelayObject = nullptr;
    p.DelayBlockProc = EmptyPatchProc;
    p.DelaySampleProc = EmptyDelaySample;
  }
}

void ResetPatchDelay(PXPatch patch, bool recreate) {
  XPatch& p = *patch;
  if (recreate) {
    p.DelayObject = nullptr;  // never left pointing at a freed delay
    delete p.Delay;
    p.Delay = nullptr;
    p.Delay = new XDelay(patch);
  }
  // Without recreate, an absent delay stays absent and the empty routines are chosen.
  if (p.Delay) p.Delay->UpdateParameters();
  SelectDelayRoutines(patch);
}

void InitVoice(PXPatch patch, PXPatchWork voice) {
  // Zeroing leaves every slot offset at 0, so the ApplyModDelta calls in RouteVoiceModulation have
  // nothing to remove.
  std::memset(static_cast<void*>(voice), 0, sizeof(XPatchWork));
  XPatchWork& v = *voice;
  v.Patch = patch;
  PXSynthWork work = patch->Work;
  for (int l = 0; l < 4; ++l) {
    v.KeyFreq[l] = 1.0f;
    v.OscStep[l] = static_cast<uint32_t>(Random(2147483647));
    v.OscPhase[l] = static_cast<uint32_t>(Random(2147483647));
  }
  for (int l = 0; l < 4; ++l) {
    uint32_t state = 0;
    const float noise = SeedNoise(state);
    // Without a work record the noise lanes are skipped, but the state from the first seed still
    // feeds the LfoHold seed.
    if (work) {
      work->NoiseState[l] = state;
      // Noise in [1, 2) gives a dither in [-1e-7, 1e-7), and LfoHold below falls in [-0.5, 0.5).
      work->Dither[l] = (noise - 1.5f) * 2e-7f;
    }
    v.LfoHold[l] = SeedNoise(state) - 1.5f;
  }
  for (int l = 0; l < 4; ++l) {
    v.LfoStep[l] = RandomReal();
    v.LfoPhase[l] = RandomReal();
  }
  v.EnvSegment[3] = VoiceIdle;
  RouteVoiceModulation(voice);
}
