// The patch record: defaults, derived values, voices and modulation routing.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

#include "engine/PatchUnit.h"
#include "engine/DelayUnit.h"

namespace {

constexpr uint32_t On = 0xFFFFFFFF;

// An arena with its work record, tables and one patch with 16 voices, built
// the way the engine start builds them.  The shape lists are filled with
// recognisable marks (their builders live with the modulation routines).
class PatchRecord : public ::testing::Test {
 protected:
  // The order matters: the sample rate is saved and pinned at 44100 so derived values are
  // predictable, and the work record is built before the tables. Patch and work are linked before
  // InitPatch, and FinishPatchLoad runs before the voices exist. Voices are allocated and
  // LastVoice set before each voice is initialised against the patch.
  void SetUp() override {
    savedRate = SampleRate;
    SampleRate = 44100.0f;
    work = memory.New<XSynthWork>();
    InitSynthWork(work, nullptr);
    memory.InitTables();
    // The marks make a table choice readable by value: LfoTable equals 5000 plus the shape index
    // and EnvTable equals 7000 plus the curve index, so 7005 means curve 5.
    for (int i = 0; i < 25; ++i) memory.LfoShapes[i] = 5000 + i;
    for (int i = 0; i < 22; ++i) memory.EnvShapes[i] = 7000 + i;
    BuildParamTables();
    patch = NewPatchRecord(memory);
    // The patch and its work record point at each other before InitPatch. The InitPatch test shows
    // that InitPatch keeps this link.
    patch->Work = work;
    work->Patch = patch;
    InitPatch(patch, true);
    FinishPatchLoad(patch);
    // Sixteen voice records come from the arena, and LastVoice 15 is the highest index in use.
    for (auto& voice : patch->Voices) voice = NewVoiceRecord(memory);
    patch->LastVoice = 15;
    for (PXPatchWork voice : patch->Voices) InitVoice(patch, voice);
  }
  // SampleRate and PatchRoutines are globals that outlive the fixture, and tests overwrite both,
  // so both are restored here.
  void TearDown() override {
    SampleRate = savedRate;
    PatchRoutines = TPatchRoutines{};
  }
  // Re-derive after a parameter change, as the patch reader does.
  void Derive() {
    // This is the same order the patch reader uses: parameter-derived values first, then
    // rate-derived values, then coefficients.
    UpdatePatch(patch);
    PreparePatchRate(patch);
    PreparePatchCoefficients(patch);
  }
  // Routing fields hold arena offsets rather than pointers, so expected values are converted
  // through Off before comparing.
  uint32_t Off(const void* address) const { return memory.Offset(address); }

