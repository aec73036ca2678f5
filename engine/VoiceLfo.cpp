// The four LFOs of a voice and the part LFO phase.
#include <immintrin.h>

#include "engine/VoiceModulation.h"
#include "engine/VoiceModulationLanes.h"

using namespace ModLanes;

void LfoStart(PXPatchWork voice) {
  XPatchWork& v = *voice;
  const XPatch& p = *v.Patch;
  const __m128 keep = LoadMask(p.LfoStartPhase);
  Store(v.LfoPhase, _mm_and_ps(keep, Load(v.LfoPhase)));
  // T / max(fade-in, T) through the ~12-bit reciprocal: about 1 for no
  // fade-in, else the fraction of the fade covered per tick.
  const __m128 t = Load(p.TickSeconds);
  Store(v.LfoFadeStep, _mm_mul_ps(t, _mm_rcp_ps(_mm_max_ps(Load(p.LfoFadeIn), t))));
  Store(v.LfoOut, _mm_setzero_ps());
  Store(v.LfoFade, _mm_setzero_ps());
}

void LfoTick(PXPatchWork voice) {
  XPatchWork& v = *voice;
  XPatch& p = *v.Patch;
  const XSynthWork& w = *p.Work;
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 t = Load(p.TickSeconds);

  // Phase step per tick: cycles per second (free) or cycles per whole note
  // times whole notes per second (clocked), times the tick's seconds.
  const __m128 speed = Load(p.LfoSpeed);
  __m128 step = Select(LoadMask(p.LfoClocked), _mm_mul_ps(speed, Load(w.Tempo)), speed);
  step = _mm_mul_ps(step, t);
  Store(v.LfoStep, step);
  Store(p.PartLfoStep, step);

  Store(v.EnvInc, _mm_min_ps(_mm_mul_ps(Load(v.EnvSegRate), t), one));

  const __m128 oldPhase = Load(v.LfoPhase);
  const __m128 readPhase = Select(LoadMask(p.VoiceLfo), oldPhase, Load(p.PartLfoPhase));

  const __m128 q = _mm_add_ps(_mm_add_ps(oldPhase, step), _mm_mul_ps(Load(v.LfoRateMod), Load(p.TickMilliseconds)));
  // A completed cycle takes a new sample-and-hold value from this frame's noise.
  Store(v.LfoHold, Select(_mm_cmpge_ps(q, one), Load(w.Noise), Load(v.LfoHold)));
  Store(v.LfoPhase, Frac(q));

  const __m128 x = _mm_mul_ps(Abs(readPhase), _mm_set1_ps(1023.0f));
  const __m128 wave = TableRead(ArenaFloats(*p.Memory), LoadInt(p.LfoTable), x, LoadInt(p.LfoQuantizeMask));

  __m128 value = _mm_add_ps(_mm_mul_ps(wave, Load(p.LfoLevel)), _mm_mul_ps(Load(v.LfoHold), Load(p.LfoRandom)));
  value = _mm_min_ps(_mm_max_ps(value, Load(p.LfoMin)), Load(p.LfoMax));
  value = _mm_add_ps(value, Load(p.LfoOffset));

  const __m128 fade = _mm_min_ps(_mm_add_ps(Load(v.LfoFade), Load(v.LfoFadeStep)), one);
  Store(v.LfoFade, fade);

  const __m128 s = Load(p.LfoSmooth);
  const __m128 state = _mm_add_ps(value, _mm_mul_ps(s, Load(v.LfoSmoothState)));
  Store(v.LfoSmoothState, state);
  const __m128 out = _mm_mul_ps(_mm_mul_ps(state, _mm_sub_ps(one, s)), fade);
  Store(v.LfoOut, out);
  Store(v.LfoOutMW, _mm_mul_ps(out, _mm_set1_ps(p.CtrlValue[1])));
  Store(v.LfoOutPressure, _mm_mul_ps(out, _mm_set1_ps(p.CtrlValue[129])));
}

void PartLfoTick(PXPatch patch) {
  XPatch& p = *patch;
  if (p.PartLfoCountdown != 0) {
    --p.PartLfoCountdown;
    return;
  }
  p.PartLfoCountdown = p.TickReload;
  Store(p.PartLfoPhase, Frac(_mm_add_ps(Load(p.PartLfoPhase), Load(p.PartLfoStep))));
}
