/*
 * Bridges the C entry points of the plugin ABI record AEffect to the virtual methods of
 * AudioEffect and gives those methods do-nothing defaults. The host calls the free functions
 * through the pointers set in the constructor; each finds the object through effect->object,
 * ignores a null one, and catches every exception so none crosses into the host, except the forced
 * unwind of a cancelled thread, which is rethrown. Dispatcher turns opcodes into method calls with
 * argument checks, and effClose also deletes the object. AEffEditor keeps the parent window
 * between Open and Close.
 */
#include "plugin/DAudioEffect.h"

#include <cxxabi.h>

#include <cmath>
#include <cstring>

// Null means caught exceptions are dropped without a trace.
TLogException LogExceptionHook = nullptr;

namespace {

// Null for a null record and for a record whose object effClose cleared, so later host calls do
// nothing.
AudioEffect* ObjectOf(AEffect* effect) {
  return effect ? static_cast<AudioEffect*>(effect->object) : nullptr;
}

// Leaves every output channel of a replacing call silent.
template <typename T>
void SilenceOutputs(AEffect* effect, T** outputs, VstInt32 frames) {
  // Null channel pointers are skipped; numOutputs decides how many channels are cleared.
  if (!effect || !outputs || frames <= 0) return;
  for (int32_t c = 0; c < effect->numOutputs; ++c) {
    if (outputs[c]) std::memset(outputs[c], 0, sizeof(T) * static_cast<std::size_t>(frames));
  }
}

void LogCaught(const std::exception* error, VstInt32 opcode, VstInt32 index) {
  if (!LogExceptionHook) return;
  // The hook may throw itself; that is swallowed so logging never raises into the host.
  try {
    LogExceptionHook(error,
                     "OpCode=" + std::to_string(opcode) + ", Index=" + std::to_string(index));
  } catch (abi::__forced_unwind&) {
    throw;  // a cancelled thread must go on unwinding
  } catch (...) {
  }
}

}  // namespace

VstIntPtr DispatchEffect(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                         void* ptr, float opt) {
  AudioEffect* object = ObjectOf(effect);
  if (!object) return 0;
  VstIntPtr result = 0;
  // Makes the call answer 0 whatever result held when the exception came.
  bool failed = false;
  try {
    result = object->Dispatcher(opcode, index, value, ptr, opt);
  } catch (const std::exception& e) {
    LogCaught(&e, opcode, index);
    failed = true;
  } catch (abi::__forced_unwind&) {
    throw;  // a cancelled thread must go on unwinding
  } catch (...) {
    LogCaught(nullptr, opcode, index);
    failed = true;
  }
  if (opcode == effClose) {
    // The host forgets the record now; the object goes with it, and the
    // close is done whatever Close raised: the host must not keep a record
    // whose object is gone.
    effect->object = nullptr;
    delete object;
    return 1;
  }
  return failed ? 0 : result;
}

float GetParameterEntry(AEffect* effect, VstInt32 index) {
  AudioEffect* object = ObjectOf(effect);
  if (!object) return 0.0f;
  try {
    return object->GetParameter(index);
  } catch (abi::__forced_unwind&) {
    throw;  // a cancelled thread must go on unwinding
  } catch (...) {
    // A failing getter reads as 0.
    return 0.0f;
  }
}

void SetParameterEntry(AEffect* effect, VstInt32 index, float value) {
  AudioEffect* object = ObjectOf(effect);
  if (!object) return;
  try {
    object->SetParameter(index, value);
  } catch (abi::__forced_unwind&) {
    throw;  // a cancelled thread must go on unwinding
  } catch (...) {
  }
}

void ProcessEntry(AEffect* effect, float** inputs, float** outputs, VstInt32 frames) {
  AudioEffect* object = ObjectOf(effect);
  // Frame counts of 0 or below never reach the object.
  if (!object || frames <= 0) return;
  try {
    object->Process(inputs, outputs, frames);
  } catch (abi::__forced_unwind&) {
    throw;  // a cancelled thread must go on unwinding
  } catch (...) {
    // Accumulating call: adding nothing is silence.
  }
}

void ProcessReplacingEntry(AEffect* effect, float** inputs, float** outputs, VstInt32 frames) {
  AudioEffect* object = ObjectOf(effect);
  if (!object || frames <= 0) return;
  try {
    object->ProcessReplacing(inputs, outputs, frames);
  } catch (abi::__forced_unwind&) {
    throw;  // a cancelled thread must go on unwinding
  } catch (...) {
    // A replacing call owns the outputs, so on failure they are cleared rather than left with
    // stale or partial samples.
    SilenceOutputs(effect, outputs, frames);
  }
}

void ProcessDoubleReplacingEntry(AEffect* effect, double** inputs, double** outputs,
                                 VstInt32 frames) {
  AudioEffect* object = ObjectOf(effect);
  if (!object || frames <= 0) return;
  try {
    object->ProcessDoubleReplacing(inputs, outputs, frames);
  } catch (abi::__forced_unwind&) {
    throw;  // a cancelled thread must go on unwinding
  } catch (...) {
    SilenceOutputs(effect, outputs, frames);
  }
}

