// The standalone build's reduced effect base classes and event records.
//
// Morlix64 runs its engine without a VST host, yet the engine object
// (XPlugin, XSynthesizer) and the editor base (XInterface) keep the shape
// of a VST 2 effect.  These classes give them just what they use: the
// block size, the editor field and the effect name, the effect's texts,
// and an editor base with its rectangle.  They live in namespace Reduced
// because the full VST 2 classes and records of the plug-in
// (plugin/DAudioEffect.h, plugin/VstTypes.h) carry the same names and the
// host sees both.
//
// Event records.  Inside Morlix64 the back ends hand MIDI to the engine as
// a Reduced::VstEvents list of Reduced::VstMidiEvent records: the 84-byte
// event keeps its status and data bytes at offset 12, and the list keeps
// its count at offset 0 and the event pointers after it (offset 8 on
// x86-64).  These records never reach a VST host.
//
// Ownership: the reduced AudioEffect does not own its Editor; the
// start-up routine frees the editor before the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Reduced {

constexpr int32_t kVstMidiType = 1;

// Characters of the text buffers the effect's texts are copied into
// (without the terminating zero); the sizes of the VST 2 interface.
constexpr std::size_t kMaxProgramNameLength = 24;
constexpr std::size_t kMaxEffectNameLength = 32;
constexpr std::size_t kMaxVendorLength = 64;
constexpr std::size_t kMaxProductLength = 64;

// Copies at most maxChars characters and a zero; nothing for a nil text.
void CopyEffectText(char* text, const std::string& value, std::size_t maxChars);

struct VstMidiEvent {
  int32_t type;  // kVstMidiType for a MIDI event
  int32_t byteSize;
  int32_t deltaFrames;
  uint8_t midiData[4];  // status, data 1, data 2, 0
  int32_t spare;
  uint8_t unused[64];
};

// numEvents pointers follow from events on; one is declared.
struct VstEvents {
  int32_t numEvents;
  VstMidiEvent* events[1];
};

struct ERect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};

static_assert(sizeof(VstMidiEvent) == 84);
static_assert(offsetof(VstMidiEvent, byteSize) == 4);
static_assert(offsetof(VstMidiEvent, deltaFrames) == 8);
static_assert(offsetof(VstMidiEvent, midiData) == 12);
static_assert(offsetof(VstMidiEvent, spare) == 16);
static_assert(offsetof(VstMidiEvent, unused) == 20);
#if MORLIX_BITS == 64
static_assert(offsetof(VstEvents, events) == 8 && sizeof(VstEvents) == 16);
#elif MORLIX_BITS == 32
static_assert(offsetof(VstEvents, events) == 4 && sizeof(VstEvents) == 8);
#else
#error "MORLIX_BITS must be 64 or 32"
#endif
static_assert(sizeof(ERect) == 8 && offsetof(ERect, right) == 6);

class AEffEditor;

class AudioEffect {
 public:
  AudioEffect() = default;
  virtual ~AudioEffect() = default;
  AudioEffect(const AudioEffect&) = delete;
  AudioEffect& operator=(const AudioEffect&) = delete;

  int32_t BlockSize = 0;
  AEffEditor* Editor = nullptr;  // not owned
  std::string EffectName;

  virtual void SetBlockSize(int32_t frames);
  // Buffers of kMaxEffectNameLength, kMaxProductLength and
  // kMaxProgramNameLength characters.
  bool GetEffectName(char* text);
  bool GetProductString(char* text);
  void GetProgramName(char* text);
};

class AudioEffectX : public AudioEffect {
 public:
  // A buffer of kMaxVendorLength characters.
  bool GetVendorString(char* text);
};

class AEffEditor {
 public:
  explicit AEffEditor(AudioEffect* /*effect*/) {}
  virtual ~AEffEditor() = default;
  AEffEditor(const AEffEditor&) = delete;
  AEffEditor& operator=(const AEffEditor&) = delete;

  ERect Rect{};

  // Points *rect at Rect (zeroed); 1.
  virtual int32_t GetRect(ERect** rect);
  virtual void Idle() {}
  virtual int32_t Open(void* /*parentWindow*/) { return 0; }
  virtual void Close() {}
  virtual void Update() {}
};

}  // namespace Reduced
