// The DSP arena, the work record, the lookup tables and the engine decimator.
#include "engine/DspUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Copies the float's four bytes into an integer, so tests can compare exact bit patterns; this
// tells +0 from -0 and a NaN from another NaN.
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

float FromBits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Saves and restores the engine-wide rates around a test.
struct RateGuard {
  // Each member copies the engine-wide rate when the guard is built. The destructor writes the
  // copies back at scope exit, so a test that changes the rates and then fails an assertion still
  // leaves them restored.
  float rate = SampleRate, real = RealSampleBase, over = OversampleBase;
  ~RateGuard() {
    SampleRate = rate;
    RealSampleBase = real;
    OversampleBase = over;
  }
};

TEST(GlobalMemory, CreatesAlignedZeroedArena) {
  XGlobalMemory memory(4);
  EXPECT_EQ(memory.Size, 4 * 1048576);
  // Base is Block rounded up to the next 16-byte boundary, so it lies 0 to 15 bytes past Block.
  // The arena's Size bytes start at Base, not at Block.
  EXPECT_EQ(Address(memory.Base) % 16, 0u);
  EXPECT_GE(Address(memory.Base), Address(memory.Block));
  EXPECT_LT(Address(memory.Base), Address(memory.Block) + 16);
  EXPECT_EQ(Address(memory.Limit), Address(memory.Base) + memory.Size);
  EXPECT_EQ(memory.Next, memory.Base);
  EXPECT_EQ(static_cast<void*>(memory.WorkRecord), memory.Base);
  const auto* bytes = static_cast<const uint8_t*>(memory.Base);
  std::size_t nonzero = 0;
  // Counts every nonzero byte across the full Size bytes, so the whole arena starts zeroed, not
  // just its head.
  for (int32_t i = 0; i < memory.Size; ++i) nonzero += bytes[i] != 0;
  EXPECT_EQ(nonzero, 0u);
}

TEST(GlobalMemory, AllocRoundsToSixteen) {
  struct Case {
    int32_t size;
    int32_t advance;
  };
  // Each request advances Next by its size rounded up to a multiple of 16. For example, 17 becomes
  // 32, and 4104 (256*16 + 8) becomes 4112 (257*16). A zero request returns the current Next and
  // does not move it.
  const Case cases[] = {{0, 0}, {1, 16}, {15, 16}, {16, 16}, {17, 32}, {4104, 4112}};
  XGlobalMemory memory(1);
  for (const Case& c : cases) {
    void* before = memory.Next;
    void* block = memory.Alloc(c.size);
    EXPECT_EQ(block, before) << c.size;
    EXPECT_EQ(Address(block) % 16, 0u);
    EXPECT_EQ(Address(memory.Next) - Address(before), static_cast<uintptr_t>(c.advance)) << c.size;
  }
}

TEST(GlobalMemory, ExhaustionRaisesOutOfGlobalMemory) {
  XGlobalMemory memory(1);
  try {
    // The request would end exactly at Limit and still throws, so an allocation must end strictly
    // before Limit.
    memory.Alloc(memory.Size);  // would end exactly at Limit
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    // what() returns "Out of global memory!", and the catch of std::exception shows that
    // EOutOfGlobalMemory derives from it.
    EXPECT_STREQ(e.what(), "Out of global memory!");
  }
  // A failed allocation leaves the arena exhausted.
  EXPECT_THROW(memory.Alloc(0), EOutOfGlobalMemory);

  XGlobalMemory fresh(1);
  EXPECT_NO_THROW(fresh.Alloc(fresh.Size - 16));
  EXPECT_NO_THROW(fresh.Alloc(0));
  // Next is now 16 bytes short of Limit. A zero request does not move it, so it passes. One byte
  // rounds up to 16, would end at Limit, and throws.
  EXPECT_THROW(fresh.Alloc(1), EOutOfGlobalMemory);

  XGlobalMemory other(1);
  // Negative and near-maximum sizes both throw; neither wraps round to a small advance.
  EXPECT_THROW(other.Alloc(-16), EOutOfGlobalMemory);
  EXPECT_THROW(other.Alloc(0x7FFFFFFF), EOutOfGlobalMemory);
}

