// The frames the server has rendered and the host has not taken yet.
//
// The server renders one block per exchange, of the frames the client
// asked for with the previous call; the host's next call may want more or
// fewer.  The queue carries the difference, so the host hears one
// continuous stream whatever its call sizes.  A ring of Capacity frames
// per channel, allocated once (Reserve); Append and Take allocate nothing
// and fit the audio thread.
#pragma once

#include <cstdint>
#include <vector>

class TFrameQueue {
 public:
  // Room for capacity frames of each of channels channels; empties it.
  void Reserve(int32_t channels, int32_t capacity);
  void Clear() { FStart = FSize = 0; }
  int32_t Size() const { return FSize; }
  int32_t Room() const { return FCapacity - FSize; }

  // Appends frames (at most Room ()) of sources[0 .. channels); a channel
  // the queue has and the sources lack is appended as silence.  Returns
  // the frames appended.
  int32_t Append(const float* const* sources, int32_t channels, int32_t frames);
  // Moves the oldest frames (at most Size ()) into outputs[0 .. channels)
  // (nil channels skipped) and drops them.  Returns the frames taken.
  int32_t Take(float* const* outputs, int32_t channels, int32_t frames);

 private:
  int32_t FChannels = 0;
  int32_t FCapacity = 0;
  int32_t FStart = 0;  // ring position of the oldest frame
  int32_t FSize = 0;
  std::vector<std::vector<float>> FRing;
};
