// No input can poison the engine: out-of-range patch values are held to
// their ranges, unrenderable rates are refused, the state that could keep
// a non-finite sample is cleared, and the renderer's last guard turns a
// non-finite block into one silent block.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "common/CommonUnit.h"
#include "engine/EngineState.h"
#include "engine/PatchFile.h"
#include "tests/engine/EmbedRig.h"
#include "tests/engine/VoiceHarness.h"
#include "tests/support/TestHome.h"

namespace {

// Poison value written into engine state and used as a refused sample rate.
const float NaN = std::numeric_limits<float>::quiet_NaN();

std::string ReadText(const std::string& file) {
  std::string text;
  if (!ReadFileText(file, text)) throw std::runtime_error("cannot read " + file);
  return text;
}

// Every line "key=..." or "key.n=..." of the text gets the value.
std::string SetKey(const std::string& text, const std::string& key, const std::string& value) {
  // The key becomes part of the pattern as it stands; $1 keeps the preceding newline and $2 keeps
  // the key with any ".n" suffix, so "Volume.2=0.8" becomes "Volume.2=" plus the value.
  const std::regex line("(^|\n)(" + key + "(\\.[0-9]+)?)=[^\r\n]*");
  return std::regex_replace(text, line, "$1$2=" + value);
}

// The first "key=" line only (layer 1).
std::string SetFirstKey(const std::string& text, const std::string& key, const std::string& value) {
  std::string t = text;
  // The match needs a newline before the key, and the value is taken to end at the next CR.
  const size_t at = t.find("\n" + key + "=");
  if (at == std::string::npos) throw std::runtime_error("no key " + key);
  const size_t end = t.find('\r', at);
  t.replace(at + 1, end - at - 1, key + "=" + value);
  return t;
}

std::string Text(double value) {
  char buffer[64];
  // Nine significant digits print any float so that it reads back as the same value.
  std::snprintf(buffer, sizeof buffer, "%.9g", value);
  return buffer;
}

// The tests only ever inspect part 1's patch.
PXPatch PatchOf(TEmbedRig& rig) { return rig.Synth().Part(1)->Patch; }

// Plays note 69 on a good patch: 440 Hz within 1 %, finite samples.
void ExpectA440(TEmbedRig& rig, const std::string& goodPatch, float rate) {
  // The good patch is reloaded first, so whatever an earlier bad patch left cannot be what is
  // measured.
  rig.LoadThroughChunk(goodPatch);
  EmbedNoteOn(rig.Handle, 0, 69, 100);
  const std::vector<float> x = rig.Render(static_cast<int32_t>(rate / 2));
  ASSERT_TRUE(AllFinite(x));
  // The first tenth of the half second is skipped so the attack does not skew the level and pitch;
  // 4.4 Hz is 1 % of 440.
  const size_t skip = static_cast<size_t>(rate / 10);
  EXPECT_GT(Rms(x, skip), 0.01);
  EXPECT_NEAR(ZeroCrossingFrequency(x, rate, skip), 440.0, 4.4);
  // The note is released, so a later test does not begin with this voice still keyed.
  EmbedNoteOff(rig.Handle, 0, 69, 0);
}

class EngineRobustness : public ::testing::Test {
 protected:
  // The fixture's rig already exists with 44100 Hz and 256 frames; oversample true saves the patch
  // unedited, and its text is the base every bad patch edits.
  void SetUp() override {
    Dir = MakeTestDir("robust");
    WriteDefaultPatch(Rig.Handle, Dir + "/Good.nv", true);
    GoodText = ReadText(Dir + "/Good.nv");
  }
  // Each test reuses a few file names, and each write replaces the file before the next load reads
  // it.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string file = Dir + "/" + name;
    WriteFileAtomic(file, text);
    return file;
  }

  TEmbedRig Rig;
  std::string Dir;
  std::string GoodText;
};