TEST(GlobalMemory, OffsetsAndBuffers) {
  XGlobalMemory memory(2);
  auto* work = memory.New<XSynthWork>();
  EXPECT_EQ(static_cast<void*>(work), memory.Base);
  auto* block = static_cast<float*>(memory.Alloc(100));
  const uint32_t offset = memory.Offset(block);
  // The work record fills the start of the arena, so the first Alloc after it sits at an offset
  // equal to the record's size. At maps an offset back to the address.
  EXPECT_EQ(offset, sizeof(XSynthWork));
  EXPECT_EQ(memory.At(offset), block);

  // A buffer for 96000 floats (384000 bytes) is 16-aligned and zeroed. A write at its last index
  // comes back unchanged through the Offset/At round trip.
  auto* line = static_cast<float*>(memory.AllocBuffer(96000 * 4));
  EXPECT_EQ(Address(line) % 16, 0u);
  for (int i = 0; i < 96000; i += 997) EXPECT_EQ(line[i], 0.0f);
  line[95999] = 1.0f;
  EXPECT_EQ(static_cast<float*>(memory.At(memory.Offset(line)))[95999], 1.0f);
#if MORLIX_BITS == 64
  // Only on 64-bit builds must the buffer's offset fall within the arena's Size.
  EXPECT_LT(memory.Offset(line), static_cast<uint32_t>(memory.Size));
#endif
}

// Counts live Counted objects, so the test can prove that each NewObject is destroyed when its
// arena is.
int liveObjects = 0;
struct Counted {
  Counted() { ++liveObjects; }
  ~Counted() { --liveObjects; }
  std::string text = "kept";
};

TEST(GlobalMemory, KeepsObjectsForItsLifetime) {
  {
    XGlobalMemory memory(1);
    Counted* a = memory.NewObject<Counted>();
    memory.NewObject<Counted>();
    EXPECT_EQ(liveObjects, 2);
    EXPECT_EQ(a->text, "kept");
  }
  EXPECT_EQ(liveObjects, 0);
}

