// A part as the engine start builds it: arena with work record, tables and
// shape lists, the routing tables, and an XMulti with its voices, at a
// chosen sample rate.  Shared by the modulation and part tests.
#pragma once

#include <memory>

#include "engine/DspUnit.h"
#include "engine/MultiUnit.h"
#include "engine/PatchUnit.h"
#include "engine/VoiceFilter.h"
#include "engine/VoiceModulation.h"

struct PartRig {
  explicit PartRig(int32_t voices = 16, float rate = 44100.0f) : savedRate(SampleRate) {
    SampleRate = rate;
    InitNotePitch();
    work = memory.New<XSynthWork>();
    InitSynthWork(work, nullptr);
    memory.InitTables();
    BuildLfoShapeOffsets(memory);
    BuildEnvelopeShapeOffsets(memory);
    BuildParamTables();
    InitFilterTanTable();
    multi = std::make_unique<XMulti>(memory, nullptr);
    patch = multi->Patch;
    work->Patch = patch;
    PreparePatchRate(patch);
    PreparePatchCoefficients(patch);
    multi->AddVoices(voices);
  }
  ~PartRig() {
    multi.reset();
    SampleRate = savedRate;
  }
  PartRig(const PartRig&) = delete;
  PartRig& operator=(const PartRig&) = delete;

  PXPatchWork Voice(int i) const { return patch->Voices[i]; }
  // Re-derive after parameter changes and route every voice again.
  void Derive() {
    UpdatePatch(patch);
    PreparePatchRate(patch);
    for (int i = 0; i <= patch->LastVoice; ++i) RouteVoiceModulation(patch->Voices[i]);
  }
  // The modulation part of one voice tick.
  static void Tick(PXPatchWork voice) {
    LfoTick(voice);
    EnvelopeTick(voice);
    ModMatrixTick(voice);
  }
  void Midi(uint8_t status, uint8_t data1, uint8_t data2 = 0) {
    const uint8_t bytes[3] = {status, data1, data2};
    multi->ProcessMidi(bytes);
  }

  float savedRate;
  XGlobalMemory memory{4};
  PXSynthWork work = nullptr;
  std::unique_ptr<XMulti> multi;
  PXPatch patch = nullptr;
};
