// The embedding functions: argument checks, forwarding, and the functions
// that work without an editor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/CommonUnit.h"
#include "engine/PatchUnit.h"
#include "engine/VoiceFast.h"
#include "tests/engine/EmbedRig.h"
#include "tests/engine/VoiceHarness.h"
#include "tests/support/TestHome.h"

namespace {

TEST(Embed, NilHandleReturnsAtOnce) {
  int dummy = 0;
  void* data = &dummy;
  EXPECT_EQ(EmbedGetChunk(nullptr, &data), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(EmbedIndexOfParameter(nullptr, "x"), -1);
  EXPECT_EQ(EmbedGetParameterNames(nullptr), nullptr);
  EXPECT_EQ(EmbedGetParameterInfo(nullptr, 0), nullptr);
  EXPECT_EQ(EmbedGetParameterInt(nullptr, 0), 0);
  EXPECT_EQ(EmbedGetParameterFloatByName(nullptr, "x"), 0.0f);
  TMorlixRect* rect = reinterpret_cast<TMorlixRect*>(&dummy);
  EmbedGetEditorRect(nullptr, &rect);
  EXPECT_EQ(rect, nullptr);
  float buffer[4] = {1, 1, 1, 1};
  float* outputs[2] = {buffer, buffer};
  EmbedProcess(nullptr, nullptr, outputs, 4);
  EXPECT_EQ(buffer[0], 1.0f);
  EmbedNoteOn(nullptr, 0, 60, 100);
  EmbedMidi(nullptr, 0x90, 60, 100);
  EmbedSetChunk(nullptr, buffer, 4);
  EmbedSavePatch(nullptr, 1, "");
  EmbedDestroy(nullptr);
  EmbedClose(nullptr);
}

TEST(Embed, WithoutEditorTheEditorFunctionsDoNothing) {
  TEmbedRig rig;
  EXPECT_EQ(rig.Synth().Editor, nullptr);
  EXPECT_EQ(EmbedGetParameterNames(rig.Handle), nullptr);
  EXPECT_EQ(EmbedIndexOfParameter(rig.Handle, "Volume"), -1);
  TMorlixRect* rect = nullptr;
  EmbedGetEditorRect(rig.Handle, &rect);
  EXPECT_EQ(rect, nullptr);
  EmbedShowEditor(rig.Handle, 1, 2);
  EmbedLoadPatch(rig.Handle, 1, "/nonexistent.nv");
  EmbedInitPatch(rig.Handle, 1);
  EmbedLoadSample(rig.Handle, 1, 5, "x.wav");
}

TEST(Embed, SavePatchToCurrentFileAndPartChecks) {
  TEmbedRig rig;
  const std::string file = MakeTestDir("save") + "/Current.nv";
  EmbedSetPatchFile(rig.Handle, 1, file.c_str());
  EmbedSavePatch(rig.Handle, 0, "");
  EmbedSavePatch(rig.Handle, 2, "");
  EXPECT_FALSE(FileExists(file));
  rig.Synth().Part(1)->Modified = true;
  EmbedSavePatch(rig.Handle, 1, "");
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(rig.Synth().Part(1)->Modified);
  rig.Synth().Part(1)->Modified = true;
  EmbedClearModified(rig.Handle, 0, 0);
  EXPECT_FALSE(rig.Synth().Part(1)->Modified);
}

int ChangeCalls = 0;

TEST(Embed, ChangeCallbackGetsItsData) {
  TEmbedRig rig;
  EmbedSetChangeCallback(rig.Handle, &ChangeCalls, [](void* data) { ++*static_cast<int*>(data); });
  rig.Synth().Changed();
  rig.Synth().Changed();
  EXPECT_EQ(ChangeCalls, 2);
  EXPECT_TRUE(rig.Synth().ConfigChanged);
}

// An editor that records what reaches it.
struct TRecord {
  std::vector<std::string> Calls;
  int Freed = 0;
};
TRecord Record;

class TRecordingEditor : public XEngineEditor {
 public:
  using XEngineEditor::XEngineEditor;
  ~TRecordingEditor() override { ++Record.Freed; }
  void SelectPart(int32_t n) override { Record.Calls.push_back("select " + std::to_string(n)); }
  void InitPart(int32_t n, const std::string& file) override {
    Record.Calls.push_back("init " + std::to_string(n) + " " + file);
  }
  void LoadPatchFile(int32_t n, const std::string& file, bool randomizer, bool refresh) override {
    Record.Calls.push_back("load " + std::to_string(n) + " " + file + (randomizer && refresh ? " both" : ""));
  }
  void LoadSampleFile(int32_t n, int32_t osc, const std::string& file) override {
    Record.Calls.push_back("sample " + std::to_string(n) + " " + std::to_string(osc) + " " + file);
  }
  std::string GetParameterNames() override { return Names; }
  int32_t IndexOfParameter(const std::string& name) override { return name == "Volume" ? 1 : -1; }
  void SetParameterFloatByName(const std::string& name, float value) override {
    Record.Calls.push_back("set " + name + " " + std::to_string(value));
  }
  std::string Names = "Extended\rVolume";
};

TEST(Embed, EditorFunctionsForwardWithChecks) {
  EditorClass = [](XSynthesizer* effect) -> XEngineEditor* { return new TRecordingEditor(effect); };
  Record = TRecord{};
  TMorlixHandle handle = EmbedCreate("MorlixTest");
  EditorClass = nullptr;
  ASSERT_NE(handle, nullptr);
  XSynthesizer& synth = *static_cast<XSynthesizer*>(handle);
  ASSERT_NE(synth.EngineEditor(), nullptr);
  EXPECT_TRUE(synth.EngineEditor()->Embedded);
  EmbedSetPatchFile(handle, 1, "/some/folder/Current.nv");
  EmbedSelectPart(handle, 1);
  EmbedSelectPart(handle, 2);
  EmbedInitPatch(handle, 1);
  EmbedLoadPatch(handle, 1, "/x/Other.nv");
  EmbedLoadPatch(handle, 0, "/x/Other.nv");
  EmbedLoadSample(handle, 1, 5, "/x/a.wav");
  EmbedLoadSample(handle, 1, 2, "/x/a.wav");
  EmbedSetParameterFloatByName(handle, "Volume", 0.5f);
  const std::vector<std::string> expected = {"select 1", "init 1 /some/folder/Init.nv", "load 1 /x/Other.nv both",
                                             "sample 1 2 /x/a.wav", "set Volume 0.500000"};
  EXPECT_EQ(Record.Calls, expected);
  EXPECT_STREQ(EmbedGetParameterNames(handle), "Extended\rVolume");
  EXPECT_EQ(EmbedIndexOfParameter(handle, "Volume"), 1);
  const TMorlixRect wanted = {1, 2, 300, 400};
  EmbedSetEditorRect(handle, &wanted);
  EXPECT_EQ(synth.EngineEditor()->Rect.bottom, 300);
  EXPECT_EQ(synth.EngineEditor()->Rect.right, 400);
  TMorlixRect* rect = nullptr;
  EmbedGetEditorRect(handle, &rect);
  EXPECT_EQ(static_cast<void*>(rect), static_cast<void*>(&synth.EngineEditor()->Rect));
  EmbedClose(handle);
  EXPECT_EQ(Record.Freed, 1);
}

}  // namespace

namespace {

// Each engine keeps its own names text: engine A's stays readable while
// engine B hands out its own, and engine B's outlives engine A.
TEST(Embed, ParameterNamesStayValidPerEngine) {
  EditorClass = [](XSynthesizer* effect) -> XEngineEditor* { return new TRecordingEditor(effect); };
  TMorlixHandle a = EmbedCreate("MorlixTestA");
  TMorlixHandle b = EmbedCreate("MorlixTestB");
  EditorClass = nullptr;
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  auto editor = [](TMorlixHandle h) { return static_cast<TRecordingEditor*>(static_cast<XSynthesizer*>(h)->EngineEditor()); };
  editor(a)->Names = "Extended\rVolumeA";
  editor(b)->Names = "Extended\rVolumeB";
  const char* namesA = EmbedGetParameterNames(a);
  const char* namesB = EmbedGetParameterNames(b);
  EXPECT_STREQ(namesA, "Extended\rVolumeA");
  EXPECT_STREQ(namesB, "Extended\rVolumeB");
  EmbedClose(a);
  EXPECT_STREQ(namesB, "Extended\rVolumeB");
  editor(b)->Names = "Extended";
  EXPECT_STREQ(EmbedGetParameterNames(b), "Extended");
  EmbedClose(b);
}

std::vector<std::string> Shown;

TEST(Embed, FailedSaveIsShownAndKeepsTheModifiedFlag) {
  TEmbedRig rig;
  SetShowMessageHook([](const std::string& caption, const std::string& text) { Shown.push_back(caption + "|" + text); });
  rig.Synth().Part(1)->Modified = true;
  EmbedSavePatch(rig.Handle, 1, "/nonexistent-folder/for/sure/X.nv");
  SetShowMessageHook(nullptr);
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(Shown[0].rfind("Error|", 0), 0u);
  EXPECT_TRUE(rig.Synth().Part(1)->Modified);
}

// ---------------------------------------------------------------- block sizes

// One second of note 69 (the default patch, with or without oversampling,
// 44.1 kHz, block size 1024 declared) rendered in blocks of the sizes of
// pattern, taken in turn and repeated: through EmbedProcess, or by
// XSynthesizer.ProcessAudio called directly.  The left channel.
std::vector<float> NoteInBlocks(const std::vector<int32_t>& pattern, bool oversample, bool direct) {
  constexpr int32_t Frames = 44100;
  TEmbedRig rig(44100.0f, 1024);
  const std::string file = MakeTestDir("blocks") + "/Default.nv";
  WriteDefaultPatch(rig.Handle, file, oversample);
  rig.LoadThroughChunk(file);
  if (direct) rig.Synth().SetBlockSize(1024);
  // The same voice states (oscillator phases, the noise seed) in every run.
  SeedVoiceRandom(20261216);
  rig.Synth().ResetVoices();
  EmbedNoteOn(rig.Handle, 0, 69, 100);
  std::vector<float> left(Frames), right(Frames);
  size_t next = 0;
  for (int32_t done = 0; done < Frames;) {
    const int32_t n = std::min(pattern[next++ % pattern.size()], Frames - done);
    float* outputs[2] = {left.data() + done, right.data() + done};
    if (direct)
      rig.Synth().ProcessAudio(nullptr, outputs, n);
    else
      EmbedProcess(rig.Handle, nullptr, outputs, n);
    done += n;
  }
  return left;
}

// Hosts call with any frame count up to the declared block size.  The
// engine's clocks (control tick, voice ticks, noise, decimator, delay) run
// per frame and carry over from block to block, and what the renderer takes
// at a block start (the delay's parameters, the fast path's hoisted voice
// values) is only a copy of values that do not change here: so the samples
// do not depend on where the blocks end, on every voice path, to the last
// bit.  The note is A 440 within 0.1 %.
TEST(EmbedBlocks, MixedFrameCountsGiveTheSamplesOfSteadyBlocks) {
  const TVoicePath best = BestVoicePath();
  for (TVoicePath path : {TVoicePath::Sse, TVoicePath::Fast, TVoicePath::Wide})
    for (bool oversample : {true, false}) {
      SetVoicePath(path);
      const std::string label = "path " + std::to_string(static_cast<int>(ActiveVoicePath())) +
                                (oversample ? ", oversampled" : ", not oversampled");
      const std::vector<float> steady = NoteInBlocks({256}, oversample, false);
      ASSERT_TRUE(AllFinite(steady)) << label;
      ASSERT_GT(Rms(steady, 4410), 0.01) << label;
      EXPECT_NEAR(ZeroCrossingFrequency(steady, 44100.0, 4410), 440.0, 0.44) << label;
      for (bool direct : {false, true}) {
        const std::vector<float> mixed = NoteInBlocks({1, 17, 100, 256, 1024}, oversample, direct);
        float difference = 0.0f;
        size_t first = steady.size();
        for (size_t i = 0; i < steady.size(); ++i) {
          const float d = std::fabs(mixed[i] - steady[i]);
          if (d > 0.0f && first == steady.size()) first = i;
          difference = std::max(difference, d);
        }
        EXPECT_EQ(difference, 0.0f) << label << (direct ? ", ProcessAudio" : ", EmbedProcess")
                                    << ", first difference at frame " << first;
      }
    }
  SetVoicePath(best);
}

}  // namespace
