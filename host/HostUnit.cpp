#include "host/HostUnit.h"

#include <cxxabi.h>

#include <dlfcn.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "audio/AudioUnit.h"
#include "audio/DeviceUnit.h"
#include "audio/RealtimeUnit.h"
#include "common/CommonUnit.h"
#include "common/IniFile.h"
#include "host/SynthUnit.h"
#include "toolkit/MsgBoxUnit.h"

#define MORLIX_STR2(x) #x
#define MORLIX_STR(x) MORLIX_STR2(x)

std::string HostIniPath;
std::string HostProductName = "Brenvil" MORLIX_STR(MORLIX_BITS);
TPluginForm* PluginForm = nullptr;

namespace {

const char* const HostIniName = "Brenvil.ini";
// The folder the 32-bit and 64-bit hosts share.
const char* const HostFolderName = "Brenvil";

void DefaultHostError(const std::string& text) { ShowError(text); }
THostErrorFunc HostErrorHook = DefaultHostError;

// Text answers of the plug-in: a zeroed buffer far larger than any
// kVstMax...Len, cut at its last byte whatever the plug-in wrote.
std::string PluginText(XSynthesizer& synth, VstInt32 opcode) {
  char buffer[512];
  std::memset(buffer, 0, sizeof(buffer));
  if (synth.Dispatch(opcode, 0, 0, buffer) == 0) return "";
  buffer[sizeof(buffer) - 1] = 0;
  return buffer;
}

bool KeepsChunks(const AEffect* effect) {
  return effect && (effect->flags & effFlagsProgramChunks) != 0;
}

// The stored chunk into the plug-in (before effOpen).  A damaged blob is
// reported and skipped; the plug-in keeps its own state.
void RestoreChunk(XSynthesizer& synth, const TCustomIniFile& file, const std::string& section) {
  void* data = nullptr;
  int32_t size = 0;
  try {
    ReadIniData(file, section, data, size);
  } catch (const std::exception& e) {
    ShowHostError(e.what());
    return;
  }
  if (data && size > 0) synth.Dispatch(effSetChunk, 0, size, data);
  FreeMemNil(data);
}

// Step after a normal end: the window position, then the chunk when the
// user wants it.  Written atomically; a failed write leaves the old file.
void SaveHostState(XSynthesizer& synth, const TPluginForm& form, const std::string& base) {
  TMemIniFile file(HostIniPath);
  if (!file.ReadError().empty()) return;  // told at the start; never written
  file.WriteInteger(base + "Form", "Left", form.Left);
  file.WriteInteger(base + "Form", "Top", form.Top);
  if (!file.SectionExists(base + "Data")) synth.Modified.store(1);
  if (KeepsChunks(synth.Effect) && synth.Modified.load() &&
      Confirm("Do you want to save configuration?")) {
    void* data = nullptr;
    const VstIntPtr size = synth.Dispatch(effGetChunk, 0, 0, &data);
    // The blob's hex length (2 per byte) must fit its 32-bit "Size".
    if (data && size > 0 && size <= INT32_MAX / 2)
      WriteIniData(file, base + "Data", data, int32_t(size));
  }
  ForceDirectories(RemoveTrailingChar(ExtractFilePath(HostIniPath), '/'));
  file.UpdateFile();
}

}  // namespace

bool EditorToolkitConflict() {
  void* gtk2 = dlopen("libgtk-x11-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
  void* gtk3 = dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_NOLOAD);
  const bool conflict = gtk2 && gtk3;
  if (gtk2) dlclose(gtk2);
  if (gtk3) dlclose(gtk3);
  return conflict;
}

void SetHostErrorHook(THostErrorFunc hook) { HostErrorHook = hook ? hook : DefaultHostError; }
void ShowHostError(const std::string& text) { HostErrorHook(text); }

std::string FindHostIniPath(const std::string& programDir) {
  const std::string user = UserConfigFolder(HostFolderName) + HostIniName;
  std::string beside;
  if (!programDir.empty()) beside = AddTrailingChar(programDir, '/') + HostIniName;
  if (!beside.empty() && !FileExists(user) && FileExists(beside)) return beside;
  return user;
}

std::string PluginSectionBase(const std::string& pluginPath) {
  return ChangeFileExt(ExtractFileName(pluginPath), "") + ".";
}

// ---------------------------------------------------------------- callback

