// The engine object: creation, start, lock, change notification, rates,
// tempo, voices and the patch dialogs.  The block renderer is in
// SynthRender.cpp, the chunk in SynthChunk.cpp.
#include "engine/SynthUnit.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "common/IniFile.h"
#include "engine/DelayUnit.h"
#include "engine/EngineState.h"
#include "engine/PatchFile.h"
#include "engine/SampleUnit.h"
#include "engine/VoiceFast.h"
#include "engine/VoiceFilter.h"
#include "engine/VoiceModulation.h"

TEditorClass EditorClass = nullptr;
TSynthesizerHooks SynthesizerHooks;

XEngineEditor::XEngineEditor(XSynthesizer* effect) : Reduced::AEffEditor(effect) {}

namespace {

XPlugin* EffectOf(XSynthesizer* owner) { return owner; }

// The engine class is registered as soon as this unit is part of a program.
const bool Registered = (RegisterSynthesizerClass(), true);

void ProcessPendingMessages() {
  if (SynthesizerHooks.ProcessMessages) SynthesizerHooks.ProcessMessages();
}

bool AskPatchFile(const TPatchDialogRequest& request, std::string& fileName) {
  if (!SynthesizerHooks.PatchFileDialog) return false;
  return SynthesizerHooks.PatchFileDialog(request, fileName);
}

}  // namespace

void RegisterSynthesizerClass() {
  (void)Registered;
  if (!SynthesizerClass) SynthesizerClass = &XSynthesizer::Create;
}

XPlugin* XSynthesizer::Create() { return new XSynthesizer(); }

// Each rate from the [Engine] section is held to at least 44100. A NaN read becomes 44100 through
// std::max, because 44100 < NaN is false. An infinite value passes std::max and is caught by the
// isfinite checks. So 22050 gives 44100, and inf gives 44100.
XSynthesizer::XSynthesizer() {
  {
    XIniFile ini(IniPath);
    RealSampleBase = std::max(44100.0f, static_cast<float>(ini.ReadFloat("Engine", "RealSampleBase", RealSampleBase)));
    OversampleBase = std::max(44100.0f, static_cast<float>(ini.ReadFloat("Engine", "OversampleBase", OversampleBase)));
    if (!std::isfinite(RealSampleBase)) RealSampleBase = 44100.0f;
    if (!std::isfinite(OversampleBase)) OversampleBase = 44100.0f;
  }
  // With the hook, the hook fills NotePitch from the settings file; without it, only InitNotePitch
  // runs.
  if (SynthesizerHooks.ReadInterfaceSettings)
    SynthesizerHooks.ReadInterfaceSettings(IniPath);
  else
    InitNotePitch();
  InstallSampleRoutines(EffectOf);
  SetPatchSampleOwner(EffectOf);
  // Work is allocated inside the arena, so the arena must outlive Work and every part built on it.
  Memory = std::make_unique<XGlobalMemory>(4);
  Work = Memory->New<XSynthWork>();
  InitSynthWork(Work, this);
  FastVoices = std::make_unique<TFastVoiceCache>();
}

// Closing is set first so that SaveModifiedPatch, run from here, skips the editor's ShowModified.
// A destructor must not throw, so any exception is reported or dropped. The part is released
// before Memory because the part was built in that arena.
XSynthesizer::~XSynthesizer() {
  Closing = true;
  if (Opened) {
    try {
      SaveModifiedPatch(true);
    } catch (const std::exception& e) {
      ShowEngineError(e.what());
    } catch (...) {
    }
    Parts[1].reset();
    Memory.reset();
  }
  Parts[1].reset();
  ChunkBuffer.clear();
}

// The tables are built before the part and its patch are created, with pending GUI messages
// processed between steps. Patch and Work are then linked both ways. The common patch's file name
// is set even when that file is absent, so a later save goes to that path.
void XSynthesizer::StartEngine() {
  std::unique_ptr<TSplashScreen> splash;
  if (SplashFunc) splash = SplashFunc(ProductName);

  Memory->InitTables();
  ProcessPendingMessages();
  InitFilterTanTable();
  ProcessPendingMessages();
  BuildLfoShapeOffsets(*Memory);
  ProcessPendingMessages();
  BuildEnvelopeShapeOffsets(*Memory);
  ProcessPendingMessages();
  BuildParamTables();
  ProcessPendingMessages();

  Work->Downsampler = Memory->New<TDownsampler>();
  InitDownsampler(Work->Downsampler);

  PartCount = 1;
  Parts[1] = std::make_unique<XMulti>(*Memory, this);
  XMulti& part = *Parts[1];
  part.Patch->Work = Work;
  Work->Patch = part.Patch;
  part.Channel = 0;
  part.AddVoices(EngineVoiceCount);
  PreparePatchRate(part.Patch);
  PreparePatchCoefficients(part.Patch);

  // With ProductName "X" and EngineVersion "1.0" this gives "X 1.0"; with an empty ProductName it
  // is the version alone.
  if (PatchBuildText.empty()) PatchBuildText = ProductName.empty() ? EngineVersion : ProductName + " " + EngineVersion;
  const std::string common = ModuleDir + CommonPatchFolder + "/" + CommonPatchName;
  part.Patch->Strings->FileName = common;
  if (FileExists(common)) LoadPatch(part.Patch, common, true);

  ResetVoices();
  if (EditorClass) Editor = EditorClass(this);
  XPlugin::StartEngine();
}

