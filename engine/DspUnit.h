// The DSP memory arena, its work record, the lookup tables and the engine's
// internal 2x decimator.
//
// Arena.  Everything the SIMD routines touch lives in one zero-filled,
// 16-byte-aligned block per engine (XGlobalMemory): the work record
// XSynthWork first, then the tables, the decimator state, the part's patch,
// the 16 voices and the delay lines.  Because XSynthWork is the first block
// its address is the arena base, and a routine that holds the base can reach
// any buffer or modulation target through a 32-bit byte offset from it
// (XGlobalMemory::Offset).  Every allocation is a multiple of 16 bytes, so
// every vector field of every arena record is aligned for aligned loads.
// Memory is never given back: it all goes when the arena is freed.
//
// Architectures.  The x86-64 engine takes its DSP buffers from the arena, so
// that their offsets fit 32 bits.  The i386 engine keeps them as plain
// pointers to blocks of their own (AllocBuffer); there a 32-bit offset from
// the base wraps modulo 2^32 and still reaches any address, so the same
// offset arithmetic serves both.
//
// Vector conventions.  Four-lane vectors hold the same value in every lane
// unless a field says otherwise; masks are all ones for "on"; phases are
// unsigned 32-bit accumulators that wrap (2^32 = one cycle).
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "common/CommonUnit.h"
#include "engine/EngineRates.h"

class XSynthesizer;
struct XPatch;
using PXPatch = XPatch*;

// One interpolating table: 1024 points of one period or range plus two guard
// points, so that a read at any real index in [0, 1024) may use i and i + 1.
constexpr int XTableLength = 1026;
using XTable = float[XTableLength];
using PXTable = float*;

// 2^x for x from -11 to +11 octaves in steps of 11/2048 octave: entry j is
// 2^((j - 2048) * 11 / 2048) for j = 0..4096; entry 4097 repeats 4096.
// Read at index (e + 11) * 2048/11 for 2^e.  Outside the arena; refilled at
// every engine start.
constexpr int PitchTableLength = 4098;
extern float PitchTable[PitchTableLength];

// Engine-wide rate values.  SampleRate is the engine rate in Hz;
// RealSampleBase and OversampleBase are the reference rates (never below
// 44100) of rate-dependent patch values.  DelayLineFrames is the length of
// one delay line in frames, set by the back ends before the engine rate.
extern float SampleRate;
extern float RealSampleBase;
extern float OversampleBase;
extern int32_t DelayLineFrames;
inline const std::string EngineVersion = "1.1.0";

// Single constants of the engine routines.
inline constexpr float Inv240 = 1.0f / 240.0f;
inline constexpr float Inv127 = 1.0f / 127.0f;
inline constexpr float Inv128 = 1.0f / 128.0f;
inline constexpr uint32_t InvNotePitch127Bits = 0x38A72F85;  // 1 / NotePitch[127]
inline constexpr float Single2p24 = 16777216.0f;
inline constexpr float Single2p28 = 268435456.0f;
inline constexpr float Single2p31 = 2147483648.0f;
inline constexpr float Single2p32 = 4294967296.0f;

// The default SSE control word of every rendered block: flush-to-zero and
// denormals-are-zero on, all exceptions masked, round to nearest.
inline constexpr uint32_t EngineMXCSR = 0x9FC0;

struct TDownsampler;
using PDownsampler = TDownsampler*;

