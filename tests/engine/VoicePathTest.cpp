// The fast voice path and the SSE path give the same samples: a fixed MIDI
// script (held notes, mod wheel and pitch bend sweeps, releases, new notes
// that steal voices, pan and volume, all notes off) through every shipped
// patch and two patches of this test (FM, hard sync, noise, high-pass and
// band filters, post feed, the matrices, a looping sample through four
// anti-alias passes; oversampling on and off) at 44.1, 48 and 96 kHz in
// blocks of 64 and 256 frames, rendered with the same voice seeds on both
// paths and compared bit for bit.  The SSE path is always rendered here, so
// every machine tests it; the fast paths (8 and 16 lanes) where the CPU
// has them.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/CommonUnit.h"
#include "engine/PatchUnit.h"
#include "engine/VoiceFast.h"
#include "engine/VoiceOscillator.h"
#include "tests/engine/EmbedRig.h"
#include "tests/engine/VoiceHarness.h"
#include "tests/support/TestHome.h"

namespace {

std::string PatchFolder() {
  const char* out = std::getenv("MORLIX_OUT_DIR");
  return out ? std::string(out) + "/MorlixPatches/" : std::string();
}

std::vector<std::string> ShippedPatches() {
  std::vector<std::string> names;
  const std::string folder = PatchFolder();
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".nv") == 0) names.push_back(folder + name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Sets key=value in [section] of a patch text (CR LF lines); adds the key
// after the heading when the section lacks it.
void SetKey(std::string& text, const std::string& section, const std::string& key, const std::string& value) {
  const std::string heading = "[" + section + "]\r\n";
  const size_t start = text.find(heading);
  ASSERT_NE(start, std::string::npos) << section;
  const size_t body = start + heading.size();
  size_t end = text.find("\r\n[", body);
  if (end == std::string::npos) end = text.size();
  const size_t at = text.find("\r\n" + key + "=", body - 2);
  if (at != std::string::npos && at < end) {
    const size_t from = at + 2 + key.size() + 1;
    text.replace(from, text.find("\r\n", from) - from, value);
  } else {
    text.insert(body, key + "=" + value + "\r\n");
  }
}

struct TKey {
  const char* Section;
  const char* Key;
  const char* Value;
};

// The two test patches, built on the shipped Warm Pad (all four layers).
const std::vector<TKey> SyncPatchKeys = {
    {"AuxOsc.1", "AuxOscFMInput1", "6"},   {"AuxOsc.1", "AuxOscFMLevel1", "0.3"},
    {"AuxOsc.2", "AuxOscSync", "1.5"},     {"AuxOsc.2", "AuxOscSawShape", "0.9"},
    {"AuxOsc.2", "AuxOscSawSigma2", "0.5"}, {"AuxOsc.3", "AuxOscFMInput1", "7"},
    {"AuxOsc.3", "AuxOscFMLevel1", "0.2"}, {"AuxOsc.3", "AuxOscPitchExp", "1060439283"},
    {"AuxOsc.4", "AuxOscSync", "2.01"},    {"AuxOsc.4", "AuxOscPW", "0.4"},
    {"Noise.1", "NoiseMix", "0.05"},       {"Noise.2", "NoiseMix", "0.1"},
    {"Noise.3", "NoiseMix", "0.02"},       {"Noise.4", "NoiseMix", "0.2"},
    {"Filter.1", "FilterPole0", "1"},      {"Filter.1", "FilterPole1", "-4"},
    {"Filter.1", "FilterPole2", "6"},      {"Filter.1", "FilterPole3", "-4"},
    {"Filter.1", "FilterPole1Init", "0"},  {"Filter.1", "FilterReso", "0.4"},
    {"Filter.2", "FilterPole2", "2"},      {"Filter.2", "FilterPole3", "-4"},
    {"Filter.2", "FilterPole4", "2"},      {"Filter.2", "FilterPostFeed", "-1"},
    {"Filter.2", "FilterQompensate", "0.5"}, {"Filter.3", "FilterPole0", "1"},
    {"Filter.3", "FilterPole1", "-2"},     {"Filter.3", "FilterPole2", "2"},
    {"Filter.3", "FilterPole4", "0"},      {"Filter.4", "FilterPole1", "-1"},
    {"Filter.4", "FilterReso", "0.9"},     {"Filter.4", "FilterGain", "3"},
    {"LFO.1", "LfoRate", "3"},             {"LFO.1", "LfoRandom", "0.3"},
    {"ModMatrix.1", "ModSource", "1"},     {"ModMatrix.1", "ModDest", "13"},
    {"ModMatrix.1", "ModAmount", "0.5"},   {"ModMatrix.2", "ModSource", "-2"},
    {"ModMatrix.2", "ModDest", "9"},       {"ModMatrix.2", "ModAmount", "1"},
    {"MidiModMatrix.1", "MidiModSource", "-2"}, {"MidiModMatrix.1", "MidiModDest", "33"},
    {"MidiModMatrix.1", "MidiModAmount", "0.8"}, {"MidiModMatrix.2", "MidiModSource", "-129"},
    {"MidiModMatrix.2", "MidiModDest", "73"}, {"MidiModMatrix.2", "MidiModAmount", "0.5"},
    {"MidiModMatrix.3", "MidiModSource", "-2"}, {"MidiModMatrix.3", "MidiModDest", "22"},
    {"MidiModMatrix.3", "MidiModAmount", "2"}, {"Voice", "Oversample", "1"}};

const std::vector<TKey> SamplePatchExtraKeys = {
    {"SampleOsc.2", "SampleOscLoop", "1"}, {"SampleOsc.2", "SampleOscLevel", "0.7"},
    {"Voice", "SampleFilter", "3"},        {"Voice", "Oversample", "0"},
    {"Filter.2", "FilterPan", "0.8"},      {"ModMatrix.3", "ModSource", "5"},
    {"ModMatrix.3", "ModDest", "75"},      {"ModMatrix.3", "ModAmount", "0.5"}};

std::string MakeTestPatch(const std::string& folder, const std::string& name, bool withSample) {
  std::string text;
  EXPECT_TRUE(ReadFileText(PatchFolder() + "Warm Pad.nv", text));
  for (const TKey& k : SyncPatchKeys) SetKey(text, k.Section, k.Key, k.Value);
  if (withSample) {
    for (const TKey& k : SamplePatchExtraKeys) SetKey(text, k.Section, k.Key, k.Value);
    SetKey(text, "SampleOsc.2", "SampleOscFile", PatchFolder() + "Samples/Pluck.wav");
    // A second slot, one-shot: lanes of two slots computed in one run, and
    // played-out lanes beside looping ones.
    SetKey(text, "SampleOsc.4", "SampleOscFile", PatchFolder() + "Samples/Pluck.wav");
    SetKey(text, "SampleOsc.4", "SampleOscLevel", "0.4");
  }
  const std::string file = folder + "/" + name;
  WriteFileAtomic(file, text);
  return file;
}

struct TRender {
  std::vector<float> Left, Right;
  std::vector<float> State;  // voice state a test compares too
};

// The i386 engine renders far slower than the x86-64 one: there the script
// runs compressed in time and through fewer rates and block sizes.
#if MORLIX_BITS == 64
constexpr float ScriptScale = 1.0f;
const std::vector<std::pair<float, int32_t>> Formats = {{44100.0f, 64}, {44100.0f, 256}, {48000.0f, 64},
                                                        {48000.0f, 256}, {96000.0f, 64},  {96000.0f, 256}};
#else
constexpr float ScriptScale = 0.2f;
const std::vector<std::pair<float, int32_t>> Formats = {{44100.0f, 64}};
#endif

// The script, in seconds (times ScriptScale); events land at the block
// boundary at or after their time.
TRender RenderScript(const std::string& patch, float rate, int32_t block, TVoicePath path) {
  SetVoicePath(path);
  SeedVoiceRandom(20261215);
  TEmbedRig rig(rate, block);
  rig.LoadThroughChunk(patch);
  TRender r;
  std::vector<float> left(block), right(block);
  float* outputs[2] = {left.data(), right.data()};
  const int32_t total = static_cast<int32_t>(rate * 1.9f * ScriptScale) / block;
  bool started = false, released = false, stolen = false, mixed = false, stopped = false;
  for (int32_t b = 0; b < total; ++b) {
    const float t = static_cast<float>(b) * block / rate / ScriptScale;
    if (!started) {
      for (int k = 0; k < 16; ++k) EmbedNoteOn(rig.Handle, 0, 48 + k, 60 + 3 * k);
      started = true;
    }
    if (t < 1.2f) {
      const int wheel = std::min(127, static_cast<int>(t * 110.0f));
      EmbedMidi(rig.Handle, 0xB0, 1, static_cast<uint8_t>(wheel));
      const int bend = 8192 + static_cast<int>(6000.0f * (t < 0.6f ? t : 1.2f - t));
      EmbedMidi(rig.Handle, 0xE0, static_cast<uint8_t>(bend & 0x7F), static_cast<uint8_t>(bend >> 7));
    }
    if (!released && t >= 0.4f) {
      for (int k = 0; k < 8; ++k) EmbedNoteOff(rig.Handle, 0, 48 + k, 64);
      released = true;
    }
    if (!stolen && t >= 0.5f) {
      for (int k = 0; k < 8; ++k) EmbedNoteOn(rig.Handle, 0, 70 + k, 100);
      stolen = true;
    }
    if (!mixed && t >= 0.8f) {
      EmbedMidi(rig.Handle, 0xB0, 10, 20);
      EmbedMidi(rig.Handle, 0xB0, 7, 90);
      mixed = true;
    }
    if (!stopped && t >= 1.5f) {
      EmbedMidi(rig.Handle, 0xB0, 123, 0);
      stopped = true;
    }
    EmbedProcess(rig.Handle, nullptr, outputs, block);
    r.Left.insert(r.Left.end(), left.begin(), left.end());
    r.Right.insert(r.Right.end(), right.begin(), right.end());
  }
  return r;
}

// Index of the first sample whose bits differ, or -1.
long FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<long>(i);
  return -1;
}