TEST(SynthWork, CreationValues) {
  RateGuard guard;
  SampleRate = 48000.0f;
  XGlobalMemory memory(1);
  PXSynthWork w = memory.New<XSynthWork>();
  int owner = 0;
  // The address of a local int serves only as an owner pointer. The test compares it with Owner
  // and never dereferences it.
  InitSynthWork(w, reinterpret_cast<XSynthesizer*>(&owner));

  struct SingleCase {
    const char* name;
    const QSingle& field;
    float value;
  };
  const SingleCase singles[] = {
      {"VZero", w->VZero, 0.0f},           {"VOne", w->VOne, 1.0f},
      {"VHalf", w->VHalf, 0.5f},           {"VQuarter", w->VQuarter, 0.25f},
      {"VMinusOne", w->VMinusOne, -1.0f},  {"VOneAndHalf", w->VOneAndHalf, 1.5f},
      {"VMinusOneAndHalf", w->VMinusOneAndHalf, -1.5f},
      {"VTwo", w->VTwo, 2.0f},             {"VTwoAndHalf", w->VTwoAndHalf, 2.5f},
      {"VFour", w->VFour, 4.0f},           {"VEight", w->VEight, 8.0f},
      {"VMinusEight", w->VMinusEight, -8.0f},
      {"VPi", w->VPi, std::numbers::pi_v<float>},
      {"VFortyNinths", w->VFortyNinths, FromBits(0x408E38E4)},
      {"VInv2p22", w->VInv2p22, std::ldexp(1.0f, -22)},
      {"V2p28", w->V2p28, std::ldexp(1.0f, 28)}, {"V2p31", w->V2p31, std::ldexp(1.0f, 31)},
      {"VInv2p31", w->VInv2p31, std::ldexp(1.0f, -31)},
      {"V1023", w->V1023, 1023.0f},        {"Tempo", w->Tempo, 125.0f / 240.0f},
      {"InvRate", w->InvRate, 1.0f},       {"Rate", w->Rate, 48000.0f},
      {"RealBaseRatio", w->RealBaseRatio, 0.0f},
      {"Noise", w->Noise, 0.0f},           {"Dither", w->Dither, 0.0f},
      {"DitherScale", w->DitherScale, FromBits(0x3456BF95)},
      {"VEleven", w->VEleven, 11.0f},
      {"PitchIndexScale", w->PitchIndexScale, FromBits(0x433A2E8C)},
      {"V1024", w->V1024, 1024.0f},        {"V099", w->V099, 0.99f},
      {"V0376", w->V0376, 0.376f},         {"V0752", w->V0752, 0.752f},
      {"V54", w->V54, 54.0f}};
  // Every lane of each constant is checked bit for bit, so the constants must be exact, down to
  // the sign of zero. Tempo is stored as beats per minute over 240, so the default is 125 bpm.
  for (const SingleCase& c : singles) {
    for (int l = 0; l < 4; ++l) EXPECT_EQ(Bits(c.field[l]), Bits(c.value)) << c.name << " lane " << l;
  }
  struct WordCase {
    const char* name;
    const QWord& field;
    uint32_t value;
  };
  const WordCase words[] = {{"AbsMask", w->AbsMask, 0x7FFFFFFF}, {"SignMask", w->SignMask, 0x80000000},
                            {"VInt64", w->VInt64, 64},            {"Mask22", w->Mask22, 0x003FFFFF},
                            {"Mask24", w->Mask24, 0x00FFFFFF},    {"NoiseState", w->NoiseState, 0}};
  for (const WordCase& c : words) {
    for (int l = 0; l < 4; ++l) EXPECT_EQ(c.field[l], c.value) << c.name << " lane " << l;
  }
  // The two bit patterns used above are checked against the fractions the code compares them with.
  EXPECT_NEAR(FromBits(0x408E38E4), 40.0f / 9.0f, 1e-6f);
  EXPECT_NEAR(FromBits(0x433A2E8C), 2048.0f / 11.0f, 1e-4f);
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(w->VIntFour[l], 4);
    EXPECT_EQ(w->VIntMinusFour[l], -4);
  }
  const uint32_t interp[18] = {0x3ECF6DB8, 0x3DBD7A0C, 0x3B19E203, 0x3E911D7C, 0x3E5E3DD7, 0x3C5683CD,
                               0xBE43EE07, 0x3E25C377, 0x3CF15675, 0xBE28AB61, 0xBACA9170, 0x3D0B3BF2,
                               0x3D1D861F, 0xBD6A007A, 0x3C98EC9B, 0x3D30DCFD, 0xBC93AFC1, 0x3AC773C9};
  // Only lane 2 is compared bitwise. The two approximate checks below cover one value in lane 0
  // and one in lane 3.
  for (int i = 0; i < 18; ++i) EXPECT_EQ(Bits(w->InterpCoef[i][2]), interp[i]) << i;
  EXPECT_NEAR(w->InterpCoef[0][0], 0.405133963f, 1e-8f);
  EXPECT_NEAR(w->InterpCoef[17][3], 0.00152170018f, 1e-10f);
  EXPECT_EQ(w->ControlPeriod, 256);
  EXPECT_EQ(w->ControlCountdown, 0);
  EXPECT_EQ(w->VoiceCount, 0);
  EXPECT_EQ(w->MXCSR, 0x9FC0u);
  EXPECT_EQ(w->Owner, reinterpret_cast<XSynthesizer*>(&owner));
  // This is the reciprocal of the frequency of note 127, taken as 58 equal-tempered semitones
  // above 440 Hz.
  EXPECT_NEAR(FromBits(InvNotePitch127Bits), 1.0 / (440.0 * std::pow(2.0, 58.0 / 12.0)), 1e-11);
}

class Tables : public ::testing::Test {
 protected:
  void SetUp() override {
    work = memory.New<XSynthWork>();
    InitSynthWork(work, nullptr);
    memory.InitTables();
  }
  XGlobalMemory memory{4};
  PXSynthWork work = nullptr;
};