// ---------------------------------------------------------------- AudioEffect

AudioEffect::AudioEffect(TAudioMasterCallback audioMaster, int32_t programCount, int32_t paramCount)
    : AudioMaster(audioMaster), NumPrograms(programCount), NumParams(paramCount) {
  // Zeroing first leaves every field not set below, such as flags and initialDelay, at 0.
  std::memset(&Effect, 0, sizeof(Effect));
  Effect.magic = kEffectMagic;
  Effect.dispatcher = DispatchEffect;
  Effect.process = ProcessEntry;
  Effect.setParameter = SetParameterEntry;
  Effect.getParameter = GetParameterEntry;
  Effect.numPrograms = programCount;
  Effect.numParams = paramCount;
  // One input and two outputs by default; SetNumInputs and SetNumOutputs change them.
  Effect.numInputs = 1;
  Effect.numOutputs = 2;
  Effect.ioRatio = 1.0f;
  Effect.object = this;
  Effect.uniqueID = FourCharCode('N', 'o', 'E', 'f');
  Effect.version = 1;
  Effect.processReplacing = ProcessReplacingEntry;
  Effect.processDoubleReplacing = ProcessDoubleReplacingEntry;
  // Not virtual during construction, which is what the record wants.
  AudioEffect::CanProcessReplacing(true);
}

AudioEffect::~AudioEffect() {
  // The effect owns its editor.
  delete Editor;
  Editor = nullptr;
}

void AudioEffect::SetEditor(AEffEditor* editor) {
  // Passing the current editor again keeps it; a different one deletes the old, so the caller must
  // not use the previous editor afterwards. Null removes the editor and clears effFlagsHasEditor.
  if (Editor != editor) delete Editor;
  Editor = editor;
  SetFlag(effFlagsHasEditor, editor != nullptr);
}

void AudioEffect::SetFlag(int32_t flag, bool state) {
  if (state)
    Effect.flags |= flag;
  else
    Effect.flags &= ~flag;
}

VstIntPtr AudioEffect::CallHost(int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                                float opt) {
  // Without a host callback every host query answers 0.
  return AudioMaster ? AudioMaster(&Effect, opcode, index, value, ptr, opt) : 0;
}

VstIntPtr AudioEffect::Dispatcher(int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                                  float opt) {
  // The name opcodes use ptr as a text buffer and check it for null before use.
  char* text = static_cast<char*>(ptr);
  switch (opcode) {
    case effOpen:
      Open();
      return 0;
    case effClose:
      Close();
      return 0;
    case effSetProgram:
      // Out-of-range programs are ignored: with 4 programs, a value of 4 or -1 leaves the current
      // one.
      if (value >= 0 && value < NumPrograms) SetProgram(static_cast<int32_t>(value));
      return 0;
    case effGetProgram:
      return GetProgram();
    case effSetProgramName:
      if (text) SetProgramName(text);
      return 0;
    case effGetProgramName:
      if (text) GetProgramName(text);
      return 0;
    case effGetParamLabel:
      if (text) GetParameterLabel(index, text);
      return 0;
    case effGetParamDisplay:
      if (text) GetParameterDisplay(index, text);
      return 0;
    case effGetParamName:
      if (text) GetParameterName(index, text);
      return 0;
    case effGetVu: {
      // Scaled by 32767 and rounded; NaN, infinity or magnitudes of 2e9 and above give 0 so lround
      // cannot overflow. A level of 0.5 gives 16383.5, rounded to 16384.
      const float vu = GetVu() * 32767.0f;
      return std::isfinite(vu) && std::fabs(vu) < 2.0e9f ? std::lround(vu) : 0;
    }
    case effSetSampleRate:
      SetSampleRate(opt);
      return 0;
    case effSetBlockSize:
      SetBlockSize(static_cast<int32_t>(value));
      return 0;
    case effMainsChanged:
      // 0 suspends, any other value resumes.
      if (value == 0)
        Suspend();
      else
        Resume();
      return 0;
    case effEditGetRect: {
      // ptr points at the host's ERect pointer; the editor may replace it and the new pointer is
      // written back.
      if (!Editor || !ptr) return 0;
      ERect** out = static_cast<ERect**>(ptr);
      ERect* rect = *out;
      const VstIntPtr answer = Editor->GetRect(&rect);
      *out = rect;
      return answer;
    }
    case effEditOpen:
      return Editor ? Editor->Open(ptr) : 0;
    case effEditClose:
      if (Editor) Editor->Close();
      return 0;
    case effEditIdle:
      if (Editor) Editor->Idle();
      return 0;
    case effIdentify:
      return FourCharCode('N', 'v', 'E', 'f');
    case effGetChunk:
      // A nonzero index becomes the bool argument.
      return ptr ? GetChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk:
      // The size travels in value; one that no int32 holds is no chunk.
      if (value < 0 || value > INT32_MAX) return 0;
      return SetChunk(ptr, static_cast<int32_t>(value), index != 0);
    default:
      return 0;
  }
}

