// Voice modulation: shape lists, envelopes, LFOs, the matrices and the voice
// start and release routines.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/VoiceModulation.h"
#include "tests/engine/PartRig.h"

namespace {

// All bits set: the value a lane mask field such as EnvDeclick, LfoClocked, VoiceLfo or ZoneMask
// holds for a lane that is switched on.
constexpr uint32_t On = 0xFFFFFFFF;
// Frames per modulation tick; timed results below are compared in frames, so one tick is the
// largest rounding a stage end can show.
constexpr int TickFrames = 8;

// The shape lists store offsets counted in floats, while memory.At takes bytes, so the offset is
// multiplied by 4: for example, float offset 256 is byte 1024.
const float* Table(const XGlobalMemory& memory, int32_t floats) {
  return static_cast<const float*>(memory.At(static_cast<uint32_t>(floats) * 4));
}

// Expected layout: LFO slots 0–3 are sine, saw, square and triangle, Log 1–10 fill 4–13, Exp 1–10
// fill 14–23 and tanh is 24; envelope slot 0 is the ramp, Log 1–10 fill 1–10, Exp 1–10 fill 11–20
// and tanh is 21.
TEST(ShapeLists, NameTheTablesInListOrder) {
  XGlobalMemory memory{4};
  memory.New<XSynthWork>();
  memory.InitTables();
  BuildLfoShapeOffsets(memory);
  BuildEnvelopeShapeOffsets(memory);
  const float* lfo[25] = {memory.SineTable, memory.SawTable, memory.SquareTable, memory.TriangleTable};
  const float* env[22] = {memory.RampTable};
  for (int l = 1; l <= 10; ++l) {
    lfo[3 + l] = memory.LogTables[l];
    lfo[13 + l] = memory.ExpTables[l];
    env[l] = memory.LogTables[l];
    env[10 + l] = memory.ExpTables[l];
  }
  lfo[24] = env[21] = memory.TanhTable;
  for (int k = 0; k < 25; ++k) EXPECT_EQ(Table(memory, memory.LfoShapes[k]), lfo[k]) << "LFO shape " << k;
  for (int k = 0; k < 22; ++k) EXPECT_EQ(Table(memory, memory.EnvShapes[k]), env[k]) << "curve " << k;
  // The default curve 5 is the fifth Log curve: fast start.
  const float* curve = Table(memory, memory.EnvShapes[5]);
  // Index 256 is a quarter of the way along a 1024-point curve, so a value above 0.5 there shows
  // the curve has passed half its rise early.
  EXPECT_GT(curve[256], 0.5f);
}

// rig is declared before p and v, so it is built first and both references can point into its
// patch and its voice 0.
class VoiceModulation : public ::testing::Test {
 protected:
  PartRig rig;
  XPatch& p = *rig.patch;
  PXPatchWork v = rig.Voice(0);