VstIntPtr HostCallback(AEffect* /*effect*/, VstInt32 opcode, VstInt32 /*index*/,
                       VstIntPtr /*value*/, void* /*ptr*/, float /*opt*/) {
  try {
    switch (opcode) {
      case audioMasterAutomate:
        if (Synthesizer) Synthesizer->Modified.store(1);
        return 0;
      case audioMasterVersion:
        return 2100;
      case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&HostTimeInfo);
      case audioMasterGetSampleRate:
        return Synthesizer ? VstIntPtr(std::lround(Synthesizer->SampleRate.load())) : 0;
      case audioMasterGetBlockSize:
        return Synthesizer ? VstIntPtr(Synthesizer->BlockSize.load()) : 0;
      default:
        return 0;
    }
  } catch (abi::__forced_unwind&) {
    throw;  // a cancelled thread must go on unwinding
  } catch (...) {
    return 0;
  }
}

// ---------------------------------------------------------------- library

std::string TPluginLibrary::Load(const std::string& path) {
  const std::string error = Open(path);
  return error.empty() ? CreateEffect() : error;
}

std::string TPluginLibrary::Open(const std::string& path) {
  Unload();
  if (path.empty()) return "Plugin missing!";
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec || !std::filesystem::is_regular_file(absolute, ec)) return "Plugin does not exist!";
  // A path with a "/" is opened as it is, never searched for.
  Handle = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!Handle) return "Plugin loading error!";
  for (const char* name : {"VSTPluginMain", "main"}) {
    if (void* symbol = dlsym(Handle, name)) {
      Entry = reinterpret_cast<TMainProc>(symbol);
      EntryName = name;
      break;
    }
  }
  if (!Entry) {
    Unload();
    return "Invalid plugin library!";
  }
  return "";
}

std::string TPluginLibrary::CreateEffect() {
  if (!Entry) return "Invalid plugin library!";
  AEffect* effect = nullptr;
  try {
    effect = Entry(HostCallback);
  } catch (abi::__forced_unwind&) {
    throw;  // a cancelled thread must go on unwinding
  } catch (...) {
    effect = nullptr;
  }
  if (!effect || effect->magic != kEffectMagic || !effect->dispatcher) {
    Unload();
    return "Invalid plugin effect!";
  }
  Effect = effect;
  return "";
}

void TPluginLibrary::Unload() {
  Effect = nullptr;
  Entry = nullptr;
  EntryName.clear();
  if (Handle) dlclose(Handle);
  Handle = nullptr;
}

// ---------------------------------------------------------------- window

TPluginForm::TPluginForm(TComponent* owner) : TForm(owner) {
  SetCaption("Plugin");
  Width = 320;
  Height = 240;
  OnDblClick = [this](TComponent* sender) { FormDblClick(sender); };
}

TPluginForm::~TPluginForm() {
  if (PluginForm == this) PluginForm = nullptr;
}

void TPluginForm::FormClose(TForm* /*sender*/, TCloseAction& action) {
  action = TCloseAction::caHide;
  AudioStopFlag.store(1);
}

bool TPluginForm::OpenEditor() {
  if (!Effect || !EditorParent || EditorOpen) return false;
  Effect->dispatcher(Effect, effEditOpen, 0, 0,
                     reinterpret_cast<void*>(static_cast<uintptr_t>(EditorParent)), 0.0f);
  EditorOpen = true;
  if (Editor) Editor->Open = true;
  return true;
}

void TPluginForm::CloseEditor() {
  if (!Effect || !EditorOpen) return;
  if (Editor) Editor->Open = false;
  Effect->dispatcher(Effect, effEditClose, 0, 0, nullptr, 0.0f);
  EditorOpen = false;
}

void TPluginForm::FormDblClick(TComponent* /*sender*/) {
  if (EditorClosed)
    OpenEditor();
  else
    CloseEditor();
  EditorClosed = !EditorClosed;
}

