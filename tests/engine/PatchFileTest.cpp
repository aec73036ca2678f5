// Patch files: round trips, the file text, defaults, hostile input, the
// wider module format, sample paths, write protection and failed saves.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/PatchFile.h"
#include "engine/VoiceOscillator.h"
#include "tests/engine/PartRig.h"
#include "tests/support/FileFaults.h"
#include "tests/support/TestHome.h"

namespace {

// All 32 bits set. It marks a DelayClocked lane as on, and ExpectFilled compares it back exactly,
// so any other nonzero value would fail there.
constexpr uint32_t On = 0xFFFFFFFFu;

// Binary mode with truncation writes the text byte for byte over any old content, embedded NULs
// and bare LF included. This lets tests hand the reader LF-only or binary files exactly as typed.
void WriteText(const std::string& fileName, const std::string& text) {
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  out << text;
}

// Starts from an empty string, so the result holds only what ReadFileText puts into it.
std::string ReadText(const std::string& fileName) {
  std::string text;
  ReadFileText(fileName, text);
  return text;
}

// The lines of a section, without the heading and the empty line after it.
std::string SectionText(const std::string& file, const std::string& section) {
  // The heading must be followed by CR LF, so only a whole heading line as the saver writes it is
  // matched, not the same text inside a value.
  const std::string heading = "[" + section + "]\r\n";
  const std::size_t start = file.find(heading);
  // A marker that equals no expected text and contains no key. Both EXPECT_EQ and the find-based
  // EXPECT_NE checks therefore fail on a missing section and print this value.
  if (start == std::string::npos) return "<missing>";
  const std::size_t body = start + heading.size();
  // The body ends at the first blank line. The length end + 2 - body keeps the last line's CR LF
  // and drops the blank line: for "A=1\r\n\r\n" after the heading, end is 3 past body, giving
  // "A=1\r\n". In the last section, with no blank line, it runs to the end of the file.
  const std::size_t end = file.find("\r\n\r\n", body);
  return file.substr(body, end == std::string::npos ? std::string::npos : end + 2 - body);
}

// Pointers to the four-lane single fields that a patch file stores. A field's index here feeds
// SingleValue, so FillPatch and ExpectFilled must walk this same list in the same order.
const std::vector<QSingle XPatch::*>& SingleFields() {
  static const std::vector<QSingle XPatch::*> fields = {
      &XPatch::AuxOscSemitone,  &XPatch::AuxOscDetune,    &XPatch::AuxOscFixedFreq,
      &XPatch::AuxOscRange,     &XPatch::AuxOscCenter,    &XPatch::AuxOscTracking,
      &XPatch::AuxOscPW,        &XPatch::AuxOscSync,      &XPatch::AuxOscLevel,
      &XPatch::AuxOscSawShape,  &XPatch::AuxOscSawSigma1, &XPatch::AuxOscSawSigma2,
      &XPatch::AuxOscMorph,     &XPatch::AuxOscDCFilter,  &XPatch::AuxOscFMLevel1,
      &XPatch::AuxOscMix,       &XPatch::SampleOscLevel,  &XPatch::NoiseMix,
      &XPatch::FilterCutoff,    &XPatch::FilterVelocity,  &XPatch::FilterRange,
      &XPatch::FilterCenter,    &XPatch::FilterTracking,  &XPatch::FilterReso,
      &XPatch::FilterGain,      &XPatch::FilterQompensate, &XPatch::FilterPole0,
      &XPatch::FilterPole1,     &XPatch::FilterPole2,     &XPatch::FilterPole3,
      &XPatch::FilterPole4,     &XPatch::FilterPole1Init, &XPatch::FilterLevel,
      &XPatch::FilterPan,       &XPatch::LfoRate,         &XPatch::LfoLevel,
      &XPatch::LfoRandom,       &XPatch::LfoOffset,       &XPatch::LfoSmooth,
      &XPatch::LfoFadeIn,       &XPatch::AuxOscModAmount, &XPatch::FilterModAmount,
      &XPatch::NoteLow,         &XPatch::NoteHigh,        &XPatch::VelocityLow,
      &XPatch::VelocityHigh};
  // Built once on first call as a function-local static; every caller shares the one vector.
  return fields;
}

// Word fields whose every value 0..8 is valid.
const std::vector<QWord XPatch::*>& WordFields() {
  // Each field here takes WordValue's results, which lie in 0..8.
  static const std::vector<QWord XPatch::*> fields = {
      &XPatch::AuxOscStartPhase, &XPatch::SampleOscLoop, &XPatch::FilterType,
      &XPatch::FilterPostFeed,   &XPatch::FilterDeclick, &XPatch::LfoShape,
      &XPatch::LfoStartPhase,    &XPatch::LfoClocked,    &XPatch::LfoQuantize,
      &XPatch::VoiceLfo,         &XPatch::EnvRetrigger,  &XPatch::EnvDeclick};
  return fields;
}

// Exact in binary and in the seven decimals of the float pattern.
float SingleValue(std::size_t field, int lane) { return 0.5f * static_cast<float>(field + 1) + 0.125f * lane; }
// The value as a read patch holds it: the field's range applied.
float Held(const XPatch& p, const float& field, float value) {
  // The field's byte offset inside the patch is the difference of the two addresses.
  // LimitPatchSingle uses it to pick that field's range, so the reference must point into p
  // itself, not into a copy.
  const auto offset = static_cast<std::size_t>(reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(&p));
  return LimitPatchSingle(offset, value, value);
}
// Lane values are field, field+3, field+6 and field+9, all mod 9. Field 7, for example, gives 7,
// 1, 4, 7, so lane 3 always repeats lane 0.
uint32_t WordValue(std::size_t field, int lane) { return static_cast<uint32_t>((field + 3 * lane) % 9); }
// A step in stages that stays within rows 0..5 from row s.
int32_t StepStages(int s, int lane) { return lane % 2 == 0 ? std::min(1, 5 - s) : -s; }

// A mono 16-bit WAV of the given frames.
void WriteWav(const std::string& fileName, int frames) {
  // Builds a little-endian RIFF/WAVE image in memory, then writes it in one go.
  std::string b;
  // Low byte first, as the WAVE format stores integers.
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { b.push_back(static_cast<char>(v)); b.push_back(static_cast<char>(v >> 8)); };
  b += "RIFF";
  // RIFF size: 36 header bytes after this field, plus 2 bytes for each mono 16-bit frame. For 100
  // frames this gives 236.
  u32(36 + 2 * frames);
  b += "WAVEfmt ";
  // fmt chunk of 16 bytes: PCM, one channel, 44100 Hz, byte rate 88200 (44100 × 2), block align 2,
  // 16 bits.
  u32(16);
  u16(1);
  u16(1);
  u32(44100);
  u32(88200);
  u16(2);
  u16(16);
  b += "data";
  // The data size decides the frame count the reader sees; the tests check it through SampleEnd.
  u32(2 * frames);
  // Sample values wrap at 16 bits; only the number of frames matters to the tests.
  for (int i = 0; i < frames; ++i) u16(static_cast<uint16_t>(i * 100));
  WriteText(fileName, b);
}

class PatchFile : public ::testing::Test {
 protected:
  // Each test gets its own folder from MakeTestDir, keyed by the running test's name, so one
  // test's files do not meet another's.
  void SetUp() override { dir = MakeTestDir(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
  // PatchBuildText is global and FileTextOfTheDefaultPatch sets it, so it is cleared here to keep
  // later saves unaffected.
  void TearDown() override { PatchBuildText.clear(); }
  // Joined with '/'. Tests build expected absolute names with this, and loaded names are compared
  // against it.
  std::string Path(const std::string& name) const { return dir + "/" + name; }

  // A sample name and the form it is stored in.
  struct TStoredName {
    // The sample name put into the patch before saving, relative to the test folder.
    const char* Name;
    // The exact text expected after "SampleOscFile=" in the saved file.
    const char* Stored;
  };
  // Saves a patch whose four sample oscillators name cases (each a WAV of
  // its own length) as file, and checks each stored form and that the
  // reloaded patch has the same samples.
  void ExpectStoredSampleNames(const TStoredName (&cases)[4], const std::string& file) {
  // Slot n gets a WAV of 10 × (n+1) frames. A frame count of 10, 20, 30 or 40 after reload proves
  // that the named file came back, not a decoy.
  PartRig rig;
  for (int slot = 0; slot < 4; ++slot) {
    rig.patch->Strings->SampleOscFile[slot] = Path(cases[slot].Name);
    WriteWav(Path(cases[slot].Name), 10 * (slot + 1));
  }
  const std::string name = Path(file);
  // Saved with the flag false; RandomizerLines shows this leaves out [Randomizer].
  SavePatch(rig.patch, name, false);
  const std::string text = ReadText(name);
  TSampleList samples;
  PartRig other;
  // A second rig reads the file, so nothing from the saving patch can pass the checks; the sample
  // list receives each loaded sample.
  LoadPatch(other.patch, name, false, &samples);
  for (int slot = 0; slot < 4; ++slot) {
    const std::string section = "SampleOsc." + std::to_string(slot + 1);
    // The search includes the trailing CR LF, so a longer stored form that merely starts with the
    // expected text does not pass.
    EXPECT_NE(SectionText(text, section).find("SampleOscFile=" + std::string(cases[slot].Stored) + "\r\n"),
              std::string::npos) << cases[slot].Name;
    EXPECT_EQ(other.patch->Strings->SampleOscFile[slot], Path(cases[slot].Name));
    // Decoys hold 7 frames, so a length of 10 × (slot+1) shows the right file was read.
    EXPECT_EQ(other.patch->SampleEnd[slot], 10.0 * (slot + 1)) << cases[slot].Name;
    // Each loaded sample is handed back to the list it came from.
    ReleaseSample(samples, other.patch->SampleData[slot]);
  }
  }

  // Every saved parameter set to a value of its own per lane, held to its
  // range as a read patch would be.
  static void FillPatch(XPatch& p) {
    // Each value goes through Held first, so the patch holds what a read patch would hold, and a
    // save and reload compares exactly.
    for (std::size_t i = 0; i < SingleFields().size(); ++i)
      for (int l = 0; l < 4; ++l) (p.*SingleFields()[i])[l] = Held(p, (p.*SingleFields()[i])[l], SingleValue(i, l));
    for (std::size_t i = 0; i < WordFields().size(); ++i)
      for (int l = 0; l < 4; ++l) (p.*WordFields()[i])[l] = WordValue(i, l);
    // The nonzero FM inputs make the loaded patch derive AuxOscFMMode 1; see the round-trip test.
    p.AuxOscFMInput1 = {{5, 0, 7, 8}};
    p.AuxOscPitchExp = {{1.0f, 0.70710677f, 1.0f, 0.70710677f}};
    for (int s = 0; s <= 4; ++s) {
      for (int l = 0; l < 4; ++l) {
        // Distinct per row and lane: row 2, lane 1 gives 0.75 + 0.0625 = 0.8125.
        p.EnvTime[s][l] = 0.25f * (s + 1) + 0.0625f * l;
        p.EnvLevel[s][l] = 0.125f * (s + l);
        // Taken mod 22, so curves stay in 0..21, the range the garbage test accepts.
        p.EnvCurve[s][l] = static_cast<uint32_t>((s * 4 + l) % 22);
        // Steps are kept as 16 per stage. For row 4, even lanes step min(1, 1) = 1 stage (16) and
        // odd lanes step -4 stages (-64), back to row 0. Each target stays within rows 0..5.
        p.EnvStep[s][l] = 16 * StepStages(s, l);
      }
    }
    for (int k = 0; k < ModSlots; ++k) {
      // Cycles through three kinds: k = 0 gives -1, k = 1 gives the constant source, k = 2 gives
      // 3.
      p.ModSource[k] = k % 3 == 0 ? -(k + 1) : (k % 3 == 1 ? ModSourceConstant : k + 1);
      // Every fourth slot has no destination; the others get k + 10.
      p.ModDest[k] = k % 4 == 0 ? ModDestVoid : k + 10;
      p.ModAmount[k] = 0.25f * k - 1.0f;
      p.MidiModSource[k] = k + 20;
      p.MidiModDest[k] = 80 - k;
      p.MidiModAmount[k] = -0.5f * k;
    }
    // Both differ from the defaults. The default file text leaves these keys out, so only
    // non-default values show that they are written and read.
    p.Oversample = 0;
    p.Upsample = 4;
    p.SampleFilter = 2;
    p.Volume = 0.75f;
    p.VolumeModSource = -3;
    p.VolumeModAmount = 0.5f;
    p.VolumeVelocity = 0.375f;
    p.Declicker = 2;
    p.PlayNote = 60;
    p.Randomizator = 0.625f;
    // Delay scalars, in an order that fixes each one's value 0.125 × (index + 1), up to 2.625.
    // ExpectFilled's numbers for DelayRouting and AuxDelayFeedbackR depend on this order.
    float* delay[] = {&p.DelayWet,      &p.DelayDry,       &p.DelayTimeL,        &p.DelayTimeR,
                      &p.DelayFeedbackL, &p.DelayFeedbackR, &p.DelayDamp,        &p.DelayStereoWidth,
                      &p.DelayInput,    &p.DelayMix,       &p.DelayRouting,      &p.AuxDelayWet,
                      &p.AuxDelayDry,   &p.AuxDelayTimeL,  &p.AuxDelayTimeR,     &p.AuxDelayFeedbackL,
                      &p.AuxDelayFeedbackR, &p.AuxDelayDamp, &p.AuxDelayStereoWidth, &p.AuxDelayInput,
                      &p.AuxDelayMix};
    // Held clamps values beyond a field's range. Index 10 (DelayRouting) gives 1.375, which is
    // held to 1.
    for (std::size_t i = 0; i < std::size(delay); ++i) *delay[i] = Held(p, *delay[i], 0.125f * static_cast<float>(i + 1));
    // Lanes 0 and 1 on with all bits set, lanes 2 and 3 off.
    p.DelayClocked = {{On, On, 0, 0}};
  }

  static void ExpectFilled(const XPatch& p) {
    // The expectation is recomputed through Held on the loaded patch, so clamped fields compare
    // exactly, not approximately.
    for (std::size_t i = 0; i < SingleFields().size(); ++i)
      for (int l = 0; l < 4; ++l)
        EXPECT_EQ((p.*SingleFields()[i])[l], Held(p, (p.*SingleFields()[i])[l], SingleValue(i, l)))
            << "single field " << i << " lane " << l;
    for (std::size_t i = 0; i < WordFields().size(); ++i)
      for (int l = 0; l < 4; ++l)
        EXPECT_EQ((p.*WordFields()[i])[l], WordValue(i, l)) << "word field " << i << " lane " << l;
    // Spot checks: lane 1 is the zero input, lane 3 the largest.
    EXPECT_EQ(p.AuxOscFMInput1[1], 0);
    EXPECT_EQ(p.AuxOscFMInput1[3], 8);
    EXPECT_EQ(p.AuxOscPitchExp[1], 0.70710677f);
    EXPECT_EQ(p.AuxOscPitchExp[2], 1.0f);
    for (int s = 0; s <= 4; ++s) {
      for (int l = 0; l < 4; ++l) {
        EXPECT_EQ(p.EnvTime[s][l], 0.25f * (s + 1) + 0.0625f * l) << s << " " << l;
        EXPECT_EQ(p.EnvLevel[s][l], 0.125f * (s + l));
        EXPECT_EQ(p.EnvCurve[s][l], static_cast<uint32_t>((s * 4 + l) % 22));
        EXPECT_EQ(p.EnvStep[s][l], 16 * StepStages(s, l));
      }
    }
    for (int k = 0; k < ModSlots; ++k) {
      EXPECT_EQ(p.ModSource[k], k % 3 == 0 ? -(k + 1) : (k % 3 == 1 ? ModSourceConstant : k + 1)) << k;
      EXPECT_EQ(p.ModDest[k], k % 4 == 0 ? ModDestVoid : k + 10);
      EXPECT_EQ(p.ModAmount[k], 0.25f * k - 1.0f);
      EXPECT_EQ(p.MidiModSource[k], k + 20);
      EXPECT_EQ(p.MidiModDest[k], 80 - k);
      EXPECT_EQ(p.MidiModAmount[k], -0.5f * k);
    }
    EXPECT_EQ(p.Oversample, 0u);
    EXPECT_EQ(p.Upsample, 4u);
    EXPECT_EQ(p.SampleFilter, 2u);
    EXPECT_EQ(p.Volume, 0.75f);
    EXPECT_EQ(p.VolumeModSource, -3);
    EXPECT_EQ(p.VolumeModAmount, 0.5f);
    EXPECT_EQ(p.VolumeVelocity, 0.375f);
    EXPECT_EQ(p.Declicker, 2u);
    EXPECT_EQ(p.PlayNote, 60);
    EXPECT_EQ(p.Randomizator, 0.625f);
    EXPECT_EQ(p.DelayWet, 0.125f);
    EXPECT_EQ(p.DelayRouting, 1.0f);  // 0.125 x 11, held to 0..1
    EXPECT_EQ(p.AuxDelayWet, 0.125f * 12);
    EXPECT_EQ(p.AuxDelayFeedbackR, 0.99f);  // 0.125 x 17, held to -0.99..0.99
    EXPECT_EQ(p.AuxDelayMix, 0.125f * 21);
    EXPECT_EQ(p.DelayClocked[0], On);
    EXPECT_EQ(p.DelayClocked[1], On);
    EXPECT_EQ(p.DelayClocked[2], 0u);
    EXPECT_EQ(p.DelayClocked[3], 0u);
  }

  std::string dir;
};

// A save, then a load into a fresh rig, gives the same values, and saving that loaded patch
// reproduces the file byte for byte.
TEST_F(PatchFile, SavedPatchReadsBackEqualAndSavesIdentically) {
  PartRig rig;
  FillPatch(*rig.patch);
  // The third line has no '=' and is dropped on save; the load at 322 shows only the first two.
  rig.patch->Strings->Randomizer = {"Osc.Level=0;1", "a=b=c", "no equals sign"};
  const std::string name = Path("full.nv");
  // The flag true writes [Randomizer] and reads it back at 318.
  SavePatch(rig.patch, name, true);

  PartRig other;
  LoadPatch(other.patch, name, true);
  ExpectFilled(*other.patch);
  // FillPatch does not set this. The loaded patch still has 1, with nonzero FM inputs in lanes 0,
  // 2 and 3.
  EXPECT_EQ(other.patch->AuxOscFMMode, 1u);  // derived again
  // The loaded patch remembers the name it came from.
  EXPECT_EQ(other.patch->Strings->FileName, name);
  EXPECT_EQ(other.patch->Strings->Randomizer, (std::vector<std::string>{"Osc.Level=0;1", "a=b=c"}));

  const std::string again = Path("again.nv");
  SavePatch(other.patch, again, true);
  // Identical text shows that nothing shifts through a save and load.
  EXPECT_EQ(ReadText(name), ReadText(again));
  SavePatch(other.patch, again, true);  // rebuilt from empty each time
  EXPECT_EQ(ReadText(name), ReadText(again));
}

TEST_F(PatchFile, FileTextOfTheDefaultPatch) {
  PartRig rig;
  // Appears as the Build= line of [Engine], as the prefix check at 344 shows.
  PatchBuildText = "test build";
  const std::string name = Path("init.nv");
  SavePatch(rig.patch, name, false);
  const std::string text = ReadText(name);

  // CR LF everywhere.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every LF must follow a CR; no bare LF may appear anywhere in the file.
    if (text[i] == '\n') {
      // The index in the message points to the first bare LF.
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
    }
  }
  // rfind with position 0 is a starts-with test: the file must begin with these exact lines.
  EXPECT_EQ(text.rfind("[Engine]\r\nVersion=1.1.0\r\nBuild=test build\r\n\r\n[AuxOsc.1]\r\n", 0), 0u);
  // The whole second oscillator section, key order included. A reordered or added key fails here.
  EXPECT_EQ(SectionText(text, "AuxOsc.2"),
            "AuxOscSemitone=0\r\nAuxOscDetune=0\r\nAuxOscFixedFreq=0\r\nAuxOscRange=0\r\n"
            "AuxOscCenter=60\r\nAuxOscTracking=1\r\nAuxOscStartPhase=0\r\nAuxOscPW=1\r\n"
            "AuxOscSync=0\r\nAuxOscLevel=0.25\r\nAuxOscSawShape=0\r\nAuxOscSawSigma1=1\r\n"
            "AuxOscSawSigma2=0\r\nAuxOscMorph=0.8\r\nAuxOscDCFilter=0.0001\r\nAuxOscFMInput1=0\r\n"
            "AuxOscFMLevel1=0\r\nAuxOscMix=1\r\nAuxOscPitchExp=1065353216\r\n");
  // An empty sample name is written as an empty value, not left out.
  EXPECT_EQ(SectionText(text, "SampleOsc.1"), "SampleOscFile=\r\nSampleOscLoop=0\r\nSampleOscLevel=0\r\n");
  // Each of the five stages writes time, level, curve and step, in that order, then the two word
  // keys.
  EXPECT_EQ(SectionText(text, "Env.4"),
            "EnvTime.0=0.001\r\nEnvLevel.0=1\r\nEnvCurve.0=5\r\nEnvStep.0=1\r\n"
            "EnvTime.1=0\r\nEnvLevel.1=1\r\nEnvCurve.1=5\r\nEnvStep.1=1\r\n"
            "EnvTime.2=-1\r\nEnvLevel.2=1\r\nEnvCurve.2=5\r\nEnvStep.2=0\r\n"
            "EnvTime.3=0\r\nEnvLevel.3=0\r\nEnvCurve.3=5\r\nEnvStep.3=1\r\n"
            "EnvTime.4=0\r\nEnvLevel.4=0\r\nEnvCurve.4=5\r\nEnvStep.4=1\r\n"
            "EnvRetrigger=0\r\nEnvDeclick=0\r\n");
  // The last MIDI matrix slot, 16, is still written at its zero defaults.
  EXPECT_EQ(SectionText(text, "MidiModMatrix.16"), "MidiModSource=0\r\nMidiModDest=0\r\nMidiModAmount=0\r\n");
  // Oversample and Upsample at their defaults are left out; so is [Modules].
  EXPECT_EQ(SectionText(text, "Voice"),
            "SampleFilter=0\r\nVolume=1\r\nVolumeModSource=8\r\nVolumeModAmount=1\r\n"
            "VolumeVelocity=0\r\nDeclicker=0\r\nPlayNote=-1\r\nRandomizator=1\r\n");
  EXPECT_EQ(text.find("[Modules]"), std::string::npos);
  // The save at 335 used the flag false, so no [Randomizer] section appears.
  EXPECT_EQ(text.find("[Randomizer]"), std::string::npos);
  EXPECT_EQ(SectionText(text, "Delay"),
            "DelayWet=0\r\nDelayDry=1\r\nDelayTimeL=0.25\r\nDelayTimeR=0.25\r\nDelayFeedbackL=0\r\n"
            "DelayFeedbackR=0\r\nDelayDamp=0\r\nDelayStereoWidth=1\r\nDelayInput=1\r\nDelayMix=1\r\n"
            "DelayRouting=0\r\nDelayClocked=0\r\nAuxDelayWet=0\r\nAuxDelayDry=0\r\nAuxDelayTimeL=0.25\r\n"
            "AuxDelayTimeR=0.25\r\nAuxDelayFeedbackL=0\r\nAuxDelayFeedbackR=0\r\nAuxDelayDamp=0\r\n"
            "AuxDelayStereoWidth=1\r\nAuxDelayInput=1\r\nAuxDelayMix=1\r\nAuxDelayClocked=0\r\n");
  // The sections in the order of the format, the file ending after [Delay].
  std::vector<std::string> order;
  // The first '[' starts the first section; after that only "[" at a line start counts. A '['
  // inside a value does not start a section.
  for (std::size_t at = text.find('['); at != std::string::npos; at = text.find("\r\n[", at + 1)) {
    // The first hit is the '[' itself; later hits point at the CR before it, so 2 is added.
    const std::size_t open = text[at] == '[' ? at : at + 2;
    order.push_back(text.substr(open + 1, text.find(']', open) - open - 1));
  }
  // Section count: [Engine] + 7 kinds × 4 lanes + 2 matrix kinds × 16 slots + 4 keyboard sections
  // + [Voice] + [Delay] = 67.
  ASSERT_EQ(order.size(), 1u + 7 * 4 + 2 * 16 + 4 + 2);
  // The indices follow from that layout. The four-lane kinds fill 1..28, [ModMatrix] 29..44,
  // [MidiModMatrix] 45..60, [Keyboard] 61..64, then [Voice] and [Delay].
  EXPECT_EQ(order[1], "AuxOsc.1");
  EXPECT_EQ(order[5], "SampleOsc.1");
  EXPECT_EQ(order[13], "Filter.1");
  EXPECT_EQ(order[29], "ModMatrix.1");
  EXPECT_EQ(order[45], "MidiModMatrix.1");
  EXPECT_EQ(order[61], "Keyboard.1");
  EXPECT_EQ(order[65], "Voice");
  EXPECT_EQ(order[66], "Delay");
}

// Keys that are left out at their defaults appear once their values change. Lane n is written in
// the section numbered n+1.
TEST_F(PatchFile, WriteIfChangedKeysAppearWhenChanged) {
  PartRig rig;
  XPatch& p = *rig.patch;
  p.Oversample = 0;
  p.Upsample = 16;
  // A nonzero FM input adds [Modules] with AuxOscFMMode=1, as checked at 402.
  p.AuxOscFMInput1[2] = 6;
  p.EnvStep[3][1] = 40;  // 2.5 rows: written as 2 stages
  p.FilterCutoff[0] = 1234.5f;
  // One third is written with seven decimals.
  p.AuxOscDetune[1] = 1.0f / 3.0f;
  const std::string name = Path("changed.nv");
  SavePatch(rig.patch, name, false);
  const std::string text = ReadText(name);
  // Oversample and Upsample come first in [Voice], ahead of SampleFilter.
  EXPECT_EQ(SectionText(text, "Voice").rfind("Oversample=0\r\nUpsample=16\r\nSampleFilter=0\r\n", 0), 0u);
  EXPECT_EQ(SectionText(text, "Modules"), "AuxOscFMMode=1\r\n");
  EXPECT_NE(SectionText(text, "Env.2").find("EnvStep.3=2\r\n"), std::string::npos);
  EXPECT_NE(SectionText(text, "Filter.1").find("FilterCutoff=1234.5\r\n"), std::string::npos);
  EXPECT_NE(SectionText(text, "AuxOsc.2").find("AuxOscDetune=0.3333333\r\n"), std::string::npos);
}

// A sparse file with LF-only lines: every key it lacks keeps the default, and the keys it has are
// held to range.
TEST_F(PatchFile, MissingKeysKeepTheDefaults) {
  const std::string name = Path("sparse.nv");
  // [Filter.2] sets lane 1 and [Env.3] sets lane 2.
  WriteText(name, "[Filter.2]\nFilterCutoff=500\n[Env.3]\nEnvStep.2=3\n[Voice]\nOversample=5\nSampleFilter=7\n");
  PartRig rig;
  LoadPatch(rig.patch, name, true);
  // A second rig gives the default values to compare with, derived the same way.
  PartRig fresh;  // defaults, derived the way the part derives them
  const XPatch& p = *rig.patch;
  for (std::size_t i = 0; i < SingleFields().size(); ++i) {
    for (int l = 0; l < 4; ++l) {
      // The one single value the file changes is skipped here and checked at 421.
      if (SingleFields()[i] == &XPatch::FilterCutoff && l == 1) continue;
      EXPECT_EQ((p.*SingleFields()[i])[l], (fresh.patch->*SingleFields()[i])[l]) << i << " " << l;
    }
  }
  EXPECT_EQ(p.FilterCutoff[1], 500.0f);
  EXPECT_EQ(p.EnvStep[2][2], 48);  // 3 stages = 48 bytes of rows
  // The other lanes of the same stage keep the default step, which for row 2 is 0.
  EXPECT_EQ(p.EnvStep[2][0], 0);
  // Row 0 keeps its default step of one stage (16).
  EXPECT_EQ(p.EnvStep[0][0], 16);
  // Oversample=5 reads as 1.
  EXPECT_EQ(p.Oversample, 1u);
  // SampleFilter=7 is held to 3.
  EXPECT_EQ(p.SampleFilter, 3u);
  // Upsample is absent from the file and keeps the default 8.
  EXPECT_EQ(p.Upsample, 8u);
  EXPECT_EQ(p.VolumeModSource, 8);
  EXPECT_EQ(p.PlayNote, -1);
}

// A missing file resets the patch to defaults. A path that exists but cannot be read throws, and
// it also leaves the patch at defaults.
TEST_F(PatchFile, MissingFileGivesDefaultsAndUnreadableFileThrows) {
  PartRig rig;
  // A non-default cutoff, so the reset is visible.
  rig.patch->FilterCutoff[0] = 99.0f;
  const std::string missing = Path("missing.nv");
  LoadPatch(rig.patch, missing, true);
  EXPECT_EQ(rig.patch->FilterCutoff[0], 12543.8535f);
  EXPECT_EQ(rig.patch->Strings->FileName, missing);
  // With no samples loaded, the sample oscillator keeps the empty routine.
  EXPECT_EQ(rig.patch->SampleOscSampleProc, EmptyVoiceProc);

  // A directory with a patch name exists but cannot be read as a file.
  const std::string folder = Path("folder.nv");
  ASSERT_TRUE(ForceDirectories(folder));
  rig.patch->FilterCutoff[0] = 99.0f;
  EXPECT_THROW(LoadPatch(rig.patch, folder, true), std::runtime_error);
  // The cutoff is back at the default although the load threw.
  EXPECT_EQ(rig.patch->FilterCutoff[0], 12543.8535f);
}

struct HostileCase {
  const char* text;  // one key in its section
  // Label for SCOPED_TRACE, so a failure names its case.
  const char* what;
  // Runs against the patch after this case's file is loaded.
  std::function<void(const XPatch&)> check;
};

TEST_F(PatchFile, HostileValuesAreHeldToTheirRanges) {
  const float cutoff = 12543.8535f;
  // Each entry is one small file. The comments after the names state the expected handling, for
  // example NaN, infinity and values too large for a float keep the default, while text that is no
  // number reads 0.
  const std::vector<HostileCase> cases = {
      {"[Filter.1]\nFilterCutoff=nan", "NaN keeps the default", [=](const XPatch& p) { EXPECT_EQ(p.FilterCutoff[0], cutoff); }},
      {"[Filter.1]\nFilterCutoff=-inf", "infinity keeps the default", [=](const XPatch& p) { EXPECT_EQ(p.FilterCutoff[0], cutoff); }},
      {"[Filter.1]\nFilterCutoff=1e40", "beyond Single", [=](const XPatch& p) { EXPECT_EQ(p.FilterCutoff[0], cutoff); }},
      {"[Filter.1]\nFilterCutoff=1e999", "beyond Double", [=](const XPatch& p) { EXPECT_EQ(p.FilterCutoff[0], cutoff); }},
      {"[Filter.1]\nFilterCutoff=garbage", "no number reads 0", [](const XPatch& p) { EXPECT_EQ(p.FilterCutoff[0], 0.0f); }},
      {"[Delay]\nDelayTimeL=NaN", "scalar NaN", [](const XPatch& p) { EXPECT_EQ(p.DelayTimeL, 0.25f); }},
      {"[LFO.2]\nLfoShape=999", "LFO shape", [](const XPatch& p) { EXPECT_EQ(p.LfoShape[1], 0u); }},
      {"[LFO.2]\nLfoQuantize=-1", "quantize", [](const XPatch& p) { EXPECT_EQ(p.LfoQuantize[1], 8191u); }},
      {"[Env.1]\nEnvCurve.0=-5", "envelope curve", [](const XPatch& p) { EXPECT_EQ(p.EnvCurve[0][0], 5u); }},
      {"[Env.1]\nEnvStep.0=2147483647", "step forward", [](const XPatch& p) { EXPECT_EQ(p.EnvStep[0][0], 80); }},
      {"[Env.1]\nEnvStep.3=-2147483648", "step back", [](const XPatch& p) { EXPECT_EQ(p.EnvStep[3][0], -48); }},
      {"[Env.1]\nEnvStep.1=99999999999", "beyond 32 bits reads 0", [](const XPatch& p) { EXPECT_EQ(p.EnvStep[1][0], 0); }},
      {"[Filter.3]\nFilterType=77", "filter type", [](const XPatch& p) { EXPECT_EQ(p.FilterType[2], 0u); }},
      {"[AuxOsc.1]\nAuxOscCenter=1000000", "oscillator centre", [](const XPatch& p) {
         // A huge centre is held to 136, and the frequency derived from it stays finite.
         EXPECT_EQ(p.AuxOscCenter[0], 136.0f);
         EXPECT_TRUE(std::isfinite(p.OscCenterFreq[0]));
       }},
      {"[Filter.4]\nFilterCenter=-30", "filter centre", [](const XPatch& p) { EXPECT_EQ(p.FilterCenter[3], 0.0f); }},
      {"[AuxOsc.2]\nAuxOscPitchExp=2143289344", "pitch exponent NaN bits", [](const XPatch& p) { EXPECT_EQ(p.AuxOscPitchExp[1], 1.0f); }},
      {"[AuxOsc.2]\nAuxOscFMInput1=1000", "FM input", [](const XPatch& p) { EXPECT_EQ(p.AuxOscFMInput1[1], 0); }},
      {"[Voice]\nUpsample=0", "no sub-steps", [](const XPatch& p) { EXPECT_EQ(p.Upsample, 1u); }},
      {"[Voice]\nUpsample=-1", "huge sub-steps", [](const XPatch& p) { EXPECT_EQ(p.Upsample, 32u); }},
      {"[Voice]\nOversample=-1", "oversample", [](const XPatch& p) { EXPECT_EQ(p.Oversample, 1u); }},
      {"[Voice]\nSampleFilter=$FFFFFFFF", "sample filter", [](const XPatch& p) { EXPECT_EQ(p.SampleFilter, 3u); }},
      {"[ModMatrix.3]\nModSource=63\nModDest=81", "old constant and void", [](const XPatch& p) {
         // Both old codes are read as 65535.
         EXPECT_EQ(p.ModSource[2], 65535);
         EXPECT_EQ(p.ModDest[2], 65535);
       }},
      {"[MidiModMatrix.99999]\nMidiModDest=5\n[ModMatrix.0]\nModDest=7\n[Env.1]\nEnvTime.99999999999=3",
       "numbers outside the sections and stages", [](const XPatch& p) {
         // The previous case left ModDest[2] at 65535, so a zero sum here also shows that a load
         // does not keep values from the file before. The out-of-range section numbers set
         // nothing.
         for (int k = 0; k < ModSlots; ++k) EXPECT_EQ(p.MidiModDest[k] + p.ModDest[k], 0);
         // A stage number beyond 32 bits writes no stage; stage 0 keeps 0.001.
         EXPECT_EQ(p.EnvTime[0][0], 0.001f);
       }},
  };
  // One rig is reused for every case; each load must bring back the defaults the checks rely on.
  PartRig rig;
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The same file name for every case; WriteText truncates it each time.
    const std::string name = Path("hostile.nv");
    WriteText(name, c.text);
    LoadPatch(rig.patch, name, true);
    c.check(*rig.patch);
  }
}

// Random bytes, files with embedded NULs and out-of-range values load without a throw, and they
// leave every checked field in range.
TEST_F(PatchFile, GarbageFilesLoadWithoutHarm) {
  PartRig rig;
  std::string noise;
  // xorshift32 with shifts 13, 17 and 5 from a fixed seed, so the noise is the same every run.
  uint32_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Only the low byte of each step becomes a file byte.
    noise.push_back(static_cast<char>(x));
  }
  // sizeof - 1 keeps the embedded NULs and drops only the terminator.
  const char binary[] = "[AuxOsc.1]\nAuxOscSemitone=\0\0\0\n[Env.1\n=EnvTime.0\n[]\n";
  const std::vector<std::string> files = {
      noise,
      "[Engine]\nVersion=9.9\n" + noise,
      std::string(binary, sizeof binary - 1),
      "[Engine]\r\nVersion=2.0\r\n[Voice]\r\nVolumeModSource=-999999\r\nSampleFilter=-1\r\n"};
  for (const std::string& text : files) {
    const std::string name = Path("garbage.nv");
    WriteText(name, text);
    LoadPatch(rig.patch, name, true);
    const XPatch& p = *rig.patch;
    for (int l = 0; l < 4; ++l) {
      EXPECT_LE(p.LfoShape[l], 24u);
      EXPECT_LE(p.FilterType[l], 8u);
      for (int s = 0; s < EnvRows; ++s) {
        EXPECT_LE(p.EnvCurve[s][l], 21u);
        // Row s plus its step, in units of 16 per row, must stay within 0..80, that is rows 0..5.
        EXPECT_GE(s * 16 + p.EnvStep[s][l], 0);
        EXPECT_LE(s * 16 + p.EnvStep[s][l], 80);
      }
      EXPECT_TRUE(std::isfinite(p.FilterCutoff[l]));
    }
    EXPECT_GE(p.Upsample, 1u);
    EXPECT_LE(p.SampleFilter, 3u);
  }
}