  // Ticks until lane's segment differs from `segment`; the tick count, or
  // -1 after `limit` ticks.
  int TicksInSegment(int lane, int32_t segment, int limit = 200000) {
    // Counting starts at 1, so a segment that changes on the very first tick reports 1, not 0.
    for (int n = 1; n <= limit; ++n) {
      PartRig::Tick(v);
      if (v->EnvSegment[lane] != segment) return n;
    }
    return -1;
  }
};

TEST_F(VoiceModulation, TimedStagesEndWithinOneTickOfTheirFrames) {
  const float attack[4] = {0.001f, 0.01f, 0.1f, 0.5f};
  const float decay[4] = {0.02f, 0.2f, 0.005f, 0.05f};
  for (int l = 0; l < 4; ++l) {
    p.EnvTime[0][l] = attack[l];
    p.EnvTime[1][l] = decay[l];
  }
  // Lanes 2 and 3 get curves 5 and 15, which are Log 5 and Exp 5 in the envelope list checked
  // above.
  p.EnvCurve[0] = {{0, 0, 5, 15}};
  p.EnvLevel[1] = {{0.5f, 0.25f, 0.75f, 0.0f}};
  rig.Derive();
  for (int l = 0; l < 4; ++l) {
    VoiceNoteOn(v, 60, 100);
    const int attackTicks = TicksInSegment(l, 0);
    // A stage can only end on a tick boundary, so its measured length may differ from the
    // requested time by up to one tick of frames.
    EXPECT_NEAR(attackTicks * TickFrames, attack[l] * SampleRate, TickFrames) << "attack, lane " << l;
    // Rows are 16 apart: the attack is segment 0, the decay 16 and the sustain 32.
    EXPECT_EQ(v->EnvSegment[l], 16);
    // The attack ends within one tick's step of its level: the curve read
    // at position 1 is its point 1023 of 1024, and the Exp 5 curve rises
    // with slope 5 at its end.
    const float step = TickFrames / (attack[l] * SampleRate);
    // The slope of 5 from the comment above, times the position error of one step plus one curve
    // point; 5.1 leaves a little margin.
    EXPECT_NEAR(v->EnvOut[l], 1.0f, 5.1f * (step + 1.0f / 1024.0f)) << l;
    const int decayTicks = TicksInSegment(l, 16);
    EXPECT_NEAR(decayTicks * TickFrames, decay[l] * SampleRate, TickFrames) << "decay, lane " << l;
    EXPECT_EQ(v->EnvSegment[l], 32);
    // Sustain: rate 0 and step 0 hold the decay's level until the release.
    const float held = v->EnvOut[l];
    // Tolerance: the distance the decay covers, (1 − level), times one tick's share of the decay,
    // with a 1.2 margin; the 1e-6 keeps the bound above zero if that product rounds to nothing.
    EXPECT_NEAR(held, p.EnvLevel[1][l],
                (1.0f - p.EnvLevel[1][l]) * 1.2f * TickFrames / (decay[l] * SampleRate) + 1e-6f);
    // With no row change in 20000 ticks and an unchanged level, the sustain is shown to hold.
    EXPECT_EQ(TicksInSegment(l, 32, 20000), -1);
    EXPECT_FLOAT_EQ(v->EnvOut[l], held);
  }
}

TEST_F(VoiceModulation, ReleaseRunsToIdle) {
  // Row 4 holds the release times; lane 3 has the longest at 0.3 s, so the test waits on that
  // lane.
  p.EnvTime[4] = {{0.05f, 0.1f, 0.2f, 0.3f}};
  rig.Derive();
  VoiceNoteOn(v, 64, 127);
  for (int n = 0; n < 100; ++n) PartRig::Tick(v);
  ASSERT_EQ(VoiceState(*v), 32);
  VoiceRelease(v, 64);
  // The release velocity is the MIDI value scaled by 1/127: 64 gives about 0.504.
  EXPECT_FLOAT_EQ(v->ReleaseVelocity, 64.0f / 127.0f);
  for (int l = 0; l < 4; ++l) EXPECT_EQ(v->EnvSegment[l], VoiceReleased);
  int ticks = TicksInSegment(3, VoiceReleased);
  EXPECT_EQ(VoiceState(*v), VoiceIdle);
  EXPECT_NEAR(ticks * TickFrames, 0.3f * SampleRate, TickFrames);
  EXPECT_NEAR(v->EnvOut[3], 0.0f, 1e-3f);
  // The end row holds: the voice stays idle.
  for (int n = 0; n < 100; ++n) PartRig::Tick(v);
  EXPECT_EQ(VoiceState(*v), VoiceIdle);
}

TEST_F(VoiceModulation, NegativeStepLoopsBackARow) {
  p.EnvTime[1] = {{0.01f, 0.01f, 0.01f, 0.01f}};
  p.EnvTime[2] = {{0.01f, 0.01f, 0.01f, 0.01f}};
  // A step of −16 on the sustain row sends the lane back to the decay row, so lane 0 alternates
  // between 16 and 32 instead of holding.
  p.EnvStep[2] = {{-16, -16, -16, -16}};
  rig.Derive();
  VoiceNoteOn(v, 60, 100);
  std::vector<int32_t> visited;
  int32_t last = v->EnvSegment[0];
  // Stops after six row changes or 1000 ticks, whichever comes first, so a lane that never loops
  // still ends the test.
  for (int n = 0; n < 1000 && visited.size() < 6; ++n) {
    PartRig::Tick(v);
    if (v->EnvSegment[0] != last) visited.push_back(last = v->EnvSegment[0]);
  }
  EXPECT_EQ(visited, (std::vector<int32_t>{16, 32, 16, 32, 16, 32}));
}

TEST_F(VoiceModulation, LegatoStartContinuesFromTheLevelReached) {
  // Declick is on for lanes 0 and 2 only; lanes 1 and 3 show the plain restart.
  p.EnvDeclick = {{On, 0, On, 0}};
  p.EnvTime[0] = {{0.1f, 0.1f, 0.1f, 0.1f}};
  rig.Derive();
  VoiceNoteOn(v, 60, 100);
  for (int n = 0; n < 200; ++n) PartRig::Tick(v);
  const float reached = v->EnvOut[0];
  ASSERT_GT(reached, 0.1f);
  VoiceLegato(v, 62, 100);
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(v->EnvSegment[l], 0);
    EXPECT_EQ(v->EnvPos[l], 0.0f);
  }
  EXPECT_EQ(v->EnvOut[0], reached);
  EXPECT_EQ(v->EnvStart[0], reached);
  // With declick the attack starts from the level already reached and spans only the rest of the
  // way to 1: if 0.4 was reached, the delta is 0.6.
  EXPECT_FLOAT_EQ(v->EnvDelta[0], 1.0f - reached);
  EXPECT_EQ(v->EnvOut[1], 0.0f);
  EXPECT_EQ(v->EnvDelta[1], 1.0f);

