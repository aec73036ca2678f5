// The plug-in build's effect object: XPlugin on the full VST 2 classes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/CommonUnit.h"
#include "engine/PluginUnit.h"

namespace {

// The tests use the plug-in build's XPlugin on the VST 2 AudioEffect classes, so any other build
// stops here at compile time.
static_assert(MORLIX_VST_PLUGIN, "this program tests the plug-in build");

// One call the effect made to the host, kept so a test can check which opcodes reached the host,
// in what order and with what value.
struct THostCall {
  AEffect* effect;
  int32_t opcode;
  VstIntPtr value;
};
std::vector<THostCall> HostCalls;
// This is the host's answer to audioMasterVersion; a test sets it to 0 to act as a host without a
// version, and the fixture puts it back to 2400.
VstIntPtr VersionAnswer = 2400;

// Each call is recorded before it is answered; every opcode but audioMasterVersion gets 0.
VstIntPtr RecordingHost(AEffect* effect, VstInt32 opcode, VstInt32, VstIntPtr value, void*, float) {
  HostCalls.push_back({effect, opcode, value});
  return opcode == audioMasterVersion ? VersionAnswer : 0;
}

// These counters rise in the destructors, so comparing them before and after effClose shows
// whether the engine and its editor were deleted.
int EnginesDestroyed = 0;
int EditorsDestroyed = 0;

class TCountingEditor : public AEffEditor {
 public:
  using AEffEditor::AEffEditor;
  ~TCountingEditor() override { ++EditorsDestroyed; }
};

// An engine that records the rate and chunk only once Opened holds. A test can then tell what the
// base class held back before open from what it applied after.
class TPluginEngine : public XPlugin {
 public:
  explicit TPluginEngine(TAudioMasterCallback audioMaster) : XPlugin(audioMaster, 0, 1) {
    IsSynth(true);
  }
  ~TPluginEngine() override { ++EnginesDestroyed; }
  std::vector<std::string> Applied;
  void ProcessReplacing(float**, float**, int32_t) override {}
  void SetSampleRate(float rate) override {
    XPlugin::SetSampleRate(rate);
    // Reads SampleRate after the base call, so the logged value is the stored one: 48000.0f logs
    // "rate 48000".
    if (Opened) Applied.push_back("rate " + std::to_string(static_cast<int>(SampleRate)));
  }
  int32_t SetChunk(void* data, int32_t size, bool isPreset) override {
    const int32_t result = XPlugin::SetChunk(data, size, isPreset);
    // Takes exactly size bytes, with no terminator: "state" with size 5 logs "chunk state".
    if (Opened && data) Applied.push_back("chunk " + std::string(static_cast<char*>(data), size));
    return result;
  }
};

VstIntPtr Dispatch(AEffect* effect, int32_t opcode, int32_t index = 0, VstIntPtr value = 0,
                   void* ptr = nullptr, float opt = 0.0f) {
  return DispatchEffect(effect, opcode, index, value, ptr, opt);
}

// Before effOpen the base class holds the rate and chunk. effOpen then applies them in order, rate
// first and chunk second, and empties PendingChunk.
TEST(PluginEffect, HostSetsRateAndChunkBeforeOpen) {
  HostCalls.clear();
  auto* engine = new TPluginEngine(RecordingHost);
  AEffect* effect = engine->GetAeffect();
  char chunk[] = "state";
  Dispatch(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
  EXPECT_EQ(Dispatch(effect, effSetChunk, 0, 5, chunk), 1);
  EXPECT_EQ(engine->SampleRate, 48000.0f);  // kept by the base class
  EXPECT_TRUE(engine->Applied.empty());
  Dispatch(effect, effOpen);
  EXPECT_EQ(engine->Applied, (std::vector<std::string>{"rate 48000", "chunk state"}));
  EXPECT_TRUE(engine->PendingChunk.empty());
  EXPECT_EQ(engine->SuspendCount, 0);

  Dispatch(effect, effMainsChanged, 0, 0);
  EXPECT_EQ(engine->SuspendCount, kSuspendedCount);
  // Cleared just before the resume, so the one recorded call must come from it.
  HostCalls.clear();
  Dispatch(effect, effMainsChanged, 0, 1);
  EXPECT_EQ(engine->SuspendCount, 0);
  ASSERT_EQ(HostCalls.size(), 1u);  // the synth asks for MIDI on resume
  EXPECT_EQ(HostCalls[0].opcode, audioMasterWantMidi);
  EXPECT_EQ(HostCalls[0].value, 1);

  // effClose deletes the engine along with the editor it was given, so the engine must not be used
  // after that call.
  engine->SetEditor(new TCountingEditor(engine));
  const int engines = EnginesDestroyed, editors = EditorsDestroyed;
  EXPECT_EQ(Dispatch(effect, effClose), 1);
  EXPECT_EQ(EnginesDestroyed, engines + 1);
  EXPECT_EQ(EditorsDestroyed, editors + 1);
}

// With "Close", effCanDo answers from ModalDialogOpen. The match is case-sensitive;
// "receiveVstMidiEvent" and a null pointer also give 0.
TEST(PluginEffect, CloseQuestionAnswersTheModalFlag) {
  TPluginEngine engine(RecordingHost);
  char close[] = "Close";
  char lower[] = "close";
  char midi[] = "receiveVstMidiEvent";
  EXPECT_EQ(Dispatch(engine.GetAeffect(), effCanDo, 0, 0, close), 0);
  engine.ModalDialogOpen = 1;
  EXPECT_EQ(Dispatch(engine.GetAeffect(), effCanDo, 0, 0, close), 1);
  EXPECT_EQ(Dispatch(engine.GetAeffect(), effCanDo, 0, 0, lower), 0);
  EXPECT_EQ(Dispatch(engine.GetAeffect(), effCanDo, 0, 0, midi), 0);
  EXPECT_EQ(Dispatch(engine.GetAeffect(), effCanDo, 0, 0, nullptr), 0);
}

// Open and Close called directly on one object: Close leaves it suspended, and a second Open
// resumes the same engine.
TEST(PluginEffect, CloseSuspendsAndSecondOpenKeepsTheEngine) {
  TPluginEngine engine(RecordingHost);
  engine.Open();
  engine.Close();
  EXPECT_EQ(engine.SuspendCount, kSuspendedCount);
  engine.SetSampleRate(44100.0f);  // after the open: applied, not kept
  EXPECT_TRUE(engine.Pending.Empty());
  engine.Open();
  EXPECT_EQ(engine.SuspendCount, 0);
}

// Installs a factory so that CreateSynthesizer builds a TPluginEngine. TearDown clears the factory
// and EngineStarted so no state passes to the next test.
class PluginCreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineStarted = false;
    HostCalls.clear();
    VersionAnswer = 2400;
    SynthesizerClass = [](TAudioMasterCallback audioMaster) -> XPlugin* {
      return new TPluginEngine(audioMaster);
    };
  }
  void TearDown() override {
    SynthesizerClass = nullptr;
    EngineStarted = false;
  }
};

