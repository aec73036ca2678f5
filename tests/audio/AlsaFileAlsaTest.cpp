// The ALSA back end on ALSA's file PCM (over the null device): the raw
// output holds the held note's pitch in every sample format the settings
// offer, and the device errors are reported.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "audio/AlsaUnit.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/support/TestHome.h"

namespace {

// Each test starts from reset audio state with the fixture's TTestEngine installed as AudioEngine,
// and state is reset again afterwards so no back end setting leaks into the next test.
class AlsaFileAlsaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAudioState();
    AudioEngine = &Engine;
  }
  void TearDown() override { ResetAudioState(); }
  // The back end is built only from the given CRLF-separated settings text, through the same
  // CreateAudio the program uses.
  std::unique_ptr<XAudio> Create(const std::string& text) {
    TMemIniFile file("");
    file.SetText(text);
    return CreateAudio(file);
  }
  TTestEngine Engine;
};

// A failed stat gives 0, so the wait loops below keep waiting while the output file does not exist
// yet.
long FileSize(const std::string& name) {
  struct stat st{};
  return stat(name.c_str(), &st) == 0 ? long(st.st_size) : 0;
}

// Left-channel samples of a raw interleaved stereo file.
std::vector<float> ReadLeft(const std::string& name, int format) {
  std::ifstream in(name, std::ios::binary);
  const std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 16-bit samples take 2 bytes, while 24- and 32-bit samples take a 4-byte word; each format is
  // divided by its own full scale, so a 16-bit sample of 16384 reads as 16384 / 32767, about 0.5.
  const int bytes = format == 16 ? 2 : 4;
  const double scale = format == 16 ? 32767.0 : (format == 24 ? 8388607.0 : 2147483647.0);
  std::vector<float> left;
  // Steps one stereo frame (two samples) at a time and keeps only the first sample; a trailing
  // partial frame is dropped.
  for (std::size_t p = 0; p + 2 * bytes <= raw.size(); p += 2 * bytes) {
    int64_t v = 0;
    if (format == 16) {
      int16_t s;
      std::memcpy(&s, &raw[p], 2);
      v = s;
    } else if (format == 24) {
      EXPECT_EQ(raw[p + 3], 0) << "the top byte of an S24_LE word stays 0";
      // The three low bytes are assembled and then sign-extended from bit 23: bytes 01 00 80 give
      // 0x800001, minus 0x1000000 is -8388607.
      int32_t s = raw[p] | (raw[p + 1] << 8) | (raw[p + 2] << 16);
      if (s & 0x800000) s -= 0x1000000;
      v = s;
    } else {
      int32_t s;
      std::memcpy(&s, &raw[p], 4);
      v = s;
    }
    left.push_back(float(v / scale));
  }
  return left;
}

TEST_F(AlsaFileAlsaTest, RawOutputHoldsThePitchInEveryFormat) {
  // Each format gets fresh audio state, a fresh engine and its own directory, so no output or
  // counters carry over between formats.
  for (int format : {16, 24, 32}) {
    ResetAudioState();
    TTestEngine engine;
    AudioEngine = &engine;
    engine.Note.store(69);
    const std::string dir = MakeTestDir("file" + std::to_string(format));
    const std::string out = dir + "/out.raw";
    TErrorCapture errors;
    auto audio = Create("[Audio]\r\nDriver=ALSA\r\nDevice=file:FILE=" + out +
                        ",FORMAT=raw\r\nFormat=" + std::to_string(format) + "\r\nWarmUp=1\r\n");
    ASSERT_NE(audio, nullptr);
    // One second of stereo at 44100 frames: 176400 bytes for 16-bit and 352800 for the 4-byte
    // formats.
    const long wanted = 44100L * 2 * (format == 16 ? 2 : 4);
    const bool ok = RunWithScenario(*audio, [&] {
      // Waits at most about 10 s of 1 ms sleeps for a full second of output.
      for (int i = 0; i < 10000 && FileSize(out) < wanted; ++i) SleepMs(1);
    });
    audio.reset();  // closes the device: the file is complete
    ASSERT_TRUE(ok) << format;
    EXPECT_TRUE(errors.Texts().empty());
    // The engine's block size must equal the ALSA period size.
    EXPECT_EQ(engine.BlockSize.load(), int32_t(AlsaPeriodSize));
    const std::vector<float> left = ReadLeft(out, format);
    ASSERT_GE(left.size(), 44100u) << format;
    // The pitch tolerance is 1% of 440 Hz, and the peak level of 0.5 is held to within 0.01.
    EXPECT_NEAR(MeasurePitch(left.data(), 44100, 44100.0), 440.0, 4.4) << format;
    EXPECT_NEAR(PeakLevel(left.data(), 44100), 0.5, 0.01) << format;
  }
}

