/*
 * Implements AudioEffectX. Dispatcher makes two passes over each host opcode: the first answers 0
 * for the listed opcodes when ptr is nil, and the second casts ptr, value and index to the
 * operation's argument types and turns the result into the integer the host reads. Opcodes it does
 * not handle go to AudioEffect::Dispatcher. The plug-in side operations return fixed defaults that
 * a subclass overrides, and several of them read or set flags in the shared Effect record. Host
 * requests all go through CallHost and cast its integer answer back to a pointer, count or truth
 * value. The speaker arrangement helpers allocate, free and copy variable-length records with
 * calloc and std::free.
 */
#include "plugin/DAudioEffectX.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// A boolean becomes the host's answer of 1 or 0.
VstIntPtr AsAnswer(bool value) { return value ? 1 : 0; }

// A returned pointer is answered as its address, so a nil result answers 0.
VstIntPtr AsAnswer(const void* value) { return reinterpret_cast<VstIntPtr>(value); }

// Speaker i of an arrangement that may hold more than the eight declared.
VstSpeakerProperties* SpeakerAt(VstSpeakerArrangement* arrangement, int32_t i) {
  // Steps past the record header by i whole property records from the start of speakers. Nothing
  // checks i against numChannels, so callers keep 0 <= i < numChannels.
  return reinterpret_cast<VstSpeakerProperties*>(
      reinterpret_cast<char*>(arrangement) + offsetof(VstSpeakerArrangement, speakers) +
      sizeof(VstSpeakerProperties) * static_cast<std::size_t>(i));
}

// The low byte of opt rounded to an integer (a key's modifiers).
uint8_t ModifierByte(float opt) {
  // A NaN, an infinity or a magnitude above 2e9 gives no modifiers. The bound keeps the rounded
  // value inside the range of a 32-bit long, where lround's result is defined.
  if (!std::isfinite(opt) || std::fabs(opt) > 2.0e9f) return 0;
  // Only the low byte is kept: opt 3.6 rounds to 4 and gives 4, while opt -1.0 rounds to -1 and
  // gives 255.
  return static_cast<uint8_t>(std::lround(opt) & 0xFF);
}

}  // namespace