TEST_F(Tables, AllocatedInOrderAfterTheWorkRecord) {
  // Each table takes XTableLength floats rounded up to 16 bytes, the same rounding Alloc applies.
  // Consecutive tables must therefore sit exactly one stride apart.
  constexpr uintptr_t stride = (XTableLength * 4 + 15) / 16 * 16;
  std::vector<const float*> order = {memory.TanhTable, memory.SineTable, memory.RampTable,
                                     memory.SawTable,  memory.SquareTable, memory.TriangleTable};
  // The expected order has six fixed tables, then a log/exp pair for each curve from 1 to 10: 26
  // tables in all.
  for (int l = 1; l <= 10; ++l) {
    order.push_back(memory.LogTables[l]);
    order.push_back(memory.ExpTables[l]);
  }
  EXPECT_EQ(Address(order[0]), Address(memory.Base) + sizeof(XSynthWork));
  for (std::size_t i = 1; i < order.size(); ++i) EXPECT_EQ(Address(order[i]) - Address(order[i - 1]), stride) << i;
  EXPECT_EQ(work->SineTable, memory.SineTable);
}

TEST_F(Tables, Sine) {
  const float* s = memory.SineTable;
  // Index 512 is half a period, where sin(pi) must be stored as exactly +0 rather than a tiny
  // residue or -0.
  EXPECT_EQ(s[512], 0.0f);
  EXPECT_FALSE(std::signbit(s[512]));
  EXPECT_EQ(s[256], 1.0f);
  EXPECT_EQ(s[768], -1.0f);
  EXPECT_EQ(s[0], 0.0f);
  // Entries 1024 and 1025 repeat the first two, so an interpolating read at the last index can
  // take index+1 without masking.
  EXPECT_EQ(s[1024], s[0]);
  EXPECT_EQ(s[1025], s[1]);
  for (int k = 0; k < 1024; ++k) EXPECT_NEAR(s[k], std::sin(2.0 * std::numbers::pi * k / 1024.0), 6e-8) << k;
}

TEST_F(Tables, BasicShapes) {
  const float* ramp = memory.RampTable;
  const float* saw = memory.SawTable;
  const float* square = memory.SquareTable;
  const float* tri = memory.TriangleTable;
  for (int k = 0; k < 1024; ++k) {
    const float x = k / 1024.0f;
    EXPECT_EQ(ramp[k], x);
    EXPECT_EQ(saw[k], 2 * x - 1);
    EXPECT_EQ(square[k], k < 512 ? 1.0f : -1.0f);
    // The triangle rises from -1 to 1 over the first half and falls back over the second. For
    // example, k=256 gives 4*0.25-1 = 0, and k=768 gives -(4*0.25-1) = 0.
    EXPECT_EQ(tri[k], k < 512 ? 4 * x - 1 : -(4 * (x - 0.5f) - 1)) << k;
  }
  EXPECT_EQ(tri[0], -1.0f);
  EXPECT_EQ(tri[256], 0.0f);
  EXPECT_EQ(tri[512], 1.0f);
  struct Guard {
    const float* table;
    float value;
  };
  // Unlike the sine, these guard entries hold each shape's value as its phase approaches 1 from
  // below, not a wrap to the start. The ramp and saw end at 1. The square and triangle end at -1,
  // although the square restarts at +1.
  for (const Guard& g : {Guard{ramp, 1.0f}, Guard{saw, 1.0f}, Guard{square, -1.0f}, Guard{tri, -1.0f}}) {
    EXPECT_EQ(g.table[1024], g.value);
    EXPECT_EQ(g.table[1025], g.value);
  }
}