class VoicePathTest : public ::testing::Test {
 protected:
  void TearDown() override { SetVoicePath(BestVoicePath()); }
};

// The fast paths this CPU has.
std::vector<TVoicePath> FastPaths() {
  std::vector<TVoicePath> paths;
  if (FastVoicePathAvailable()) paths.push_back(TVoicePath::Fast);
  if (WideVoicePathAvailable()) paths.push_back(TVoicePath::Wide);
  return paths;
}

TEST_F(VoicePathTest, FastAndSsePathsRenderTheSameSamples) {
  std::vector<std::string> patches = ShippedPatches();
  ASSERT_GE(patches.size(), 5u);
  const std::string folder = MakeTestDir("VoicePath");
  patches.push_back(MakeTestPatch(folder, "Sync Noise HighPass.nv", false));
  patches.push_back(MakeTestPatch(folder, "Sampled Loop.nv", true));
  if (!FastVoicePathAvailable()) GTEST_SKIP() << "no AVX2 on this CPU: only the SSE path runs here";
  for (const std::string& patch : patches) {
    for (const auto& [rate, block] : Formats) {
      const TRender sse = RenderScript(patch, rate, block, TVoicePath::Sse);
      ASSERT_TRUE(AllFinite(sse.Left) && AllFinite(sse.Right)) << patch;
      EXPECT_GT(PeakLevel(sse.Left) + PeakLevel(sse.Right), 1e-3f) << patch << " is silent";
      for (const TVoicePath path : FastPaths()) {
        const TRender fast = RenderScript(patch, rate, block, path);
        const int lanes = path == TVoicePath::Wide ? 16 : 8;
        EXPECT_EQ(FirstDifference(sse.Left, fast.Left), -1)
            << patch << " at " << rate << " Hz, block " << block << ", " << lanes << " lanes";
        EXPECT_EQ(FirstDifference(sse.Right, fast.Right), -1)
            << patch << " at " << rate << " Hz, block " << block << ", " << lanes << " lanes";
      }
    }
  }
}

