// The dispatcher's default answers and the host requests of the VST 2
// base classes, against a recording host callback.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/DAudioEffectX.h"

namespace {

// One entry per host callback, holding all six arguments so a test can compare each against its
// expected row.
struct THostCall {
  AEffect* effect;
  int32_t opcode;
  int32_t index;
  VstIntPtr value;
  void* ptr;
  float opt;
};

// Shared by RecordingHost and the tests; cleared in SetUp and before each table row, so its size
// counts the calls made by one request.
std::vector<THostCall> HostCalls;
// Returned by every host call; rows set it to check whether a method passes the host's answer
// through or translates it.
VstIntPtr HostAnswer = 0;

// Records the call before answering, so a test sees the call even when the method then ignores the
// answer.
VstIntPtr RecordingHost(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                        void* ptr, float opt) {
  HostCalls.push_back({effect, opcode, index, value, ptr, opt});
  return HostAnswer;
}

// Counts TTestEffect destructions, letting the close test see the object freed even when Close
// throws.
int Destroyed = 0;

// Keeps the last key so a test can check how the dispatcher unpacks index, value and opt into a
// VstKeyCode.
class TTestEditor : public AEffEditor {
 public:
  using AEffEditor::AEffEditor;
  VstKeyCode LastKey{};
  // Answering true makes the dispatcher answer 1 for effEditKeyDown.
  bool OnKeyDown(VstKeyCode& key) override {
    LastKey = key;
    return true;
  }
};

class TTestEffect : public AudioEffectX {
 public:
  using AudioEffectX::AudioEffectX;
  // Counting here shows deletion through effClose, since the object is owned by its record once
  // created.
  ~TTestEffect() override { ++Destroyed; }
  int CanDoCalls = 0;
  bool ThrowInVendor = false;
  bool ThrowInClose = false;
  void Close() override {
    // Throwing here checks that effClose still answers 1 and still deletes the object.
    if (ThrowInClose) throw std::runtime_error("close failed");
  }
  void ProcessReplacing(float**, float** outputs, int32_t frames) override {
    // ThrowInVendor makes rendering fail too, so one flag drives both exception paths; otherwise
    // only channel 0 is filled.
    if (ThrowInVendor) throw std::runtime_error("render failed");
    for (int32_t i = 0; i < frames; ++i) outputs[0][i] = 1.0f;
  }
  int32_t CanDo(const char* text) override {
    // Counted before deferring, so a test can tell whether resume consulted CanDo at all.
    ++CanDoCalls;
    return AudioEffectX::CanDo(text);
  }
  bool GetVendorString(char* text) override {
    if (ThrowInVendor) throw std::runtime_error("vendor failed");
    return AudioEffectX::GetVendorString(text);
  }
};

// Each test starts from a fresh effect wired to RecordingHost with an empty call list and a host
// that answers 0.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostCalls.clear();
    HostAnswer = 0;
    // Created with new and given constructor arguments 0 and 1; it is freed by effClose, not by
    // delete.
    Effect = new TTestEffect(RecordingHost, 0, 1);
  }
  void TearDown() override {
    // Tests that close the effect themselves set Effect to null, so it is not closed a second time
    // here.
    if (Effect) DispatchEffect(Effect->GetAeffect(), effClose, 0, 0, nullptr, 0.0f);
  }
  // Defaults let most tests pass just an opcode, or an opcode and a value.
  VstIntPtr Dispatch(int32_t opcode, int32_t index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                     float opt = 0.0f) {
    return DispatchEffect(Effect->GetAeffect(), opcode, index, value, ptr, opt);
  }
  TTestEffect* Effect = nullptr;
};

// Opcodes answered by the plug-in side alone, with no host call.
struct TDefaultAnswer {
  const char* name;
  int32_t opcode;
  int32_t index;
  VstIntPtr value;
  // When true the call gets a 512-byte scratch buffer, otherwise a null ptr.
  bool needsBuffer;
  VstIntPtr answer;
  const char* text;  // expected in the buffer, or nullptr
};

