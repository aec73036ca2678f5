// The fuzz engine as the back ends and the engine server see it: the
// XServerEngine operations forwarded to the embedding functions.
#pragma once

#include "audio/ServerUnit.h"
#include "fuzz/FuzzEngine.h"

class TFuzzServerEngine : public XServerEngine {
 public:
  explicit TFuzzServerEngine(TMorlixHandle engine) : Engine(engine) {}
  // The fuzzed engine is never locked: every message is taken.
  bool ProcessMidi(const TMidiData& midi, int32_t) override {
    EmbedMidi(Engine, midi.Status, midi.Data1, midi.Data2);
    return true;
  }
  void ProcessAudio(float** inputs, float** outputs, int32_t frames) override {
    EmbedProcess(Engine, inputs, outputs, frames);
    if (frames > 0) ++Rendered;
  }
  void SetTempo(float tempo) override { EmbedSetTempo(Engine, tempo); }
  void SetBlockSize(int32_t frames) override { EmbedSetBlockSize(Engine, frames); }
  void SetSampleRate(float rate) override { EmbedSetSampleRate(Engine, rate); }
  bool EngineLocked() override { return false; }
  int32_t GetChunk(const void** data) override {
    void* chunk = nullptr;
    const int32_t size = EmbedGetChunk(Engine, &chunk);
    *data = chunk;
    return size;
  }
  void SetChunk(const void* data, int32_t size) override { EmbedSetChunk(Engine, const_cast<void*>(data), size); }
  void SetChangeHook(void (*)()) override {}

  // Blocks of at least one frame that reached the engine's render.
  int64_t Rendered = 0;

 private:
  TMorlixHandle Engine;
};
