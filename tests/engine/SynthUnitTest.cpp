// The engine object driven through the embedding functions: sound, the
// lock, the chunk and the patch save questions.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/CommonUnit.h"
#include "engine/PatchFile.h"
#include "tests/engine/EmbedRig.h"
#include "tests/engine/VoiceHarness.h"
#include "tests/support/TestHome.h"

namespace {

struct TToneCase {
  float Rate;
  bool Oversample;
};

class SynthTone : public ::testing::TestWithParam<TToneCase> {};

TEST_P(SynthTone, Note69IsA440) {
  const TToneCase c = GetParam();
  TEmbedRig rig(c.Rate);
  const std::string file = MakeTestDir("tone") + "/Tone.nv";
  WriteDefaultPatch(rig.Handle, file, c.Oversample);
  rig.LoadThroughChunk(file);
  EmbedNoteOn(rig.Handle, 0, 69, 100);
  const std::vector<float> x = rig.Render(static_cast<int32_t>(c.Rate));
  ASSERT_TRUE(AllFinite(x));
  const size_t skip = static_cast<size_t>(c.Rate / 10);
  EXPECT_GT(Rms(x, skip), 0.01);
  EXPECT_NEAR(ZeroCrossingFrequency(x, c.Rate, skip), 440.0, 4.4);
}

INSTANTIATE_TEST_SUITE_P(RatesAndOversampling, SynthTone,
                         ::testing::Values(TToneCase{44100.0f, true}, TToneCase{44100.0f, false},
                                           TToneCase{48000.0f, true}, TToneCase{48000.0f, false},
                                           TToneCase{96000.0f, true}, TToneCase{96000.0f, false}));

TEST(SynthRender, NoteOffFallsSilent) {
  TEmbedRig rig;
  EmbedNoteOn(rig.Handle, 0, 69, 100);
  ASSERT_GT(Rms(rig.Render(22050)), 0.01);
  EmbedNoteOff(rig.Handle, 0, 69, 64);
  // The voice stops; what is left is the DC blocker's state running out.
  const std::vector<float> tail = rig.Render(2 * 44100);
  EXPECT_LT(PeakLevel(tail, 2 * 44100 - 11025), 1e-5f);
  EXPECT_EQ(rig.Synth().Part(1)->Patch->Voices[0]->EnvSegment[3], VoiceIdle);
}

TEST(SynthRender, LockedBlockIsZeroAndCountsNothing) {
  TEmbedRig rig;
  EmbedNoteOn(rig.Handle, 0, 69, 100);
  rig.Render(1024);
  XSynthesizer& synth = rig.Synth();
  const int32_t frames = synth.RenderedFrames;
  const int64_t time = synth.RenderTime;
  std::vector<float> left(256, 1.0f), right(256, 1.0f);
  float* outputs[2] = {left.data(), right.data()};
  synth.Lock();
  synth.Lock();  // nests
  synth.Unlock();
  EmbedProcess(rig.Handle, nullptr, outputs, 256);
  synth.Unlock();
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(left[i], 0.0f);
    ASSERT_EQ(right[i], 0.0f);
  }
  EXPECT_EQ(synth.RenderedFrames, frames);
  EXPECT_EQ(synth.RenderTime, time);
  EXPECT_FALSE(synth.Busy);
  EmbedProcess(rig.Handle, nullptr, outputs, 256);
  EXPECT_EQ(synth.RenderedFrames, frames + 256);
}

// A list handed in while locked is refused: the answer is 0 and nothing of
// it is read (the caller keeps it for a later offer); unlocked, the same
// list is taken (1).  A nil list counts as taken.
TEST(SynthRender, MidiWhileLockedIsRefusedAndTakenAfterTheUnlock) {
  TEmbedRig rig;
  XSynthesizer& synth = rig.Synth();
  Reduced::VstMidiEvent event{};
  event.type = Reduced::kVstMidiType;
  event.byteSize = static_cast<int32_t>(sizeof event);
  event.midiData[0] = 0x90;
  event.midiData[1] = 69;
  event.midiData[2] = 100;
  Reduced::VstEvents list{};
  list.numEvents = 1;
  list.events[0] = &event;
  synth.Lock();
  EXPECT_EQ(synth.ProcessEvents(&list), 0);
  synth.Unlock();
  EXPECT_FALSE(synth.Busy);
  EXPECT_LT(PeakLevel(rig.Render(4410)), 1e-5f);
  EXPECT_EQ(synth.ProcessEvents(&list), 1);
  EXPECT_GT(PeakLevel(rig.Render(4410)), 0.01f);
  EXPECT_EQ(synth.ProcessEvents(nullptr), 1);
}