TEST(PatchFileVersion, ModernVersions) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"1.0.2", true}, {"1.1.1", true}, {"1.2", true},   {"1.10", true},  {"2.0", true},
      {"1.1.0", false}, {"1.0.9", false}, {"0.0.0", false}, {"", false}, {"1.0.3", false}};
  // This table is the whole rule shown here: 1.0.2 counts as modern but 1.0.3, 1.0.9 and 1.1.0 do
  // not, so plain version ordering does not describe it.
  for (const auto& [version, modern] : cases) EXPECT_EQ(IsModulePatchVersion(version), modern) << version;
}

TEST(PatchFileModule, CodeMaps) {
  const std::vector<std::pair<int32_t, int32_t>> sources = {
      {0, 0},   {1, 1},   {4, 4},     {5, 0},   {9, 5},   {12, 8},   {17, 9},     {36, 28},
      {37, 0},  {38, 29}, {39, 30},   {52, 31}, {67, 46}, {312, 0},  {313, 47},   {327, 61},
      {328, 0}, {512, 63}, {65535, 65535}, {-5, 0}, {63, 42}};
  // Codes with no mapping, negatives included, give 0; 65535 passes through unchanged.
  for (const auto& [code, mapped] : sources) EXPECT_EQ(ModuleSourceCode(code), mapped) << code;
  const std::vector<std::pair<int32_t, int32_t>> dests = {
      {0, 0},     {1, 1},     {9, 49},    {12, 52},   {13, 5},    {17, 1},   {24, 8},    {25, 13},
      {36, 24},   {40, 0},    {45, 13},   {64, 32},   {65, 33},   {69, 53},  {109, 37},  {160, 44},
      {165, 45},  {329, 73},  {330, 74},  {371, 61},  {407, 49},  {438, 72}, {471, 9},   {566, 32},
      {581, 75},  {584, 78},  {1214, 79}, {1216, 79}, {1215, 80}, {1217, 80}, {65535, 0}, {5, 0}};
  // Here 65535 maps to 0. Some distinct codes share a target, for example 1214 and 1216 both give
  // 79.
  for (const auto& [code, mapped] : dests) EXPECT_EQ(ModuleDestCode(code), mapped) << code;
  const std::vector<std::pair<uint32_t, uint32_t>> types = {
      {0, 0}, {3, 3}, {4, 4}, {7, 4}, {8, 5}, {9, 5}, {10, 6}, {11, 6}, {15, 6},
      {14, 7}, {256, 8}, {12, 0}, {13, 0}, {16, 0}, {0xFFFFFFFF, 0}};
  // Several types collapse into one: 10, 11 and 15 all give 6. Unlisted types, including all bits
  // set, give 0.
  for (const auto& [type, mapped] : types) EXPECT_EQ(ModuleFilterType(type), mapped) << type;
}

