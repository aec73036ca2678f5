// The patch record of a part (XPatch) and the voice record (XPatchWork).
//
// Both records live in the DSP arena (DspUnit.h), because the voice routines
// address their fields, and those of the work record, through 32-bit byte
// offsets from the arena base: a modulation slot keeps the offsets of its
// source and destination Singles, a phase-modulated oscillator the offset of
// its input.  The records are trivially copyable aggregates; what a patch owns
// beyond plain values (its file name, sample file names and randomizer lines)
// is kept in an XPatchStrings object outside the zero-filled range, which the
// arena keeps alive as long as itself.
//
// Lanes.  Almost every field is a four-lane vector: lane l (0..3) belongs to
// oscillator, sample slot, filter, LFO or envelope l + 1; the patch file's
// section index n is lane n - 1.  Switches that the SIMD code uses as masks
// hold all ones (-1) for on and 0 for off.  Envelope rows: row s (segment
// 0..5) of EnvTime, EnvRate, EnvLevel, EnvCurve, EnvTable and EnvStep is the
// vector of the four envelopes' values, 16 x s bytes from the row base.
//
// Voice state.  Lane 3 of a voice's EnvSegment (the amplitude envelope's
// segment x 16) is the voice state: 0..48 while the key holds the note, 64 in
// release, 80 idle.  The renderer visits every voice below 80.
//
// Threads.  The derivation routines, InitPatch and InitVoice run on the GUI
// thread while the engine is locked, or while the engine is being built.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "common/CommonUnit.h"
#include "engine/DspUnit.h"

class XDelay;
struct XPatchWork;
using PXPatchWork = XPatchWork*;

constexpr int PatchVoiceCount = 16;
constexpr int PatchCtrlCount = 130;  // controllers 0..127, 128 pitch bend, 129 pressure
constexpr int EnvRows = 6;
constexpr int ModSlots = 16;

// Routines the block loop calls through the patch.  The empty forms stand
// where the sample oscillator or the delay is not in use.
using TVoiceProc = void (*)(PXPatchWork voice);
using TPatchProc = void (*)(PXPatch patch);
// One frame of the delay: input (L, R, L, R) x 0.5, result the four lanes
// that the DC blocker takes.
using TDelaySampleProc = __m128 (*)(PXPatch patch, __m128 input);
void EmptyVoiceProc(PXPatchWork voice);
void EmptyPatchProc(PXPatch patch);
__m128 EmptyDelaySample(PXPatch patch, __m128 input);  // returns input

// What a patch owns outside the arena.
struct XPatchStrings {
  QString SampleOscFile;               // sample file names per slot
  std::vector<std::string> Randomizer;  // the patch's randomizer lines
  std::string FileName;                // patch file name
};