TEST(SynthRender, EmptyBlockAndSingleChannel) {
  TEmbedRig rig;
  EmbedNoteOn(rig.Handle, 0, 69, 100);
  std::vector<float> left(64, 7.0f), right(64, 7.0f);
  float* outputs[2] = {left.data(), right.data()};
  EmbedProcess(rig.Handle, nullptr, outputs, 0);
  EXPECT_EQ(left[0], 7.0f);
  EXPECT_EQ(rig.Synth().RenderedFrames, 0);
  // Only the right channel given: it receives the block.
  float* rightOnly[2] = {nullptr, right.data()};
  for (int b = 0; b < 20; ++b) EmbedProcess(rig.Handle, nullptr, rightOnly, 64);
  EXPECT_NE(right[10], 7.0f);
  EXPECT_TRUE(std::isfinite(right[10]));
}

TEST(SynthRender, ControlWordOfTheCallerIsRestored) {
  TEmbedRig rig;
  const unsigned int saved = _mm_getcsr();
  _mm_setcsr(0x1F80);  // no flush-to-zero
  EmbedNoteOn(rig.Handle, 0, 60, 100);
  rig.Render(512);
  EXPECT_EQ(_mm_getcsr() & ~0x3Fu, 0x1F80u);  // the control bits; the flags are sticky
  _mm_setcsr(saved);
}

TEST(SynthMidi, ChannelIsMaskedTo16) {
  TEmbedRig rig;
  const std::string file = MakeTestDir("channel") + "/Ch.nv";
  WriteDefaultPatch(rig.Handle, file, true);
  rig.LoadThroughChunk(file, 3);
  EmbedNoteOn(rig.Handle, 0, 69, 100);  // another channel
  EXPECT_LT(PeakLevel(rig.Render(2205)), 1e-5f);
  EmbedNoteOn(rig.Handle, 19, 69, 100);  // 19 & 15 = 3
  EXPECT_GT(PeakLevel(rig.Render(2205)), 0.01f);
}

TEST(SynthSettings, RatesAndTempo) {
  TEmbedRig rig(48000.0f);
  XSynthesizer& synth = rig.Synth();
  EXPECT_EQ(synth.Work->ControlPeriod, 144);
  const float refused[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -44100.0f};
  for (float rate : refused) {
    EmbedSetSampleRate(rig.Handle, rate);
    EXPECT_EQ(SampleRate, 48000.0f);
  }
  EmbedSetSampleRate(rig.Handle, 0.0f);
  EXPECT_EQ(SampleRate, 44100.0f);
  EXPECT_EQ(synth.Work->ControlPeriod, 132);
  EmbedSetSampleRate(rig.Handle, 96000.0f);
  EXPECT_EQ(synth.Work->ControlPeriod, 288);
  const struct {
    float In, Bpm;
  } tempos[] = {{0.0f, 125.0f}, {0.5f, 1.0f}, {-3.0f, 125.0f}, {140.0f, 140.0f},
                {std::numeric_limits<float>::quiet_NaN(), 125.0f}};
  for (const auto& t : tempos) {
    EmbedSetTempo(rig.Handle, t.In);
    EXPECT_FLOAT_EQ(synth.Work->Tempo[2], t.Bpm / 240.0f) << t.In;
  }
}

// ---------------------------------------------------------------- chunk

std::vector<uint8_t> TakeChunk(TMorlixHandle handle) {
  void* data = nullptr;
  const int32_t size = EmbedGetChunk(handle, &data);
  if (!data || size <= 0) return {};
  const auto* bytes = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(bytes, bytes + size);
}