  // Every record in the fixture is allocated from this arena.
  XGlobalMemory memory{4};
  PXSynthWork work = nullptr;
  PXPatch patch = nullptr;
  float savedRate = 0.0f;
};

// This pairs a four-lane float field, named by member pointer, with its expected default in each
// lane. The name labels failures.
struct SingleDefault {
  const char* name;
  QSingle XPatch::*field;
  float lanes[4];
};

// Lanes are not always equal. AuxOscMix alternates -1 and 1, and FilterLevel is 1 only in lane 0,
// so each lane is checked separately.
TEST_F(PatchRecord, VectorDefaults) {
  const SingleDefault cases[] = {
      {"AuxOscPitchExp", &XPatch::AuxOscPitchExp, {1, 1, 1, 1}},
      {"AuxOscSemitone", &XPatch::AuxOscSemitone, {0, 0, 0, 0}},
      {"AuxOscFixedFreq", &XPatch::AuxOscFixedFreq, {0, 0, 0, 0}},
      {"AuxOscCenter", &XPatch::AuxOscCenter, {60, 60, 60, 60}},
      {"AuxOscTracking", &XPatch::AuxOscTracking, {1, 1, 1, 1}},
      {"AuxOscLevel", &XPatch::AuxOscLevel, {0.25f, 0.25f, 0.25f, 0.25f}},
      {"AuxOscMix", &XPatch::AuxOscMix, {-1, 1, -1, 1}},
      {"AuxOscDCFilter", &XPatch::AuxOscDCFilter, {0.0001f, 0.0001f, 0.0001f, 0.0001f}},
      {"AuxOscMorph", &XPatch::AuxOscMorph, {0.8f, 0.8f, 0.8f, 0.8f}},
      {"AuxOscPW", &XPatch::AuxOscPW, {1, 1, 1, 1}},
      {"AuxOscSync", &XPatch::AuxOscSync, {0, 0, 0, 0}},
      {"AuxOscSawSigma1", &XPatch::AuxOscSawSigma1, {1, 1, 1, 1}},
      {"AuxOscSawSigma2", &XPatch::AuxOscSawSigma2, {0, 0, 0, 0}},
      {"SampleOscLevel", &XPatch::SampleOscLevel, {0, 0, 0, 0}},
      {"NoiseMix", &XPatch::NoiseMix, {0, 0, 0, 0}},
      {"FilterCutoff", &XPatch::FilterCutoff, {12543.8535f, 12543.8535f, 12543.8535f, 12543.8535f}},
      {"FilterRange", &XPatch::FilterRange, {12543.8535f, 12543.8535f, 12543.8535f, 12543.8535f}},
      {"FilterCenter", &XPatch::FilterCenter, {60, 60, 60, 60}},
      {"FilterReso", &XPatch::FilterReso, {0, 0, 0, 0}},
      {"FilterGain", &XPatch::FilterGain, {1, 1, 1, 1}},
      {"FilterDrive", &XPatch::FilterDrive, {1.2f, 1.2f, 1.2f, 1.2f}},
      {"FilterPole0", &XPatch::FilterPole0, {0, 0, 0, 0}},
      {"FilterPole3", &XPatch::FilterPole3, {0, 0, 0, 0}},
      {"FilterPole4", &XPatch::FilterPole4, {1, 1, 1, 1}},
      {"FilterLevel", &XPatch::FilterLevel, {1, 0, 0, 0}},
      {"FilterPan", &XPatch::FilterPan, {0, 0, 0, 0}},
      {"FilterPole1Init", &XPatch::FilterPole1Init, {1, 1, 1, 1}},
      {"LfoRate", &XPatch::LfoRate, {0.1f, 0.1f, 0.1f, 0.1f}},
      {"LfoLevel", &XPatch::LfoLevel, {1, 1, 1, 1}},
      {"LfoMin", &XPatch::LfoMin, {-8, -8, -8, -8}},
      {"LfoMax", &XPatch::LfoMax, {8, 8, 8, 8}},
      {"LfoFadeIn", &XPatch::LfoFadeIn, {0, 0, 0, 0}},
      {"NoteLow", &XPatch::NoteLow, {0, 0, 0, 0}},
      {"NoteHigh", &XPatch::NoteHigh, {127, 127, 127, 127}},
      {"VelocityLow", &XPatch::VelocityLow, {0, 0, 0, 0}},
      {"VelocityHigh", &XPatch::VelocityHigh, {127, 127, 127, 127}},
      {"AuxOscModAmount", &XPatch::AuxOscModAmount, {0, 0, 0, 0}},
      {"DCState", &XPatch::DCState, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // `(patch->*c.field)[l]` reads lane l of whichever member the case names.
    for (int l = 0; l < 4; ++l) EXPECT_EQ((patch->*c.field)[l], c.lanes[l]) << c.name << " lane " << l;
  }
  // This is the word-sized counterpart of SingleDefault, with one expected value shared by all
  // four lanes.
  struct WordDefault {
    const char* name;
    QWord XPatch::*field;
    uint32_t value;
  };
  const WordDefault words[] = {{"AuxOscStartPhase", &XPatch::AuxOscStartPhase, 0},
                               {"LfoQuantize", &XPatch::LfoQuantize, 8191},
                               {"VoiceLfo", &XPatch::VoiceLfo, On},
                               {"LfoClocked", &XPatch::LfoClocked, 0},
                               {"LfoShape", &XPatch::LfoShape, 0},
                               {"FilterType", &XPatch::FilterType, 0},
                               {"DelayClocked", &XPatch::DelayClocked, 0},
                               {"EnvRetrigger", &XPatch::EnvRetrigger, 0}};
  for (const auto& c : words) {
    for (int l = 0; l < 4; ++l) EXPECT_EQ((patch->*c.field)[l], c.value) << c.name << " lane " << l;
  }
  // With no sample loaded, each lane reads from 8 bytes into SampleZeroBlock, has no data pointer
  // and has no file name.
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(patch->SampleRead[l], static_cast<const void*>(reinterpret_cast<const char*>(SampleZeroBlock) + 8));
    EXPECT_EQ(patch->SampleData[l], nullptr);
    EXPECT_TRUE(patch->Strings->SampleOscFile[l].empty());
  }
}

// Rate follows from time: 0.001 s gives 1000, 0 gives the cap of 10000, and a negative time (rows
// 2 and 5) gives rate 0 and step 0. ParameterEdgeCases shows the same rule with other values.
// Every row defaults to curve 5.
TEST_F(PatchRecord, EnvelopeDefaults) {
  const float time[6] = {0.001f, 0, -1, 0, 0, -1};
  const float level[6] = {1, 1, 1, 0, 0, 0};
  // A step of 16 moves one envelope row forward. EnvelopeStepsStayWithinTheRows shows how raw
  // steps are scaled by 16.
  const int32_t step[6] = {16, 16, 0, 16, 16, 0};  // after FinishPatchLoad
  const float rate[6] = {1000, 10000, 0, 10000, 10000, 0};
  for (int s = 0; s < 6; ++s) {
    for (int l = 0; l < 4; ++l) {
      EXPECT_EQ(patch->EnvTime[s][l], time[s]) << s;
      EXPECT_EQ(patch->EnvLevel[s][l], level[s]) << s;
      EXPECT_EQ(patch->EnvCurve[s][l], 5u) << s;
      EXPECT_EQ(patch->EnvStep[s][l], step[s]) << s;
      EXPECT_FLOAT_EQ(patch->EnvRate[s][l], rate[s]) << s;
      EXPECT_EQ(patch->EnvTable[s][l], 7005u) << s;  // the fifth Log curve
    }
  }
}

TEST_F(PatchRecord, ScalarDefaults) {
  const XPatch& p = *patch;
  EXPECT_EQ(p.TickReload, 7u);
  EXPECT_EQ(p.Oversample, 1u);
  EXPECT_EQ(p.Upsample, 8u);
  EXPECT_EQ(p.SampleFilter, 0u);
  EXPECT_EQ(p.Declicker, 0u);
  // Source code 8 routes to the amplitude envelope EnvOut[3], as SourceCodes checks.
  EXPECT_EQ(p.VolumeModSource, 8);
  EXPECT_EQ(p.VolumeModAmount, 1.0f);
  EXPECT_EQ(p.Volume, 1.0f);
  EXPECT_EQ(p.VolumeVelocity, 0.0f);
  EXPECT_EQ(p.DCBase, 0.0001f);
  EXPECT_EQ(p.PlayNote, -1);
  EXPECT_EQ(p.Randomizator, 1.0f);
  EXPECT_EQ(p.Sustain, 0);
  for (float t : {p.DelayTimeL, p.DelayTimeR, p.AuxDelayTimeL, p.AuxDelayTimeR}) EXPECT_EQ(t, 0.25f);
  EXPECT_EQ(p.DelayWet, 0.0f);
  EXPECT_EQ(p.AuxDelayWet, 0.0f);
  EXPECT_EQ(p.DelayDry, 1.0f);
  EXPECT_EQ(p.AuxDelayDry, 0.0f);
  for (float one : {p.DelayStereoWidth, p.AuxDelayStereoWidth, p.DelayInput, p.AuxDelayInput, p.DelayMix,
                    p.AuxDelayMix})
    EXPECT_EQ(one, 1.0f);
  EXPECT_EQ(p.DelayRouting, 0.0f);
  // Routines that are not in use point at the empty procs rather than null.
  EXPECT_EQ(p.SampleOscSampleProc, &EmptyVoiceProc);
  EXPECT_EQ(p.SampleOscTickProc, &EmptyVoiceProc);
  EXPECT_EQ(p.DelayBlockProc, &EmptyPatchProc);
  EXPECT_EQ(p.DelaySampleProc, &EmptyDelaySample);
  EXPECT_EQ(p.DelayObject, nullptr);
}

// Controllers 10 and 128 are bipolar, with offset and minimum -1 and scales 1/64 and 1/8192. Every
// other controller scales by 1/127 and ranges 0..1. Only controller 7 starts at 1.
TEST_F(PatchRecord, ControllerDefaults) {
  for (int c = 0; c < PatchCtrlCount; ++c) {
    const bool bipolar = c == 10 || c == 128;
    const float scale = c == 10 ? 1.0f / 64 : (c == 128 ? 1.0f / 8192 : 1.0f / 127);
    EXPECT_EQ(patch->CtrlScale[c], scale) << c;
    EXPECT_EQ(patch->CtrlOffset[c], bipolar ? -1.0f : 0.0f) << c;
    EXPECT_EQ(patch->CtrlMin[c], bipolar ? -1.0f : 0.0f) << c;
    EXPECT_EQ(patch->CtrlMax[c], 1.0f) << c;
    EXPECT_EQ(patch->CtrlValue[c], c == 7 ? 1.0f : 0.0f) << c;
  }
}

TEST_F(PatchRecord, InitPatchKeepsReferencesAndReleasesSamples) {
  // The counters are static so that the captureless hook can reach them. They are reset here
  // because statics persist across runs.
  static int released = 0;
  static int releasedSlots = 0;
  released = releasedSlots = 0;
  // The hook receives 1-based slot numbers, so it clears SampleData at slot - 1.
  PatchRoutines.ReleaseOscSample = [](PXPatch p, int32_t slot) {
    ++released;
    releasedSlots |= 1 << slot;
    p->SampleData[slot - 1] = nullptr;
  };
  float buffer[8] = {};
  patch->SampleData[1] = buffer;
  patch->SampleData[3] = buffer;
  patch->Strings->FileName = "Bass.nv";
  patch->Strings->Randomizer = {"line"};
  patch->Strings->SampleOscFile[2] = "kick.wav";
  patch->FilterReso[0] = 0.5f;

  // A partial InitPatch resets parameters (FilterReso back to 0) and sample file names, and
  // releases loaded samples. It keeps Work, Memory, the voices, FileName and Randomizer.
  InitPatch(patch, false);
  EXPECT_EQ(released, 2);
  // Data sat in lanes 1 and 3, and the hook saw slots 2 and 4.
  EXPECT_EQ(releasedSlots, (1 << 2) | (1 << 4));
  EXPECT_EQ(patch->FilterReso[0], 0.0f);
  EXPECT_EQ(patch->Work, work);
  EXPECT_EQ(patch->Memory, &memory);
  EXPECT_EQ(patch->LastVoice, 15);
  EXPECT_NE(patch->Voices[15], nullptr);
  EXPECT_EQ(patch->Strings->FileName, "Bass.nv");
  EXPECT_TRUE(patch->Strings->SampleOscFile[2].empty());
  EXPECT_EQ(patch->Strings->Randomizer.size(), 1u);
  // Only a full InitPatch clears the Randomizer lines.
  InitPatch(patch, true);
  EXPECT_TRUE(patch->Strings->Randomizer.empty());
}

TEST_F(PatchRecord, DerivedFromParameters) {
  const XPatch& p = *patch;
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(p.OscKeyMask[l], On);
    EXPECT_EQ(p.OscRangeMask[l], On);
    EXPECT_EQ(p.FilterRangeMask[l], 0u);
    // OscCenterFreq is NotePitch at the default AuxOscCenter of 60, about 261.63 Hz.
    EXPECT_EQ(p.OscCenterFreq[l], NotePitch[60]);
    EXPECT_NEAR(p.OscCenterFreq[l], 261.6256f, 1e-3f);
    EXPECT_EQ(p.OscPitchOffset[l], -60.0f);
    EXPECT_EQ(p.OscPitchScale[l], 1.0f / 12);
    EXPECT_EQ(p.FilterTrackScale[l], 0.0f);
    // SaturationTable holds the TanhTable offset divided by 4, which counts in floats rather than
    // bytes.
    EXPECT_EQ(p.SaturationTable[l], Off(memory.TanhTable) / 4);
    EXPECT_EQ(p.SaturationLimit[l], 1024.0f);
    EXPECT_EQ(p.SaturationScale[l], 256.0f);
    EXPECT_EQ(p.LfoTable[l], 5000u);
    EXPECT_EQ(p.LfoSpeed[l], 0.1f);
    EXPECT_EQ(p.LfoQuantizeMask[l], 1023u);
    EXPECT_EQ(p.OscExpCurve[l], 0.0f);
    // This is eight samples at the pinned rate: 8/44100, about 181 µs.
    EXPECT_FLOAT_EQ(p.TickSeconds[l], 8.0f / 44100);
  }
  EXPECT_EQ(p.AuxOscFMMode, 0u);
  EXPECT_EQ(p.ModLastGroup, 0);
  EXPECT_EQ(p.MidiModLastGroup, 0);
}

