// The back-end base: settings and their clamps, the driver factory, the
// channel buffers, the output decimator, the main loop and the stop
// signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <thread>

#include "audio/AlsaUnit.h"
#include "audio/AudioUnit.h"
#include "audio/JackUnit.h"
#include "audio/PortUnit.h"
#include "tests/audio/AudioTestSupport.h"

namespace {

using AudioUnit::TDownsampler;

// Each test starts and ends with reset back-end state, and with the fixture's engine installed as
// AudioEngine.
class AudioUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAudioState();
    AudioEngine = &Engine;
  }
  void TearDown() override { ResetAudioState(); }
  // A throwaway XAudio reads the settings. The values land in the globals and in the installed
  // engine, which is where the tests check them.
  void ReadSettings(const std::string& text) {
    TMemIniFile file("");
    file.SetText(text);
    XAudio audio;
    audio.ReadSettings(file);
  }
  TTestEngine Engine;
};

struct TRateCase {
  const char* Text;
  int32_t Device;
  float Engine;
};

TEST_F(AudioUnitTest, SampleRatesAndOversampling) {
  // Each case gives the text, the expected device rate and the expected engine rate. Zero,
  // negative and unparsable rates fall back to 44100; oversampling doubles 48000 to 96000 but
  // leaves 96000 as it is.
  const TRateCase cases[] = {
      {"[Audio]\r\n", 44100, 44100},
      {"[Audio]\r\nSampleRate=0\r\n", 44100, 44100},
      {"[Audio]\r\nSampleRate=-5\r\n", 44100, 44100},
      {"[Audio]\r\nSampleRate=48000\r\nOversample=1\r\n", 48000, 96000},
      {"[Audio]\r\nSampleRate=96000\r\nOversample=1\r\n", 96000, 96000},
      {"[Audio]\r\nSampleRate=4000\r\n", 4000, 8192},
      {"[Audio]\r\nSampleRate=junk\r\n", 44100, 44100},
  };
  for (const auto& c : cases) {
    // Each case is reset because keys that are absent keep their current values. The reset also
    // removes the engine, so it is installed again.
    ResetAudioState();
    AudioEngine = &Engine;
    ReadSettings(c.Text);
    EXPECT_EQ(DeviceSampleRate, c.Device) << c.Text;
    EXPECT_EQ(Engine.SampleRate.load(), c.Engine) << c.Text;
    EXPECT_EQ(Engine.DelayLineFrames.load(), int32_t(c.Engine)) << c.Text;
  }
}

TEST_F(AudioUnitTest, SleepsChannelsAndTempo) {
  // Sleep=0 rises to 1000 ns for both the audio and the engine sleep. Inputs=5 is cut to MaxInputs
  // (2), and Outputs=1 reads back as 2.
  ReadSettings("[Audio]\r\nSleep=0\r\nInputs=5\r\nOutputs=1\r\n[Engine]\r\nSleep=0\r\n");
  EXPECT_EQ(SleepSeconds, 0);
  EXPECT_EQ(SleepNanoseconds, 1000);
  EXPECT_EQ(Engine.EngineSleepNs.load(), 1000);
  EXPECT_EQ(NumInputs, 2);
  EXPECT_EQ(NumOutputs, 2);

  // A sleep of more than a second keeps the nanoseconds below one second.
  ReadSettings("[Audio]\r\nSleep=2500000\r\nInputs=-3\r\n");
  // 2500000 splits into 2 s and 500000000 ns, so Sleep counts microseconds here. Without an
  // [Engine] Sleep key, the engine sleep becomes 1000000 ns rather than keeping the earlier 1000.
  EXPECT_EQ(SleepSeconds, 2);
  EXPECT_EQ(SleepNanoseconds, 500000000);
  // A negative input count clamps to 0.
  EXPECT_EQ(NumInputs, 0);
  EXPECT_EQ(Engine.EngineSleepNs.load(), 1000000);

  // The host's limits.
  MaxInputs = 4;
  MaxOutputs = 10;
  // With the raised limits, 8 outputs pass through while 5 inputs still clamp to 4.
  ReadSettings("[Audio]\r\nOutputs=8\r\nInputs=5\r\n");
  EXPECT_EQ(NumOutputs, 8);
  EXPECT_EQ(NumInputs, 4);

  // Tempo=-1 turns on following the MIDI clock and gives the engine 125.
  ReadSettings("[MIDI]\r\nTempo=-1\r\n");
  EXPECT_EQ(FollowClock, 1);
  EXPECT_EQ(Engine.Tempo.load(), 125.0f);
  // A fixed tempo turns the clock following off, and a negative smoothing clamps to 0.
  ReadSettings("[MIDI]\r\nTempo=90\r\nTempoSmooth=-2\r\n");
  EXPECT_EQ(FollowClock, 0);
  EXPECT_EQ(Engine.Tempo.load(), 90.0f);
  EXPECT_EQ(TempoSmoothing, 0.0f);
  ReadSettings("[MIDI]\r\nTempoSmooth=0.5\r\n");
  EXPECT_EQ(TempoSmoothing, 0.5f);
  // At 1 or above the average would grow without bound.
  ReadSettings("[MIDI]\r\nTempoSmooth=3\r\n");
  EXPECT_EQ(TempoSmoothing, MaxTempoSmoothing);
}