TPluginForm* CreatePluginWindow(XSynthesizer& synth, int left, int top) {
  std::string name = PluginText(synth, effGetEffectName);
  const std::string vendor = PluginText(synth, effGetVendorString);
  if (!name.empty() && !vendor.empty()) name += " by ";
  auto form = std::make_unique<TPluginForm>(nullptr);
  form->SetBorderStyle(TBorderStyle::bsSingle);
  form->SetCaption(name + vendor);
  // Without native windows (no display) or beside a plug-in's GTK 2 the
  // editor is not asked for at all: plug-ins that build their editor to
  // measure it would end the process there.
  const bool editor = !Platform().IsHeadless() && !EditorToolkitConflict();
  if (!editor && !Platform().IsHeadless())
    std::fprintf(stderr, "%s: the plug-in's editor is built on GTK 2, which cannot run beside "
                 "this host's GTK 3; the editor is not shown\n", HostProductName.c_str());
  if (editor) {
    ERect* rect = nullptr;
    synth.Dispatch(effEditGetRect, 0, 0, &rect);
    // Only the right and bottom edges count; a rectangle without area
    // keeps the design size.
    if (rect && rect->right > 0 && rect->bottom > 0) {
      form->Width = rect->right;
      form->Height = rect->bottom;
    }
  }
  form->OnClose = [f = form.get()](TForm* sender, TCloseAction& action) {
    f->FormClose(sender, action);
  };
  form->Effect = synth.Effect;
  form->Editor = synth.Editor.get();
  if (left < 0 || top < 0) {
    const TPoint screen = Platform().ScreenSize();
    form->Left = (screen.X - form->Width) / 2;
    form->Top = (screen.Y - form->Height) / 2;
  } else {
    form->Left = left;
    form->Top = top;
  }
  // The editor's parent must exist before the window is shown.
  if (editor)
    form->EditorParent =
        form->Window().NativeChildWindow(Bounds(0, 0, form->Width, form->Height));
  form->OpenEditor();
  form->ShowForm();
  PluginForm = form.get();
  return form.release();
}

// ---------------------------------------------------------------- run

THostResult RunHost(XSynthesizer& synth, const std::string& pluginPath,
                    const std::string& programDir) {
  Platform();
  MaxInputs = 4;
  MaxOutputs = 10;
  ResetHostTimeInfo();
  AudioProductName = HostProductName;
  SetShowErrorHook([](const std::string& text) { ShowHostError(text); });
  SetApplicationPassHook([] { Platform().ProcessMessages(); });
  InstallDeviceDialog();
  Synthesizer = &synth;
  AudioEngine = &synth;

  TPluginLibrary library;
  std::string error = library.Open(pluginPath);
  if (!error.empty()) {
    ShowHostError(error);
    AudioEngine = nullptr;
    Synthesizer = nullptr;
    return THostResult::hrLoadError;
  }
  const std::string base = PluginSectionBase(pluginPath);

  std::unique_ptr<TPluginForm> form;
  // Whatever happens after the effect exists: back end gone, plug-in
  // suspended, editor closed, effect closed, window freed, library
  // unloaded.
  auto finish = [&] {
    synth.Audio.reset();
    if (synth.Resumed()) synth.Suspend();
    if (form) form->CloseEditor();
    synth.Dispatch(effClose);
    PluginForm = nullptr;
    form.reset();
    synth.AttachEffect(nullptr);
    library.Unload();
    AudioEngine = nullptr;
    Synthesizer = nullptr;
  };

  THostResult result = THostResult::hrRan;
  try {
    HostIniPath = FindHostIniPath(programDir);
    SetRealtimeConfigPath(HostIniPath);
    int left = -1, top = -1;
    {
      TMemIniFile file(HostIniPath);
      // A file that exists but cannot be read is told once; the host runs
      // on the defaults and writes nothing to it.
      const std::string unreadable = ReadErrorReport(file);
      if (!unreadable.empty()) ShowHostError(unreadable);
      LoadRealtimePriorities(&file);
      left = file.ReadInteger(base + "Form", "Left", -1);
      top = file.ReadInteger(base + "Form", "Top", -1);
      // The back end before the effect: plug-ins ask for the rate and
      // block size while they are created and keep the first answer.  Its
      // settings reach only the host synthesizer, no plug-in exists yet.
      synth.Audio = CreateAudio(file);
      if (synth.Audio) synth.TakeFormat(*synth.Audio);
      error = library.CreateEffect();
      if (error.empty()) {
        synth.AttachEffect(library.Effect);
        if (KeepsChunks(synth.Effect)) RestoreChunk(synth, file, base + "Data");
      }
    }
    if (!error.empty()) {
      finish();
      ShowHostError(error);
      return THostResult::hrLoadError;
    }
    if (!synth.Audio) {
      result = THostResult::hrNoAudio;
    } else {
      // The rate the back end's settings gave, now to the plug-in.
      synth.SetSampleRate(synth.SampleRate.load());
      synth.Dispatch(effOpen);
      synth.Resume();
      form.reset(CreatePluginWindow(synth, left, top));
      if (synth.Audio->Run()) {
        try {
          SaveHostState(synth, *form, base);
        } catch (const std::exception& e) {
          const std::string text = FileErrorReport(e);
          if (!text.empty()) ShowHostError(text);
        }
      } else {
        result = THostResult::hrAudioError;
      }
    }
  } catch (abi::__forced_unwind&) {
    throw;  // a cancelled thread must go on unwinding
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return result;
}