// Each lane of each field probes a different edge, and lanes are independent.
TEST_F(PatchRecord, ParameterEdgeCases) {
  patch->LfoClocked = {{On, On, 0, 0}};
  patch->LfoRate = {{0.0f, 0.25f, 0.0f, 2.0f}};
  patch->LfoShape = {{3, 24, 25, 1000}};
  patch->EnvTime[1] = {{0.0f, 0.00005f, -0.5f, 0.5f}};
  patch->EnvCurve[3] = {{0, 21, 22, 0xFFFFFFFF}};
  patch->AuxOscCenter = {{-5.0f, 136.9f, 200.0f, NAN}};
  patch->AuxOscPitchExp[2] = 0.70710677f;
  patch->AuxOscFMInput1[3] = 5;
  patch->FilterRange[1] = 0.0f;
  patch->AuxOscFixedFreq[2] = 440.0f;
  UpdatePatch(patch);
  // Clocked lanes 0 and 1 take the reciprocal of the rate (0.25 gives 4) but keep 0 at 0.
  // Unclocked lanes keep the rate as is.
  const float speed[4] = {0.0f, 4.0f, 0.0f, 2.0f};
  const uint32_t shape[4] = {3, 24, 0, 0};  // out of range: the first shape, as the reader does
  // This is 1/time capped at 10000. Lane 1, at 0.00005 s, would be 20000 and is capped. The
  // negative time in lane 2 gives 0, and 0.5 s gives 2.
  const float rate[4] = {10000.0f, 10000.0f, 0.0f, 2.0f};
  // There are 22 curves, indices 0..21. Out-of-range curves fall back to the default curve 5, not
  // to 0 as LFO shapes do.
  const uint32_t curve[4] = {0, 21, 5, 5};
  // The center note is truncated and clamped to 0..136, so 136.9 and 200 both give 136, -5 gives
  // 0, and NaN gives note 0.
  const float center[4] = {NotePitch[0], NotePitch[136], NotePitch[136], NotePitch[0]};
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(patch->LfoSpeed[l], speed[l]) << l;
    EXPECT_EQ(patch->LfoShape[l], shape[l]) << l;
    EXPECT_EQ(patch->LfoTable[l], 5000 + shape[l]) << l;
    EXPECT_FLOAT_EQ(patch->EnvRate[1][l], rate[l]) << l;
    EXPECT_EQ(patch->EnvCurve[3][l], curve[l]) << l;
    EXPECT_EQ(patch->EnvTable[3][l], 7000 + curve[l]) << l;
    EXPECT_EQ(patch->OscCenterFreq[l], center[l]) << l;
  }
  EXPECT_NEAR(patch->OscExpCurve[2], 0.24264069f, 1e-7f);
  EXPECT_EQ(patch->OscExpCurve[1], 0.0f);
  // A nonzero FM input in lane 3 alone sets the patch-wide mode.
  EXPECT_EQ(patch->AuxOscFMMode, 1u);
  // A zero FilterRange sets that lane's range mask, while the default range leaves it 0.
  EXPECT_EQ(patch->FilterRangeMask[1], On);
  // A fixed frequency in lane 2 clears that lane's key mask.
  EXPECT_EQ(patch->OscKeyMask[2], 0u);
}

