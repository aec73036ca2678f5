/*
 * Wraps a TEngineBridge in XSynthAdapter, the implementation of XStandaloneEngine: every virtual
 * forwards to the bridge, which owns and drives the engine. MakeEngineAdapter builds the bridge
 * first and wraps it only if that succeeds. The change hook is the one piece of state kept here:
 * the bridge gets the static CallHook with this adapter as data, and CallHook calls the stored
 * plain function.
 */
#include "standalone/EngineAdapter.h"

#include "standalone/EngineBridge.h"

namespace {

// Forwards every operation to the engine through the bridge.
class XSynthAdapter final : public XStandaloneEngine {
 public:
  explicit XSynthAdapter(std::unique_ptr<TEngineBridge> bridge) : B(std::move(bridge)) {}
  // Both this destructor and the bridge's run FreeEngine; the bridge nils its engine pointer after
  // the first run, so the second returns early.
  ~XSynthAdapter() override { FreeEngine(); }

  bool ProcessMidi(const TMidiData& midi, int32_t deltaFrames) override { return B->ProcessMidi(midi, deltaFrames); }
  void ProcessAudio(float** inputs, float** outputs, int32_t frames) override {
    // NumOutputs tells the bridge how many output buffers to silence if the engine throws.
    B->ProcessAudio(inputs, outputs, frames, NumOutputs);
  }
  void SetTempo(float tempo) override { B->SetTempo(tempo); }
  void SetBlockSize(int32_t frames) override { B->SetBlockSize(frames); }
  void SetSampleRate(float rate) override { B->SetSampleRate(rate); }
  void SetDelayLineFrames(int32_t frames) override { B->SetDelayLineFrames(frames); }
  void SetEngineSleep(int64_t seconds, int64_t nanoseconds) override { B->SetEngineSleep(seconds, nanoseconds); }
  void PlayNotes() override { B->PlayNotes(); }
  void Lock() override { B->Lock(); }
  void Unlock() override { B->Unlock(); }
  bool TryLock() override { return B->TryLock(); }
  bool HasEditor() override { return B->HasEditor(); }
  void EditorUpdate() override { B->EditorUpdate(); }
  void EditorIdle() override { B->EditorIdle(); }

  bool EngineLocked() override { return B->Locked(); }
  int32_t GetChunk(const void** data) override { return B->GetChunk(data); }
  int32_t GetFinalChunk(const void** data) override { return B->GetFinalChunk(data); }
  void SetChunk(const void* data, int32_t size) override { B->SetChunk(data, size); }
  void SetChangeHook(void (*hook)()) override {
    Hook = hook;
    // A nil hook also removes CallHook from the engine, so it is never called with nothing to
    // forward to.
    B->SetChangeProc(hook ? CallHook : nullptr, this);
  }

  void ClearPatchFileNames() override { B->ClearPatchFileNames(); }
  void LoadPatches() override { B->LoadPatches(); }
  void StartVoices() override { B->StartVoices(); }
  bool EngineChanged() override { return B->Changed(); }
  void SetEngineChanged(bool changed) override { B->SetChanged(changed); }
  void FreeEngine() override { B->FreeEngine(); }
  void StartEditor(const std::string& instance) override { B->StartEditor(instance); }
  void ShowEditor(bool show) override { B->ShowEditor(show); }
  void ForgetEditorPosition() override { B->ForgetEditorPosition(); }
  void SaveEditorPosition() override { B->SaveEditorPosition(); }

 private:
  static void CallHook(void* data) {
    auto* self = static_cast<XSynthAdapter*>(data);
    if (self->Hook) self->Hook();
  }
  std::unique_ptr<TEngineBridge> B;
  void (*Hook)() = nullptr;
};

}  // namespace

// Nil when the bridge refuses the object; in that case the bridge has already deleted the engine,
// so the caller owns nothing either way.
std::unique_ptr<XStandaloneEngine> MakeEngineAdapter(XPlugin* engine) {
  std::unique_ptr<TEngineBridge> bridge = TEngineBridge::Make(engine);
  if (!bridge) return nullptr;
  return std::make_unique<XSynthAdapter>(std::move(bridge));
}
