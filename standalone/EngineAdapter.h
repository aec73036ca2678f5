// The synthesizer engine as the back ends and the start-up routine see it.
//
// XStandaloneEngine stands between the engine object (XSynthesizer) and
// the back ends: it forwards the XAudioEngine operations (a MIDI message
// goes to the engine as a one-event list of the 84-byte reduced
// VstMidiEvent, built in a record kept by the adapter, so the audio thread
// allocates nothing), the server's chunk and lock operations, and the few
// part operations the start-up routine needs.  It owns the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio/ServerUnit.h"
#include "engine/PluginUnit.h"

class XStandaloneEngine : public XServerEngine {
 public:
  // No patch is loaded in server mode: every part's patch file name is
  // cleared.
  virtual void ClearPatchFileNames() = 0;
  // Loads each part's patch file (a missing file lets the user choose
  // another one), then runs the part's loaded and started hooks.
  virtual void LoadPatches() = 0;
  // Resets the voices and plays each part's permanent note.
  virtual void StartVoices() = 0;
  // The engine's changed flag (set by every change of its state).
  virtual bool EngineChanged() = 0;
  virtual void SetEngineChanged(bool changed) = 0;
  // Frees the editor (when there is one) and the engine.
  virtual void FreeEngine() = 0;
  // The editor at the end of the start: in server mode (instance not
  // empty) its instance text, position suffix and caption, the window
  // stays hidden; in normal mode the caption, and the window is shown
  // centred as the program's main window.
  virtual void StartEditor(const std::string& instance) = 0;
  // The plug-in's show (centred, not as main window) and hide commands.
  virtual void ShowEditor(bool show) = 0;
  // After a failed run: the editor window's position is not written
  // either when the editor is freed.
  virtual void ForgetEditorPosition() = 0;
  // After a good run: writes the editor window's position now, while the
  // window still stands, so that a failure can be shown (it is passed on);
  // freeing the editor writes no second time.
  virtual void SaveEditorPosition() = 0;
};

// The adapter for an engine made by CreateSynthesizer; it takes the
// engine.  Nil (the engine freed) when the object is no synthesizer
// engine of this program.
std::unique_ptr<XStandaloneEngine> MakeEngineAdapter(XPlugin* engine);