TEST_F(EngineRobustness, DivergentDCFilterIsHeldAndLeavesNoTrace) {
  // SetFirstKey changes layer 1 only; the value 5 must be held to 0.1, and the derived coefficient
  // must stay at or below 1.
  const std::string bad = Write("DCFilter.nv", SetFirstKey(GoodText, "AuxOscDCFilter", "5"));
  Rig.LoadThroughChunk(bad);
  EXPECT_FLOAT_EQ(PatchOf(Rig)->AuxOscDCFilter[0], 0.1f);
  EXPECT_LE(PatchOf(Rig)->OscDCCoef[0], 1.0f);
  EmbedNoteOn(Rig.Handle, 0, 69, 100);
  EXPECT_TRUE(AllFinite(Rig.Render(44100)));
  ExpectA440(Rig, Dir + "/Good.nv", 44100.0f);
  // No discarded block shows that the held value alone kept the output finite, without the guard's
  // help.
  EXPECT_EQ(Rig.Synth().DiscardedBlocks.load(), 0);
}

// Every refused rate leaves the global SampleRate at the rig's 44100, including NaN, infinity,
// negative and far too high values.
TEST_F(EngineRobustness, UnrenderableRatesAreRefused) {
  for (float rate : {1.0f, 0.5f, 1e-30f, 7999.0f, -44100.0f, 768001.0f, 1e30f, NaN,
                     std::numeric_limits<float>::infinity()}) {
    EmbedSetSampleRate(Rig.Handle, rate);
    EXPECT_EQ(SampleRate, 44100.0f) << rate;
  }
  EmbedNoteOn(Rig.Handle, 0, 69, 100);
  EXPECT_TRUE(AllFinite(Rig.Render(22050)));
  EmbedNoteOff(Rig.Handle, 0, 69, 0);
  ExpectA440(Rig, Dir + "/Good.nv", 44100.0f);

  // The lowest rate renders finite sound.
  EmbedSetSampleRate(Rig.Handle, MinEngineSampleRate);
  EXPECT_EQ(SampleRate, MinEngineSampleRate);
  // Note 57 is an octave below 69, so it should sound at 220 Hz; one second at 8000 Hz is rendered
  // and the first 800 frames are skipped.
  EmbedNoteOn(Rig.Handle, 0, 57, 100);
  const std::vector<float> low = Rig.Render(8000);
  EXPECT_TRUE(AllFinite(low));
  EXPECT_NEAR(ZeroCrossingFrequency(low, 8000.0, 800), 220.0, 2.2);
  EXPECT_EQ(Rig.Synth().DiscardedBlocks.load(), 0);
}

// Every range-held key at its limits and far beyond, at the lowest and a
// usual rate, with a note sounding: finite audio, the value held.
TEST_F(EngineRobustness, EveryHeldKeyAtItsLimitsRendersFinite) {
  std::size_t count = 0;
  // Each entry names a float key of XPatch, its byte offset and its Min and Max; the test expects
  // more than 60 of them.
  const TPatchSingleRange* ranges = PatchSingleRanges(count);
  ASSERT_GT(count, 60u);
  for (float rate : {MinEngineSampleRate, 44100.0f}) {
    EmbedSetSampleRate(Rig.Handle, rate);
    std::string allLow = GoodText, allHigh = GoodText;
    for (std::size_t r = 0; r < count; ++r) {
      const TPatchSingleRange& range = ranges[r];
      allLow = SetKey(allLow, range.Name, Text(range.Min));
      allHigh = SetKey(allHigh, range.Name, Text(range.Max));
      // The extra 1 keeps the far values off the range even when Min equals Max: Min 0, Max 1 give
      // span 2, so -2e6 and 2000001.
      const double span = range.Max - range.Min + 1.0;
      for (double value : {double(range.Min), double(range.Max), range.Min - 1e6 * span, range.Max + 1e6 * span}) {
        const std::string file = Write("Key.nv", SetKey(GoodText, range.Name, Text(value)));
        Rig.LoadThroughChunk(file);
        // held[0] is the layer 1 value at the range's offset, read from the patch just loaded.
        const float* held = reinterpret_cast<const float*>(reinterpret_cast<const char*>(PatchOf(Rig)) + range.Offset);
        EXPECT_GE(held[0], range.Min) << range.Name << "=" << value;
        EXPECT_LE(held[0], range.Max) << range.Name << "=" << value;
        // Two full-velocity notes an octave and a half apart, rendered for an eighth of a second.
        EmbedNoteOn(Rig.Handle, 0, 60, 127);
        EmbedNoteOn(Rig.Handle, 0, 96, 127);
        const std::vector<float> x = Rig.Render(static_cast<int32_t>(rate / 8));
        EXPECT_TRUE(AllFinite(x)) << range.Name << "=" << value << " at " << rate;
      }
    }
    // allLow and allHigh put every key at its limit at once; note 127 is the highest MIDI note.
    for (const std::string& text : {allLow, allHigh}) {
      Rig.LoadThroughChunk(Write("All.nv", text));
      EmbedNoteOn(Rig.Handle, 0, 60, 127);
      EmbedNoteOn(Rig.Handle, 0, 127, 127);
      EXPECT_TRUE(AllFinite(Rig.Render(static_cast<int32_t>(rate / 2)))) << rate;
    }
    // Zero discarded blocks means every finite result above came from held values, not from the
    // renderer's guard.
    EXPECT_EQ(Rig.Synth().DiscardedBlocks.load(), 0) << rate;
  }
}

