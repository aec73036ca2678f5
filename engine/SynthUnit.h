// The engine object of Morlix64: the DSP arena, the one part with its patch
// and 16 voices, the block renderer, the engine chunk and the engine lock.
//
// Threads.  The audio thread (a back end's writer or callback, or the
// server thread) calls ProcessEvents, ProcessAudio and SetTempo, one after
// the other.  Everything else runs on the GUI thread; a change of patch,
// part or voices from there is bracketed by Lock/Unlock.
//
// The lock.  SuspendCount and Busy (XPlugin) are sequentially consistent
// atomics.  Before each block and each MIDI list the audio thread sets Busy
// and then reads SuspendCount; when that is not 0 it clears Busy again and
// renders silence or refuses the list (ProcessEvents answers 0; the caller
// keeps the events for a later offer).  Lock raises SuspendCount and yields
// until Busy is clear, so once Lock returns no block or list is running and
// none starts before the counter is back to 0.  Locks nest.
//
// The change guard.  The lock also keeps other threads out: the outermost
// Lock of a thread waits until no other thread holds the engine, so an
// engine command (the server thread's chunk and rate commands) never runs
// inside an editor change, nor the other way round.  A thread that must
// not wait (the server thread, which goes on serving blocks) uses TryLock;
// when that fails, the next outermost Lock of another thread lets it go
// first (it waits, a bounded time, for that thread's next try).
//
// Chunk.  264 bytes (XSynthesizerData) while part 1's patch file name,
// stored relative to BaseFile, has at most 255 characters, with a length
// byte; else 2060 bytes (XLargeSynthesizerData), the name as it is (its
// relative form when a leading "@" would be read away or the name alone is
// too long), zero-terminated, at most 2048 characters.  A name that no form
// holds is left out (an empty name in the small form), never cut.  SetChunk
// reads either through MakeAbsolutePath, so a chunk that GetChunk gives out
// reads back to the same name and the same chunk.  A chunk is recognised by
// its size alone.
//
// What the engine cannot reach itself (the editor, the toolkit's dialogs and
// settings, the GUI thread) it reaches through the hooks below, set at
// start-up by the programs that have them.  Without them the engine runs
// headless: no editor, no dialogs (a dialog counts as cancelled, a question
// as answered no), and a render failure is only kept for TakeRenderFailure.
#pragma once

#if MORLIX_VST_PLUGIN
#error "engine/SynthUnit.h is the standalone engine; the plug-in has plugin/SynthUnit.h"
#endif

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/DspUnit.h"
#include "engine/MultiUnit.h"
#include "engine/PatchUnit.h"
#include "engine/PluginUnit.h"

struct TParamProperties;  // the editor base's parameter description
class XSynthesizer;

// ---------------------------------------------------------------- editor

// What the engine and the embedding functions need of the synthesizer
// editor.  The editor folder derives its XEditor from this class; every
// operation does nothing until it is overridden.  Part numbers are 1-based.
class XEngineEditor : public Reduced::AEffEditor {
 public:
  explicit XEngineEditor(XSynthesizer* effect);

  bool Embedded = false;  // window position neither loaded nor saved

  // The form's modified mark from the parts' modified flags.
  virtual void ShowModified() {}
  // Records n as the current part and binds the controls to its patch.
  virtual void SelectPart(int32_t n) { CurrentPart = n; }
  virtual void InitPart(int32_t /*n*/, const std::string& /*fileName*/) {}
  virtual void LoadPatchFile(int32_t /*n*/, const std::string& /*fileName*/, bool /*randomizer*/,
                             bool /*refresh*/) {}
  virtual void LoadSampleFile(int32_t /*n*/, int32_t /*oscillator*/, const std::string& /*fileName*/) {}
  virtual void EditorHook() {}
  virtual void Setup() {}
  virtual void ShowAt(int32_t /*x*/, int32_t /*y*/) {}
  virtual void Hide() {}
  // Takes top, left, bottom and right of the editor rectangle.
  virtual void SetEditorRect(const Reduced::ERect& rect) { Rect = rect; }

  // The parameter registry of the editor base.
  virtual std::string GetParameterNames() { return std::string(); }
  virtual int32_t IndexOfParameter(const std::string& /*name*/) { return -1; }
  virtual const TParamProperties* GetParameterInfo(int32_t /*index*/) { return nullptr; }
  virtual const TParamProperties* GetParameterInfoByName(const std::string& /*name*/) { return nullptr; }
  virtual int32_t GetParameterInt(int32_t /*index*/) { return 0; }
  virtual int32_t GetParameterIntByName(const std::string& /*name*/) { return 0; }
  virtual float GetParameterFloat(int32_t /*index*/) { return 0.0f; }
  virtual float GetParameterFloatByName(const std::string& /*name*/) { return 0.0f; }
  virtual void SetParameterInt(int32_t /*index*/, int32_t /*value*/) {}
  virtual void SetParameterIntByName(const std::string& /*name*/, int32_t /*value*/) {}
  virtual void SetParameterFloat(int32_t /*index*/, float /*value*/) {}
  virtual void SetParameterFloatByName(const std::string& /*name*/, float /*value*/) {}
  virtual void AutomateParameterInt(int32_t /*index*/, int32_t /*value*/) {}
  virtual void AutomateParameterIntByName(const std::string& /*name*/, int32_t /*value*/) {}
  virtual void AutomateParameterFloat(int32_t /*index*/, float /*value*/) {}
  virtual void AutomateParameterFloatByName(const std::string& /*name*/, float /*value*/) {}

