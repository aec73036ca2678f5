/*
 * Runs the patch's two stereo delays as the four lanes of one SSE vector. XDelay owns a
 * 16-byte-aligned work record, Reset sizes and clears the lines from the sample rate, and
 * CopyParameters turns the patch's delay fields into per-lane vectors. AllocDelayLines must give
 * the patch its four lines before Reset, or the length is 0 and DelaySample passes its input
 * through. On the audio thread DelayBlockStart refreshes the parameters once per block, then
 * DelaySample runs each frame: two taps read, all-pass interpolation, damping, the feedback write
 * and the wet/dry mix.
 */
#include "engine/DelayUnit.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// AllocDelayLines clamps DelayLineFrames to this, which is one second of line at 96 kHz.
constexpr int32_t MaxLineFrames = 96000;
constexpr int32_t MinLineFrames = 2;  // the shortest line a 1-frame delay can use

inline __m128 Load(const QSingle& v) { return _mm_load_ps(v.v); }
inline void Store(QSingle& v, __m128 x) { _mm_store_ps(v.v, x); }
inline __m128i LoadInt(const QInteger& v) { return _mm_load_si128(reinterpret_cast<const __m128i*>(v.v)); }
inline void StoreInt(QInteger& v, __m128i x) { _mm_store_si128(reinterpret_cast<__m128i*>(v.v), x); }

// Byte position p (possibly negative, never below -bytes) into [0, bytes).
inline __m128i Wrap(__m128i p, __m128i bytes) {
  // The compare gives all ones only in negative lanes, so bytes is added only there; one addition
  // is enough because p never falls below -bytes. Example: p = -8, bytes = 400 gives 392.
  return _mm_add_epi32(p, _mm_and_si128(_mm_cmplt_epi32(p, _mm_setzero_si128()), bytes));
}

void CopyParameters(const XPatch& p, XDelayWork& w) {
  // Gain of one side of the stereo spread: with width 1 and wet 0.8, direct is 0.8 and cross 0;
  // width 0 gives 0.4 to each.
  auto width = [](float wet, float width, float sign) { return (1.0f + sign * width) * 0.5f * wet; };
  Store(w.LineInput, _mm_setr_ps(p.DelayInput, p.DelayInput, p.AuxDelayInput, p.AuxDelayInput));
  // Lanes 0 and 1 are 0, so only the second delay takes the first delay's previous outputs, scaled
  // by DelayRouting.
  Store(w.LineSerial, _mm_setr_ps(0.0f, 0.0f, p.DelayRouting, p.DelayRouting));
  Store(w.LineDry, _mm_setr_ps(p.DelayDry, p.DelayDry, p.AuxDelayDry, p.AuxDelayDry));
  Store(w.LineTime, _mm_setr_ps(p.DelayTimeL, p.DelayTimeR, p.AuxDelayTimeL, p.AuxDelayTimeR));
  Store(w.LineFeedback, _mm_setr_ps(p.DelayFeedbackL, p.DelayFeedbackR, p.AuxDelayFeedbackL, p.AuxDelayFeedbackR));
  Store(w.LineDamp, _mm_setr_ps(p.DelayDamp, p.DelayDamp, p.AuxDelayDamp, p.AuxDelayDamp));
  const float direct = width(p.DelayWet, p.DelayStereoWidth, 1.0f);
  const float auxDirect = width(p.AuxDelayWet, p.AuxDelayStereoWidth, 1.0f);
  const float cross = width(p.DelayWet, p.DelayStereoWidth, -1.0f);
  const float auxCross = width(p.AuxDelayWet, p.AuxDelayStereoWidth, -1.0f);
  Store(w.LineWetDirect, _mm_setr_ps(direct, direct, auxDirect, auxDirect));
  Store(w.LineWetCross, _mm_setr_ps(cross, cross, auxCross, auxCross));
  Store(w.LineMix, _mm_setr_ps(p.DelayMix, p.DelayMix, p.AuxDelayMix, p.AuxDelayMix));
}

}  // namespace

