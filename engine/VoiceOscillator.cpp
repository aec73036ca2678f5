// The four oscillators of a voice: key pitch, note-on restart, the voice
// tick's increments and the per-frame two-sine feedback oscillator.
#include "engine/VoiceOscillator.h"

#include "engine/VoiceVector.h"

using namespace voice;

namespace {

constexpr float PitchOctaves = 11.0f;              // PitchTable spans -11..+11 octaves
// 2048 index steps per octave over 11 octaves: e = -11 maps to index 0, e = 0 to 2048 and e = +11
// to 4096, the last index TableRead may use.
constexpr float PitchIndexPerOctave = 186.18182f;  // 2048 / 11
constexpr float PitchLastIndex = 4096.0f;

// One sine reading with self-feedback: e = the state (0 in reset lanes),
// q = phase + trunc(amount e 2^31), s = sine at q, new state (s + e) / 2,
// result 2.5 state - 1.5 e + bias.
__m128 FeedbackSine(const float* sine, __m128i phase, QSingle& state, __m128 reset, __m128 amount,
                    __m128 bias) {
  // Lanes that hard-synced in this frame start with no feedback memory.
  const __m128 e = _mm_andnot_ps(reset, Load(state));
  // The feedback bends the phase in 32-bit cycle units: amount x e = 1 shifts the reading by 2^31,
  // half a cycle; 0.25 shifts it a quarter cycle.
  const __m128i q =
      _mm_add_epi32(phase, _mm_cvttps_epi32(_mm_mul_ps(_mm_mul_ps(amount, e), _mm_set1_ps(Single2p31))));
  // The top 10 bits select the table point, and the low 22 bits below become the interpolation
  // fraction in [0, 1).
  const __m128i index = _mm_srli_epi32(q, 22);  // 0..1023
  const __m128 fraction =
      _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(q, _mm_set1_epi32(0x3FFFFF))), _mm_set1_ps(1.0f / 4194304.0f));
  alignas(16) int32_t k[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(k), index);
  const __m128 a = _mm_setr_ps(sine[k[0]], sine[k[1]], sine[k[2]], sine[k[3]]);
  const __m128 b = _mm_setr_ps(sine[k[0] + 1], sine[k[1] + 1], sine[k[2] + 1], sine[k[3] + 1]);
  const __m128 s = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), fraction));
  // The new state is the mean of this reading and the last state, a one-pole smoothing of the
  // feedback path.
  const __m128 n = _mm_mul_ps(_mm_add_ps(s, e), _mm_set1_ps(0.5f));
  Store(state, n);
  // For a steady wave with s = e = c the state stays c and the result is 2.5c - 1.5c + bias = c +
  // bias.
  return _mm_add_ps(_mm_sub_ps(_mm_mul_ps(n, _mm_set1_ps(2.5f)), _mm_mul_ps(e, _mm_set1_ps(1.5f))), bias);
}

// Phase-modulation offsets: trunc(v x level x 2^28) << 3 with v the Single at
// each lane's arena offset OscFMSource (the last output of the chosen
// oscillator; offset 0 reads the constant 0.0).
__m128i ModulationOffset(const XPatch& p, const XPatchWork& v) {
  // With the mode off, the four arena reads are skipped and both readings keep their own phase.
  if (p.AuxOscFMMode == 0) return _mm_setzero_si128();
  const void* base = p.Work;
  const __m128 input = _mm_setr_ps(*ArenaSingle(base, v.OscFMSource[0]), *ArenaSingle(base, v.OscFMSource[1]),
                                   *ArenaSingle(base, v.OscFMSource[2]), *ArenaSingle(base, v.OscFMSource[3]));
  const __m128 scaled = _mm_mul_ps(_mm_mul_ps(input, Load(p.AuxOscFMLevel1)), _mm_set1_ps(Single2p28));
  // Shifting by 3 leaves the scale at about 2^31 per unit, so v x level = 1 offsets the phase by
  // half a cycle.
  return _mm_slli_epi32(_mm_cvttps_epi32(scaled), 3);
}

}  // namespace

__m128 OscFastPower(__m128 x, __m128 b, __m128 c) {
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 exponential = _mm_cmplt_ps(b, one);
  // In exponential lanes x is limited so that 2^i keeps y's exponent field
  // inside 1..254 (y lies in 0.5..2).
  x = Select(exponential, Clamp(x, _mm_set1_ps(-125.0f), _mm_set1_ps(126.0f)), x);
  // Non-exponential lanes get i = 0, so r = x and the polynomial alone gives the result.
  const __m128i i = _mm_and_si128(_mm_cvttps_epi32(x), _mm_castps_si128(exponential));
  const __m128 r = _mm_sub_ps(x, _mm_cvtepi32_ps(i));
  const __m128 y = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(r, c), b), r), one);
  // Adding i << 23 to the float's bits multiplies y by 2^i. Example: x = 1.5 gives i = 1, r = 0.5,
  // y = 1 + 0.5b + 0.25c, result 2y - 1.
  const __m128 scaled = _mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(y), _mm_slli_epi32(i, 23)));
  return _mm_sub_ps(scaled, one);
}

