// The ALSA writer without a device: the sample conversion of every format
// and the writer loop's answers to partial writes, a full device, under-
// runs, suspends and other errors, through a PCM whose answers are
// scripted.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "audio/AlsaUnit.h"
#include "tests/audio/AudioTestSupport.h"

namespace {

// Each test gets a fresh XAudio, and TearDown frees the ALSA sample buffer before the back end and
// the audio state.
class AlsaWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAudioState();
    AudioEngine = &Engine;
    Audio = std::make_unique<XAudio>();
  }
  void TearDown() override {
    FreeAlsaSamples();
    Audio.reset();
    ResetAudioState();
  }
  // Renders a period, replaces the float outputs by left/right, converts.
  void Convert(snd_pcm_format_t format, float left, float right) {
    // Uses a four-frame period.
    ASSERT_TRUE(PrepareAlsaSamples(format, 4));
    ASSERT_TRUE(AllocateAudioBuffers(4 * 4));
    // The period is rendered first and then overwritten, so the conversion sees exactly the chosen
    // values whatever the engine produced.
    RenderAlsaPeriod();
    for (int i = 0; i < 4; ++i) {
      OutputBuffers[0][i] = left;
      OutputBuffers[1][i] = right;
    }
    ConvertAlsaPeriod();
  }
  // Samples are interleaved: frame f, channel c starts at (f × NumOutputs + c) × PhysicalBytes;
  // for S16_LE stereo, frame 3 right is at (3 × 2 + 1) × 2 = 14.
  std::vector<uint8_t> Sample(int frame, int channel) const {
    const int bytes = AlsaConstants.PhysicalBytes;
    const uint8_t* p = AlsaSamples + (frame * NumOutputs + channel) * bytes;
    return std::vector<uint8_t>(p, p + bytes);
  }
  TTestEngine Engine;
  std::unique_ptr<XAudio> Audio;
};

struct TFormatCase {
  snd_pcm_format_t Format;
  float Value;
  std::vector<uint8_t> Bytes;
};

TEST_F(AlsaWriterTest, SampleConversion) {
  const TFormatCase cases[] = {
      {SND_PCM_FORMAT_S16_LE, 1.5f, {0xFF, 0x7F}},           // clamped: 32767
      {SND_PCM_FORMAT_S16_LE, 0.99999f, {0xFE, 0x7F}},       // truncated: 32766
      {SND_PCM_FORMAT_S16_LE, -1.0f, {0x01, 0x80}},          // -32767
      {SND_PCM_FORMAT_S16_LE, -3.0f, {0x01, 0x80}},          // clamped
      {SND_PCM_FORMAT_S16_LE, -0.00001f, {0x00, 0x00}},      // toward zero
      {SND_PCM_FORMAT_S24_LE, 1.0f, {0xFF, 0xFF, 0x7F, 0x00}},   // 8388607, top byte 0
      {SND_PCM_FORMAT_S24_LE, -1.0f, {0x01, 0x00, 0x80, 0x00}},  // -8388607
      {SND_PCM_FORMAT_S32_LE, 1.0f, {0xFF, 0xFF, 0xFF, 0x7F}},   // 2147483647
      {SND_PCM_FORMAT_S32_LE, -1.0f, {0x01, 0x00, 0x00, 0x80}},
      {SND_PCM_FORMAT_S32_LE, 0.5f, {0xFF, 0xFF, 0xFF, 0x3F}},   // trunc(0.5 x 2147483647)
      {SND_PCM_FORMAT_S16_BE, 1.0f, {0x7F, 0xFF}},
      {SND_PCM_FORMAT_U16_LE, 0.0f, {0x00, 0x80}},
      {SND_PCM_FORMAT_U16_LE, -1.0f, {0x01, 0x00}},
      {SND_PCM_FORMAT_S24_3LE, 1.0f, {0xFF, 0xFF, 0x7F}},
      {SND_PCM_FORMAT_S24_BE, 1.0f, {0x00, 0x7F, 0xFF, 0xFF}},
      {SND_PCM_FORMAT_FLOAT_LE, 0.25f, {0x00, 0x00, 0x80, 0x3E}},
      {SND_PCM_FORMAT_FLOAT_LE, 2.0f, {0x00, 0x00, 0x80, 0x3F}},  // clamped to 1.0
  };
  for (const auto& c : cases) {
    // The right channel is held at 0.0 in every case.
    Convert(c.Format, c.Value, 0.0f);
    const std::string name = std::string(snd_pcm_format_name(c.Format)) + " " + std::to_string(c.Value);
    EXPECT_EQ(Sample(0, 0), c.Bytes) << name;
    EXPECT_EQ(Sample(3, 0), c.Bytes) << name;
    // The right channel sits beside it in every frame.
    EXPECT_EQ(Sample(3, 1), Sample(0, 1)) << name;
  }
}