// The arena's first block.  Values at creation are those InitSynthWork gives;
// the engine's rate and tempo setters rewrite Rate, InvRate, RealBaseRatio,
// ControlPeriod and Tempo; the renderer steps Noise/Dither/NoiseState and the
// control countdown on the audio thread.
struct alignas(16) XSynthWork {
  QSingle VZero;             // 0.0: offset 0, the "zero" modulation source
  QSingle VOne;              // 1.0: the "fixed" modulation source
  alignas(16) uint32_t ReadIndex[8];  // scratch: gathered table indices
  QWord AbsMask;             // 0x7FFFFFFF
  QWord SignMask;            // 0x80000000
  QWord VInt64;              // 64
  QWord Mask22;              // 0x003FFFFF
  QWord Mask24;              // 0x00FFFFFF
  QSingle VHalf, VQuarter, VMinusOne, VOneAndHalf, VMinusOneAndHalf, VTwo, VTwoAndHalf, VFour,
      VEight, VMinusEight;
  QSingle VPi;
  QSingle VFortyNinths;      // 40/9, resonance scale
  QSingle VInv2p22;
  QSingle V2p28;
  QSingle V2p31;
  QSingle VInv2p31;
  QSingle V1023;
  QSingle Tempo;             // whole notes per second (beats per minute / 240)
  QSingle InvRate;           // 1 / SampleRate once a rate is set (1.0 before)
  QSingle Rate;              // SampleRate
  QSingle RealBaseRatio;     // RealSampleBase / SampleRate once a rate is set
  QSingle Noise;             // this frame's noise, four lanes in [-0.5, 0.5)
  QSingle Dither;            // Noise * DitherScale
  QSingle DitherScale;       // about 2.0e-7 (bits 0x3456BF95)
  QSingle VEleven;
  QSingle PitchIndexScale;   // 2048/11: PitchTable index per octave
  QSingle V1024;
  QSingle V099, V0376, V0752;
  QSingle V54;
  QInteger VIntFour, VIntMinusFour;
  QWord NoiseState;          // four xorshift states (seeded per voice start)
  QSingle InterpCoef[18];    // 6-point 5th-order z-form interpolator (2x oversampled)
  PXTable SineTable;         // the arena's sine table
  alignas(16) float AutoMod[16];  // modulation sources 47..62; nothing writes them
  int32_t VoiceCount;        // voices the renderer visits
  int32_t ControlCountdown;  // frames to the next control tick
  int32_t ControlPeriod;     // frames between control ticks
  PDownsampler Downsampler;  // state of EngineDownsample
  PXPatch Patch;             // part 1's patch, the renderer's patch
  uint32_t MXCSR;            // control word loaded at every block
  XSynthesizer* Owner;       // the engine that owns the arena

  static void* operator new(std::size_t) = delete;  // arena only
  static void* operator new[](std::size_t) = delete;
};
using PXSynthWork = XSynthWork*;
static_assert(std::is_trivially_copyable_v<XSynthWork> && std::is_standard_layout_v<XSynthWork>);
static_assert(offsetof(XSynthWork, VZero) == 0 && offsetof(XSynthWork, VOne) == 16);
static_assert(sizeof(XSynthWork) % 16 == 0);

// Gives every field of a fresh (zeroed) work record its creation value.
void InitSynthWork(PXSynthWork work, XSynthesizer* owner);

// State of the engine's half-band decimator: two chains of six second-order
// all-pass sections, run four lanes wide.  Lane 0 = left through chain A,
// lane 1 = left through chain B, lane 2 = right through chain A, lane 3 =
// right through chain B.  Coef[k] = (a_k, b_k, a_k, b_k); X0/Y0 hold the
// section's newest input/output, X1, X2 and Y1, Y2 the ones one and two
// steps back.
struct alignas(16) TDownsampler {
  QSingle Coef[6];
  QSingle X0[6], X1[6], X2[6];
  QSingle Y0[6], Y1[6], Y2[6];

  static void* operator new(std::size_t) = delete;  // arena only
  static void* operator new[](std::size_t) = delete;
};
static_assert(sizeof(TDownsampler) == 42 * 16 && std::is_trivially_copyable_v<TDownsampler>);

// The two chains' all-pass coefficients (a_0..a_5, b_0..b_5).
extern const float DownsampleCoefA[6];
extern const float DownsampleCoefB[6];
// Fills the six coefficient vectors; the history is left as it is (zero in a
// fresh arena block).
void InitDownsampler(PDownsampler state);

// One output frame from two oversampled stereo sub-samples: first and second
// hold (L, R) in lanes 0 and 1 (lanes 2 and 3 are ignored); the result holds
// the decimated (L, R) in lanes 0, 1 and again in lanes 2, 3.  Each section
// computes y = c (x - y[n-2]) + x[n-2]; both chains see both sub-samples and
// the output is (chain A after the second + chain B after the first) / 2,
// i.e. H(z) = (A(z^2) + z^-1 B(z^2)) / 2, unit gain at 0 Hz.
__m128 EngineDownsample(__m128 first, __m128 second, PDownsampler state);