// The value column matters only for some rows: effSetTotalSampleToProcess echoes 777 back,
// effSetChunk gets a 4-byte size, and opcodes 80, 1000 and -3 must answer 0 with or without a
// buffer.
const TDefaultAnswer DefaultAnswers[] = {
    {"effGetProgram", effGetProgram, 0, 0, false, 0, nullptr},
    {"effGetProgramName", effGetProgramName, 0, 0, true, 0, "Single Mode"},
    {"effGetParamLabel", effGetParamLabel, 0, 0, true, 0, ""},
    {"effGetParamDisplay", effGetParamDisplay, 0, 0, true, 0, ""},
    {"effGetParamName", effGetParamName, 0, 0, true, 0, ""},
    {"effGetVu", effGetVu, 0, 0, false, 0, nullptr},
    {"effEditGetRect without editor", effEditGetRect, 0, 0, false, 0, nullptr},
    {"effEditOpen without editor", effEditOpen, 0, 0, false, 0, nullptr},
    {"effEditDraw", effEditDraw, 0, 0, false, 0, nullptr},
    {"effEditTop", effEditTop, 0, 0, false, 0, nullptr},
    {"effIdentify", effIdentify, 0, 0, false, 0x4E764566, nullptr},
    {"effGetChunk", effGetChunk, 0, 0, true, 0, nullptr},
    {"effSetChunk", effSetChunk, 0, 4, true, 0, nullptr},
    {"effProcessEvents", effProcessEvents, 0, 0, true, 0, nullptr},
    {"effCanBeAutomated", effCanBeAutomated, 0, 0, false, 1, nullptr},
    {"effString2Parameter", effString2Parameter, 0, 0, true, 0, nullptr},
    {"effGetNumProgramCategories", effGetNumProgramCategories, 0, 0, false, 1, nullptr},
    {"effGetProgramNameIndexed", effGetProgramNameIndexed, 0, 0, true, 0, nullptr},
    {"effCopyProgram", effCopyProgram, 0, 0, false, 0, nullptr},
    {"effConnectInput", effConnectInput, 0, 1, false, 1, nullptr},
    {"effConnectOutput", effConnectOutput, 0, 1, false, 1, nullptr},
    {"effGetInputProperties", effGetInputProperties, 0, 0, true, 0, nullptr},
    {"effGetPlugCategory (no synth flag)", effGetPlugCategory, 0, 0, false, 0, nullptr},
    {"effGetCurrentPosition", effGetCurrentPosition, 0, 0, false, 0, nullptr},
    {"effGetDestinationBuffer", effGetDestinationBuffer, 0, 0, false, 0, nullptr},
    {"effSetBlockSizeAndSampleRate", effSetBlockSizeAndSampleRate, 0, 512, false, 1, nullptr},
    {"effSetBypass", effSetBypass, 0, 1, false, 0, nullptr},
    {"effGetEffectName", effGetEffectName, 0, 0, true, 1, "Morlix64"},
    {"effGetErrorText", effGetErrorText, 0, 0, true, 0, nullptr},
    {"effGetVendorString", effGetVendorString, 0, 0, true, 1, "Nurvamont"},
    {"effGetProductString", effGetProductString, 0, 0, true, 1, "Morlix64"},
    {"effGetVendorVersion", effGetVendorVersion, 0, 0, false, 100, nullptr},
    {"effVendorSpecific", effVendorSpecific, 0, 0, false, 0, nullptr},
    {"effCanDo", effCanDo, 0, 0, true, 0, nullptr},
    {"effGetTailSize", effGetTailSize, 0, 0, false, 0, nullptr},
    {"effIdle", effIdle, 0, 0, false, 0, nullptr},
    {"effGetIcon", effGetIcon, 0, 0, false, 0, nullptr},
    {"effSetViewPosition", effSetViewPosition, 0, 0, false, 0, nullptr},
    {"effGetParameterProperties", effGetParameterProperties, 0, 0, true, 0, nullptr},
    {"effKeysRequired", effKeysRequired, 0, 0, false, 1, nullptr},
    {"effGetVstVersion", effGetVstVersion, 0, 0, false, 2400, nullptr},
    {"effEditKeyDown without editor", effEditKeyDown, 65, 0, false, 0, nullptr},
    {"effSetEditKnobMode without editor", effSetEditKnobMode, 0, 1, false, 0, nullptr},
    {"effGetMidiProgramName", effGetMidiProgramName, 0, 0, true, 0, nullptr},
    {"effGetCurrentMidiProgram", effGetCurrentMidiProgram, 0, 0, true, -1, nullptr},
    {"effGetMidiProgramCategory", effGetMidiProgramCategory, 0, 0, true, 0, nullptr},
    {"effHasMidiProgramsChanged", effHasMidiProgramsChanged, 0, 0, false, 0, nullptr},
    {"effGetMidiKeyName", effGetMidiKeyName, 0, 0, true, 0, nullptr},
    {"effBeginSetProgram", effBeginSetProgram, 0, 0, false, 0, nullptr},
    {"effEndSetProgram", effEndSetProgram, 0, 0, false, 0, nullptr},
    {"effShellGetNextPlugin", effShellGetNextPlugin, 0, 0, true, 0, ""},
    {"effStartProcess", effStartProcess, 0, 0, false, 0, nullptr},
    {"effStopProcess", effStopProcess, 0, 0, false, 0, nullptr},
    {"effSetTotalSampleToProcess", effSetTotalSampleToProcess, 0, 777, false, 777, nullptr},
    {"effSetPanLaw", effSetPanLaw, 0, 0, false, 0, nullptr},
    {"effBeginLoadBank", effBeginLoadBank, 0, 0, true, 0, nullptr},
    {"effBeginLoadProgram", effBeginLoadProgram, 0, 0, true, 0, nullptr},
    {"effSetProcessPrecision", effSetProcessPrecision, 0, 1, false, 0, nullptr},
    {"effGetNumMidiInputChannels", effGetNumMidiInputChannels, 0, 0, false, 0, nullptr},
    {"effGetNumMidiOutputChannels", effGetNumMidiOutputChannels, 0, 0, false, 0, nullptr},
    {"opcode 80", 80, 0, 0, false, 0, nullptr},
    {"opcode 1000", 1000, 0, 0, true, 0, nullptr},
    {"negative opcode", -3, 0, 0, true, 0, nullptr},
};

