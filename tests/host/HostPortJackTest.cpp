// The host with [Audio] Driver=PortAudio, playing through PortAudio's JACK
// host API on a private JACK dummy server.  PortMidi has no device here,
// so the plug-in is one that sounds without MIDI: the tone plug-in's
// 440 Hz sine, recorded from PortAudio's output ports.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "audio/AudioUnit.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/host/HostTestSupport.h"

namespace {

class HostPortJackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Jack.Start());
    UseHeadlessPlatform();
    ResetHostErrors();
    ResetAudioState();
  }
  TJackServer Jack;
};

TEST_F(HostPortJackTest, TonePluginPlaysThroughPortAudio) {
  WriteUserIni("[Audio]\r\nDriver=PortAudio\r\nSampleRate=48000\r\n[PortAudio]\r\nAudioDevice=system\r\n"
               "InputDevice=-\r\nMidiDevice=\r\n");
  TJackTestClient tester;
  ASSERT_TRUE(tester.Open());
  std::vector<float> recorded[2];
  std::thread recorder([&] {
    std::vector<std::string> ports;
    for (int i = 0; i < 1000 && ports.size() != 2; ++i) {
      SleepMs(10);
      ports = PortAudioOutputPorts(tester.Client());
    }
    if (ports.size() != 2) return;
    tester.Connect(ports[0], tester.PortName("in_1"));
    tester.Connect(ports[1], tester.PortName("in_2"));
    SleepMs(300);
    tester.StartRecording();
    SleepMs(1000);
    recorded[0] = tester.Recorded(0);
    recorded[1] = tester.Recorded(1);
  });
  XSynthesizer synth("Brenvil", std::make_unique<XEditor>());
  // The window closes after the recording (the ports may take seconds on
  // a loaded machine).
  const THostResult result = RunHostAndClose(synth, HOST_TONE_SYNTH, 8000);
  recorder.join();
  EXPECT_EQ(result, THostResult::hrRan);
  for (int c = 0; c < 2; ++c) {
    ASSERT_GT(recorded[c].size(), 24000u) << c;
    for (float v : recorded[c]) ASSERT_TRUE(std::isfinite(v));
    EXPECT_NEAR(PeakLevel(recorded[c].data(), recorded[c].size()), 0.5, 0.01) << c;
    EXPECT_NEAR(MeasurePitch(recorded[c].data(), recorded[c].size(), 48000.0), 440.0, 4.4) << c;
  }
  EXPECT_TRUE(HostErrors.empty()) << HostErrors.front();
}

// No PortAudio library: the host's run fails with the message.
TEST_F(HostPortJackTest, NoPortAudioLibrary) {
  WriteUserIni("[Audio]\r\nDriver=Port\r\n[PortAudio]\r\nAudioLibrary=libc.so.6\r\n");
  XSynthesizer synth("Brenvil", std::make_unique<XEditor>());
  EXPECT_EQ(RunHostAndClose(synth, HOST_TONE_SYNTH, 1000), THostResult::hrAudioError);
  ASSERT_EQ(HostErrors.size(), 1u);
  EXPECT_EQ(HostErrors[0], "Error loading PortAudio library");
}

}  // namespace