TEST_F(EngineRobustness, NonFiniteTextTakesTheDefault) {
  // "1e300" overflows a float; like nan and inf it must leave FilterCutoff at the default the test
  // expects.
  for (const char* text : {"nan", "inf", "-inf", "1e300"}) {
    Rig.LoadThroughChunk(Write("Nan.nv", SetKey(GoodText, "FilterCutoff", text)));
    EXPECT_FLOAT_EQ(PatchOf(Rig)->FilterCutoff[0], 12543.8535f) << text;
  }
  // Arguments are the byte offset, the value and the default: NaN gives the default, 3.0 is held
  // to 0.99999, and ModAmount's element 15 is held from -9 to -8.
  EXPECT_FLOAT_EQ(LimitPatchSingle(offsetof(XPatch, LfoSmooth), NaN, 0.5f), 0.5f);
  EXPECT_FLOAT_EQ(LimitPatchSingle(offsetof(XPatch, LfoSmooth), 3.0f, 0.5f), 0.99999f);
  EXPECT_FLOAT_EQ(LimitPatchSingle(offsetof(XPatch, ModAmount) + 4 * 15, -9.0f, 0.0f), -8.0f);
  // LastVoice has no float range, so the lookup gives null.
  EXPECT_EQ(FindPatchSingleRange(offsetof(XPatch, LastVoice)), nullptr);
}

// One piece of state poisoned while a note sounds: the renderer's guard
// makes that block silent, the state is clear after it, and a new note
// sounds as it should.
struct TPoison {
  const char* Name;
  void (*Apply)(XSynthesizer& s);
};

const TPoison Poisons[] = {
    {"voice filter", [](XSynthesizer& s) { s.Part(1)->Patch->Voices[0]->FilterS1[0] = NaN; }},
    {"voice oscillator", [](XSynthesizer& s) { s.Part(1)->Patch->Voices[0]->OscDCState[2] = INFINITY; }},
    {"decimator", [](XSynthesizer& s) { s.Work->Downsampler->Y1[3][1] = NaN; }},
    {"DC blocker", [](XSynthesizer& s) { s.Part(1)->Patch->DCState[0] = NaN; }},
    {"delay line", [](XSynthesizer& s) {
       PXPatch p = s.Part(1)->Patch;
       for (int32_t i = 0; i < p->DelayLineLength; ++i) static_cast<float*>(p->DelayLines[0])[i] = NaN;
     }},
};

