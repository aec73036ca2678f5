/*
 * A fixed-size ring of float frames per channel. Reserve sizes it once. Append writes at the end
 * (FStart plus FSize, wrapping at FCapacity), and Take reads from FStart and advances it. FStart
 * and FSize are the only state that changes after Reserve. With zero capacity, both calls return 0
 * before any modulo is reached.
 */
#include "plugin/FrameQueue.h"

#include <algorithm>
#include <cstring>

void TFrameQueue::Reserve(int32_t channels, int32_t capacity) {
  FChannels = std::max(channels, int32_t{0});
  FCapacity = std::max(capacity, int32_t{0});
  FRing.assign(static_cast<std::size_t>(FChannels), std::vector<float>(static_cast<std::size_t>(FCapacity)));
  Clear();
}

int32_t TFrameQueue::Append(const float* const* sources, int32_t channels, int32_t frames) {
  frames = std::clamp(frames, int32_t{0}, Room());
  if (frames == 0) return 0;
  // Example: capacity 8, FStart 6, FSize 1 gives end 7; appending 3 frames writes 1 at position 7
  // and 2 at positions 0 and 1.
  const int32_t end = (FStart + FSize) % FCapacity;
  const int32_t first = std::min(frames, FCapacity - end);
  for (int32_t c = 0; c < FChannels; ++c) {
    float* ring = FRing[static_cast<std::size_t>(c)].data();
    // Channels the sources lack are written as silence, so every ring channel stays aligned with
    // FSize.
    const float* from = c < channels && sources ? sources[c] : nullptr;
    if (from) {
      std::memcpy(ring + end, from, sizeof(float) * static_cast<std::size_t>(first));
      std::memcpy(ring, from + first, sizeof(float) * static_cast<std::size_t>(frames - first));
    } else {
      std::memset(ring + end, 0, sizeof(float) * static_cast<std::size_t>(first));
      std::memset(ring, 0, sizeof(float) * static_cast<std::size_t>(frames - first));
    }
  }
  FSize += frames;
  return frames;
}

int32_t TFrameQueue::Take(float* const* outputs, int32_t channels, int32_t frames) {
  frames = std::clamp(frames, int32_t{0}, FSize);
  if (frames == 0) return 0;
  const int32_t first = std::min(frames, FCapacity - FStart);
  // Outputs beyond the queue's channels are left untouched for the caller to fill.
  for (int32_t c = 0; c < std::min(channels, FChannels); ++c) {
    float* to = outputs ? outputs[c] : nullptr;
    if (!to) continue;
    const float* ring = FRing[static_cast<std::size_t>(c)].data();
    std::memcpy(to, ring + FStart, sizeof(float) * static_cast<std::size_t>(first));
    std::memcpy(to + first, ring, sizeof(float) * static_cast<std::size_t>(frames - first));
  }
  FStart = (FStart + frames) % FCapacity;
  FSize -= frames;
  return frames;
}
