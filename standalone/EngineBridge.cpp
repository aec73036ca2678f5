/*
 * Ties the synthesizer engine to the standalone program. It fills the engine's and editor's hook
 * tables with toolkit and platform functions, and holds an XSynthesizer in TEngineBridge, which
 * translates calls into engine fields and methods. Make builds a single MIDI event and a one-entry
 * list pointing at it, so each MIDI message only rewrites fields. Render failures go from the
 * audio thread to the GUI thread as a posted signal. FreeEngine clears the change procedure, then
 * frees the editor and the engine.
 */
#include "standalone/EngineBridge.h"

#include <cxxabi.h>

#include <cstring>
#include <exception>

#include "engine/DspUnit.h"
#include "engine/PatchFile.h"
#include "engine/SynthUnit.h"
#include "editor/EditorUnit.h"
#include "platform/Platform.h"

// Kept on the heap behind a unique_ptr, so List.events[0] keeps pointing at Event while the bridge
// itself is moved.
struct TEngineBridge::TState {
  XSynthesizer* Engine = nullptr;
  Reduced::VstMidiEvent Event;
  Reduced::VstEvents List{};
};

void RegisterEngineClass() { RegisterSynthesizerClass(); }

void RegisterEditorClass(bool serverMode, bool (*portAudioInUse)(), void (*resetPortAudio)()) {
  EditorProgramHooks.ServerMode = serverMode;
  EditorProgramHooks.PortAudioInUse = portAudioInUse;
  EditorProgramHooks.ResetPortAudio = resetPortAudio;
  EditorClass = CreateEditor;
}

void InitEditorUnit() { EditorUnitInit(); }

namespace {

void ReadSettingsHook(const std::string& iniPath) { ToolkitReadSettings(iniPath); }
int32_t AutoPatchSaveHook() { return ToolkitAutoPatchSave(); }
bool ConfirmHook(const std::string& text) { return ToolkitConfirm(text); }
void ProcessMessagesHook() { Platform().ProcessMessages(); }

bool PatchDialogHook(const TPatchDialogRequest& request, std::string& fileName) {
  TFileDialogRequest dialog;
  dialog.Save = request.Save;
  dialog.Title = request.Title;
  dialog.Filter = ToolkitPatchFilter();
  dialog.DefaultExt = request.DefaultExt;
  dialog.FileName = request.InitialFile;
  dialog.InitialDir = ExtractFilePath(request.InitialFile);
  // For example, a save request with OverwritePrompt and without MustExist gives ofOverwritePrompt
  // alone.
  dialog.Options = (request.MustExist ? ofFileMustExist : 0u) | (request.OverwritePrompt ? ofOverwritePrompt : 0u);
  // On cancel fileName keeps its old value and false is returned.
  if (!Platform().FileDialog(dialog)) return false;
  fileName = dialog.FileName;
  return true;
}

// On the GUI thread, from the signal ring.
void ShowRenderFailure(void* data) {
  auto* engine = static_cast<XSynthesizer*>(data);
  // The engine holds the message; an empty one means nothing is left to show.
  const std::string message = engine->TakeRenderFailure();
  if (!message.empty()) ToolkitShowError(ModulePath + "\r\r" + message);
}

// On the audio thread: never blocks, never allocates.
void RenderFailureHook(XSynthesizer* engine, const char*) { Platform().PostGuiSignal(ShowRenderFailure, engine); }

}  // namespace

void InstallEngineHooks() {
  SynthesizerHooks.ReadInterfaceSettings = ReadSettingsHook;
  SynthesizerHooks.AutoPatchSave = AutoPatchSaveHook;
  SynthesizerHooks.Confirm = ConfirmHook;
  SynthesizerHooks.PatchFileDialog = PatchDialogHook;
  SynthesizerHooks.ProcessMessages = ProcessMessagesHook;
  SynthesizerHooks.RenderFailure = RenderFailureHook;
  PatchBuildText = ToolkitBuildText();
}