// Slots form groups of four. The last group is the first slot of the highest group in use: slot 5
// gives 4, and 9 gives 8. With no slot in use it is 0. Any nonzero destination counts, even 65535,
// which maps to VoidDest.
TEST_F(PatchRecord, LastMatrixGroup) {
  struct Case {
    int slots[2];  // slots given a destination, -1 none
    int32_t last;
  };
  const Case cases[] = {{{-1, -1}, 0}, {{0, -1}, 0}, {{3, -1}, 0}, {{5, -1}, 4},
                        {{1, 9}, 8},   {{15, -1}, 12}, {{2, 13}, 12}};
  for (const Case& c : cases) {
    InitPatch(patch, true);
    // Both matrices get the same slots, so both last-group values must agree.
    for (int slot : c.slots) {
      if (slot >= 0) {
        patch->ModDest[slot] = 13;
        patch->MidiModDest[slot] = 65535;
      }
    }
    FinishPatchLoad(patch);
    EXPECT_EQ(patch->ModLastGroup, c.last) << c.slots[0];
    EXPECT_EQ(patch->MidiModLastGroup, c.last) << c.slots[0];
    for (int slot : c.slots) {
      if (slot >= 0) {
        EXPECT_EQ(patch->ModGroupOn[slot / 4], 1u);
      }
    }
  }
  // A group flag stays set when its destinations go.
  patch->ModDest[2] = 0;
  patch->ModDest[13] = 0;
  // UpdatePatch keeps both the group flag and the last group at 12 after slot 13 is cleared.
  UpdatePatch(patch);
  EXPECT_EQ(patch->ModGroupOn[3], 1u);
  EXPECT_EQ(patch->ModLastGroup, 12);
}