struct alignas(16) XPatch {
  // Oscillators.
  QWord OscKeyMask;          // -1 where AuxOscFixedFreq is 0 (pitch follows the key)
  QWord OscRangeMask;        // -1 where AuxOscRange is 0
  QWord AuxOscStartPhase;    // -1: the phase runs on at note-on; 0: restarts at 0
  QSingle AuxOscPitchExp;    // 1.0 linear pitch modulation; 0.70710677 exponential
  QSingle OscExpCurve;       // 0 for linear, else 3 sqrt(2) - 4 (fast 2^x)
  QSingle AuxOscSemitone;
  QSingle AuxOscDetune;
  QSingle AuxOscFixedFreq;   // Hz; 0 = follow the key
  QSingle AuxOscRange;       // Hz per unit of pitch modulation; 0 = own frequency
  QSingle OscCenterFreq;     // NotePitch[trunc(AuxOscCenter)]
  QSingle AuxOscCenter;      // key at which the oscillator plays OscCenterFreq
  QSingle AuxOscTracking;    // 1 = one octave per 12 keys
  QSingle OscPitchOffset;    // AuxOscSemitone + AuxOscDetune - AuxOscCenter
  QSingle OscPitchScale;     // AuxOscTracking / 12
  QSingle AuxOscLevel;
  QSingle AuxOscMix;         // -1..1 between the two filters of the pair
  QSingle AuxOscDCFilter;
  QSingle OscDCCoef;         // ScaleToOversampleBase(Oversample, AuxOscDCFilter)
  QSingle AuxOscMorph;       // self-feedback amount
  QSingle OscFeedbackScale;
  QSingle AuxOscPW;          // phase offset of the second sine, half cycles
  QSingle AuxOscSync;        // hard-sync rate as a multiple of the key frequency
  QSingle AuxOscSawShape;
  QSingle AuxOscSawSigma1;
  QSingle AuxOscSawSigma2;
  QSingle AuxOscFMLevel1;
  QInteger AuxOscFMInput1;   // 0 none, 5..8 output of oscillator 1..4
  // Sample oscillator.
  QSingle SampleFilterA1, SampleFilterA2;  // anti-alias section 1 feedback
  QSingle SampleFilterB1, SampleFilterB2;  // anti-alias section 2 feedback
  QSingle SampleFilterGain;
  QSingle SampleOscLevel;
  QSingle SampleFileRate;
  QWord SampleOscLoop;
  QDouble SampleEnd;         // frames of the sample, 0 when none
  QDouble SampleLoopLength;  // frames jumped back at the end (0 without loop)
  QDouble SampleStep;        // sample frames per Hz and sub-step
  QPointer SampleRead;       // frame 0 of the slot's data, or the zero block
  QPointer SampleData;       // the slot's sample buffer, nil when empty
  // Noise and filter.
  QSingle NoiseMix;
  QSingle FilterCutoff;      // Hz
  QSingle FilterVelocity;
  QSingle FilterRange;       // Hz per unit of cutoff modulation; 0 = tracked cutoff
  QSingle FilterCenter;
  QSingle FilterTracking;
  QSingle FilterTrackScale;  // FilterTracking / 12
  QSingle FilterReso;
  QSingle FilterGain;
  QSingle FilterQompensate;
  QSingle FilterDrive;
  QSingle FilterPole0, FilterPole1, FilterPole2, FilterPole3, FilterPole4;
  QSingle FilterLevel;
  QSingle FilterPan;
  QSingle FilterPole1Init;
  QWord FilterType;
  QWord FilterRangeMask;     // -1 where FilterRange is 0
  QWord FilterPostFeed;
  QWord FilterDeclick;
  QOffset SaturationTable;   // tanh table, arena offset in floats
  QSingle SaturationLimit;
  QSingle SaturationScale;
  // LFOs.
  QSingle LfoRate;           // Hz, or whole notes per cycle when clocked
  QSingle LfoSpeed;          // LfoRate, or 1 / LfoRate (0 for 0) when clocked
  QSingle LfoLevel;
  QSingle LfoRandom;
  QSingle LfoMin, LfoMax;
  QSingle LfoOffset;
  QSingle LfoSmooth;
  QSingle LfoFadeIn;         // seconds
  QSingle PartLfoStep;
  QSingle PartLfoPhase;
  QWord LfoShape;            // 0..24
  QWord LfoClocked;
  QWord LfoQuantize;         // 0..8191
  QWord LfoQuantizeMask;     // LfoQuantize >> 3
  QWord LfoStartPhase;
  QWord VoiceLfo;            // -1: the voice's own phase; 0: PartLfoPhase
  QOffset LfoTable;          // arena offset in floats
  // Envelopes: row s = segment s, lane = envelope.
  QSingle EnvTime[EnvRows];  // seconds; negative holds the segment
  QSingle EnvRate[EnvRows];
  QSingle EnvLevel[EnvRows];
  QWord EnvCurve[EnvRows];   // 0..21
  QOffset EnvTable[EnvRows];  // arena offsets in floats
  QInteger EnvStep[EnvRows];  // jump in bytes of a row: 16 next, 0 stay, < 0 back
  QWord EnvRetrigger;
  QWord EnvDeclick;
  QSingle AuxOscModAmount;   // envelope l to oscillator l pitch
  QSingle FilterModAmount;   // envelope l to filter l cutoff
  // Modulation matrices.
  alignas(16) int32_t ModSource[ModSlots];
  alignas(16) int32_t ModDest[ModSlots];
  alignas(16) float ModAmount[ModSlots];
  alignas(16) int32_t MidiModSource[ModSlots];
  alignas(16) int32_t MidiModDest[ModSlots];
  alignas(16) float MidiModAmount[ModSlots];
  // Rate-derived values (R = engine rate, twice SampleRate when oversampling).
  QSingle InvEngineRate;     // 1 / R
  QSingle PhaseScale;        // 2^32 / R
  QSingle TickSeconds;       // (TickReload + 1) / SampleRate
  QSingle TickMilliseconds;
  QSingle CutoffScale;       // 4 / R
  QSingle EngineRate;        // R
  QSingle BaseRatio;         // OversampleBase / R
  // Part state.
  QSingle MixOut;            // lanes 0, 1 first sub-sample, 2, 3 second
  QSingle DCState;
  QSingle DCCoef;
  QSingle NoteLow, NoteHigh;
  QSingle VelocityLow, VelocityHigh;
  // Delays: lanes 0, 1 first delay L, R; lanes 2, 3 second delay.
  alignas(16) float DelayTimeL;
  float DelayTimeR, AuxDelayTimeL, AuxDelayTimeR;
  alignas(16) float DelayFeedbackL;
  float DelayFeedbackR, AuxDelayFeedbackL, AuxDelayFeedbackR;
  QSingle DelayOut;
  QWord DelayClocked;
  TVoiceProc SampleOscSampleProc;
  TVoiceProc SampleOscTickProc;
  uint32_t TickReload;       // voice tick countdown reload
  uint32_t PartLfoCountdown;
  uint32_t Declicker;        // voice restart rule 0..3
  uint32_t Oversample;       // 1: voices run at twice the sample rate
  uint32_t Upsample;         // sample-oscillator sub-steps per engine frame
  uint32_t SampleFilter;     // 0..3: one to four anti-alias passes
  uint32_t AuxOscFMMode;     // 1 when any AuxOscFMInput1 is nonzero
  int32_t ModLastGroup, MidiModLastGroup;  // first slot of the last group to run
  int32_t VolumeModSource;
  int32_t PlayNote;          // note held permanently, -1 none
  float Volume;
  float VolumeVelocity;
  float VolumeModAmount;
  float DCBase;              // DC blocker coefficient at RealSampleBase
  float Randomizator;
  uint32_t ModGroupOn[4], MidiModGroupOn[4];
  XDelay* DelayObject;       // the delay while its routines are installed
  TPatchProc DelayBlockProc;
  TDelaySampleProc DelaySampleProc;
  float DelayWet, AuxDelayWet, DelayDry, AuxDelayDry, DelayDamp, AuxDelayDamp, DelayStereoWidth,
      AuxDelayStereoWidth, DelayInput, AuxDelayInput, DelayMix, AuxDelayMix, DelayRouting;
  int32_t Sustain;
  alignas(16) float CtrlValue[PatchCtrlCount];
  alignas(16) float CtrlScale[PatchCtrlCount];
  alignas(16) float CtrlOffset[PatchCtrlCount];
  alignas(16) float CtrlMin[PatchCtrlCount];
  alignas(16) float CtrlMax[PatchCtrlCount];
  // InitPatch clears everything above; the references below survive it.
  PXSynthWork Work;          // the arena's work record
  XGlobalMemory* Memory;     // the arena
  XDelay* Delay;             // the delay object
  QPointer DelayLines;       // four lines of DelayLineFrames Singles
  int32_t DelayLineLength;   // frames each of DelayLines holds (0 before AllocDelayLines)
  XPatchStrings* Strings;    // texts the patch owns
  int32_t LastVoice;         // highest voice index in use, -1 none
  PXPatchWork Voices[PatchVoiceCount];

