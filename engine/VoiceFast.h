// The fast voice path: the per-frame voice code of the block loop for CPUs
// with AVX2 (and AVX-512), beside the SSE3 routines of VoiceOscillator.h and
// VoiceFilter.h.
//
// Two voices share one 8-lane register (four one 16-lane register on the
// wide path; voice k in the lanes 4k..4k+3, each lane doing exactly the
// four-lane arithmetic of the SSE routines, operation for operation,
// without FMA contraction), and the registers of a frame run one after the
// other without dependencies between them, so that their long filter and
// oscillator chains overlap.  The values that
// change only at the voice tick, the control tick or between blocks (sums of
// parameters and modulation, the filter's powers of A and its denominator,
// pan gains, the voice amplitude) are computed once there into a
// TFastVoicePrep per voice instead of once per sample.  Between two ticks
// the voices render a run of frames with their state in registers, loaded
// from and stored back to the voice records (XPatchWork) once per run, so
// every routine that clears or resets a voice applies to all paths alike.
// The sample oscillators run lane by lane: a lane that has played out (at
// its end without loop, or empty, its filter states exactly zero) is
// skipped, since it would compute exactly zero and change nothing; the
// other lanes of one slot share a register across voices (eight or
// sixteen), and a played-out one runs only its anti-alias sections.
//
// For the same seed both paths give the same samples, bit for bit.
//
// Threads: everything here runs on the audio thread inside the block,
// except SetVoicePath, which tests call between blocks.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "engine/PatchUnit.h"

// The hoisted per-voice values of the fast path (4 lanes each, as the voice
// record's lanes).
struct alignas(16) TFastVoicePrep {
  QInteger PulseOffset;  // trunc((AuxOscPW + OscPWMod) x 2^31)
  QSingle SawLeak;       // k = min(|AuxOscSawShape + OscSawShapeMod|, 1)
  QSingle Sigma1, Sigma2;
  QSingle OutLeak;       // 1 - min(k, 0.99)
  QSingle MixA, MixB;    // 0.5 - m, 0.5 + m with m = (AuxOscMix + OscMixMod) / 2
  QSingle NoiseLevel;    // NoiseMix + NoiseMixMod
  QSingle InputGain;     // FilterGain + GainMod
  QSingle A2, A3, A4;    // powers of FilterA
  QSingle Denominator;   // 1 + K A^4
  QSingle G2;            // FilterG + FilterG
  QSingle Qompensate;    // max((FilterQompensate + QompensateMod) x BaseRatio, 0)
  QSingle Level;         // FilterLevel + LevelMod
  QSingle PanLeft, PanRight;
  QSingle Amplitude;     // VoiceAmplitude in all lanes
  QSingle SampleLevel;   // SampleOscLevel + SampleLevelMod
};

// The longest run of frames the fast path renders with the voice state in
// registers (a voice tick or a control tick ends a run sooner).
constexpr int32_t FastSpanFrames = 16;

// The sounding voices of a run in the order of the block loop (the highest
// index first), their hoisted values, the run's inputs and its voice mix.
struct TFastVoiceList {
  int32_t Count;
  PXPatchWork Voices[PatchVoiceCount];
  const TFastVoicePrep* Prep[PatchVoiceCount];
  // The sample oscillator's output of sub-sample j of the run (frame f,
  // sub-sample n: j = f x sub-samples per frame + n) of list voice k: with
  // SampleConstant (every voice's output stays one value through the run)
  // the four floats at SampleIn[k], else SampleRows[j][k], where the rows
  // past Count up to the next multiple of four repeat the last voice's (so
  // the voices of a set of consecutive list positions are one aligned read).
  bool SampleConstant;
  const float* SampleIn[PatchVoiceCount];
  alignas(64) float SampleRows[2 * FastSpanFrames][PatchVoiceCount][4];
  alignas(16) QSingle QuietOut[PatchVoiceCount];
  alignas(16) QSingle Noise[FastSpanFrames];
  alignas(16) QSingle Dither[FastSpanFrames];
  // Per frame the voice mix as the SSE loop builds it: lanes 0, 1 the sum
  // of the first sub-samples' (L, R), lanes 2, 3 that of the second (0
  // without oversample).
  alignas(16) QSingle Mix[FastSpanFrames];
};

struct TFastVoiceCache {
  TFastVoicePrep Prep[PatchVoiceCount];
  TFastVoiceList List;
};

// The voice paths: the SSE3 routines, the fast path with two voices per
// AVX2 register, and the fast path with four voices per AVX-512 register.
enum class TVoicePath { Sse, Fast, Wide };

// True when this CPU runs the fast path (AVX2 and FMA, with the OS saving
// the 256-bit registers).
bool FastVoicePathAvailable();
// True when this CPU also runs the wide path (AVX-512 F and DQ, with the OS
// saving the 512-bit and mask registers).
bool WideVoicePathAvailable();
// The fastest path of this CPU.
TVoicePath BestVoicePath();
// The path the renderer takes for its next blocks: BestVoicePath() unless
// the environment variable MORLIX_VOICE_PATH is "sse" or "avx2" (the fast
// path at most) or SetVoicePath chose another.
TVoicePath ActiveVoicePath();
// Chooses the path (one this CPU lacks falls back to the next narrower).
void SetVoicePath(TVoicePath path);

// The voice tick when its countdown is 0 (LfoTick, EnvelopeTick,
// ModMatrixTick, the sample-oscillator tick, OscillatorTick, FilterTick,
// countdown := TickReload; true), else the countdown less one (false).
bool RunVoiceTick(XPatch& patch, PXPatchWork voice);

// The hoisted values of one voice from its record and its patch; called at
// block start for every sounding voice, after each of its voice ticks and
// after each control tick.
void FastPrepareVoice(const XPatchWork& voice, TFastVoicePrep& prep);
// FastPrepareVoice for every voice below VoiceIdle of the first count.
void FastPrepareVoices(const XPatch& patch, int32_t count, TFastVoiceCache& cache);

// The voice ticks of the first frame of a run: for every sounding voice
// among the first count, from the highest index down, its tick when due
// (followed by FastPrepareVoice); lists the sounding voices in
// cache.List.  Returns the frames from this one on that no voice tick is
// due in (1 when a voice stopped sounding at its tick).
int32_t FastVoiceTicks(XPatch& patch, int32_t count, TFastVoiceCache& cache);
// The voice ticks of a later frame of the run: each listed countdown less
// one (none is due).
void FastVoiceCountdowns(TFastVoiceCache& cache);
// Renders frames frames (1..FastSpanFrames) of the listed voices, one
// sub-sample per frame (two with oversample), with each frame's noise and
// dither in List.Noise, List.Dither; leaves the voice mix of each frame in
// List.Mix.  path is Fast or Wide, one this CPU has.  A run with a
// feedback amount the kernel cannot scale exactly (2^97 or more) renders
// through the SSE routines instead.
void FastVoiceSpan(XPatch& patch, bool oversample, TFastVoiceCache& cache, int32_t frames, TVoicePath path);

// True when the voice's sample oscillator would compute exactly zero and
// leave its state as it is (see above).
bool SampleOscQuiet(const XPatchWork& voice);
// True when every lane of the voice's sample oscillator is at its end
// without loop (or empty) and reads +0 there: its sections then run on a
// zero input and its position stays.
bool SampleOscPlayedOut(const XPatchWork& voice);