TEST_F(AudioUnitTest, KeysDefaultToTheirCurrentValues) {
  // The first read sets the keys; the second read, with an empty [Audio] section, shows that they
  // keep those values.
  ReadSettings("[Audio]\r\nDevice=hw:1,0\r\nWarmUp=7\r\nOutputs=2\r\n[MIDI]\r\nDevice=hw:2\r\n");
  ReadSettings("[Audio]\r\n");
  EXPECT_EQ(AudioDeviceName, "hw:1,0");
  EXPECT_EQ(WarmUpPasses, 7);
  // [MIDI] Device has a fixed default.
  EXPECT_EQ(MidiDeviceName, "");
}

TEST_F(AudioUnitTest, DriverNames) {
  struct TCase {
    const char* Text;
    const char* Kind;  // "alsa", "jack", "port" or nullptr
  } cases[] = {
      {"", "alsa"},
      {"[Audio]\r\nDriver=alsa\r\n", "alsa"},
      {"[Audio]\r\nDriver=jack\r\n", "jack"},
      {"[Audio]\r\nDriver=JACK\r\n", "jack"},
      {"[Audio]\r\nDriver=Port\r\n", "port"},
      {"[Audio]\r\nDriver=portaudio\r\n", "port"},
      {"[Audio]\r\nDriver=PortAudio\r\n", "port"},
      {"[Audio]\r\nDriver=Pulse\r\n", nullptr},
  };
  for (const auto& c : cases) {
    // A fresh capture per case starts each case with no texts.
    TErrorCapture errors;
    TMemIniFile file("");
    file.SetText(c.Text);
    auto audio = CreateAudio(file);
    if (!c.Kind) {
      EXPECT_EQ(audio, nullptr);
      EXPECT_TRUE(errors.Has("Invalid audio driver: Pulse"));
    } else if (std::string(c.Kind) == "alsa") {
      EXPECT_NE(dynamic_cast<XAlsaAudio*>(audio.get()), nullptr) << c.Text;
    } else if (std::string(c.Kind) == "jack") {
      EXPECT_NE(dynamic_cast<XJackAudio*>(audio.get()), nullptr) << c.Text;
    } else {
      EXPECT_NE(dynamic_cast<XPortAudio*>(audio.get()), nullptr) << c.Text;
      EXPECT_TRUE(errors.Texts().empty()) << c.Text;
    }
  }
}

TEST_F(AudioUnitTest, JackSettings) {
  TMemIniFile file("");
  file.SetText("[Audio]\r\nDriver=Jack\r\n");
  // With no [Jack] section the defaults apply; the second file replaces them.
  auto audio = CreateAudio(file);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(JackClientNameSetting, "Morlix");
  EXPECT_EQ(JackServerNameSetting, "");
  file.SetText("[Audio]\r\nDriver=Jack\r\n[Jack]\r\nClientName=Synth\r\nServerName=studio\r\n");
  audio = CreateAudio(file);
  EXPECT_EQ(JackClientNameSetting, "Synth");
  EXPECT_EQ(JackServerNameSetting, "studio");
}