// Version 2.0 is modern, so keys go through the module mapping. Some keys that a plain file reads
// are not taken; compare PlainFilesNeverReachTheModuleMapping.
TEST_F(PatchFile, ModernFileWithOnlyAVersion) {
  const std::string name = Path("modern.nv");
  WriteText(name,
            "[Engine]\nVersion=2.0\n[Noise.1]\nNoiseMix=0.5\n[ModMatrix.1]\nModSource=10\nModDest=20\n"
            "[ModMatrix.2]\nModSource=63\nModDest=81\n[AuxOsc.1]\nAuxOscSemitone=7\nAuxOscTracking=3\n"
            "[EnvMod.1]\nAuxOscModAmount=0.5\nFilterModAmount=0.5\n[Voice]\nSampleFilter=33\n"
            "[Env.2]\nEnvTime.4=1\nEnvTime.8=2\nEnvCurve.1=30\nEnvStep.3=4\n[LFO.1]\nLfoShape=24\n");
  PartRig rig;
  LoadPatch(rig.patch, name, true);
  const XPatch& p = *rig.patch;
  EXPECT_EQ(p.AuxOscSemitone[0], 7.0f);  // [AuxOsc.n] with "Aux" keys
  EXPECT_EQ(p.AuxOscTracking[0], 1.0f);  // limited to -1..1
  // NoiseMix stays 0 in every lane although [Noise.1] sets 0.5; the plain-file test reads the same
  // key.
  for (int l = 0; l < 4; ++l) EXPECT_EQ(p.NoiseMix[l], 0.0f);
  // Source 10 and destination 20 arrive mapped, as 6 and 4.
  EXPECT_EQ(p.ModSource[0], 6);
  EXPECT_EQ(p.ModDest[0], 4);
  EXPECT_EQ(p.ModSource[1], 65535);
  EXPECT_EQ(p.ModDest[1], 0);  // 65535 has no row in the destination map
  // An untouched slot keeps source 0.
  EXPECT_EQ(p.ModSource[5], 0);
  EXPECT_EQ(p.VolumeModSource, 8);
  EXPECT_EQ(p.SampleFilter, 3u);  // bit 0 set
  EXPECT_EQ(p.EnvTime[4][1], 2.0f);  // the release stage sits at index 8
  // Curve 30 is out of range and reads as 5.
  EXPECT_EQ(p.EnvCurve[1][1], 5u);
  EXPECT_EQ(p.EnvStep[3][1], 32);  // 4 stages from row 3 held to row 5
  // 24 is the largest shape the garbage test accepts, and it is kept as written.
  EXPECT_EQ(p.LfoShape[0], 24u);
  // [DirectMod] missing: no envelope modulation.
  EXPECT_EQ(p.AuxOscModAmount[0], 0.0f);
  EXPECT_EQ(p.FilterModAmount[0], 0.0f);
}