// With Oversample=1 the engine runs at twice the device rate (88200) and renders two periods of
// frames per device period, while the file is read back as 16-bit at 44100.
TEST_F(AlsaFileAlsaTest, OversamplingDecimatesToTheDeviceRate) {
  Engine.Note.store(69);
  const std::string out = MakeTestDir("oversample") + "/out.raw";
  auto audio = Create("[Audio]\r\nDevice=file:FILE=" + out + ",FORMAT=raw\r\nOversample=1\r\n");
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(Engine.SampleRate.load(), 88200.0f);
  const bool ok = RunWithScenario(*audio, [&] {
    // 44100 × 4 bytes is one second of 16-bit stereo.
    for (int i = 0; i < 10000 && FileSize(out) < 44100L * 4; ++i) SleepMs(1);
  });
  audio.reset();
  ASSERT_TRUE(ok);
  EXPECT_EQ(Engine.LastFrames.load(), 2 * int32_t(AlsaPeriodSize));
  const std::vector<float> left = ReadLeft(out, 16);
  ASSERT_GE(left.size(), 44100u);
  // Skip the decimator's settling.
  EXPECT_NEAR(MeasurePitch(left.data() + 1000, 40000, 44100.0), 440.0, 4.4);
  // The peak is allowed 0.02 here, twice the tolerance of the plain test.
  EXPECT_NEAR(PeakLevel(left.data() + 1000, 40000), 0.5, 0.02);
}

TEST_F(AlsaFileAlsaTest, DeviceErrors) {
  {
    TErrorCapture errors;
    auto audio = Create("[Audio]\r\nDevice=nosuchdevice\r\n");
    ASSERT_NE(audio, nullptr);
    // An audio device that cannot be opened makes Run fail with exactly one error text.
    EXPECT_FALSE(audio->Run());
    EXPECT_EQ(errors.Texts(), std::vector<std::string>{"Error opening ALSA audio device: nosuchdevice"});
  }
  {
    // A MIDI device that cannot be opened: reported, the audio runs on.
    ResetAudioState();
    AudioEngine = &Engine;
    TErrorCapture errors;
    const std::string out = MakeTestDir("midi") + "/out.raw";
    auto audio = Create("[Audio]\r\nDevice=file:FILE=" + out + ",FORMAT=raw\r\n[MIDI]\r\nDevice=hw:97,0\r\n");
    ASSERT_NE(audio, nullptr);
    EXPECT_TRUE(RunWithScenario(*audio, [&] {
      // 4096 bytes in the file show that the audio stream ran despite the MIDI error.
      for (int i = 0; i < 10000 && FileSize(out) < 4096; ++i) SleepMs(1);
    }));
    EXPECT_EQ(errors.Texts(), std::vector<std::string>{"Error opening ALSA MIDI device: hw:97,0"});
    // A positive ProcessCalls count shows the engine kept rendering.
    EXPECT_GT(Engine.ProcessCalls.load(), 0);
  }
  {
    // "-" names no device.
    ResetAudioState();
    TErrorCapture errors;
    MidiDeviceName = "-";
    // With "-" the open succeeds, leaves no MIDI input and reports nothing.
    EXPECT_TRUE(OpenAlsaMidi());
    EXPECT_EQ(AlsaMidiInput, nullptr);
    EXPECT_TRUE(errors.Texts().empty());
  }
}

}  // namespace