XDelay::XDelay(PXPatch owner) : Patch(owner) {
  // Work is the aligned address inside the raw allocation kept in Block, which the destructor
  // frees; the placement new value-initializes every field to zero.
  void* record = GetMemAligned(Block, sizeof(XDelayWork));
  if (!record) throw std::bad_alloc();
  Work = new (record) XDelayWork{};
  Reset();
}

XDelay::~XDelay() { FreeMemNil(Block); }

void XDelay::Reset() {
  XPatch& p = *Patch;
  XDelayWork& w = *Work;
  // min(fs, allocated frames); a rate that is not a positive number gives no line.
  const int32_t rate = SampleRate > 0.0f ? TruncSingle(std::min(SampleRate, 2147483520.0f)) : 0;
  int32_t frames = std::min(rate, p.DelayLineLength);
  for (int l = 0; l < 4; ++l) {
    // All four lanes share one length, so one missing line disables every lane.
    if (!p.DelayLines[l]) frames = 0;
  }
  if (frames < MinLineFrames) frames = 0;
  const int32_t bytes = 4 * frames;
  for (int l = 0; l < 4; ++l) {
    w.LineWritePos[l] = 0;
    w.LineOffset[l] = p.DelayLines[l] && p.Memory ? p.Memory->Offset(p.DelayLines[l]) : 0;
    // Clearing only when bytes > 0 keeps absent lines from ever being written.
    if (bytes > 0) std::memset(p.DelayLines[l], 0, static_cast<std::size_t>(bytes));
    w.LineBytes[l] = bytes;
    w.LineMaxTime[l] = 1.0f;
    // This is -1 without lines, but DelaySample returns before it reads it.
    w.LineMaxDelay[l] = static_cast<float>(frames - 1);
    p.DelayOut[l] = 0.0f;
    w.LineDampState[l] = 0.0f;
    w.LineAllpassState[l] = 0.0f;
    w.LineIn[l] = 0.0f;
  }
}

void XDelay::UpdateParameters() { CopyParameters(*Patch, *Work); }

void DelayBlockStart(PXPatch patch) {
  // Nothing happens when no delay object is installed.
  if (patch->DelayObject) CopyParameters(*patch, *patch->DelayObject->Work);
}