// A 1.0.2 file with a [Modules] section. Oscillator, filter and amplifier keys come from the
// module sections and are mapped onto the patch's fields.
TEST_F(PatchFile, ModernFileModulesAndFilters) {
  const std::string name = Path("modules.nv");
  WriteText(name,
            "[Engine]\nVersion=1.0.2\n[Modules]\nAuxOscMode=0\nOscMode=1\nAuxFilterMode=1\nFilterMode=0\n"
            "NoiseMode=1\n[Osc.2]\nOscSemitone=-12\nOscLevel=0.5\n[AuxOsc.2]\nAuxOscSemitone=5\n"
            "[Noise.3]\nNoiseMix=0.25\n[AuxFilter.1]\nAuxFilterType=3\nAuxFilterCutoff=800\n"
            "AuxFilterLow=1\nAuxFilterHigh=1\nAuxFilter12Level=0.5\nAuxFilter24Level=0.25\n"
            "[AuxFilter.2]\nAuxFilterLow=1\nAuxFilter24Level=1\n[AuxFilter.3]\nAuxFilterLow=0\nAuxFilterHigh=1\n"
            "[AuxFilter.4]\nAuxFilterLow=0\nAuxFilterBand=1\n[Amplifier.1]\nAmplifierLevel=0.8\nAmplifierPan=-0.5\n"
            "[EnvMod.2]\nOscModAmount=0.75\nAuxFilterModAmount=0.5\n[DirectMod]\nOscDirectMod=1\n"
            "AuxFilterDirectMod=1\n[Voice]\nSampleFilter=48\nVolumeModSource=20\n");
  PartRig rig;
  LoadPatch(rig.patch, name, true);
  const XPatch& p = *rig.patch;
  EXPECT_EQ(p.AuxOscSemitone[1], -12.0f);  // from [Osc.2], key "OscSemitone"
  EXPECT_EQ(p.AuxOscLevel[1], 0.5f);
  EXPECT_EQ(p.NoiseMix[2], 0.25f);
  EXPECT_EQ(p.FilterCutoff[0], 800.0f);
  EXPECT_EQ(p.FilterType[0], 6u);  // low and high
  EXPECT_EQ(p.FilterType[1], 0u);  // low with 24 dB
  EXPECT_EQ(p.FilterType[2], 4u);  // high only
  EXPECT_EQ(p.FilterType[3], 5u);  // band
  // The expected level is a product and may round, so EXPECT_FLOAT_EQ is used rather than exact
  // equality.
  EXPECT_FLOAT_EQ(p.FilterLevel[0], 0.8f * 0.75f);
  EXPECT_EQ(p.FilterPan[0], -0.5f);
  EXPECT_EQ(p.AuxOscModAmount[1], 0.75f);
  EXPECT_EQ(p.FilterModAmount[1], 0.5f);
  EXPECT_EQ(p.SampleFilter, 3u);  // 48 >> 4
  // 20 reads as 12 in a modern file; a plain file keeps the default 8 when it gives none.
  EXPECT_EQ(p.VolumeModSource, 12);

  // A second file, loaded into the same rig, covers the bypass cases of the module filter.
  WriteText(name, "[Engine]\nVersion=1.0.2\n[Modules]\nAuxFilterMode=1\n[AuxFilter.1]\nAuxFilterLow=0\n"
                  "AuxFilterBypass=1\n[AuxFilter.2]\nAuxFilterBypass=0\n[Filter.3]\nFilterType=10\n"
                  "[Voice]\nSampleFilter=16\n");
  LoadPatch(rig.patch, name, true);
  EXPECT_EQ(p.FilterType[0], 8u);  // nothing on: bypass
  EXPECT_EQ(p.FilterType[1], 8u);  // bypass switch
  EXPECT_EQ(p.FilterType[2], 2u);  // [AuxFilter.3] defaults decide, not [Filter.3]
  // 16 >> 4 gives 1, matching 48 >> 4 = 3 above.
  EXPECT_EQ(p.SampleFilter, 1u);
}

