// A small VST 2 instrument for the host's tests.  It records every
// dispatcher call it receives, one line per call ("<opcode> <index>
// <value>", plus the event bytes for effProcessEvents and "editopen <ptr>"),
// in the tests' "plugin-calls.log" (TestPluginFiles.h).  The word in
// "plugin-mode", read at each entry call, chooses a behaviour:
//   nil       the entry returns nil
//   badmagic  the effect record's magic is not "VstP"
//   nochunks  no program chunks
//   wide      12 inputs and 12 outputs (more than the host's limits)
//   selftuned like many instruments: the rate comes from the host's
//             audioMasterGetSampleRate answer while the entry runs
//             ("created rate <r> block <b>" is logged with the
//             audioMasterGetBlockSize answer), later effSetSampleRate calls
//             are ignored, and a held note plays a sine of 0.25 at its
//             equal-tempered pitch (note 69 = 440 Hz)
// The chunk is a text kept by the plug-in ("state-<n>" after n effSetChunk
// calls, or what was set).  processReplacing writes a square wave of 0.25
// at 100 Hz into every output while a note is held.  effEditOpen makes a
// red X11 window of 400 x 300 inside the given parent.
#include <X11/Xlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/VstTypes.h"
#include "tests/host/TestPluginFiles.h"

namespace {

AEffect Effect;
TAudioMasterCallback Host = nullptr;
std::string Chunk = "initial-state";
ERect Rect{0, 0, 300, 400};
int Note = -1;
double Phase = 0;
float Rate = 44100;
bool SelfTuned = false;
Display* EditorDisplay = nullptr;
Window EditorWindow = 0;

void Log(const std::string& line) {
  const std::string path = HostTestFile("plugin-calls.log");
  if (path.empty()) return;
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// The first word of the mode file; empty when there is none.
std::string Mode() {
  const std::string path = HostTestFile("plugin-mode");
  char word[64] = "";
  if (FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "r")) {
    if (std::fscanf(f, "%63s", word) != 1) word[0] = '\0';
    std::fclose(f);
  }
  return word;
}

void OpenEditor(void* parent) {
  EditorDisplay = XOpenDisplay(nullptr);
  if (!EditorDisplay || !parent) return;
  const int screen = DefaultScreen(EditorDisplay);
  XColor red{};
  red.red = 0xFFFF;
  red.flags = DoRed | DoGreen | DoBlue;
  XAllocColor(EditorDisplay, DefaultColormap(EditorDisplay, screen), &red);
  EditorWindow = XCreateSimpleWindow(EditorDisplay, Window(reinterpret_cast<uintptr_t>(parent)),
                                     0, 0, 400, 300, 0, 0, red.pixel);
  XMapWindow(EditorDisplay, EditorWindow);
  XFlush(EditorDisplay);
}

void CloseEditor() {
  if (EditorDisplay) {
    if (EditorWindow) XDestroyWindow(EditorDisplay, EditorWindow);
    XCloseDisplay(EditorDisplay);
  }
  EditorDisplay = nullptr;
  EditorWindow = 0;
}

VstIntPtr Dispatcher(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt) {
  char line[256];
  std::snprintf(line, sizeof(line), "%d %d %ld", opcode, index, long(value));
  switch (opcode) {
    case effSetSampleRate:
      if (!SelfTuned) Rate = opt;
      std::snprintf(line, sizeof(line), "%d %d %ld %g", opcode, index, long(value), double(opt));
      break;
    case effProcessEvents: {
      auto* events = static_cast<VstEvents*>(ptr);
      for (int i = 0; events && i < events->numEvents; ++i) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(events->events[i]);
        int32_t type, size, delta;
        std::memcpy(&type, bytes, 4);
        std::memcpy(&size, bytes + 4, 4);
        std::memcpy(&delta, bytes + 8, 4);
        std::snprintf(line, sizeof(line), "%d events %d type %d size %d delta %d midi %d %d %d",
                      opcode, events->numEvents, type, size, delta, bytes[24], bytes[25],
                      bytes[26]);
        if ((bytes[24] & 0xF0) == 0x90 && bytes[26] > 0) Note = bytes[25];
        if ((bytes[24] & 0xF0) == 0x80 || ((bytes[24] & 0xF0) == 0x90 && bytes[26] == 0)) Note = -1;
      }
      break;
    }
    case effGetEffectName:
      CopyHostText(static_cast<char*>(ptr), "Test Synth", kVstMaxEffectNameLen);
      Log(line);
      return 1;
    case effGetVendorString:
      CopyHostText(static_cast<char*>(ptr), "Test Vendor", kVstMaxVendorStrLen);
      Log(line);
      return 1;
    case effEditGetRect:
      if (ptr) *static_cast<ERect**>(ptr) = &Rect;
      Log(line);
      return 1;
    case effEditOpen:
      std::snprintf(line, sizeof(line), "%d editopen %s", opcode, ptr ? "window" : "nil");
      OpenEditor(ptr);
      Log(line);
      return 1;
    case effEditClose:
      CloseEditor();
      break;
    case effGetChunk:
      if (ptr) *static_cast<void**>(ptr) = Chunk.data();
      Log(line);
      return VstIntPtr(Chunk.size());
    case effSetChunk:
      if (ptr && value > 0) Chunk.assign(static_cast<const char*>(ptr), std::size_t(value));
      std::snprintf(line, sizeof(line), "%d %d %ld %s", opcode, index, long(value), Chunk.c_str());
      break;
    case effClose:
      CloseEditor();
      break;
    default:
      break;
  }
  Log(line);
  return 0;
}