TEST(SynthChunk, BothSizesByteExact) {
  TEmbedRig rig;
  const std::string folder = MakeTestDir("chunk") + "/";
  for (size_t length : {size_t{255}, size_t{256}, size_t{2048}}) {
    const std::string name = folder + std::string(length - folder.size() - 3, 'p') + ".nv";
    ASSERT_EQ(name.size(), length);
    EmbedSetPatchFile(rig.Handle, 1, name.c_str());
    const std::vector<uint8_t> chunk = TakeChunk(rig.Handle);
    const std::vector<uint8_t> expected = length <= 255 ? SmallChunk(0, 15, name) : LargeChunk(0, 15, name);
    EXPECT_EQ(chunk, expected) << length;
    // Applying it and reading again gives the same bytes.
    EmbedSetChunk(rig.Handle, const_cast<uint8_t*>(chunk.data()), static_cast<int32_t>(chunk.size()));
    EXPECT_EQ(TakeChunk(rig.Handle), expected) << length;
  }
}

// Whatever name a chunk carries, the chunk the engine then gives out reads
// back to the same name and the same chunk: "@" runs of every length up to
// the small field and past it, names that fill the field, bytes above 127
// and control bytes (the engine has no base file, so a leading "@" is read
// away and must be stored again).
TEST(SynthChunk, GivenOutChunkReadsBackToItself) {
  TEmbedRig rig;
  std::vector<std::string> names = {"@@x@\\", "@@\x07\x07@", ".@@\x07", "\xD6\xD6@@\xEE;", "@\xFF", "@@/", "@/@"};
  for (size_t run : {1, 2, 254, 255, 256, 257, 2048}) names.push_back(std::string(run, '@'));
  // Names that fill the small field read the same from either form.
  const size_t filled = names.size();
  for (size_t run = 1; run <= 255; ++run) names.push_back(std::string(run, '@') + std::string(255 - run, '\xD6'));
  for (size_t n = 0; n < names.size(); ++n)
    for (bool large : {false, true}) {
      const std::string& name = names[n];
      if (large ? n >= filled : name.size() > 255) continue;
      std::vector<uint8_t> chunk = large ? LargeChunk(0, 15, name) : SmallChunk(0, 15, name);
      EmbedSetChunk(rig.Handle, chunk.data(), static_cast<int32_t>(chunk.size()));
      const std::string taken = rig.Synth().Part(1)->Patch->Strings->FileName;
      ASSERT_EQ(taken, name.substr(name[0] == '@' ? 1 : 0)) << name;
      std::vector<uint8_t> first = TakeChunk(rig.Handle);
      EmbedSetChunk(rig.Handle, first.data(), static_cast<int32_t>(first.size()));
      EXPECT_EQ(rig.Synth().Part(1)->Patch->Strings->FileName, taken) << name.size() << " " << large;
      EXPECT_EQ(TakeChunk(rig.Handle), first) << name.size() << " " << large;
    }
  // A name that fills the field stays small; one whose stored form needs
  // the "@" in front that no longer fits goes large.
  const struct {
    std::string Name;
    size_t Size;
  } sizes[] = {{std::string(255, 'p'), 264}, {"@" + std::string(253, 'p'), 264}, {"@" + std::string(254, 'p'), 2060}};
  for (const auto& c : sizes) {
    EmbedSetPatchFile(rig.Handle, 1, c.Name.c_str());
    EXPECT_EQ(TakeChunk(rig.Handle).size(), c.Size) << c.Name.size();
  }
}

// The name a chunk holds: the length-prefixed text of the small form, the
// zero-terminated text of the large form.
std::string ChunkFileName(const std::vector<uint8_t>& chunk) {
  if (chunk.size() == 264) return std::string(reinterpret_cast<const char*>(chunk.data() + 9), chunk[8]);
  if (chunk.size() != 2060) return "<no chunk>";
  const char* text = reinterpret_cast<const char*>(chunk.data() + 8);
  return std::string(text, strnlen(text, 2048));
}

// prefix, then "q" with a "/" after every 200 of them, then ".nv": length
// bytes in all.
std::string NameOfLength(const std::string& prefix, size_t length) {
  std::string name = prefix;
  while (name.size() + 3 < length) name += (name.size() - prefix.size()) % 201 == 200 ? '/' : 'q';
  return name + ".nv";
}

