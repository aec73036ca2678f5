#include "standalone/StandaloneUnit.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "audio/AudioUnit.h"
#include "audio/DeviceUnit.h"
#include "audio/PortUnit.h"
#include "audio/RealtimeUnit.h"
#include "audio/ServerUnit.h"
#include "common/CommonUnit.h"
#include "common/IniFile.h"
#include "platform/Platform.h"
#include "standalone/EngineAdapter.h"
#include "standalone/EngineBridge.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/InterfaceForm.h"
#include "toolkit/MsgBoxUnit.h"
#if __has_include("platform/gtk/GtkPlatform.h") && MORLIX_WITH_GTK
#include "platform/gtk/GtkPlatform.h"
#endif

uint8_t ServerMode = 0;

namespace {

constexpr int32_t kServerKeyBase = 0x64000000;
// [Audio] WarmUp the server accepts (main-loop passes of 1 ms).
constexpr int32_t kMaxWarmUpPasses = 60000;

bool StartsWithText(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

void ErrorBox(const std::string& text) { ShowError(text); }
void MessageBox(const std::string& caption, const std::string& text) { ShowMessageBox(caption, text); }
void ApplicationPass() { Platform().ProcessMessages(); }
void ApplyPriorities() {
  SetRealtimeConfigPath(IniPath);
  LoadRealtimePriorities(nullptr);
}

void InstallHooks(const std::string& productName) {
  AudioProductName = productName;
  SetShowErrorHook(ErrorBox);
  SetShowMessageHook(MessageBox);
  SetApplicationPassHook(ApplicationPass);
  LoadRealtimePrioritiesHook = ApplyPriorities;
  InstallDeviceDialog();
}

bool PortAudioActive() { return PortAudioInUse != 0; }
bool EditorWindowClosed() { return MainFormClosed.load() != 0; }

// The plug-in's editor commands, on the GUI thread.  Without a display
// there is no window to show, and both are ignored.
void EditorCommand(void* data) {
  if (Platform().IsHeadless()) return;
  auto* engine = dynamic_cast<XStandaloneEngine*>(ServerEngine);
  if (!engine) return;
  try {
    engine->ShowEditor(reinterpret_cast<intptr_t>(data) == ShowEditorCommand);
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
}

// On the server thread: never blocks, posts the command to the GUI thread.
void ServerEditorCommand(int32_t command) {
  Platform().PostGuiSignal(EditorCommand, reinterpret_cast<void*>(intptr_t(command)));
}

void InitPlatform() {
#if __has_include("platform/gtk/GtkPlatform.h") && MORLIX_WITH_GTK
  RegisterGtkBackend();
#endif
  // Without a display the headless back end stands in: errors go to
  // standard error and questions are answered "no".
  PlatformInit(true);
}

// Restores the engine state of the "Data" section; a blob the reader or
// the engine refuses leaves the engine as it started.
void RestoreChunk(const TCustomIniFile& ini, XStandaloneEngine& engine) {
  void* data = nullptr;
  int32_t size = 0;
  try {
    ReadIniData(ini, "Data", data, size);
  } catch (const std::exception& e) {
    ShowError(e.what());
    return;
  }
  try {
    if (data && size > 0) engine.SetChunk(data, size);
  } catch (...) {
    FreeMemNil(data);
    throw;
  }
  FreeMemNil(data);
}

// Shows what went wrong with a file, each text once per exit: the editor's
// position and the exit save usually go to the same file and fail alike.
class TExitErrors {
 public:
  void Show(const std::exception& e) {
    const std::string text = FileErrorReport(e);
    if (text.empty() || text == Last) return;
    Last = text;
    ShowError(text);
  }

 private:
  std::string Last;
};

// A configuration file that could not be read is told once, when it is
// first opened; nothing is saved to it afterwards.
void TellUnreadable(const TCustomIniFile& ini) {
  const std::string text = ReadErrorReport(ini);
  if (!text.empty()) ShowError(text);
}

void ExitSave(XStandaloneEngine& engine) {
  TMemIniFile ini(IniPath);
  if (!ini.ReadError().empty()) {
    TellUnreadable(ini);
    return;  // no question either: the answer could not be kept
  }
  if (!ini.SectionExists("Data")) engine.SetEngineChanged(true);
  if (!engine.EngineChanged()) return;
  switch (ExitSaveMode(ini.ReadInteger("Editor", "AutoConfigSave", 0))) {
    case TExitSave::Never:
      engine.SetEngineChanged(false);
      return;
    case TExitSave::Ask:
      if (!Confirm("Do you want to save configuration?")) return;
      break;
    case TExitSave::Always:
      break;
  }
  const void* data = nullptr;
  const int32_t size = engine.GetChunk(&data);
  if (size <= 0 || !data) return;
  WriteIniData(ini, "Data", data, size);
  ini.UpdateFile();
  engine.SetEngineChanged(false);
}

}  // namespace

void ToolkitReadSettings(const std::string& iniPath) { ReadInterfaceSettings(iniPath); }
int32_t ToolkitAutoPatchSave() { return AutoPatchSave; }
bool ToolkitConfirm(const std::string& text) { return Confirm(text); }
std::string ToolkitPatchFilter() { return PatchFilter; }
void ToolkitShowError(const std::string& text) { ShowError(text); }
std::string ToolkitBuildText() { return BuildText; }

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  TCommandLine line;
  for (const std::string& a : args) {
    if (SameText(a, "/Server") || SameText(a, "-Server")) {
      line.Server = true;
      break;
    }
  }
  if (!line.Server) return line;
  for (const std::string& a : args) {
    if (StartsWithText(a, "/Key=") || StartsWithText(a, "-Key=")) {
      int32_t key = 0;
      if (TryStrToInt(a.substr(5), key)) {
        line.HasKey = true;
        line.Key = key;
      }
      break;
    }
  }
  return line;
}

int32_t ConfiguredServerKey(int32_t configured, const TCommandLine& line) {
  return line.HasKey ? line.Key : configured;
}

TExitSave ExitSaveMode(int32_t autoConfigSave) {
  if (autoConfigSave < 0) return TExitSave::Never;
  return autoConfigSave > 0 ? TExitSave::Always : TExitSave::Ask;
}

int RunStandalone(const std::string& productName, int32_t instanceBase, TSplashFunc splash,
                  const std::vector<std::string>& args) {
  MaxInputs = 2;
  MaxOutputs = 2;
  const TCommandLine line = ParseCommandLine(args);
  ServerMode = line.Server ? 1 : 0;
  // Before any thread is started (the platform's included): they all keep
  // the stop signals blocked, and the signal thread takes them.
  InstallStopSignalHandlers();
  InstallHooks(productName);
  InitPlatform();
  // A server's boxes also give up when its client is gone, and at its end
  // tell the client that the user is being asked.
  SetModalStopPredicate(ServerMode ? ServerModalStop : StopSignalReceived);

  std::unique_ptr<XStandaloneEngine> engine;
  std::unique_ptr<XAudio> audio;
  int32_t ServerKeyConfigured = 0;
  // The freeing order: in normal mode the back end first; in server mode
  // the back end last, after the engine, so its destructor finds no engine
  // and only marks the server as ended.
  auto cleanUp = [&]() {
    if (!ServerMode) audio.reset();
    AudioEngine = nullptr;
    ServerEngine = nullptr;
    if (engine) engine->FreeEngine();
    engine.reset();
    audio.reset();
  };

  int status = 1;
  try {
    RegisterEngineClass();
    RegisterEditorClass(ServerMode != 0, PortAudioActive, ResetPortAudio);
    InstallEngineHooks();
    XPlugin* created = CreateSynthesizer(productName, splash, true, "");
    if (created) engine = MakeEngineAdapter(created);
    if (!engine) {
      cleanUp();
      return 1;
    }
    AudioEngine = engine.get();
    ServerEngine = engine.get();
    {
      TMemIniFile ini(IniPath);
      TellUnreadable(ini);
      if (ServerMode) {
        const int32_t configured = ini.ReadInteger("Server", "Key", kServerKeyBase + instanceBase);
        ServerKey = ConfiguredServerKey(configured, line);
        ServerKeyConfigured = configured;
        SleepSeconds = 0;
        SleepNanoseconds = 100000;
        // Only the warm-up is taken from the file (tests and slow
        // machines); the server reads no other audio settings.
        WarmUpPasses = ClampToRange(ini.ReadInteger("Audio", "WarmUp", WarmUpPasses), 0, kMaxWarmUpPasses);
        engine->ClearPatchFileNames();
        audio = std::make_unique<XServerAudio>();
        audio->ReadSettings(ini);
      } else {
        audio = CreateAudio(ini);
        if (!audio) {
          cleanUp();
          return 1;
        }
        RestoreChunk(ini, *engine);
      }
    }
    engine->LoadPatches();
    engine->StartVoices();
    MainFormClosed.store(0);
    SetMainFormClosedHook(EditorWindowClosed);
    if (ServerMode) {
      engine->StartEditor(std::to_string(int64_t(ServerKey) - ServerKeyConfigured + 1));
      SetServerEditorHook(ServerEditorCommand);
    } else {
      engine->StartEditor("");
    }
    const bool ok = audio->Run();
    SetServerEditorHook(nullptr);
    if (ServerMode) NoteServerEnding();
    if (!ok) engine->ForgetEditorPosition();
    if (ok) {
      status = 0;
      if (!ServerMode) {
        // A configuration that cannot be written is reported while the
        // window still stands; the old file stays as it was (written
        // under a temporary name).  The server's window is the plug-in's:
        // its position is written when the editor is freed.
        TExitErrors errors;
        try {
          engine->SaveEditorPosition();
        } catch (const std::exception& e) {
          errors.Show(e);
          status = 1;
        }
        try {
          ExitSave(*engine);
        } catch (const std::exception& e) {
          errors.Show(e);
          status = 1;
        }
      }
    }
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp();
  return status;
}

int StandaloneMain(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  try {
    InitEditorUnit();
    return RunStandalone("Morlix", 15902144, nullptr, args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Morlix: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Morlix: unexpected error\n");
  }
  return 1;
}