  int32_t CurrentPart = 1;
};

// The editor class: makes the engine's editor; nil (the default) leaves the
// engine without one.
using TEditorClass = XEngineEditor* (*)(XSynthesizer* effect);
extern TEditorClass EditorClass;

// ---------------------------------------------------------------- hooks

struct TPatchDialogRequest {
  std::string Title;
  std::string DefaultExt;   // "nv"
  std::string InitialFile;
  bool Save = false;        // a save dialog (else open)
  bool MustExist = false;
  bool OverwritePrompt = false;
};

// A render failure: the message, with the engine that failed.
using TRenderFailureFunc = void (*)(XSynthesizer* engine, const char* message);

struct TSynthesizerHooks {
  // Reads the editor settings from the configuration file (which also fills
  // NotePitch).  Nil: only NotePitch is filled.
  void (*ReadInterfaceSettings)(const std::string& iniPath) = nullptr;
  // [Editor] AutoPatchSave: < 0 discard, 0 ask, 1 save without asking.
  // Nil: 0.
  int32_t (*AutoPatchSave)() = nullptr;
  // The editor settings' performance-mode flag.  Nil: false.
  bool (*PerformanceMode)() = nullptr;
  // A Yes/No question; true for yes.  Nil: no.
  bool (*Confirm)(const std::string& text) = nullptr;
  // A file dialog with the patch filter's first entry; true with the chosen
  // file when confirmed.  Nil: cancelled.
  bool (*PatchFileDialog)(const TPatchDialogRequest& request, std::string& fileName) = nullptr;
  // Lets the GUI toolkit process its pending messages during the start.
  void (*ProcessMessages)() = nullptr;
  // Called on the audio thread after a render failure suspended the engine;
  // must not block (it posts the clipboard text and the error box,
  // ModulePath + "\r\r" + message, to the GUI thread).  Nil: nothing
  // beyond what TakeRenderFailure gives.
  TRenderFailureFunc RenderFailure = nullptr;
};
extern TSynthesizerHooks SynthesizerHooks;

// ---------------------------------------------------------------- chunk

#pragma pack(push, 1)
struct XMultiData {
  uint8_t Channel;
  uint8_t Reserved[3];
  int32_t LastVoice;
  uint8_t FileName[256];  // length byte, then up to 255 characters
};
struct XSynthesizerData {
  XMultiData Parts[1];
};
struct XLargeMultiData {
  uint8_t Channel;
  uint8_t Reserved[3];
  int32_t LastVoice;
  char FileName[2049];  // zero-terminated, at most 2048 characters
  uint8_t Reserved2[3];
};
struct XLargeSynthesizerData {
  XLargeMultiData Parts[1];
};
#pragma pack(pop)
static_assert(sizeof(XSynthesizerData) == 264 && offsetof(XMultiData, LastVoice) == 4 &&
              offsetof(XMultiData, FileName) == 8);
static_assert(sizeof(XLargeSynthesizerData) == 2060 && offsetof(XLargeMultiData, LastVoice) == 4 &&
              offsetof(XLargeMultiData, FileName) == 8 && offsetof(XLargeMultiData, Reserved2) == 2057);

constexpr int32_t SmallChunkSize = static_cast<int32_t>(sizeof(XSynthesizerData));
constexpr int32_t LargeChunkSize = static_cast<int32_t>(sizeof(XLargeSynthesizerData));
constexpr std::size_t MaxSmallChunkName = 255;
constexpr std::size_t MaxLargeChunkName = 2048;
inline const std::string ChunkFormatError = "Different synthesizer data format!";

// ---------------------------------------------------------------- engine

constexpr int32_t MaxPartCount = 1;
constexpr int32_t EngineVoiceCount = 16;
inline const std::string CommonPatchFolder = "MorlixPatches";
inline const std::string CommonPatchName = "Morlix.nv";

struct TEngineSleep {
  int64_t Seconds = 0;
  int64_t Nanoseconds = 0;
};

using TChangeProc = void (*)(void* data);
struct TFastVoiceCache;

class XSynthesizer : public XPlugin {
 public:
  // Reads [Engine] RealSampleBase and OversampleBase (at least 44100) and
  // the editor settings; makes the 4 MiB arena and its work record.
  XSynthesizer();
  // Closing first; when opened: SaveModifiedPatch (asking), the part, the
  // arena.  The editor is freed by its owner before (FreeEditor).
  ~XSynthesizer() override;