TEST_F(Tables, ExpAndLogCurves) {
  for (int l = 1; l <= 10; ++l) {
    const float* e = memory.ExpTables[l];
    const float* g = memory.LogTables[l];
    for (const float* t : {e, g}) {
      EXPECT_EQ(t[0], 0.0f) << l;
      EXPECT_EQ(t[1024], 1.0f) << l;
      EXPECT_EQ(t[1025], 1.0f) << l;
      for (int k = 1; k <= 1024; ++k) EXPECT_GT(t[k], t[k - 1]) << l << " " << k;
    }
    // Exp starts slowly (below the ramp), Log fast (above it); Log is Exp
    // mirrored in both axes.
    for (int k = 1; k < 1024; ++k) {
      EXPECT_LT(e[k], k / 1024.0f) << l << " " << k;
      EXPECT_GT(g[k], k / 1024.0f) << l << " " << k;
      // Log is Exp reflected through the centre: g[k] = 1 - e[1024-k].
      EXPECT_NEAR(g[k], 1.0f - e[1024 - k], 1e-6f);
    }
    // The midpoint falls as the curve number rises. For example, l=2 gives 1/(e+1), about 0.269.
    EXPECT_NEAR(e[512], 1.0 / (std::exp(l / 2.0) + 1.0), 1e-7) << l;
  }
}

TEST_F(Tables, Tanh) {
  const float* t = memory.TanhTable;
  EXPECT_EQ(t[0], 0.0f);
  // The tanh table covers inputs 0 to 4 with 256 entries per unit, so entry 256 holds tanh(1) and
  // entry 1024 holds tanh(4).
  EXPECT_EQ(t[256], static_cast<float>(std::tanh(1.0)));
  EXPECT_EQ(t[1024], static_cast<float>(std::tanh(4.0)));
  EXPECT_EQ(t[1025], t[1024]);
}

TEST_F(Tables, PitchTable) {
  // The table spans 2^-11 to 2^11 in 4096 equal ratio steps of 2^(11/2048), with 1.0 at the middle
  // index 2048.
  EXPECT_EQ(PitchTable[0], std::ldexp(1.0f, -11));
  EXPECT_EQ(PitchTable[2048], 1.0f);
  EXPECT_EQ(PitchTable[4096], 2048.0f);
  EXPECT_EQ(PitchTable[4097], PitchTable[4096]);
  const double step = std::pow(2.0, 11.0 / 2048.0);
  for (int j = 1; j <= 4096; ++j) EXPECT_NEAR(PitchTable[j] / PitchTable[j - 1], step, 2e-7) << j;
  // Read at (e + 11) * 2048/11, one octave up gives 2.
  const float x = (1.0f + 11.0f) * FromBits(0x433A2E8C);
  const int i = static_cast<int>(x);
  const float f = x - i;
  EXPECT_NEAR(PitchTable[i] + (PitchTable[i + 1] - PitchTable[i]) * f, 2.0f, 1e-4f);
}

TEST(RateScaling, ScalesToTheReferenceRates) {
  RateGuard guard;
  RealSampleBase = 44100.0f;
  OversampleBase = 44100.0f;
  // A zero sample rate leaves values unscaled, so neither function divides by zero.
  SampleRate = 0.0f;
  EXPECT_EQ(ScaleToRealSampleBase(0.25f), 0.25f);
  EXPECT_EQ(ScaleToOversampleBase(1, 0.25f), 0.25f);
  SampleRate = 48000.0f;
  EXPECT_FLOAT_EQ(ScaleToRealSampleBase(1.0f), 44100.0f / 48000.0f);
  EXPECT_FLOAT_EQ(ScaleToOversampleBase(0, 1.0f), 44100.0f / 48000.0f);
  // Oversampling factor 1 doubles the effective rate in the ratio, here 44100/96000.
  EXPECT_FLOAT_EQ(ScaleToOversampleBase(1, 1.0f), 44100.0f / 96000.0f);
  SampleRate = 44100.0f;
  EXPECT_FLOAT_EQ(ScaleToOversampleBase(1, 0.0001f), 0.00005f);
}