  // A retriggering lane of a mono legato note is left running.
  p.EnvRetrigger = {{0, On, 0, 0}};
  for (int n = 0; n < 50; ++n) PartRig::Tick(v);
  const float running = v->EnvOut[1];
  // Setting LegatoMask directly marks the voice as already in a legato run before the next
  // note-on.
  v->LegatoMask = On;
  VoiceNoteOn(v, 64, 100);
  EXPECT_EQ(v->EnvOut[1], running);
  EXPECT_NE(v->EnvPos[1], 0.0f);
  EXPECT_EQ(v->EnvOut[0], 0.0f);
}

// One lane of the LFO as the comment in the header states it.
struct LfoModel {
  float phase = 0, hold = 0, fade = 0, state = 0;
  float Tick(const XPatch& p, const XGlobalMemory& memory, int l, float readPhase, float rateMod, float noise,
             float fadeStep, float tempo) {
    const float t = p.TickSeconds[l];
    float step = (p.LfoClocked[l] ? p.LfoSpeed[l] * tempo : p.LfoSpeed[l]) * t;
    // The rate modulation is scaled by TickMilliseconds and added to the step of the phase.
    const float q = phase + step + rateMod * p.TickMilliseconds[l];
    if (q >= 1.0f) hold = noise;
    // trunc keeps the sign, so a negative phase stays in (−1, 0] rather than wrapping to positive.
    phase = q - std::trunc(q);
    // The table is read at the phase passed in, which the test takes before this tick's advance,
    // with linear interpolation between neighbouring points.
    const float x = std::fabs(readPhase) * 1023.0f;
    const int i = static_cast<int>(x);
    const float f = x - i;
    const float* table = Table(memory, static_cast<int32_t>(p.LfoTable[l])) + (i & p.LfoQuantizeMask[l]);
    float value = table[0] + (table[1] - table[0]) * f;
    value = std::min(std::max(value * p.LfoLevel[l] + hold * p.LfoRandom[l], p.LfoMin[l]), p.LfoMax[l]);
    value += p.LfoOffset[l];
    fade = std::min(fade + fadeStep, 1.0f);
    const float s = p.LfoSmooth[l];
    // One-pole smoothing, and multiplying by (1 − s) gives unit gain: with s = 0.5 and a constant
    // value of 1, state settles at 2 and the output at 1.
    state = value + s * state;
    return state * (1.0f - s) * fade;
  }
};

