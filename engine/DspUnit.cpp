/*
 * Defines the engine-wide rate globals, fills a fresh work record with its broadcast constants and
 * starting values, and implements the arena. The arena is a bump allocator over one aligned block:
 * each request is rounded up to 16 bytes and nothing is freed until the destructor. Small helpers
 * rescale rate-dependent values to the reference rates and advance xorshift noise.
 */
#include "engine/DspUnit.h"

#include <cmath>
#include <cstring>

float SampleRate = 44100.0f;
float RealSampleBase = 44100.0f;
float OversampleBase = 44100.0f;
// AllocDelayLines reads this when the part allocates its lines.
int32_t DelayLineFrames = 96000;

namespace {

constexpr int32_t ArenaBlockBytes = 1048576;

float FloatFromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// These overloads broadcast one value into all four lanes.
void Fill(QSingle& v, float x) {
  for (auto& lane : v.v) lane = x;
}

void Fill(QWord& v, uint32_t x) {
  for (auto& lane : v.v) lane = x;
}

void Fill(QInteger& v, int32_t x) {
  for (auto& lane : v.v) lane = x;
}

// Niemitalo's 6-point, 5th-order z-form interpolator for 2x oversampled data.
constexpr uint32_t InterpCoefBits[18] = {
    0x3ECF6DB8, 0x3DBD7A0C, 0x3B19E203, 0x3E911D7C, 0x3E5E3DD7, 0x3C5683CD,
    0xBE43EE07, 0x3E25C377, 0x3CF15675, 0xBE28AB61, 0xBACA9170, 0x3D0B3BF2,
    0x3D1D861F, 0xBD6A007A, 0x3C98EC9B, 0x3D30DCFD, 0xBC93AFC1, 0x3AC773C9};

}  // namespace

void InitSynthWork(PXSynthWork work, XSynthesizer* owner) {
  XSynthWork& w = *work;
  Fill(w.VZero, 0.0f);
  Fill(w.VOne, 1.0f);
  for (auto& index : w.ReadIndex) index = 0;
  Fill(w.AbsMask, 0x7FFFFFFFu);
  Fill(w.SignMask, 0x80000000u);
  Fill(w.VInt64, 64u);
  Fill(w.Mask22, 0x003FFFFFu);
  Fill(w.Mask24, 0x00FFFFFFu);
  Fill(w.VHalf, 0.5f);
  Fill(w.VQuarter, 0.25f);
  Fill(w.VMinusOne, -1.0f);
  Fill(w.VOneAndHalf, 1.5f);
  Fill(w.VMinusOneAndHalf, -1.5f);
  Fill(w.VTwo, 2.0f);
  Fill(w.VTwoAndHalf, 2.5f);
  Fill(w.VFour, 4.0f);
  Fill(w.VEight, 8.0f);
  Fill(w.VMinusEight, -8.0f);
  Fill(w.VPi, 3.14159265358979f);
  Fill(w.VFortyNinths, FloatFromBits(0x408E38E4));
  Fill(w.VInv2p22, 1.0f / 4194304.0f);
  Fill(w.V2p28, Single2p28);
  Fill(w.V2p31, Single2p31);
  Fill(w.VInv2p31, 1.0f / Single2p31);
  Fill(w.V1023, 1023.0f);
  // 125 BPM as whole notes per second, about 0.5208.
  Fill(w.Tempo, 125.0f / 240.0f);
  Fill(w.InvRate, 1.0f);
  Fill(w.Rate, SampleRate);
  Fill(w.RealBaseRatio, 0.0f);
  Fill(w.Noise, 0.0f);
  Fill(w.Dither, 0.0f);
  Fill(w.DitherScale, FloatFromBits(0x3456BF95));
  Fill(w.VEleven, 11.0f);
  Fill(w.PitchIndexScale, FloatFromBits(0x433A2E8C));
  Fill(w.V1024, 1024.0f);
  Fill(w.V099, 0.99f);
  Fill(w.V0376, 0.376f);
  Fill(w.V0752, 0.752f);
  Fill(w.V54, 54.0f);
  Fill(w.VIntFour, 4);
  Fill(w.VIntMinusFour, -4);
  Fill(w.NoiseState, 0u);
  // Each of the 18 bit patterns is broadcast into its own vector.
  for (int i = 0; i < 18; ++i) Fill(w.InterpCoef[i], FloatFromBits(InterpCoefBits[i]));
  for (auto& value : w.AutoMod) value = 0.0f;
  w.VoiceCount = 0;
  w.ControlCountdown = 0;
  // A control tick comes every 256 frames until a rate setter changes this.
  w.ControlPeriod = 256;
  w.MXCSR = EngineMXCSR;
  w.Owner = owner;
}