// Version 1.1.0 is not modern, so every key is read as written, with no mapping.
TEST_F(PatchFile, PlainFilesNeverReachTheModuleMapping) {
  const std::string name = Path("plain.nv");
  WriteText(name, "[Engine]\nVersion=1.1.0\n[Noise.1]\nNoiseMix=0.5\n[ModMatrix.1]\nModSource=10\nModDest=20\n"
                  "[Filter.1]\nFilterType=7\n[EnvMod.1]\nAuxOscModAmount=0.5\n");
  PartRig rig;
  LoadPatch(rig.patch, name, true);
  EXPECT_EQ(rig.patch->NoiseMix[0], 0.5f);
  EXPECT_EQ(rig.patch->ModSource[0], 10);
  EXPECT_EQ(rig.patch->ModDest[0], 20);
  EXPECT_EQ(rig.patch->FilterType[0], 7u);
  EXPECT_EQ(rig.patch->AuxOscModAmount[0], 0.5f);
  // No source is given, so the default 8 stays.
  EXPECT_EQ(rig.patch->VolumeModSource, 8);
}


// Sample files beside the patch, below it and in another folder are stored in three different
// forms and reload to the same absolute names and lengths.
TEST_F(PatchFile, SamplePathsRoundTrip) {
  ASSERT_TRUE(ForceDirectories(Path("Samples")));
  // A folder outside the patch folder, for the case stored with its full path.
  const std::string other = MakeTestDir("elsewhere");
  const std::string beside = Path("beside.wav");
  const std::string below = Path("Samples/below.wav");
  const std::string away = other + "/away.wav";
  // Lengths 100, 50 and 20 tell the three samples apart after reload.
  WriteWav(beside, 100);
  WriteWav(below, 50);
  WriteWav(away, 20);

  PartRig rig;
  // The fourth slot is empty and must load no sample.
  rig.patch->Strings->SampleOscFile = {{beside, below, away, ""}};
  const std::string name = Path("sampled.nv");
  SavePatch(rig.patch, name, false);
  const std::string text = ReadText(name);
  // Beside the patch: the bare file name.
  EXPECT_NE(SectionText(text, "SampleOsc.1").find("SampleOscFile=beside.wav\r\n"), std::string::npos);
  // Below the patch: '@' plus a path relative to the patch, with backslashes.
  EXPECT_NE(SectionText(text, "SampleOsc.2").find("SampleOscFile=@Samples\\below.wav\r\n"), std::string::npos);
  std::string stored = away;
  // Elsewhere: the full path, with every '/' turned into '\'.
  for (char& c : stored) if (c == '/') c = '\\';
  EXPECT_NE(SectionText(text, "SampleOsc.3").find("SampleOscFile=" + stored + "\r\n"), std::string::npos);

  TSampleList samples;
  PartRig other2;
  LoadPatch(other2.patch, name, false, &samples);
  const XPatch& p = *other2.patch;
  // Reading turns each stored form back into the absolute name with '/'.
  EXPECT_EQ(p.Strings->SampleOscFile[0], beside);
  EXPECT_EQ(p.Strings->SampleOscFile[1], below);
  EXPECT_EQ(p.Strings->SampleOscFile[2], away);
  EXPECT_EQ(p.Strings->SampleOscFile[3], "");
  EXPECT_EQ(p.SampleEnd[0], 100.0);
  EXPECT_EQ(p.SampleEnd[1], 50.0);
  EXPECT_EQ(p.SampleEnd[2], 20.0);
  EXPECT_EQ(p.SampleData[3], nullptr);
  // Only the three named slots add a sample to the list.
  EXPECT_EQ(samples.size(), 3u);
  // With samples present the oscillator gets the sample routine, not EmptyVoiceProc.
  EXPECT_EQ(p.SampleOscSampleProc, SampleOscSample);
  for (int slot = 1; slot <= 4; ++slot) ReleaseSample(samples, p.SampleData[slot - 1]);
}

