// The plug-in host Brenvil64 (Brenvil32): loads the one VST 2 plug-in named
// by its first argument, plays it through the audio back ends of audio/
// (with the host's channel limits, 4 inputs and 10 outputs), shows the
// plug-in's editor inside a window of its own and keeps the plug-in's
// chunk and the window position in "Brenvil.ini".
//
// Loading.  The argument is made absolute before dlopen, so the library
// loaded is the file that was checked (a bare name is never searched for
// on the library path).  The entry is "VSTPluginMain", else the older
// "main"; the effect record it returns must carry the magic "VstP".
//
// Life of a run (RunHost): the library is opened, the configuration read
// and the back end created (the JACK back end opens its client), so the
// rate and block size it will run at are known; only then is the effect
// created, because plug-ins ask for them while they are created and tune
// themselves to the answer once.  Then [effSetChunk] -> effSetSampleRate
// (that rate) -> effOpen -> effMainsChanged 1 -> effGetEffectName ->
// effGetVendorString -> effEditGetRect -> effEditOpen -> running
// (effSetBlockSize, effProcessEvents, processReplacing, effEditIdle;
// double-clicks close and reopen the editor) -> [effGetChunk] -> back end
// freed -> effMainsChanged 0 -> effEditClose (when the editor is open) ->
// effClose -> library unloaded.
//
// Configuration.  "Brenvil.ini" lives in the per-user folder that the
// 32-bit and 64-bit hosts share ($XDG_CONFIG_HOME/Brenvil/, else
// ~/.config/Brenvil/); a "Brenvil.ini" beside the program is used instead
// only while the per-user one does not exist.  Per plug-in file it holds
// the sections <name>.Form (Left, Top; negative = centred) and <name>.Data
// (the chunk as a hex blob), <name> being the file name without folder and
// extension.
//
// Signals.  Brenvil64 turns SIGINT and SIGTERM into AudioStopFlag, so a
// stop from the terminal or a session manager ends the run as closing the
// window does (position saved); after the signal no box waits for an
// answer (an error box closes, the save question is answered No).  A
// second signal ends the process at once.
//
// Exceptions never reach the plug-in: HostCallback catches everything and
// answers 0.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Controls.h"
#include "plugin/VstTypes.h"

class XEditor;
class XSynthesizer;

// ---------------------------------------------------------------- globals

extern std::string HostIniPath;      // the configuration file of this run
extern std::string HostProductName;  // "Brenvil64" / "Brenvil32"

// The configuration file: the per-user "Brenvil.ini" unless only the one in
// programDir (with or without a trailing "/") exists.
std::string FindHostIniPath(const std::string& programDir);
// The section base of a plug-in file: its name without folder and
// extension, then ".".
std::string PluginSectionBase(const std::string& pluginPath);

// ---------------------------------------------------------------- callback

// The audioMaster callback given to the plug-in: 0 audioMasterAutomate
// marks the host synthesizer modified; 1 audioMasterVersion 2100; 7
// audioMasterGetTime the address of HostTimeInfo; 16
// audioMasterGetSampleRate and 17 audioMasterGetBlockSize the host
// synthesizer's SampleRate (rounded to whole frames per second) and
// BlockSize; anything else 0.
VstIntPtr HostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                       void* ptr, float opt);

// ---------------------------------------------------------------- library

// A loaded plug-in library and its effect record.
class TPluginLibrary {
 public:
  TPluginLibrary() = default;
  ~TPluginLibrary() { Unload(); }
  TPluginLibrary(const TPluginLibrary&) = delete;
  TPluginLibrary& operator=(const TPluginLibrary&) = delete;

  // Open, then CreateEffect: "" when the effect was created, else the
  // loading error to show.
  std::string Load(const std::string& path);
  // Loads the library and finds its entry: "" or "Plugin missing!",
  // "Plugin does not exist!", "Plugin loading error!", "Invalid plugin
  // library!" (no entry; the library is unloaded again).
  std::string Open(const std::string& path);
  // Calls the entry with HostCallback: "" or "Invalid plugin effect!" (the
  // entry gave nil or a record without the magic; the library is
  // unloaded).
  std::string CreateEffect();
  void Unload();

  void* Handle = nullptr;
  TMainProc Entry = nullptr;
  AEffect* Effect = nullptr;
  std::string EntryName;  // the entry that was found
};

// ---------------------------------------------------------------- window

// The plug-in's window: caption "Plugin", 320 x 240 until the editor's
// rectangle sets its client size.  Closing it ends the main loop; a
// double-click closes the editor and the next one opens it again.
class TPluginForm : public TForm {
 public:
  explicit TPluginForm(TComponent* owner);
  ~TPluginForm() override;

  bool EditorClosed = false;
  AEffect* Effect = nullptr;
  // The native child window the editor lives in (0 on the headless back
  // end: no editor is opened there).
  uint64_t EditorParent = 0;
  bool EditorOpen = false;
  // The host's editor object, told when the editor opens and closes.
  XEditor* Editor = nullptr;

  void FormClose(TForm* sender, TCloseAction& action);
  void FormDblClick(TComponent* sender);
  // effEditOpen with the native child window; false (nothing sent) when
  // there is none.
  bool OpenEditor();
  void CloseEditor();
};

// True when a plug-in library brought GTK 2 into a process that runs the
// GTK 3 back end: both register the same GObject type names, so the
// plug-in's editor cannot be opened (it would take the process down).
bool EditorToolkitConflict();

// The window of the running host (nil outside RunHost).
extern TPluginForm* PluginForm;

// Builds, places and shows the plug-in's window with its editor; left or
// top negative centres it.
TPluginForm* CreatePluginWindow(XSynthesizer& synth, int left, int top);

// ---------------------------------------------------------------- run

// The host's error box: the toolkit's ShowError unless replaced (tests).
using THostErrorFunc = void (*)(const std::string& text);
void SetHostErrorHook(THostErrorFunc hook);
void ShowHostError(const std::string& text);

enum class THostResult {
  hrRan,        // ran and ended normally
  hrLoadError,  // one of the five loading errors was shown
  hrNoAudio,    // no back end (its error was shown)
  hrAudioError  // the back end's Run failed
};

// The whole run on the GUI thread: loads pluginPath into synth, plays it
// until its window closes and saves the position and (on request) the
// chunk.  programDir is the folder of the program (for "Brenvil.ini"
// beside it).
THostResult RunHost(XSynthesizer& synth, const std::string& pluginPath,
                    const std::string& programDir);
