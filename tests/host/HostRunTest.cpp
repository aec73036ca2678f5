// Whole runs of the host on the headless platform with ALSA's null PCM:
// the order of the plug-in's calls, the save question, "Brenvil.ini" with
// the window position and the chunk, and the failure paths.
#include <gtest/gtest.h>

#include "common/CommonUnit.h"
#include "common/IniFile.h"
#include "tests/host/HostTestSupport.h"

namespace {

// ALSA's null device lets the host run a real back end with no sound hardware.
const char* const NullAudio = "[Audio]\r\nDriver=ALSA\r\nDevice=null\r\n";

class HostRun : public ::testing::Test {
 protected:
  // The user file is removed before each test, so every test starts without a stored chunk or
  // position.
  void SetUp() override {
    Headless = &UseHeadlessPlatform();
    ResetHostErrors();
    RemoveUserIni();
  }
  // Each call builds a fresh synthesizer, so two runs in one test share only "Brenvil.ini" and the
  // plug-in log.
  THostResult Run(const std::string& plugin = HOST_TEST_SYNTH, int closeAfterMs = 300) {
    XSynthesizer synth("Brenvil", std::make_unique<XEditor>());
    return RunHostAndClose(synth, plugin, closeAfterMs);
  }
  // The text stays empty when the file is missing.
  std::string Ini() {
    std::string text;
    ReadFileText(UserIniPath(), text);
    return text;
  }
  THeadlessPlatform* Headless = nullptr;
};

// The position of each prefix in the log, in the order given.
void ExpectOrder(const std::vector<std::string>& log, const std::vector<std::string>& order) {
  // Each search starts after the previous match, so the prefixes must appear in the given order,
  // with other lines allowed between them. On the log [b, a, b], the order {a, b} finds a at 1 and
  // b at 2. A failed ASSERT returns only from this helper.
  int at = 0;
  for (const std::string& prefix : order) {
    const int found = FindLogLine(log, prefix, at);
    ASSERT_GE(found, 0) << "missing \"" << prefix << "\" after line " << at;
    at = found + 1;
  }
}

// The first run has no stored chunk, so the host asks, and the queued mrYes answers its one
// dialog.
TEST_F(HostRun, FirstRunAsksAndStoresChunkAndPosition) {
  WriteUserIni(NullAudio);
  ResetPluginLog();
  Headless->MessageAnswers.push_back(mrYes);
  EXPECT_EQ(Run(), THostResult::hrRan);
  EXPECT_TRUE(HostErrors.empty()) << HostErrors.front();
  ASSERT_EQ(Headless->Dialogs.size(), 1u);
  EXPECT_EQ(Headless->Dialogs[0].Text, "Do you want to save configuration?");
  EXPECT_EQ(Headless->Dialogs[0].Buttons, uint32_t(mbYes | mbNo));
  const auto log = PluginLog();
  // 10 set rate, 0 open, 12 resume, 45 name, 47 vendor, the back end's
  // block size, the first block, 23 get chunk, 12 suspend, 1 close.
  ExpectOrder(log, {"entry", "10 ", "0 0 0", "12 0 1", "45 ", "47 ", "11 0 ", "process", "23 ",
                    "12 0 0", "1 0 0"});
  // Opcode 24 is effSetChunk.
  EXPECT_EQ(FindLogLine(log, "24 "), -1);  // nothing stored yet
  // Without native windows the editor is neither measured nor opened.
  EXPECT_EQ(FindLogLine(log, "13 "), -1);
  EXPECT_EQ(FindLogLine(log, "14 "), -1);
  // Left is (1280 - 320) / 2 = 480 and Top is (1024 - 240) / 2 = 392.
  TMemIniFile file(UserIniPath());
  // The design size (320 x 240) centred on the 1280 x 1024 screen.
  EXPECT_EQ(file.ReadInteger("HostTestSynth.Form", "Left", 0), (1280 - 320) / 2);
  EXPECT_EQ(file.ReadInteger("HostTestSynth.Form", "Top", 0), (1024 - 240) / 2);
  void* data = nullptr;
  int32_t size = 0;
  ReadIniData(file, "HostTestSynth.Data", data, size);
  // The 13 bytes are the chunk the test plug-in gave for opcode 23.
  ASSERT_EQ(size, 13);
  EXPECT_EQ(std::string(static_cast<char*>(data), 13), "initial-state");
  FreeMemNil(data);
  EXPECT_EQ(file.ReadString("Audio", "Driver", ""), "ALSA");  // kept

  // Next start: the chunk goes in before the rate, and nothing changed, so
  // no question.
  ResetPluginLog();
  // The dialogs are cleared so that the empty check sees only the second run.
  Headless->Dialogs.clear();
  EXPECT_EQ(Run(), THostResult::hrRan);
  EXPECT_TRUE(Headless->Dialogs.empty());
  ExpectOrder(PluginLog(), {"entry", "24 0 13 initial-state", "10 ", "0 0 0", "12 0 1"});
  EXPECT_EQ(FindLogLine(PluginLog(), "23 "), -1);
}

// Answering No stores no chunk, so each run again finds none and asks again. The position is
// written either way.
TEST_F(HostRun, AnsweringNoLeavesTheDataAbsentAndAsksAgain) {
  WriteUserIni(NullAudio);
  for (int run = 0; run < 2; ++run) {
    ResetPluginLog();
    Headless->Dialogs.clear();
    Headless->MessageAnswers.push_back(mrNo);
    EXPECT_EQ(Run(), THostResult::hrRan);
    EXPECT_EQ(Headless->Dialogs.size(), 1u) << run;
    TMemIniFile file(UserIniPath());
    EXPECT_FALSE(file.SectionExists("HostTestSynth.Data"));
    EXPECT_TRUE(file.ValueExists("HostTestSynth.Form", "Left"));
  }
}

TEST_F(HostRun, PluginWithoutChunksKeepsOnlyThePosition) {
  WriteUserIni(NullAudio);
  ResetPluginLog("nochunks");
  EXPECT_EQ(Run(), THostResult::hrRan);
  EXPECT_TRUE(Headless->Dialogs.empty());
  TMemIniFile file(UserIniPath());
  EXPECT_TRUE(file.ValueExists("HostTestSynth.Form", "Top"));
  EXPECT_FALSE(file.SectionExists("HostTestSynth.Data"));
  EXPECT_EQ(FindLogLine(PluginLog(), "23 "), -1);
}

// A negative side falls back to the centred 480, 392 for both sides, while 0, 0 counts as a stored
// position.
TEST_F(HostRun, StoredPositionIsUsedUnlessOneSideIsNegative) {
  struct TCase {
    int Left, Top, WantLeft, WantTop;
  };
  const TCase cases[] = {{100, -1, 480, 392}, {-5, 80, 480, 392}, {100, 50, 100, 50}, {0, 0, 0, 0}};
  for (const TCase& c : cases) {
    WriteUserIni(std::string(NullAudio) + "[HostTestSynth.Form]\r\nLeft=" +
                 std::to_string(c.Left) + "\r\nTop=" + std::to_string(c.Top) + "\r\n");
    ResetPluginLog("nochunks");
    EXPECT_EQ(Run(), THostResult::hrRan);
    TMemIniFile file(UserIniPath());
    EXPECT_EQ(file.ReadInteger("HostTestSynth.Form", "Left", 0), c.WantLeft) << c.Left;
    EXPECT_EQ(file.ReadInteger("HostTestSynth.Form", "Top", 0), c.WantTop) << c.Top;
  }
}

// The size 99 disagrees with the four bytes in Data1, so the chunk is reported once and never
// sent, and the run itself still succeeds.
TEST_F(HostRun, DamagedChunkIsReportedAndSkipped) {
  WriteUserIni(std::string(NullAudio) +
               "[HostTestSynth.Data]\r\nData1=41424344\r\nCount=1\r\nSize=99\r\n");
  ResetPluginLog();
  EXPECT_EQ(Run(), THostResult::hrRan);
  ASSERT_EQ(HostErrors.size(), 1u);
  EXPECT_EQ(HostErrors[0], "Invalid data size!");
  EXPECT_EQ(FindLogLine(PluginLog(), "24 "), -1);
}

// With an unknown driver the plug-in is loaded and closed but never opened, and the file keeps
// exactly its text.
TEST_F(HostRun, NoBackEndStillClosesThePluginAndWritesNothing) {
  const std::string text = "[Audio]\r\nDriver=Nothing\r\n";
  WriteUserIni(text);
  ResetPluginLog();
  EXPECT_EQ(Run(), THostResult::hrNoAudio);
  ASSERT_EQ(HostErrors.size(), 1u);
  EXPECT_EQ(HostErrors[0], "Invalid audio driver: Nothing");
  const auto log = PluginLog();
  ExpectOrder(log, {"entry", "1 0 0"});
  EXPECT_EQ(FindLogLine(log, "0 0 0"), -1);   // never opened
  EXPECT_EQ(FindLogLine(log, "12 "), -1);     // never resumed
  EXPECT_EQ(Ini(), text);
}

// Loading fails before any file is written, so the user file that SetUp removed is never created.
TEST_F(HostRun, LoadingErrorTouchesNoFile) {
  ResetPluginLog();
  EXPECT_EQ(Run(HOST_NO_ENTRY, 50), THostResult::hrLoadError);
  ASSERT_EQ(HostErrors.size(), 1u);
  EXPECT_EQ(HostErrors[0], "Invalid plugin library!");
  EXPECT_FALSE(FileExists(UserIniPath()));
  EXPECT_EQ(Run("", 50), THostResult::hrLoadError);
  EXPECT_EQ(HostErrors.back(), "Plugin missing!");
  EXPECT_FALSE(FileExists(UserIniPath()));
}

// A plug-in asking while it is created gets the configured rate and the
// period of the configured frame time (both doubled when oversampling),
// and the rate it is sent before effOpen is that rate.
TEST_F(HostRun, PluginCreatedAfterTheBackEndLearnsItsFormat) {
  // The block is the rate times the frame time in milliseconds over 1000. The default 441 comes
  // from 44100 and 10 ms, 240 from 48000 and 5 ms, and 960 from the doubled 96000 and 10 ms.
  struct TCase {
    const char* Settings;
    const char* Created;
    const char* SetRate;
  };
  const TCase cases[] = {
      {"", "created rate 44100 block 441", "10 0 0 44100"},
      {"SampleRate=48000\r\nFrameTime=5\r\n", "created rate 48000 block 240", "10 0 0 48000"},
      {"SampleRate=48000\r\nOversample=1\r\n", "created rate 96000 block 960", "10 0 0 96000"},
  };
  for (const TCase& c : cases) {
    WriteUserIni(std::string(NullAudio) + c.Settings);
    ResetPluginLog("selftuned");
    // The queued mrNo answers a save question, if one is asked, without storing a chunk.
    Headless->MessageAnswers.push_back(mrNo);
    EXPECT_EQ(Run(), THostResult::hrRan) << c.Settings;
    ExpectOrder(PluginLog(), {"entry", c.Created, c.SetRate, "0 0 0"});
  }
}

// With the "nil" mode the effect is refused, and the file keeps even its comment line.
TEST_F(HostRun, InvalidEffectTouchesNoFile) {
  const std::string text = std::string(NullAudio) + "; notes\r\n";
  WriteUserIni(text);
  ResetPluginLog("nil");
  EXPECT_EQ(Run(HOST_TEST_SYNTH, 50), THostResult::hrLoadError);
  ASSERT_EQ(HostErrors.size(), 1u);
  EXPECT_EQ(HostErrors[0], "Invalid plugin effect!");
  EXPECT_EQ(Ini(), text);
}

// A chunk stored with no change later means no question. The automation report sent during the
// second run marks a change, so the question and the chunk request (23) come back.
TEST_F(HostRun, AutomationAsksAgainAfterAChunkWasStored) {
  WriteUserIni(NullAudio);
  ResetPluginLog();
  Headless->MessageAnswers.push_back(mrYes);
  EXPECT_EQ(Run(), THostResult::hrRan);
  ResetPluginLog();
  Headless->Dialogs.clear();
  Headless->MessageAnswers.push_back(mrYes);
  XSynthesizer synth("Brenvil", std::make_unique<XEditor>());
  EXPECT_EQ(RunHostAndClose(synth, HOST_TEST_SYNTH, 300,
                            [] { HostCallback(nullptr, audioMasterAutomate, 0, 0, nullptr, 0); }),
            THostResult::hrRan);
  EXPECT_EQ(Headless->Dialogs.size(), 1u);
  EXPECT_GE(FindLogLine(PluginLog(), "23 "), 0);
}

}  // namespace
