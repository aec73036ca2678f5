// The PortAudio back end ([Audio] Driver "Port" or "PortAudio"): the
// engine plays through a PortAudio stream with a callback, and MIDI comes
// from a PortMidi input.  Both libraries are loaded at run time by file
// name (PortApi.h), so the program starts without them.
//
// Library search.  The first existing file among the folders
// "/usr/local/lib/", "/usr/lib/", Debian's multiarch folder of this build
// ("/usr/lib/x86_64-linux-gnu/" or "/usr/lib/i386-linux-gnu/") and the
// program's own folder, for the configured name ([PortAudio] AudioLibrary,
// MidiLibrary) first, then, only when that name is the default
// "libportaudio.so" / "libportmidi.so" (or empty), for the versioned name
// Debian's run-time package installs ("libportaudio.so.2",
// "libportmidi.so.0"; the unversioned names come only with the development
// packages).  Any other configured name that exists nowhere is a missing
// library.
//
// Devices.  Each of [PortAudio] AudioDevice, InputDevice and MidiDevice is
// a decimal device number or a name.  Names are compared with the device's
// name trimmed of blanks and control characters, without regard to letter
// case: an audio device matches when its name equals the setting or ends
// with "(" + setting + ")" (PortAudio's ALSA names carry the ALSA device
// in brackets); a MIDI device only when its name equals the setting, and
// only input devices count.  A setting that names no device (a number
// included) leaves the default device of its kind, without a message.
// When one of the three keys is missing, or [PortAudio] Reset was set,
// the device dialog (ShowDeviceDialog) comes before the devices are
// resolved; Reset is deleted from the file when it is read.
//
// The stream: 32-bit float, non-interleaved, AudioBufferSize frames per
// callback, clipping off.  PortAudioCallback runs on PortAudio's thread:
// first one Pm_Read of at most MidiBufferSize events, each parsed as one
// message (ParsePortMidi, at frame offset 0), then the block as in the JACK back end
// (RenderDeviceBlock).  Nothing in it allocates or locks.
//
// Failures.  No PortAudio library, or a stream that does not open or start:
// the error and XPortAudio::Run returns false (the program ends without
// saving).  A stream failure says why: PortAudio's own text for its error,
// and for the open also the rate asked and the default rate of the
// stream's devices, which is where a mismatch shows (PortAudio's JACK
// devices run only at the server's rate):
//   "Error opening PortAudio stream: Invalid sample rate (rate asked
//   44100 Hz, device rate 48000 Hz)".
// No PortMidi library, no MIDI buffer, a MIDI input that does not open:
// the error, and audio runs without MIDI.  No MIDI device at all:
// audio runs without MIDI, without a message.
//
// Clean-up (the destructor): the stream is stopped and closed, PortAudio
// terminated and unloaded; then the MIDI input closed, PortMidi terminated
// and unloaded; then the base's buffers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/AudioUnit.h"
#include "audio/PortApi.h"

class XPortAudio : public XAudio {
 public:
  // Marks the back end as in use (PortAudioInUse).
  XPortAudio();
  ~XPortAudio() override;
  void ReadSettings(const TCustomIniFile& file) override;
  bool Run() override;
};

// [PortAudio] settings.
extern std::string PortAudioLibrary;    // AudioLibrary, "libportaudio.so"
extern std::string PortAudioDevice;     // AudioDevice: number or name; empty or "-": the default
extern std::string PortInputDevice;     // InputDevice, the same (used when [Audio] Inputs > 0)
extern int32_t PortAudioBufferSize;     // AudioBufferSize, frames per callback, 512
extern std::string PortMidiLibrary;     // MidiLibrary, "libportmidi.so"
extern std::string PortMidiDevice;      // MidiDevice: number or name; empty: the default; "-": none
extern int32_t PortMidiBufferSize;      // MidiBufferSize, events per read, 256
// Ranges the buffer sizes are held to.
constexpr int32_t MinPortAudioBufferSize = 16;
constexpr int32_t MaxPortAudioBufferSize = 16384;
constexpr int32_t MaxPortMidiBufferSize = 65536;