TEST_F(VoiceModulation, LfoMatchesTheScalarModel) {
  p.LfoShape = {{0, 1, 3, 16}};
  p.LfoRate = {{5.0f, 0.5f, 2.0f, 1.0f}};
  p.LfoClocked = {{0, On, 0, 0}};
  p.LfoRandom = {{0.0f, 1.0f, 0.0f, 0.5f}};
  p.LfoQuantize = {{8191, 2047, 8191, 8191}};
  p.LfoSmooth = {{0.0f, 0.5f, 0.0f, 0.99999f}};
  p.LfoFadeIn = {{0.0f, 0.05f, 0.0f, 0.2f}};
  p.LfoLevel = {{1.0f, 1.0f, 3.0f, 1.0f}};
  p.LfoMin = {{-8.0f, -8.0f, -1.0f, -8.0f}};
  p.LfoMax = {{8.0f, 8.0f, 1.0f, 8.0f}};
  p.LfoOffset = {{0.0f, 0.0f, 0.25f, 0.0f}};
  p.VoiceLfo = {{On, On, 0, On}};
  rig.Derive();
  VoiceNoteOn(v, 60, 100);
  // Set after the note-on, which starts modulation destinations from 0.
  v->LfoRateMod[3] = 0.002f;
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(v->LfoPhase[l], 0.0f);
    const float t = p.TickSeconds[l];
    // The fade step is t / max(fade-in, t), so a fade-in of 0 or shorter than one tick gives a
    // step of 1 and full level at once.
    EXPECT_NEAR(v->LfoFadeStep[l], t / std::max(p.LfoFadeIn[l], t), 1e-3f) << l;
  }
  LfoModel model[4];
  // The model starts from the noise the voice latched at note-on, so the two agree from the first
  // tick.
  for (int l = 0; l < 4; ++l) model[l].hold = v->LfoHold[l];
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  for (int n = 0; n < 3000; ++n) {
    for (int f = 0; f < TickFrames; ++f) PartLfoTick(rig.patch);
    // The noise is written before both the model and LfoTick run, so a wrap latches the same value
    // in each.
    for (int l = 0; l < 4; ++l) rig.work->Noise[l] = noise(random);
    float expected[4];
    for (int l = 0; l < 4; ++l) {
      // Lane 2 has VoiceLfo off, so it reads the part LFO's phase, which was advanced just above.
      const float readPhase = p.VoiceLfo[l] ? model[l].phase : p.PartLfoPhase[l];
      expected[l] = model[l].Tick(p, rig.memory, l, readPhase, v->LfoRateMod[l], rig.work->Noise[l], v->LfoFadeStep[l],
                                  rig.work->Tempo[l]);
    }
    LfoTick(v);
    for (int l = 0; l < 4; ++l) {
      ASSERT_NEAR(v->LfoOut[l], expected[l], 1e-4f) << "tick " << n << " lane " << l;
      ASSERT_NEAR(v->LfoPhase[l], model[l].phase, 1e-5f);
    }
  }
  EXPECT_NEAR(v->LfoOut[0] - model[0].state, 0.0f, 1e-4f);  // no fade or smoothing left
}

TEST_F(VoiceModulation, NoFadeInGivesFullOutputAtTheFirstTick) {
  p.LfoShape = {{2, 2, 2, 2}};  // square: +1 in the first half cycle
  p.LfoSmooth = {{0.0f, 0.0f, 0.0f, 0.0f}};
  p.LfoFadeIn = {{0.0f, 0.0f, 0.0f, 0.0f}};
  rig.Derive();
  VoiceNoteOn(v, 60, 100);
  LfoTick(v);
  for (int l = 0; l < 4; ++l) EXPECT_NEAR(v->LfoOut[l], 1.0f, 1e-3f) << l;
  // Index 1 is the mod wheel (controller 1) and 129 feeds the pressure output; each scaled output
  // is LfoOut times that value: 1 × 0.5 and 1 × 0.25.
  rig.patch->CtrlValue[1] = 0.5f;
  rig.patch->CtrlValue[129] = 0.25f;
  LfoTick(v);
  for (int l = 0; l < 4; ++l) {
    EXPECT_FLOAT_EQ(v->LfoOut[l], 1.0f);
    EXPECT_FLOAT_EQ(v->LfoOutMW[l], 0.5f);
    EXPECT_FLOAT_EQ(v->LfoOutPressure[l], 0.25f);
  }
}