  static void* operator new(std::size_t) = delete;  // arena only
  static void* operator new[](std::size_t) = delete;
};
static_assert(std::is_trivially_copyable_v<XPatch> && std::is_standard_layout_v<XPatch>);
static_assert(alignof(XPatch) == 16 && sizeof(XPatch) % 16 == 0);

struct alignas(16) XPatchWork {
  QSingle KeyNote;
  QWord OscStep;             // phase increment per engine frame
  QWord OscPhase;            // 2^32 = one cycle
  QWord SyncStep, SyncPhase;
  QSingle OscFreq;           // Hz before modulation
  QSingle KeyFreq;           // key frequency without transposition
  QSingle OscPitchMod;
  QSingle OscKeyFactor;
  QSingle OscOut;
  QSingle OscLevelMod, OscMixMod, OscMorphMod, OscPWMod, OscSyncMod;
  QSingle OscIntegrator;
  QSingle OscSawShapeMod, OscSigma1Mod, OscSigma2Mod;
  QSingle OscFeedback1, OscFeedback2;
  QSingle OscBias;
  QSingle OscDCState;
  QSingle OscGain;
  QSingle OscFeedbackAmount;
  QOffset OscFMSource;       // arena byte offset of each lane's phase-modulation input
  QDouble SampleInc;         // frames per sub-step
  QDouble SamplePos;
  QSingle SampleLevelMod;
  QSingle SampleOut;
  QSingle SampleZ1a[4], SampleZ2a[4], SampleZ1b[4], SampleZ2b[4];  // pass x lane
  QSingle NoiseMixMod;
  QSingle FilterG, FilterK, FilterH, FilterA;
  QSingle FilterS1, FilterS2, FilterS3, FilterS4;
  QSingle FilterFbLow;
  QSingle FilterKeyFactor;
  QSingle CutoffMod;
  QSingle CutoffVelocity;
  QSingle ResoMod, GainMod, QompensateMod, LevelMod, PanMod;
  QSingle LfoStep, LfoPhase, LfoRateMod, LfoFade, LfoFadeStep, LfoSmoothState, LfoHold, LfoOut,
      LfoOutMW, LfoOutPressure;
  QSingle EnvSegRate, EnvInc, EnvPos, EnvRateMod, EnvDelta, EnvStart, EnvOut, EnvOutMW,
      EnvOutPressure;
  QInteger EnvSegment;       // segment x 16; lane 3 is the voice state
  QOffset EnvShape;          // curve table of the current segment (floats)
  QSingle EnvPitchLast, EnvCutoffLast;
  alignas(16) uint32_t ModSrcOffset[ModSlots];
  alignas(16) uint32_t ModDstOffset[ModSlots];
  alignas(16) float ModOut[ModSlots];
  alignas(16) uint32_t MidiSrcOffset[ModSlots];
  alignas(16) uint32_t MidiDstOffset[ModSlots];
  alignas(16) float MidiOut[ModSlots];
  QWord ZoneMask;            // -1 where the key and velocity zones hold the note
  uint32_t AmpSource;        // arena offset of the amplitude source
  uint32_t TickCountdown;
  uint32_t LegatoMask;
  float KeyFollow, KeyTrack, PitchFollow, VelocityValue, ReleaseVelocity;
  float FiltersCutoffMod, FiltersResoMod, PitchMod, VolumeMod;
  float VelocityGain;
  float VoidDest;            // where destinations that modulate nothing land
  int32_t SustainHeld;
  int32_t Age;
  int32_t Note, Velocity;
  int32_t StackNote, StackVelocity;  // mono note stack, 255 = none
  PXPatch Patch;