XGlobalMemory::XGlobalMemory(int32_t blocks) {
  // At most 1024 blocks keeps Size at 2^30 bytes or less, inside int32.
  if (blocks < 1 || blocks > 1024) throw std::invalid_argument("Invalid global memory size");
  Size = blocks * ArenaBlockBytes;
  Base = GetMemAligned(Block, static_cast<std::size_t>(Size));
  Limit = static_cast<uint8_t*>(Base) + Size;
  Next = Base;
  // The work record's place is the base before anything is allocated; InitTables allocates it when
  // Next is still Base.
  WorkRecord = static_cast<PXSynthWork>(Base);
}

XGlobalMemory::~XGlobalMemory() {
  // Objects first: they may refer to arena memory but never the other way.
  while (!Objects.empty()) Objects.pop_back();
  for (void*& buffer : Buffers) FreeMemNil(buffer);
  FreeMemNil(Block);
}

void* XGlobalMemory::Alloc(int32_t size) {
  if (size < 0) throw EOutOfGlobalMemory();
  // Rounding in 64 bits cannot overflow: a table of 1026 floats (4104 bytes) takes 4112.
  const int64_t rounded = (static_cast<int64_t>(size) + 15) & ~int64_t{15};
  const int64_t used = static_cast<uint8_t*>(Next) - static_cast<uint8_t*>(Base);
  if (used + rounded >= Size) {
    // The failed request still counts: nothing further fits.
    Next = Limit;
    throw EOutOfGlobalMemory();
  }
  void* result = Next;
  Next = static_cast<uint8_t*>(Next) + rounded;
  return result;
}

void* XGlobalMemory::AllocBuffer(int32_t size) {
#if MORLIX_BITS == 64
  return Alloc(size);
#else
  if (size < 0) throw EOutOfGlobalMemory();
  // Reserving before the allocation means push_back cannot throw after the block exists, so the
  // block is always recorded for freeing.
  Buffers.reserve(Buffers.size() + 1);
  void* block = nullptr;
  void* buffer = GetMemAligned(block, static_cast<std::size_t>(size));
  Buffers.push_back(block);
  return buffer;
#endif
}

float ScaleToOversampleBase(int32_t n, float x) {
  // The divisor is 2^n × SampleRate: n = 1 at 48000 Hz with OversampleBase 44100 gives x × 44100 /
  // 96000.
  const double d = std::ldexp(1.0, n) * SampleRate;
  if (d == 0.0) return x;
  return static_cast<float>(static_cast<double>(x) * OversampleBase / d);
}

float ScaleToRealSampleBase(float x) {
  if (SampleRate == 0.0f) return x;
  return static_cast<float>(static_cast<double>(x) * RealSampleBase / SampleRate);
}

void XorShiftRun(int32_t count, float& value, uint32_t& state) {
  uint32_t v;
  std::memcpy(&v, &value, sizeof v);
  // The do-while runs one step even when count is 0 or negative.
  do {
    v ^= v << 13;
    v ^= v >> 17;
    v ^= v << 5;
  } while (--count > 0);
  state = v;
  value = FloatFromBits((v >> 8) | 0x3F800000u);
}