struct ClockCase {
  uint32_t clocked;
  float rate;
  float bpm;
  float cyclesPerSecond;
};

TEST_F(VoiceModulation, LfoRunsAtItsRateOrClockedToTheTempo) {
  // The clocked cases give bpm / (240 × rate) cycles per second: 120 / (240 × 0.25) = 2, and 90 /
  // (240 × 0.125) = 3.
  const ClockCase cases[] = {
      {On, 0.25f, 120.0f, 2.0f},  // a quarter note at 120 bpm
      {On, 1.0f, 120.0f, 0.5f},   // a whole note
      {On, 0.125f, 90.0f, 3.0f},
      {0, 3.0f, 120.0f, 3.0f},  // free: Hz, the tempo plays no part
  };
  for (const ClockCase& c : cases) {
    for (auto& lane : rig.work->Tempo.v) lane = c.bpm * Inv240;
    for (int l = 0; l < 4; ++l) {
      p.LfoClocked[l] = c.clocked;
      p.LfoRate[l] = c.rate;
      p.LfoShape[l] = 1;
    }
    rig.Derive();
    VoiceNoteOn(v, 60, 100);
    // Ten seconds of ticks; count the wraps of the phase.
    const int ticks = static_cast<int>(10.0f * SampleRate / TickFrames);
    int wraps = 0;
    float last = v->LfoPhase[0];
    for (int n = 0; n < ticks; ++n) {
      LfoTick(v);
      // A falling phase marks one wrap; counting wraps over ten seconds can miss a partial cycle,
      // hence the tolerance of one.
      if (v->LfoPhase[0] < last) ++wraps;
      last = v->LfoPhase[0];
    }
    EXPECT_NEAR(wraps, 10.0f * c.cyclesPerSecond, 1.0f) << c.rate << " at " << c.bpm;
    // LfoStep is the phase added per tick, so multiplying by ticks per second gives cycles per
    // second.
    EXPECT_NEAR(v->LfoStep[0] * SampleRate / TickFrames, c.cyclesPerSecond, 1e-3f);
    EXPECT_EQ(p.PartLfoStep[0], v->LfoStep[0]);
  }
}

TEST_F(VoiceModulation, PartLfoAdvancesEveryEighthFrame) {
  p.PartLfoStep = {{0.25f, 0.5f, -0.25f, 0.0f}};
  p.PartLfoPhase = {{0.0f, 0.0f, 0.0f, 0.5f}};
  // A countdown of 0 makes the next call advance at once; after that the phase moves once every
  // eight calls.
  p.PartLfoCountdown = 0;
  PartLfoTick(rig.patch);
  EXPECT_EQ(p.PartLfoPhase[0], 0.25f);
  for (int f = 0; f < 7; ++f) PartLfoTick(rig.patch);
  EXPECT_EQ(p.PartLfoPhase[0], 0.25f);
  PartLfoTick(rig.patch);
  EXPECT_EQ(p.PartLfoPhase[0], 0.5f);
  // Lane 1 reaches 0.5 + 0.5 = 1.0, which wraps to 0; lane 2 goes negative twice to −0.5, and lane
  // 3's zero step leaves it at 0.5.
  EXPECT_EQ(p.PartLfoPhase[1], 0.0f);  // 1.0 wraps to 0
  EXPECT_EQ(p.PartLfoPhase[2], -0.5f);
  EXPECT_EQ(p.PartLfoPhase[3], 0.5f);
}

TEST_F(VoiceModulation, BrokenPhasesRecover) {
  // NaN, infinity and floats too large to hold a fraction must still give a finite output and a
  // phase inside (−1, 1).
  v->LfoPhase = {{NAN, INFINITY, 3e9f, -5e8f}};
  LfoTick(v);
  for (int l = 0; l < 4; ++l) {
    EXPECT_TRUE(std::isfinite(v->LfoOut[l])) << l;
    EXPECT_LT(std::fabs(v->LfoPhase[l]), 1.0f) << l;
  }
}