TEST_F(AlsaWriterTest, ChannelsInterleave) {
  Convert(SND_PCM_FORMAT_S16_LE, 1.0f, -1.0f);
  const std::vector<uint8_t> left = {0xFF, 0x7F}, right = {0x01, 0x80};
  for (int f = 0; f < 4; ++f) {
    EXPECT_EQ(Sample(f, 0), left);
    EXPECT_EQ(Sample(f, 1), right);
  }
}

// NaN converts like -1.0, to -32767.
TEST_F(AlsaWriterTest, NotANumberBecomesTheLowestValue) {
  Convert(SND_PCM_FORMAT_S16_LE, std::numeric_limits<float>::quiet_NaN(), 0.0f);
  EXPECT_EQ(Sample(0, 0), (std::vector<uint8_t>{0x01, 0x80}));
}

// ---------------------------------------------------------------- writer

struct TWrite {
  // Offset is the byte distance of the written buffer from AlsaSamples; 800 is 100 frames × 8
  // bytes.
  std::ptrdiff_t Offset;
  snd_pcm_uframes_t Frames;
  int Rendered;  // engine blocks rendered before this write
};

// State shared between the scripted PCM functions and the test, reset for each case.
std::vector<snd_pcm_sframes_t> WriteScript;
std::vector<int> ResumeScript;
std::vector<TWrite> Writes;
int Prepares = 0;
int Resumes = 0;
TTestEngine* ScriptEngine = nullptr;

// Records every call; once the script is used up it sets the stop flag and returns -EAGAIN so
// AlsaWriterThread ends, and that call is recorded too, so each case expects one more write than
// it has answers.
snd_pcm_sframes_t ScriptedWrite(snd_pcm_t*, const void* buffer, snd_pcm_uframes_t frames) {
  const std::size_t i = Writes.size();
  Writes.push_back({static_cast<const uint8_t*>(buffer) - AlsaSamples, frames, ScriptEngine->ProcessCalls.load()});
  if (i >= WriteScript.size()) {
    AudioStopFlag.store(1);
    return -EAGAIN;
  }
  return WriteScript[i];
}
int ScriptedPrepare(snd_pcm_t*) {
  ++Prepares;
  return 0;
}
// Gives the scripted answers in order and 0 after they run out.
int ScriptedResume(snd_pcm_t*) {
  const int i = Resumes++;
  return i < int(ResumeScript.size()) ? ResumeScript[i] : 0;
}

struct TWriterCase {
  const char* Name;
  std::vector<snd_pcm_sframes_t> Answers;
  std::vector<int> ResumeAnswers;
  std::vector<TWrite> Expected;  // Offset, Frames, Rendered
  int Prepares;
  int Resumes;
};