// The first switch screens pointers and the second converts the arguments per opcode. An opcode
// matched in neither switch reaches the base dispatcher with its arguments unchanged.
VstIntPtr AudioEffectX::Dispatcher(int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                                   float opt) {
  // Operations that take a 32-bit count, index or size receive value cut to 32 bits.
  const int32_t value32 = static_cast<int32_t>(value);
  // Only the opcodes that pass text read this view of ptr; for all others it is unused.
  char* text = static_cast<char*>(ptr);
  // Opcodes whose ptr must name a record or a buffer.
  switch (opcode) {
    case effProcessEvents:
    case effString2Parameter:
    case effGetProgramNameIndexed:
    case effGetInputProperties:
    case effGetOutputProperties:
    case effOfflineNotify:
    case effOfflinePrepare:
    case effOfflineRun:
    case effProcessVarIo:
    case effGetEffectName:
    case effGetErrorText:
    case effGetVendorString:
    case effGetProductString:
    case effCanDo:
    case effGetParameterProperties:
    case effGetMidiProgramName:
    case effGetMidiProgramCategory:
    case effGetMidiKeyName:
    case effShellGetNextPlugin:
    case effBeginLoadBank:
    case effBeginLoadProgram:
      // Returning here means the default operations and their overrides never have to test these
      // pointers themselves.
      if (!ptr) return 0;
      break;
    case effSetSpeakerArrangement:
      // value carries the input arrangement's address and ptr the output's, so both must be
      // present.
      if (!ptr || value == 0) return 0;
      break;
    default:
      break;
  }
  switch (opcode) {
    case effProcessEvents:
      return ProcessEvents(static_cast<VstEvents*>(ptr));
    case effCanBeAutomated:
      return AsAnswer(CanParameterBeAutomated(index));
    case effString2Parameter:
      return AsAnswer(String2Parameter(index, text));
    case effGetNumProgramCategories:
      return GetNumCategories();
    case effGetProgramNameIndexed:
      return AsAnswer(GetProgramNameIndexed(value32, index, text));
    case effCopyProgram:
      return AsAnswer(CopyProgram(index));
    case effConnectInput:
      // The connection state is whether value is non-zero. The answer is 1 whatever the operation
      // does.
      InputConnected(index, value != 0);
      return 1;
    case effConnectOutput:
      OutputConnected(index, value != 0);
      return 1;
    case effGetInputProperties:
      return AsAnswer(GetInputProperties(index, static_cast<VstPinProperties*>(ptr)));
    case effGetOutputProperties:
      return AsAnswer(GetOutputProperties(index, static_cast<VstPinProperties*>(ptr)));
    case effGetPlugCategory:
      return GetPlugCategory();
    case effGetCurrentPosition:
      return ReportCurrentPosition();
    case effGetDestinationBuffer:
      return AsAnswer(ReportDestinationBuffer());
    case effOfflineNotify:
      return AsAnswer(OfflineNotify(static_cast<VstAudioFile*>(ptr), value32, index != 0));
    case effOfflinePrepare:
      return AsAnswer(OfflinePrepare(static_cast<VstOfflineTask*>(ptr), value32));
    case effOfflineRun:
      return AsAnswer(OfflineRun(static_cast<VstOfflineTask*>(ptr), value32));
    case effProcessVarIo:
      return AsAnswer(ProcessVariableIo(static_cast<VstVariableIo*>(ptr)));
    case effSetSpeakerArrangement:
      // value is reinterpreted as the input record's address, which the first pass has already
      // found non-zero.
      return AsAnswer(SetSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement*>(value),
                                            static_cast<VstSpeakerArrangement*>(ptr)));
    case effSetBlockSizeAndSampleRate:
      // The block size comes from value cut to 32 bits and the sample rate comes from opt.
      SetBlockSizeAndSampleRate(value32, opt);
      return 1;
    case effSetBypass:
      return AsAnswer(SetBypass(value != 0));
    case effGetEffectName:
      return AsAnswer(GetEffectName(text));
    case effGetErrorText:
      return AsAnswer(GetErrorText(text));
    case effGetVendorString:
      return AsAnswer(GetVendorString(text));
    case effGetProductString:
      return AsAnswer(GetProductString(text));
    case effGetVendorVersion:
      return GetVendorVersion();
    case effVendorSpecific:
      return VendorSpecific(index, value, ptr, opt);
    case effCanDo:
      return CanDo(text);
    case effGetTailSize:
      return GetTailSize();
    case effIdle:
      return FxIdle();
    case effGetIcon:
      return AsAnswer(GetIcon());
    case effSetViewPosition:
      return AsAnswer(SetViewPosition(index, value32));
    case effGetParameterProperties:
      return AsAnswer(GetParameterProperties(index, static_cast<VstParameterProperties*>(ptr)));
    case effKeysRequired:
      return KeysRequired() ? 0 : 1;
    case effGetVstVersion:
      return GetVstVersion();
    case effEditKeyDown:
    case effEditKeyUp:
      return DispatchEditorKey(opcode, index, value, opt);
    case effSetEditKnobMode:
      // Without an editor the knob mode is not passed on and the answer is 0.
      return Editor ? AsAnswer(Editor->SetKnobMode(value32)) : 0;
    case effGetMidiProgramName:
      return GetMidiProgramName(index, static_cast<MidiProgramName*>(ptr));
    case effGetCurrentMidiProgram:
      return GetCurrentMidiProgram(index, static_cast<MidiProgramName*>(ptr));
    case effGetMidiProgramCategory:
      return GetMidiProgramCategory(index, static_cast<MidiProgramCategory*>(ptr));
    case effHasMidiProgramsChanged:
      return AsAnswer(HasMidiProgramsChanged(index));
    case effGetMidiKeyName:
      return AsAnswer(GetMidiKeyName(index, static_cast<MidiKeyName*>(ptr)));
    case effBeginSetProgram:
      return AsAnswer(BeginSetProgram());
    case effEndSetProgram:
      return AsAnswer(EndSetProgram());
    case effGetSpeakerArrangement: {
      VstSpeakerArrangement* input = nullptr;
      VstSpeakerArrangement* output = nullptr;
      // Both slots start nil, so an operation that leaves them unset hands the host nil records.
      const bool answer = GetSpeakerArrangement(&input, &output);
      // value and ptr are each an optional place to store a result, and a zero value or nil ptr
      // skips that store. This is why this opcode is absent from the first pass's list.
      if (value != 0) *reinterpret_cast<VstSpeakerArrangement**>(value) = input;
      if (ptr) *static_cast<VstSpeakerArrangement**>(ptr) = output;
      return AsAnswer(answer);
    }
    case effShellGetNextPlugin:
      return GetNextShellPlugin(text);
    case effStartProcess:
      return StartProcess();
    case effStopProcess:
      return StopProcess();
    case effSetTotalSampleToProcess:
      return SetTotalSampleToProcess(value32);
    case effSetPanLaw:
      return AsAnswer(SetPanLaw(value32, opt));
    case effBeginLoadBank:
      return BeginLoadBank(static_cast<VstPatchChunkInfo*>(ptr));
    case effBeginLoadProgram:
      return BeginLoadProgram(static_cast<VstPatchChunkInfo*>(ptr));
    case effSetProcessPrecision:
      return AsAnswer(SetProcessPrecision(value32));
    case effGetNumMidiInputChannels:
      return GetNumMidiInputChannels();
    case effGetNumMidiOutputChannels:
      return GetNumMidiOutputChannels();
    default:
      return AudioEffect::Dispatcher(opcode, index, value, ptr, opt);
  }
}