TEST_F(VoiceModulation, MatrixRoutesSourceTimesAmount) {
  p.ModSource[0] = 29;  // velocity
  p.ModDest[0] = 13;    // filter 1 cutoff
  p.ModAmount[0] = 0.5f;
  p.ModSource[1] = ModSourceConstant;
  p.ModDest[1] = 13;  // a second slot on the same destination
  p.ModAmount[1] = 0.1f;
  p.ModSource[2] = 31;  // the output of slot 1
  p.ModDest[2] = 74;    // volume
  p.ModAmount[2] = 2.0f;
  p.ModSource[13] = 5;  // envelope 1, group 4
  p.ModDest[13] = 42;   // LFO 2 rate
  p.ModAmount[13] = 3.0f;
  p.AuxOscModAmount = {{0.0f, 2.0f, 0.0f, 0.0f}};
  p.FilterModAmount = {{0.0f, 0.0f, 4.0f, 0.0f}};
  rig.Derive();
  // Slot 13 is the highest slot in use.
  EXPECT_EQ(p.ModLastGroup, 12);
  VoiceNoteOn(v, 60, 127);
  v->CutoffMod[0] = 9.0f;  // destinations start from 0 at every note
  VoiceNoteOn(v, 60, 127);
  EXPECT_EQ(v->CutoffMod[0], 0.0f);
  PartRig::Tick(v);
  // Velocity 127 gives 1 × 0.5 from slot 0, plus the constant times 0.1 from the second slot on
  // the same cutoff: 0.6.
  EXPECT_FLOAT_EQ(v->CutoffMod[0], 0.6f);
  EXPECT_FLOAT_EQ(v->VolumeMod, 0.0f);  // reads slot 1 before it is updated
  // These come from the fixed per-lane envelope amounts, not the matrix slots.
  EXPECT_FLOAT_EQ(v->OscPitchMod[1], 2.0f * v->EnvOut[1]);
  EXPECT_FLOAT_EQ(v->CutoffMod[2], 4.0f * v->EnvOut[2]);
  EXPECT_FLOAT_EQ(v->LfoRateMod[1], 3.0f * v->EnvOut[0]);
  PartRig::Tick(v);
  EXPECT_FLOAT_EQ(v->VolumeMod, 1.0f);  // 2 x slot 1's 0.5

  // A changed amount moves the destination by the difference only.
  v->CutoffMod[0] += 10.0f;  // another contributor
  p.ModAmount[0] = 0.25f;
  PartRig::Tick(v);
  // Only the change is applied: 0.6 + 10 = 10.6, and lowering the amount from 0.5 to 0.25 removes
  // 0.25, giving 10.35.
  EXPECT_FLOAT_EQ(v->CutoffMod[0], 10.35f);
  EXPECT_FLOAT_EQ(v->ModOut[0], 0.25f);
  EXPECT_FLOAT_EQ(v->OscPitchMod[1], 2.0f * v->EnvOut[1]);

  ModMatrixReset(v);
  EXPECT_EQ(v->CutoffMod[0], 0.0f);
  EXPECT_EQ(v->VolumeMod, 0.0f);
  EXPECT_EQ(v->LfoRateMod[1], 0.0f);
  EXPECT_EQ(v->OscPitchMod[1], 0.0f);
  for (float out : v->ModOut) EXPECT_EQ(out, 0.0f);
}