  static void* operator new(std::size_t) = delete;  // arena only
  static void* operator new[](std::size_t) = delete;
};
static_assert(std::is_trivially_copyable_v<XPatchWork> && std::is_standard_layout_v<XPatchWork>);
static_assert(alignof(XPatchWork) == 16 && sizeof(XPatchWork) % 16 == 0);

constexpr int32_t VoiceIdle = 80;
constexpr int32_t VoiceReleased = 64;
inline int32_t VoiceState(const XPatchWork& voice) { return voice.EnvSegment[3]; }

// 32 bytes of zero Singles; an empty slot's SampleRead points 8 bytes in, so
// that every interpolator read around position 0 gives 0.
extern const float SampleZeroBlock[8];
inline void* EmptySampleRead() { return const_cast<float*>(SampleZeroBlock + 2); }

// Routines of the sample unit that the patch routines
// call.  Each unit sets its entries when it is brought into the engine; an
// entry left empty means the unit is absent and the call is skipped (the
// fields it would have written keep their values).
struct TPatchRoutines {
  void (*ReleaseOscSample)(PXPatch patch, int32_t slot) = nullptr;  // slot 1..4
};
extern TPatchRoutines PatchRoutines;

// A patch record from the arena with its strings object: Memory set,
// LastVoice -1, everything else zero (InitPatch gives the defaults).
PXPatch NewPatchRecord(XGlobalMemory& memory);
// A voice record from the arena (InitVoice makes it idle).
PXPatchWork NewVoiceRecord(XGlobalMemory& memory);

