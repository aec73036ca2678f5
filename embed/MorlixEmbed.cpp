// The embedding functions: argument checks, then the engine, patch file or
// editor operation.  Each C entry catches everything, so no exception
// crosses into the caller's code; a caught failure gives the neutral result
// (a failed block leaves the outputs silent), and the patch functions show
// the failure's message in the error box.
#include "embed/MorlixEmbed.h"

#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <string>

#include "engine/PatchFile.h"
#include "engine/SynthUnit.h"
#if MORLIX_EMBED_EDITOR
#include "editor/EditorUnit.h"
#endif

namespace {

// Shown in the error box when an engine is asked for while the host reports performance mode; the
// engine is then freed and no handle is given out.
const std::string PerformanceModeText = "Embedded Performance Mode is not supported!";

// A handle is the engine pointer that EmbedCreate returned, so a null handle gives a null engine
// and each entry function checks for that first.
XSynthesizer* Synth(TMorlixHandle handle) { return static_cast<XSynthesizer*>(handle); }

// Null both for a null handle and for an engine without an editor; the editor functions do nothing
// or return their fallback value in either case.
XEngineEditor* EditorOf(TMorlixHandle handle) {
  XSynthesizer* synth = Synth(handle);
  return synth ? synth->EngineEditor() : nullptr;
}

// A null C string is taken as the empty string, so callees never see a null name.
std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

// Runs body; anything it raises gives fallback.
template <typename T, typename Body>
T Guarded(T fallback, Body body) noexcept {
  // The function is noexcept, so an exception escaping the catch would end the program; catching
  // everything turns each failure into fallback instead.
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

// The form for bodies without a result: a failure is dropped and the call simply returns.
template <typename Body>
void Guarded(Body body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// For the patch functions, which run on the caller's GUI thread: a
// failure (a file that cannot be read or written) is shown to the user.
template <typename Body>
void GuardedShowing(Body body) noexcept {
  // Only a std::exception carries a message to show; any other exception is dropped silently.
  try {
    body();
  } catch (const std::exception& e) {
    // Showing the message is itself guarded, so a failure while showing it cannot escape this
    // noexcept function.
    Guarded([&] { ShowEngineError(e.what()); });
  } catch (...) {
  }
}

// Clears the two output channels; a null output array, a zero or negative frame count, or a null
// channel pointer is skipped, so no null is written through.
void Silence(float** outputs, int32_t frames) {
  if (!outputs || frames <= 0) return;
  for (int c = 0; c < 2; ++c)
    if (outputs[c]) std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(frames));
}

// The parameter names text handed out by EmbedGetParameterNames, one per
// engine: valid until the next call for the same engine, whatever other
// engines do, and dropped with its engine.  The lock guards the map only
// (engines may live on different GUI threads).
std::mutex NamesTextLock;
// Keyed by engine address; std::map keeps each string's storage in place while other engines'
// entries are added or erased, so a handed-out pointer stays valid until its own engine's next
// call or its removal.
std::map<const XSynthesizer*, std::string> NamesTexts;

// Assigning to the existing entry replaces that engine's previous text, which ends the life of the
// pointer handed out before for the same engine.
const char* KeepNamesText(const XSynthesizer* synth, std::string text) {
  std::lock_guard<std::mutex> hold(NamesTextLock);
  std::string& kept = NamesTexts[synth];
  kept = std::move(text);
  return kept.c_str();
}

// Erasing a missing key does nothing, so engines that never asked for names are freed without
// trouble.
void DropNamesText(const XSynthesizer* synth) {
  std::lock_guard<std::mutex> hold(NamesTextLock);
  NamesTexts.erase(synth);
}

// Out-of-range bounds mean "all": (0, 0) clears parts 1 to PartCount, and with 4 parts (3, 99)
// clears parts 3 and 4.
void ClearModified(XSynthesizer& synth, int32_t first, int32_t last) {
  if (first < 1) first = 1;
  if (last < 1 || last > synth.PartCount) last = synth.PartCount;
  // Part(n) may give null for a number; such a part is skipped rather than failing the whole
  // range.
  for (int32_t n = first; n <= last; ++n)
    if (XMulti* part = synth.Part(n)) part->Modified = false;
  // The editor's modified display is refreshed only when its current part was among those cleared.
  XEngineEditor* editor = synth.EngineEditor();
  if (editor && editor->CurrentPart >= first && editor->CurrentPart <= last) editor->ShowModified();
}

// The embedding archive carries the editor: every engine it makes gets one
// (headless unless the program brings a window back end).
void UseEmbeddedEditor() {
#if MORLIX_EMBED_EDITOR
  // A function-local static is initialized once, even with concurrent first calls, so
  // EditorUnitInit runs only on the first engine's creation.
  static const bool initialized = (EditorUnitInit(), true);
  (void)initialized;
  // An editor class set before, for example by a program with a window back end, is kept.
  if (!EditorClass) EditorClass = CreateEditor;
#endif
}

// The kept names text goes first so the map holds no entry for a freed address; the editor is
// freed before the engine it belongs to.
void FreeSynth(XSynthesizer* synth) {
  DropNamesText(synth);
  synth->FreeEditor();
  delete synth;
}

}  // namespace

extern "C" {

// Returns null when creation fails, throws, gives a plugin that is not a synthesizer, or
// performance mode is on.
TMorlixHandle EmbedCreate(const char* name) {
  return Guarded<TMorlixHandle>(nullptr, [&]() -> TMorlixHandle {
    RegisterSynthesizerClass();
    UseEmbeddedEditor();
    XPlugin* created = CreateSynthesizer(Text(name), nullptr, true, "");
    // The created plugin may be of another class; such a plugin is deleted here so nothing leaks.
    XSynthesizer* synth = dynamic_cast<XSynthesizer*>(created);
    if (!synth) {
      delete created;
      return nullptr;
    }
    // The hook is optional: with no performance mode hook installed the engine is kept.
    if (SynthesizerHooks.PerformanceMode && SynthesizerHooks.PerformanceMode()) {
      FreeSynth(synth);
      ShowEngineError(PerformanceModeText);
      return nullptr;
    }
    // Marks the editor as embedded from the start, before any window is attached.
    if (XEngineEditor* editor = synth->EngineEditor()) editor->Embedded = true;
    return synth;
  });
}

// No modified flags are cleared here, unlike EmbedClose.
void EmbedDestroy(TMorlixHandle handle) {
  if (XSynthesizer* synth = Synth(handle)) Guarded([&] { FreeSynth(synth); });
}

// Clearing with (0, 0) resets the modified flag of every part before the engine is freed.
void EmbedClose(TMorlixHandle handle) {
  if (XSynthesizer* synth = Synth(handle))
    Guarded([&] {
      ClearModified(*synth, 0, 0);
      FreeSynth(synth);
    });
}

// Both values are stored as given; data is kept alongside the procedure and is not read here.
void EmbedSetChangeCallback(TMorlixHandle handle, void* data, TMorlixChangeProc proc) {
  if (XSynthesizer* synth = Synth(handle)) {
    synth->ChangeData = data;
    synth->ChangeProc = proc;
  }
}

// Builds a one-event list on the stack; it lives only for this call, so the engine must not keep
// the event pointer. Each value is cut to a byte, so data1 300 arrives as 44.
void EmbedMidi(TMorlixHandle handle, int32_t status, int32_t data1, int32_t data2) {
  XSynthesizer* synth = Synth(handle);
  if (!synth) return;
  Reduced::VstMidiEvent event{};
  event.type = Reduced::kVstMidiType;
  // The event size is set to the struct's own size, as event readers expect.
  event.byteSize = static_cast<int32_t>(sizeof event);
  event.midiData[0] = static_cast<uint8_t>(status);
  event.midiData[1] = static_cast<uint8_t>(data1);
  event.midiData[2] = static_cast<uint8_t>(data2);
  Reduced::VstEvents list{};
  list.numEvents = 1;
  list.events[0] = &event;
  Guarded([&] { synth->ProcessEvents(&list); });
}

// The channel is masked to 0 to 15, so channel 3 gives status 0x93 and channel 17 wraps to channel
// 1.
void EmbedNoteOn(TMorlixHandle handle, int32_t channel, int32_t key, int32_t velocity) {
  EmbedMidi(handle, 0x90 | (channel & 0x0F), key, velocity);
}

// Same channel masking as note on, with status base 0x80 (0x83 for channel 3).
void EmbedNoteOff(TMorlixHandle handle, int32_t channel, int32_t key, int32_t velocity) {
  EmbedMidi(handle, 0x80 | (channel & 0x0F), key, velocity);
}

// The caller's pointer is passed on as a VST event list without being checked.
void EmbedProcessEvents(TMorlixHandle handle, void* events) {
  if (XSynthesizer* synth = Synth(handle))
    Guarded([&] { synth->ProcessEvents(static_cast<const Reduced::VstEvents*>(events)); });
}

// A failure leaves the buffers silent rather than holding a half-written block.
void EmbedProcess(TMorlixHandle handle, float** inputs, float** outputs, int32_t frames) {
  XSynthesizer* synth = Synth(handle);
  if (!synth) return;
  try {
    synth->ProcessAudio(inputs, outputs, frames);
  } catch (...) {
    Silence(outputs, frames);
  }
}

void EmbedSetBlockSize(TMorlixHandle handle, int32_t blockSize) {
  if (XSynthesizer* synth = Synth(handle)) Guarded([&] { synth->SetBlockSize(blockSize); });
}

void EmbedSetSampleRate(TMorlixHandle handle, float rate) {
  if (XSynthesizer* synth = Synth(handle)) Guarded([&] { synth->SetSampleRate(rate); });
}

void EmbedSetTempo(TMorlixHandle handle, float tempo) {
  if (XSynthesizer* synth = Synth(handle)) Guarded([&] { synth->SetTempo(tempo); });
}

// With a null handle the out pointer, when given, is set to null and the size is 0; a failure also
// gives size 0.
int32_t EmbedGetChunk(TMorlixHandle handle, void** data) {
  XSynthesizer* synth = Synth(handle);
  if (!synth) {
    if (data) *data = nullptr;
    return 0;
  }
  return Guarded<int32_t>(0, [&] { return synth->GetChunk(data, false); });
}

void EmbedSetChunk(TMorlixHandle handle, void* data, int32_t size) {
  if (XSynthesizer* synth = Synth(handle)) Guarded([&] { synth->SetChunk(data, size, false); });
}

// The editor came from the engine, so the engine is non-null here; only part numbers the engine
// knows are selected.
void EmbedSelectPart(TMorlixHandle handle, int32_t n) {
  XSynthesizer* synth = Synth(handle);
  XEngineEditor* editor = EditorOf(handle);
  if (editor && synth->Part(n)) Guarded([&] { editor->SelectPart(n); });
}

// Only records the file name of the part's patch; nothing is loaded.
void EmbedSetPatchFile(TMorlixHandle handle, int32_t n, const char* fileName) {
  XSynthesizer* synth = Synth(handle);
  if (!synth) return;
  if (XMulti* part = synth->Part(n)) Guarded([&] { part->Patch->Strings->FileName = Text(fileName); });
}

// Initializes the part from the file named Init.nv in the folder of the part's current patch file.
void EmbedInitPatch(TMorlixHandle handle, int32_t n) {
  XSynthesizer* synth = Synth(handle);
  XEngineEditor* editor = EditorOf(handle);
  if (!editor) return;
  if (XMulti* part = synth->Part(n))
    GuardedShowing([&] { editor->InitPart(n, ExtractFilePath(part->Patch->Strings->FileName) + "Init.nv"); });
}

// Load failures such as an unreadable file are shown in the error box.
void EmbedLoadPatch(TMorlixHandle handle, int32_t n, const char* fileName) {
  XSynthesizer* synth = Synth(handle);
  XEngineEditor* editor = EditorOf(handle);
  if (editor && synth->Part(n)) GuardedShowing([&] { editor->LoadPatchFile(n, Text(fileName), true, true); });
}

// An empty or null file name saves to the part's current patch file.
void EmbedSavePatch(TMorlixHandle handle, int32_t n, const char* fileName) {
  XSynthesizer* synth = Synth(handle);
  if (!synth) return;
  XMulti* part = synth->Part(n);
  if (!part) return;
  GuardedShowing([&] {
    std::string name = Text(fileName);
    if (name.empty()) name = part->Patch->Strings->FileName;
    SavePatch(part->Patch, name, true);
    // Reached only when saving did not throw, so a failed save leaves the part marked as modified.
    part->Modified = false;
    XEngineEditor* editor = synth->EngineEditor();
    if (editor && editor->CurrentPart == n) editor->ShowModified();
  });
}

// Oscillator numbers run from 1 to 4; any other number, an unknown part or a missing editor does
// nothing.
void EmbedLoadSample(TMorlixHandle handle, int32_t n, int32_t oscillator, const char* fileName) {
  XSynthesizer* synth = Synth(handle);
  XEngineEditor* editor = EditorOf(handle);
  if (!editor || !synth->Part(n) || oscillator < 1 || oscillator > 4) return;
  GuardedShowing([&] { editor->LoadSampleFile(n, oscillator, Text(fileName)); });
}

// The bounds follow ClearModified: values below 1, or a last past the part count, stand for the
// full range.
void EmbedClearModified(TMorlixHandle handle, int32_t first, int32_t last) {
  if (XSynthesizer* synth = Synth(handle)) Guarded([&] { ClearModified(*synth, first, last); });
}

// The part number is only checked for existence; the hook itself is called without it.
void EmbedEditorHook(TMorlixHandle handle, int32_t n) {
  XSynthesizer* synth = Synth(handle);
  XEngineEditor* editor = EditorOf(handle);
  if (editor && synth->Part(n)) Guarded([&] { editor->EditorHook(); });
}

// Unlike EmbedEditorOpen, marks the editor embedded before opening it in the parent window.
void EmbedAttachEditor(TMorlixHandle handle, void* parentWindow) {
  if (XEngineEditor* editor = EditorOf(handle))
    Guarded([&] {
      editor->Embedded = true;
      editor->Open(parentWindow);
    });
}

void EmbedEditorOpen(TMorlixHandle handle, void* parentWindow) {
  if (XEngineEditor* editor = EditorOf(handle)) Guarded([&] { editor->Open(parentWindow); });
}

void EmbedEditorClose(TMorlixHandle handle) {
  if (XEngineEditor* editor = EditorOf(handle)) Guarded([&] { editor->Close(); });
}

void EmbedEditorIdle(TMorlixHandle handle) {
  if (XEngineEditor* editor = EditorOf(handle)) Guarded([&] { editor->Idle(); });
}

void EmbedUpdateEditor(TMorlixHandle handle) {
  if (XEngineEditor* editor = EditorOf(handle)) Guarded([&] { editor->Update(); });
}

void EmbedSetupEditor(TMorlixHandle handle) {
  if (XEngineEditor* editor = EditorOf(handle)) Guarded([&] { editor->Setup(); });
}

void EmbedShowEditor(TMorlixHandle handle, int32_t x, int32_t y) {
  if (XEngineEditor* editor = EditorOf(handle)) Guarded([&] { editor->ShowAt(x, y); });
}

void EmbedHideEditor(TMorlixHandle handle) {
  if (XEngineEditor* editor = EditorOf(handle)) Guarded([&] { editor->Hide(); });
}

// The out pointer is set to null before anything else, so a missing editor or a failure leaves it
// null.
void EmbedGetEditorRect(TMorlixHandle handle, TMorlixRect** rect) {
  if (!rect) return;
  *rect = nullptr;
  XEngineEditor* editor = EditorOf(handle);
  if (!editor) return;
  Guarded([&] {
    Reduced::ERect* found = nullptr;
    editor->GetRect(&found);
    // Guarantees only that the two layouts have the same size; the pointer is then handed over as
    // the public rectangle type.
    static_assert(sizeof(TMorlixRect) == sizeof(Reduced::ERect));
    *rect = reinterpret_cast<TMorlixRect*>(found);
  });
}

// The fields are copied in the order top, left, bottom, right into the engine's rectangle.
void EmbedSetEditorRect(TMorlixHandle handle, const TMorlixRect* rect) {
  XEngineEditor* editor = EditorOf(handle);
  if (!editor || !rect) return;
  Guarded([&] { editor->SetEditorRect(Reduced::ERect{rect->top, rect->left, rect->bottom, rect->right}); });
}

// The returned text stays owned by the kept-text map, so callers read it but never free it.
const char* EmbedGetParameterNames(TMorlixHandle handle) {
  XEngineEditor* editor = EditorOf(handle);
  if (!editor) return nullptr;
  return Guarded<const char*>(
      nullptr, [&]() -> const char* { return KeepNamesText(Synth(handle), editor->GetParameterNames()); });
}

// -1 for a missing editor or a failed lookup.
int32_t EmbedIndexOfParameter(TMorlixHandle handle, const char* name) {
  XEngineEditor* editor = EditorOf(handle);
  if (!editor) return -1;
  return Guarded<int32_t>(-1, [&] { return editor->IndexOfParameter(Text(name)); });
}

// Null for a missing editor or a failure; otherwise the editor's own pointer is returned
// unchanged.
const void* EmbedGetParameterInfo(TMorlixHandle handle, int32_t index) {
  XEngineEditor* editor = EditorOf(handle);
  if (!editor) return nullptr;
  return Guarded<const void*>(nullptr, [&]() -> const void* { return editor->GetParameterInfo(index); });
}

const void* EmbedGetParameterInfoByName(TMorlixHandle handle, const char* name) {
  XEngineEditor* editor = EditorOf(handle);
  if (!editor) return nullptr;
  return Guarded<const void*>(nullptr,
                              [&]() -> const void* { return editor->GetParameterInfoByName(Text(name)); });
}

// 0 is the fallback for a missing editor or a failure, and cannot be told apart from a real value
// of 0.
int32_t EmbedGetParameterInt(TMorlixHandle handle, int32_t index) {
  XEngineEditor* editor = EditorOf(handle);
  if (!editor) return 0;
  return Guarded<int32_t>(0, [&] { return editor->GetParameterInt(index); });
}

int32_t EmbedGetParameterIntByName(TMorlixHandle handle, const char* name) {
  XEngineEditor* editor = EditorOf(handle);
  if (!editor) return 0;
  return Guarded<int32_t>(0, [&] { return editor->GetParameterIntByName(Text(name)); });
}

float EmbedGetParameterFloat(TMorlixHandle handle, int32_t index) {
  XEngineEditor* editor = EditorOf(handle);
  if (!editor) return 0.0f;
  return Guarded<float>(0.0f, [&] { return editor->GetParameterFloat(index); });
}

float EmbedGetParameterFloatByName(TMorlixHandle handle, const char* name) {
  XEngineEditor* editor = EditorOf(handle);
  if (!editor) return 0.0f;
  return Guarded<float>(0.0f, [&] { return editor->GetParameterFloatByName(Text(name)); });
}

void EmbedSetParameterInt(TMorlixHandle handle, int32_t index, int32_t value) {
  if (XEngineEditor* editor = EditorOf(handle)) Guarded([&] { editor->SetParameterInt(index, value); });
}

void EmbedSetParameterIntByName(TMorlixHandle handle, const char* name, int32_t value) {
  if (XEngineEditor* editor = EditorOf(handle))
    Guarded([&] { editor->SetParameterIntByName(Text(name), value); });
}

void EmbedSetParameterFloat(TMorlixHandle handle, int32_t index, float value) {
  if (XEngineEditor* editor = EditorOf(handle)) Guarded([&] { editor->SetParameterFloat(index, value); });
}

void EmbedSetParameterFloatByName(TMorlixHandle handle, const char* name, float value) {
  if (XEngineEditor* editor = EditorOf(handle))
    Guarded([&] { editor->SetParameterFloatByName(Text(name), value); });
}

void EmbedAutomateParameterInt(TMorlixHandle handle, int32_t index, int32_t value) {
  if (XEngineEditor* editor = EditorOf(handle)) Guarded([&] { editor->AutomateParameterInt(index, value); });
}

void EmbedAutomateParameterIntByName(TMorlixHandle handle, const char* name, int32_t value) {
  if (XEngineEditor* editor = EditorOf(handle))
    Guarded([&] { editor->AutomateParameterIntByName(Text(name), value); });
}

void EmbedAutomateParameterFloat(TMorlixHandle handle, int32_t index, float value) {
  if (XEngineEditor* editor = EditorOf(handle))
    Guarded([&] { editor->AutomateParameterFloat(index, value); });
}

void EmbedAutomateParameterFloatByName(TMorlixHandle handle, const char* name, float value) {
  if (XEngineEditor* editor = EditorOf(handle))
    Guarded([&] { editor->AutomateParameterFloatByName(Text(name), value); });
}

}  // extern "C"