// Raw steps count rows and are scaled by 16. They are clamped so that the target row stays within
// 0..5. For example, row 0 with step 9 is clamped to 5 and gives 80, row 3 with -4 is clamped to
// -3 and gives -48, and row 5 with 1 gives 0.
TEST_F(PatchRecord, EnvelopeStepsStayWithinTheRows) {
  InitPatch(patch, true);
  patch->EnvStep[0] = {{-1, 5, 9, 0x7FFFFFFF}};
  patch->EnvStep[3] = {{-3, -4, 2, 3}};
  patch->EnvStep[5] = {{-5, -6, 1, 0}};
  FinishPatchLoad(patch);
  const int32_t row0[4] = {0, 80, 80, 80};
  const int32_t row3[4] = {-48, -48, 32, 32};
  const int32_t row5[4] = {-80, -80, 0, 0};
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(patch->EnvStep[0][l], row0[l]) << l;
    EXPECT_EQ(patch->EnvStep[3][l], row3[l]) << l;
    EXPECT_EQ(patch->EnvStep[5][l], row5[l]) << l;
  }
}

// |H(f)| of the sample oscillator's anti-alias filter at sub-step rate fs.
double AntiAliasGain(const XPatch& p, double f, double fs) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / fs);
  const std::complex<double> z2 = z1 * z1;
  const std::complex<double> num = 1.0 + 2.0 * z1 + z2;
  const std::complex<double> a = 1.0 + double(p.SampleFilterA1[0]) * z1 + double(p.SampleFilterA2[0]) * z2;
  const std::complex<double> b = 1.0 + double(p.SampleFilterB1[0]) * z1 + double(p.SampleFilterB2[0]) * z2;
  return std::abs(double(p.SampleFilterGain[0]) * num * num / (a * b));
}

// Oversampling doubles the engine rate r, so 48 kHz becomes 96 kHz. With the default Upsample of
// 8, the filter runs at 8r, for example 705.6 kHz for 44.1 kHz oversampled.
TEST_F(PatchRecord, DerivedFromTheRate) {
  // Both base rates are pinned at 44100, the constant used in the expected ratios below.
  RealSampleBase = 44100.0f;
  OversampleBase = 44100.0f;
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    for (uint32_t oversample : {0u, 1u}) {
      SampleRate = rate;
      patch->Oversample = oversample;
      Derive();
      const double r = oversample ? 2.0 * rate : rate;
      const double f = oversample ? 0.875 : 1.0;
      const double tick = 8.0 / rate;
      const XPatch& p = *patch;
      SCOPED_TRACE(testing::Message() << rate << " Hz, oversample " << oversample);
      for (int l = 0; l < 4; ++l) {
        EXPECT_FLOAT_EQ(p.EngineRate[l], r);
        EXPECT_FLOAT_EQ(p.InvEngineRate[l], 1.0 / r);
        // A frequency times PhaseScale is a 32-bit phase increment per engine sample. For example,
        // 441 Hz at r = 44100 gives 2^32/100.
        EXPECT_FLOAT_EQ(p.PhaseScale[l], 4294967296.0 / r);
        EXPECT_FLOAT_EQ(p.CutoffScale[l], 4.0 / r);
        // At 44.1 kHz without oversampling this is 54. Oversampling multiplies it by 0.875, and
        // higher rates shrink it by the 0.2 power of the ratio.
        EXPECT_FLOAT_EQ(p.OscFeedbackScale[l], 54.0 * f * std::pow(44100.0 / rate, 0.2));
        EXPECT_FLOAT_EQ(p.TickSeconds[l], tick);
        EXPECT_FLOAT_EQ(p.TickMilliseconds[l], 1000.0 * tick);
        EXPECT_FLOAT_EQ(p.BaseRatio[l], 44100.0 / r);
        EXPECT_FLOAT_EQ(p.OscDCCoef[l], 0.0001 * 44100.0 / r);
        // DCCoef uses the plain sample rate, while OscDCCoef uses the engine rate.
        EXPECT_FLOAT_EQ(p.DCCoef[l], 0.0001 * 44100.0 / rate);
        EXPECT_EQ(p.SampleFilterA1[l], p.SampleFilterA1[0]);
        EXPECT_EQ(p.SampleFilterGain[l], p.SampleFilterGain[0]);
      }
      // 4-pole Butterworth at 20 kHz: unit gain at 0 Hz, -3 dB at 20 kHz,
      // both sections stable.
      const double fs = 8.0 * r;
      EXPECT_NEAR(AntiAliasGain(p, 0.0, fs), 1.0, 1e-4);
      EXPECT_NEAR(AntiAliasGain(p, 20000.0, fs), std::sqrt(0.5), 1e-3);
      // 0.45 fs lies deep in the stop band.
      EXPECT_LT(AntiAliasGain(p, 0.45 * fs, fs), 1e-3);
      EXPECT_LT(std::abs(p.SampleFilterA2[0]), 1.0f);
      EXPECT_LT(std::abs(p.SampleFilterB2[0]), 1.0f);
    }
  }
}

