// The ALSA back end on a paced device: ALSA's jack plug-in over a private
// JACK dummy server.  The writer keeps pace with the server's clock, the
// sound arrives at the server with its pitch, and a rate the device does
// not grant is refused.
#include <gtest/gtest.h>

#include <cstdlib>

#include "audio/AlsaUnit.h"
#include "tests/audio/AudioTestSupport.h"

namespace {

class AlsaJackAlsaTest : public TJackSuite {
 protected:
  std::string Settings() const override { return "[Audio]\r\nDriver=ALSA\r\nDevice=plug:jack\r\nWarmUp=1\r\n"; }
};

TEST_F(AlsaJackAlsaTest, WriterKeepsPaceWithTheClock) {
  // The jack plug-in grants buffer and period times that are whole
  // server periods (256 frames, 5.333 ms) only.
  auto audio = Create("[Audio]\r\nSampleRate=48000\r\nBufferTime=21.3333\r\nFrameTime=10.6667\r\n");
  ASSERT_NE(audio, nullptr);
  Engine.Note.store(69);
  TJackTestClient tester;
  ASSERT_TRUE(tester.Open());
  int64_t rendered = 0, elapsed = 0;
  std::vector<float> heard;
  const bool ok = RunWithScenario(*audio, [&] {
    // The plug-in's client (named after the program) appears once the
    // stream has started; its first port is "out_000".
    const char** ports = nullptr;
    for (int i = 0; i < 3000; ++i) {
      ports = jack_get_ports(tester.Client(), ":out_000$", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
      if (ports && ports[0]) break;
      if (ports) jack_free(ports);
      ports = nullptr;
      SleepMs(1);
    }
    if (!ports) return;
    // Its ports exist a little before it is active.
    for (int i = 0; i < 2000 && !tester.Connect(ports[0], tester.PortName("in_1")); ++i) SleepMs(1);
    jack_free(ports);
    SleepMs(300);
    const int64_t r0 = Engine.FramesRendered.load();
    const jack_nframes_t f0 = jack_frame_time(tester.Client());
    tester.StartRecording();
    SleepMs(1000);
    rendered = Engine.FramesRendered.load() - r0;
    elapsed = int64_t(jack_frame_time(tester.Client()) - f0);
    heard = tester.Recorded(0);
  });
  EXPECT_TRUE(ok);
  ASSERT_GT(elapsed, 24000);
  // Paced: within 10% of the server's frames (an unpaced writer renders
  // many times more, a stalled one far less); the slack covers the device
  // buffer, the period rendered ahead and the sampling of both counters.
  EXPECT_NEAR(double(rendered), double(elapsed), 0.1 * double(elapsed));
  ASSERT_GE(heard.size(), 24000u);
  EXPECT_NEAR(MeasurePitch(heard.data() + 4800, heard.size() - 4800, 48000.0), 440.0, 4.4);
}

TEST_F(AlsaJackAlsaTest, ARateTheDeviceDoesNotGrantIsRefused) {
  TErrorCapture errors;
  auto audio = Create("[Audio]\r\nSampleRate=44100\r\nResample=0\r\n");
  ASSERT_NE(audio, nullptr);
  EXPECT_FALSE(audio->Run());
  EXPECT_EQ(errors.Texts(), std::vector<std::string>{"Error setting ALSA audio sample rate"});
}

}  // namespace
