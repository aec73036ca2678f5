// Patch files: the INI text that holds the complete sound of one part.
//
// A patch file holds every parameter of the patch record, the sample file
// of each sample slot and, optionally, the editor's randomizer ranges.
// Sections, in the order SavePatch writes them:
//   [Engine]                         Version ("1.1.0"), Build
//   [AuxOsc.n] [SampleOsc.n] [Noise.n] [Filter.n] [LFO.n] [Env.n]
//   [EnvMod.n]                       layer n = 1..4, lane n - 1
//   [ModMatrix.m] [MidiModMatrix.m]  slot m = 1..16
//   [Keyboard.n] [Voice] [Modules] [Delay] [Randomizer]
// Singles are written with FloatPattern, words as the signed decimal of
// their 32 bits, keys with a stage index as key "." stage.  Only
// Oversample, Upsample and AuxOscFMMode are written when they differ from
// the defaults; everything else is always written.  A sample file name
// whose stored form has a blank at either end (which the INI reader trims)
// is written between double quotes and read back without them.
//
// Files of the wider module format that related synthesizers write (their
// [Engine] Version is "1.0.2" or sorts after "1.1.0" byte-wise) are read as
// well: ReadModuleKeys maps their keys and codes onto this record.
//
// Safety.  Every value read is held to its range (PatchLimits.h) before
// anything derives from it.  A float text that is a number no Single holds ("nan", "inf",
// "1e40") keeps the default; text that is no number at all reads as 0.
// SavePatch writes through a temporary file renamed over the old one, so a
// failed save leaves the old file as it was and throws.
//
// Threads: GUI thread; callers that change a playing part's patch hold the
// engine lock around LoadPatch.
#pragma once

#include <cstdint>
#include <string>

#include "common/IniFile.h"
#include "engine/PatchLimits.h"
#include "engine/PatchUnit.h"
#include "engine/SampleUnit.h"

// The text of [Engine] Build; the engine start sets it to the program's
// build text.
extern std::string PatchBuildText;
inline constexpr const char* PatchFileVersion = "1.1.0";

// How LoadPatch finds the sample list of a patch's engine: through the
// owner of the patch's arena (patch->Work->Owner).  Without it, or when the
// owner gives no effect, the three-argument LoadPatch loads no samples.
void SetPatchSampleOwner(TSampleOwnerFunc ownerOf);

// True for the wider module format: "1.0.2", or a version that sorts after
// "1.1.0" in a byte-wise comparison.
bool IsModulePatchVersion(const std::string& version);

// Resets the patch to its defaults (randomizer lines too when the flag is
// set), stores the file name (made absolute against the current folder, as
// the load changes that folder), makes the file's folder the current folder,
// reads the file (a missing file reads as empty), limits the values and
// derives the run-time values, loads the samples and recreates the delay.
// A file that exists but cannot be read throws std::runtime_error after the
// reset; the patch then holds its defaults and nothing is derived.
void LoadPatch(PXPatch patch, const std::string& fileName, bool withRandomizer);
void LoadPatch(PXPatch patch, const std::string& fileName, bool withRandomizer,
               TSampleList* samples);

// Writes the patch; the randomizer lines when the flag is set (lines
// without "=" are skipped, the key is the text before the first "=").  A
// file whose [Test] DoNotSave is not 0 is left untouched.  The new text is
// built from empty, so no key of an earlier version survives.  Throws
// std::runtime_error when the file cannot be written (the old file stays).
void SavePatch(PXPatch patch, const std::string& fileName, bool withRandomizer);

// GetInteger of the key in the file's current section; a stored source 63
// becomes 65535 (the constant), a stored destination 81 becomes 65535 (no
// destination).  False when the key is missing (target unchanged).
bool GetModSource(TPatchFile& file, const std::string& key, int32_t& target, int32_t index = -1);
bool GetModDest(TPatchFile& file, const std::string& key, int32_t& target, int32_t index = -1);

// Maps the keys of the wider module format after the plain read.
// auxOsc / auxFilter: the oscillator / filter keys carry the "Aux" prefix;
// noise: the file's noise module is on.
void ReadModuleKeys(PXPatch patch, TPatchFile& file, bool auxOsc, bool auxFilter, bool noise);
// Code translations of the wider format (0 for codes without a match).
int32_t ModuleSourceCode(int32_t code);
int32_t ModuleDestCode(int32_t code);
uint32_t ModuleFilterType(uint32_t type);


// Float reading of patch files: the key's value when it is a finite Single;
// a number beyond the Single range (or NaN, infinite) keeps the target; text
// that is no number stores 0.  False when the key is missing.
bool GetPatchSingle(TPatchFile& file, const std::string& key, float& target, int32_t index = -1);