// Parts has MaxPartCount + 1 slots and slot 0 is unused, so n = 0 or n = 2 gives null. Before
// StartEngine, Parts[1] is empty, so even an in-range n gives null.
XMulti* XSynthesizer::Part(int32_t n) const {
  if (n < 1 || n > PartCount || n > MaxPartCount) return nullptr;
  return Parts[static_cast<size_t>(n)].get();
}

void XSynthesizer::FreeEditor() {
  delete Editor;
  Editor = nullptr;
}

// ---------------------------------------------------------------- lock

namespace {

// How long a Lock lets a thread whose TryLock failed go first, at most:
// that thread tries again within a millisecond or two (the server thread
// between its blocks); the bound only matters when it stopped trying.
constexpr auto ChangeTurnWait = std::chrono::milliseconds(100);
constexpr auto ChangeTurnStep = std::chrono::microseconds(100);

}  // namespace

// Re-entry by the owning thread only deepens the nesting. A waiting call first gives a thread
// whose TryLock failed up to ChangeTurnWait to retry, polling every ChangeTurnStep, and then
// blocks on the mutex. A non-waiting call that misses the mutex raises ChangeAsked and takes
// nothing.
bool XSynthesizer::EnterChange(bool wait) {
  const std::thread::id self = std::this_thread::get_id();
  if (ChangeOwner.load(std::memory_order_relaxed) == self) {
    ++ChangeDepth;
    return true;
  }
  if (wait) {
    const auto until = std::chrono::steady_clock::now() + ChangeTurnWait;
    while (ChangeAsked.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(ChangeTurnStep);
    // Clearing the request here keeps the next Lock from waiting again for the same failed try.
    ChangeAsked.store(false, std::memory_order_relaxed);
    ChangeMutex.lock();
  } else if (!ChangeMutex.try_lock()) {
    ChangeAsked.store(true, std::memory_order_release);
    return false;
  } else {
    ChangeAsked.store(false, std::memory_order_release);
  }
  ChangeOwner.store(self, std::memory_order_relaxed);
  ChangeDepth = 1;
  return true;
}

void XSynthesizer::LeaveChange() {
  // An Unlock without its Lock on this thread leaves another's change alone.
  if (ChangeOwner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
  if (--ChangeDepth > 0) return;
  ChangeOwner.store(std::thread::id(), std::memory_order_relaxed);
  ChangeMutex.unlock();
}

// SuspendCount is raised only after the change guard is held. The audio thread sets Busy and then
// reads SuspendCount, both sequentially consistent. So either that thread sees the count and backs
// off, or this loop sees Busy and yields until the block ends.
void XSynthesizer::Lock() {
  EnterChange(true);
  SuspendCount.fetch_add(1, std::memory_order_seq_cst);
  while (Busy.load(std::memory_order_seq_cst)) sched_yield();
}

bool XSynthesizer::TryLock() {
  if (!EnterChange(false)) return false;
  SuspendCount.fetch_add(1, std::memory_order_seq_cst);
  while (Busy.load(std::memory_order_seq_cst)) sched_yield();
  return true;
}

// The compare-exchange loop reloads count on each failure and never takes the counter below 0, so
// an unmatched Unlock leaves it at 0.
void XSynthesizer::Unlock() {
  int32_t count = SuspendCount.load(std::memory_order_seq_cst);
  while (count > 0 && !SuspendCount.compare_exchange_weak(count, count - 1, std::memory_order_seq_cst)) {
  }
  LeaveChange();
}

// ConfigChanged is set even on a nested call. NotifyGuard stops recursion when ChangeProc or
// ShowModified calls Changed again. TGuard clears the flag even if a callback throws.
void XSynthesizer::Changed() {
  ConfigChanged = true;
  if (NotifyGuard) return;
  NotifyGuard = true;
  struct TGuard {
    bool& Flag;
    ~TGuard() { Flag = false; }
  } guard{NotifyGuard};
  if (ChangeProc) ChangeProc(ChangeData);
  if (XEngineEditor* editor = EngineEditor()) editor->ShowModified();
}

// ---------------------------------------------------------------- rates

void XSynthesizer::SetBlockSize(int32_t frames) { Reduced::AudioEffect::SetBlockSize(frames); }

// The engine lock is taken before any rate field changes, so no block renders with a mix of old
// and new values. Before the engine is opened only the fields are set; StartEngine's
// PreparePatchRate reads them later.
void XSynthesizer::SetSampleRate(float rate) {
  if (rate == 0.0f) rate = 44100.0f;
  // A rate the derivations cannot serve is refused; the previous rate stays.
  if (!IsEngineSampleRate(rate)) return;
  TEngineLock lock(*this);
  XPlugin::SetSampleRate(rate);
  SampleRate = rate;
  // trunc(rate x 0.003) as a Single; held to what an int32 counter holds.
  const float period = std::min(rate * 0.003f, 1.0e9f);
  // The period is truncated: 48000 x 0.003 = 144 gives 144, and 44100 x 0.003 = 132.3 gives 132.
  Work->ControlPeriod = static_cast<int32_t>(period);
  for (int l = 0; l < 4; ++l) {
    Work->InvRate[l] = 1.0f / rate;
    Work->Rate[l] = rate;
    Work->RealBaseRatio[l] = RealSampleBase / rate;
  }
  if (!Opened) return;
  XMulti* part = Part(1);
  if (!part) return;
  PXPatch patch = part->Patch;
  PreparePatchRate(patch);
  PreparePatchCoefficients(patch);
  ResetPatchDelay(patch, true);
  // Every voice idle; nothing rendered at the old rate stays in any state.
  ClearEngineState(patch);
}

// NaN and 0 fail the first test and become 125, and 0.5 becomes 1. The result, scaled by Inv240,
// goes to all four lanes.
void XSynthesizer::SetTempo(float tempo) {
  if (!(tempo > 0.0f) || !std::isfinite(tempo)) tempo = 125.0f;
  if (tempo < 1.0f) tempo = 1.0f;
  for (int l = 0; l < 4; ++l) Work->Tempo[l] = tempo * Inv240;
}

// ---------------------------------------------------------------- voices

void XSynthesizer::ResetVoices() {
  XMulti* part = Part(1);
  if (!part) return;
  PXPatch patch = part->Patch;
  // LastVoice is held below PatchVoiceCount. A LastVoice of -1 clears no voice and sets VoiceCount
  // to 0; a LastVoice of 15 clears 16 voices.
  const int32_t last = std::min(patch->LastVoice, PatchVoiceCount - 1);
  for (int32_t i = 0; i <= last; ++i) ClearVoiceState(patch, patch->Voices[i]);
  // What the voices fed keeps no sample of theirs either.
  ClearPatchState(patch);
  Work->VoiceCount = last < 0 ? 0 : last + 1;
}

// ---------------------------------------------------------------- dialogs

bool XSynthesizer::LoadPatchDialog(int32_t n) {
  // The title reads, for example, "Part #1: Load Patch [Morlix.nv]". The lock is taken only after
  // the dialog returns, so audio keeps rendering while the user chooses.
  XMulti* part = Part(n);
  if (!part) return false;
  const std::string current = part->Patch->Strings->FileName;
  TPatchDialogRequest request;
  request.Title = "Part #" + std::to_string(n) + ": Load Patch";
  if (!current.empty()) request.Title += " [" + ExtractFileName(current) + "]";
  request.MustExist = true;
  request.DefaultExt = "nv";
  request.InitialFile = current;
  std::string chosen;
  if (!AskPatchFile(request, chosen)) return false;
  TEngineLock lock(*this);
  LoadPatch(part->Patch, chosen, true);
  return true;
}

bool XSynthesizer::SavePatchDialog() {
  XMulti* part = Part(1);
  if (!part) return false;
  TPatchDialogRequest request;
  request.Title = "Save Patch";
  request.Save = true;
  request.OverwritePrompt = true;
  request.DefaultExt = "nv";
  request.InitialFile = part->Patch->Strings->FileName;
  std::string chosen;
  if (!AskPatchFile(request, chosen)) return false;
  SavePatch(part->Patch, chosen, true);
  return true;
}

// An unmodified patch, or no part, counts as done. A hook answer below 0 drops the changes and
// clears Modified without saving. An unnamed patch goes through the save dialog, and only a cancel
// there keeps Modified and returns false. When asking is needed, an absent Confirm hook or a "no"
// still clears Modified.
bool XSynthesizer::SaveModifiedPatch(bool ask) {
  XMulti* part = Part(1);
  if (!part || !part->Modified) return true;
  const int32_t autoSave = SynthesizerHooks.AutoPatchSave ? SynthesizerHooks.AutoPatchSave() : 0;
  if (autoSave >= 0) {
    const std::string fileName = part->Patch->Strings->FileName;
    if (fileName.empty()) {
      if (!SavePatchDialog()) return false;  // the unsaved patch stays
    } else if (ask && autoSave != 1) {
      const bool yes = SynthesizerHooks.Confirm &&
                       SynthesizerHooks.Confirm("Do you want to save patch " + ExtractFileName(fileName) + "?");
      if (yes) SavePatch(part->Patch, fileName, true);
    } else {
      SavePatch(part->Patch, fileName, true);
    }
  }
  part->Modified = false;
  // While closing, the editor is not touched; its owner frees it before destruction.
  if (!Closing)
    if (XEngineEditor* editor = EngineEditor()) editor->ShowModified();
  return true;
}