void AudioEffect::SetSampleRate(float rate) { SampleRate = rate; }
void AudioEffect::SetBlockSize(int32_t frames) { BlockSize = frames; }
void AudioEffect::ProcessDoubleReplacing(double**, double**, int32_t) {}
void AudioEffect::SetParameter(int32_t, float) {}
float AudioEffect::GetParameter(int32_t) { return 0.0f; }

void AudioEffect::SetParameterAutomated(int32_t index, float value) {
  // The value is set locally first, then reported to the host with the value carried in opt.
  SetParameter(index, value);
  CallHost(audioMasterAutomate, index, 0, nullptr, value);
}

int32_t AudioEffect::GetProgram() { return CurProgram; }
void AudioEffect::SetProgram(int32_t program) { CurProgram = program; }
void AudioEffect::SetProgramName(char*) {}
void AudioEffect::GetProgramName(char* text) {
  CopyHostText(text, "Single Mode", kVstMaxProgNameLen);
}
void AudioEffect::GetParameterLabel(int32_t, char* text) {
  CopyHostText(text, "", kVstMaxParamStrLen);
}
void AudioEffect::GetParameterDisplay(int32_t, char* text) {
  CopyHostText(text, "", kVstMaxParamStrLen);
}
void AudioEffect::GetParameterName(int32_t, char* text) {
  CopyHostText(text, "", kVstMaxParamStrLen);
}
int32_t AudioEffect::GetChunk(void**, bool) { return 0; }
int32_t AudioEffect::SetChunk(void*, int32_t, bool) { return 0; }
void AudioEffect::SetUniqueID(int32_t id) { Effect.uniqueID = id; }
void AudioEffect::SetNumInputs(int32_t inputs) { Effect.numInputs = inputs; }
void AudioEffect::SetNumOutputs(int32_t outputs) { Effect.numOutputs = outputs; }
void AudioEffect::CanProcessReplacing(bool state) { SetFlag(effFlagsCanReplacing, state); }
void AudioEffect::CanDoubleReplacing(bool state) { SetFlag(effFlagsCanDoubleReplacing, state); }
void AudioEffect::ProgramsAreChunks(bool state) { SetFlag(effFlagsProgramChunks, state); }
void AudioEffect::SetInitialDelay(int32_t frames) { Effect.initialDelay = frames; }

int32_t AudioEffect::GetMasterVersion() {
  const VstIntPtr version = CallHost(audioMasterVersion);
  // A host that answers 0, or no host at all, counts as version 1.
  return version == 0 ? 1 : static_cast<int32_t>(version);
}

int32_t AudioEffect::GetCurrentUniqueId() {
  return static_cast<int32_t>(CallHost(audioMasterCurrentId));
}

void AudioEffect::MasterIdle() { CallHost(audioMasterIdle); }
void AudioEffect::Process(float**, float**, int32_t) {}
float AudioEffect::GetVu() { return 0.0f; }
void AudioEffect::HasVu(bool state) { SetFlag(effFlagsHasVu, state); }
void AudioEffect::HasClip(bool state) { SetFlag(effFlagsHasClip, state); }
void AudioEffect::CanMono(bool state) { SetFlag(effFlagsCanMono, state); }
void AudioEffect::SetRealQualities(int32_t qualities) { Effect.realQualities = qualities; }
void AudioEffect::SetOffQualities(int32_t qualities) { Effect.offQualities = qualities; }

bool AudioEffect::IsInputConnected(int32_t index) {
  // The host answers 0 for a connected pin, so with no host CallHost gives 0 and every pin counts
  // as connected.
  return CallHost(audioMasterPinConnected, index, 0) == 0;
}

bool AudioEffect::IsOutputConnected(int32_t index) {
  // The value 1 selects outputs where the input query passes 0.
  return CallHost(audioMasterPinConnected, index, 1) == 0;
}

// ----------------------------------------------------------------- AEffEditor

AEffEditor::AEffEditor(AudioEffect* effect) : Effect(effect) {}

int32_t AEffEditor::GetRect(ERect** rect) {
  // Reports an all-zero rectangle held in the editor itself, so the pointer stays valid while the
  // editor lives.
  Rect = ERect{};
  if (rect) *rect = &Rect;
  return 1;
}

int32_t AEffEditor::Open(void* parentWindow) {
  // Only records the parent; IsOpen is true from here until Close.
  SystemWindow = parentWindow;
  return 0;
}

void AEffEditor::Close() { SystemWindow = nullptr; }
bool AEffEditor::IsOpen() { return SystemWindow != nullptr; }
bool AEffEditor::OnKeyDown(VstKeyCode&) { return false; }
bool AEffEditor::OnKeyUp(VstKeyCode&) { return false; }
bool AEffEditor::SetKnobMode(int32_t) { return false; }