// Long names against a base file: the relative form goes small whenever it
// fits the length byte, however long the name; the large form holds the
// name or its relative form up to 2048 bytes; a name that no form holds is
// left out (an empty name), never cut, since a cut name opens another file.
// Every chunk given out reads back to the name it keeps and to itself.
TEST(SynthChunk, LongNamesKeepAFormThatReadsBackOrNone) {
  TEmbedRig rig;
  const std::string base = "/base/" + std::string(120, 'b') + "/";  // 127 bytes
  rig.Synth().BaseFile = base + "Morlix64.ini";
  const std::string beside = base + std::string(240, 'q') + ".nv";
  const std::string below = NameOfLength(base + "sub/", 300);
  const struct {
    const char* What;
    std::string Name;
    size_t Size;
    std::string Stored;  // what the chunk holds; also read back: the name, or empty
  } cases[] = {
      {"beside the base, 370 bytes", beside, 264, std::string(240, 'q') + ".nv"},
      {"below the base, 300 bytes", below, 264, "@" + below.substr(base.size())},
      {"elsewhere, 256 bytes", NameOfLength("/elsewhere/", 256), 2060, NameOfLength("/elsewhere/", 256)},
      {"elsewhere, 2048 bytes", NameOfLength("/elsewhere/", 2048), 2060, NameOfLength("/elsewhere/", 2048)},
      {"elsewhere, 2049 bytes", NameOfLength("/elsewhere/", 2049), 264, ""},
      {"elsewhere, 4095 bytes", NameOfLength("/elsewhere/", 4095), 264, ""},
      {"below, 2100 bytes, relative 1974", NameOfLength(base + "sub/", 2100), 2060,
       "@" + NameOfLength(base + "sub/", 2100).substr(base.size())},
      {"below, 2176 bytes, relative 2050", NameOfLength(base + "sub/", 2176), 264, ""},
      {"below, 4095 bytes", NameOfLength(base + "sub/", 4095), 264, ""},
  };
  for (const auto& c : cases) {
    EmbedSetPatchFile(rig.Handle, 1, c.Name.c_str());
    std::vector<uint8_t> chunk = TakeChunk(rig.Handle);
    EXPECT_EQ(chunk.size(), c.Size) << c.What;
    EXPECT_EQ(ChunkFileName(chunk), c.Stored) << c.What;
    EmbedSetChunk(rig.Handle, chunk.data(), static_cast<int32_t>(chunk.size()));
    EXPECT_EQ(rig.Synth().Part(1)->Patch->Strings->FileName, c.Stored.empty() ? "" : c.Name) << c.What;
    EXPECT_EQ(TakeChunk(rig.Handle), chunk) << c.What;
  }
}

// A real file at the first 2048 bytes of a longer name is not what a stored
// session opens again: the chunk keeps no name (the log says which was left
// out), and the engine the chunk goes to keeps its patch.
TEST(SynthChunk, NameBeyondTheLargeFieldOpensNoOtherFile) {
  std::string folder = MakeTestDir("cut");
  while (folder.size() < 1900) folder += "/" + std::string(std::min<size_t>(200, 1900 - folder.size()), 'd');
  ASSERT_TRUE(ForceDirectories(folder));
  // Both names end in ".nv", so both can be saved without a dialog.
  const std::string cut = folder + "/" + std::string(2044 - folder.size(), 'n') + ".nv";
  const std::string name = cut + std::string(50, 'n') + ".nv";
  ASSERT_EQ(name.substr(0, 2048), cut);
  std::vector<uint8_t> chunk;
  {
    TEmbedRig rig;
    WriteDefaultPatch(rig.Handle, cut, false);  // Oversample 0: not the engine's own patch
    WriteDefaultPatch(rig.Handle, name, false);
    EmbedSetPatchFile(rig.Handle, 1, name.c_str());
    const std::string savedLog = LogPath;
    LogPath = MakeTestDir("cut-log") + "/Morlix.log";
    chunk = TakeChunk(rig.Handle);
    std::string log;
    EXPECT_TRUE(ReadFileText(LogPath, log));
    EXPECT_EQ(log, "Engine chunk: patch file name left out (no form of it fits the chunk): " + name + "\r\n");
    LogPath = savedLog;
  }
  ASSERT_EQ(chunk.size(), 264u);
  EXPECT_EQ(ChunkFileName(chunk), "");
  TEmbedRig reload;
  const uint32_t oversample = reload.Synth().Part(1)->Patch->Oversample;
  ASSERT_NE(oversample, 0u);
  EmbedSetChunk(reload.Handle, chunk.data(), static_cast<int32_t>(chunk.size()));
  EXPECT_EQ(reload.Synth().Part(1)->Patch->Strings->FileName, "");
  EXPECT_EQ(reload.Synth().Part(1)->Patch->Oversample, oversample);
}

