/*
 * Relays the audio back end's engine calls to one attached plug-in through its dispatcher and
 * processReplacing. AttachEffect must run first: it records the plug-in's channel counts, builds
 * the channel-pointer tables and sizes the scratch that ProcessAudio binds in place of missing
 * back-end buffers. ProcessMidi writes each message into a preallocated event slot, and
 * ProcessAudio resets the slot counter at the start of every block. SetBlockSize and SetSampleRate
 * store the new value in the atomics the plug-in may query, then bracket their dispatcher call
 * with Suspend and Resume when the plug-in was resumed.
 */
#include "host/SynthUnit.h"

#include <cmath>
#include <cstring>

#include "audio/AudioUnit.h"

VstTimeInfo HostTimeInfo{};
XSynthesizer* Synthesizer = nullptr;

void ResetHostTimeInfo() {
  // Zeroes the whole record, flags included, so the tempo assigned next is the only non-zero
  // field.
  std::memset(&HostTimeInfo, 0, sizeof(HostTimeInfo));
  HostTimeInfo.tempo = 125.0;
}

float DspConvertStub(float value) { return value; }
void DspConvertStub2() {}

XSynthesizer::XSynthesizer(const std::string& name, std::unique_ptr<XEditor> editor)
    : Editor(std::move(editor)), Name(name), FEvents(EventSlots) {
  // A null editor is replaced, so AttachEffect and HasEditor can dereference Editor without a
  // check.
  if (!Editor) Editor = std::make_unique<XEditor>();
  // FEvents got its EventSlots entries in the initializer and is never resized, so the pointer
  // each slot stores to its own Event stays valid; copying is deleted for the same reason.
  for (TEventList& list : FEvents) {
    list = TEventList{};
    list.Events.numEvents = 1;
    list.Events.events[0] = reinterpret_cast<VstEvent*>(&list.Event);
    list.Event.type = kVstMidiType;
    list.Event.byteSize = int32_t(sizeof(VstMidiEvent));
  }
}

XSynthesizer::~XSynthesizer() {
  // The back end first: its audio thread must stop before the plug-in's
  // tables go.
  Audio.reset();
  Editor.reset();
}

void XSynthesizer::AttachEffect(AEffect* effect) {
  Effect = effect;
  Editor->Effect = effect;
  FResumed = false;
  FPluginInputs = effect ? effect->numInputs : 0;
  FPluginOutputs = effect ? effect->numOutputs : 0;
  // A count outside 0..MaxPluginChannels becomes -1, which makes ProcessAudio treat the plug-in as
  // unusable; for example numOutputs 300 gives -1 and every block renders silence.
  if (FPluginInputs < 0 || FPluginInputs > MaxPluginChannels) FPluginInputs = -1;
  if (FPluginOutputs < 0 || FPluginOutputs > MaxPluginChannels) FPluginOutputs = -1;
  // One entry at least, so the plug-in always gets a valid table.
  FInputs.assign(std::size_t(FPluginInputs > 0 ? FPluginInputs : 1), nullptr);
  FOutputs.assign(std::size_t(FPluginOutputs > 0 ? FPluginOutputs : 1), nullptr);
  // SizeScratch only grows, so without this reset a larger earlier size would keep buffers laid
  // out for the previous plug-in's channel counts.
  FScratchFrames = 0;
  SizeScratch(8192);
}

void XSynthesizer::SizeScratch(int32_t frames) {
  // Scratch is channel-major with stride FScratchFrames: with 2 inputs and 8192 frames FScratchIn
  // holds 16384 floats and input 1 starts at offset 8192.
  if (frames <= FScratchFrames) return;
  const std::size_t n = std::size_t(frames);
  FScratchIn.assign(n * std::size_t(FPluginInputs > 0 ? FPluginInputs : 0), 0.0f);
  FScratchOut.assign(n * std::size_t(FPluginOutputs > 0 ? FPluginOutputs : 0), 0.0f);
  FScratchFrames = frames;
}

VstIntPtr XSynthesizer::Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                 float opt) {
  // Returns 0 when no plug-in is attached or it has no dispatcher.
  if (!Effect || !Effect->dispatcher) return 0;
  return Effect->dispatcher(Effect, opcode, index, value, ptr, opt);
}

void XSynthesizer::Resume() {
  Dispatch(effMainsChanged, 0, 1);
  FResumed = true;
}

void XSynthesizer::Suspend() {
  Dispatch(effMainsChanged, 0, 0);
  FResumed = false;
}

