// The delivered program with [Audio] Driver=PortAudio, playing through
// PortAudio's JACK host API on a private JACK dummy server.  No MIDI device
// exists here, so the note comes from the patch: its PlayNote 69 sounds
// A4 (440 Hz) from the start.  Headless, the device dialog counts as
// cancelled, so the configured devices play.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/IniFile.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/standalone/ProgramTestSupport.h"
#include "tests/support/TestHome.h"

namespace {

// A patch of engine defaults that holds note 69 for ever.
std::string WritePlayNotePatch(const std::string& home) {
  const std::string path = home + "/A4.nv";
  WriteFileAtomic(path, "[Voice]\r\nPlayNote=69\r\n");
  return path;
}

// The configuration: PortAudio on JACK's "system" device, the stored
// engine state naming the patch.
void WriteProgramConfig(const std::string& home, const std::string& patch, const std::string& port) {
  WriteConfig(home, "[Audio]\r\nDriver=PortAudio\r\nSampleRate=48000\r\nWarmUp=50\r\n[PortAudio]\r\n" + port +
                        "[Editor]\r\nAutoConfigSave=1\r\n");
  WritePatchChunk(home, patch);
}

class StandalonePortJackTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Jack.Start()); }
  // Starts the program and connects PortAudio's two outputs to the
  // tester's inputs; fails (or skips without an engine) when the ports do
  // not come within 15 s.
  void StartWired(TProgramRun& run, const std::string& home, TJackTestClient& tester) {
    ASSERT_TRUE(tester.Open());
    ASSERT_TRUE(run.Start(home));
    std::vector<std::string> ports;
    for (int i = 0; i < 1500 && ports.size() != 2 && !run.WaitExit(0); ++i) {
      SleepMs(10);
      ports = PortAudioOutputPorts(tester.Client());
    }
    if (ports.size() != 2) {
      run.WaitExit(2000);
      if (run.NoEngine()) GTEST_SKIP() << "the synthesizer engine is not part of this build";
      FAIL() << run.ErrorText();
    }
    ASSERT_TRUE(tester.Connect(ports[0], tester.PortName("in_1")));
    ASSERT_TRUE(tester.Connect(ports[1], tester.PortName("in_2")));
    SleepMs(500);
  }
  TJackServer Jack;
};

TEST_F(StandalonePortJackTest, PlayNoteSoundsThroughPortAudio) {
  const std::string home = MakeTestDir("port-program");
  const std::string patch = WritePlayNotePatch(home);
  // Reset asks for the dialog; without a display it counts as cancelled.
  WriteProgramConfig(home, patch, "AudioDevice=system\r\nInputDevice=-\r\nMidiDevice=\r\nReset=1\r\n");
  TJackTestClient tester;
  TProgramRun run;
  StartWired(run, home, tester);
  if (IsSkipped() || HasFatalFailure()) return;
  tester.StartRecording();
  SleepMs(1000);
  for (int channel = 0; channel < 2; ++channel) {
    const std::vector<float> sound = tester.Recorded(channel);
    ASSERT_GT(sound.size(), 24000u);
    for (float v : sound) ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(PeakLevel(sound.data(), sound.size()), 0.01) << channel;
    EXPECT_NEAR(MeasurePitch(sound.data(), sound.size(), 48000.0), 440.0, 4.4) << channel;
  }
  ASSERT_TRUE(run.Signal(SIGTERM));
  ASSERT_TRUE(run.WaitExit(10000));
  EXPECT_EQ(run.ExitCode(), 0) << run.ErrorText();
  for (const char* message : {"Error loading", "Error opening", "Error starting"})
    EXPECT_EQ(run.ErrorText().find(message), std::string::npos) << run.ErrorText();
  const TMemIniFile saved(ConfigFile(home));
  EXPECT_FALSE(saved.ValueExists("PortAudio", "Reset"));
  EXPECT_EQ(saved.ReadString("PortAudio", "AudioDevice", ""), "system");
  EXPECT_TRUE(saved.SectionExists("Data"));
}

// JACK's "system" device without [Audio] SampleRate: the default 44100
// against the server's 48000 fails the open.  The message says why (in
// PortAudio's words) with both rates; exit status 1, nothing saved.
TEST_F(StandalonePortJackTest, RateMismatchIsToldWithItsReason) {
  const std::string home = MakeTestDir("port-rate");
  const std::string patch = WritePlayNotePatch(home);
  WriteConfig(home,
              "[Audio]\r\nDriver=PortAudio\r\nWarmUp=50\r\n[PortAudio]\r\nAudioDevice=system\r\n"
              "InputDevice=-\r\nMidiDevice=-\r\n[Editor]\r\nAutoConfigSave=1\r\n");
  WritePatchChunk(home, patch);
  const std::string before = ReadConfig(home);
  TProgramRun run;
  ASSERT_TRUE(run.Start(home));
  ASSERT_TRUE(run.WaitExit(20000));
  if (run.NoEngine()) GTEST_SKIP() << "the synthesizer engine is not part of this build";
  EXPECT_EQ(run.ExitCode(), 1);
  const std::string text = run.ErrorText();
  const std::size_t at = text.find("Error opening PortAudio stream: ");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string message = text.substr(at, text.find('\n', at) - at);
  for (const char* part : {"Invalid sample rate", "44100 Hz", "48000 Hz"})
    EXPECT_NE(message.find(part), std::string::npos) << part << " in " << message;
  EXPECT_EQ(ReadConfig(home), before);
}

// No PortAudio library (a file that is no PortAudio, or a configured name
// that exists nowhere, which Debian's library does not stand in for): the
// message, exit status 1, nothing saved.  No PortMidi library: the
// message, and the program plays and ends normally.
TEST_F(StandalonePortJackTest, MissingLibraries) {
  const std::string home = MakeTestDir("port-nolib");
  const std::string patch = WritePlayNotePatch(home);
  for (const char* library : {"libc.so.6", "libportaudio-nonexistent.so"}) {
    SCOPED_TRACE(library);
    WriteProgramConfig(home, patch,
                       std::string("AudioLibrary=") + library + "\r\nAudioDevice=system\r\nInputDevice=-\r\nMidiDevice=\r\n");
    const std::string before = ReadConfig(home);
    TProgramRun run;
    ASSERT_TRUE(run.Start(home));
    ASSERT_TRUE(run.WaitExit(20000));
    if (run.NoEngine()) GTEST_SKIP() << "the synthesizer engine is not part of this build";
    EXPECT_EQ(run.ExitCode(), 1);
    EXPECT_NE(run.ErrorText().find("Error loading PortAudio library"), std::string::npos) << run.ErrorText();
    EXPECT_EQ(ReadConfig(home), before);
  }

  for (const char* library : {"libc.so.6", "libportmidi-nonexistent.so"}) {
    SCOPED_TRACE(library);
    WriteProgramConfig(home, patch,
                       std::string("MidiLibrary=") + library + "\r\nAudioDevice=system\r\nInputDevice=-\r\nMidiDevice=\r\n");
    TJackTestClient tester;
    TProgramRun run;
    StartWired(run, home, tester);
    if (HasFatalFailure()) return;
    tester.StartRecording();
    SleepMs(500);
    const std::vector<float> sound = tester.Recorded(0);
    EXPECT_NEAR(MeasurePitch(sound.data(), sound.size(), 48000.0), 440.0, 4.4);
    ASSERT_TRUE(run.Signal(SIGTERM));
    ASSERT_TRUE(run.WaitExit(10000));
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_NE(run.ErrorText().find("Error loading PortMIDI library"), std::string::npos) << run.ErrorText();
  }
}

}  // namespace