// The cases show that a partial write of 100 frames continues at byte 800 with 341 frames and no
// new render, a zero write or an -EIO retries the same samples, and -EPIPE prepares the device
// again.
TEST_F(AlsaWriterTest, WriterLoop) {
  // 441-frame periods of S32_LE stereo: 8 bytes per frame.
  const TWriterCase cases[] = {
      {"whole periods", {441, 441}, {}, {{0, 441, 1}, {0, 441, 2}, {0, 441, 3}}, 0, 0},
      {"partial write", {100, 341}, {}, {{0, 441, 1}, {800, 341, 1}, {0, 441, 2}}, 0, 0},
      {"device full renders ahead, then sleeps",
       {-EAGAIN, -EAGAIN, 441},
       {},
       {{0, 441, 1}, {0, 441, 2}, {0, 441, 2}, {0, 441, 2}},
       0,
       0},
      {"under-run before anything was written: the same samples again",
       {-EPIPE, 441},
       {},
       {{0, 441, 1}, {0, 441, 1}, {0, 441, 2}},
       1,
       0},
      {"under-run after a partial write: a new period",
       {100, -EPIPE, 441},
       {},
       {{0, 441, 1}, {800, 341, 1}, {0, 441, 2}, {0, 441, 3}},
       1,
       0},
      {"suspend: resume until it stops asking to wait",
       {-ESTRPIPE, 441},
       {-EAGAIN, -EAGAIN, 0},
       {{0, 441, 1}, {0, 441, 2}, {0, 441, 2}},
       0,
       3},
      {"suspend that cannot resume: prepare", {-ESTRPIPE, 441}, {-ENOSYS}, {{0, 441, 1}, {0, 441, 1}, {0, 441, 2}}, 1, 1},
      {"another error: retried after a pause", {-EIO, 441}, {}, {{0, 441, 1}, {0, 441, 1}, {0, 441, 2}}, 0, 0},
      {"a write of nothing keeps the period", {0, 441}, {}, {{0, 441, 1}, {0, 441, 1}, {0, 441, 2}}, 0, 0},
  };
  for (const auto& c : cases) {
    ResetAudioState();
    TTestEngine engine;
    AudioEngine = &engine;
    ScriptEngine = &engine;
    // The writer goes through these scripted functions instead of a device.
    AlsaPcmOps = TAlsaPcmOps{ScriptedWrite, ScriptedPrepare, ScriptedResume};
    WriteScript = c.Answers;
    ResumeScript = c.ResumeAnswers;
    Writes.clear();
    Prepares = 0;
    Resumes = 0;
    ASSERT_TRUE(PrepareAlsaSamples(SND_PCM_FORMAT_S32_LE, 441));
    ASSERT_TRUE(AllocateAudioBuffers(441 * 4));
    // Runs the writer loop on the test thread; it returns once ScriptedWrite sets the stop flag.
    AlsaWriterThread(nullptr);
    ASSERT_EQ(Writes.size(), c.Expected.size()) << c.Name;
    for (std::size_t i = 0; i < Writes.size(); ++i) {
      EXPECT_EQ(Writes[i].Offset, c.Expected[i].Offset) << c.Name << " write " << i;
      EXPECT_EQ(Writes[i].Frames, c.Expected[i].Frames) << c.Name << " write " << i;
      EXPECT_EQ(Writes[i].Rendered, c.Expected[i].Rendered) << c.Name << " write " << i;
    }
    EXPECT_EQ(Prepares, c.Prepares) << c.Name;
    EXPECT_EQ(Resumes, c.Resumes) << c.Name;
  }
}

// An empty script stops the loop at its first write, after one render of 512 frames for the
// 256-frame period.
TEST_F(AlsaWriterTest, OversamplingRendersTwiceThePeriod) {
  OversampleOn = 1;
  AlsaPcmOps = TAlsaPcmOps{ScriptedWrite, ScriptedPrepare, ScriptedResume};
  ScriptEngine = &Engine;
  WriteScript = {};
  Writes.clear();
  ASSERT_TRUE(PrepareAlsaSamples(SND_PCM_FORMAT_S16_LE, 256));
  ASSERT_TRUE(AllocateAudioBuffers(256 * 4));
  AlsaWriterThread(nullptr);
  EXPECT_EQ(Engine.LastFrames.load(), 512);
}

}  // namespace
