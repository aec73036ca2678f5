// The VST 2.x half of the plug-in's effect base.
//
// AudioEffectX adds the dispatcher for opcodes 25 to 79 (everything else
// goes to AudioEffect::Dispatcher) and the VST 2.x operations.  Most of
// them either answer a fixed default (the plug-in side) or forward a
// request to the host (the host requests); a request made without a host
// callback answers 0, false or nil.
//
// Nil pointers from the host: an opcode that hands over a record or a
// text buffer at ptr answers 0 for a nil ptr without calling its
// operation, so no operation is ever given a nil record or buffer by the
// dispatcher (effGetCurrentMidiProgram excepted: its record is optional).
// Texts go into host buffers cut to the VST 2 size of the call.
#pragma once

#include "plugin/DAudioEffect.h"

class AudioEffectX : public AudioEffect {
 public:
  using AudioEffect::AudioEffect;

  VstIntPtr Dispatcher(int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                       float opt) override;
  // The base resume, then asks the host for MIDI when the effect is a
  // synth or can receive MIDI events.
  void Resume() override;

  // Plug-in side (defaults) and host requests, in interface order.
  virtual bool CanParameterBeAutomated(int32_t index);
  virtual bool String2Parameter(int32_t index, char* text);
  virtual bool GetParameterProperties(int32_t index, VstParameterProperties* properties);
  virtual bool BeginEdit(int32_t index);
  virtual bool EndEdit(int32_t index);
  virtual bool GetProgramNameIndexed(int32_t category, int32_t index, char* text);
  virtual bool BeginSetProgram();
  virtual bool EndSetProgram();
  virtual int32_t BeginLoadBank(VstPatchChunkInfo* info);
  virtual int32_t BeginLoadProgram(VstPatchChunkInfo* info);
  virtual bool IoChanged();
  virtual double UpdateSampleRate();
  virtual int32_t UpdateBlockSize();
  virtual int32_t GetInputLatency();
  virtual int32_t GetOutputLatency();
  virtual bool GetInputProperties(int32_t index, VstPinProperties* properties);
  virtual bool GetOutputProperties(int32_t index, VstPinProperties* properties);
  virtual bool SetSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output);
  virtual bool GetSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output);
  virtual bool SetBypass(bool state);
  virtual bool SetPanLaw(int32_t type, float value);
  virtual bool SetProcessPrecision(int32_t precision);
  virtual int32_t GetNumMidiInputChannels();
  virtual int32_t GetNumMidiOutputChannels();
  virtual VstTimeInfo* GetTimeInfo(int32_t filter);
  virtual int32_t GetCurrentProcessLevel();
  virtual int32_t ProcessEvents(VstEvents* events);
  virtual bool SendVstEventsToHost(VstEvents* events);
  virtual int32_t StartProcess();
  virtual int32_t StopProcess();
  virtual bool ProcessVariableIo(VstVariableIo* io);
  virtual int32_t SetTotalSampleToProcess(int32_t value);
  virtual bool GetHostVendorString(char* text);
  virtual bool GetHostProductString(char* text);
  virtual int32_t GetHostVendorVersion();
  virtual VstIntPtr HostVendorSpecific(int32_t index, VstIntPtr value, void* ptr, float opt);
  virtual int32_t CanHostDo(char* text);
  virtual void IsSynth(bool state);
  virtual void NoTail(bool state);
  virtual int32_t GetTailSize();
  virtual void* GetDirectory();
  // Buffers of kVstMaxEffectNameLen, kVstMaxVendorStrLen and
  // kVstMaxProductStrLen characters.
  virtual bool GetEffectName(char* text);
  virtual bool GetVendorString(char* text);
  virtual bool GetProductString(char* text);
  virtual int32_t GetVendorVersion();
  virtual VstIntPtr VendorSpecific(int32_t index, VstIntPtr value, void* ptr, float opt);
  virtual int32_t CanDo(const char* text);
  virtual int32_t GetVstVersion();
  virtual int32_t GetPlugCategory();
  virtual int32_t GetMidiProgramName(int32_t channel, MidiProgramName* name);
  virtual int32_t GetCurrentMidiProgram(int32_t channel, MidiProgramName* current);
  virtual int32_t GetMidiProgramCategory(int32_t channel, MidiProgramCategory* category);
  virtual bool HasMidiProgramsChanged(int32_t channel);
  virtual bool GetMidiKeyName(int32_t channel, MidiKeyName* keyName);
  virtual bool UpdateDisplay();
  virtual bool SizeWindow(int32_t width, int32_t height);
  virtual bool OpenFileSelector(VstFileSelect* select);
  virtual bool CloseFileSelector(VstFileSelect* select);
  virtual int32_t GetNextShellPlugin(char* name);
  virtual bool AllocateArrangement(VstSpeakerArrangement** arrangement, int32_t channels);
  virtual bool DeallocateArrangement(VstSpeakerArrangement** arrangement);
  virtual bool CopySpeaker(VstSpeakerProperties* to, VstSpeakerProperties* from);
  virtual bool MatchArrangement(VstSpeakerArrangement** to, VstSpeakerArrangement* from);
  virtual bool OfflineRead(VstOfflineTask* task, int32_t option, bool readSource);
  virtual bool OfflineWrite(VstOfflineTask* task, int32_t option);
  virtual bool OfflineStart(VstAudioFile* files, int32_t count, int32_t newCount);
  virtual int32_t OfflineGetCurrentPass();
  virtual int32_t OfflineGetCurrentMetaPass();
  virtual bool OfflineNotify(VstAudioFile* file, int32_t count, bool start);
  virtual bool OfflinePrepare(VstOfflineTask* task, int32_t count);
  virtual bool OfflineRun(VstOfflineTask* task, int32_t count);
  virtual int32_t Reserved1() { return 0; }
  virtual int32_t Reserved2() { return 0; }
  virtual void WantEvents(int32_t filter = 1);
  virtual int32_t TempoAt(int32_t position);
  virtual int32_t GetNumAutomatableParameters();
  virtual int32_t GetParameterQuantization();
  virtual int32_t GetNumCategories();
  virtual bool CopyProgram(int32_t destination);
  virtual bool NeedIdle();
  virtual AEffect* GetPreviousPlug(int32_t input);
  virtual AEffect* GetNextPlug(int32_t output);
  virtual void InputConnected(int32_t index, bool state);
  virtual void OutputConnected(int32_t index, bool state);
  virtual int32_t WillProcessReplacing();
  virtual void IsAsynchronous(bool state);
  virtual void HasExternalBuffer(bool state);
  virtual int32_t ReportCurrentPosition();
  virtual float* ReportDestinationBuffer();
  virtual void SetOutputSampleRate(float rate);
  virtual VstSpeakerArrangement* GetInputSpeakerArrangement();
  virtual VstSpeakerArrangement* GetOutputSpeakerArrangement();
  virtual int32_t OpenWindow(VstWindow* window);
  virtual bool CloseWindow(VstWindow* window);
  virtual void SetBlockSizeAndSampleRate(int32_t blockSize, float rate);
  virtual bool GetErrorText(char* text);
  virtual void* GetIcon();
  virtual bool SetViewPosition(int32_t x, int32_t y);
  virtual int32_t FxIdle();
  virtual bool KeysRequired();
  virtual bool GetChunkFile(void* nativePath);

  int32_t GetAutomationState();
  int32_t GetHostLanguage();

 private:
  VstIntPtr DispatchEditorKey(int32_t opcode, int32_t index, VstIntPtr value, float opt);
};
