// The part's two stereo delays, run as the four lanes of one vector:
// lane 0 first delay left, 1 first delay right, 2 second delay left,
// 3 second delay right.
//
// Per lane and frame, with input x (the voice mix (L, R, L, R) x 0.5):
//   in  = x LineInput + swap(DelayOut[n-1]) LineSerial   (serial: the second
//         delay's channels take the first delay's outputs of the last frame)
//   d   = max(t fs - 1, 1) frames, t = min(|time|, 1 s) (time / W when
//         clocked, W = whole notes per second), d = di + r
//   y   = line[n - di - 1] + (1 - r) (line[n - di] - y[n-1])  (all-pass
//         interpolated read)
//   z   = y + damp (z[n-1] - y)                          (one-pole damping)
//   line[n] = in + feedback z
//   w   = y (1 + width)/2 wet + swapLR(y) (1 - width)/2 wet
//   out = w / 2 + in dry;  DelayOut = out;  result = out LineMix.
//
// Line length.  Each line holds DelayLineLength frames, fixed when the part
// allocates the lines (DelayLineFrames at that moment, 96000 by default);
// the length used is min(fs, DelayLineLength) frames and the delay is held
// to at most that length minus 1 frame, so the two points read (di and
// di + 1 frames back, the older at most the slot about to be written) are
// always inside the line at any sample rate.  Up to 96 kHz that is the
// 1-second limit itself; above it the line is the limit.
//
// Threads: DelayBlockStart and DelaySample run on the audio thread inside
// the block; construction, Reset and UpdateParameters on the GUI thread
// while the engine is locked.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "common/CommonUnit.h"
#include "engine/PatchUnit.h"

struct alignas(16) XDelayWork {
  QSingle LineTime;     // seconds, or whole notes when clocked
  QSingle LineMaxTime;  // seconds, 1.0
  QSingle LineFeedback;
  QSingle LineDamp;
  QSingle LineDry;
  QSingle LineWetDirect;  // (1 + width) / 2 x wet
  QSingle LineWetCross;   // (1 - width) / 2 x wet
  QSingle LineInput;
  QSingle LineIn;      // this frame's line input
  QSingle LineSerial;  // (0, 0, DelayRouting, DelayRouting)
  QSingle LineMix;
  QSingle LineDampState;
  QSingle LineAllpassState;
  QOffset LineOffset;     // arena byte offset of each lane's line
  QInteger LineBytes;     // length used in bytes; 0 when there are no lines
  QInteger LineWritePos;  // write position in bytes
  QSingle LineMaxDelay;   // frames: the length used minus 1
};
using PXDelayWork = XDelayWork*;
static_assert(std::is_trivially_copyable_v<XDelayWork>);

class XDelay {
 public:
  // A delay for the patch, its work record 16-byte aligned on the heap,
  // then Reset.
  explicit XDelay(PXPatch owner);
  virtual ~XDelay();
  XDelay(const XDelay&) = delete;
  XDelay& operator=(const XDelay&) = delete;

  // Length from the sample rate, lines cleared, states zeroed, the patch's
  // DelayOut 0.
  void Reset();
  // The patch's delay parameters into the work record.
  void UpdateParameters();

  void* Block = nullptr;  // the raw heap block
  PXPatch Patch = nullptr;
  PXDelayWork Work = nullptr;
};

// The per-block parameter copy of the installed delay.
void DelayBlockStart(PXPatch patch);
// One frame of the four lanes (see above).  Without lines the input passes.
__m128 DelaySample(PXPatch patch, __m128 input);

// Four lines of DelayLineFrames Singles (held to 1..96000) for the patch,
// zero-filled; DelayLineLength records the frames.
void AllocDelayLines(PXPatch patch);