__m128 OscModulatedFrequency(const XPatchWork& v) {
  const XPatch& p = *v.Patch;
  const __m128 f0 = Load(v.OscFreq);
  const __m128 span = Select(LoadMask(p.OscRangeMask), f0, Load(p.AuxOscRange));
  // The voice's scalar PitchMod is added to each lane's own pitch modulation.
  const __m128 x = _mm_add_ps(Load(v.OscPitchMod), _mm_set1_ps(v.PitchMod));
  const __m128 y = OscFastPower(x, Load(p.AuxOscPitchExp), Load(p.OscExpCurve));
  return _mm_add_ps(f0, _mm_mul_ps(span, y));
}

__m128 PitchPower(__m128 e) {
  // e = 0 gives index 11 x 186.18 = 2048, the table's 2^0 point.
  const __m128 x =
      _mm_mul_ps(_mm_add_ps(e, _mm_set1_ps(PitchOctaves)), _mm_set1_ps(PitchIndexPerOctave));
  return TableRead(PitchTable, x, PitchLastIndex);
}

void OscillatorKeyPitch(PXPatchWork voice) {
  XPatchWork& v = *voice;
  const XPatch& p = *v.Patch;
  const __m128 n = Load(v.KeyNote);
  const __m128 scale = Load(p.OscPitchScale);
  const __m128 center = Load(p.OscCenterFreq);
  const __m128 factor = PitchPower(_mm_mul_ps(_mm_add_ps(n, Load(p.OscPitchOffset)), scale));
  Store(v.OscKeyFactor, factor);
  // Lanes whose key mask is clear ignore the note and run at AuxOscFixedFreq alone.
  const __m128 keyed = _mm_and_ps(LoadMask(p.OscKeyMask), _mm_mul_ps(factor, center));
  Store(v.OscFreq, _mm_add_ps(keyed, Load(p.AuxOscFixedFreq)));
  // KeyFreq is measured from AuxOscCenter rather than OscPitchOffset; OscillatorTickAt builds the
  // sync step from it.
  Store(v.KeyFreq, _mm_mul_ps(center, PitchPower(_mm_mul_ps(_mm_sub_ps(n, Load(p.AuxOscCenter)), scale))));
}

void UpdateOscillatorPitch(PXPatchWork voice) {
  // The vector routines take their constants from immediates, so ordinary
  // code may call the note-on routine directly.
  OscillatorKeyPitch(voice);
}

void OscillatorStart(PXPatchWork voice) {
  XPatchWork& v = *voice;
  const XPatch& p = *v.Patch;
  const __m128i noise = p.Work ? _mm_castps_si128(Load(p.Work->Noise)) : _mm_setzero_si128();
  // At most 2^24 of the 2^32 phase units, under 1/256 of a cycle.
  const __m128i offset = _mm_and_si128(noise, _mm_set1_epi32(0xFFFFFF));
  // The start-phase value is applied as a bit mask: where it is 0 the phase restarts at 0, and
  // where it is all ones the running phase continues with the offset added.
  StoreInt(v.OscPhase, _mm_and_si128(_mm_add_epi32(LoadInt(v.OscPhase), offset), LoadInt(p.AuxOscStartPhase)));
  const __m128 zero = _mm_setzero_ps();
  Store(v.OscIntegrator, zero);
  StoreInt(v.SyncPhase, _mm_setzero_si128());
  Store(v.OscFeedback1, zero);
  Store(v.OscFeedback2, zero);
  Store(v.OscDCState, zero);
}

void OscillatorTick(PXPatchWork voice) { OscillatorTickAt(voice, OscModulatedFrequency(*voice)); }