// All defaults; releases the slots' samples first; clearRandomizer also
// empties the randomizer lines.
void InitPatch(PXPatch patch, bool clearRandomizer);
// EnvStep from stages (the file's unit) to bytes of a row, then UpdatePatch.
void FinishPatchLoad(PXPatch patch);
// Every parameter-derived value, then UpdateOscFlags.
void UpdatePatch(PXPatch patch);
void UpdateOscFlags(PXPatch patch);
// Every rate-derived value (SampleRate 0 becomes 44100), then
// SetAntiAliasFilter with the engine rate.
void PreparePatchRate(PXPatch patch);
// 4-pole Butterworth low-pass at AntiAliasCutoff(fs) for fs = Upsample x
// engineRate (bilinear transform, prewarped at the corner), as two biquads
// with numerator 1, 2, 1 and damping 0.765367 and 1.847759.
void SetAntiAliasFilter(PXPatch patch, double engineRate);
// The corner in Hz: AntiAliasCorner (20 kHz) while it lies below fs / 2,
// else 0.45 fs (sub-step rates below 40 kHz).
constexpr double AntiAliasCorner = 20000.0;
double AntiAliasCutoff(double subStepRate);
void PreparePatchCoefficients(PXPatch patch);
void SelectDelayRoutines(PXPatch patch);
void ResetPatchDelay(PXPatch patch, bool recreate);

// Restarts the random source of the voice seeds (InitVoice) from seed, so
// that a test's renders are reproducible.  Engine locked or not yet running.
void SeedVoiceRandom(uint32_t seed);

// Clears and seeds a voice (random phases, the arena's noise lanes) and
// leaves it idle with its modulation routed.
void InitVoice(PXPatch patch, PXPatchWork voice);

// Modulation routing: byte offsets from the arena base of each code's
// Single (codes as the patch file stores them: sources 1..62, 65535 the
// constant 1.0, -1..-130 the controllers; destinations 1..80).  The tables
// hold voice field positions (work record positions for sources 47..62) and
// are filled once at engine start.  The voice's Patch and the patch's Memory
// must be set.
constexpr int MultiParamCodes = 9;   // codes 0..8
constexpr int ModSourceCodes = 63;   // codes 0..62
constexpr int ModDestCodes = 81;     // codes 0..80
constexpr int32_t ModSourceConstant = 65535;
constexpr int32_t ModDestVoid = 65535;
extern uint32_t MultiParamTable[MultiParamCodes];
extern uint32_t ModSourceTable[ModSourceCodes];
extern uint32_t ModDestTable[ModDestCodes];
void BuildParamTables();

void RouteVoiceModulation(PXPatchWork voice);
uint32_t MultiParamOffset(PXPatchWork voice, int32_t code);
uint32_t ModSourceOffset(PXPatchWork voice, int32_t code);
uint32_t ModDestOffset(PXPatchWork voice, int32_t code);
// Removes a slot's contribution from the Single at a nonzero offset and
// clears the contribution.
void ApplyModDelta(PXPatch patch, uint32_t offset, float& contribution);
