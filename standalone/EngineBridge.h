// The engine operations of the adapter, in a unit of their own: the
// engine's headers and the back ends' headers each declare a decimator
// state of the same name, so no one source file includes both.  The
// bridge holds the engine (XSynthesizer) and the adapter's one-event MIDI
// list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/CommonUnit.h"

class XPlugin;

class TEngineBridge {
 public:
  // Nil when the object is no XSynthesizer (it is then freed).
  static std::unique_ptr<TEngineBridge> Make(XPlugin* engine);
  ~TEngineBridge();
  TEngineBridge(const TEngineBridge&) = delete;
  TEngineBridge& operator=(const TEngineBridge&) = delete;

  // False when the engine refused the message (it is locked).
  bool ProcessMidi(const TMidiData& midi, int32_t deltaFrames);
  // Silence in outputs[0 .. outputCount) when the engine's render raises.
  void ProcessAudio(float** inputs, float** outputs, int32_t frames, int32_t outputCount);
  void SetTempo(float tempo);
  void SetBlockSize(int32_t frames);
  void SetSampleRate(float rate);
  void SetDelayLineFrames(int32_t frames);
  void SetEngineSleep(int64_t seconds, int64_t nanoseconds);
  void PlayNotes();
  void Lock();
  void Unlock();
  bool TryLock();
  bool HasEditor();
  void EditorUpdate();
  void EditorIdle();
  bool Locked();
  int32_t GetChunk(const void** data);
  int32_t GetFinalChunk(const void** data);
  void SetChunk(const void* data, int32_t size);
  void SetChangeProc(void (*proc)(void* data), void* data);
  void ClearPatchFileNames();
  void LoadPatches();
  void StartVoices();
  bool Changed();
  void SetChanged(bool changed);
  void FreeEngine();
  void StartEditor(const std::string& instance);
  void ShowEditor(bool show);
  void ForgetEditorPosition();
  void SaveEditorPosition();

 private:
  struct TState;
  explicit TEngineBridge(std::unique_ptr<TState> state);
  std::unique_ptr<TState> S;
};

// Makes CreateSynthesizer create this program's engine.
void RegisterEngineClass();
// Makes the engine create the synthesizer editor (before the engine is
// created): the server mode flag and the PortAudio reset for it.
void RegisterEditorClass(bool serverMode, bool (*portAudioInUse)(), void (*resetPortAudio)());
// The unit initialisation of the editor (before any settings are read).
void InitEditorUnit();

// The engine's hooks to the toolkit and the platform layer: editor
// settings, questions, the patch file dialog, the application pass and the
// render-failure box (posted to the GUI thread); and the build text that
// saved patch files carry in [Engine] Build.
void InstallEngineHooks();

// The toolkit's side of those hooks (StandaloneUnit.cpp): the toolkit's
// headers and the engine's cannot meet in one source file either.
void ToolkitReadSettings(const std::string& iniPath);
int32_t ToolkitAutoPatchSave();
bool ToolkitConfirm(const std::string& text);
std::string ToolkitPatchFilter();
void ToolkitShowError(const std::string& text);
std::string ToolkitBuildText();