TEST_F(PluginCreateTest, GivesTheEffectRecordForAHost) {
  void* result = CreateSynthesizer("Morlix", RecordingHost, nullptr, true, "");
  ASSERT_NE(result, nullptr);
  ASSERT_FALSE(HostCalls.empty());
  EXPECT_EQ(HostCalls[0].opcode, audioMasterVersion);
  EXPECT_EQ(HostCalls[0].effect, nullptr);  // asked before any effect exists
  auto* effect = static_cast<AEffect*>(result);
  EXPECT_EQ(effect->magic, kEffectMagic);
  // The cast goes through AudioEffect* first, because object holds that type; a direct cast from
  // void* could miss the base's offset inside XPlugin.
  auto* engine = static_cast<XPlugin*>(static_cast<AudioEffect*>(effect->object));
  EXPECT_EQ(engine->EffectName, "Morlix");
  EXPECT_TRUE(engine->Opened);
  EXPECT_EQ(Dispatch(effect, effClose), 1);
}

// With a version of 0 the result is nullptr, and the destructor count stays the same.
TEST_F(PluginCreateTest, HostWithoutVersionGetsNothing) {
  VersionAnswer = 0;
  const int engines = EnginesDestroyed;
  EXPECT_EQ(CreateSynthesizer("Morlix", RecordingHost, nullptr, true, ""), nullptr);
  EXPECT_EQ(EnginesDestroyed, engines);
}

// Without a host, the result is the XPlugin itself, not yet opened; the unique_ptr deletes it.
TEST_F(PluginCreateTest, WithoutHostGivesTheObject) {
  void* result = CreateSynthesizer("Morlix", nullptr, nullptr, false, "");
  ASSERT_NE(result, nullptr);
  std::unique_ptr<XPlugin> engine(static_cast<XPlugin*>(result));
  EXPECT_EQ(engine->EffectName, "Morlix");
  EXPECT_FALSE(engine->Opened);
}

}  // namespace