TEST_F(DispatchTest, DefaultAnswersAskNothingOfTheHost) {
  // The product-string row also expects this name, so both answers come from EffectName here.
  Effect->EffectName = "Morlix64";
  for (const TDefaultAnswer& row : DefaultAnswers) {
    SCOPED_TRACE(row.name);
    HostCalls.clear();
    // Aligned so the same buffer also serves where an opcode reads ptr as a record rather than
    // text; the 'x' fill leaves no terminator unless the call writes one, so STREQ checks that one
    // was written.
    alignas(16) char buffer[512];
    std::memset(buffer, 'x', sizeof(buffer));
    void* ptr = row.needsBuffer ? buffer : nullptr;
    EXPECT_EQ(Dispatch(row.opcode, row.index, row.value, ptr), row.answer);
    if (row.text) {
      EXPECT_STREQ(buffer, row.text);
    }
    // Checked for every row, including unknown opcodes, so none of these calls reaches the host.
    EXPECT_TRUE(HostCalls.empty());
    // The same call with a nil ptr never crashes and, for calls that need
    // a buffer or a record, answers 0 (the optional record excepted).
    if (row.needsBuffer && row.opcode != effGetCurrentMidiProgram) {
      EXPECT_EQ(Dispatch(row.opcode, row.index, row.value, nullptr), 0);
    }
  }
}

// Requests that the base classes forward to the host.
struct THostRequest {
  const char* name;
  std::function<VstIntPtr(TTestEffect&)> call;
  int32_t opcode;
  int32_t index;
  VstIntPtr value;
  bool sendsPtr;
  float opt;
  VstIntPtr hostAnswer;
  VstIntPtr result;
};

char RequestText[128];
VstEvents RequestEvents{};

