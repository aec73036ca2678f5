// The stereo delays: echo times and decay, width, serial feed, clocked
// times, and reads that stay inside the lines at every sample rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/DelayUnit.h"
#include "engine/PatchUnit.h"

namespace {

// A patch with its own delay lines, each a heap block of exactly `frames`
// Singles, so that a read past a line's end is a read past a block.
class DelayRig {
 public:
  DelayRig(float rate, int32_t frames) : savedRate(SampleRate), savedFrames(DelayLineFrames) {
    SampleRate = rate;
    work = memory.New<XSynthWork>();
    InitSynthWork(work, nullptr);
    patch = NewPatchRecord(memory);
    patch->Work = work;
    InitPatch(patch, true);
    FinishPatchLoad(patch);
    for (int l = 0; l < 4; ++l) {
      lines[l] = std::make_unique<float[]>(static_cast<std::size_t>(frames));
      patch->DelayLines[l] = lines[l].get();
    }
    patch->DelayLineLength = frames;
  }
  ~DelayRig() {
    delete patch->Delay;
    SampleRate = savedRate;
    DelayLineFrames = savedFrames;
  }
  DelayRig(const DelayRig&) = delete;
  DelayRig& operator=(const DelayRig&) = delete;

  // The delay made and installed for the current parameters.
  void Start() {
    ResetPatchDelay(patch, true);
    ASSERT_EQ(patch->DelaySampleProc, &DelaySample);
    patch->DelayBlockProc(patch);
  }
  void SetTempo(float bpm) {
    for (auto& lane : work->Tempo.v) lane = bpm / 240.0f;
  }
  // frames frames of output for an impulse of (l, r, l2, r2) at frame 0.
  std::vector<std::array<float, 4>> Impulse(int frames, __m128 first) {
    std::vector<std::array<float, 4>> out(static_cast<std::size_t>(frames));
    for (int n = 0; n < frames; ++n) {
      _mm_storeu_ps(out[static_cast<std::size_t>(n)].data(),
                    patch->DelaySampleProc(patch, n == 0 ? first : _mm_setzero_ps()));
    }
    return out;
  }