TEST_F(VoiceModulation, MidiMatrixFollowsControllers) {
  p.MidiModSource[0] = -2;  // controller 1, the mod wheel
  p.MidiModDest[0] = 1;     // oscillator 1 pitch
  p.MidiModAmount[0] = 12.0f;
  p.MidiModSource[5] = -129;  // pitch bend
  p.MidiModDest[5] = 73;
  p.MidiModAmount[5] = 2.0f;
  rig.Derive();
  rig.Midi(0x90, 60, 100);
  // State 0 is the attack row, so the voice has started.
  ASSERT_EQ(VoiceState(*v), 0);
  rig.Midi(0xB0, 1, 127);
  MidiModMatrixTick(v);
  EXPECT_FLOAT_EQ(v->OscPitchMod[0], 12.0f);
  rig.Midi(0xB0, 1, 0);
  MidiModMatrixTick(v);
  EXPECT_FLOAT_EQ(v->OscPitchMod[0], 0.0f);
  rig.Midi(0xE0, 0x7F, 0x7F);
  MidiModMatrixTick(v);
  // Bend 0x7F/0x7F is 16383, which is 8191 above the centre of 8192, so the result is 2 ×
  // 8191/8192.
  EXPECT_NEAR(v->PitchMod, 2.0f * 8191.0f / 8192.0f, 1e-5f);
  // 0x00/0x40 is 8192, the centre, giving no bend.
  rig.Midi(0xE0, 0x00, 0x40);
  MidiModMatrixTick(v);
  EXPECT_FLOAT_EQ(v->PitchMod, 0.0f);
}

TEST_F(VoiceModulation, NoteOnSetsKeyAndVelocityValues) {
  p.NoteLow = {{0.0f, 61.0f, 0.0f, 0.0f}};
  p.VelocityHigh = {{127.0f, 127.0f, 99.0f, 100.0f}};
  p.FilterVelocity = {{1.0f, 0.5f, 0.0f, 2.0f}};
  p.VolumeVelocity = 0.5f;
  rig.Derive();
  v->TickCountdown = 5;
  v->SustainHeld = 1;
  VoiceNoteOn(v, 96, 100);
  EXPECT_EQ(v->Note, 96);
  EXPECT_EQ(v->Velocity, 100);
  EXPECT_EQ(v->TickCountdown, 0u);
  EXPECT_EQ(v->SustainHeld, 0);
  for (int l = 0; l < 4; ++l) EXPECT_EQ(v->KeyNote[l], 96.0f);
  const uint32_t zone[4] = {On, On, 0, On};
  // Lane 2 is out because 100 exceeds its VelocityHigh of 99; lane 3's limit of 100 is inclusive,
  // and lane 1's NoteLow of 61 is below 96.
  for (int l = 0; l < 4; ++l) EXPECT_EQ(v->ZoneMask[l], zone[l]) << l;
  EXPECT_FLOAT_EQ(v->KeyFollow, 0.75f);
  EXPECT_FLOAT_EQ(v->KeyTrack, 0.5f);
  EXPECT_NEAR(v->PitchFollow, NotePitch[96] / NotePitch[127], 1e-6f);
  EXPECT_FLOAT_EQ(v->VelocityValue, 100.0f / 127.0f);
  // FilterVelocity 2 × 100/127 = 200/127, and VolumeVelocity 0.5 × 100/127 = 50/127.
  EXPECT_FLOAT_EQ(v->CutoffVelocity[3], 200.0f / 127.0f);
  EXPECT_FLOAT_EQ(v->VelocityGain, 50.0f / 127.0f);
  EXPECT_EQ(v->ReleaseVelocity, 0.0f);
}

TEST_F(VoiceModulation, PedalOnlyMarksTheVoice) {
  VoiceNoteOn(v, 60, 100);
  p.Sustain = 1;
  // With the pedal down, the release only marks SustainHeld; the voice stays in its running row
  // and no release velocity is stored.
  VoiceRelease(v, 90);
  EXPECT_EQ(v->SustainHeld, 1);
  EXPECT_EQ(VoiceState(*v), 0);
  EXPECT_EQ(v->ReleaseVelocity, 0.0f);
  p.Sustain = 0;
  // Releasing with velocity 0 once the pedal is up moves the held voice to its release, with a
  // release velocity of 0/127 = 0.
  VoiceRelease(v, 0);  // pedal up
  EXPECT_EQ(v->SustainHeld, 0);
  EXPECT_EQ(VoiceState(*v), VoiceReleased);
  EXPECT_EQ(v->ReleaseVelocity, 0.0f);
}

}  // namespace