// Rows show how arguments are placed: SetParameterAutomated(3, 0.75) sends index 3 and opt 0.75,
// SizeWindow(640, 480) sends index 640 and value 480, and TempoAt(960) sends 960 as value. Where
// result differs from hostAnswer the base class translates the answer: input connected inverts 0
// to 1, SendVstEventsToHost answers true only for 1, and IoChanged turns 5 into 1.
const THostRequest HostRequests[] = {
    {"SetParameterAutomated",
     [](TTestEffect& e) {
       // Answers nothing itself, so the lambda returns 0 to fill the result column.
       e.SetParameterAutomated(3, 0.75f);
       return VstIntPtr(0);
     },
     audioMasterAutomate, 3, 0, false, 0.75f, 0, 0},
    {"GetMasterVersion", [](TTestEffect& e) { return VstIntPtr(e.GetMasterVersion()); },
     audioMasterVersion, 0, 0, false, 0, 2400, 2400},
    {"GetMasterVersion, host answers 0",
     [](TTestEffect& e) { return VstIntPtr(e.GetMasterVersion()); }, audioMasterVersion, 0, 0,
     false, 0, 0, 1},
    {"GetCurrentUniqueId", [](TTestEffect& e) { return VstIntPtr(e.GetCurrentUniqueId()); },
     audioMasterCurrentId, 0, 0, false, 0, 42, 42},
    {"MasterIdle",
     [](TTestEffect& e) {
       e.MasterIdle();
       return VstIntPtr(0);
     },
     audioMasterIdle, 0, 0, false, 0, 0, 0},
    {"IsInputConnected, host 0", [](TTestEffect& e) { return VstIntPtr(e.IsInputConnected(5)); },
     audioMasterPinConnected, 5, 0, false, 0, 0, 1},
    {"IsOutputConnected, host 1", [](TTestEffect& e) { return VstIntPtr(e.IsOutputConnected(1)); },
     audioMasterPinConnected, 1, 1, false, 0, 1, 0},
    {"WantEvents",
     [](TTestEffect& e) {
       // The request count goes out as value, with index 0.
       e.WantEvents(1);
       return VstIntPtr(0);
     },
     audioMasterWantMidi, 0, 1, false, 0, 0, 0},
    {"GetTimeInfo",
     [](TTestEffect& e) { return reinterpret_cast<VstIntPtr>(e.GetTimeInfo(kVstTempoValid)); },
     audioMasterGetTime, 0, kVstTempoValid, false, 0, 0x1230, 0x1230},
    {"SendVstEventsToHost, host 1",
     [](TTestEffect& e) { return VstIntPtr(e.SendVstEventsToHost(&RequestEvents)); },
     audioMasterProcessEvents, 0, 0, true, 0, 1, 1},
    {"SendVstEventsToHost, host 2",
     [](TTestEffect& e) { return VstIntPtr(e.SendVstEventsToHost(&RequestEvents)); },
     audioMasterProcessEvents, 0, 0, true, 0, 2, 0},
    {"TempoAt", [](TTestEffect& e) { return VstIntPtr(e.TempoAt(960)); }, audioMasterTempoAt, 0,
     960, false, 0, 1200000, 1200000},
    {"GetNumAutomatableParameters",
     [](TTestEffect& e) { return VstIntPtr(e.GetNumAutomatableParameters()); },
     audioMasterGetNumAutomatableParameters, 0, 0, false, 0, 9, 9},
    {"GetParameterQuantization",
     [](TTestEffect& e) { return VstIntPtr(e.GetParameterQuantization()); },
     audioMasterGetParameterQuantization, 0, 0, false, 0, 7, 7},
    {"IoChanged", [](TTestEffect& e) { return VstIntPtr(e.IoChanged()); }, audioMasterIOChanged, 0,
     0, false, 0, 5, 1},
    {"NeedIdle", [](TTestEffect& e) { return VstIntPtr(e.NeedIdle()); }, audioMasterNeedIdle, 0, 0,
     false, 0, 0, 0},
    {"SizeWindow", [](TTestEffect& e) { return VstIntPtr(e.SizeWindow(640, 480)); },
     audioMasterSizeWindow, 640, 480, false, 0, 1, 1},
    {"UpdateSampleRate", [](TTestEffect& e) { return VstIntPtr(e.UpdateSampleRate()); },
     audioMasterGetSampleRate, 0, 0, false, 0, 96000, 96000},
    {"UpdateSampleRate, host 0 keeps the rate",
     [](TTestEffect& e) { return VstIntPtr(e.UpdateSampleRate()); }, audioMasterGetSampleRate, 0, 0,
     false, 0, 0, 44100},
    {"UpdateBlockSize", [](TTestEffect& e) { return VstIntPtr(e.UpdateBlockSize()); },
     audioMasterGetBlockSize, 0, 0, false, 0, 256, 256},
    {"UpdateBlockSize, host -1 keeps the size",
     [](TTestEffect& e) { return VstIntPtr(e.UpdateBlockSize()); }, audioMasterGetBlockSize, 0, 0,
     false, 0, -1, 1024},
    {"GetInputLatency", [](TTestEffect& e) { return VstIntPtr(e.GetInputLatency()); },
     audioMasterGetInputLatency, 0, 0, false, 0, 64, 64},
    {"GetOutputLatency", [](TTestEffect& e) { return VstIntPtr(e.GetOutputLatency()); },
     audioMasterGetOutputLatency, 0, 0, false, 0, 65, 65},
    {"GetPreviousPlug",
     [](TTestEffect& e) { return reinterpret_cast<VstIntPtr>(e.GetPreviousPlug(2)); },
     audioMasterGetPreviousPlug, 0, 2, false, 0, 0x5550, 0x5550},
    {"GetNextPlug", [](TTestEffect& e) { return reinterpret_cast<VstIntPtr>(e.GetNextPlug(3)); },
     audioMasterGetNextPlug, 0, 3, false, 0, 0x6660, 0x6660},
    {"WillProcessReplacing", [](TTestEffect& e) { return VstIntPtr(e.WillProcessReplacing()); },
     audioMasterWillReplaceOrAccumulate, 0, 0, false, 0, 1, 1},
    {"GetCurrentProcessLevel", [](TTestEffect& e) { return VstIntPtr(e.GetCurrentProcessLevel()); },
     audioMasterGetCurrentProcessLevel, 0, 0, false, 0, 2, 2},
    {"GetAutomationState", [](TTestEffect& e) { return VstIntPtr(e.GetAutomationState()); },
     audioMasterGetAutomationState, 0, 0, false, 0, 3, 3},
    {"OfflineStart",
     [](TTestEffect& e) {
       // The two counts arrive swapped: 5 goes as index and 4 as value.
       return VstIntPtr(e.OfflineStart(reinterpret_cast<VstAudioFile*>(RequestText), 4, 5));
     },
     audioMasterOfflineStart, 5, 4, true, 0, 1, 1},
    {"OfflineRead",
     [](TTestEffect& e) {
       // The boolean arrives as index 1 and the frame count 6 as value.
       return VstIntPtr(e.OfflineRead(reinterpret_cast<VstOfflineTask*>(RequestText), 6, true));
     },
     audioMasterOfflineRead, 1, 6, true, 0, 0, 0},
    {"OfflineWrite",
     [](TTestEffect& e) {
       return VstIntPtr(e.OfflineWrite(reinterpret_cast<VstOfflineTask*>(RequestText), 7));
     },
     audioMasterOfflineWrite, 0, 7, true, 0, 1, 1},
    {"OfflineGetCurrentPass", [](TTestEffect& e) { return VstIntPtr(e.OfflineGetCurrentPass()); },
     audioMasterOfflineGetCurrentPass, 0, 0, false, 0, 8, 8},
    {"OfflineGetCurrentMetaPass",
     [](TTestEffect& e) { return VstIntPtr(e.OfflineGetCurrentMetaPass()); },
     audioMasterOfflineGetCurrentMetaPass, 0, 0, false, 0, 9, 9},
    {"SetOutputSampleRate",
     [](TTestEffect& e) {
       // A float argument travels in opt, with value 0.
       e.SetOutputSampleRate(22050.0f);
       return VstIntPtr(0);
     },
     audioMasterSetOutputSampleRate, 0, 0, false, 22050.0f, 0, 0},
    {"GetOutputSpeakerArrangement",
     [](TTestEffect& e) { return reinterpret_cast<VstIntPtr>(e.GetOutputSpeakerArrangement()); },
     audioMasterGetOutputSpeakerArrangement, 0, 0, false, 0, 0x7770, 0x7770},
    {"GetInputSpeakerArrangement",
     [](TTestEffect& e) { return reinterpret_cast<VstIntPtr>(e.GetInputSpeakerArrangement()); },
     audioMasterGetInputSpeakerArrangement, 0, 0, false, 0, 0x7780, 0x7780},
    {"GetHostVendorString",
     [](TTestEffect& e) { return VstIntPtr(e.GetHostVendorString(RequestText)); },
     audioMasterGetVendorString, 0, 0, true, 0, 1, 1},
    {"GetHostProductString",
     [](TTestEffect& e) { return VstIntPtr(e.GetHostProductString(RequestText)); },
     audioMasterGetProductString, 0, 0, true, 0, 0, 0},
    {"GetHostVendorVersion", [](TTestEffect& e) { return VstIntPtr(e.GetHostVendorVersion()); },
     audioMasterGetVendorVersion, 0, 0, false, 0, 1234, 1234},
    {"HostVendorSpecific",
     [](TTestEffect& e) { return e.HostVendorSpecific(11, 12, RequestText, 1.5f); },
     audioMasterVendorSpecific, 11, 12, true, 1.5f, 99, 99},
    {"CanHostDo", [](TTestEffect& e) { return VstIntPtr(e.CanHostDo(RequestText)); },
     audioMasterCanDo, 0, 0, true, 0, -1, -1},
    {"GetHostLanguage", [](TTestEffect& e) { return VstIntPtr(e.GetHostLanguage()); },
     audioMasterGetLanguage, 0, 0, false, 0, 1, 1},
    {"OpenWindow",
     [](TTestEffect& e) {
       // The host's answer of 0x40 is passed back unchanged.
       return VstIntPtr(e.OpenWindow(reinterpret_cast<VstWindow*>(RequestText)));
     },
     audioMasterOpenWindow, 0, 0, true, 0, 0x40, 0x40},
    {"CloseWindow",
     [](TTestEffect& e) {
       // The same 0x40 comes back as 1, so CloseWindow reports only whether the host answered
       // nonzero.
       return VstIntPtr(e.CloseWindow(reinterpret_cast<VstWindow*>(RequestText)));
     },
     audioMasterCloseWindow, 0, 0, true, 0, 0x40, 1},
    {"GetDirectory", [](TTestEffect& e) { return reinterpret_cast<VstIntPtr>(e.GetDirectory()); },
     audioMasterGetDirectory, 0, 0, false, 0, 0x880, 0x880},
    {"UpdateDisplay", [](TTestEffect& e) { return VstIntPtr(e.UpdateDisplay()); },
     audioMasterUpdateDisplay, 0, 0, false, 0, 1, 1},
    {"BeginEdit", [](TTestEffect& e) { return VstIntPtr(e.BeginEdit(4)); }, audioMasterBeginEdit, 4,
     0, false, 0, 1, 1},
    {"EndEdit", [](TTestEffect& e) { return VstIntPtr(e.EndEdit(4)); }, audioMasterEndEdit, 4, 0,
     false, 0, 0, 0},
    {"OpenFileSelector",
     [](TTestEffect& e) {
       // Record requests need a non-null pointer to be sent at all; RequestText only supplies that
       // address and is never read by the recording host.
       return VstIntPtr(e.OpenFileSelector(reinterpret_cast<VstFileSelect*>(RequestText)));
     },
     audioMasterOpenFileSelector, 0, 0, true, 0, 1, 1},
    {"CloseFileSelector",
     [](TTestEffect& e) {
       // The host answer of 1 passes through as true.
       return VstIntPtr(e.CloseFileSelector(reinterpret_cast<VstFileSelect*>(RequestText)));
     },
     audioMasterCloseFileSelector, 0, 0, true, 0, 1, 1},
    {"GetChunkFile", [](TTestEffect& e) { return VstIntPtr(e.GetChunkFile(RequestText)); },
     audioMasterGetChunkFile, 0, 0, true, 0, 1, 1},
};