void ProcessReplacing(AEffect* effect, float** inputs, float** outputs, VstInt32 frames) {
  static bool logged = false;
  if (!logged) {
    logged = true;
    Log("process");
  }
  float sum = 0;
  for (int c = 0; c < effect->numInputs; ++c)
    for (int i = 0; i < frames; ++i) sum += inputs[c][i];
  const double pitch = SelfTuned ? 440.0 * std::pow(2.0, (Note - 69) / 12.0) : 100.0;
  for (int i = 0; i < frames; ++i) {
    float v = 0;
    if (Note >= 0) {
      Phase += pitch / Rate;
      if (Phase >= 1) Phase -= 1;
      if (SelfTuned)
        v = float(0.25 * std::sin(2 * M_PI * Phase));
      else
        v = Phase < 0.5 ? 0.25f : -0.25f;
    }
    for (int c = 0; c < effect->numOutputs; ++c) outputs[c][i] = v + 0 * sum;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) AEffect* TestPluginEntry(
    TAudioMasterCallback host) {
  Host = host;
  const std::string mode = Mode();
  Log("entry " + mode);
  if (mode == "nil") return nullptr;
  std::memset(&Effect, 0, sizeof(Effect));
  Effect.magic = mode == "badmagic" ? 0 : kEffectMagic;
  Effect.dispatcher = Dispatcher;
  Effect.processReplacing = ProcessReplacing;
  Effect.numInputs = mode == "wide" ? 12 : 0;
  Effect.numOutputs = mode == "wide" ? 12 : 2;
  Effect.flags = effFlagsHasEditor | effFlagsCanReplacing | effFlagsIsSynth;
  if (mode != "nochunks") Effect.flags |= effFlagsProgramChunks;
  Effect.uniqueID = FourCharCode('T', 'e', 's', 't');
  Note = -1;
  Chunk = "initial-state";
  Rate = 44100;
  Phase = 0;
  SelfTuned = mode == "selftuned";
  if (SelfTuned) {
    const VstIntPtr rate = host(nullptr, audioMasterGetSampleRate, 0, 0, nullptr, 0.0f);
    const VstIntPtr block = host(nullptr, audioMasterGetBlockSize, 0, 0, nullptr, 0.0f);
    Log("created rate " + std::to_string(long(rate)) + " block " + std::to_string(long(block)));
    // Like the instruments it stands for: no answer means 44.1 kHz.
    if (rate > 0) Rate = float(rate);
  }
  return &Effect;
}