TEST(XorShift, RunsFromTheValueBits) {
  float value = FromBits(1);
  uint32_t state = 0;
  // One xorshift step from seed 1: 1^(1<<13) = 0x2001, the right shift by 17 adds nothing, and the
  // left shift by 5 gives 0x42021. The value then takes state >> 8 ORed into the bits of 1.0,
  // which puts it in [1, 2).
  XorShiftRun(1, value, state);
  EXPECT_EQ(state, 0x00042021u);
  EXPECT_EQ(Bits(value), (0x00042021u >> 8) | 0x3F800000u);

  // Scalar model for longer runs; a count below 1 still runs once.
  struct Case {
    int32_t count;
    uint32_t seed;
  };
  for (const Case& c : {Case{0, 1}, Case{3, 1}, Case{1024, 0x4F000000}, Case{4095, 0x12345678}}) {
    uint32_t v = c.seed;
    // A count of 0 still runs one step, as the call under test does.
    for (int i = 0; i < std::max(c.count, 1); ++i) {
      v ^= v << 13;
      v ^= v >> 17;
      v ^= v << 5;
    }
    float x = FromBits(c.seed);
    uint32_t s = 0;
    XorShiftRun(c.count, x, s);
    EXPECT_EQ(s, v) << c.count;
    EXPECT_GE(x, 1.0f);
    EXPECT_LT(x, 2.0f);
  }
}

// Scalar model of the decimator in double precision.
struct ScalarDownsampler {
  // Each of the 6 cascaded stages keeps its last two inputs and outputs per channel and chain.
  // With the update below, each stage computes y = c*(x - y[n-2]) + x[n-2].
  double x1[2][2][6] = {}, x2[2][2][6] = {}, y1[2][2][6] = {}, y2[2][2][6] = {};  // [channel][chain][k]
  double Chain(int ch, int chain, double x) {
    const float* c = chain == 0 ? DownsampleCoefA : DownsampleCoefB;
    for (int k = 0; k < 6; ++k) {
      const double y = c[k] * (x - y2[ch][chain][k]) + x2[ch][chain][k];
      x2[ch][chain][k] = x1[ch][chain][k];
      x1[ch][chain][k] = x;
      y2[ch][chain][k] = y1[ch][chain][k];
      y1[ch][chain][k] = y;
      x = y;
    }
    return x;
  }
  // Two oversampled input frames make one output frame. The first goes through chain B for output
  // and through chain A only to advance A's state; the second does the reverse. The output is the
  // average of the two results.
  void Run(double l1, double r1, double l2, double r2, double& l, double& r) {
    const double bL = Chain(0, 1, l1), bR = Chain(1, 1, r1);
    Chain(0, 0, l1);
    Chain(1, 0, r1);
    const double aL = Chain(0, 0, l2), aR = Chain(1, 0, r2);
    Chain(0, 1, l2);
    Chain(1, 1, r2);
    l = (aL + bL) * 0.5;
    r = (aR + bR) * 0.5;
  }
};

class Downsample : public ::testing::Test {
 protected:
  void SetUp() override {
    state = memory.New<TDownsampler>();
    InitDownsampler(state);
  }
  // Left and right out of one frame.
  void Frame(float l1, float r1, float l2, float r2, float& l, float& r) {
    alignas(16) float out[4];
    // Lanes 0 and 1 carry left and right, and the output repeats them in lanes 2 and 3, which the
    // next two checks require.
    _mm_store_ps(out, EngineDownsample(_mm_setr_ps(l1, r1, 0, 0), _mm_setr_ps(l2, r2, 0, 0), state));
    EXPECT_EQ(out[0], out[2]);
    EXPECT_EQ(out[1], out[3]);
    l = out[0];
    r = out[1];
  }
  // Output RMS / input RMS of a sine at the oversampled rate 88200 Hz, in dB.
  double ToneGainDb(double hz) {
    const double rate = 88200.0;
    const int frames = 16384, settle = 4096;
    double sumL = 0, sumR = 0;
    for (int n = 0; n < frames; ++n) {
      const double w = 2.0 * std::numbers::pi * hz / rate;
      float l, r;
      // Frame n takes samples 2n and 2n+1 of a tone at 88200 Hz. The right channel gets the
      // cosine, the same frequency 90 degrees apart.
      Frame(static_cast<float>(std::sin(w * 2 * n)), static_cast<float>(std::cos(w * 2 * n)),
            static_cast<float>(std::sin(w * (2 * n + 1))), static_cast<float>(std::cos(w * (2 * n + 1))), l, r);
      if (n >= settle) {
        sumL += double(l) * l;
        sumR += double(r) * r;
      }
    }
    // The factor 2 undoes a unit sine's mean square of 1/2, so unity gain reads as 1. The first
    // 4096 frames are dropped while the filters settle.
    const double gainL = std::sqrt(sumL / (frames - settle) * 2.0);
    const double gainR = std::sqrt(sumR / (frames - settle) * 2.0);
    EXPECT_NEAR(gainL, gainR, 1e-3 + 0.01 * gainL) << hz;
    // The floor of 1e-12 keeps log10 away from zero; total silence reads as -240 dB.
    return 20.0 * std::log10(std::max(gainL, 1e-12));
  }
  XGlobalMemory memory{1};
  PDownsampler state = nullptr;
};