// Runs every row against the same effect and checks both the method's result and the single host
// call it produced.
TEST_F(DispatchTest, HostRequestsReachTheCallback) {
  for (const THostRequest& row : HostRequests) {
    SCOPED_TRACE(row.name);
    HostCalls.clear();
    HostAnswer = row.hostAnswer;
    // Reset for each row because the Update rows overwrite them: after the 96000 row, the next row
    // answers 0 and expects the rate kept at 44100, which would fail if 96000 were still stored.
    Effect->SampleRate = 44100.0f;
    Effect->BlockSize = 1024;
    EXPECT_EQ(row.call(*Effect), row.result);
    // Exactly one host call per request; ASSERT ends the test at the first row that breaks this,
    // so later rows go unchecked.
    ASSERT_EQ(HostCalls.size(), 1u);
    const THostCall& call = HostCalls[0];
    EXPECT_EQ(call.effect, Effect->GetAeffect());
    EXPECT_EQ(call.opcode, row.opcode);
    EXPECT_EQ(call.index, row.index);
    EXPECT_EQ(call.value, row.value);
    // Only whether a pointer was sent is compared, since its address depends on the method.
    EXPECT_EQ(call.ptr != nullptr, row.sendsPtr);
    // Exact float comparison holds because 0.75, 22050 and 1.5 are exactly representable.
    EXPECT_EQ(call.opt, row.opt);
  }
}

