// The effect object every synthesizer object descends from (XPlugin), the
// process-wide names and paths, engine creation and the log file.
//
// Two builds of one unit.  In Morlix64 (and in every target that links
// morlix_engine) XPlugin stands on the reduced effect classes of
// engine/ReducedEffect.h.  The plug-in library compiles
// engine/PluginObject.cpp a second time with MORLIX_VST_PLUGIN=1 (see
// plugin/CMakeLists.txt); XPlugin then stands on the full VST 2
// AudioEffectX of plugin/DAudioEffectX.h, takes the host callback in its
// constructor, and overrides the base's SetSampleRate, Open, Close,
// Suspend, Resume, SetChunk and CanDo.  That build's declarations sit in
// the inline namespace VstPlugin, so the two XPlugin classes never share
// a symbol even when both libraries end up in one link.  Include this
// header rather than forward-declaring XPlugin.
//
// The unit state (ProductName, ModulePath, ModuleDir, IniPath, LogPath,
// EngineStarted), the hooks and the log routines exist once per process
// (engine/PluginUnit.cpp) and serve both builds.
//
// Life cycle of an XPlugin (all on the thread that drives the engine):
//   created  SuspendCount = kSuspendedCount, nothing opened;
//   Open     first call: Opened := true, StartEngine (virtual), which
//            applies a sample rate and then a chunk handed in before;
//            every call: SuspendCount := 0;
//   Close, Suspend   SuspendCount := kSuspendedCount;
//   Resume   SuspendCount := 0.
// SuspendCount and Busy are the engine lock shared with the audio thread:
// both are atomic with sequentially consistent ordering.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#if MORLIX_VST_PLUGIN
#include "plugin/DAudioEffectX.h"
#else
#include "engine/ReducedEffect.h"
#endif

// ---------------------------------------------------------------- unit state

extern std::string ProductName;  // name + suffix given to CreateSynthesizer
extern std::string ModulePath;   // file of the module holding our code
extern std::string ModuleDir;    // folder of ModulePath, with a trailing "/"
extern std::string IniPath;      // the configuration file
extern std::string LogPath;      // the log file (user folder, ".log")
extern bool EngineStarted;       // set by the first StartEngine of the process

// The application name the per-user configuration folder is named after.
std::string GetProductName();

// The full path of the loaded module (program or shared library) that
// holds this code; empty when it cannot be found.
std::string FindModulePath();

// ---------------------------------------------------------------- hooks

// The user-facing message box.  The toolkit installs its own at start-up;
// until then (and in headless programs) messages go to standard error as
// "<caption>: <text>".  A nil hook restores that default.
using TShowMessageFunc = void (*)(const std::string& caption, const std::string& text);
void SetShowMessageHook(TShowMessageFunc hook);
// The message box with the caption "Error".
void ShowEngineError(const std::string& text);

// While one stands on a thread, the engine messages raised on that thread
// are kept instead of shown; the outermost one shows them, in order, when it
// ends.  The editor holds one around its engine lock, so
// no modal box opens while the audio thread is locked out.
class TDeferredEngineMessages {
 public:
  TDeferredEngineMessages();
  ~TDeferredEngineMessages();
  TDeferredEngineMessages(const TDeferredEngineMessages&) = delete;
  TDeferredEngineMessages& operator=(const TDeferredEngineMessages&) = delete;
};
// Messages of the current thread kept by its deferral scopes.
int32_t DeferredEngineMessageCount();

// The toolkit's busy box (ShowBusy); the default writes the text to
// standard error.  A nil hook restores the default.
using TShowBusyFunc = void (*)(const std::string& text);
void SetShowBusyHook(TShowBusyFunc hook);

// Applies the real-time priorities read from the configuration file;
// installed by the programs that have the back ends.  Nil: nothing.
using TRealtimeFunc = void (*)();
extern TRealtimeFunc LoadRealtimePrioritiesHook;

// The SSE3 test CreateSynthesizer runs (HasSSE3 unless replaced).
using TCpuTestFunc = bool (*)();
extern TCpuTestFunc SSE3TestHook;

// ---------------------------------------------------------------- log file

// Appends text (no line end added) to LogPath, creating its folder and the
// file when missing.  Never throws; every failure is swallowed.
void AppendLog(const std::string& text);
// text, a blank (when text is not empty), "Exception: ", the message and
// " [" class name "]" when an exception is given; then CR LF.  Never
// throws.
void LogException(const std::exception* error, const std::string& text);
// The busy box with name + " Initialization".
void ShowInitNotice(const std::string& name);

// ---------------------------------------------------------------- creation

// Steps shared by the creation routines of both builds: the number format,
// ProductName, and, for the first engine of the process only, ModulePath,
// IniPath (user folder, or beside the module when only that file exists),
// LogPath (a stale log is deleted) and ModuleDir; then the SSE3 test.
// False (after the error message) when the CPU lacks SSE3.
bool PrepareSynthesizer(const std::string& name, const std::string& suffix);

// The texts of creation failures, after the module path and "\r\r".
std::string InitializationErrorText(const std::string& message);

// ---------------------------------------------------------------- records

// A loaded WAV sample shared by reference count (the loader and releaser
// manage RefCount; the effect object frees what is left).
class XSample {
 public:
  XSample() = default;
  ~XSample();
  XSample(const XSample&) = delete;
  XSample& operator=(const XSample&) = delete;