TEST_F(AudioUnitTest, ChannelBuffers) {
  XAudio audio;
  // The argument is bytes per channel: 256 floats × 4 bytes = 1024. Every input and output up to
  // the host maximum gets a buffer, the slot after the last output is null, and the buffers are
  // 16-byte aligned and zeroed.
  ASSERT_TRUE(AllocateAudioBuffers(0));
  EXPECT_EQ(AudioBufferBytes, 0);
  ASSERT_TRUE(AllocateAudioBuffers(256 * 4));
  EXPECT_EQ(AudioBufferBytes, 1024);
  for (int i = 0; i < MaxOutputs; ++i) ASSERT_NE(OutputBuffers[i], nullptr);
  for (int i = 0; i < MaxInputs; ++i) ASSERT_NE(InputBuffers[i], nullptr);
  EXPECT_EQ(OutputBuffers[MaxOutputs], nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(OutputBuffers[0]) % 16, 0u);
  EXPECT_EQ(OutputBuffers[0][255], 0.0f);
  // Every buffer is its own: writing one leaves the neighbours alone.
  OutputBuffers[0][255] = 3.0f;
  EXPECT_EQ(OutputBuffers[1][0], 0.0f);
  float* kept = OutputBuffers[0];
  // Allocating again at the same size keeps the buffers and their contents.
  ASSERT_TRUE(AllocateAudioBuffers(256 * 4));
  EXPECT_EQ(OutputBuffers[0], kept);
  EXPECT_EQ(OutputBuffers[0][255], 3.0f);
  OversampleOn = 1;
  // With oversampling the size doubles to 2048 bytes (512 floats), and the last float reads 0.
  ASSERT_TRUE(AllocateAudioBuffers(256 * 4));
  EXPECT_EQ(AudioBufferBytes, 2048);
  EXPECT_EQ(OutputBuffers[0][511], 0.0f);
}

// A scalar model of the decimator: six allpass sections per path.
struct TModelPath {
  double X1[6] = {}, X2[6] = {}, Y1[6] = {}, Y2[6] = {};
  // Each section computes y = c·(x − y[n−2]) + x[n−2] and feeds y into the next, through six
  // sections in a row.
  double Step(const double* c, double x) {
    for (int k = 0; k < 6; ++k) {
      const double y = c[k] * (x - Y2[k]) + X2[k];
      X2[k] = X1[k];
      X1[k] = x;
      Y2[k] = Y1[k];
      Y1[k] = y;
      x = y;
    }
    return x;
  }
};

TEST(DownsampleTest, MatchesTheScalarModel) {
  const double a[6] = {0.0366815031, 0.274631768, 0.561098993, 0.769741833, 0.892260790, 0.962094545};
  const double b[6] = {0.136547625, 0.423138618, 0.677540064, 0.839889646, 0.931541979, 0.987816393};
  TDownsampler d;
  InitDownsampler(d);
  TModelPath pathA[2], pathB[2];
  uint32_t seed = 12345;
  for (int i = 0; i < 2000; ++i) {
    float in[2][2];
    for (auto& ch : in)
      for (float& v : ch) {
        // Pseudo-random stereo input, each value in [-1, 1).
        seed = seed * 1664525u + 1013904223u;
        v = float(int32_t(seed) / 2147483648.0);
      }
    float left, right;
    Downsample(d, left, right, in[0], in[1]);
    double expect[2];
    for (int ch = 0; ch < 2; ++ch) {
      // Both paths step on both samples of the pair in order, as the decimator does. The output
      // averages path B's result after the first sample with path A's after the second.
      const double evenB = pathB[ch].Step(b, in[ch][0]);
      pathA[ch].Step(a, in[ch][0]);
      pathB[ch].Step(b, in[ch][1]);
      const double oddA = pathA[ch].Step(a, in[ch][1]);
      expect[ch] = 0.5 * (evenB + oddA);
    }
    // The float decimator is checked against the double model within 1e-4. ASSERT stops at the
    // first failing sample, and its index i is printed.
    ASSERT_NEAR(left, expect[0], 1e-4) << i;
    ASSERT_NEAR(right, expect[1], 1e-4) << i;
  }
}