TEST_F(VoicePathTest, TheSeedMakesRendersReproducible) {
  const std::string patch = PatchFolder() + "Warm Pad.nv";
  const TRender first = RenderScript(patch, 48000.0f, 256, TVoicePath::Sse);
  const TRender second = RenderScript(patch, 48000.0f, 256, TVoicePath::Sse);
  EXPECT_EQ(FirstDifference(first.Left, second.Left), -1);
  EXPECT_EQ(FirstDifference(first.Right, second.Right), -1);
}

PXPatchWork SoundingVoice(XPatch& patch) {
  for (PXPatchWork v : patch.Voices)
    if (v && VoiceState(*v) < VoiceIdle) return v;
  return nullptr;
}

// A played-out one-shot sample: its position at the end.  The anti-alias
// sections then hover near the smallest normal float (flush-to-zero keeps
// them from decaying to 0), so the test clears them as a state clear
// would; from then on the sample oscillator computes exactly zero.
TRender PlayOutSample(TVoicePath path, bool& quietSeen) {
  SetVoicePath(path);
  SeedVoiceRandom(7);
  TEmbedRig rig(48000.0f, 256);
  rig.LoadThroughChunk(PatchFolder() + "Pluck Sample.nv");
  EmbedNoteOn(rig.Handle, 0, 84, 100);  // two octaves up: the 1.5 s sample lasts 0.375 s
  rig.Render(4800);
  XPatch& patch = *rig.Synth().Part(1)->Patch;
  PXPatchWork voice = SoundingVoice(patch);
  EXPECT_NE(voice, nullptr);
  if (!voice) return {};
  EXPECT_FALSE(SampleOscQuiet(*voice));  // still playing
  rig.Render(48000);
  EXPECT_EQ(voice->SamplePos[0], patch.SampleEnd[0]);
  for (int j = 0; j < 4; ++j) voice->SampleZ1a[j] = voice->SampleZ2a[j] = voice->SampleZ1b[j] = voice->SampleZ2b[j] = {};
  quietSeen = SampleOscQuiet(*voice);
  TRender r;
  r.Left = rig.Render(24000, &r.Right);
  EmbedNoteOn(rig.Handle, 0, 72, 100);  // a new note plays the sample again
  std::vector<float> right;
  const std::vector<float> left = rig.Render(12000, &right);
  r.Left.insert(r.Left.end(), left.begin(), left.end());
  r.Right.insert(r.Right.end(), right.begin(), right.end());
  int playing = 0;
  for (PXPatchWork v : patch.Voices)
    if (v && VoiceState(*v) < VoiceIdle && !SampleOscQuiet(*v)) ++playing;
  EXPECT_EQ(playing, 1);
  return r;
}