__m128 DelaySample(PXPatch patch, __m128 x) {
  XPatch& p = *patch;
  if (!p.DelayObject) return x;
  XDelayWork& w = *p.DelayObject->Work;
  const __m128i bytes = LoadInt(w.LineBytes);
  // Checking lane 0 is enough because Reset gives every lane the same length.
  if (w.LineBytes[0] <= 0) return x;

  // Delay in frames, 1 .. length - 1; a NaN or infinite time gives the limit.
  const __m128 time = Load(w.LineTime);
  const __m128 clocked = _mm_load_ps(reinterpret_cast<const float*>(p.DelayClocked.v));
  // Clocked lanes divide whole notes by whole notes per second: 0.25 at 125 BPM (Tempo 0.5208)
  // gives 0.48 s.
  __m128 t = _mm_or_ps(_mm_and_ps(clocked, _mm_div_ps(time, Load(p.Work->Tempo))), _mm_andnot_ps(clocked, time));
  t = _mm_and_ps(t, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
  t = _mm_min_ps(t, Load(w.LineMaxTime));
  // Example: fs 44100 and t 0.001 give d = 43.1, so di = 43 and r ≈ 0.1.
  __m128 d = _mm_sub_ps(_mm_mul_ps(t, _mm_set1_ps(SampleRate)), _mm_set1_ps(1.0f));
  d = _mm_min_ps(_mm_max_ps(d, _mm_set1_ps(1.0f)), Load(w.LineMaxDelay));
  const __m128i di = _mm_cvttps_epi32(d);
  const __m128 r = _mm_sub_ps(d, _mm_cvtepi32_ps(di));

  // The shuffle gives lanes (out2, out3, out0, out1), so lanes 2 and 3 see the first delay's last
  // outputs.
  const __m128 previous = _mm_shuffle_ps(Load(p.DelayOut), Load(p.DelayOut), _MM_SHUFFLE(1, 0, 3, 2));
  const __m128 in = _mm_add_ps(_mm_mul_ps(x, Load(w.LineInput)), _mm_mul_ps(previous, Load(w.LineSerial)));
  Store(w.LineIn, in);

  const __m128i writePos = LoadInt(w.LineWritePos);
  // 4 bytes per frame; p0 is di frames back and p1 one frame older. With writePos 0, di 43 and
  // bytes 176400, p0 = -172 wraps to 176228 and p1 is 176224.
  const __m128i p0 = Wrap(_mm_sub_epi32(writePos, _mm_slli_epi32(di, 2)), bytes);
  const __m128i p1 = Wrap(_mm_sub_epi32(p0, _mm_set1_epi32(4)), bytes);
  alignas(16) int32_t pos0[4], pos1[4], wp[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(pos0), p0);
  _mm_store_si128(reinterpret_cast<__m128i*>(pos1), p1);
  _mm_store_si128(reinterpret_cast<__m128i*>(wp), writePos);
  // The taps built in registers (scalar stores read back as one vector
  // would wait for the stores to retire).
  const auto tap = [&p](int l, const int32_t* pos) {
    float x;
    std::memcpy(&x, static_cast<const uint8_t*>(p.DelayLines[l]) + pos[l], 4);
    return x;
  };
  const __m128 va = _mm_setr_ps(tap(0, pos0), tap(1, pos0), tap(2, pos0), tap(3, pos0));
  const __m128 vb = _mm_setr_ps(tap(0, pos1), tap(1, pos1), tap(2, pos1), tap(3, pos1));

  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 y =
      _mm_add_ps(vb, _mm_mul_ps(_mm_sub_ps(one, r), _mm_sub_ps(va, Load(w.LineAllpassState))));
  Store(w.LineAllpassState, y);
  const __m128 z = _mm_add_ps(y, _mm_mul_ps(Load(w.LineDamp), _mm_sub_ps(Load(w.LineDampState), y)));
  Store(w.LineDampState, z);

  alignas(16) float written[4];
  _mm_store_ps(written, _mm_add_ps(in, _mm_mul_ps(Load(w.LineFeedback), z)));
  // Both taps are read before this write, so a tap that lands on the slot being written (di + 1 =
  // length) still reads the oldest sample.
  for (int l = 0; l < 4; ++l) std::memcpy(static_cast<uint8_t*>(p.DelayLines[l]) + wp[l], &written[l], 4);
  __m128i next = _mm_add_epi32(writePos, _mm_set1_epi32(4));
  // The mask zeroes next once it reaches bytes: with bytes 176400, position 176396 goes to 0.
  next = _mm_and_si128(_mm_cmpgt_epi32(bytes, next), next);  // at the end: back to 0
  StoreInt(w.LineWritePos, next);

  // This shuffle swaps left and right inside each delay: lanes (1, 0, 3, 2).
  const __m128 crossed = _mm_mul_ps(y, Load(w.LineWetCross));
  const __m128 wet =
      _mm_add_ps(_mm_mul_ps(y, Load(w.LineWetDirect)), _mm_shuffle_ps(crossed, crossed, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m128 out = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.5f), wet), _mm_mul_ps(in, Load(w.LineDry)));
  // DelayOut holds the output before LineMix, which is what the serial path reads on the next
  // frame.
  Store(p.DelayOut, out);
  return _mm_mul_ps(out, Load(w.LineMix));
}

void AllocDelayLines(PXPatch patch) {
  XPatch& p = *patch;
  // DelayLineLength stores the clamped value, and Reset later caps it by the rate; each line takes
  // 4 × frames bytes.
  const int32_t frames = std::clamp(DelayLineFrames, 1, MaxLineFrames);
  for (int l = 0; l < 4; ++l) p.DelayLines[l] = p.Memory->AllocBuffer(4 * frames);
  p.DelayLineLength = frames;
}