TEST_F(EngineRobustness, GuardTurnsAPoisonedBlockIntoOneSilentBlock) {
  // An echo, so that the delay lines are read.
  const std::string echo = Write("Echo.nv", SetKey(GoodText, "DelayWet", "0.5"));
  for (const TPoison& poison : Poisons) {
    SCOPED_TRACE(poison.Name);
    Rig.LoadThroughChunk(echo);
    EmbedNoteOn(Rig.Handle, 0, 69, 100);
    // 4096 frames fill filters, decimator and delay before the poison goes in.
    ASSERT_TRUE(AllFinite(Rig.Render(4096)));
    const int32_t discarded = Rig.Synth().DiscardedBlocks.load();
    poison.Apply(Rig.Synth());
    const std::vector<float> block = Rig.Render(Rig.BlockSize);
    // Exactly the next block is silent, and the discard count rises by one only.
    EXPECT_EQ(PeakLevel(block), 0.0f);
    EXPECT_EQ(Rig.Synth().DiscardedBlocks.load(), discarded + 1);
    // A false result means the guard already cleared the poisoned state during the silent block.
    EXPECT_FALSE(ClearNonFiniteState(PatchOf(Rig)));  // nothing left to clear
    EXPECT_TRUE(AllFinite(Rig.Render(4096)));
    EmbedNoteOn(Rig.Handle, 0, 69, 100);
    const std::vector<float> x = Rig.Render(22050);
    ASSERT_TRUE(AllFinite(x));
    EXPECT_NEAR(ZeroCrossingFrequency(x, 44100.0, 4410), 440.0, 4.4);
    // The count stays at discarded + 1, so the new note needed no further discard.
    EXPECT_EQ(Rig.Synth().DiscardedBlocks.load(), discarded + 1);
    EmbedNoteOff(Rig.Handle, 0, 69, 0);
  }
}

// Voice reset, a rate change, a patch load and all-notes-off each leave no
// non-finite value in any state, without a block being rendered.
struct TClearAction {
  const char* Name;
  void (*Run)(TEmbedRig& rig, const std::string& patch);
};

const TClearAction ClearActions[] = {
    {"voice reset", [](TEmbedRig& rig, const std::string&) { rig.Synth().ResetVoices(); }},
    {"rate change", [](TEmbedRig& rig, const std::string&) { EmbedSetSampleRate(rig.Handle, 48000.0f); }},
    {"patch load",
     [](TEmbedRig& rig, const std::string& patch) {
       // LoadPatch is called directly rather than through the embedding functions, so the test
       // takes the engine lock itself.
       TEngineLock lock(rig.Synth());
       LoadPatch(rig.Synth().Part(1)->Patch, patch, true);
     }},
    {"all notes off", [](TEmbedRig& rig, const std::string&) { EmbedMidi(rig.Handle, 0xB0, 123, 0); }},
};

TEST_F(EngineRobustness, ResetsClearEveryPoisonedState) {
  const std::string good = Dir + "/Good.nv";
  for (const TClearAction& action : ClearActions) {
    for (const TPoison& poison : Poisons) {
      SCOPED_TRACE(std::string(action.Name) + " / " + poison.Name);
      // The rate is set back to 44100 first because the rate change action leaves 48000.
      EmbedSetSampleRate(Rig.Handle, 44100.0f);
      Rig.LoadThroughChunk(good);
      EmbedNoteOn(Rig.Handle, 0, 69, 100);
      Rig.Render(1024);
      poison.Apply(Rig.Synth());
      // The check follows right after the action, with no block rendered in between, so only the
      // action can have cleared the poison.
      action.Run(Rig, good);
      EXPECT_FALSE(ClearNonFiniteState(PatchOf(Rig)));
    }
  }
}

TEST(EngineState, AllNotesOffKeepsFiniteReleases) {
  TEmbedRig rig;
  EmbedNoteOn(rig.Handle, 0, 69, 100);
  EmbedNoteOn(rig.Handle, 0, 72, 100);
  rig.Render(2048);
  PXPatch p = rig.Synth().Part(1)->Patch;
  p->Voices[1]->FilterS2[1] = NaN;  // one voice poisoned
  int sounding = 0;
  // States below VoiceIdle are sounding or released, and released ones lie from VoiceReleased up
  // to VoiceIdle.
  for (PXPatchWork v : p->Voices) sounding += VoiceState(*v) < VoiceIdle;
  ASSERT_EQ(sounding, 2);
  // Controller 123 (all notes off) with a poisoned voice.
  EmbedMidi(rig.Handle, 0xB0, 123, 0);
  int released = 0;
  for (PXPatchWork v : p->Voices) released += VoiceState(*v) >= VoiceReleased && VoiceState(*v) < VoiceIdle;
  EXPECT_EQ(released, 1);  // the finite voice rings out, the poisoned one is idle
  EXPECT_TRUE(VoiceStateFinite(*p->Voices[1]));
  // The finite voice's release still gives sound afterwards.
  EXPECT_GT(Rms(rig.Render(1024)), 0.0);
}

}  // namespace