// Sample names the patch reader would turn into other names (a leading
// "@", ":" as the second character) are stored so that the same samples
// come back, even beside a decoy of the name the reader would make; names
// that need no care keep their plain form.
TEST_F(PatchFile, AwkwardSampleNamesReloadTheSameSamples) {
  // A real "@s" folder, so the third case names a file that exists.
  ASSERT_TRUE(ForceDirectories(Path("@s")));
  // A leading '@' is doubled, and a ':' as the second character gets a leading '@'. ":c.wav" needs
  // no care and stays plain.
  const TStoredName cases[] = {{"@kick.wav", "@@kick.wav"}, {"a:b.wav", "@a:b.wav"}, {"@s/x.wav", "@@s\\x.wav"}, {":c.wav", ":c.wav"}};
  // Decoys hold the names the reader would make from the plain forms. Their 7 frames would show if
  // one were loaded instead.
  for (const char* decoy : {"kick.wav", "b.wav", "s/x.wav"}) {
    // The folder part of "s/x.wav" must exist before its WAV is written.
    ForceDirectories(ExtractFilePath(Path(decoy)));
    WriteWav(Path(decoy), 7);
  }
  ExpectStoredSampleNames(cases, "awkward.nv");
}

// Sample names with a blank at either end, which the file's reader trims,
// are written between quotes and come back whole, even beside decoys of
// the trimmed names; a name that looks quoted itself is quoted once more
// only when the reader would otherwise unquote it.  A file of an earlier
// version with such a name unquoted still reads the trimmed name.
TEST_F(PatchFile, SampleNamesWithBlanksAtTheEndsReloadTheSameSamples) {
  // Names with a blank at either end are quoted. " hat" in quotes is quoted again, and a name
  // whose quotes hold no end blank keeps its plain form.
  const TStoredName cases[] = {{" kick.wav", "\" kick.wav\""},
               {"snare.wav ", "\"snare.wav \""},
               {"\" hat\"", "\"\" hat\"\""},
               {"\"ride\"", "\"ride\""}};
  // Decoys carry the trimmed or unquoted names, each with 7 frames.
  for (const char* decoy : {"kick.wav", "snare.wav", " hat", "ride"}) WriteWav(Path(decoy), 7);
  ExpectStoredSampleNames(cases, "blanks.nv");
  TSampleList samples;
  const std::string old = Path("old.nv");
  // The older unquoted form with a leading blank.
  WriteText(old, "[SampleOsc.1]\r\nSampleOscFile= kick.wav\r\n");
  PartRig reader;
  LoadPatch(reader.patch, old, false, &samples);
  EXPECT_EQ(reader.patch->Strings->SampleOscFile[0], Path("kick.wav"));
  // 7 frames: the trimmed name's decoy is what loads.
  EXPECT_EQ(reader.patch->SampleEnd[0], 7.0);
  ReleaseSample(samples, reader.patch->SampleData[0]);
}