std::unique_ptr<TEngineBridge> TEngineBridge::Make(XPlugin* engine) {
  auto* synth = dynamic_cast<XSynthesizer*>(engine);
  // A failed cast deletes the object, because the caller has handed it over either way.
  if (!synth) {
    delete engine;
    return nullptr;
  }
  auto state = std::make_unique<TState>();
  state->Engine = synth;
  // Zeroing clears every field that ProcessMidi never writes.
  std::memset(&state->Event, 0, sizeof(state->Event));
  state->Event.type = Reduced::kVstMidiType;
  state->Event.byteSize = static_cast<int32_t>(sizeof(state->Event));
  state->List.numEvents = 1;
  state->List.events[0] = &state->Event;
  return std::unique_ptr<TEngineBridge>(new TEngineBridge(std::move(state)));
}

TEngineBridge::TEngineBridge(std::unique_ptr<TState> state) : S(std::move(state)) {}
TEngineBridge::~TEngineBridge() { FreeEngine(); }

// For a note-on, status 0x90, key 60 and velocity 100 give midiData {0x90, 60, 100, 0}. The result
// is true when the engine's ProcessEvents returns non-zero.
bool TEngineBridge::ProcessMidi(const TMidiData& midi, int32_t deltaFrames) {
  S->Event.deltaFrames = deltaFrames;
  S->Event.midiData[0] = midi.Status;
  S->Event.midiData[1] = midi.Data1;
  S->Event.midiData[2] = midi.Data2;
  S->Event.midiData[3] = 0;
  return S->Engine->ProcessEvents(&S->List) != 0;
}

void TEngineBridge::ProcessAudio(float** inputs, float** outputs, int32_t frames, int32_t outputCount) {
  try {
    S->Engine->ProcessAudio(inputs, outputs, frames);
  } catch (abi::__forced_unwind&) {
    throw;  // a cancelled thread must go on unwinding
  } catch (...) {
    // The engine has suspended itself and reported the failure; the back
    // end's thread gets silence, never an exception.
    for (int32_t c = 0; c < outputCount; ++c)
      if (outputs[c]) std::memset(outputs[c], 0, sizeof(float) * static_cast<std::size_t>(frames));
  }
}

void TEngineBridge::SetTempo(float tempo) { S->Engine->SetTempo(tempo); }
void TEngineBridge::SetBlockSize(int32_t frames) { S->Engine->SetBlockSize(frames); }
void TEngineBridge::SetSampleRate(float rate) { S->Engine->SetSampleRate(rate); }
// Sets the shared DelayLineFrames value, not a field of the engine.
void TEngineBridge::SetDelayLineFrames(int32_t frames) { DelayLineFrames = frames; }
void TEngineBridge::SetEngineSleep(int64_t seconds, int64_t nanoseconds) {
  S->Engine->EngineSleep.Seconds = seconds;
  S->Engine->EngineSleep.Nanoseconds = nanoseconds;
}
void TEngineBridge::PlayNotes() {
  // Parts are numbered from 1 to PartCount inclusive; a missing part is skipped.
  for (int32_t n = 1; n <= S->Engine->PartCount; ++n)
    if (XMulti* part = S->Engine->Part(n)) part->PlayNote();
}
void TEngineBridge::Lock() { S->Engine->Lock(); }
void TEngineBridge::Unlock() { S->Engine->Unlock(); }
bool TEngineBridge::TryLock() { return S->Engine->TryLock(); }
bool TEngineBridge::HasEditor() { return S->Engine->Editor != nullptr; }
void TEngineBridge::EditorUpdate() {
  if (S->Engine->Editor) S->Engine->Editor->Update();
}
void TEngineBridge::EditorIdle() {
  if (S->Engine->Editor) S->Engine->Editor->Idle();
}
// Reports locked while the engine's suspend count is above zero.
bool TEngineBridge::Locked() { return S->Engine->SuspendCount.load() != 0; }

int32_t TEngineBridge::GetChunk(const void** data) {
  void* chunk = nullptr;
  const int32_t size = S->Engine->GetChunk(&chunk, false);
  *data = chunk;
  // A nil chunk gives size 0, with *data nil.
  return chunk ? size : 0;
}