// The corner lies at 20 kHz wherever that is below the sub-step rate's
// Nyquist frequency, and at 0.45 fs only where it is not.
TEST_F(PatchRecord, AntiAliasCornerTable) {
  // Examples: 40 kHz has a Nyquist frequency of exactly 20 kHz, so its corner drops to 0.45·40000
  // = 18 kHz. 22.05 kHz oversampled runs at 44.1 kHz, whose 22.05 kHz Nyquist keeps the 20 kHz
  // corner. 32 kHz with Upsample 2 runs at 64 kHz and also keeps it.
  struct Case {
    float Rate;
    uint32_t Oversample;
    uint32_t Upsample;
    double Corner;
  } cases[] = {
      {44100.0f, 0, 1, 20000.0}, {48000.0f, 0, 1, 20000.0}, {96000.0f, 0, 1, 20000.0},
      {44100.0f, 1, 8, 20000.0}, {22050.0f, 1, 1, 20000.0}, {32000.0f, 0, 2, 20000.0},
      {40000.0f, 0, 1, 18000.0}, {32000.0f, 0, 1, 14400.0}, {22050.0f, 0, 1, 9922.5},
  };
  for (const Case& c : cases) {
    SampleRate = c.Rate;
    patch->Oversample = c.Oversample;
    patch->Upsample = c.Upsample;
    PreparePatchRate(patch);
    // The filter rate is Upsample times 2 when oversampling, times the sample rate.
    const double fs = c.Upsample * (c.Oversample ? 2.0 : 1.0) * c.Rate;
    SCOPED_TRACE(testing::Message() << c.Rate << " Hz, oversample " << c.Oversample << ", upsample " << c.Upsample);
    EXPECT_NEAR(AntiAliasGain(*patch, 0.0, fs), 1.0, 1e-4);
    EXPECT_NEAR(AntiAliasGain(*patch, c.Corner, fs), std::sqrt(0.5), 1e-3);
    EXPECT_LT(std::abs(patch->SampleFilterA2[0]), 1.0f);
    EXPECT_LT(std::abs(patch->SampleFilterB2[0]), 1.0f);
  }
  // The coefficients at 44.1 kHz without sub-steps.
  SampleRate = 44100.0f;
  patch->Oversample = 0;
  patch->Upsample = 1;
  PreparePatchRate(patch);
  // Here the corner is 20 kHz, because the 22.05 kHz Nyquist frequency lies above it.
  EXPECT_NEAR(patch->SampleFilterA1[0], 1.7252, 1e-4);
  EXPECT_NEAR(patch->SampleFilterGain[0], 0.6817, 1e-4);
}

TEST_F(PatchRecord, RateEdgeCases) {
  // A zero rate gives UpdatePatch a TickSeconds of 1 instead of a division by zero.
  // PreparePatchRate then restores 44100, and the default oversampling doubles it to 88200.
  SampleRate = 0.0f;
  UpdatePatch(patch);
  EXPECT_EQ(patch->TickSeconds[0], 1.0f);
  PreparePatchRate(patch);
  EXPECT_EQ(SampleRate, 44100.0f);
  EXPECT_FLOAT_EQ(patch->EngineRate[0], 88200.0f);

  // No sub-steps would divide by zero; a low sub-step rate keeps the cutoff
  // below half of it.
  patch->Upsample = 0;
  patch->Oversample = 0;
  SampleRate = 32000.0f;
  PreparePatchRate(patch);
  // Upsample 0 is raised to 1, so the filter runs at 32 kHz with the 14.4 kHz corner from the
  // table above.
  EXPECT_EQ(patch->Upsample, 1u);
  for (float c : {patch->SampleFilterA1[0], patch->SampleFilterA2[0], patch->SampleFilterB1[0],
                  patch->SampleFilterB2[0], patch->SampleFilterGain[0]})
    EXPECT_TRUE(std::isfinite(c));
  EXPECT_NEAR(AntiAliasGain(*patch, 0.0, 32000.0), 1.0, 1e-4);
  EXPECT_LT(std::abs(patch->SampleFilterA2[0]), 1.0f);
  EXPECT_LT(std::abs(patch->SampleFilterB2[0]), 1.0f);
}

TEST_F(PatchRecord, SixteenIdleVoices) {
  // This is the byte offset of VoidDest inside a voice record. Adding the voice's arena offset
  // gives where unrouted slots write.
  const uint32_t voidDest = static_cast<uint32_t>(offsetof(XPatchWork, VoidDest));
  for (PXPatchWork v : patch->Voices) {
    EXPECT_EQ(VoiceState(*v), 80);
    EXPECT_EQ(v->Patch, patch);
    for (int l = 0; l < 3; ++l) EXPECT_EQ(v->EnvSegment[l], 0);
    // The starting oscillator and LFO values lie in bounded ranges, and voices 0 and 1 start at
    // different oscillator phases.
    for (int l = 0; l < 4; ++l) {
      EXPECT_EQ(v->KeyFreq[l], 1.0f);
      EXPECT_LT(v->OscStep[l], 0x7FFFFFFFu);
      EXPECT_LT(v->OscPhase[l], 0x7FFFFFFFu);
      EXPECT_GE(v->LfoStep[l], 0.0f);
      EXPECT_LT(v->LfoStep[l], 1.0f);
      EXPECT_GE(v->LfoPhase[l], 0.0f);
      EXPECT_LT(v->LfoPhase[l], 1.0f);
      EXPECT_GE(v->LfoHold[l], -0.5f);
      EXPECT_LT(v->LfoHold[l], 0.5f);
      EXPECT_EQ(v->OscFMSource[l], 0u);
    }
    for (int k = 0; k < 16; ++k) {
      // An unrouted slot reads offset 0, the constant 0.0, and writes to the voice's own VoidDest.
      EXPECT_EQ(v->ModSrcOffset[k], 0u);
      EXPECT_EQ(v->ModDstOffset[k], Off(v) + voidDest);
      EXPECT_EQ(v->MidiDstOffset[k], Off(v) + voidDest);
    }
    EXPECT_EQ(v->AmpSource, Off(&v->EnvOut[3]));  // source 8: the amplitude envelope
    EXPECT_EQ(v->Note, 0);
    EXPECT_EQ(v->Age, 0);
  }
  EXPECT_NE(patch->Voices[0]->OscPhase[0], patch->Voices[1]->OscPhase[0]);
  for (int l = 0; l < 4; ++l) {
    // Each noise lane starts nonzero and lanes 0 and 1 differ, while dither stays within 1e-7.
    EXPECT_NE(work->NoiseState[l], 0u);
    EXPECT_LE(std::abs(work->Dither[l]), 1e-7f);
  }
  EXPECT_NE(work->NoiseState[0], work->NoiseState[1]);
}