TEST_F(PatchFile, PatchFormSampleNameResolvesBelowThePatch) {
  ASSERT_TRUE(ForceDirectories(Path("Samples")));
  WriteWav(Path("Samples/x.wav"), 10);
  const std::string name = Path("pat.nv");
  // The '@' form with a backslash, written by hand.
  WriteText(name, "[SampleOsc.2]\r\nSampleOscFile=@Samples\\x.wav\r\n");
  PartRig rig;
  TSampleList samples;
  LoadPatch(rig.patch, name, true, &samples);
  // Resolved against the patch's folder and given back with '/'.
  EXPECT_EQ(rig.patch->Strings->SampleOscFile[1], Path("Samples/x.wav"));
  EXPECT_NE(rig.patch->SampleData[1], nullptr);
  ReleaseSample(samples, rig.patch->SampleData[1]);
}

TEST_F(PatchFile, RelativePatchNameSurvivesTheFolderChange) {
  ASSERT_TRUE(ForceDirectories(Path("sub")));
  WriteText(Path("sub/rel.nv"), "[SampleOsc.1]\nSampleOscFile=x.wav\n");
  // The process's working folder changes to the test folder and is not changed back, so the
  // relative name below resolves there.
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  PartRig rig;
  LoadPatch(rig.patch, "sub/rel.nv", true);
  // The relative name is stored as an absolute one, so later saves do not depend on the working
  // folder.
  EXPECT_EQ(rig.patch->Strings->FileName, Path("sub/rel.nv"));
  // A bare sample name resolves beside the patch, in "sub".
  EXPECT_EQ(rig.patch->Strings->SampleOscFile[0], Path("sub/x.wav"));
  SavePatch(rig.patch, rig.patch->Strings->FileName, false);  // lands where it came from
  // Saved back beside the patch, the sample keeps its bare form.
  EXPECT_NE(ReadText(Path("sub/rel.nv")).find("SampleOscFile=x.wav\r\n"), std::string::npos);
}

TEST_F(PatchFile, RandomizerLines) {
  PartRig rig;
  // Lines without '=' or with an empty key are dropped on save; an empty value is kept.
  rig.patch->Strings->Randomizer = {"a=b=c", "skip me", "=novalue", "key=", "x=1"};
  const std::string name = Path("random.nv");
  SavePatch(rig.patch, name, true);
  // Only the three kept lines are written, in their order.
  EXPECT_EQ(SectionText(ReadText(name), "Randomizer"), "a=b=c\r\nkey=\r\nx=1\r\n");

  PartRig other;
  other.patch->Strings->Randomizer = {"old=1"};
  LoadPatch(other.patch, name, false);  // without the flag the lines stay
  EXPECT_EQ(other.patch->Strings->Randomizer, (std::vector<std::string>{"old=1"}));
  // With the flag true the file's lines replace the old ones.
  LoadPatch(other.patch, name, true);
  EXPECT_EQ(other.patch->Strings->Randomizer, (std::vector<std::string>{"a=b=c", "key=", "x=1"}));

  // The flag false writes no [Randomizer] section even when lines exist.
  SavePatch(rig.patch, name, false);
  EXPECT_EQ(ReadText(name).find("[Randomizer]"), std::string::npos);
}