TEST_F(DispatchTest, RequestsWithoutCallbackAnswerDefaults) {
  // Without a callback no request can reach a host, so each method must answer its own default.
  TTestEffect orphan(nullptr, 0, 0);
  // Gives the same 1 as when a host answers 0.
  EXPECT_EQ(orphan.GetMasterVersion(), 1);
  EXPECT_EQ(orphan.GetCurrentUniqueId(), 0);
  EXPECT_TRUE(orphan.IsInputConnected(0));
  EXPECT_TRUE(orphan.IsOutputConnected(0));
  EXPECT_EQ(orphan.GetTimeInfo(0), nullptr);
  EXPECT_FALSE(orphan.SendVstEventsToHost(&RequestEvents));
  // The orphan's rate is never set, so 44100 is the rate it started with and kept.
  EXPECT_EQ(orphan.UpdateSampleRate(), 44100.0);
  // Nil records are not sent at all.
  EXPECT_FALSE(Effect->OpenFileSelector(nullptr));
  EXPECT_FALSE(Effect->GetChunkFile(nullptr));
  // Empty even though the fixture's effect has RecordingHost, confirming neither nil request went
  // out.
  EXPECT_TRUE(HostCalls.empty());
}

TEST_F(DispatchTest, CloseAnswersOneAndFreesTheObject) {
  // The second pass makes Close throw; in both passes effClose must answer 1 and free the object.
  for (const bool raises : {false, true}) {
    SCOPED_TRACE(raises);
    if (!Effect) Effect = new TTestEffect(RecordingHost, 0, 1);
    Effect->ThrowInClose = raises;
    const int before = Destroyed;
    EXPECT_EQ(Dispatch(effClose), 1);
    EXPECT_EQ(Destroyed, before + 1);
    // Cleared so the next pass creates a fresh effect and TearDown does not close a freed one.
    Effect = nullptr;
  }
}

TEST_F(DispatchTest, ProgramsSampleRateBlockSizeAndMains) {
  // With no programs any index is refused and CurProgram stays 0.
  Dispatch(effSetProgram, 0, 0);  // no programs: nothing changes
  EXPECT_EQ(Effect->CurProgram, 0);
  Effect->NumPrograms = 4;
  Dispatch(effSetProgram, 0, 3);
  EXPECT_EQ(Dispatch(effGetProgram), 3);
  // 4 and -1 both lie outside 0 to 3, so both are ignored and CurProgram stays at 3.
  Dispatch(effSetProgram, 0, 4);
  Dispatch(effSetProgram, 0, -1);
  EXPECT_EQ(Effect->CurProgram, 3);
  // The rate travels in opt, while the block size below travels in value.
  Dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
  EXPECT_EQ(Effect->SampleRate, 48000.0f);
  Dispatch(effSetBlockSize, 0, 333);
  EXPECT_EQ(Effect->BlockSize, 333);
  // The combined opcode uses both fields at once: value 128 and opt 96000.
  Dispatch(effSetBlockSizeAndSampleRate, 0, 128, nullptr, 96000.0f);
  EXPECT_EQ(Effect->BlockSize, 128);
  EXPECT_EQ(Effect->SampleRate, 96000.0f);
}

TEST_F(DispatchTest, ResumeOfASynthAsksForMidiWithoutCanDo) {
  // As a synth, resume goes straight to the host without calling CanDo.
  Effect->IsSynth(true);
  Dispatch(effMainsChanged, 0, 1);
  ASSERT_EQ(HostCalls.size(), 1u);
  EXPECT_EQ(HostCalls[0].opcode, audioMasterWantMidi);
  EXPECT_EQ(HostCalls[0].value, 1);
  EXPECT_EQ(Effect->CanDoCalls, 0);
  // With the synth flag set the category is synth; the default-answer table shows 0 without it.
  EXPECT_EQ(Dispatch(effGetPlugCategory), kPlugCategSynth);

  HostCalls.clear();
  Effect->IsSynth(false);
  // As a non-synth, resume calls CanDo once, and with the base CanDo answer here nothing is sent
  // to the host.
  Dispatch(effMainsChanged, 0, 1);
  EXPECT_EQ(Effect->CanDoCalls, 1);
  EXPECT_TRUE(HostCalls.empty());
  Dispatch(effMainsChanged, 0, 0);  // suspend asks nothing
  EXPECT_TRUE(HostCalls.empty());
}