TEST(SynthChunk, VoiceCountsAreClamped) {
  TEmbedRig rig;
  const struct {
    int32_t Stored, LastVoice;
  } cases[] = {{40, 15}, {15, 15}, {3, 3}, {-1, -1}, {-5, -1},
               {std::numeric_limits<int32_t>::max(), 15}, {std::numeric_limits<int32_t>::min(), -1}};
  for (const auto& c : cases) {
    std::vector<uint8_t> chunk = SmallChunk(0, c.Stored, "");
    EmbedSetChunk(rig.Handle, chunk.data(), 264);
    EXPECT_EQ(rig.Synth().Part(1)->Patch->LastVoice, c.LastVoice) << c.Stored;
    EXPECT_EQ(rig.Synth().Work->VoiceCount, c.LastVoice + 1) << c.Stored;
  }
  // Without voices the part ignores MIDI.
  EmbedNoteOn(rig.Handle, 0, 69, 100);
  EXPECT_LT(PeakLevel(rig.Render(2205)), 1e-5f);
}

std::vector<std::string> Messages;
void RecordMessage(const std::string& caption, const std::string& text) { Messages.push_back(caption + "|" + text); }

TEST(SynthChunk, OtherSizesAreRefusedAndThePatchReloaded) {
  TEmbedRig rig;
  const std::string file = MakeTestDir("wrong") + "/Current.nv";
  WriteDefaultPatch(rig.Handle, file, false);
  rig.LoadThroughChunk(file, 2, 7);
  ASSERT_EQ(rig.Synth().Part(1)->Patch->Oversample, 0u);
  rig.Synth().Part(1)->Patch->Oversample = 1;  // reloaded from the file below
  SetShowMessageHook(RecordMessage);
  Messages.clear();
  for (int32_t size : {263, 265, 0, 2059}) {
    std::vector<uint8_t> chunk(static_cast<size_t>(std::max(size, 1)), 0x5A);
    EmbedSetChunk(rig.Handle, chunk.data(), size);
  }
  SetShowMessageHook(nullptr);
  ASSERT_EQ(Messages.size(), 4u);
  EXPECT_EQ(Messages[0], "Error|" + ModulePath + "\r\rDifferent synthesizer data format!");
  XMulti& part = *rig.Synth().Part(1);
  EXPECT_EQ(part.Channel, 2);
  EXPECT_EQ(part.Patch->LastVoice, 7);
  EXPECT_EQ(part.Patch->Oversample, 0u);
  EXPECT_EQ(part.Patch->Strings->FileName, file);
}

TEST(SynthChunk, MissingPatchFileIsTakenNotLoaded) {
  TEmbedRig rig;
  const std::string missing = MakeTestDir("missing") + "/Nowhere.nv";
  rig.LoadThroughChunk(missing);
  EXPECT_EQ(rig.Synth().Part(1)->Patch->Strings->FileName, missing);
  EmbedNoteOn(rig.Handle, 0, 69, 100);
  EXPECT_GT(PeakLevel(rig.Render(4410)), 0.01f);
}

// ---------------------------------------------------------------- patch saving

struct TAnswers {
  bool Confirm = false;
  bool DialogConfirms = false;
  std::string DialogFile;
  int32_t AutoSave = 0;
  int Questions = 0;
  int Dialogs = 0;
};
TAnswers Answers;

class SynthSave : public ::testing::Test {
 protected:
  void SetUp() override {
    Answers = TAnswers{};
    SynthesizerHooks.AutoPatchSave = [] { return Answers.AutoSave; };
    SynthesizerHooks.Confirm = [](const std::string&) {
      ++Answers.Questions;
      return Answers.Confirm;
    };
    SynthesizerHooks.PatchFileDialog = [](const TPatchDialogRequest& request, std::string& file) {
      ++Answers.Dialogs;
      EXPECT_EQ(request.Title, "Save Patch");
      file = Answers.DialogFile;
      return Answers.DialogConfirms;
    };
  }
  void TearDown() override { SynthesizerHooks = TSynthesizerHooks{}; }
};

