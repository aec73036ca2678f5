// The host end to end on private JACK dummy servers at 48 and 44.1 kHz: a
// test client plays note 69 into the host's "MIDI Input" and records its
// outputs.  The test plug-in as a 100 Hz square and, tuned once from the
// host's answers while it is created, at 440 Hz; amsynth (x86-64) and our
// own plug-in with its engine server at 440 Hz.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <signal.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/AudioUnit.h"
#include "audio/JackUnit.h"
#include "common/CommonUnit.h"
#include "common/IniFile.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/host/HostTestSupport.h"
#include "tests/standalone/ProgramTestSupport.h"
#include "tests/support/TestHome.h"

namespace {

const int Rates[] = {48000, 44100};

class HostJack : public ::testing::Test {
 protected:
  void SetUp() override {
    UseHeadlessPlatform();
    ResetHostErrors();
    ResetAudioState();
  }
  // A private server at the rate (256-frame periods) for this test.
  bool StartServer(int rate) {
    Server = std::make_unique<TJackServer>();
    return Server->Start({"-r", std::to_string(rate)});
  }
  std::unique_ptr<TJackServer> Server;
};

struct TPlayed {
  std::vector<float> Sound;  // the host's first output while the note sounded
  THostResult Result = THostResult::hrLoadError;
};

// Plays note 69 through the host for a second and records the host's first
// output.  waitForSound: the second starts once the output sounds (up to
// 30 s: our plug-in's engine server renders only after its warm-up).
TPlayed PlayThroughHost(const std::string& plugin, bool waitForSound = false) {
  ResetAudioState();
  WriteUserIni("[Audio]\r\nDriver=Jack\r\n[MIDI]\r\nDevice=-\r\n");
  const std::string client = HostProductName;
  TPlayed played;
  TJackTestClient tester;
  if (!tester.Open()) return played;
  std::thread scenario([&] {
    // Wait for the host's ports.
    const std::string midiIn = client + ":MIDI Input";
    for (int i = 0; i < 400 && !jack_port_by_name(tester.Client(), midiIn.c_str()); ++i)
      SleepMs(25);
    EXPECT_TRUE(tester.ConnectWhenActive(tester.PortName("midi_out"), midiIn));
    EXPECT_TRUE(tester.ConnectWhenActive(client + ":Output1", tester.PortName("in_1")));
    tester.WaitPeriods(4);
    tester.StartRecording();
    tester.SendMidi(0x90, 69, 100);
    // Our plug-in's engine server renders nothing until its warm-up is
    // over; the note, struck once, waits in the plug-in and sounds then.
    // The recording starts once the output sounds.
    for (int i = 0; waitForSound && i < 60; ++i) {
      SleepMs(500);
      const std::vector<float> so_far = tester.Recorded(0);
      const std::size_t tail = std::min<std::size_t>(so_far.size(), 4096);
      if (PeakLevel(so_far.data() + so_far.size() - tail, tail) > 0.001) break;
    }
    if (waitForSound) {
      SleepMs(200);
      tester.StartRecording();
    }
    // A second of the server's frames (a loaded dummy server runs slow).
    EXPECT_TRUE(tester.WaitForFrames(jack_get_sample_rate(tester.Client())));
    played.Sound = tester.Recorded(0);
    tester.SendMidi(0x80, 69, 0);
    SleepMs(100);
    Platform().PostToGuiThread([] {
      if (PluginForm) PluginForm->Close();
    });
    SleepMs(2000);
    AudioStopFlag.store(1);  // in case the window was never there
  });
  XSynthesizer synth("Brenvil", std::make_unique<XEditor>());
  played.Result = RunHost(synth, plugin, "");
  scenario.join();
  return played;
}

// The pitch of a recording at rate, after skipping its first skip frames.
double PitchAfter(const std::vector<float>& sound, std::size_t skip, int rate) {
  if (sound.size() <= skip) return 0;
  return MeasurePitch(sound.data() + skip, sound.size() - skip, rate);
}

// The last logged value after prefix, -1 when there is none.
long LastLoggedValue(const std::vector<std::string>& log, const std::string& prefix) {
  long value = -1;
  for (const std::string& line : log)
    if (line.rfind(prefix, 0) == 0) value = std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return value;
}

TEST_F(HostJack, TestPluginPlaysThroughJack) {
  ASSERT_TRUE(StartServer(48000));
  ResetPluginLog("nochunks");
  const TPlayed played = PlayThroughHost(HOST_TEST_SYNTH);
  EXPECT_EQ(played.Result, THostResult::hrRan);
  const std::vector<float>& out = played.Sound;
  ASSERT_GT(out.size(), 24000u);
  EXPECT_GT(PeakLevel(out.data(), out.size()), 0.2);
  EXPECT_NEAR(PitchAfter(out, 4800, 48000), 100.0, 1.0);
  EXPECT_TRUE(HostErrors.empty()) << HostErrors.front();
}

// A plug-in that takes its rate from audioMasterGetSampleRate while it is
// created and never retunes plays in tune only when that first answer is
// the server's rate; the answers at creation are the rate and block size
// the back end sends later.
TEST_F(HostJack, SelfTuningPluginPlaysInTuneAtTheServersRate) {
  for (const int rate : Rates) {
    SCOPED_TRACE(rate);
    ASSERT_TRUE(StartServer(rate));
    ResetPluginLog("selftuned");
    const TPlayed played = PlayThroughHost(HOST_TEST_SYNTH);
    EXPECT_EQ(played.Result, THostResult::hrRan);
    const std::vector<float>& out = played.Sound;
    ASSERT_GT(out.size(), std::size_t(rate / 2));
    EXPECT_GT(PeakLevel(out.data(), out.size()), 0.2);
    EXPECT_NEAR(PitchAfter(out, std::size_t(rate / 10), rate), 440.0, 4.4);
    const std::vector<std::string> log = PluginLog();
    ASSERT_GE(FindLogLine(log, "created rate "), 0);
    EXPECT_EQ(log[std::size_t(FindLogLine(log, "created rate "))],
              "created rate " + std::to_string(rate) + " block 256");
    EXPECT_EQ(LastLoggedValue(log, "10 0 0 "), rate);  // effSetSampleRate
    EXPECT_EQ(LastLoggedValue(log, "11 0 "), 256);     // effSetBlockSize
    EXPECT_TRUE(HostErrors.empty()) << HostErrors.front();
    Server.reset();
  }
}

TEST_F(HostJack, AmsynthPlaysTheNoteAtItsPitch) {
  if (MORLIX_BITS != 64) GTEST_SKIP() << "amsynth's plug-in is x86-64 only";
  for (const int rate : Rates) {
    SCOPED_TRACE(rate);
    ASSERT_TRUE(StartServer(rate));
    const TPlayed played = PlayThroughHost("/usr/lib/vst/amsynth_vst.so");
    EXPECT_EQ(played.Result, THostResult::hrRan);
    const std::vector<float>& out = played.Sound;
    ASSERT_GT(out.size(), std::size_t(rate / 2));
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(PeakLevel(out.data(), out.size()), 0.01);
    EXPECT_NEAR(PitchAfter(out, std::size_t(rate / 5), rate), 440.0, 4.4);
    Server.reset();
  }
}

// The delivered host, stopped by a signal as from a terminal or a session
// manager, ends as if its window had been closed: exit status 0, the
// window position written, everything else in "Brenvil.ini" (a comment, a
// stored chunk nobody changed) as it was.
TEST_F(HostJack, SignalEndsTheHostNormally) {
  if (!FileExists(HostProgramPath())) GTEST_SKIP() << "no " << HostProgramPath();
  ASSERT_TRUE(StartServer(48000));
  struct TCase {
    int Signal;
    const char* Mode;
    const char* Data;
  };
  const TCase cases[] = {
      {SIGTERM, "nochunks", ""},
      {SIGINT, "", "\r\n[HostTestSynth.Data]\r\nData1=6B657074\r\nCount=1\r\nSize=8\r\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Signal);
    const std::string home = MakeTestDir("signal-" + std::to_string(c.Signal));
    const std::string text = std::string("; my notes\r\n[Audio]\r\nDriver=Jack\r\n\r\n[MIDI]\r\nDevice=-\r\n") + c.Data;
    const std::string ini = home + "/Brenvil/Brenvil.ini";
    std::filesystem::create_directories(home + "/Brenvil");
    WriteFileAtomic(ini, text);
    ResetPluginLog(c.Mode);  // the child finds the log and the mode through HOST_TEST_DIR
    TProgramRun run;
    ASSERT_TRUE(run.Start(home, {HOST_TEST_SYNTH}, HostProgramPath()));
    TJackTestClient tester;
    ASSERT_TRUE(tester.Open());
    const std::string midiIn = HostProductName + ":MIDI Input";
    for (int i = 0; i < 400 && !jack_port_by_name(tester.Client(), midiIn.c_str()); ++i) SleepMs(25);
    ASSERT_NE(jack_port_by_name(tester.Client(), midiIn.c_str()), nullptr) << run.ErrorText();
    SleepMs(300);
    ASSERT_TRUE(run.Signal(c.Signal));
    ASSERT_TRUE(run.WaitExit(10000));
    EXPECT_EQ(run.ExitCode(), 0) << run.ErrorText();
    std::string saved;
    ASSERT_TRUE(ReadFileText(ini, saved));
    // The window (320 x 240) centred on the headless 1280 x 1024 screen.
    EXPECT_EQ(saved, text + "\r\n[HostTestSynth.Form]\r\nLeft=480\r\nTop=392\r\n");
    const std::vector<std::string> log = PluginLog();
    if (*c.Data) {
      EXPECT_GE(FindLogLine(log, "24 0 4 kept"), 0);  // the chunk went in
    }
    EXPECT_EQ(FindLogLine(log, "23 "), -1);  // nothing asked to save
    EXPECT_GE(FindLogLine(log, "1 0 0"), 0);  // closed at the normal end
  }
}

// The helpers a plug-in starts, on the host's GUI thread (posix_spawnp,
// fork and execvp) and on JACK's audio thread (posix_spawnp), get SIGINT
// and SIGTERM open (the host keeps both blocked in its threads for its
// signal thread) and end on SIGTERM; the host still ends normally on its
// own SIGTERM.
TEST_F(HostJack, PluginHelpersEndOnSigterm) {
  if (!FileExists(HostProgramPath())) GTEST_SKIP() << "no " << HostProgramPath();
  ASSERT_TRUE(StartServer(48000));
  const std::string home = MakeTestDir("helpers");
  std::filesystem::create_directories(home + "/Brenvil");
  WriteFileAtomic(home + "/Brenvil/Brenvil.ini", "[Audio]\r\nDriver=Jack\r\n[MIDI]\r\nDevice=-\r\n");
  struct THelpers {
    std::vector<std::pair<std::string, pid_t>> List;
    ~THelpers() {
      for (const auto& h : List) kill(h.second, SIGKILL);  // one that outlived its SIGTERM
    }
  } helpers;
  TProgramRun run;
  ASSERT_TRUE(run.Start(home, {HOST_SPAWN_SYNTH}, HostProgramPath()));
  const char* const ways[] = {"spawn", "fork", "audio"};
  for (int i = 0; i < 600 && helpers.List.size() < std::size(ways); ++i) {
    SleepMs(50);
    std::ifstream in(home + "/helpers");
    std::string how;
    long pid = 0;
    helpers.List.clear();
    while (in >> how >> pid) helpers.List.emplace_back(how, static_cast<pid_t>(pid));
    if (run.WaitExit(0)) break;
  }
  ASSERT_EQ(helpers.List.size(), std::size(ways)) << run.ErrorText();
  for (const auto& [how, pid] : helpers.List) {
    SCOPED_TRACE(how);
    EXPECT_NE(std::find(std::begin(ways), std::end(ways), how), std::end(ways));
    EXPECT_TRUE(WaitProcessRuns(pid, "sleep", 5000));  // the fork child may be on its way
    uint64_t blocked = 0;
    ASSERT_TRUE(ProcessSignalSet(pid, "SigBlk", blocked));
    EXPECT_EQ(blocked & (SignalBit(SIGINT) | SignalBit(SIGTERM)), 0u) << std::hex << blocked;
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_TRUE(WaitProcessEnded(pid, 5000));
  }
  ASSERT_TRUE(run.Signal(SIGTERM));
  ASSERT_TRUE(run.WaitExit(10000));
  EXPECT_EQ(run.ExitCode(), 0) << run.ErrorText();
}

// The delivered host without a display, the JACK server going away while
// it plays: the message once on standard error, the host goes on until it
// is told to end and then ends normally (exit status 0, the window
// position written).
TEST_F(HostJack, ServerShutdownIsToldOnceAndTheHostGoesOn) {
  if (!FileExists(HostProgramPath())) GTEST_SKIP() << "no " << HostProgramPath();
  ASSERT_TRUE(StartServer(48000));
  const std::string home = MakeTestDir("host-jack-shutdown");
  const std::string ini = home + "/Brenvil/Brenvil.ini";
  std::filesystem::create_directories(home + "/Brenvil");
  WriteFileAtomic(ini, "[Audio]\r\nDriver=Jack\r\n[MIDI]\r\nDevice=-\r\n");
  ResetPluginLog("nochunks");
  TProgramRun run;
  ASSERT_TRUE(run.Start(home, {HOST_TEST_SYNTH}, HostProgramPath()));
  {
    TJackTestClient tester;
    ASSERT_TRUE(tester.Open());
    const std::string output = HostProductName + ":Output1";
    for (int i = 0; i < 400 && !jack_port_by_name(tester.Client(), output.c_str()); ++i) SleepMs(25);
    ASSERT_NE(jack_port_by_name(tester.Client(), output.c_str()), nullptr) << run.ErrorText();
    ASSERT_TRUE(WaitForConnection(tester.Client(), output, "system:playback_1")) << run.ErrorText();
  }
  SleepMs(300);
  EXPECT_EQ(run.ErrorCount(JackShutdownMessage), 0);
  Server->Stop();
  ASSERT_TRUE(run.WaitForError(JackShutdownMessage, 10000)) << run.ErrorText();
  EXPECT_FALSE(run.WaitExit(1500)) << run.ErrorText();
  ASSERT_TRUE(run.Signal(SIGTERM));
  ASSERT_TRUE(run.WaitExit(10000));
  EXPECT_EQ(run.ExitCode(), 0) << run.ErrorText();
  EXPECT_EQ(run.ErrorCount(JackShutdownMessage), 1) << run.ErrorText();
  const TMemIniFile saved(ini);
  EXPECT_TRUE(saved.ValueExists("HostTestSynth.Form", "Left"));
  EXPECT_GE(FindLogLine(PluginLog(), "1 0 0"), 0);  // effClose at the normal end
}

// Our own plug-in: its engine server (the standalone program beside it)
// plays the note once its warm-up is over.  The plug-in and its server
// use a shared-memory key of this test's own, removed afterwards.
TEST_F(HostJack, OwnPluginPlaysThroughItsServer) {
  const char* outDir = std::getenv("MORLIX_OUT_DIR");
  const std::string dir = outDir ? outDir : ".";
  const std::string plugin = dir + "/Morlix" + std::to_string(MORLIX_BITS) + ".so";
  const std::string server = dir + "/Morlix" + std::to_string(MORLIX_BITS);
  if (!FileExists(plugin) || !FileExists(server)) GTEST_SKIP() << "no " << plugin;
  const int32_t key = 0x4C000000 + (static_cast<int32_t>(getpid()) & 0xFFFFF) * 16;
  const std::string config = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Morlix";
  std::filesystem::create_directories(config);
  std::ofstream(config + "/Morlix.ini", std::ios::binary) << "[Server]\r\nKey=" << key << "\r\n";
  struct TSegments {
    int32_t Key;
    ~TSegments() {
      for (int32_t k = Key; k < Key + 16; ++k) {
        const int id = shmget(k, 0, 0);
        if (id != -1) shmctl(id, IPC_RMID, nullptr);
      }
    }
  } segments{key};
  ASSERT_TRUE(StartServer(48000));
  const TPlayed played = PlayThroughHost(plugin, true);
  EXPECT_EQ(played.Result, THostResult::hrRan);
  const std::vector<float>& out = played.Sound;
  ASSERT_GT(out.size(), 24000u);
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
  EXPECT_GT(PeakLevel(out.data(), out.size()), 0.001);
  EXPECT_NEAR(PitchAfter(out, 4800, 48000), 440.0, 4.4);
}

}  // namespace