TEST_F(DispatchTest, EditorOpcodes) {
  auto* editor = new TTestEditor(Effect);
  Effect->SetEditor(editor);
  // SetEditor sets this flag, and setting a null editor clears it again.
  EXPECT_EQ(Effect->Effect.flags & effFlagsHasEditor, effFlagsHasEditor);
  ERect* rect = nullptr;
  // The rect pointer is written through an ERect**, and the answer is 1 only when an editor exists
  // and ptr is non-null.
  EXPECT_EQ(Dispatch(effEditGetRect, 0, 0, &rect), 1);
  EXPECT_EQ(rect, &editor->Rect);
  EXPECT_EQ(Dispatch(effEditGetRect, 0, 0, nullptr), 0);
  int window = 0;
  // Opening answers 0 yet leaves the editor open.
  EXPECT_EQ(Dispatch(effEditOpen, 0, 0, &window), 0);
  EXPECT_TRUE(editor->IsOpen());
  Dispatch(effEditClose);
  EXPECT_FALSE(editor->IsOpen());
  // Index carries the character, value the virtual key and opt the modifier. Only the low byte
  // 0x34 of 0x1234 is kept, and 2.6 becomes 3, so the modifier is not cut toward zero.
  EXPECT_EQ(Dispatch(effEditKeyDown, 'a', 0x1234, nullptr, 2.6f), 1);
  EXPECT_EQ(editor->LastKey.character, 'a');
  EXPECT_EQ(editor->LastKey.virt, 0x34);
  EXPECT_EQ(editor->LastKey.modifier, 3);
  // A NaN modifier becomes 0 rather than an arbitrary integer.
  EXPECT_EQ(Dispatch(effEditKeyDown, 'b', 0, nullptr, NAN), 1);
  EXPECT_EQ(editor->LastKey.modifier, 0);
  // The test editor handles only key down, so key up answers 0.
  EXPECT_EQ(Dispatch(effEditKeyUp, 'a', 0), 0);
  Effect->SetEditor(nullptr);
  EXPECT_EQ(Effect->Effect.flags & effFlagsHasEditor, 0);
}

TEST_F(DispatchTest, EditGetRectWithoutEditorLeavesPtrUntouched) {
  // A non-null target shows that the call writes nothing through ptr when there is no editor.
  ERect sentinel{};
  ERect* rect = &sentinel;
  EXPECT_EQ(Dispatch(effEditGetRect, 0, 0, &rect), 0);
  EXPECT_EQ(rect, &sentinel);
}

TEST_F(DispatchTest, TextsAreCutToTheBufferSizesOfTheCall) {
  // 100 characters is longer than either limit, so both answers must be cut.
  Effect->EffectName = std::string(100, 'N');
  struct TCut {
    int32_t opcode;
    std::size_t chars;
  } cuts[] = {{effGetEffectName, kVstMaxEffectNameLen},
              {effGetProductString, kVstMaxProductStrLen}};
  for (const TCut& cut : cuts) {
    char buffer[200];
    std::memset(buffer, 'x', sizeof(buffer));
    // The 200-byte buffer holds the longest allowed text plus its terminator, with bytes to spare
    // after it.
    Dispatch(cut.opcode, 0, 0, buffer);
    EXPECT_EQ(std::strlen(buffer), cut.chars) << cut.opcode;
    // The byte after the terminator is still 'x', so nothing is written past the allowed length.
    EXPECT_EQ(buffer[cut.chars + 1], 'x') << cut.opcode;
  }
}

TEST_F(DispatchTest, ExceptionsAnswerZeroAndAreLogged) {
  // Statics rather than captures keep the hook lambda free of captures while still letting it hand
  // back what it saw.
  static std::string logged;
  static std::string message;
  LogExceptionHook = [](const std::exception* e, const std::string& text) {
    logged = text;
    message = e ? e->what() : "";
  };
  Effect->ThrowInVendor = true;
  char buffer[65] = "untouched";
  EXPECT_EQ(Dispatch(effGetVendorString, 3, 0, buffer), 0);
  // The logged text carries the opcode and the index of the failing call.
  EXPECT_EQ(logged, "OpCode=47, Index=3");
  EXPECT_EQ(message, "vendor failed");
  LogExceptionHook = nullptr;

  float left[8], right[8];
  std::fill(left, left + 8, 9.0f);
  std::fill(right, right + 8, 9.0f);
  float* outputs[2] = {left, right};
  // ProcessReplacing throws as well, and with the hook already reset the entry must still contain
  // the failure.
  ProcessReplacingEntry(Effect->GetAeffect(), nullptr, outputs, 8);
  for (int i = 0; i < 8; ++i) {
    // Both channels end at 0 although the override never writes the right one, so the entry clears
    // every output itself when rendering fails.
    EXPECT_EQ(left[i], 0.0f);
    EXPECT_EQ(right[i], 0.0f);
  }
}