// Builds a VstKeyCode from the three scalar arguments and hands it to the editor's key-down or
// key-up handler, chosen by opcode. Without an editor it answers 0 and builds no key.
VstIntPtr AudioEffectX::DispatchEditorKey(int32_t opcode, int32_t index, VstIntPtr value,
                                          float opt) {
  if (!Editor) return 0;
  VstKeyCode key{};
  key.character = index;
  // Only the low byte of value is the virtual key: value 0x1234 gives 0x34.
  key.virt = static_cast<uint8_t>(value & 0xFF);
  key.modifier = ModifierByte(opt);
  return AsAnswer(opcode == effEditKeyDown ? Editor->OnKeyDown(key) : Editor->OnKeyUp(key));
}

void AudioEffectX::Resume() {
  // Runs AudioEffect's own resume explicitly before deciding whether to ask for events.
  AudioEffect::Resume();
  // CanDo is virtual, so a subclass that answers 1 to this query gets events even without the
  // synth flag. The default CanDo answers 0, which leaves only the flag.
  if ((Effect.flags & effFlagsIsSynth) != 0 || CanDo("receiveVstMidiEvent") == 1) WantEvents(1);
}

// Plug-in side defaults.
bool AudioEffectX::CanParameterBeAutomated(int32_t) { return true; }
bool AudioEffectX::String2Parameter(int32_t, char*) { return false; }
bool AudioEffectX::GetParameterProperties(int32_t, VstParameterProperties*) { return false; }
bool AudioEffectX::GetProgramNameIndexed(int32_t, int32_t, char*) { return false; }
bool AudioEffectX::BeginSetProgram() { return false; }
bool AudioEffectX::EndSetProgram() { return false; }
int32_t AudioEffectX::BeginLoadBank(VstPatchChunkInfo*) { return 0; }
int32_t AudioEffectX::BeginLoadProgram(VstPatchChunkInfo*) { return 0; }
bool AudioEffectX::GetInputProperties(int32_t, VstPinProperties*) { return false; }
bool AudioEffectX::GetOutputProperties(int32_t, VstPinProperties*) { return false; }
bool AudioEffectX::SetSpeakerArrangement(VstSpeakerArrangement*, VstSpeakerArrangement*) {
  return false;
}
bool AudioEffectX::GetSpeakerArrangement(VstSpeakerArrangement** input,
                                         VstSpeakerArrangement** output) {
  if (input) *input = nullptr;
  if (output) *output = nullptr;
  return false;
}
bool AudioEffectX::SetBypass(bool) { return false; }
bool AudioEffectX::SetPanLaw(int32_t, float) { return false; }
bool AudioEffectX::SetProcessPrecision(int32_t) { return false; }
int32_t AudioEffectX::GetNumMidiInputChannels() { return 0; }
int32_t AudioEffectX::GetNumMidiOutputChannels() { return 0; }
int32_t AudioEffectX::ProcessEvents(VstEvents*) { return 0; }
int32_t AudioEffectX::StartProcess() { return 0; }
int32_t AudioEffectX::StopProcess() { return 0; }
bool AudioEffectX::ProcessVariableIo(VstVariableIo*) { return false; }
// Accepts the host's total by echoing it back unchanged.
int32_t AudioEffectX::SetTotalSampleToProcess(int32_t value) { return value; }
void AudioEffectX::IsSynth(bool state) { SetFlag(effFlagsIsSynth, state); }
void AudioEffectX::NoTail(bool state) { SetFlag(effFlagsNoSoundInStop, state); }
int32_t AudioEffectX::GetTailSize() { return 0; }
// The effect name and the product string both come from EffectName, each cut to its own call's
// buffer size.
bool AudioEffectX::GetEffectName(char* text) {
  CopyHostText(text, EffectName, kVstMaxEffectNameLen);
  return true;
}
bool AudioEffectX::GetVendorString(char* text) {
  // The vendor string is a fixed literal here rather than a field.
  CopyHostText(text, "Nurvamont", kVstMaxVendorStrLen);
  return true;
}
bool AudioEffectX::GetProductString(char* text) {
  CopyHostText(text, EffectName, kVstMaxProductStrLen);
  return true;
}
int32_t AudioEffectX::GetVendorVersion() { return 100; }
VstIntPtr AudioEffectX::VendorSpecific(int32_t, VstIntPtr, void*, float) { return 0; }
int32_t AudioEffectX::CanDo(const char*) { return 0; }
int32_t AudioEffectX::GetVstVersion() { return kVstVersion; }
int32_t AudioEffectX::GetPlugCategory() {
  // The category follows the flag that IsSynth sets, so IsSynth must run before the host asks.
  return (Effect.flags & effFlagsIsSynth) != 0 ? kPlugCategSynth : kPlugCategUnknown;
}
int32_t AudioEffectX::GetMidiProgramName(int32_t, MidiProgramName*) { return 0; }
int32_t AudioEffectX::GetCurrentMidiProgram(int32_t, MidiProgramName*) { return -1; }
int32_t AudioEffectX::GetMidiProgramCategory(int32_t, MidiProgramCategory*) { return 0; }
bool AudioEffectX::HasMidiProgramsChanged(int32_t) { return false; }
bool AudioEffectX::GetMidiKeyName(int32_t, MidiKeyName*) { return false; }
// Writes an empty name into the host buffer and answers 0.
int32_t AudioEffectX::GetNextShellPlugin(char* name) {
  CopyHostText(name, "", kVstMaxProductStrLen);
  return 0;
}
bool AudioEffectX::OfflineNotify(VstAudioFile*, int32_t, bool) { return false; }
bool AudioEffectX::OfflinePrepare(VstOfflineTask*, int32_t) { return false; }
bool AudioEffectX::OfflineRun(VstOfflineTask*, int32_t) { return false; }
int32_t AudioEffectX::GetNumCategories() { return 1; }
bool AudioEffectX::CopyProgram(int32_t) { return false; }
void AudioEffectX::InputConnected(int32_t, bool) {}
void AudioEffectX::OutputConnected(int32_t, bool) {}
void AudioEffectX::IsAsynchronous(bool state) { SetFlag(effFlagsExtIsAsync, state); }
void AudioEffectX::HasExternalBuffer(bool state) { SetFlag(effFlagsExtHasBuffer, state); }
int32_t AudioEffectX::ReportCurrentPosition() { return 0; }
float* AudioEffectX::ReportDestinationBuffer() { return nullptr; }
// Stores both fields directly without calling SetBlockSize or SetSampleRate, so overrides of those
// two do not run for this opcode.
void AudioEffectX::SetBlockSizeAndSampleRate(int32_t blockSize, float rate) {
  BlockSize = blockSize;
  SampleRate = rate;
}
bool AudioEffectX::GetErrorText(char*) { return false; }
void* AudioEffectX::GetIcon() { return nullptr; }
bool AudioEffectX::SetViewPosition(int32_t, int32_t) { return false; }
int32_t AudioEffectX::FxIdle() { return 0; }
bool AudioEffectX::KeysRequired() { return false; }