TEST(DownsampleTest, ConstantAndAlternatingInputs) {
  TDownsampler d;
  InitDownsampler(d);
  float left = 0, right = 0;
  // After settling, a constant input comes out at unit gain.
  for (int i = 0; i < 4000; ++i) {
    const float l[2] = {0.25f, 0.25f}, r[2] = {-0.5f, -0.5f};
    Downsample(d, left, right, l, r);
  }
  EXPECT_NEAR(left, 0.25f, 1e-4);
  EXPECT_NEAR(right, -0.5f, 1e-4);
  // The state is re-initialised so the alternating part starts fresh. An input of +1, −1 at the
  // doubled rate is removed.
  InitDownsampler(d);
  for (int i = 0; i < 4000; ++i) {
    const float s[2] = {1.0f, -1.0f};
    Downsample(d, left, right, s, s);
  }
  EXPECT_NEAR(left, 0.0f, 1e-4);
  EXPECT_NEAR(right, 0.0f, 1e-4);
}

TEST_F(AudioUnitTest, DownsampleOutputsInPlace) {
  XAudio audio;
  OversampleOn = 1;
  // 128 oversampled frames per channel become 64, written over the start of the same buffers. The
  // input is filled only once; after 100 blocks the output has settled to 1 at the first and last
  // frame.
  ASSERT_TRUE(AllocateAudioBuffers(64 * 4));
  for (int i = 0; i < 128; ++i) OutputBuffers[0][i] = OutputBuffers[1][i] = 1.0f;
  for (int n = 0; n < 100; ++n) DownsampleOutputs(64);
  EXPECT_NEAR(OutputBuffers[0][63], 1.0f, 1e-3);
  EXPECT_NEAR(OutputBuffers[1][0], 1.0f, 1e-3);
}

// ---------------------------------------------------------------- main loop

std::atomic<int> Passes{0};
// The pass on which WarmedUp was first seen set; 0 until then.
std::atomic<int> WarmedAtPass{0};
int StopAfter = 0;

// Application pass hook: counts the passes, records the first warmed-up pass, and stops the loop
// once StopAfter passes have run.
void CountPass() {
  const int p = ++Passes;
  if (WarmedUp.load() && WarmedAtPass.load() == 0) WarmedAtPass.store(p);
  if (p >= StopAfter) AudioStopFlag.store(1);
}

TEST_F(AudioUnitTest, MainLoopWarmsUpAndIdlesTheEditor) {
  Passes = 0;
  WarmedAtPass = 0;
  StopAfter = 250;
  WarmUpPasses = 20;
  Engine.Editor = true;
  EditorRefreshPending.store(1);
  SetApplicationPassHook(CountPass);
  XAudio audio;
  EXPECT_TRUE(audio.Run());
  // The flag is set in pass WarmUp + 1, before that pass's application work.
  EXPECT_EQ(WarmedAtPass.load(), 21);
  // Over 250 passes the editor idles twice and refreshes once. The engine is locked during the
  // refresh and unlocked afterwards, and the pending flag is cleared.
  EXPECT_EQ(Engine.IdleCalls.load(), 2);
  EXPECT_EQ(Engine.UpdateCalls.load(), 1);
  EXPECT_TRUE(Engine.UpdateLocked.load());
  EXPECT_EQ(Engine.LockDepth.load(), 0);
  EXPECT_EQ(EditorRefreshPending.load(), 0);
  EXPECT_EQ(AudioStopFlag.load(), 1);
}

TEST_F(AudioUnitTest, ServerBusySkipsTheWindowWork) {
  Passes = 0;
  // While the server is busy the application pass never runs, so only the stopper thread can end
  // the loop, after 150 ms.
  ServerBusy.store(1);
  SetApplicationPassHook(CountPass);
  std::thread stopper([] {
    SleepMs(150);
    AudioStopFlag.store(1);
  });
  XAudio audio;
  EXPECT_TRUE(audio.Run());
  stopper.join();
  EXPECT_EQ(Passes.load(), 0);
}

// The main form reports itself closed from the fifth pass on.
bool MainClosed() { return Passes.load() >= 5; }