TEST_F(Downsample, CoefficientsAsPublished) {
  const uint32_t a[6] = {0x3D163F58, 0x3E8C9C89, 0x3F0FA42F, 0x3F450DCD, 0x3F646B34, 0x3F764BD4};
  const uint32_t b[6] = {0x3E0BD324, 0x3ED8A5A0, 0x3F2D7344, 0x3F570302, 0x3F6E7989, 0x3F7CE189};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(Bits(DownsampleCoefA[k]), a[k]) << k;
    EXPECT_EQ(Bits(DownsampleCoefB[k]), b[k]) << k;
    EXPECT_EQ(state->Coef[k][0], DownsampleCoefA[k]);
    EXPECT_EQ(state->Coef[k][1], DownsampleCoefB[k]);
    EXPECT_EQ(state->Coef[k][2], DownsampleCoefA[k]);
    EXPECT_EQ(state->Coef[k][3], DownsampleCoefB[k]);
  }
}

TEST_F(Downsample, MatchesScalarModel) {
  ScalarDownsampler model;
  uint32_t seed = 12345;
  auto noise = [&seed] {
    // A fixed-seed linear congruential generator gives the same noise on every run. Its top 24
    // bits are scaled to [-0.5, 0.5).
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  };
  for (int n = 0; n < 2000; ++n) {
    const float l1 = noise(), r1 = noise(), l2 = noise(), r2 = noise();
    float l, r;
    double ml, mr;
    Frame(l1, r1, l2, r2, l, r);
    model.Run(l1, r1, l2, r2, ml, mr);
    // 2e-5 allows for the float arithmetic under test drifting from the double-precision model.
    ASSERT_NEAR(l, ml, 2e-5) << n;
    ASSERT_NEAR(r, mr, 2e-5) << n;
  }
}

TEST_F(Downsample, ConstantConvergesToTheConstant) {
  float l = 0, r = 0;
  // After 4000 frames the filter states have settled, and a constant passes through at unity gain.
  for (int n = 0; n < 4000; ++n) Frame(0.75f, -0.5f, 0.75f, -0.5f, l, r);
  EXPECT_NEAR(l, 0.75f, 1e-5f);
  EXPECT_NEAR(r, -0.5f, 1e-5f);
}

TEST_F(Downsample, PassBandFlatStopBandAttenuated) {
  for (double hz : {100.0, 1000.0, 5000.0, 10000.0, 15000.0, 20000.0}) {
    // Each tone runs on a fresh decimator taken from the same arena; the previous one is left
    // unused in it.
    SetUp();
    EXPECT_NEAR(ToneGainDb(hz), 0.0, 0.05) << hz << " Hz";
  }
  for (double hz : {24000.0, 26000.0, 30000.0, 36000.0, 42000.0}) {
    SetUp();
    // Tones at 24 kHz and above, over the 22050 Hz Nyquist limit of the decimated rate, must drop
    // below -100 dB.
    EXPECT_LT(ToneGainDb(hz), -100.0) << hz << " Hz";
  }
}

}  // namespace