// Host requests.
void AudioEffectX::WantEvents(int32_t filter) { CallHost(audioMasterWantMidi, 0, filter); }

VstTimeInfo* AudioEffectX::GetTimeInfo(int32_t filter) {
  // The host's integer answer is taken as the record's address. Without a callback CallHost
  // answers 0, which gives nil.
  return reinterpret_cast<VstTimeInfo*>(CallHost(audioMasterGetTime, 0, filter));
}

bool AudioEffectX::SendVstEventsToHost(VstEvents* events) {
  // Only an answer of exactly 1 counts as success; any other non-zero answer gives false.
  return CallHost(audioMasterProcessEvents, 0, 0, events) == 1;
}

int32_t AudioEffectX::TempoAt(int32_t position) {
  return static_cast<int32_t>(CallHost(audioMasterTempoAt, 0, position));
}

int32_t AudioEffectX::GetNumAutomatableParameters() {
  return static_cast<int32_t>(CallHost(audioMasterGetNumAutomatableParameters));
}

int32_t AudioEffectX::GetParameterQuantization() {
  return static_cast<int32_t>(CallHost(audioMasterGetParameterQuantization));
}

bool AudioEffectX::IoChanged() { return CallHost(audioMasterIOChanged) != 0; }
bool AudioEffectX::NeedIdle() { return CallHost(audioMasterNeedIdle) != 0; }