// Raised by XGlobalMemory::Alloc when the arena is exhausted.
class EOutOfGlobalMemory : public std::runtime_error {
 public:
  EOutOfGlobalMemory() : std::runtime_error("Out of global memory!") {}
};

class XGlobalMemory {
 public:
  // An arena of blocks x 1 MiB, zero-filled, base aligned to 16 bytes; the
  // work record's place is the base.  The engine uses 4 blocks.
  explicit XGlobalMemory(int32_t blocks);
  ~XGlobalMemory();
  XGlobalMemory(const XGlobalMemory&) = delete;
  XGlobalMemory& operator=(const XGlobalMemory&) = delete;

  // Returns Next and advances it by size rounded up to a multiple of 16;
  // raises EOutOfGlobalMemory when the new end would not lie below Limit
  // (so an allocation ending exactly at Limit fails).  A failed allocation
  // leaves the arena exhausted.  The memory is zero.
  void* Alloc(int32_t size);
  template <typename T>
  T* New() {
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= 16);
    return static_cast<T*>(Alloc(static_cast<int32_t>(sizeof(T))));
  }
  // Byte offset of an address from the base, modulo 2^32.
  uint32_t Offset(const void* address) const {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) -
                                 reinterpret_cast<uintptr_t>(Base));
  }
  // The address at a byte offset from the base.
  void* At(uint32_t offset) const {
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(Base) + offset);
  }
  // A zero-filled, 16-byte-aligned DSP buffer (delay lines): taken from the
  // arena in the x86-64 build, a block of its own in the i386 build; freed
  // with the arena in both.
  void* AllocBuffer(int32_t size);
  // Keeps an object that arena records refer to (texts, lists) alive for the
  // arena's lifetime, outside the zero-filled range.
  template <typename T>
  T* NewObject() {
    auto object = std::make_shared<T>();
    Objects.push_back(object);
    return object.get();
  }

  // Fills PitchTable, allocates and fills the arena tables in the order
  // tanh, sine, ramp, saw, square, triangle, then Log l and Exp l for
  // l = 1..10; stores the sine table in the work record.
  void InitTables();

  void* Block = nullptr;   // the allocated block (what is freed)
  int32_t Size = 0;        // arena size in bytes
  void* Base = nullptr;    // first 16-byte-aligned address in Block
  void* Limit = nullptr;   // Base + Size
  void* Next = nullptr;    // next free address
  PXSynthWork WorkRecord = nullptr;  // = Base
  PXTable TanhTable = nullptr;       // tanh(4k/1024), k = 0..1024; guard = 1024
  PXTable SineTable = nullptr;
  PXTable RampTable = nullptr;
  PXTable SawTable = nullptr;
  PXTable SquareTable = nullptr;
  PXTable TriangleTable = nullptr;
  PXTable ExpTables[11] = {};  // indexed 1..10
  PXTable LogTables[11] = {};  // indexed 1..10
  int32_t LfoShapes[25] = {};  // LFO shape list, table offsets in floats
  int32_t EnvShapes[22] = {};  // envelope curve list, table offsets in floats

 private:
  std::vector<void*> Buffers;                 // own blocks of AllocBuffer
  std::vector<std::shared_ptr<void>> Objects;  // kept by NewObject
};

// x * OversampleBase / (2^n * SampleRate); x itself when the divisor is 0.
float ScaleToOversampleBase(int32_t n, float x);
// x * RealSampleBase / SampleRate; x itself when SampleRate is 0.
float ScaleToRealSampleBase(float x);

// count (at least 1) xorshift steps v ^= v << 13; v ^= v >> 17; v ^= v << 5
// from the bit pattern of value; state := v and value := the float whose
// bits are (v >> 8) | 0x3F800000, a value in [1, 2).
void XorShiftRun(int32_t count, float& value, uint32_t& state);