TEST_F(VoicePathTest, APlayedOutSampleIsSkippedExactly) {
  bool quiet = false;
  const TRender sse = PlayOutSample(TVoicePath::Sse, quiet);
  EXPECT_TRUE(quiet);
  if (!FastVoicePathAvailable()) GTEST_SKIP() << "no AVX2 on this CPU";
  for (const TVoicePath path : FastPaths()) {
    const TRender fast = PlayOutSample(path, quiet);
    EXPECT_EQ(FirstDifference(sse.Left, fast.Left), -1);
    EXPECT_EQ(FirstDifference(sse.Right, fast.Right), -1);
  }
}

// A one-shot sample played out in some voices while others still play it
// (sixteen held notes, the higher ones ending first): the played-out lanes
// run beside the playing ones, and once their first anti-alias section has
// settled at exactly zero only the second runs (on a zero input), with one
// pass and with three.
TRender RenderPlayedOutBesidePlaying(const std::string& patchFile, TVoicePath path) {
  SetVoicePath(path);
  SeedVoiceRandom(5);
  TEmbedRig rig(48000.0f, 256);
  rig.LoadThroughChunk(patchFile);
  for (int k = 0; k < 16; ++k) EmbedNoteOn(rig.Handle, 0, 48 + k, 100);
  TRender r;
  r.Left = rig.Render(120000, &r.Right);
  // The sections' states too: the played-out one's output is far below the
  // playing one's in the mix.
  const XPatch& patch = *rig.Synth().Part(1)->Patch;
  for (PXPatchWork v : patch.Voices) {
    if (!v || VoiceState(*v) >= VoiceIdle) continue;
    for (int j = 0; j < 4; ++j) {
      for (const QSingle* q : {&v->SampleZ1a[j], &v->SampleZ2a[j], &v->SampleZ1b[j], &v->SampleZ2b[j]})
        r.State.insert(r.State.end(), q->v, q->v + 4);
    }
  }
  return r;
}