bool AudioEffectX::SizeWindow(int32_t width, int32_t height) {
  return CallHost(audioMasterSizeWindow, width, height) != 0;
}

double AudioEffectX::UpdateSampleRate() {
  // The host answers an integer, so a rate can only arrive whole.
  const VstIntPtr rate = CallHost(audioMasterGetSampleRate);
  // A zero or negative answer, including the 0 given without a callback, keeps the previous rate
  // (44100 after construction). An answer of 48000 becomes 48000.0f.
  if (rate > 0) SampleRate = static_cast<float>(rate);
  return SampleRate;
}

int32_t AudioEffectX::UpdateBlockSize() {
  const VstIntPtr frames = CallHost(audioMasterGetBlockSize);
  // Answers outside 1 to INT32_MAX keep the previous BlockSize, so the cast cannot overflow.
  if (frames > 0 && frames <= INT32_MAX) BlockSize = static_cast<int32_t>(frames);
  return BlockSize;
}

int32_t AudioEffectX::GetInputLatency() {
  return static_cast<int32_t>(CallHost(audioMasterGetInputLatency));
}

int32_t AudioEffectX::GetOutputLatency() {
  return static_cast<int32_t>(CallHost(audioMasterGetOutputLatency));
}

AEffect* AudioEffectX::GetPreviousPlug(int32_t input) {
  return reinterpret_cast<AEffect*>(CallHost(audioMasterGetPreviousPlug, 0, input));
}