int32_t TEngineBridge::GetFinalChunk(const void** data) {
  XSynthesizer* engine = S->Engine;
  // Closing stays set only for the length of this call: TReset's destructor clears it on return
  // and on an exception.
  engine->Closing = true;
  struct TReset {
    XSynthesizer* E;
    ~TReset() { E->Closing = false; }
  } reset{engine};
  return GetChunk(data);
}

void TEngineBridge::SetChunk(const void* data, int32_t size) {
  // The engine's SetChunk takes a non-const pointer, hence the cast; false is passed as in
  // GetChunk.
  S->Engine->SetChunk(const_cast<void*>(data), size, false);
}

void TEngineBridge::SetChangeProc(void (*proc)(void* data), void* data) {
  S->Engine->ChangeData = data;
  S->Engine->ChangeProc = proc;
}

void TEngineBridge::ClearPatchFileNames() {
  for (int32_t n = 1; n <= S->Engine->PartCount; ++n)
    if (XMulti* part = S->Engine->Part(n)) part->Patch->Strings->FileName.clear();
}

void TEngineBridge::LoadPatches() {
  XSynthesizer* engine = S->Engine;
  for (int32_t n = 1; n <= engine->PartCount; ++n) {
    XMulti* part = engine->Part(n);
    if (!part) continue;
    const std::string name = part->Patch->Strings->FileName;
    // An existing file is loaded under the engine lock; a named file that is missing opens the
    // dialog; an empty name loads nothing. Every present part still runs its loaded and started
    // hooks.
    if (FileExists(name)) {
      // A patch that cannot be read leaves the part at its defaults; the
      // program goes on.
      try {
        TEngineLock lock(*engine);
        LoadPatch(part->Patch, name, true);
      } catch (const std::exception& e) {
        ShowEngineError(e.what());
      }
    } else if (!name.empty()) {
      engine->LoadPatchDialog(n);
    }
    engine->PartLoadedHook(n);
    engine->PartStartedHook(n);
  }
}

void TEngineBridge::StartVoices() {
  S->Engine->ResetVoices();
  PlayNotes();
}

bool TEngineBridge::Changed() { return S->Engine->ConfigChanged; }
void TEngineBridge::SetChanged(bool changed) { S->Engine->ConfigChanged = changed; }

void TEngineBridge::StartEditor(const std::string& instance) {
  // Editors of any other type are left alone.
  auto* editor = dynamic_cast<XEditor*>(S->Engine->Editor);
  if (!editor) return;
  if (!instance.empty()) {
    editor->Instance = instance;
    // For example, instance "2" gives the suffix ".2".
    if (editor->Form) editor->Form->PositionSuffix = "." + instance;
  }
  editor->SetCaption();
  if (instance.empty()) editor->ShowAt(-1, -1, true);
}

void TEngineBridge::ShowEditor(bool show) {
  auto* editor = dynamic_cast<XEditor*>(S->Engine->Editor);
  if (!editor) return;
  if (show)
    editor->ShowAt(-1, -1, false);
  else
    editor->XInterface::Hide();
}

void TEngineBridge::ForgetEditorPosition() {
  auto* editor = dynamic_cast<XEditor*>(S->Engine->Editor);
  // Marking the position as written keeps the editor from saving it later.
  if (editor && editor->Form) editor->Form->PositionWritten = true;
}

void TEngineBridge::SaveEditorPosition() {
  auto* editor = dynamic_cast<XEditor*>(S->Engine->Editor);
  if (editor && editor->Form && !editor->Form->PositionWritten) editor->Form->SavePosition();
}

void TEngineBridge::FreeEngine() {
  if (!S || !S->Engine) return;
  // The change procedure is cleared first, so the engine no longer points back into the adapter
  // while the editor and engine are freed.
  S->Engine->ChangeProc = nullptr;
  S->Engine->FreeEditor();
  delete S->Engine;
  // Leaving the pointer nil makes a second call return at once.
  S->Engine = nullptr;
}