  // The virtual constructor registered in SynthesizerClass.
  static XPlugin* Create();

  void StartEngine() override;

  void Lock();
  // Lock, unless another thread holds the engine: then false, nothing is
  // taken, and the holder's next change waits for this thread's next try.
  bool TryLock();
  void Unlock();
  void Changed();

  // The engine's event list: MIDI events (type 1) to part 1 in list order,
  // and 1 (taken; also for a nil list or without a part).  While locked
  // nothing of the list is read and the answer is 0: the list was refused
  // and is the caller's to offer again.
  int32_t ProcessEvents(const Reduced::VstEvents* events);
  // Render under a guard: a std::exception suspends the engine, is handed
  // to the render-failure hook and raised again.
  void ProcessAudio(float** inputs, float** outputs, int32_t frames);
  // The block; inputs are not used.  A block whose output is not finite
  // is replaced by silence and the engine state is cleared
  // (ClearEngineState: the voices go idle), counted in DiscardedBlocks.
  void Render(float** inputs, float** outputs, int32_t frames);

  void ResetVoices();
  void PartLoadedHook(int32_t /*part*/) {}
  void PartStartedHook(int32_t /*part*/) {}

  // False when the user cancelled (nothing changed).
  bool LoadPatchDialog(int32_t n);
  bool SavePatchDialog();
  // False when the user cancelled the save dialog: the patch stays modified
  // and whatever asked for the save must not go on.
  bool SaveModifiedPatch(bool ask);

  // Size 0 and nil before the engine started.  The buffer is the engine's
  // and is overwritten by the next call.
  int32_t GetChunk(void** data, bool isPreset = false);
  int32_t SetChunk(void* data, int32_t size, bool isPreset) override;
  int32_t GetVersion() const { return 110; }

  void SetBlockSize(int32_t frames) override;
  // A rate of 0 becomes 44100; a rate outside MinEngineSampleRate ..
  // MaxEngineSampleRate (or not finite) is refused (nothing changes).  An
  // accepted rate sets every voice idle with its state cleared, clears the
  // decimator and the DC blocker and recreates the delay.
  void SetSampleRate(float rate) override;
  // Beats per minute: not above 0 (or not finite) gives 125, below 1 gives 1.
  void SetTempo(float tempo);

  // Part n (1..PartCount), nil otherwise.
  XMulti* Part(int32_t n) const;
  XEngineEditor* EngineEditor() const { return dynamic_cast<XEngineEditor*>(Editor); }
  // Deletes the editor (when there is one).
  void FreeEditor();

  // The last render failure's message, once; empty when none.  GUI thread.
  std::string TakeRenderFailure();

  std::atomic<int64_t> RenderStart{0};
  std::atomic<int64_t> RenderEnd{0};
  bool ConfigChanged = false;
  std::unique_ptr<XGlobalMemory> Memory;
  std::array<std::unique_ptr<XMulti>, MaxPartCount + 1> Parts;  // index 1..PartCount
  std::atomic<int32_t> RenderedFrames{0};
  std::atomic<int64_t> RenderTime{0};
  // Blocks the renderer's last guard replaced by silence.
  std::atomic<int32_t> DiscardedBlocks{0};
  PXSynthWork Work = nullptr;
  void* ChangeData = nullptr;
  TChangeProc ChangeProc = nullptr;
  TEngineSleep EngineSleep;

 private:
  // The change guard (above): taken by the outermost Lock of a thread.
  bool EnterChange(bool wait);
  void LeaveChange();

  void FailRender(const char* message) noexcept;
  void DiscardBlock(float* left, float* right, int32_t frames) noexcept;

  std::mutex ChangeMutex;
  std::atomic<std::thread::id> ChangeOwner{};
  int32_t ChangeDepth = 0;  // the owner's nesting
  // A TryLock failed and has not succeeded since: the next outermost Lock
  // waits for it.
  std::atomic<bool> ChangeAsked{false};

  std::array<char, 512> FailureText{};
  std::atomic<bool> FailurePending{false};
  // The fast voice path's per-voice tick values (VoiceFast.h).
  std::unique_ptr<TFastVoiceCache> FastVoices;
};

// Nests: Lock in the constructor, Unlock in the destructor.
class TEngineLock {
 public:
  explicit TEngineLock(XSynthesizer& engine) : Engine(engine) { Engine.Lock(); }
  ~TEngineLock() { Engine.Unlock(); }
  TEngineLock(const TEngineLock&) = delete;
  TEngineLock& operator=(const TEngineLock&) = delete;

 private:
  XSynthesizer& Engine;
};

// Sets SynthesizerClass to XSynthesizer::Create when no class is set.
void RegisterSynthesizerClass();
