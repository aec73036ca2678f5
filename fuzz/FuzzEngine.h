// The fuzz targets' engine: one engine made through the embedding
// functions, and the check that what it renders is finite.
#pragma once

#include <cstdint>

#include "engine/EngineState.h"  // AllFinite
#include "embed/MorlixEmbed.h"
#include "fuzz/FuzzSupport.h"

// The process's engine, created (and opened) on first use at 44100 Hz.
TMorlixHandle FuzzEngine();

// Renders frames frames (blocks of 256) of the engine into left and right;
// fails unless every sample is finite.
void RenderFinite(TMorlixHandle engine, int32_t frames);
