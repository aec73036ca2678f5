// The delivered program as a process under a private JACK dummy server:
// MIDI in, audio out, the exit save after SIGTERM and the restore at the
// next start, a server without ports, and a server that goes away.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "audio/JackUnit.h"
#include "common/IniFile.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/standalone/ProgramTestSupport.h"
#include "tests/support/TestHome.h"

namespace {

const char* const kClient = "MorlixUnderTest";

std::string Config(int autoConfigSave, const std::string& extra = "") {
  return "[Audio]\r\nDriver=Jack\r\nWarmUp=50\r\n[Jack]\r\nClientName=" + std::string(kClient) +
         "\r\n[Editor]\r\nAutoConfigSave=" + std::to_string(autoConfigSave) + "\r\n" + extra;
}

bool WaitForPort(jack_client_t* client, const std::string& name, int ms, TProgramRun* run = nullptr) {
  for (int i = 0; i < ms; i += 10) {
    if (jack_port_by_name(client, name.c_str())) return true;
    if (run && run->WaitExit(0)) return false;
    SleepMs(10);
  }
  return false;
}

class StandaloneJackTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Jack.Start()); }
  // Starts the program and wires the tester to it; false (skipped) when
  // the engine is not built.
  void StartWired(TProgramRun& run, const std::string& home, TJackTestClient& tester) {
    ASSERT_TRUE(tester.Open());
    const std::string us = kClient;
    // The client of an earlier run must be gone first: its ports would
    // pass for the new one's.
    // The server drops the name a moment after the ports; a new client
    // with the name still taken cannot open.
    for (int i = 0; i < 1000; ++i) {
      char* uuid = jack_get_uuid_for_client_name(tester.Client(), us.c_str());
      const bool gone = !uuid && !jack_port_by_name(tester.Client(), (us + ":Output1").c_str());
      if (uuid) jack_free(uuid);
      if (gone) break;
      SleepMs(10);
    }
    ASSERT_TRUE(run.Start(home));
    if (!WaitForPort(tester.Client(), us + ":Output1", 15000, &run)) {
      run.WaitExit(2000);
      if (run.NoEngine()) GTEST_SKIP() << "the synthesizer engine is not part of this build";
      FAIL() << run.ErrorText();
    }
    ASSERT_TRUE(WaitForPort(tester.Client(), us + ":MIDI Input", 2000));
    // A loaded server may take a moment before a new client's ports
    // accept connections.
    const std::pair<std::string, std::string> links[] = {{tester.PortName("midi_out"), us + ":MIDI Input"},
                                                         {us + ":Output1", tester.PortName("in_1")},
                                                         {us + ":Output2", tester.PortName("in_2")}};
    for (const auto& [from, to] : links) {
      bool linked = false;
      for (int i = 0; i < 300 && !linked; ++i) {
        linked = tester.Connect(from, to);
        if (!linked) SleepMs(10);
      }
      ASSERT_TRUE(linked) << from << " -> " << to << "\n" << run.ErrorText();
    }
    SleepMs(300);  // the warm-up
  }
  TJackServer Jack;
};

TEST_F(StandaloneJackTest, NoteSoundsAtItsPitchAndSigtermSavesTheState) {
  const std::string home = MakeTestDir("jack-note");
  WriteConfig(home, Config(1));
  TProgramRun run;
  TJackTestClient tester;
  StartWired(run, home, tester);
  if (IsSkipped() || HasFatalFailure()) return;

  tester.SendMidi(0x90, 69, 100);
  SleepMs(200);
  // A second of the server's frames: an emulated program slows a loaded
  // dummy server's cycle below the clock.
  ASSERT_TRUE(tester.RecordFrames(48000));
  for (int channel = 0; channel < 2; ++channel) {
    const std::vector<float> sound = tester.Recorded(channel);
    ASSERT_GT(sound.size(), 24000u);
    EXPECT_GT(PeakLevel(sound.data(), sound.size()), 0.01) << channel;
    EXPECT_NEAR(MeasurePitch(sound.data(), sound.size(), 48000.0), 440.0, 4.4) << channel;
  }
  tester.SendMidi(0x80, 69, 0);
  // The release ends within 3 s; an emulated engine on a loaded machine
  // may lag behind (periods lost), so the silence may come a little later.
  SleepMs(2500);
  double afterPeak = 1.0;
  for (int i = 0; i < 10 && afterPeak >= 1e-4; ++i) {
    tester.StartRecording();
    SleepMs(500);
    const std::vector<float> after = tester.Recorded(0);
    afterPeak = PeakLevel(after.data(), after.size());
  }
  EXPECT_LT(afterPeak, 1e-4);

  ASSERT_TRUE(run.Signal(SIGTERM));
  ASSERT_TRUE(run.WaitExit(10000));
  EXPECT_EQ(run.ExitCode(), 0) << run.ErrorText();
  const std::string saved = ReadConfig(home);
  EXPECT_NE(saved.find("[Data]"), std::string::npos);
  EXPECT_NE(saved.find("Data1="), std::string::npos);
  EXPECT_NE(saved.find("[Audio]"), std::string::npos);  // the rest is kept
}

struct TSaveCase {
  int AutoConfigSave;
  bool Saved;  // headless: the question is answered "no"
  int Signal;  // SIGINT (Ctrl+C) ends the program as SIGTERM does
};