TEST_F(AudioUnitTest, ClosingTheMainWindowEndsTheLoop) {
  Passes = 0;
  // StopAfter is out of reach, so only the closed-form hook can end the loop, and it does so right
  // after pass 5.
  StopAfter = 1 << 30;
  SetApplicationPassHook(CountPass);
  SetMainFormClosedHook(MainClosed);
  XAudio audio;
  EXPECT_TRUE(audio.Run());
  EXPECT_EQ(Passes.load(), 5);
  EXPECT_EQ(AudioStopFlag.load(), 1);
}

// The audio thread: started with its stack, stopped by the flag, joined.
std::atomic<int> ThreadLoops{0};
// Set as the thread body's last step, after it sees the stop flag.
std::atomic<bool> ThreadLeft{false};
std::size_t ThreadStack = 0;

class XThreadAudio : public XAudio {
 public:
  bool Run() override { return RunMainLoop(Body); }
  // Reads its own stack size with pthread_getattr_np, then polls the stop flag every millisecond.
  static void Body(XAudio*) {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &ThreadStack);
    pthread_attr_destroy(&attr);
    while (AudioStopFlag.load() == 0) {
      ++ThreadLoops;
      SleepMs(1);
    }
    ThreadLeft = true;
  }
  static void Throwing(XAudio*) { throw std::runtime_error("render failed"); }
};

void StopAfterTenPasses() {
  // Pass hook that stops the loop on the tenth pass.
  if (++Passes >= 10) AudioStopFlag.store(1);
}

TEST_F(AudioUnitTest, AudioThreadIsJoinedAfterItLeftItsLoop) {
  Passes = 0;
  ThreadLoops = 0;
  ThreadLeft = false;
  SetApplicationPassHook(StopAfterTenPasses);
  XThreadAudio audio;
  EXPECT_TRUE(audio.Run());
  // Run returns only after the join: the thread's last statement ran.
  EXPECT_TRUE(ThreadLeft.load());
  // The thread got at least the requested stack, and AudioThreadStarted is cleared once the thread
  // is joined.
  EXPECT_GE(ThreadStack, AudioThreadStackBytes);
  EXPECT_FALSE(AudioThreadStarted);
}

class XThrowingAudio : public XAudio {
 public:
  bool Run() override { return RunMainLoop(XThreadAudio::Throwing); }
};

// The body throws at once, yet the main loop still runs its ten passes and Run returns true.
TEST_F(AudioUnitTest, AnExceptionEndsOnlyTheAudioThread) {
  Passes = 0;
  SetApplicationPassHook(StopAfterTenPasses);
  XThrowingAudio audio;
  EXPECT_TRUE(audio.Run());
  EXPECT_EQ(Passes.load(), 10);
}

// A thread that never looks at the flag is cancelled after its second and
// joined; the main loop still returns.
std::atomic<bool> HungStarted{false};
// The body ignores the stop flag; only cancellation ends it, and its sleeps give cancellation a
// point to act on.
class XHungAudio : public XAudio {
 public:
  bool Run() override { return RunMainLoop(Body); }
  static void Body(XAudio*) {
    HungStarted = true;
    for (;;) SleepMs(1);
  }
};

TEST_F(AudioUnitTest, AThreadThatDoesNotLeaveIsCancelled) {
  Passes = 0;
  HungStarted = false;
  SetApplicationPassHook(StopAfterTenPasses);
  XHungAudio audio;
  EXPECT_TRUE(audio.Run());
  EXPECT_TRUE(HungStarted.load());
  EXPECT_FALSE(AudioThreadStarted);
}

class TThrowingEditorEngine : public TTestEngine {
 public:
  // Counts the refresh through the base engine first, so the lock state is recorded, then throws.
  void EditorUpdate() override {
    TTestEngine::EditorUpdate();
    throw std::runtime_error("update failed");
  }
};

TEST_F(AudioUnitTest, AFailingEditorRefreshUnlocksAndKeepsTheFlag) {
  TThrowingEditorEngine engine;
  engine.Editor = true;
  AudioEngine = &engine;
  EditorRefreshPending.store(1);
  ThreadLeft = false;
  XThreadAudio audio;
  // The exception leaves Run. The lock depth is back at 0 and the pending flag is still 1.
  EXPECT_THROW(audio.Run(), std::runtime_error);
  EXPECT_EQ(engine.UpdateCalls.load(), 1);
  EXPECT_EQ(engine.LockDepth.load(), 0);
  EXPECT_EQ(EditorRefreshPending.load(), 1);
  // The audio thread was stopped and joined on the way out.
  EXPECT_EQ(AudioStopFlag.load(), 1);
  EXPECT_TRUE(ThreadLeft.load());
}

