// A VST 2 instrument for the host's tests that sounds without MIDI: from
// its first processReplacing on it writes 0.5 sin(2 pi 440 t) into every
// output, t counted in frames of the rate the host gave with
// effSetSampleRate (44100 until then).  No editor, no chunks.
#include <cmath>
#include <cstring>

#include "plugin/VstTypes.h"

namespace {

AEffect Effect;
double Rate = 44100;
double Phase = 0;  // in cycles, 0 .. 1

VstIntPtr Dispatcher(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float opt) {
  if (opcode == effSetSampleRate && opt > 0) Rate = opt;
  return 0;
}

void ProcessReplacing(AEffect* effect, float**, float** outputs, VstInt32 frames) {
  for (VstInt32 i = 0; i < frames; ++i) {
    const float v = float(0.5 * std::sin(2.0 * M_PI * Phase));
    Phase += 440.0 / Rate;
    if (Phase >= 1) Phase -= 1;
    for (int c = 0; c < effect->numOutputs; ++c) outputs[c][i] = v;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) AEffect* TestPluginEntry(TAudioMasterCallback) {
  std::memset(&Effect, 0, sizeof(Effect));
  Effect.magic = kEffectMagic;
  Effect.dispatcher = Dispatcher;
  Effect.processReplacing = ProcessReplacing;
  Effect.numInputs = 0;
  Effect.numOutputs = 2;
  Effect.flags = effFlagsCanReplacing | effFlagsIsSynth;
  Effect.uniqueID = FourCharCode('T', 'o', 'n', 'e');
  Rate = 44100;
  Phase = 0;
  return &Effect;
}