AEffect* AudioEffectX::GetNextPlug(int32_t output) {
  return reinterpret_cast<AEffect*>(CallHost(audioMasterGetNextPlug, 0, output));
}

int32_t AudioEffectX::WillProcessReplacing() {
  return static_cast<int32_t>(CallHost(audioMasterWillReplaceOrAccumulate));
}

int32_t AudioEffectX::GetCurrentProcessLevel() {
  return static_cast<int32_t>(CallHost(audioMasterGetCurrentProcessLevel));
}

int32_t AudioEffectX::GetAutomationState() {
  return static_cast<int32_t>(CallHost(audioMasterGetAutomationState));
}

bool AudioEffectX::OfflineStart(VstAudioFile* files, int32_t count, int32_t newCount) {
  // The new count travels in index and the file count in value, the reverse of this method's
  // parameter order.
  return CallHost(audioMasterOfflineStart, newCount, count, files) != 0;
}

bool AudioEffectX::OfflineRead(VstOfflineTask* task, int32_t option, bool readSource) {
  // readSource travels as index 1 or 0.
  return CallHost(audioMasterOfflineRead, readSource ? 1 : 0, option, task) != 0;
}

bool AudioEffectX::OfflineWrite(VstOfflineTask* task, int32_t option) {
  return CallHost(audioMasterOfflineWrite, 0, option, task) != 0;
}

int32_t AudioEffectX::OfflineGetCurrentPass() {
  return static_cast<int32_t>(CallHost(audioMasterOfflineGetCurrentPass));
}

int32_t AudioEffectX::OfflineGetCurrentMetaPass() {
  return static_cast<int32_t>(CallHost(audioMasterOfflineGetCurrentMetaPass));
}

void AudioEffectX::SetOutputSampleRate(float rate) {
  // The rate travels in opt and the host's answer is dropped.
  CallHost(audioMasterSetOutputSampleRate, 0, 0, nullptr, rate);
}

VstSpeakerArrangement* AudioEffectX::GetOutputSpeakerArrangement() {
  return reinterpret_cast<VstSpeakerArrangement*>(CallHost(audioMasterGetOutputSpeakerArrangement));
}

VstSpeakerArrangement* AudioEffectX::GetInputSpeakerArrangement() {
  return reinterpret_cast<VstSpeakerArrangement*>(CallHost(audioMasterGetInputSpeakerArrangement));
}

bool AudioEffectX::GetHostVendorString(char* text) {
  return CallHost(audioMasterGetVendorString, 0, 0, text) != 0;
}

bool AudioEffectX::GetHostProductString(char* text) {
  return CallHost(audioMasterGetProductString, 0, 0, text) != 0;
}

int32_t AudioEffectX::GetHostVendorVersion() {
  return static_cast<int32_t>(CallHost(audioMasterGetVendorVersion));
}

VstIntPtr AudioEffectX::HostVendorSpecific(int32_t index, VstIntPtr value, void* ptr, float opt) {
  return CallHost(audioMasterVendorSpecific, index, value, ptr, opt);
}

int32_t AudioEffectX::CanHostDo(char* text) {
  return static_cast<int32_t>(CallHost(audioMasterCanDo, 0, 0, text));
}

int32_t AudioEffectX::GetHostLanguage() {
  return static_cast<int32_t>(CallHost(audioMasterGetLanguage));
}

int32_t AudioEffectX::OpenWindow(VstWindow* window) {
  return static_cast<int32_t>(CallHost(audioMasterOpenWindow, 0, 0, window));
}

bool AudioEffectX::CloseWindow(VstWindow* window) {
  return CallHost(audioMasterCloseWindow, 0, 0, window) != 0;
}

void* AudioEffectX::GetDirectory() {
  return reinterpret_cast<void*>(CallHost(audioMasterGetDirectory));
}