// Codes map in blocks. 1–8 are LFO and envelope outputs, 9–24 their mod-wheel and pressure
// variants, 25–30 key, pitch and velocity values, 31–46 ModOut, and 47–62 the shared AutoMod.
// 65535 is the constant one. A negative code -n reads controller n-1 up to -130. Everything else
// maps to offset 0.
TEST_F(PatchRecord, SourceCodes) {
  PXPatchWork v = patch->Voices[4];
  struct Case {
    int32_t code;
    const void* target;  // nullptr: offset 0, the constant 0.0
  };
  const Case cases[] = {{0, nullptr},
                        {1, &v->LfoOut[0]},
                        {4, &v->LfoOut[3]},
                        {5, &v->EnvOut[0]},
                        {8, &v->EnvOut[3]},
                        {9, &v->LfoOutMW[0]},
                        {16, &v->LfoOutPressure[3]},
                        {17, &v->EnvOutMW[0]},
                        {24, &v->EnvOutPressure[3]},
                        {25, &v->KeyFollow},
                        {26, &v->KeyTrack},
                        {27, &v->PitchFollow},
                        {28, nullptr},
                        {29, &v->VelocityValue},
                        {30, &v->ReleaseVelocity},
                        {31, &v->ModOut[0]},
                        {46, &v->ModOut[15]},
                        {47, &work->AutoMod[0]},
                        {62, &work->AutoMod[15]},
                        {63, nullptr},
                        {64, nullptr},
                        {65535, &work->VOne},
                        {-1, &patch->CtrlValue[0]},
                        {-2, &patch->CtrlValue[1]},
                        {-129, &patch->CtrlValue[128]},
                        {-130, &patch->CtrlValue[129]},
                        {-131, nullptr},
                        {-100000, nullptr}};
  for (const Case& c : cases) {
    const uint32_t expected = c.target ? Off(c.target) : 0u;
    EXPECT_EQ(ModSourceOffset(v, c.code), expected) << c.code;
  }
  // The two constants really hold 1.0 and 0.0.
  EXPECT_EQ(*static_cast<float*>(memory.At(ModSourceOffset(v, 65535))), 1.0f);
  EXPECT_EQ(*static_cast<float*>(memory.At(ModSourceOffset(v, 0))), 0.0f);
}

TEST_F(PatchRecord, DestinationAndPhaseModulationCodes) {
  PXPatchWork v = patch->Voices[9];
  struct Case {
    int32_t code;
    const void* target;
  };
  // Destinations 1–72 come in blocks of four lanes (13 is CutoffMod[0], so 15 is filter 3),
  // followed by single targets 73–80. Code 0, negative codes, 81 and above, and 65535 all land on
  // VoidDest.
  const Case dests[] = {{1, &v->OscPitchMod[0]},     {4, &v->OscPitchMod[3]},      {5, &v->OscLevelMod[0]},
                        {12, &v->OscMixMod[3]},      {13, &v->CutoffMod[0]},       {20, &v->ResoMod[3]},
                        {21, &v->GainMod[0]},        {28, &v->QompensateMod[3]},   {29, &v->LevelMod[0]},
                        {36, &v->PanMod[3]},         {37, &v->NoiseMixMod[0]},     {44, &v->LfoRateMod[3]},
                        {45, &v->EnvRateMod[0]},     {52, &v->OscPWMod[3]},        {53, &v->OscSyncMod[0]},
                        {60, &v->OscMorphMod[3]},    {61, &v->OscSawShapeMod[0]},  {68, &v->OscSigma1Mod[3]},
                        {69, &v->OscSigma2Mod[0]},   {72, &v->OscSigma2Mod[3]},    {73, &v->PitchMod},
                        {74, &v->VolumeMod},         {75, &v->SampleLevelMod[0]},  {78, &v->SampleLevelMod[3]},
                        {79, &v->FiltersCutoffMod},  {80, &v->FiltersResoMod},     {0, &v->VoidDest},
                        {-3, &v->VoidDest},          {81, &v->VoidDest},           {65535, &v->VoidDest}};
  for (const Case& c : dests) EXPECT_EQ(ModDestOffset(v, c.code), Off(c.target)) << c.code;
  // Only codes 5–8 name an oscillator output for phase modulation, and the rest give 0.
  const Case inputs[] = {{0, nullptr},         {1, nullptr},         {4, nullptr},
                         {5, &v->OscOut[0]},   {8, &v->OscOut[3]},   {9, nullptr},
                         {-1, nullptr}};
  for (const Case& c : inputs) {
    EXPECT_EQ(MultiParamOffset(v, c.code), c.target ? Off(c.target) : 0u) << c.code;
  }
  // Lane codes become FM source offsets: 5 gives OscOut[0], 8 gives OscOut[3], 6 gives OscOut[1],
  // and 0 gives none.
  patch->AuxOscFMInput1 = {{5, 0, 8, 6}};
  RouteVoiceModulation(v);
  EXPECT_EQ(v->OscFMSource[0], Off(&v->OscOut[0]));
  EXPECT_EQ(v->OscFMSource[1], 0u);
  EXPECT_EQ(v->OscFMSource[2], Off(&v->OscOut[3]));
  EXPECT_EQ(v->OscFMSource[3], Off(&v->OscOut[1]));
}

