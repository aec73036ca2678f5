// The effect object XPlugin and the creation routine of its build.  This
// file is compiled twice: into morlix_engine for the standalone build and
// into morlix_plugin with MORLIX_VST_PLUGIN=1 (see engine/PluginUnit.h).
#include <cstring>
#include <stdexcept>

#include "engine/PluginUnit.h"

#if MORLIX_VST_PLUGIN
inline namespace VstPlugin {
#endif

TSynthesizerClass SynthesizerClass = nullptr;

#if MORLIX_VST_PLUGIN
XPlugin::XPlugin(TAudioMasterCallback audioMaster, int32_t programCount, int32_t paramCount)
    : AudioEffectX(audioMaster, programCount, paramCount) {}
#else
XPlugin::XPlugin() = default;
#endif

XPlugin::~XPlugin() = default;

XSample* XPlugin::NewSample() {
  Samples.push_back(std::make_unique<XSample>());
  return Samples.back().get();
}

void XPlugin::Open() {
  if (!Opened) {
    Opened = true;
    StartEngine();
  }
  SuspendCount = 0;
}

void XPlugin::Close() {
  SuspendCount = kSuspendedCount;
#if MORLIX_VST_PLUGIN
  AudioEffectX::Close();
#endif
}

void XPlugin::Suspend() {
  SuspendCount = kSuspendedCount;
#if MORLIX_VST_PLUGIN
  AudioEffectX::Suspend();
#endif
}

void XPlugin::Resume() {
#if MORLIX_VST_PLUGIN
  AudioEffectX::Resume();
#endif
  SuspendCount = 0;
}

int32_t XPlugin::CanDo(const char* text) {
#if MORLIX_VST_PLUGIN
  if (text && std::strcmp(text, "Close") == 0) return ModalDialogOpen;
  return AudioEffectX::CanDo(text);
#else
  (void)text;
  return 0;
#endif
}

void XPlugin::StartEngine() {
  EngineStarted = true;
  // Taken out first, so that the virtual calls below (which see Opened
  // set) apply them and an exception leaves nothing half-pending.
  const TPendingOperations pending = Pending;
  std::vector<uint8_t> chunk;
  chunk.swap(PendingChunk);
  const int32_t chunkSize = PendingChunkSize;
  Pending.Clear();
  if (pending.Contains(SetSampleRatePending)) {
#if MORLIX_VST_PLUGIN
    SetSampleRate(SampleRate);
#else
    SetSampleRate(PendingSampleRate);
#endif
  }
  if (pending.Contains(SetChunkPending) && !chunk.empty()) SetChunk(chunk.data(), chunkSize, false);
}

int32_t XPlugin::SetChunk(void* data, int32_t size, bool /*isPreset*/) {
  if (data && !Opened && size >= 0) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    PendingChunk.assign(bytes, bytes + size);
    PendingChunkSize = size;
    Pending.Include(SetChunkPending);
  }
  return 1;
}

void XPlugin::SetSampleRate(float rate) {
#if MORLIX_VST_PLUGIN
  AudioEffectX::SetSampleRate(rate);
#else
  PendingSampleRate = rate;
#endif
  if (!Opened) Pending.Include(SetSampleRatePending);
}

namespace {

// Creates, names and (when asked) opens the engine.  A std::exception is
// shown as an initialization error and gives nil; the engine made so far
// is freed.  Other exceptions pass on.
template <typename Create>
XPlugin* BuildEngine(Create create, TSplashFunc splash, bool open) {
  std::unique_ptr<XPlugin> engine;
  try {
    if (LoadRealtimePrioritiesHook) LoadRealtimePrioritiesHook();
    engine.reset(create());
    if (!engine) throw std::runtime_error("No synthesizer engine available");
    engine->EffectName = ProductName;
    engine->SplashFunc = splash;
    if (open) engine->Open();
  } catch (const std::exception& e) {
    ShowEngineError(InitializationErrorText(e.what()));
    return nullptr;
  }
  return engine.release();
}

}  // namespace

#if MORLIX_VST_PLUGIN
void* CreateSynthesizer(const std::string& name, TAudioMasterCallback audioMaster,
                        TSplashFunc splash, bool open, const std::string& suffix) {
  try {
    if (!PrepareSynthesizer(name, suffix)) return nullptr;
    if (audioMaster && audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
      return nullptr;
    XPlugin* engine = BuildEngine(
        [audioMaster]() -> XPlugin* {
          if (!SynthesizerClass) throw std::runtime_error("No synthesizer engine available");
          return SynthesizerClass(audioMaster);
        },
        splash, open);
    if (!engine) return nullptr;
    if (audioMaster) return engine->GetAeffect();
    return engine;
  } catch (...) {
    return nullptr;
  }
}
#else
XPlugin* CreateSynthesizer(const std::string& name, TSplashFunc splash, bool open,
                           const std::string& suffix) {
  try {
    if (!PrepareSynthesizer(name, suffix)) return nullptr;
    return BuildEngine(
        []() -> XPlugin* {
          if (!SynthesizerClass) throw std::runtime_error("No synthesizer engine available");
          return SynthesizerClass();
        },
        splash, open);
  } catch (...) {
    return nullptr;
  }
}
#endif

#if MORLIX_VST_PLUGIN
}  // namespace VstPlugin
#endif