TEST_F(PatchFile, DoNotSaveProtectsTheFile) {
  PartRig rig;
  const std::string name = Path("protected.nv");
  // A nonzero DoNotSave, negative included, leaves the file as it is. 0, or no [Test] section,
  // lets the save replace the whole file.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"[Test]\r\nDoNotSave=1\r\n[Voice]\r\nVolume=0.5\r\n", false},
      {"[Test]\r\nDoNotSave=-7\r\n", false},
      {"[Test]\r\nDoNotSave=0\r\n[Stale]\r\nKey=1\r\n", true},
      {"[Stale]\r\nKey=1\r\n", true}};
  for (const auto& [text, saves] : cases) {
    WriteText(name, text);
    SavePatch(rig.patch, name, true);
    const std::string after = ReadText(name);
    if (saves) {
      // A replaced file starts with [Engine] and keeps nothing of the old sections.
      EXPECT_EQ(after.rfind("[Engine]\r\n", 0), 0u) << text;
      EXPECT_EQ(after.find("[Stale]"), std::string::npos);
      EXPECT_EQ(after.find("[Test]"), std::string::npos);
    } else {
      // A protected file stays the same byte for byte.
      EXPECT_EQ(after, text);
    }
  }
}

TEST_F(PatchFile, FailedSaveKeepsTheOldFile) {
  PartRig rig;
  const std::string name = Path("old.nv");
  const std::string old = "[Voice]\r\nVolume=0.5\r\n";
  WriteText(name, old);
  // A file-size limit far below a patch's size makes the write fail even
  // for root; the signal it raises is ignored so the write reports EFBIG.
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // 2048 bytes is far below a patch's size, so the write fails partway.
  small.rlim_cur = 2048;
  // Ignoring SIGXFSZ makes the write return an error instead of ending the test process.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    SavePatch(rig.patch, name, true);
  } catch (const std::runtime_error&) {
    threw = true;
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(threw);
  // The old content survives the failed save.
  EXPECT_EQ(ReadText(name), old);

  // A folder that does not exist and an empty name both throw.
  EXPECT_THROW(SavePatch(rig.patch, Path("no/such/folder/x.nv"), true), std::runtime_error);
  EXPECT_THROW(SavePatch(rig.patch, "", true), std::runtime_error);
}

TEST_F(PatchFile, LoadedPatchIsReadyToPlay) {
  PartRig rig;
  FillPatch(*rig.patch);
  // A nonzero wet level, so the delay objects must be set up.
  rig.patch->DelayWet = 0.5f;
  const std::string name = Path("ready.nv");
  SavePatch(rig.patch, name, true);
  PartRig other;
  LoadPatch(other.patch, name, true);
  const XPatch& p = *other.patch;
  EXPECT_NE(p.Delay, nullptr);
  EXPECT_EQ(p.DelayObject, p.Delay);  // delay routines installed
  // Oversample 0 gives the plain rate the rig was built with.
  EXPECT_EQ(p.EngineRate[0], 44100.0f);  // Oversample 0
  // The lane's table is the offset of its shape in the shared memory.
  EXPECT_EQ(p.LfoTable[0], static_cast<uint32_t>(other.memory.LfoShapes[p.LfoShape[0]]));
  // Lane 0 has exponent 1.0 and lane 1 has 0.70710677 from FillPatch; the curve is zero only for
  // the first.
  EXPECT_EQ(p.OscExpCurve[0], 0.0f);
  EXPECT_NE(p.OscExpCurve[1], 0.0f);
}

// A patch folder the user cannot write: the patch is rewritten in place,
// and a save that cannot be completed (here a file-size limit far below a
// patch's size) leaves the old patch byte for byte.
TEST_F(PatchFile, FailedSaveInPlaceKeepsTheOldFile) {
  PartRig rig;
  const std::string name = Path("locked.nv");
  // The patch first exists at its defaults, so the later failed save has old text to keep.
  SavePatch(rig.patch, name, true);
  const std::string old = ReadText(name);
  // The new content differs, so a partial write would show.
  FillPatch(*rig.patch);
  ::chmod(dir.c_str(), 0555);
  EXPECT_TRUE(InPermissionChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small;
    if (::getrlimit(RLIMIT_FSIZE, &small) != 0) return false;
    small.rlim_cur = 2048;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return false;
    try {
      SavePatch(rig.patch, name, true);
    } catch (const std::runtime_error& e) {
      // Only this exact message counts as success; any other error, or no throw, returns false.
      return e.what() == "Cannot write file \"" + name + "\": File too large";
    }
    return false;
  }));
  ::chmod(dir.c_str(), 0755);
  EXPECT_EQ(ReadText(name), old);
}

// A patch name that links to a pipe or a device: loading fails at once
// (nothing blocks), saving is refused without opening or replacing it.
TEST_F(PatchFile, PipeOrDeviceIsNeitherLoadedNorSaved) {
  std::string refused;
  const std::string fifo = Path("fifo"), device = Path("device");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::vector<std::string> nodes = {fifo};
  // The device case runs only if MakeNullDevice succeeds; otherwise refused holds the reason,
  // reported at 887.
  if (MakeNullDevice(device, refused)) nodes.push_back(device);
  for (const std::string& node : nodes) {
    const std::string name = node + ".nv";
    // The patch name is a symlink to the node, so the check must look at what the link points to.
    ASSERT_EQ(::symlink(node.c_str(), name.c_str()), 0);
    // Kept so that 885 can show the node was not replaced or changed.
    const TNodeKind before = NodeKind(node);
    // Watches the fifo only; Rescued reports a load or save that blocked on it.
    std::unique_ptr<TPipeWatch> watch(node == fifo ? new TPipeWatch(fifo) : nullptr);
    PartRig rig;
    try {
      LoadPatch(rig.patch, name, true);
      ADD_FAILURE() << "loaded " << name;
    } catch (const std::runtime_error& e) {
      // Exact text: the load must fail with this message, not hang or read.
      EXPECT_EQ(e.what(), "Cannot open file \"" + name + "\".");
    }
    try {
      SavePatch(rig.patch, name, true);
      ADD_FAILURE() << "saved to " << name;
    } catch (const std::runtime_error& e) {
      // The save is refused with this reason.
      EXPECT_EQ(e.what(), "Cannot write file \"" + name + "\": not a regular file");
    }
    if (watch) {
      EXPECT_FALSE(watch->Rescued()) << "blocked on the pipe";
    }
    EXPECT_EQ(NodeKind(node), before) << node;
  }
  // Skipped only after the fifo case has run, with the reason the device could not be made.
  if (!refused.empty()) GTEST_SKIP() << "the device case: " << refused;
}

// The longest name a file system takes saves and loads; nothing else is
// left in the folder.
TEST_F(PatchFile, LongestNameSavesAndLoads) {
  // A 255-character leaf name: 252 letters plus ".nv".
  const std::string leaf = std::string(252, 'P') + ".nv";
  PartRig rig;
  FillPatch(*rig.patch);
  SavePatch(rig.patch, Path(leaf), true);
  PartRig other;
  LoadPatch(other.patch, Path(leaf), true);
  EXPECT_EQ(other.patch->AuxOscSemitone[1], rig.patch->AuxOscSemitone[1]);
  std::vector<std::string> entries;
  // Every entry left in the test folder is collected.
  for (const auto& e : std::filesystem::directory_iterator(dir)) entries.push_back(e.path().filename());
  // Only the patch itself remains; no other file is left behind by the save.
  EXPECT_EQ(entries, std::vector<std::string>{leaf});
}

}  // namespace