TEST_F(PatchRecord, ReroutingRemovesTheOldContribution) {
  PXPatchWork v = patch->Voices[2];
  patch->ModSource[6] = 29;   // velocity
  patch->ModDest[6] = 15;     // cutoff of filter 3
  patch->MidiModSource[1] = -2;
  patch->MidiModDest[1] = 74;  // volume
  RouteVoiceModulation(v);
  EXPECT_EQ(v->ModSrcOffset[6], Off(&v->VelocityValue));
  EXPECT_EQ(v->ModDstOffset[6], Off(&v->CutoffMod[2]));
  // What a matrix tick leaves behind: the contributions and their sums.
  v->CutoffMod[2] = 0.75f + 0.25f;  // 0.25 from something else
  v->ModOut[6] = 0.75f;
  v->VolumeMod = 0.5f;
  v->MidiOut[1] = 0.5f;

  // On rerouting, the slot's last output is subtracted from its old destination and the output is
  // cleared. CutoffMod[2] goes from 1.0 to 0.25, and VolumeMod goes from 0.5 to 0.
  patch->ModDest[6] = 17;  // now resonance of filter 1
  patch->MidiModDest[1] = 0;
  RouteVoiceModulation(v);
  EXPECT_EQ(v->CutoffMod[2], 0.25f);
  EXPECT_EQ(v->ModOut[6], 0.0f);
  EXPECT_EQ(v->ModDstOffset[6], Off(&v->ResoMod[0]));
  EXPECT_EQ(v->VolumeMod, 0.0f);
  EXPECT_EQ(v->MidiOut[1], 0.0f);
  EXPECT_EQ(v->MidiDstOffset[1], Off(&v->VoidDest));

  float contribution = 3.0f;
  ApplyModDelta(patch, 0, contribution);  // offset 0 is never written
  EXPECT_EQ(contribution, 3.0f);
  EXPECT_EQ(work->VZero[0], 0.0f);
}

// ResetPatchDelay(true) creates the delay object. With both wet levels at 0 it installs only the
// bypass routines.
TEST_F(PatchRecord, DelayRoutineSelection) {
  ResetPatchDelay(patch, true);
  ASSERT_NE(patch->Delay, nullptr);
  EXPECT_EQ(patch->DelayObject, nullptr);  // both wet levels 0: bypassed
  EXPECT_EQ(patch->DelaySampleProc, &EmptyDelaySample);

  patch->AuxDelayWet = 0.5f;
  // This records the object so that the partial reset can be shown to reuse it.
  XDelay* first = patch->Delay;
  ResetPatchDelay(patch, false);
  EXPECT_EQ(patch->Delay, first);
  // The aux wet level lands in LineWetDirect[2] of the delay's work record.
  EXPECT_EQ(patch->Delay->Work->LineWetDirect[2], 0.5f);  // parameters copied
  EXPECT_EQ(patch->DelayObject, patch->Delay);
  EXPECT_EQ(patch->DelayBlockProc, &DelayBlockStart);
  EXPECT_EQ(patch->DelaySampleProc, &DelaySample);

  ResetPatchDelay(patch, true);
  EXPECT_EQ(patch->DelayObject, patch->Delay);

  patch->AuxDelayWet = 0.0f;
  // SelectDelayRoutines alone re-chooses the routines from the wet levels, without a reset.
  SelectDelayRoutines(patch);
  EXPECT_EQ(patch->DelayObject, nullptr);
  EXPECT_EQ(patch->DelayBlockProc, &EmptyPatchProc);

  // Without a delay object nothing is installed, whatever the wet level.
  delete patch->Delay;
  patch->Delay = nullptr;
  patch->DelayWet = 1.0f;
  ResetPatchDelay(patch, false);
  EXPECT_EQ(patch->DelayObject, nullptr);
  EXPECT_EQ(patch->DelaySampleProc, &EmptyDelaySample);
}

TEST_F(PatchRecord, EngineNeedsFitTheArena) {
  // Beside the work record, tables, patch and voices: the decimator state
  // and four delay lines of the longest length.
  EXPECT_NO_THROW({
    InitDownsampler(memory.New<TDownsampler>());
    for (int i = 0; i < 4; ++i) patch->DelayLines[i] = memory.AllocBuffer(96000 * 4);
  });
  // Everything allocated so far still uses less than half of the arena.
  EXPECT_LT(static_cast<uint8_t*>(memory.Next) - static_cast<uint8_t*>(memory.Base), memory.Size / 2);
}

TEST(EmptyRoutines, DelayBypassPassesTheMixThrough) {
  alignas(16) float out[4];
  // The input holds 0.5 in lanes 0 and 2 and -0.25 in lanes 1 and 3. The delay argument is null
  // here.
  _mm_store_ps(out, EmptyDelaySample(nullptr, _mm_setr_ps(0.5f, -0.25f, 0.5f, -0.25f)));
  // The block loop sums lanes 0 + 2 and 1 + 3: the input mix comes back.
  EXPECT_EQ(out[0] + out[2], 1.0f);
  EXPECT_EQ(out[1] + out[3], -0.5f);
}

}  // namespace
