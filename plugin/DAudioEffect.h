// The VST 2.0 half of the plug-in's effect base: AudioEffect owns the
// AEffect record the host holds and turns the host's plain C calls into
// virtual operations; AEffEditor is the editor base.
//
// Boundary contract.  The entry functions placed in AEffect are the only
// code a host calls directly.  Each one finds the object through
// AEffect::object, checks the pointers it is given, and catches every
// exception: the dispatcher then answers 0, the process entries leave the
// replaced outputs silent.  No exception ever reaches the host.  Every
// exception the dispatcher catches is also handed to LogExceptionHook,
// when set, with "OpCode=<n>, Index=<i>" (and nil in place of an exception
// that does not derive from std::exception).
//
// Ownership.  The object belongs to the host from the library entry until
// effClose, which frees it (DispatchEffect answers 1).  The object owns its
// editor (SetEditor) and frees it in its destructor.
//
// The VST 2.x opcodes 25 to 79 and the host requests are in
// DAudioEffectX.h (AudioEffectX).
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "plugin/VstTypes.h"

class AEffEditor;

// Called with a caught exception and a text naming the call.
using TLogException = void (*)(const std::exception* error, const std::string& text);
// Nil unless a program installs one.
extern TLogException LogExceptionHook;

// Entry functions placed in AEffect (they never throw).
VstIntPtr DispatchEffect(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                         void* ptr, float opt);
float GetParameterEntry(AEffect* effect, VstInt32 index);
void SetParameterEntry(AEffect* effect, VstInt32 index, float value);
void ProcessEntry(AEffect* effect, float** inputs, float** outputs, VstInt32 frames);
void ProcessReplacingEntry(AEffect* effect, float** inputs, float** outputs, VstInt32 frames);
void ProcessDoubleReplacingEntry(AEffect* effect, double** inputs, double** outputs,
                                 VstInt32 frames);

class AudioEffect {
 public:
  AudioEffect(TAudioMasterCallback audioMaster, int32_t programCount, int32_t paramCount);
  virtual ~AudioEffect();
  AudioEffect(const AudioEffect&) = delete;
  AudioEffect& operator=(const AudioEffect&) = delete;

  TAudioMasterCallback AudioMaster;
  AEffect Effect;
  AEffEditor* Editor = nullptr;
  float SampleRate = 44100.0f;
  int32_t BlockSize = 1024;
  int32_t NumPrograms;
  int32_t NumParams;
  int32_t CurProgram = 0;
  std::string EffectName;

  AEffect* GetAeffect() { return &Effect; }
  // Takes ownership; sets or clears the has-editor flag.
  void SetEditor(AEffEditor* editor);

  virtual void SetSampleRate(float rate);
  virtual void SetBlockSize(int32_t frames);
  virtual VstIntPtr Dispatcher(int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                               float opt);
  virtual void Open() {}
  virtual void Close() {}
  virtual void Suspend() {}
  virtual void Resume() {}
  virtual void ProcessReplacing(float** inputs, float** outputs, int32_t frames) = 0;
  virtual void ProcessDoubleReplacing(double** inputs, double** outputs, int32_t frames);
  virtual void SetParameter(int32_t index, float value);
  virtual float GetParameter(int32_t index);
  virtual void SetParameterAutomated(int32_t index, float value);
  virtual int32_t GetProgram();
  virtual void SetProgram(int32_t program);
  virtual void SetProgramName(char* name);
  // Text getters write into host buffers of the VST 2 sizes
  // (kVstMaxProgNameLen, kVstMaxParamStrLen); text is never nil here.
  virtual void GetProgramName(char* text);
  virtual void GetParameterLabel(int32_t index, char* text);
  virtual void GetParameterDisplay(int32_t index, char* text);
  virtual void GetParameterName(int32_t index, char* text);
  // data is never nil; the block stays owned by the effect.
  virtual int32_t GetChunk(void** data, bool isPreset);
  virtual int32_t SetChunk(void* data, int32_t size, bool isPreset);
  virtual void SetUniqueID(int32_t id);
  virtual void SetNumInputs(int32_t inputs);
  virtual void SetNumOutputs(int32_t outputs);
  virtual void CanProcessReplacing(bool state);
  virtual void CanDoubleReplacing(bool state);
  virtual void ProgramsAreChunks(bool state);
  virtual void SetInitialDelay(int32_t frames);
  virtual int32_t GetMasterVersion();
  virtual int32_t GetCurrentUniqueId();
  virtual void MasterIdle();
  virtual void Process(float** inputs, float** outputs, int32_t frames);
  virtual float GetVu();
  virtual void HasVu(bool state);
  virtual void HasClip(bool state);
  virtual void CanMono(bool state);
  virtual void SetRealQualities(int32_t qualities);
  virtual void SetOffQualities(int32_t qualities);
  virtual bool IsInputConnected(int32_t index);
  virtual bool IsOutputConnected(int32_t index);

 protected:
  // The host callback with this effect's record; 0 without a callback.
  VstIntPtr CallHost(int32_t opcode, int32_t index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                     float opt = 0.0f);
  void SetFlag(int32_t flag, bool state);
};

class AEffEditor {
 public:
  explicit AEffEditor(AudioEffect* effect);
  virtual ~AEffEditor() = default;
  AEffEditor(const AEffEditor&) = delete;
  AEffEditor& operator=(const AEffEditor&) = delete;

  AudioEffect* Effect;
  void* SystemWindow = nullptr;
  ERect Rect{};

  // Points *rect at Rect (zeroed); 1.
  virtual int32_t GetRect(ERect** rect);
  virtual int32_t Open(void* parentWindow);
  virtual void Close();
  virtual bool IsOpen();
  virtual void Idle() {}
  virtual void Update() {}
  virtual bool OnKeyDown(VstKeyCode& key);
  virtual bool OnKeyUp(VstKeyCode& key);
  virtual bool SetKnobMode(int32_t mode);
  virtual bool Reserved() { return false; }
};
