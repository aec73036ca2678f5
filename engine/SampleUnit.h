// WAV samples: the loader of the sample oscillator's files and the
// reference-counted sharing of their buffers.
//
// A loaded sample (XSample, engine/PluginUnit.h) is one channel of one WAV
// file converted to Singles in [-1, 1] (PCM) or as stored (float), in a
// zero-filled, 16-byte-aligned buffer of Frames + 5 Singles:
//
//   index 0, 1                   copies of frames Frames - 2, Frames - 1
//   index 2 .. Frames + 1        frames 0 .. Frames - 1
//   index Frames + 2 .. + 4      copies of frames 0, 1, 2
//
// so an interpolator reading two frames before or three after any position
// stays inside the block (the oscillator rewrites the guards for its loop
// mode).  The value handed out is the address of index 0 (XSample.Data).
//
// Sharing: the effect object's Samples list holds every live sample.  A
// request for a file name (compared ignoring ASCII case) and a channel
// reuses the first sample of that name whose Channel is 0 (a mono file
// serves every request) or the wanted channel, and raises its RefCount;
// ReleaseSample lowers it and frees the sample at 0.
//
// File format: RIFF "WAVE" with a "fmt " chunk followed (not necessarily
// directly) by a "data" chunk; the RIFF size field is not trusted.  Chunks
// are walked by their sizes with the RIFF pad byte after an odd size; a
// size of 0 or above 2^31 - 1 ends the walk.  Converted: format tag 1 (PCM)
// with 8-bit unsigned, 16-, 24- or 32-bit signed little-endian samples,
// divided by 127, 32767, 8388607 and 2147483647 (8-bit: value - 128
// first), and tag 3 (IEEE float) with 32-bit Singles or 64-bit Doubles
// rounded to Singles, a value no Single holds (NaN, infinite, too large)
// giving 0.  Bits per sample that are not a multiple of 8 sit in the next
// whole byte count, as RIFF stores them.  Frames follow each other at
// channels x bytes per sample.  Loaded as silence of the file's length:
// any other odd format tag, PCM above 32 bits, float samples above 32 bits
// other than 64.  Every offset and size is 64-bit and bounded by the real
// size of the file, so a lying header can neither over-read nor allocate
// more than the file holds: a "data" chunk that claims more bytes than the
// file has (a 2^32 - 1 placeholder of a streamed file included) yields the
// whole frames that are there.  Refused with ESampleError: even format tags
// (WAVE_FORMAT_EXTENSIBLE, compressed data), float samples under 32 bits,
// 0 channels, a rate below 1, fewer than 8 bits, a "fmt " chunk under 16
// bytes, a "data" size of 0, a name that is not a regular file.
//
// Threads: loading and releasing run on the GUI thread while the engine is
// locked; the renderer only reads the buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/PatchUnit.h"
#include "engine/PluginUnit.h"

using TSampleList = std::vector<std::unique_ptr<XSample>>;

// "Invalid sample file:\r\r" + the file name.
std::string SampleErrorText(const std::string& fileName);

// A file that cannot be opened or is not a WAV file this loader reads.
class ESampleError : public std::runtime_error {
 public:
  explicit ESampleError(const std::string& fileName)
      : std::runtime_error(SampleErrorText(fileName)), FileName(fileName) {}
  std::string FileName;
};

// The error box "Invalid sample file:\r\r" + file name (caption "Error").
void ShowSampleError(const std::string& fileName);

// 2 for a channel request of 2 or 4 (slots 2 and 4 play the right channel
// of a stereo file), else 1.
int32_t WantedSampleChannel(int32_t request);

// Reads channel `wanted` (1 first, 2 second; ignored for a mono file) of
// the WAV file into a new sample with RefCount 1 that is in no list.
// Raises ESampleError for every fault of opening, format or allocation.
std::unique_ptr<XSample> ReadSampleFile(const std::string& fileName, int32_t wanted);

// The buffer (XSample.Data) of the shared or newly loaded sample, or nil.
// Frames and rate are the sample's; both 0 when the result is nil.  An
// empty name gives nil silently; any other failure shows ShowSampleError
// and gives nil, and leaves nothing in the list.  Raises nothing itself
// (only the installed message box could).
float* LoadSample(TSampleList& samples, const std::string& fileName, int32_t request,
                  int32_t& frames, int32_t& rate);
float* LoadSample(XPlugin& effect, const std::string& fileName, int32_t request, int32_t& frames,
                  int32_t& rate);

// Lowers the RefCount of the sample whose Data is the address and frees it
// (buffer, record, list entry) when the count reaches 0 or less.  Nil or an
// address no sample has: nothing.
void ReleaseSample(TSampleList& samples, const void* data);
void ReleaseSample(XPlugin& effect, const void* data);

// The effect object of the engine that owns an arena.  The arena knows its
// engine only as XSynthesizer*, whose definition this unit cannot see; the
// engine unit gives the up-cast to its XPlugin base.
using TSampleOwnerFunc = XPlugin* (*)(XSynthesizer* owner);

// Makes the patch routines release slots through ReleaseOscSample, finding
// the engine with ownerOf.
void InstallSampleRoutines(TSampleOwnerFunc ownerOf);

// Slot 1..4 (other values: nothing).  When the patch has its work record
// and the owner's effect object is known, ReleaseSample on the slot's
// SampleData; in every case the slot's SampleData becomes nil.
void ReleaseOscSample(PXPatch patch, int32_t slot);