TEST_F(AudioUnitTest, RatesThatAreNotFiniteAndPositiveAreRefused) {
  Engine.SampleRate = 48000;
  // Zero, negative, NaN and infinite rates are refused and leave the engine's rate as it was.
  // 192000 is applied with a delay line of 96000 frames.
  for (double bad : {0.0, -44100.0, std::nan(""), HUGE_VAL}) {
    EXPECT_FALSE(ApplyEngineSampleRate(bad)) << bad;
    EXPECT_EQ(Engine.SampleRate.load(), 48000.0f);
  }
  EXPECT_TRUE(ApplyEngineSampleRate(192000));
  EXPECT_EQ(Engine.SampleRate.load(), 192000.0f);
  EXPECT_EQ(Engine.DelayLineFrames.load(), 96000);
}

// The JACK callbacks without a server.
TEST_F(AudioUnitTest, JackRateAndBufferCallbacks) {
  // The callbacks are called with a null argument. With oversampling the engine gets twice the
  // device rate (44100 gives 88200), and the rate change makes the engine play notes once.
  XAudio audio;
  OversampleOn = 1;
  EXPECT_EQ(JackSampleRate(44100, nullptr), 0);
  EXPECT_EQ(DeviceSampleRate, 44100);
  EXPECT_EQ(Engine.SampleRate.load(), 88200.0f);
  EXPECT_EQ(Engine.DelayLineFrames.load(), 88200);
  EXPECT_EQ(Engine.PlayNoteCalls.load(), 1);
  // A rate of 0 is refused.
  EXPECT_EQ(JackSampleRate(0, nullptr), 0);
  EXPECT_EQ(DeviceSampleRate, 44100);
  EXPECT_EQ(Engine.SampleRate.load(), 88200.0f);

  // 128 device frames give a 256-frame engine block and 1024 bytes per buffer (256 floats × 4). A
  // size of 0 returns -1 and keeps the buffers.
  EXPECT_EQ(JackBufferSize(128, nullptr), 0);
  EXPECT_EQ(Engine.BlockSize.load(), 256);  // the engine renders 2n frames
  EXPECT_EQ(AudioBufferBytes, 1024);
  EXPECT_EQ(JackBufferSize(0, nullptr), -1);
  EXPECT_EQ(AudioBufferBytes, 1024);
}

}  // namespace

// In a child process: the first stop signal asks for the normal end (the
// stop flag and the modal stop request, the process goes on); the second
// one ends the process by that signal.
TEST(StopSignalTest, FirstAsksForTheEndSecondEndsAtOnce) {
  const struct {
    int First, Second;
  } cases[] = {{SIGTERM, SIGINT}, {SIGINT, SIGINT}, {SIGINT, SIGTERM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.First);
    // Each case runs in a fresh child, so the handlers and signals stay out of the test process.
    // The parent only reads how the child ended.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      AudioStopFlag = 0;
      InstallStopSignalHandlers();
      // The exit codes tell the failures apart: 2 means a stop was flagged before any signal, 3
      // means the first signal was not seen within about 5 s, and 4 means the second signal did
      // not end the process.
      if (StopSignalReceived()) _exit(2);
      // Sent to the process, as a user or a session manager does; the
      // handler runs on the signal thread, so the flags come a little later.
      const auto waitFor = [](const auto& done) {
        // Polls up to 5000 times, 1 ms apart, then checks once more.
        for (int i = 0; i < 5000 && !done(); ++i) usleep(1000);
        return done();
      };
      kill(getpid(), c.First);
      if (!waitFor([] { return StopSignalReceived() && AudioStopFlag.load() == 1; })) _exit(3);
      kill(getpid(), c.Second);
      // Waits the full 5 s for the second signal to kill the child.
      waitFor([] { return false; });
      _exit(4);  // still running
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // On failure, the exit code printed shows which step in the child went wrong.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.Second);
  }
}