bool XSynthesizer::ProcessMidi(const TMidiData& midi, int32_t deltaFrames) {
  if (!Effect) return true;
  // FNextEvent stops at the last slot, so once it is reached every further message of the block
  // overwrites that same slot.
  TEventList& list = FEvents[std::size_t(FNextEvent)];
  if (FNextEvent < EventSlots - 1) ++FNextEvent;
  // Negative offsets are clamped to the start of the block.
  list.Event.deltaFrames = deltaFrames < 0 ? 0 : deltaFrames;
  list.Event.midiData[0] = midi.Status;
  list.Event.midiData[1] = midi.Data1;
  list.Event.midiData[2] = midi.Data2;
  list.Event.midiData[3] = 0;
  Dispatch(effProcessEvents, 0, 0, list.Events.List());
  return true;
}

void XSynthesizer::ProcessAudio(float** inputs, float** outputs, int32_t frames) {
  // Resets the event ring for each call, even when no frames are rendered.
  FNextEvent = 0;
  if (frames <= 0) return;
  // frames must fit the scratch, because scratch channels may stand in for any plug-in channel the
  // back end lacks.
  const bool usable = Effect && Effect->processReplacing && FPluginInputs >= 0 &&
                      FPluginOutputs >= 0 && frames <= FScratchFrames;
  if (!usable) {
    for (int32_t c = 0; c < NumOutputs; ++c)
      if (outputs && outputs[c]) std::memset(outputs[c], 0, std::size_t(frames) * sizeof(float));
    return;
  }
  // The stride must match the layout SizeScratch made, not the current block length.
  const std::size_t stride = std::size_t(FScratchFrames);
  for (int32_t c = 0; c < FPluginInputs; ++c) {
    float* buffer = (c < NumInputs && inputs) ? inputs[c] : nullptr;
    if (!buffer) {
      buffer = FScratchIn.data() + std::size_t(c) * stride;
      std::memset(buffer, 0, std::size_t(frames) * sizeof(float));
    }
    FInputs[std::size_t(c)] = buffer;
  }
  for (int32_t c = 0; c < FPluginOutputs; ++c) {
    float* buffer = (c < NumOutputs && outputs) ? outputs[c] : nullptr;
    // Scratch outputs are never cleared or read; what the plug-in writes there is dropped.
    if (!buffer) buffer = FScratchOut.data() + std::size_t(c) * stride;
    FOutputs[std::size_t(c)] = buffer;
  }
  // Back-end outputs the plug-in does not have stay silent.
  for (int32_t c = FPluginOutputs; c < NumOutputs; ++c)
    if (outputs && outputs[c]) std::memset(outputs[c], 0, std::size_t(frames) * sizeof(float));
  Effect->processReplacing(Effect, FInputs.data(), FOutputs.data(), frames);
}

void XSynthesizer::SetTempo(float tempo) { HostTimeInfo.tempo = double(tempo); }

void XSynthesizer::TakeFormat(XAudio& audio) {
  double rate = 0;
  int32_t frames = 0;
  audio.QueryFormat(rate, frames);
  // A non-finite or non-positive rate, or a zero block size, leaves the stored value unchanged.
  if (std::isfinite(rate) && rate > 0) SampleRate.store(float(rate));
  if (frames > 0) BlockSize.store(frames);
}

void XSynthesizer::SetBlockSize(int32_t frames) {
  if (frames <= 0) return;
  BlockSize.store(frames);
  // The state is saved first because Suspend clears FResumed.
  const bool resumed = FResumed;
  if (resumed) Suspend();
  // The scratch grows before the plug-in learns the new size, so it already fits when the plug-in
  // is resumed.
  SizeScratch(frames);
  Dispatch(effSetBlockSize, 0, frames);
  if (resumed) Resume();
}

void XSynthesizer::SetSampleRate(float rate) {
  // Non-finite or non-positive rates are ignored entirely; nothing is stored or sent.
  if (!std::isfinite(rate) || rate <= 0) return;
  SampleRate.store(rate);
  const bool resumed = FResumed;
  if (resumed) Suspend();
  Dispatch(effSetSampleRate, 0, 0, nullptr, rate);
  if (resumed) Resume();
}

void XSynthesizer::SetEngineSleep(int64_t seconds, int64_t nanoseconds) {
  EngineSleepSeconds = seconds;
  EngineSleepNanoseconds = nanoseconds;
}

void XSynthesizer::EditorIdle() { Dispatch(effEditIdle); }

bool XSynthesizer::GetProductString(std::string& text) const {
  // An empty name yields an empty text; the result is always true.
  text = Name;
  return true;
}

bool XSynthesizer::GetVendorString(std::string& text) const {
  text = "Nurvamont";
  return true;
}