void OscillatorTickAt(PXPatchWork voice, __m128 f) {
  XPatchWork& v = *voice;
  const XPatch& p = *v.Patch;
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 phaseScale = Load(p.PhaseScale);
  StoreInt(v.OscStep, _mm_cvttps_epi32(_mm_mul_ps(f, phaseScale)));

  const __m128 syncRate = _mm_max_ps(_mm_add_ps(Load(p.AuxOscSync), Load(v.OscSyncMod)), _mm_setzero_ps());
  const __m128 keyStep = _mm_mul_ps(_mm_mul_ps(Load(v.KeyFreq), _mm_add_ps(one, _mm_set1_ps(v.PitchMod))), phaseScale);
  // Halving the step means SyncPhase reaches its top bit after 2^32 / (keyStep x syncRate) frames,
  // so with syncRate 1 the oscillator resyncs once per key cycle.
  StoreInt(v.SyncStep, _mm_srli_epi32(_mm_cvttps_epi32(_mm_mul_ps(keyStep, syncRate)), 1));

  const __m128 fn = _mm_mul_ps(f, Load(p.InvEngineRate));
  // h falls from 0.5 at 0 Hz to 0 at half the engine rate, so h^6 shrinks the feedback from 1/64
  // of its scale at 0 Hz to nothing there.
  const __m128 h = _mm_sub_ps(_mm_set1_ps(0.5f), fn);
  const __m128 h2 = _mm_mul_ps(h, h);
  const __m128 h6 = _mm_mul_ps(_mm_mul_ps(h2, h2), h2);
  const __m128 morph = _mm_add_ps(Load(p.AuxOscMorph), Load(v.OscMorphMod));
  Store(v.OscFeedbackAmount, _mm_mul_ps(_mm_mul_ps(h6, Load(p.OscFeedbackScale)), morph));
  // The bias and the gain below both fall linearly with frequency and reach 0 at half the engine
  // rate.
  Store(v.OscBias, _mm_sub_ps(_mm_set1_ps(0.376f), _mm_mul_ps(_mm_set1_ps(0.752f), fn)));
  const __m128 level = _mm_add_ps(Load(p.AuxOscLevel), Load(v.OscLevelMod));
  Store(v.OscGain, _mm_mul_ps(_mm_sub_ps(one, _mm_add_ps(fn, fn)), level));
}

void OscillatorSample(PXPatchWork voice) {
  XPatchWork& v = *voice;
  const XPatch& p = *v.Patch;
  const __m128i m = ModulationOffset(p, v);

  __m128i phase = _mm_add_epi32(LoadInt(v.OscPhase), LoadInt(v.OscStep));
  __m128i sync = _mm_add_epi32(LoadInt(v.SyncPhase), LoadInt(v.SyncStep));
  // An arithmetic shift of the sign bit yields an all-ones mask in lanes whose sync phase passed
  // 2^31.
  const __m128i resetInt = _mm_srai_epi32(sync, 31);  // hard sync where the top bit is set
  phase = _mm_andnot_si128(resetInt, phase);
  sync = _mm_andnot_si128(resetInt, sync);
  StoreInt(v.OscPhase, phase);
  StoreInt(v.SyncPhase, sync);
  const __m128 reset = _mm_castsi128_ps(resetInt);

  const __m128i a = _mm_add_epi32(phase, m);
  const __m128 width = _mm_add_ps(Load(p.AuxOscPW), Load(v.OscPWMod));
  // The second reading trails the first by width x 2^31 phase units; width 1 puts it half a cycle
  // away.
  const __m128i b = _mm_add_epi32(a, _mm_cvttps_epi32(_mm_mul_ps(width, _mm_set1_ps(Single2p31))));

  const float* sine = p.Work->SineTable;
  const __m128 amount = Load(v.OscFeedbackAmount);
  const __m128 bias = Load(v.OscBias);
  const __m128 a1 = FeedbackSine(sine, a, v.OscFeedback1, reset, amount, bias);
  const __m128 a2 = FeedbackSine(sine, b, v.OscFeedback2, reset, amount, bias);

  const __m128 k = _mm_min_ps(Abs(_mm_add_ps(Load(p.AuxOscSawShape), Load(v.OscSawShapeMod))), _mm_set1_ps(1.0f));
  const __m128 sigma1 = _mm_add_ps(Load(p.AuxOscSawSigma1), Load(v.OscSigma1Mod));
  const __m128 sigma2 = _mm_add_ps(Load(p.AuxOscSawSigma2), Load(v.OscSigma2Mod));
  // A leaky integrator with coefficient k: k = 0 passes the weighted sum of the two sines straight
  // through.
  const __m128 integrator = _mm_add_ps(_mm_add_ps(_mm_mul_ps(Load(v.OscIntegrator), k), _mm_mul_ps(a1, sigma1)),
                                       _mm_mul_ps(a2, sigma2));
  Store(v.OscIntegrator, integrator);

  // The leak factor undoes the integrator's gain; capping k at 0.99 keeps the factor at 0.01 or
  // more.
  const __m128 leak = _mm_sub_ps(_mm_set1_ps(1.0f), _mm_min_ps(k, _mm_set1_ps(0.99f)));
  const __m128 dc = Load(v.OscDCState);
  // The output minus the running DC estimate, which then moves toward it by OscDCCoef, so a slow
  // offset in the integrator drains away.
  const __m128 o = _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(integrator, leak), Load(v.OscGain)), dc);
  Store(v.OscDCState, _mm_add_ps(dc, _mm_mul_ps(o, Load(p.OscDCCoef))));
  Store(v.OscOut, o);
}