  std::string FileName;
  int32_t Channel = 0;  // 0 mono (serves every request), 1 left, 2 right
  int32_t RefCount = 1;
  int32_t Frames = 0;     // without the guard samples
  int32_t Rate = 0;       // Hz
  void* Raw = nullptr;    // the allocated block (GetMemAligned)
  float* Data = nullptr;  // 16-byte-aligned buffer inside Raw
};

enum TPendingOperation : uint8_t { SetChunkPending = 0, SetSampleRatePending = 1 };

// A set over TPendingOperation in one byte.
struct TPendingOperations {
  uint8_t Bits = 0;
  bool Contains(TPendingOperation op) const { return (Bits >> op) & 1u; }
  void Include(TPendingOperation op) { Bits = static_cast<uint8_t>(Bits | (1u << op)); }
  void Clear() { Bits = 0; }
  bool Empty() const { return Bits == 0; }
};
static_assert(sizeof(TPendingOperations) == 1);

// A splash window shown while the engine starts; freed when the start is
// over.  Every caller in the system passes no splash function.
class TSplashScreen {
 public:
  virtual ~TSplashScreen() = default;
};
using TSplashFunc = std::unique_ptr<TSplashScreen> (*)(const std::string& pluginName);

// SuspendCount while closed, suspended or failed.
constexpr int32_t kSuspendedCount = 0x0FFFFFFF;

#if MORLIX_VST_PLUGIN
inline namespace VstPlugin {
using TEffectBase = ::AudioEffectX;
#define MORLIX_EFFECT_OVERRIDE override
#else
using TEffectBase = Reduced::AudioEffectX;
#define MORLIX_EFFECT_OVERRIDE
#endif

class XPlugin : public TEffectBase {
 public:
#if MORLIX_VST_PLUGIN
  XPlugin(TAudioMasterCallback audioMaster, int32_t programCount, int32_t paramCount);
#else
  XPlugin();
#endif
  ~XPlugin() override;

  std::string BaseFile;
  bool Opened = false;
  bool NotifyGuard = false;
  std::atomic<bool> Busy{false};
  std::atomic<bool> Closing{false};
  std::vector<uint8_t> ChunkBuffer;   // what GetChunk hands out
  std::vector<uint8_t> PendingChunk;  // empty: none kept
  int32_t PartCount = 0;
  std::atomic<int32_t> ModalDialogOpen{0};
  std::atomic<int32_t> SuspendCount{kSuspendedCount};
  int32_t PendingChunkSize = 0;
  TPendingOperations Pending;
#if !MORLIX_VST_PLUGIN
  float PendingSampleRate = 0.0f;  // the plug-in build keeps it in SampleRate
#endif
  TSplashFunc SplashFunc = nullptr;
  std::vector<std::unique_ptr<XSample>> Samples;

  // A new sample with RefCount 1, added to Samples.
  XSample* NewSample();

  // Applies the pending sample rate, then the pending chunk.
  virtual void StartEngine();
  virtual void Open() MORLIX_EFFECT_OVERRIDE;
  virtual void Close() MORLIX_EFFECT_OVERRIDE;
  virtual void Resume() MORLIX_EFFECT_OVERRIDE;
  virtual void Suspend() MORLIX_EFFECT_OVERRIDE;
  virtual int32_t CanDo(const char* text) MORLIX_EFFECT_OVERRIDE;
  // Before the first open a copy of the chunk is kept for StartEngine;
  // afterwards nothing (the engine's override applies it).  Always 1.
  virtual int32_t SetChunk(void* data, int32_t size, bool isPreset) MORLIX_EFFECT_OVERRIDE;
  virtual void SetSampleRate(float rate) MORLIX_EFFECT_OVERRIDE;
};

#undef MORLIX_EFFECT_OVERRIDE

#if MORLIX_VST_PLUGIN
// The engine class: creates the plug-in's synthesizer object for a host
// callback.  Nil until the plug-in's unit (or a test) sets it.
using TSynthesizerClass = XPlugin* (*)(TAudioMasterCallback audioMaster);
extern TSynthesizerClass SynthesizerClass;

// The plug-in build's creation routine: as the standalone one, but a host
// that answers 0 to audioMasterVersion gets nil, the object is created
// with the host callback, its EffectName is ProductName, and the result is
// the address of its AEffect record when a host callback was given, else
// the object itself.  No road of the plug-in calls it.
void* CreateSynthesizer(const std::string& name, TAudioMasterCallback audioMaster,
                        TSplashFunc splash, bool open, const std::string& suffix);
}  // inline namespace VstPlugin
#else
// The engine class (the virtual constructor of XSynthesizer); nil until
// the engine's unit (or a test) sets it.
using TSynthesizerClass = XPlugin* (*)();
extern TSynthesizerClass SynthesizerClass;

// Sets up names and paths, refuses to run without SSE3, applies the
// real-time priorities, creates the engine through SynthesizerClass, names
// it, and opens it when open is true.  Nil after a failure, which has been
// shown to the user.  Never throws.
XPlugin* CreateSynthesizer(const std::string& name, TSplashFunc splash, bool open,
                           const std::string& suffix);
#endif