TEST(AudioEffectEntries, NilEffectOrObjectAnswersZero) {
  // A null record and a record with no object behind it both answer 0 without reaching any method.
  EXPECT_EQ(DispatchEffect(nullptr, effIdentify, 0, 0, nullptr, 0.0f), 0);
  AEffect empty{};
  EXPECT_EQ(DispatchEffect(&empty, effIdentify, 0, 0, nullptr, 0.0f), 0);
  EXPECT_EQ(GetParameterEntry(&empty, 0), 0.0f);
  // With no object the 16 frames are never rendered, so the null outputs are never touched.
  ProcessReplacingEntry(&empty, nullptr, nullptr, 16);
  SetParameterEntry(nullptr, 0, 1.0f);
}

TEST(AudioEffectEntries, ChunkSizeOutsideInt32IsRefused) {
  struct TChunkEffect : AudioEffectX {
    using AudioEffectX::AudioEffectX;
    int32_t Calls = 0;
    void ProcessReplacing(float**, float**, int32_t) override {}
    int32_t SetChunk(void*, int32_t, bool) override { return ++Calls; }
  };
  // Created without a host; the effClose at the end frees it.
  auto* effect = new TChunkEffect(nullptr, 0, 0);
  char data[4] = {};
  // A chunk size of -1 is refused before SetChunk runs, so Calls stays 0 until the valid call.
  EXPECT_EQ(DispatchEffect(effect->GetAeffect(), effSetChunk, 0, -1, data, 0.0f), 0);
  // The 4-byte chunk reaches SetChunk, whose first call returns 1.
  EXPECT_EQ(DispatchEffect(effect->GetAeffect(), effSetChunk, 0, 4, data, 0.0f), 1);
  EXPECT_EQ(effect->Calls, 1);
  DispatchEffect(effect->GetAeffect(), effClose, 0, 0, nullptr, 0.0f);
}

TEST(AudioEffectX, SpeakerArrangements) {
  struct TPlain : AudioEffectX {
    using AudioEffectX::AudioEffectX;
    void ProcessReplacing(float**, float**, int32_t) override {}
  } effect(nullptr, 0, 0);
  VstSpeakerArrangement* from = nullptr;
  // Allocates room for 10 speakers; index 9 below is the last one.
  ASSERT_TRUE(effect.AllocateArrangement(&from, 10));
  EXPECT_EQ(from->numChannels, 10);
  from->type = 7;
  // The speakers are reached from their byte offset within the allocation, as plain memory.
  auto* speakers = reinterpret_cast<VstSpeakerProperties*>(
      reinterpret_cast<char*>(from) + offsetof(VstSpeakerArrangement, speakers));
  // Filling the whole name with no terminator checks that copying ends it: the copy below comes
  // back 63 characters long.
  std::memset(speakers[9].name, 'S', sizeof(speakers[9].name));  // no terminator
  speakers[9].azimuth = 0.5f;
  speakers[9].type = 3;
  VstSpeakerArrangement* to = nullptr;
  ASSERT_TRUE(effect.MatchArrangement(&to, from));
  auto* copied = reinterpret_cast<VstSpeakerProperties*>(reinterpret_cast<char*>(to) +
                                                         offsetof(VstSpeakerArrangement, speakers));
  EXPECT_EQ(to->type, 7);
  EXPECT_EQ(to->numChannels, 10);
  EXPECT_EQ(std::strlen(copied[9].name), 63u);
  EXPECT_EQ(copied[9].azimuth, 0.5f);
  EXPECT_EQ(copied[9].type, 3);
  // A null source is refused, as is a null target in CopySpeaker below.
  EXPECT_FALSE(effect.MatchArrangement(&to, nullptr));
  EXPECT_FALSE(effect.CopySpeaker(nullptr, speakers));
  EXPECT_TRUE(effect.DeallocateArrangement(&from));
  // Deallocation also clears the caller's pointer.
  EXPECT_EQ(from, nullptr);
  EXPECT_TRUE(effect.DeallocateArrangement(&to));
  // Non-null sentinels that are never dereferenced; the call must overwrite both.
  VstSpeakerArrangement* input = reinterpret_cast<VstSpeakerArrangement*>(1);
  VstSpeakerArrangement* output = reinterpret_cast<VstSpeakerArrangement*>(1);
  // value carries the address of the input pointer and ptr the address of the output pointer; with
  // no arrangement both are set to null and the answer is 0.
  EXPECT_EQ(DispatchEffect(effect.GetAeffect(), effGetSpeakerArrangement, 0,
                           reinterpret_cast<VstIntPtr>(&input), &output, 0.0f),
            0);
  EXPECT_EQ(input, nullptr);
  EXPECT_EQ(output, nullptr);
}

}  // namespace