TEST_F(VoicePathTest, PlayedOutLanesBesidePlayingOnesKeepTheSsePathsSamples) {
  std::string text;
  ASSERT_TRUE(ReadFileText(PatchFolder() + "Pluck Sample.nv", text));
  const std::string folder = MakeTestDir("VoicePathPlayedOut");
  const std::string onePass = folder + "/One Pass.nv", threePasses = folder + "/Three Passes.nv";
  SetKey(text, "SampleOsc.1", "SampleOscFile", PatchFolder() + "Samples/Pluck.wav");
  WriteFileAtomic(onePass, text);
  SetKey(text, "Voice", "SampleFilter", "2");
  WriteFileAtomic(threePasses, text);
  for (const std::string& patch : {onePass, threePasses}) {
    const TRender sse = RenderPlayedOutBesidePlaying(patch, TVoicePath::Sse);
    EXPECT_GT(PeakLevel(sse.Left), 1e-3f) << patch;
    for (const TVoicePath path : FastPaths()) {
      const TRender fast = RenderPlayedOutBesidePlaying(patch, path);
      EXPECT_EQ(FirstDifference(sse.Left, fast.Left), -1) << patch;
      EXPECT_EQ(FirstDifference(sse.Right, fast.Right), -1) << patch;
      ASSERT_EQ(sse.State.size(), 16u * 64u);
      EXPECT_EQ(FirstDifference(sse.State, fast.State), -1) << patch;
    }
  }
}

// A feedback amount of 2^97 or more, which the fast kernel cannot take
// times 2^31 ahead of the run exactly (no patch range reaches it; the
// derived scale is set here): such runs render through the SSE routines.
TRender RenderHugeFeedback(const std::string& patchFile, TVoicePath path) {
  SetVoicePath(path);
  SeedVoiceRandom(11);
  TEmbedRig rig(48000.0f, 256);
  rig.LoadThroughChunk(patchFile);
  XPatch& patch = *rig.Synth().Part(1)->Patch;
  patch.OscFeedbackScale[0] = 1e35f;
  for (int k = 0; k < 5; ++k) EmbedNoteOn(rig.Handle, 0, 48 + 5 * k, 100);
  TRender r;
  r.Left = rig.Render(9600, &r.Right);
  return r;
}

TEST_F(VoicePathTest, AHugeFeedbackAmountKeepsTheSsePathsSamples) {
  std::string text;
  ASSERT_TRUE(ReadFileText(PatchFolder() + "Warm Pad.nv", text));
  SetKey(text, "AuxOsc.1", "AuxOscMorph", "1");
  const std::string file = MakeTestDir("VoicePathFeedback") + "/Huge Feedback.nv";
  WriteFileAtomic(file, text);
  const TRender sse = RenderHugeFeedback(file, TVoicePath::Sse);
  ASSERT_TRUE(AllFinite(sse.Left) && AllFinite(sse.Right));
  EXPECT_GT(PeakLevel(sse.Left), 1e-3f);
  if (!FastVoicePathAvailable()) GTEST_SKIP() << "no AVX2 on this CPU";
  for (const TVoicePath path : FastPaths()) {
    const TRender fast = RenderHugeFeedback(file, path);
    EXPECT_EQ(FirstDifference(sse.Left, fast.Left), -1);
    EXPECT_EQ(FirstDifference(sse.Right, fast.Right), -1);
  }
}

TEST_F(VoicePathTest, SetVoicePathFallsBackToWhatTheCpuHas) {
  SetVoicePath(TVoicePath::Wide);
  EXPECT_EQ(ActiveVoicePath(), BestVoicePath());
  EXPECT_EQ(BestVoicePath(), WideVoicePathAvailable() ? TVoicePath::Wide
                             : FastVoicePathAvailable() ? TVoicePath::Fast
                                                        : TVoicePath::Sse);
  SetVoicePath(TVoicePath::Fast);
  EXPECT_EQ(ActiveVoicePath(), FastVoicePathAvailable() ? TVoicePath::Fast : TVoicePath::Sse);
  SetVoicePath(TVoicePath::Sse);
  EXPECT_EQ(ActiveVoicePath(), TVoicePath::Sse);
}

}  // namespace