// Set when all three device keys were present and Reset was not: the
// device dialog is not shown.
extern bool PortSkipDialog;
// Set by XPortAudio's constructor; the editor then offers ResetPortAudio.
extern uint8_t PortAudioInUse;
// The configuration file ReadSettings read; ResetPortAudio and the device
// dialog write to it.
extern std::string PortConfigFile;

// The stream's channels: the input and output parameters of the open
// stream (channel count 0 when the stream has no input or no output).
extern PaStreamParameters PortInputParameters;
extern PaStreamParameters PortOutputParameters;
extern PaStream* PortStream;
extern PortMidiStream* PortMidiInput;

// The file to load for a library name: the search above (versioned stands
// in for configured when configured is empty or is versioned without its
// version: versioned = configured + "." + digits and dots); empty when none
// exists.  folders replaces the search folders when not empty (tests).
std::string FindPortLibrary(const std::string& configured, const std::string& versioned,
                            const std::vector<std::string>& folders = {});
// The search folders: "/usr/local/lib/", "/usr/lib/", the multiarch folder,
// the program's folder.
std::vector<std::string> PortLibraryFolders();
extern const char* const PortAudioVersionedName;  // "libportaudio.so.2"
extern const char* const PortMidiVersionedName;   // "libportmidi.so.0"

// False for an empty setting or "-", which leave the default device.
bool NamesDevice(const std::string& setting);
// True when every character is a digit 0 to 9.
bool IsDecimal(const std::string& text);
// The device name trimmed of blanks and control characters.
std::string TrimDeviceName(const char* name);
// The matching rules above on one device name.
bool AudioDeviceMatches(const char* deviceName, const std::string& setting);
bool MidiDeviceMatches(const char* deviceName, const std::string& setting);
// The device a setting chooses among names (index = device number; nil
// for a device without information, or for MIDI one that is no input):
// a number names its device, a name the first match; anything that names
// no device gives defaultDevice.  The setting is neither empty nor "-".
int32_t ChooseDevice(const std::string& setting, int32_t defaultDevice, const std::vector<const char*>& names,
                     bool midi);
// The names of PortAudio's devices, and of PortMidi's input devices (nil
// for the others), by device number.
std::vector<const char*> PortAudioDeviceNames();
std::vector<const char*> PortMidiInputNames();

// The device dialog: true when confirmed (the choice is stored), false
// when cancelled or when no dialog is available (no display): the
// configured or default devices are used.  The dialog is reached through
// a hook that the program sets where it has one.
using TDeviceDialogFunc = bool (*)();
void SetDeviceDialogHook(TDeviceDialogFunc hook);
bool ShowDeviceDialog();

// Writes [PortAudio] Reset=1 to the configuration file, so the next start
// shows the device dialog.
void ResetPortAudio();

// The text of a stream failure: message, then ": " and
// PortAudio's text for error (nothing when PortAudio has none, or for
// paNoError), then, when a device with information is given, in brackets
// the rate asked and each given device's default rate ("device rate"; the
// output's and the input's named apart when both are given and differ).
// Whole rates are written without decimals ("48000"), others with as many
// as they need ("22050.5").
std::string PortStreamError(const std::string& message, PaError error, double askedRate = 0,
                            const PaDeviceInfo* input = nullptr, const PaDeviceInfo* output = nullptr);

// Step 9 of the start: the MIDI input of MidiDevice, when PortMidi is
// bound (see above for the messages).  Called before the stream starts.
void OpenPortMidiInput();

// PortMidi's time stamps are milliseconds of its own clock, no frame
// offsets: the events of one read go to the engine at offset 0, before the
// block they arrived for.
int PortAudioCallback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                      PaStreamCallbackFlags status, void* user);
