// The host's XSynthesizer: it stands where the audio back ends expect the
// engine (XAudioEngine, audio/AudioEngine.h) and forwards every call to the
// one loaded VST 2 plug-in through its dispatcher and processReplacing.
//
// MIDI.  Each ProcessMidi fills one 100-byte VstMidiEvent (bytes at offset
// 24) and hands it over in a one-event VstEvents list (effProcessEvents).
// The records are preallocated: a ring of EventSlots events, one slot per
// message of the coming block, so a plug-in that keeps the event pointers
// until its next processReplacing (as VST 2 allows) still reads each event
// as it was sent.  The ring starts again after every block; a block with
// more messages than slots reuses slots whose events were delivered
// already.  Every message counts as taken (the host has no lock to refuse
// it under; without a plug-in there is nobody to give it to).
//
// Channels.  The plug-in gets as many channel pointers as its AEffect
// declares.  The first NumInputs / NumOutputs are the back end's buffers;
// the rest point to scratch buffers of the host (inputs silent, outputs
// discarded), so a plug-in with more channels than the host's limits never
// reads or writes past the back end's arrays.  The scratch is sized by
// SetBlockSize (GUI or JACK notification thread, never the audio thread);
// a block longer than the scratch renders silence.
//
// Suspension.  VST 2 plug-ins expect their rate and block size to change
// only while suspended: once Resume has been called, SetBlockSize and
// SetSampleRate send effMainsChanged 0 before and effMainsChanged 1 after
// the change.
//
// Threads: as in AudioEngine.h.  Nothing here takes a lock; Lock, Unlock
// and the editor refresh do nothing (the plug-in receives dispatcher calls
// from the GUI and the audio thread, as VST 2 allows).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioEngine.h"
#include "plugin/VstTypes.h"

class XAudio;

// The editor side of the host: the plug-in it belongs to, and whether the
// plug-in's editor is open (idle time goes only to an open editor).
class XEditor {
 public:
  AEffect* Effect = nullptr;
  bool Open = false;
};

// The host's transport: all zero except the tempo (beats per minute, 125
// at start); its flags stay 0.  Written by SetTempo on the audio thread and
// read by the plug-in on the same thread.
extern VstTimeInfo HostTimeInfo;
void ResetHostTimeInfo();

class XSynthesizer : public XAudioEngine {
 public:
  static constexpr int EventSlots = 256;
  // A plug-in declaring more channels than this is given silence.
  static constexpr int MaxPluginChannels = 256;

  XSynthesizer(const std::string& name, std::unique_ptr<XEditor> editor);
  ~XSynthesizer() override;
  XSynthesizer(const XSynthesizer&) = delete;
  XSynthesizer& operator=(const XSynthesizer&) = delete;

  // The plug-in reported a parameter change, or no chunk is stored yet.
  std::atomic<uint8_t> Modified{0};
  AEffect* Effect = nullptr;
  std::unique_ptr<XEditor> Editor;
  std::string Name;
  // The host has no parts: the back ends' per-part loops do nothing.
  int32_t PartCount = 0;
  int64_t EngineSleepSeconds = 0;
  int64_t EngineSleepNanoseconds = 0;
  // The back end while one is held (freed by the destructor at the latest).
  std::unique_ptr<XAudio> Audio;
  // The rate (frames per second) and block size (frames) the back end runs
  // at: the answers to the plug-in's audioMasterGetSampleRate and
  // audioMasterGetBlockSize, which plug-ins may ask from any thread, also
  // while they are being created.  Set before the plug-in exists
  // (TakeFormat) and by every SetSampleRate and SetBlockSize; 0 while
  // unknown.
  std::atomic<float> SampleRate{0};
  std::atomic<int32_t> BlockSize{0};
  // The format the back end will run at, before its Run (and before the
  // plug-in is created); nothing is sent to the plug-in.
  void TakeFormat(XAudio& audio);

  // Takes the plug-in (also for the editor) and makes the channel tables
  // and the scratch for its declared channels.  Nil detaches.
  void AttachEffect(AEffect* effect);
  // dispatcher (opcode, index, value, ptr, opt); 0 without a plug-in.
  VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                     void* ptr = nullptr, float opt = 0.0f);
  // effMainsChanged 1 / 0, remembered for rate and block-size changes.
  void Resume();
  void Suspend();
  bool Resumed() const { return FResumed; }

  // XAudioEngine
  bool ProcessMidi(const TMidiData& midi, int32_t deltaFrames) override;
  void ProcessAudio(float** inputs, float** outputs, int32_t frames) override;
  void SetTempo(float tempo) override;
  void SetBlockSize(int32_t frames) override;
  void SetSampleRate(float rate) override;
  void SetEngineSleep(int64_t seconds, int64_t nanoseconds) override;
  void Lock() override {}
  void Unlock() override {}
  // The main loop gives the plug-in's open editor its idle time.
  bool HasEditor() override { return Effect != nullptr && Editor->Open; }
  void EditorUpdate() override {}
  void EditorIdle() override;

  // The name, or an empty text when there is none; true.
  bool GetProductString(std::string& text) const;
  // "Nurvamont"; true.
  bool GetVendorString(std::string& text) const;
  void Changed() {}

 private:
  struct TEventList {
    VstEventList<1> Events;
    VstMidiEvent Event;
  };
  std::vector<TEventList> FEvents;  // EventSlots entries, made once
  int FNextEvent = 0;
  bool FResumed = false;
  int32_t FScratchFrames = 0;
  std::vector<float> FScratchIn;   // (plug-in inputs) x FScratchFrames, silent
  std::vector<float> FScratchOut;  // (plug-in outputs) x FScratchFrames
  std::vector<float*> FInputs;     // the plug-in's channel tables
  std::vector<float*> FOutputs;
  int32_t FPluginInputs = 0;
  int32_t FPluginOutputs = 0;
  void SizeScratch(int32_t frames);
};

// The one host synthesizer of the process (the main block's); nil outside
// RunHost.
extern XSynthesizer* Synthesizer;

// The parameter display of the toolkit converts values through the
// engine's DSP routines; the host has none: the value stays as it is.
float DspConvertStub(float value);
void DspConvertStub2();