  float savedRate;
  int32_t savedFrames;
  XGlobalMemory memory{1};
  PXSynthWork work = nullptr;
  PXPatch patch = nullptr;
  std::unique_ptr<float[]> lines[4];
};

// Frames of nonzero output in a lane (above a tiny threshold).
std::vector<int> Echoes(const std::vector<std::array<float, 4>>& out, int lane) {
  std::vector<int> frames;
  for (std::size_t n = 0; n < out.size(); ++n) {
    if (std::fabs(out[n][static_cast<std::size_t>(lane)]) > 1e-6f) frames.push_back(static_cast<int>(n));
  }
  return frames;
}

void FirstDelayOnly(XPatch& p, float time, float feedback) {
  p.DelayWet = 1.0f;
  p.DelayDry = 0.0f;
  p.DelayTimeL = p.DelayTimeR = time;
  p.DelayFeedbackL = p.DelayFeedbackR = feedback;
}

TEST(Delay, EchoesAtTheDelayWithFeedbackDecay) {
  DelayRig rig(44100.0f, 96000);
  FirstDelayOnly(*rig.patch, 0.1f, 0.5f);  // 4410 frames: d = 4409, r = 0
  rig.Start();
  const auto out = rig.Impulse(4 * 4409 + 10, _mm_setr_ps(1.0f, 0.0f, 0.0f, 0.0f));
  EXPECT_EQ(Echoes(out, 0), (std::vector<int>{4409, 2 * 4409, 3 * 4409, 4 * 4409}));
  for (int k = 1; k <= 4; ++k) {
    // Wet 1 and width 1: the echo is half the line's output.
    EXPECT_NEAR(out[static_cast<std::size_t>(k * 4409)][0], 0.5f * std::pow(0.5f, k - 1), 1e-6f) << k;
  }
  EXPECT_TRUE(Echoes(out, 1).empty());  // no crossfeed at width 1
  EXPECT_TRUE(Echoes(out, 2).empty());  // the second delay is silent
}

TEST(Delay, NoFeedbackGivesOneEcho) {
  DelayRig rig(48000.0f, 48000);
  FirstDelayOnly(*rig.patch, 1.0f / 128.0f, 0.0f);  // 375 frames
  rig.Start();
  const auto out = rig.Impulse(2000, _mm_setr_ps(0.0f, 1.0f, 0.0f, 0.0f));
  EXPECT_EQ(Echoes(out, 1), (std::vector<int>{374}));
}

TEST(Delay, FractionalDelayKeepsItsGain) {
  DelayRig rig(44100.0f, 96000);
  FirstDelayOnly(*rig.patch, 100.5f / 44100.0f, 0.0f);  // d = 99.5
  rig.Start();
  const auto out = rig.Impulse(400, _mm_setr_ps(1.0f, 0.0f, 0.0f, 0.0f));
  float sum = 0.0f;
  for (std::size_t n = 0; n < out.size(); ++n) {
    if (n < 99) {
      EXPECT_EQ(out[n][0], 0.0f);
    }
    sum += out[n][0];
  }
  EXPECT_NEAR(sum, 0.5f, 1e-4f);  // the all-pass has unit gain at 0 Hz
  EXPECT_GT(std::fabs(out[99][0]) + std::fabs(out[100][0]), 0.25f);
}

TEST(Delay, DampingFiltersTheFeedbackOnly) {
  DelayRig rig(44100.0f, 96000);
  FirstDelayOnly(*rig.patch, 0.01f, 0.9f);
  rig.patch->DelayDamp = 0.5f;
  rig.Start();
  const int d = 440;
  const auto out = rig.Impulse(3 * d + 100, _mm_setr_ps(1.0f, 0.0f, 0.0f, 0.0f));
  // The first echo leaves the line undamped; the damped copy goes back in.
  EXPECT_NEAR(out[d][0], 0.5f, 1e-6f);
  EXPECT_NEAR(out[2 * d][0], 0.5f * 0.9f * 0.5f, 1e-6f);
  EXPECT_NEAR(out[2 * d + 1][0], 0.5f * 0.9f * 0.25f, 1e-6f);
}

struct WidthCase {
  float width;
  float direct, cross;  // left input to left and right output, x 2
};

TEST(Delay, WidthCrossfeedsTheChannelsOfADelay) {
  const WidthCase cases[] = {{1.0f, 1.0f, 0.0f}, {-1.0f, 0.0f, 1.0f}, {0.0f, 0.5f, 0.5f}, {0.5f, 0.75f, 0.25f}};
  for (const WidthCase& c : cases) {
    DelayRig rig(44100.0f, 96000);
    FirstDelayOnly(*rig.patch, 0.01f, 0.0f);
    rig.patch->DelayStereoWidth = c.width;
    rig.Start();
    const auto out = rig.Impulse(500, _mm_setr_ps(1.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_NEAR(out[440][0], 0.5f * c.direct, 1e-6f) << c.width;
    EXPECT_NEAR(out[440][1], 0.5f * c.cross, 1e-6f) << c.width;
  }
}

TEST(Delay, DefaultDryLevelsAndMix) {
  DelayRig rig(44100.0f, 96000);
  rig.patch->DelayWet = 0.5f;  // the second delay left at its defaults
  rig.Start();
  alignas(16) float out[4];
  _mm_store_ps(out, rig.patch->DelaySampleProc(rig.patch, _mm_setr_ps(0.5f, -0.25f, 0.5f, -0.25f)));
  // The first delay's dry half; the second delay adds nothing.
  EXPECT_EQ(out[0] + out[2], 0.5f);
  EXPECT_EQ(out[1] + out[3], -0.25f);
  rig.patch->DelayMix = 0.5f;
  rig.patch->DelayBlockProc(rig.patch);
  _mm_store_ps(out, rig.patch->DelaySampleProc(rig.patch, _mm_setr_ps(0.5f, -0.25f, 0.5f, -0.25f)));
  EXPECT_EQ(out[0], 0.25f);
}

TEST(Delay, SerialFeedRunsTheFirstDelayIntoTheSecond) {
  DelayRig rig(44100.0f, 96000);
  XPatch& p = *rig.patch;
  FirstDelayOnly(p, 0.01f, 0.0f);
  p.AuxDelayWet = 1.0f;
  p.AuxDelayInput = 0.0f;
  p.AuxDelayTimeL = p.AuxDelayTimeR = 0.02f;  // 881 frames
  p.DelayRouting = 1.0f;
  rig.Start();
  const auto out = rig.Impulse(2000, _mm_setr_ps(1.0f, 0.0f, 1.0f, 0.0f));
  EXPECT_EQ(Echoes(out, 0), (std::vector<int>{440}));
  // The first delay's output of frame 440 enters the second at frame 441.
  EXPECT_EQ(Echoes(out, 2), (std::vector<int>{441 + 881}));
  EXPECT_NEAR(out[441 + 881][2], 0.25f, 1e-6f);
}

TEST(Delay, ClockedTimeFollowsTheTempo) {
  DelayRig rig(44100.0f, 96000);
  XPatch& p = *rig.patch;
  FirstDelayOnly(p, 0.25f, 0.0f);  // a quarter note
  p.DelayClocked = {{0xFFFFFFFF, 0xFFFFFFFF, 0, 0}};
  rig.SetTempo(120.0f);  // 0.5 seconds
  rig.Start();
  const auto out = rig.Impulse(30000, _mm_setr_ps(1.0f, 1.0f, 0.0f, 0.0f));
  EXPECT_EQ(Echoes(out, 0), (std::vector<int>{22049}));
  EXPECT_EQ(Echoes(out, 1), (std::vector<int>{22049}));
}

TEST(Delay, ResetClearsLinesAndStates) {
  DelayRig rig(44100.0f, 96000);
  FirstDelayOnly(*rig.patch, 0.01f, 0.9f);
  rig.Start();
  rig.Impulse(300, _mm_set1_ps(1.0f));
  rig.patch->Delay->Reset();
  const XDelayWork& w = *rig.patch->Delay->Work;
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(w.LineWritePos[l], 0);
    EXPECT_EQ(w.LineBytes[l], 4 * 44100);
    EXPECT_EQ(w.LineMaxTime[l], 1.0f);
    EXPECT_EQ(rig.patch->DelayOut[l], 0.0f);
    EXPECT_EQ(w.LineOffset[l], rig.memory.Offset(rig.patch->DelayLines[l]));
  }
  EXPECT_TRUE(Echoes(rig.Impulse(2000, _mm_setzero_ps()), 0).empty());
}

TEST(Delay, AllocatedLinesFollowDelayLineFrames) {
  const int32_t saved = DelayLineFrames;
  for (int32_t frames : {8192, 96000, 500000}) {
    XGlobalMemory memory{4};
    memory.New<XSynthWork>();
    PXPatch patch = NewPatchRecord(memory);
    DelayLineFrames = frames;
    AllocDelayLines(patch);
    const int32_t expected = std::min(frames, 96000);
    EXPECT_EQ(patch->DelayLineLength, expected);
    for (void* line : patch->DelayLines.v) {
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(static_cast<float*>(line)[expected - 1], 0.0f);
    }
  }
  DelayLineFrames = saved;
}

TEST(Delay, WithoutLinesTheInputPasses) {
  DelayRig rig(44100.0f, 96000);
  for (auto& line : rig.patch->DelayLines.v) line = nullptr;
  FirstDelayOnly(*rig.patch, 0.1f, 0.5f);
  rig.Start();
  alignas(16) float out[4];
  _mm_store_ps(out, rig.patch->DelaySampleProc(rig.patch, _mm_setr_ps(1.0f, 2.0f, 3.0f, 4.0f)));
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[3], 4.0f);
}

// Every rate the back ends may give, lines as long as they would allocate,
// and times that ask for more than the line holds: the longest delay is
// 1 second or the line length minus 1 frame, and nothing is read outside the lines (the
// AddressSanitizer build of this test fails on any such read).
TEST(Delay, ReadsStayInsideTheLinesAtEveryRate) {
  for (float rate : {8000.0f, 44100.0f, 96000.0f, 192000.0f}) {
    const int32_t frames = std::clamp(static_cast<int32_t>(rate), 8192, 96000);
    DelayRig rig(rate, frames);
    XPatch& p = *rig.patch;
    FirstDelayOnly(p, 5.0f, 0.0f);  // held at 1 second or at the line
    p.AuxDelayWet = 1.0f;
    p.AuxDelayTimeL = -3.0f;
    p.AuxDelayTimeR = NAN;
    p.DelayClocked = {{0, 0, 0xFFFFFFFF, 0xFFFFFFFF}};
    rig.SetTempo(1.0f);
    rig.Start();
    const int32_t used = std::min(static_cast<int32_t>(rate), frames);
    const int expected = std::min(static_cast<int32_t>(rate), used) - 1;
    const auto out = rig.Impulse(expected + 10, _mm_set1_ps(1.0f));
    EXPECT_EQ(Echoes(out, 0), (std::vector<int>{expected})) << rate;
    EXPECT_EQ(Echoes(out, 2), (std::vector<int>{expected})) << rate;
    EXPECT_EQ(Echoes(out, 3), (std::vector<int>{expected})) << rate;
    // Run over the wrap of the lines with time changes every block.
    const float times[] = {0.0f, 1e-9f, 0.5f, 1.0f, 2.0f, INFINITY, -INFINITY, NAN};
    for (int block = 0; block < 64; ++block) {
      p.DelayTimeL = times[block % 8];
      p.AuxDelayTimeR = times[(block + 3) % 8];
      p.DelayFeedbackL = 0.5f;
      rig.SetTempo(block % 2 ? 0.0f : 300.0f);
      p.DelayBlockProc(rig.patch);
      for (int n = 0; n < 4096; ++n) rig.patch->DelaySampleProc(rig.patch, _mm_set1_ps(0.25f));
    }
    for (float value : rig.patch->DelayOut.v) EXPECT_TRUE(std::isfinite(value));
  }
}

// Lines allocated short and a sample rate raised afterwards: the delay
// keeps to the frames the lines have.
TEST(Delay, LinesShorterThanTheRateLimitTheDelay) {
  DelayRig rig(96000.0f, 8192);
  DelayLineFrames = 96000;
  FirstDelayOnly(*rig.patch, 1.0f, 0.9f);
  rig.Start();
  const auto out = rig.Impulse(8200, _mm_setr_ps(1.0f, 0.0f, 0.0f, 0.0f));
  EXPECT_EQ(Echoes(out, 0), (std::vector<int>{8191}));
  for (int n = 0; n < 50000; ++n) rig.patch->DelaySampleProc(rig.patch, _mm_set1_ps(0.1f));
  SampleRate = 192000.0f;  // without a reset
  for (int n = 0; n < 50000; ++n) rig.patch->DelaySampleProc(rig.patch, _mm_set1_ps(0.1f));
}

}  // namespace