bool AudioEffectX::UpdateDisplay() { return CallHost(audioMasterUpdateDisplay) != 0; }
bool AudioEffectX::BeginEdit(int32_t index) { return CallHost(audioMasterBeginEdit, index) != 0; }
bool AudioEffectX::EndEdit(int32_t index) { return CallHost(audioMasterEndEdit, index) != 0; }

bool AudioEffectX::OpenFileSelector(VstFileSelect* select) {
  // A nil selector answers false without calling the host, because && short-circuits.
  return select && CallHost(audioMasterOpenFileSelector, 0, 0, select) != 0;
}

bool AudioEffectX::CloseFileSelector(VstFileSelect* select) {
  return select && CallHost(audioMasterCloseFileSelector, 0, 0, select) != 0;
}

bool AudioEffectX::GetChunkFile(void* nativePath) {
  return nativePath && CallHost(audioMasterGetChunkFile, 0, 0, nativePath) != 0;
}

// Speaker arrangements: a header of 8 bytes and 112 bytes per channel,
// allocated with calloc so the host-visible record is zero-filled.
bool AudioEffectX::AllocateArrangement(VstSpeakerArrangement** arrangement, int32_t channels) {
  // A nil slot or a negative count answers false and leaves the slot untouched.
  if (!arrangement || channels < 0) return false;
  // Any record already in the slot is freed first, so reallocating a slot filled here does not
  // leak.
  if (*arrangement) {
    std::free(*arrangement);
    *arrangement = nullptr;
  }
  // For 2 channels the size is the offset of speakers plus two property records; zero channels
  // gives just the header.
  const std::size_t size = offsetof(VstSpeakerArrangement, speakers) +
                           sizeof(VstSpeakerProperties) * static_cast<std::size_t>(channels);
  void* block = std::calloc(1, size);
  // On allocation failure the slot is left nil, because the old record was already freed.
  if (!block) return false;
  *arrangement = static_cast<VstSpeakerArrangement*>(block);
  (*arrangement)->numChannels = channels;
  return true;
}

bool AudioEffectX::DeallocateArrangement(VstSpeakerArrangement** arrangement) {
  // Accepts a nil slot or a nil record and always answers true, so MatchArrangement's check on it
  // never fails.
  if (arrangement && *arrangement) {
    std::free(*arrangement);
    *arrangement = nullptr;
  }
  return true;
}

bool AudioEffectX::CopySpeaker(VstSpeakerProperties* to, VstSpeakerProperties* from) {
  if (!to || !from) return false;
  // Copies at most 63 name characters into a zeroed field, so longer names are cut. The unwritten
  // bytes after the copied name remain zero.
  const std::size_t nameLength = strnlen(from->name, 63);
  std::memset(to->name, 0, sizeof(to->name));
  std::memcpy(to->name, from->name, nameLength);
  to->type = from->type;
  to->azimuth = from->azimuth;
  to->elevation = from->elevation;
  to->radius = from->radius;
  to->reserved = from->reserved;
  // future is copied whole, by its declared size.
  std::memcpy(to->future, from->future, sizeof(to->future));
  return true;
}

bool AudioEffectX::MatchArrangement(VstSpeakerArrangement** to, VstSpeakerArrangement* from) {
  if (!from || !to) return false;
  // The old record at *to is freed first. A negative channel count in from then fails the
  // allocation and leaves *to nil.
  if (!DeallocateArrangement(to) || !AllocateArrangement(to, from->numChannels)) return false;
  (*to)->type = from->type;
  // Speakers are copied one at a time through SpeakerAt because a record may hold more than eight,
  // so from must really hold numChannels entries.
  for (int32_t i = 0; i < from->numChannels; ++i) {
    // CopySpeaker fails only on nil pointers, which SpeakerAt never returns here, so the loop runs
    // to numChannels once allocation succeeds.
    if (!CopySpeaker(SpeakerAt(*to, i), SpeakerAt(from, i))) return false;
  }
  return true;
}