TEST_F(StandaloneJackTest, ExitSaveFollowsAutoConfigSave) {
  const TSaveCase cases[] = {{-1, false, SIGTERM}, {0, false, SIGTERM}, {1, true, SIGINT}};
  for (const TSaveCase& c : cases) {
    const std::string home = MakeTestDir("jack-save" + std::to_string(c.AutoConfigSave + 1));
    WriteConfig(home, Config(c.AutoConfigSave));
    TProgramRun run;
    TJackTestClient tester;
    StartWired(run, home, tester);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(run.Signal(c.Signal));
    ASSERT_TRUE(run.WaitExit(10000));
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_EQ(ReadConfig(home).find("[Data]") != std::string::npos, c.Saved) << c.AutoConfigSave;
  }
}

TEST_F(StandaloneJackTest, SavedStateIsRestoredAtTheNextStart) {
  const std::string home = MakeTestDir("jack-restore");
  WriteConfig(home, Config(1));
  std::string first;
  for (int pass = 0; pass < 2; ++pass) {
    TProgramRun run;
    TJackTestClient tester;
    StartWired(run, home, tester);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(run.Signal(SIGTERM));
    ASSERT_TRUE(run.WaitExit(10000));
    EXPECT_EQ(run.ExitCode(), 0);
    const std::string saved = ReadConfig(home);
    const auto at = saved.find("[Data]");
    ASSERT_NE(at, std::string::npos);
    if (pass == 0)
      first = saved.substr(at);
    else
      EXPECT_EQ(saved.substr(at), first);  // read, applied and written again
  }
}

// A stored state that differs from the engine's defaults: MIDI channel 4
// (status nibble 3) and a single voice.  The restored part ignores channel
// 1, and its second note takes the one voice from the first.
TEST_F(StandaloneJackTest, StoredChannelAndVoiceCountAreRestored) {
  const std::string home = MakeTestDir("jack-stored");
  WriteConfig(home, Config(1));
  uint8_t chunk[264] = {};
  chunk[0] = 3;              // channel
  const int32_t lastVoice = 0;  // one voice
  std::memcpy(chunk + 4, &lastVoice, 4);
  {
    TMemIniFile ini(ConfigFile(home));
    WriteIniData(ini, "Data", chunk, sizeof(chunk));
    ini.UpdateFile();
  }
  TProgramRun run;
  TJackTestClient tester;
  StartWired(run, home, tester);
  if (IsSkipped() || HasFatalFailure()) return;

  tester.SendMidi(0x90, 69, 100);  // channel 1: not ours
  SleepMs(200);
  tester.StartRecording();
  SleepMs(400);
  std::vector<float> sound = tester.Recorded(0);
  EXPECT_LT(PeakLevel(sound.data(), sound.size()), 1e-4);

  tester.SendMidi(0x93, 69, 100);
  SleepMs(100);
  tester.SendMidi(0x93, 76, 100);  // takes the only voice
  SleepMs(300);
  tester.StartRecording();
  SleepMs(1000);
  sound = tester.Recorded(0);
  EXPECT_GT(PeakLevel(sound.data(), sound.size()), 0.01);
  EXPECT_NEAR(MeasurePitch(sound.data(), sound.size(), 48000.0), 659.26, 6.6);

  ASSERT_TRUE(run.Signal(SIGTERM));
  ASSERT_TRUE(run.WaitExit(10000));
  EXPECT_EQ(run.ExitCode(), 0);
}

// The server going away while the program runs without a display: the
// message once on standard error, the program goes on until it is told to
// end and then ends normally (exit status 0, the state saved).
TEST_F(StandaloneJackTest, ServerShutdownIsToldOnceAndTheProgramGoesOn) {
  const std::string home = MakeTestDir("jack-shutdown");
  WriteConfig(home, Config(1));
  TProgramRun run;
  {
    TJackTestClient tester;
    StartWired(run, home, tester);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(WaitForConnection(tester.Client(), std::string(kClient) + ":Output1", "system:playback_1"));
  }
  EXPECT_EQ(run.ErrorCount(JackShutdownMessage), 0);
  Jack.Stop();
  ASSERT_TRUE(run.WaitForError(JackShutdownMessage, 10000)) << run.ErrorText();
  EXPECT_FALSE(run.WaitExit(1500)) << run.ErrorText();
  EXPECT_EQ(run.ErrorCount(JackShutdownMessage), 1) << run.ErrorText();
  ASSERT_TRUE(run.Signal(SIGTERM));
  ASSERT_TRUE(run.WaitExit(10000));
  EXPECT_EQ(run.ExitCode(), 0) << run.ErrorText();
  EXPECT_EQ(run.ErrorCount(JackShutdownMessage), 1) << run.ErrorText();
  EXPECT_NE(ReadConfig(home).find("Data1="), std::string::npos);
}

TEST_F(StandaloneJackTest, ServerWithoutPortsGivesTheErrorAndSavesNothing) {
  Jack.Stop();
  TJackServer bare;
  ASSERT_TRUE(bare.Start({"-C", "0", "-P", "0"}));
  const std::string home = MakeTestDir("jack-bare");
  const std::string config = Config(1);
  WriteConfig(home, config);
  TProgramRun run;
  ASSERT_TRUE(run.Start(home));
  ASSERT_TRUE(run.WaitExit(20000));
  if (run.NoEngine()) GTEST_SKIP() << "the synthesizer engine is not part of this build";
  EXPECT_EQ(run.ExitCode(), 1);
  EXPECT_NE(run.ErrorText().find("Error retrieving Jack output ports"), std::string::npos) << run.ErrorText();
  EXPECT_EQ(ReadConfig(home), config);
}

}  // namespace
