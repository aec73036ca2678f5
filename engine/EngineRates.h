// The sample rates the engine renders (a header of constants only, for the
// engine server's block and the plug-in as well).
#pragma once

// The engine rates the engine renders; others are refused (the previous
// rate stays).  The lowest is the lowest rate in common audio use: there the
// control period is still 24 frames, a delay line of the back ends' least
// length (8192 frames) still holds the whole 1-second delay time, and the
// one-pole coefficients derived from in-range patch values stay below 1 with
// the default reference rates.  The highest is what the shared block of the
// engine server carries.
inline constexpr float MinEngineSampleRate = 8000.0f;
inline constexpr float MaxEngineSampleRate = 768000.0f;
constexpr bool IsEngineSampleRate(float rate) {
  return rate >= MinEngineSampleRate && rate <= MaxEngineSampleRate;  // false for NaN
}
