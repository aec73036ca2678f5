/*
 * Finds and zeroes non-finite values in a patch's recursive state: the voice records, the
 * decimator history, the DC blocker and mix output, and the delay's states and lines. Values are
 * tested on their raw bits, where an exponent of all ones means infinity or NaN.
 * ClearNonFiniteState tests each piece and clears only the pieces that fail. ClearEngineState and
 * ClearPatchState clear without testing. All of them share the same clear helpers.
 */
#include "engine/EngineState.h"

#include <cmath>
#include <cstring>

#include "engine/DelayUnit.h"

namespace {

// A Single's exponent field all ones: infinity or NaN.
inline bool BitsFinite(uint32_t bits) { return (bits & 0x7F800000u) != 0x7F800000u; }

// The Singles from field first up to (not including) field end.
bool RangeFinite(const XPatchWork& v, std::size_t first, std::size_t end) {
  // The fields from first to end are read as one run of Singles, so they must lie next to each
  // other in XPatchWork; 32 bytes between the offsets gives 8 values.
  const auto* base = reinterpret_cast<const unsigned char*>(&v);
  return AllFinite(reinterpret_cast<const float*>(base + first), (end - first) / sizeof(float));
}

// The coefficients are skipped, just as ClearDownsampler keeps them; the check and the memset are
// sized by the same difference.
bool DownsamplerFinite(const TDownsampler& d) {
  // The history follows the six coefficient vectors.
  return AllFinite(d.X0[0].v, (sizeof(TDownsampler) - sizeof(d.Coef)) / sizeof(float));
}

// A patch without a delay object has no delay state of its own to test.
bool DelayFinite(const XPatch& p) {
  if (!p.Delay) return true;
  const XDelayWork& w = *p.Delay->Work;
  if (!AllFinite(p.DelayOut.v, 4) || !AllFinite(w.LineDampState.v, 4) || !AllFinite(w.LineAllpassState.v, 4) ||
      !AllFinite(w.LineIn.v, 4))
    return false;
  // Lines are read only while the delay runs; a switched-off delay's lines
  // are not looked at (the renderer's guard covers what they may hold).
  const int32_t bytes = p.DelayObject ? w.LineBytes[0] : 0;
  // LineBytes[0] sizes all four lines; a null line is skipped rather than read.
  for (int l = 0; l < 4; ++l) {
    if (bytes > 0 && p.DelayLines[l] &&
        !AllFinite(static_cast<const float*>(p.DelayLines[l]), static_cast<std::size_t>(bytes) / sizeof(float)))
      return false;
  }
  return true;
}

// Without a delay object, only the last outputs stored in the patch are zeroed.
void ClearDelay(XPatch& p) {
  if (p.Delay) {
    p.Delay->Reset();
  } else {
    for (float& lane : p.DelayOut.v) lane = 0.0f;
  }
}

void ClearPartValues(XPatch& p) {
  for (float& lane : p.DCState.v) lane = 0.0f;
  for (float& lane : p.MixOut.v) lane = 0.0f;
}

PDownsampler DownsamplerOf(const XPatch& p) { return p.Work ? p.Work->Downsampler : nullptr; }

}  // namespace

// With a count of 0 nothing is read, and the result is true.
bool AllFinite(const float* values, std::size_t count) {
  // One pass without branches, so that the compiler may run it wide.
  uint32_t bad = 0;
  for (std::size_t i = 0; i < count; ++i) {
    uint32_t bits;
    std::memcpy(&bits, values + i, sizeof bits);
    // Failures are OR-ed together instead of returning early, so every value is read.
    bad |= static_cast<uint32_t>(!BitsFinite(bits));
  }
  return bad == 0;
}

bool VoiceStateFinite(const XPatchWork& v) {
  using W = XPatchWork;
  if (!std::isfinite(v.SamplePos[0]) || !std::isfinite(v.SamplePos[1]) || !std::isfinite(v.SamplePos[2]) ||
      !std::isfinite(v.SamplePos[3]))
    return false;
  // Each range is half-open and stops before the named end field, so the fields between ranges are
  // never read as numbers.
  return RangeFinite(v, offsetof(W, KeyNote), offsetof(W, OscStep)) &&
         RangeFinite(v, offsetof(W, OscFreq), offsetof(W, OscFMSource)) &&
         RangeFinite(v, offsetof(W, SampleLevelMod), offsetof(W, EnvSegment)) &&
         RangeFinite(v, offsetof(W, EnvPitchLast), offsetof(W, ModSrcOffset)) &&
         AllFinite(v.ModOut, ModSlots) && AllFinite(v.MidiOut, ModSlots) &&
         RangeFinite(v, offsetof(W, KeyFollow), offsetof(W, SustainHeld));
}

void ClearDownsampler(PDownsampler state) {
  if (!state) return;
  // Every byte after the coefficients is zeroed, so the history of all six sections is cleared in
  // one call.
  std::memset(static_cast<void*>(state->X0), 0, sizeof(TDownsampler) - sizeof(state->Coef));
}

void ClearVoiceState(PXPatch patch, PXPatchWork voice) {
  if (!patch || !voice) return;
  // Age 0 afterwards makes this voice count as the oldest in the part's voice choice.
  InitVoice(patch, voice);
  voice->Age = 0;
  voice->Note = 0;
  voice->Velocity = 0;
}

void ClearPatchState(PXPatch patch) {
  if (!patch) return;
  XPatch& p = *patch;
  ClearPartValues(p);
  ClearDelay(p);
  ClearDownsampler(DownsamplerOf(p));
}

void ClearEngineState(PXPatch patch) {
  if (!patch) return;
  ClearPatchState(patch);
  // A null voice record is skipped by ClearVoiceState.
  for (PXPatchWork voice : patch->Voices) ClearVoiceState(patch, voice);
}

bool ClearNonFiniteState(PXPatch patch) {
  if (!patch) return false;
  XPatch& p = *patch;
  bool cleared = false;
  for (PXPatchWork voice : p.Voices) {
    if (voice && !VoiceStateFinite(*voice)) {
      ClearVoiceState(patch, voice);
      cleared = true;
    }
  }
  // A patch without a work record has no decimator, and that step is skipped.
  if (const PDownsampler d = DownsamplerOf(p); d && !DownsamplerFinite(*d)) {
    ClearDownsampler(d);
    cleared = true;
  }
  if (!AllFinite(p.DCState.v, 4) || !AllFinite(p.MixOut.v, 4)) {
    ClearPartValues(p);
    cleared = true;
  }
  if (!DelayFinite(p)) {
    ClearDelay(p);
    cleared = true;
  }
  return cleared;
}