TEST_F(SynthSave, CancelledDialogKeepsTheUnsavedPatch) {
  TEmbedRig rig;
  XMulti& part = *rig.Synth().Part(1);
  part.Patch->Strings->FileName.clear();
  part.Modified = true;
  EXPECT_FALSE(rig.Synth().SaveModifiedPatch(true));
  EXPECT_TRUE(part.Modified);
  EXPECT_EQ(Answers.Dialogs, 1);
  Answers.DialogConfirms = true;
  Answers.DialogFile = MakeTestDir("dialog") + "/Chosen.nv";
  EXPECT_TRUE(rig.Synth().SaveModifiedPatch(true));
  EXPECT_FALSE(part.Modified);
  EXPECT_TRUE(FileExists(Answers.DialogFile));
}

TEST_F(SynthSave, QuestionAndAutomaticSave) {
  TEmbedRig rig;
  XMulti& part = *rig.Synth().Part(1);
  const std::string file = MakeTestDir("ask") + "/Asked.nv";
  part.Patch->Strings->FileName = file;
  const struct {
    int32_t AutoSave;
    bool Ask, Yes, Saved;
    int Questions;
  } cases[] = {{0, true, false, false, 1}, {0, true, true, true, 1}, {1, true, false, true, 0},
               {0, false, false, true, 0}, {-1, true, true, false, 0}};
  for (const auto& c : cases) {
    std::remove(file.c_str());
    Answers.AutoSave = c.AutoSave;
    Answers.Confirm = c.Yes;
    Answers.Questions = 0;
    part.Modified = true;
    EXPECT_TRUE(rig.Synth().SaveModifiedPatch(c.Ask));
    EXPECT_FALSE(part.Modified);
    EXPECT_EQ(FileExists(file), c.Saved) << c.AutoSave << c.Ask << c.Yes;
    EXPECT_EQ(Answers.Questions, c.Questions);
  }
}

}  // namespace

namespace {

// A block routine that fails, standing for any fault inside rendering.
void FailingBlock(PXPatch) { throw std::runtime_error("render fault"); }

XSynthesizer* FailedEngine = nullptr;
std::string FailedMessage;

TEST(SynthFailure, RenderFaultSuspendsTheEngineAndReportsOnce) {
  TEmbedRig rig;
  SynthesizerHooks.RenderFailure = [](XSynthesizer* engine, const char* message) {
    FailedEngine = engine;
    FailedMessage = message;
  };
  XPatch& patch = *rig.Synth().Part(1)->Patch;
  const TPatchProc saved = patch.DelayBlockProc;
  patch.DelayBlockProc = FailingBlock;
  EmbedNoteOn(rig.Handle, 0, 69, 100);
  std::vector<float> left(64, 1.0f), right(64, 1.0f);
  float* outputs[2] = {left.data(), right.data()};
  EmbedProcess(rig.Handle, nullptr, outputs, 64);  // the exception stays inside
  SynthesizerHooks = TSynthesizerHooks{};
  EXPECT_EQ(FailedEngine, &rig.Synth());
  EXPECT_EQ(FailedMessage, "render fault");
  EXPECT_EQ(rig.Synth().SuspendCount, kSuspendedCount);
  EXPECT_FALSE(rig.Synth().Busy);
  EXPECT_EQ(left[0], 0.0f);
  EXPECT_EQ(rig.Synth().TakeRenderFailure(), "render fault");
  EXPECT_EQ(rig.Synth().TakeRenderFailure(), "");
  // Later blocks are silent until the engine is resumed.
  patch.DelayBlockProc = saved;
  EXPECT_LT(PeakLevel(rig.Render(2048)), 1e-6f);
  rig.Synth().Resume();
  EmbedNoteOn(rig.Handle, 0, 69, 100);
  EXPECT_GT(PeakLevel(rig.Render(4096)), 0.01f);
}

}  // namespace
