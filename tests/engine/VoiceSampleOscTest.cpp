// The sample oscillator: slot derivation and guards, the sub-stepped reader
// against a scalar model, loading generated WAV files into slots and
// playing them through a voice at the expected pitch and level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "engine/VoiceFilter.h"
#include "engine/VoiceOscillator.h"
#include "tests/engine/VoiceHarness.h"
#include "tests/support/TestHome.h"

namespace {

// All bits set: the value the tests write to per-lane flags such as SampleOscLoop and
// FilterPostFeed to turn them on, with 0 for off.
constexpr uint32_t On = 0xFFFFFFFFu;
constexpr double Pi = std::numbers::pi;

void Fill(QSingle& q, float x) {
  for (auto& lane : q.v) lane = x;
}

// A WAV file of the given channels (frames x channels values in -1..1,
// interleaved): PCM of 8, 16, 24 or 32 bits, or (format 3) 32-bit float.
std::string WriteWav(const std::string& name, int channels, int rate, const std::vector<float>& values,
                     int bits = 16, bool isFloat = false) {
  // Each file gets its own test directory from MakeTestDir, so files with the same name in
  // different tests do not collide.
  const std::string path = MakeTestDir("wav-" + name) + "/" + name;
  std::vector<uint8_t> bytes;
  // Writes the n low bytes of x, least significant first, as WAV fields are little-endian;
  // put(0x12345678, 2) appends 0x78 then 0x34.
  auto put = [&](uint32_t x, int n) { for (int i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(x >> (8 * i))); };
  auto tag = [&](const char* t) { bytes.insert(bytes.end(), t, t + 4); };
  const int width = bits / 8;
  const uint32_t dataBytes = static_cast<uint32_t>(values.size() * width);
  tag("RIFF");
  // The RIFF size counts everything after this field except the samples: "WAVE" (4), the fmt
  // header (8), its 16-byte body and the data header (8) make 36.
  put(36 + dataBytes, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  // Format code 3 marks IEEE float samples and 1 marks integer PCM.
  put(isFloat ? 3 : 1, 2);
  put(static_cast<uint32_t>(channels), 2);
  put(static_cast<uint32_t>(rate), 4);
  // Byte rate and then block align: 44100 Hz stereo 16-bit gives 44100 × 2 × 2 = 176400 bytes per
  // second and 4 bytes per frame.
  put(static_cast<uint32_t>(rate * channels * width), 4);
  put(static_cast<uint32_t>(channels * width), 2);
  put(static_cast<uint32_t>(bits), 2);
  tag("data");
  put(dataBytes, 4);
  for (float v : values) {
    if (isFloat) {
      uint32_t b;
      std::memcpy(&b, &v, 4);
      put(b, 4);
    } else if (bits == 8) {
      // 8-bit PCM is unsigned around 128: -1 becomes 1, 0 becomes 128 and 1 becomes 255.
      put(static_cast<uint32_t>(std::lround(v * 127.0f) + 128), 1);
    } else {
      // Full scale is 2^(bits-1) - 1, for example 32767 at 16 bits or 8388607 at 24. The int32
      // cast keeps negative values in two's complement, and put writes only the low width bytes.
      const double full = std::ldexp(1.0, bits - 1) - 1.0;
      put(static_cast<uint32_t>(static_cast<int32_t>(std::llround(v * full))), width);
    }
  }
  // If the file cannot be opened, the failure is recorded and the path is still returned, so the
  // later load sees a missing file.
  FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (f) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

// Frame n holds a·sin(2πfn/rate), with no fade at either end.
std::vector<float> SineFrames(int frames, double f, double rate, double a) {
  std::vector<float> x(static_cast<size_t>(frames));
  for (int n = 0; n < frames; ++n) x[static_cast<size_t>(n)] = static_cast<float>(a * std::sin(2 * Pi * f * n / rate));
  return x;
}

// A scalar model of SampleOscSample, its own copy of positions and filter
// states.
struct SampleModel {
  // Per-lane positions copied from the voice, so the model advances apart from it. Filter states
  // are indexed [pass][lane].
  double pos[4];
  float z1a[4][4] = {}, z2a[4][4] = {}, z1b[4][4] = {}, z2b[4][4] = {};
  float out[4] = {};
  explicit SampleModel(const XPatchWork& v) {
    for (int l = 0; l < 4; ++l) pos[l] = v.SamplePos[l];
  }
  // One biquad section in direct form II: feedback through c1 and c2, then the fixed numerator 1,
  // 2, 1, whose double zero lies at Nyquist.
  static float Section(float x, float c1, float c2, float& z1, float& z2) {
    const float w = x - c1 * z1 - c2 * z2;
    const float y = w + 2.0f * z1 + z2;
    z2 = z1;
    z1 = w;
    return y;
  }
  // For each lane, runs Upsample sub-steps. Each one interpolates linearly between data[i] and
  // data[i+1], advances by SampleInc, wraps by the loop length and clamps to the end, then
  // filters. Only the last sub-step's value is scaled into out. Example: pos 4.6, increment 0.7
  // and end 5 give 5.3; with loop length 5 that wraps to 0.3, and with loop length 0 it clamps to
  // 5.
  void Sample(const XPatch& p, const XPatchWork& v) {
    for (int l = 0; l < 4; ++l) {
      const float* data = static_cast<const float*>(p.SampleRead[l]);
      float s = 0.0f;
      for (uint32_t n = 0; n < p.Upsample; ++n) {
        const int i = static_cast<int>(pos[l]);
        const float r = static_cast<float>(pos[l] - i);
        // At i equal to the end, data[i + 1] is the guard frame after the sample, so the read
        // stays inside the buffer.
        s = data[i] + (data[i + 1] - data[i]) * r;
        pos[l] += v.SampleInc[l];
        if (pos[l] >= p.SampleEnd[l]) pos[l] -= p.SampleLoopLength[l];
        pos[l] = std::min(pos[l], p.SampleEnd[l]);
        // SampleFilter & 3 selects the highest pass, and passes run from there down to 0, so a
        // value of 0 still runs one pass of two sections.
        for (int j = static_cast<int>(p.SampleFilter & 3); j >= 0; --j) {
          const float y = Section(s * p.SampleFilterGain[l], p.SampleFilterA1[l], p.SampleFilterA2[l], z1a[j][l], z2a[j][l]);
          s = Section(y, p.SampleFilterB1[l], p.SampleFilterB2[l], z1b[j][l], z2b[j][l]);
        }
      }
      out[l] = s * (p.SampleOscLevel[l] + v.SampleLevelMod[l]);
    }
  }
};

class SampleOsc : public ::testing::Test {
 protected:
  void SetUp() override { h.StopNoise(); }
  // Releases every slot's buffer from the list and clears the pointer.
  // WavPlaysAtTheKeyPitchAndLevel also calls it mid-test, so each rate starts with empty slots.
  void TearDown() override {
    for (int slot = 1; slot <= 4; ++slot) {
      ReleaseSample(samples, h.Patch->SampleData[slot - 1]);
      h.Patch->SampleData[slot - 1] = nullptr;
    }
  }
  // Loads a file into a slot of the patch.
  void Load(int slot, const std::string& path, bool loop = false) {
    h.Patch->Strings->SampleOscFile[slot - 1] = path;
    h.Patch->SampleOscLoop[slot - 1] = loop ? On : 0;
    LoadPatchSample(samples, h.Patch, slot);
  }
  TVoiceHarness h{44100.0f, false};
  TSampleList samples;
};

TEST_F(SampleOsc, SlotDerivationGuardsAndStep) {
  // Five frames at 22050 Hz, looped. The two guards before the start hold the last two frames
  // (0.4, 0.5), and the guards after the end repeat from the first frame.
  const std::vector<float> frames = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  Load(1, WriteWav("ramp.wav", 1, 22050, frames), true);
  ASSERT_NE(h.Patch->SampleData[0], nullptr);
  const float* r = static_cast<const float*>(h.Patch->SampleRead[0]);
  EXPECT_EQ(h.Patch->SampleEnd[0], 5.0);
  EXPECT_EQ(h.Patch->SampleLoopLength[0], 5.0);
  EXPECT_NEAR(r[-2], 0.4f, 1e-4f);
  EXPECT_NEAR(r[-1], 0.5f, 1e-4f);
  EXPECT_NEAR(r[5], 0.1f, 1e-4f);
  EXPECT_NEAR(r[7], 0.3f, 1e-4f);
  // Without loop the guards are zero.
  h.Patch->SampleOscLoop[0] = 0;
  UpdateSampleSlot(h.Patch, 1);
  EXPECT_EQ(h.Patch->SampleLoopLength[0], 0.0);
  for (int k : {-2, -1, 5, 6, 7}) EXPECT_EQ(r[k], 0.0f);
  // The centre key's pitch plays the recorded speed: frames per Hz and sub-step.
  const XPatch& p = *h.Patch;
  // SampleStep × OscCenterFreq is 22050 / (44100 × Upsample): at the centre pitch a 22.05 kHz file
  // advances half a frame per output sample, shared across the sub-steps.
  EXPECT_NEAR(p.SampleStep[0], 22050.0 / (44100.0 * p.OscCenterFreq[0] * p.Upsample), 1e-9);
  EXPECT_EQ(p.SampleOscSampleProc, &SampleOscSample);
  EXPECT_EQ(p.SampleOscTickProc, &SampleOscTick);
  // Other values and slots never write the shared zero block.
  UpdateSampleSlot(h.Patch, 2);
  UpdateSampleSlot(h.Patch, 0);
  UpdateSampleSlot(h.Patch, 5);
  EXPECT_EQ(h.Patch->SampleRead[1], EmptySampleRead());
}

TEST_F(SampleOsc, ShortLoopsRepeatTheirFramesIntoTheGuards) {
  // A one-frame loop fills every guard, before and after the sample, with its single frame.
  Load(1, WriteWav("one.wav", 1, 44100, {0.5f}), true);
  const float* r = static_cast<const float*>(h.Patch->SampleRead[0]);
  for (int k = -1; k <= 3; ++k) EXPECT_NEAR(r[k], 0.5f, 1e-4f) << k;
}

TEST_F(SampleOsc, ReaderMatchesScalarModelAcrossFilterPassesAndLoopModes) {
  const auto wave = SineFrames(300, 1000.0, 44100.0, 0.8);
  Load(1, WriteWav("a.wav", 1, 44100, wave), true);
  Load(2, WriteWav("b.wav", 1, 44100, wave), false);
  Load(3, WriteWav("c.wav", 1, 44100, wave), true);
  Fill(h.Patch->SampleOscLevel, 0.7f);
  for (uint32_t filter : {0u, 1u, 3u}) {
    for (uint32_t upsample : {1u, 8u}) {
      SCOPED_TRACE(testing::Message() << "filter " << filter << ", upsample " << upsample);
      h.Patch->SampleFilter = filter;
      h.Patch->Upsample = upsample;
      h.Derive();
      h.NoteOn(64);
      // Increments are per sub-step. Lane 3 has no file and an increment of 0, so it stays at
      // frame 0 of the zero block.
      h.Voice->SampleInc = {{0.7, 1.3, 2.9, 0.0}};
      SampleModel model(*h.Voice);
      float worst = 0.0f;
      for (int n = 0; n < 400; ++n) {
        SampleOscSample(h.Voice);
        model.Sample(*h.Patch, *h.Voice);
        for (int l = 0; l < 4; ++l) worst = std::max(worst, std::fabs(h.Voice->SampleOut[l] - model.out[l]));
      }
      EXPECT_LT(worst, 1e-5f);
      // SampleFilter f runs the passes f down to 0; the others stay untouched.
      for (uint32_t j = 0; j < 4; ++j) EXPECT_EQ(h.Voice->SampleZ1a[j][0] != 0.0f, j <= filter) << j;
      // The looping slot wrapped by the whole length; the other stopped at its end.
      EXPECT_LT(h.Voice->SamplePos[0], 300.0);
      // The non-looping lane at 1.3 per sub-step passes 300 after 231 sub-steps from 0, then
      // clamps to its end.
      EXPECT_EQ(h.Voice->SamplePos[1], 300.0);
      EXPECT_EQ(h.Voice->SamplePos[3], 0.0);  // empty slot: reads the zero block
      EXPECT_EQ(h.Voice->SampleOut[3], 0.0f);
    }
  }
}

TEST_F(SampleOsc, NonLoopingSampleEndsInSilence) {
  // After position 100 the reader interpolates between the last frame and the zero guards, so the
  // output falls to exactly zero.
  Load(1, WriteWav("short.wav", 1, 44100, std::vector<float>(100, 0.5f)), false);
  h.Patch->SampleFilter = 0;
  h.Derive();
  h.NoteOn(69);
  Fill(h.Patch->SampleOscLevel, 1.0f);
  SampleOscTick(h.Voice);
  float last = 1.0f;
  for (int n = 0; n < 2000; ++n) {
    SampleOscSample(h.Voice);
    last = h.Voice->SampleOut[0];
  }
  EXPECT_EQ(h.Voice->SamplePos[0], 100.0);
  EXPECT_NEAR(last, 0.0f, 1e-6f);
}

TEST_F(SampleOsc, WavPlaysAtTheKeyPitchAndLevel) {
  // 441 Hz recorded at 44.1 kHz, one second, looped; oscillators silent;
  // a bypass filter with post feed passes the slot unchanged.
  const auto wave = SineFrames(44100, 441.0, 44100.0, 0.5);
  for (float rate : {44100.0f, 48000.0f}) {
    for (bool oversample : {false, true}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, oversample " << oversample);
      // Slots are emptied before SetRate and the reload, so each rate derives the slot from a
      // fresh load.
      TearDown();
      h.SetRate(rate, oversample);
      Load(1, WriteWav("tone.wav", 1, 44100, wave), true);
      XPatch& p = *h.Patch;
      Fill(p.AuxOscLevel, 0.0f);
      Fill(p.AuxOscCenter, 69.0f);  // the recording's key: 441 Hz plays as recorded at 440 Hz's key
      Fill(p.SampleOscLevel, 1.0f);
      for (int l = 0; l < 4; ++l) {
        p.FilterType[l] = 8;
        ApplyFilterType(h.Patch, l);
        p.FilterPostFeed[l] = On;
      }
      Fill(p.FilterPan, -1.0f);
      h.Derive();
      for (int note : {69, 81}) {
        SCOPED_TRACE(note);
        h.NoteOn(note);
        const auto y = h.Render(static_cast<int>(rate) / 2);
        // Note 81 is an octave above 69, which doubles 441 Hz to 882.
        const double expected = note == 69 ? 441.0 : 882.0;
        EXPECT_NEAR(ZeroCrossingFrequency(y, rate, 2000), expected, expected * 0.002);
        // The RMS of a sine with amplitude 0.5 is 0.5/√2 ≈ 0.354. The first 2000 frames are
        // excluded from the measurement.
        EXPECT_NEAR(Rms(y, 2000), 0.5 / std::sqrt(2.0), 0.01);
      }
    }
  }
}

TEST_F(SampleOsc, EveryFormatPlaysAtTheSamePitchAndLevel) {
  struct Format {
    int bits;
    bool isFloat;
  } formats[] = {{8, false}, {16, false}, {24, false}, {32, false}, {32, true}};
  // A 22.05 kHz file rendered at 44.1 kHz: the step scales with the file's rate, so the pitch
  // stays at 441 Hz.
  const auto wave = SineFrames(22050, 441.0, 22050.0, 0.5);
  XPatch& p = *h.Patch;
  Fill(p.AuxOscLevel, 0.0f);
  Fill(p.AuxOscCenter, 69.0f);
  Fill(p.SampleOscLevel, 1.0f);
  Fill(p.FilterPan, -1.0f);
  for (int l = 0; l < 4; ++l) {
    p.FilterType[l] = 8;
    ApplyFilterType(h.Patch, l);
    p.FilterPostFeed[l] = On;
  }
  for (const Format& f : formats) {
    SCOPED_TRACE(testing::Message() << f.bits << (f.isFloat ? " float" : " PCM"));
    Load(1, WriteWav("format" + std::to_string(f.bits) + (f.isFloat ? "f" : "") + ".wav", 1, 22050, wave, f.bits,
                     f.isFloat),
         true);
    ASSERT_NE(p.SampleData[0], nullptr);
    h.Derive();
    h.NoteOn(69);
    const auto y = h.Render(22050);
    EXPECT_NEAR(ZeroCrossingFrequency(y, 44100.0, 2000), 441.0, 0.9);
    // 8-bit samples are quantised in steps of 1/127, so their level is allowed twice the error.
    EXPECT_NEAR(Rms(y, 2000), 0.5 / std::sqrt(2.0), f.bits == 8 ? 0.02 : 0.01);
  }
}

TEST_F(SampleOsc, StereoSlotsTakeTheirChannelAndFailuresLeaveTheSlotEmpty) {
  std::vector<float> stereo;
  // Interleaved frames: 0.25 in the first channel and -0.75 in the second. Odd slots read the
  // first channel and even slots the second.
  for (int n = 0; n < 64; ++n) {
    stereo.push_back(0.25f);
    stereo.push_back(-0.75f);
  }
  const std::string path = WriteWav("stereo.wav", 2, 44100, stereo);
  for (int slot = 1; slot <= 4; ++slot) Load(slot, path);
  for (int slot = 1; slot <= 4; ++slot) {
    const float* r = static_cast<const float*>(h.Patch->SampleRead[slot - 1]);
    EXPECT_NEAR(r[10], slot % 2 == 1 ? 0.25f : -0.75f, 1e-4f) << slot;
  }
  EXPECT_EQ(samples.size(), 2u);  // one buffer per channel, shared by two slots each
  EXPECT_EQ(h.Patch->SampleData[0], h.Patch->SampleData[2]);

  // Reloading a slot with a missing file empties it; the others keep theirs.
  h.Voice->SamplePos[0] = 12.0;
  Load(1, TestHomeDir() + "/missing.wav");
  EXPECT_EQ(h.Patch->SampleData[0], nullptr);
  EXPECT_EQ(h.Patch->SampleRead[0], EmptySampleRead());
  EXPECT_EQ(h.Patch->SampleEnd[0], 0.0);
  EXPECT_EQ(h.Voice->SamplePos[0], 0.0);
  // While other slots still hold data, the sample routine stays installed.
  EXPECT_EQ(h.Patch->SampleOscSampleProc, &SampleOscSample);
  // Once every slot is empty, the list is empty and both routines switch to EmptyVoiceProc.
  for (int slot = 2; slot <= 4; ++slot) Load(slot, "");
  EXPECT_TRUE(samples.empty());
  EXPECT_EQ(h.Patch->SampleOscSampleProc, &EmptyVoiceProc);
  EXPECT_EQ(h.Patch->SampleOscTickProc, &EmptyVoiceProc);
}

TEST_F(SampleOsc, ClearBuffersResetsPositionAndFilterState) {
  XPatchWork& v = *h.Voice;
  // Nonzero positions and filter states, so the clear has something to reset.
  v.SamplePos = {{1.0, 2.0, 3.0, 4.0}};
  for (int j = 0; j < 4; ++j) {
    Fill(v.SampleZ1a[j], 1.0f);
    Fill(v.SampleZ2b[j], 1.0f);
  }
  VoiceClearBuffers(h.Voice);
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(v.SamplePos[l], 0.0);
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(v.SampleZ1a[j][l], 0.0f);
      EXPECT_EQ(v.SampleZ2b[j][l], 0.0f);
    }
  }
}

}  // namespace
