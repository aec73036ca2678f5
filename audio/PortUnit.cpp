/*
 * Runs the engine through a PortAudio stream and feeds it MIDI from a PortMidi input. ReadSettings
 * fills the [PortAudio] globals, and Run then uses them in order: find and load the libraries,
 * pick devices, open the stream, open MIDI, size the engine and buffers, start the stream and
 * enter the main loop. PortAudioCallback reads only state that Run set up before Pa_StartStream:
 * the stream parameters, PortMidiInput, MidiEvents and the engine's buffers. The destructor undoes
 * all of this and resets every global, so a later instance starts from empty state.
 */
#include "audio/PortUnit.h"

#include <unistd.h>

#include <cxxabi.h>

#include <climits>
#include <cstdio>
#include <exception>
#include <new>

#include "audio/MidiInput.h"

std::string PortAudioLibrary = "libportaudio.so";
std::string PortAudioDevice;
std::string PortInputDevice;
int32_t PortAudioBufferSize = 512;
std::string PortMidiLibrary = "libportmidi.so";
std::string PortMidiDevice;
int32_t PortMidiBufferSize = 256;
bool PortSkipDialog = false;
uint8_t PortAudioInUse = 0;
std::string PortConfigFile;

// Shared with the callback, which takes its channel counts from these parameters; a count of 0
// means that side of the stream has no channels.
PaStreamParameters PortInputParameters{};
PaStreamParameters PortOutputParameters{};
PaStream* PortStream = nullptr;
PortMidiStream* PortMidiInput = nullptr;

const char* const PortAudioVersionedName = "libportaudio.so.2";
const char* const PortMidiVersionedName = "libportmidi.so.0";

namespace {

constexpr const char* kSection = "PortAudio";

// Record whether Pa_Initialize / Pm_Initialize succeeded, so the destructor calls the matching
// Terminate only after a successful initialise.
bool PaInitialized = false;
bool PmInitialized = false;
// MidiBufferSize events, read by the callback; allocated before the
// stream starts, freed after it stopped.
PmEvent* MidiEvents = nullptr;
// The number of events MidiEvents holds; it is the length given to Pm_Read and the bound of the
// parse loop, and stays 0 until the allocation succeeds.
int32_t MidiEventCapacity = 0;
// Null until SetDeviceDialogHook is called; with no hook ShowDeviceDialog returns false and the
// configured or default devices are used.
TDeviceDialogFunc DeviceDialogHook = nullptr;

#if defined(__x86_64__)
constexpr const char* kMultiarch = "x86_64-linux-gnu";
#elif defined(__i386__)
constexpr const char* kMultiarch = "i386-linux-gnu";
#else
#error "unsupported architecture"
#endif

// readlink does not write a terminating null, so the buffer keeps one byte spare and the length n
// is used instead. A failed or empty read gives "", and PortLibraryFolders then leaves out the
// program's folder.
std::string ProgramFolder() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return "";
  return ExtractFilePath(std::string(buffer, std::size_t(n)));
}

// For example, AudioBufferSize 8 becomes 16 and 20000 becomes 16384.
int32_t ClampSize(int32_t value, int32_t lo, int32_t hi) { return value < lo ? lo : (value > hi ? hi : value); }

// Deletes [PortAudio] Reset from the file itself: the caller's copy of the
// file is not written back.
void DeleteResetKey(const std::string& fileName) {
  if (fileName.empty()) return;
  try {
    // Works on a fresh copy read from disk, so only the Reset key changes in the file. Errors are
    // reported rather than thrown, and reading the settings goes on.
    TMemIniFile file(fileName);
    file.DeleteKey(kSection, "Reset");
    file.UpdateFile();
  } catch (const std::exception& e) {
    ShowAudioFileError(e);
  }
}

const PaDeviceInfo* DeviceInfo(PaDeviceIndex device) {
  // A negative index such as paNoDevice gives nullptr without a call into PortAudio.
  return device >= 0 ? PaApi.Pa_GetDeviceInfo(device) : nullptr;
}

// Step 6 and 7 of the start: a device with information sets the channel
// count (held to what the device has) and the parameters.
void SetStreamParameters(PaStreamParameters& p, PaDeviceIndex device, int32_t& channels, int deviceChannels) {
  // channels is the caller's own count, which is lowered here. With NumOutputs 8 and a device that
  // has 2 output channels, both the stream and NumOutputs get 2.
  if (deviceChannels < channels) channels = deviceChannels;
  p.device = device;
  p.channelCount = channels;
  p.sampleFormat = paFloat32 | paNonInterleaved;
  p.suggestedLatency = 0;
  p.hostApiSpecificStreamInfo = nullptr;
}

std::string RateText(double rate) {
  char text[32];
  // %.10g drops a zero fraction: 48000 prints as "48000" and 22050.5 as "22050.5".
  std::snprintf(text, sizeof text, "%.10g", rate);
  return text;
}

}  // namespace

std::string PortStreamError(const std::string& message, PaError error, double askedRate, const PaDeviceInfo* input,
                            const PaDeviceInfo* output) {
  std::string text = message;
  // The null check on Pa_GetErrorText keeps this usable while the table is empty.
  const char* reason = error != paNoError && PaApi.Pa_GetErrorText ? PaApi.Pa_GetErrorText(error) : nullptr;
  if (reason && reason[0]) text += std::string(": ") + reason;
  if (!input && !output) return text;
  text += " (rate asked " + RateText(askedRate) + " Hz";
  // The rates are compared exactly. Only when both devices are given and their rates differ are
  // they named apart; otherwise the single given device's rate is shown.
  if (input && output && input->defaultSampleRate != output->defaultSampleRate)
    text += ", output device rate " + RateText(output->defaultSampleRate) + " Hz, input device rate " +
            RateText(input->defaultSampleRate) + " Hz)";
  else
    text += ", device rate " + RateText((output ? output : input)->defaultSampleRate) + " Hz)";
  return text;
}

void OpenPortMidiInput() {
  // A missing library is reported only when MIDI is not switched off with "-".
  if (!PmLoaded()) {
    if (PortMidiDevice != "-") ShowAudioError("Error loading PortMIDI library");
    return;
  }
  if (PortMidiDevice == "-") return;
  const PmDeviceID fallback = PmApi.Pm_GetDefaultInputDeviceID();
  const PmDeviceID device =
      PortMidiDevice.empty() ? fallback : ChooseDevice(PortMidiDevice, fallback, PortMidiInputNames(), true);
  // Runs when neither a configured device nor a default one exists.
  if (device < 0) return;  // no MIDI device: audio without MIDI
  // Allocated here, on the GUI thread, so the callback never allocates. On any later failure the
  // buffer stays until the destructor frees it.
  MidiEvents = new (std::nothrow) PmEvent[std::size_t(PortMidiBufferSize)];
  if (!MidiEvents) {
    ShowAudioError("Not enough memory for PortMIDI buffer");
    return;
  }
  MidiEventCapacity = PortMidiBufferSize;
  PortMidiStream* stream = nullptr;
  if (PmApi.Pm_OpenInput(&stream, device, nullptr, PortMidiBufferSize, nullptr, nullptr) != pmNoError || !stream) {
    ShowAudioError("Error opening PortMIDI stream");
    return;
  }
  // Set only after a successful open, so on failure ReadPortMidi finds no input and does nothing.
  PortMidiInput = stream;
}

namespace {

void ReadPortMidi() {
  if (!PortMidiInput || !MidiEvents) return;
  // A negative error code from Pm_Read leaves the loop empty. The capacity bound also limits a
  // count larger than the buffer.
  const int r = PmApi.Pm_Read(PortMidiInput, MidiEvents, MidiEventCapacity);
  for (int i = 0; i < r && i < MidiEventCapacity; ++i) ParsePortMidi(MidiEvents[i].message, 0);
}

// The callback's channel pointers, nil beyond the stream's channels.
void StreamChannels(const void* buffer, int channelCount, float** channels) {
  // With non-interleaved samples the buffer is an array of per-channel pointers. A null buffer (no
  // input side) gives all nullptr, as do indices from channelCount up to MaxChannelLimit; channels
  // must hold MaxChannelLimit entries.
  const auto* list = static_cast<float* const*>(buffer);
  for (int32_t i = 0; i < MaxChannelLimit; ++i) channels[i] = list && i < channelCount ? list[i] : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- library search

std::vector<std::string> PortLibraryFolders() {
  std::vector<std::string> folders = {"/usr/local/lib/", "/usr/lib/", std::string("/usr/lib/") + kMultiarch + "/"};
  const std::string own = ProgramFolder();
  // The program's folder is searched last.
  if (!own.empty()) folders.push_back(own);
  return folders;
}

namespace {
// True when versioned is name + "." + a version of digits and dots
// ("libportaudio.so.2" of "libportaudio.so").
bool IsVersionedName(const std::string& versioned, const std::string& name) {
  // Example: "libportaudio.so.2" against "libportaudio.so" (15 characters): 17 > 16, the prefix
  // matches, index 15 is '.', and "2" is all digits, so it is true. "libportaudio.so." fails the
  // length test and "libportaudio.so.x" fails the digit test.
  if (versioned.size() <= name.size() + 1 || versioned.compare(0, name.size(), name) != 0 ||
      versioned[name.size()] != '.')
    return false;
  for (std::size_t i = name.size() + 1; i < versioned.size(); ++i)
    if ((versioned[i] < '0' || versioned[i] > '9') && versioned[i] != '.') return false;
  return true;
}
}  // namespace

std::string FindPortLibrary(const std::string& configured, const std::string& versioned,
                            const std::vector<std::string>& folders) {
  const std::vector<std::string> where = folders.empty() ? PortLibraryFolders() : folders;
  // The versioned file stands in only for the library's own unversioned
  // name (or no name): a name the user chose is that file or nothing.
  std::vector<std::string> names;
  if (!configured.empty()) names.push_back(configured);
  // "libportaudio.so" gives the names {"libportaudio.so", "libportaudio.so.2"} and "" gives
  // {"libportaudio.so.2"}. "libportaudio.so.2" itself, or any other name, gives only that name.
  if (versioned != configured && (configured.empty() || IsVersionedName(versioned, configured)))
    names.push_back(versioned);
  // Names form the outer loop: the configured name in any folder wins over the versioned name in
  // an earlier folder.
  for (const std::string& name : names)
    for (const std::string& folder : where)
      if (FileExists(folder + name)) return folder + name;
  return "";
}

// ---------------------------------------------------------------- devices

bool NamesDevice(const std::string& setting) { return !setting.empty() && setting != "-"; }

// True for an empty text, but ChooseDevice returns before it for an empty setting.
bool IsDecimal(const std::string& text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string TrimDeviceName(const char* name) { return name ? Trim(name) : std::string(); }

bool AudioDeviceMatches(const char* deviceName, const std::string& setting) {
  if (!deviceName) return false;
  const std::string name = TrimDeviceName(deviceName);
  if (SameText(name, setting)) return true;
  const std::string bracketed = "(" + setting + ")";
  // With the setting "hw:1,0", a device named "USB Audio (hw:1,0)" matches through its bracketed
  // suffix.
  return name.size() >= bracketed.size() && SameText(name.substr(name.size() - bracketed.size()), bracketed);
}

bool MidiDeviceMatches(const char* deviceName, const std::string& setting) {
  return deviceName && SameText(TrimDeviceName(deviceName), setting);
}

int32_t ChooseDevice(const std::string& setting, int32_t defaultDevice, const std::vector<const char*>& names,
                     bool midi) {
  const int32_t count = int32_t(names.size());
  if (setting.empty()) return defaultDevice;
  if (IsDecimal(setting)) {
    int64_t device = 0;
    // The value is checked after each digit, so a long digit string returns the default before
    // int64 can overflow. With 4 devices, "12" fails at 12 and "03" gives device 3.
    for (char c : setting) {
      device = device * 10 + (c - '0');
      if (device >= count) return defaultDevice;
    }
    // A null entry (a device without information, or a MIDI device that is no input) cannot be
    // chosen by number.
    return names[std::size_t(device)] ? int32_t(device) : defaultDevice;
  }
  // Devices are tried in index order, so the lowest-numbered match wins.
  for (int32_t i = 0; i < count; ++i) {
    const char* name = names[std::size_t(i)];
    if (midi ? MidiDeviceMatches(name, setting) : AudioDeviceMatches(name, setting)) return i;
  }
  return defaultDevice;
}

std::vector<const char*> PortAudioDeviceNames() {
  std::vector<const char*> names;
  if (!PaLoaded()) return names;
  const PaDeviceIndex count = PaApi.Pa_GetDeviceCount();
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = PaApi.Pa_GetDeviceInfo(i);
    // nullptr marks a device without information; a null name becomes "", so the device can still
    // be chosen by number.
    names.push_back(info ? (info->name ? info->name : "") : nullptr);
  }
  return names;
}

std::vector<const char*> PortMidiInputNames() {
  std::vector<const char*> names;
  if (!PmLoaded()) return names;
  const int count = PmApi.Pm_CountDevices();
  for (int i = 0; i < count; ++i) {
    const PmDeviceInfo* info = PmApi.Pm_GetDeviceInfo(i);
    // Non-inputs stay in the list as nullptr, so indices remain PortMidi device IDs.
    names.push_back(info && info->input ? (info->name ? info->name : "") : nullptr);
  }
  return names;
}

// ---------------------------------------------------------------- dialog and reset

void SetDeviceDialogHook(TDeviceDialogFunc hook) { DeviceDialogHook = hook; }

bool ShowDeviceDialog() { return DeviceDialogHook ? DeviceDialogHook() : false; }

void ResetPortAudio() {
  if (PortConfigFile.empty()) return;
  try {
    TMemIniFile file(PortConfigFile);
    // The next ReadSettings sees Reset, shows the dialog and deletes the key.
    file.WriteBool(kSection, "Reset", true);
    file.UpdateFile();
  } catch (const std::exception& e) {
    ShowAudioFileError(e);
  }
}

// ---------------------------------------------------------------- callback

int PortAudioCallback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void*) {
  // The channel-pointer arrays live on the stack, so the callback does not allocate.
  float* inputs[MaxChannelLimit];
  float* outputs[MaxChannelLimit];
  StreamChannels(input, PortInputParameters.channelCount, inputs);
  StreamChannels(output, PortOutputParameters.channelCount, outputs);
  // Frame counts above 2^20 become 0, which keeps the int32_t conversion in range and gives
  // silence.
  const int32_t n = frames > (1u << 20) ? 0 : int32_t(frames);
  try {
    // A count above the buffer size we asked for (a host API that does
    // not keep to it) is rendered in pieces, never with new buffers.
    if (n > 0 && AudioBufferBytes != 0) {
      // MIDI is read before rendering so its events reach the engine ahead of this block.
      // AudioBufferBytes 0 means the buffers are not allocated yet, and the block is silenced
      // instead.
      ReadPortMidi();
      RenderDeviceBlock(inputs, outputs, n);
    } else {
      SilenceDeviceOutputs(outputs, n);
    }
  } catch (abi::__forced_unwind&) {
    // A host API that cancels its thread (JACK) must unwind on.
    throw;
  } catch (...) {
    // Any other exception ends in silence, so none leaves the callback into PortAudio's C code.
    SilenceDeviceOutputs(outputs, n);
  }
  return paContinue;
}

// ---------------------------------------------------------------- XPortAudio

XPortAudio::XPortAudio() { PortAudioInUse = 1; }

// The stream is stopped before it is closed, and PortAudio is terminated before it is unloaded.
// The globals are reset even when nothing was loaded.
XPortAudio::~XPortAudio() {
  if (PaLoaded()) {
    if (PortStream) {
      PaApi.Pa_StopStream(PortStream);
      PaApi.Pa_CloseStream(PortStream);
    }
    if (PaInitialized) PaApi.Pa_Terminate();
    PaUnload();
  }
  PortStream = nullptr;
  PaInitialized = false;
  if (PmLoaded()) {
    if (PortMidiInput) PmApi.Pm_Close(PortMidiInput);
    if (PmInitialized) PmApi.Pm_Terminate();
    PmUnload();
  }
  PortMidiInput = nullptr;
  PmInitialized = false;
  delete[] MidiEvents;
  MidiEvents = nullptr;
  MidiEventCapacity = 0;
  PortInputParameters = PaStreamParameters{};
  PortOutputParameters = PaStreamParameters{};
}

void XPortAudio::ReadSettings(const TCustomIniFile& file) {
  XAudio::ReadSettings(file);
  PortConfigFile = file.FileName();
  // Reset is read from the caller's copy before DeleteResetKey removes it from the disk file, so
  // it still decides PortSkipDialog.
  const bool reset = file.ReadBool(kSection, "Reset", false);
  PortSkipDialog = file.ValueExists(kSection, "AudioDevice") && file.ValueExists(kSection, "InputDevice") &&
                   file.ValueExists(kSection, "MidiDevice") && !reset;
  // The key is deleted whenever it is present, even as Reset=0.
  if (file.ValueExists(kSection, "Reset")) DeleteResetKey(PortConfigFile);
  PortAudioLibrary = file.ReadString(kSection, "AudioLibrary", "libportaudio.so");
  PortAudioDevice = file.ReadString(kSection, "AudioDevice", "");
  PortInputDevice = file.ReadString(kSection, "InputDevice", "");
  PortAudioBufferSize =
      ClampSize(file.ReadInteger(kSection, "AudioBufferSize", 512), MinPortAudioBufferSize, MaxPortAudioBufferSize);
  PortMidiLibrary = file.ReadString(kSection, "MidiLibrary", "libportmidi.so");
  PortMidiDevice = file.ReadString(kSection, "MidiDevice", "");
  // MidiBufferSize is held to at least 1 event.
  PortMidiBufferSize = ClampSize(file.ReadInteger(kSection, "MidiBufferSize", 256), 1, MaxPortMidiBufferSize);
}

bool XPortAudio::Run() {
  const std::string audioFile = FindPortLibrary(PortAudioLibrary, PortAudioVersionedName);
  if (audioFile.empty() || !PaLoad(audioFile)) {
    ShowAudioError("Error loading PortAudio library");
    return false;
  }
  // A failed initialise only clears PaInitialized; the start goes on and later calls report any
  // failure.
  PaInitialized = PaApi.Pa_Initialize() == paNoError;
  PortInputParameters = PaStreamParameters{};
  PortOutputParameters = PaStreamParameters{};
  // These defaults are the fallbacks ChooseDevice returns when a setting names no device.
  PaDeviceIndex inputDevice = PaApi.Pa_GetDefaultInputDevice();
  PaDeviceIndex outputDevice = PaApi.Pa_GetDefaultOutputDevice();

  const std::string midiFile = FindPortLibrary(PortMidiLibrary, PortMidiVersionedName);
  // A missing or failing PortMidi stays silent here and is reported by OpenPortMidiInput.
  if (!midiFile.empty() && PmLoad(midiFile)) PmInitialized = PmApi.Pm_Initialize() == pmNoError;

  // Shown after both libraries are bound, so their devices are available, and before the device
  // settings are resolved below.
  if (!PortSkipDialog) ShowDeviceDialog();

  const std::vector<const char*> names = PortAudioDeviceNames();
  if (NamesDevice(PortInputDevice)) inputDevice = ChooseDevice(PortInputDevice, inputDevice, names, false);
  if (NamesDevice(PortAudioDevice)) outputDevice = ChooseDevice(PortAudioDevice, outputDevice, names, false);
  const PaDeviceInfo* inputInfo = DeviceInfo(inputDevice);
  const PaDeviceInfo* outputInfo = DeviceInfo(outputDevice);
  // The input side is set up only when inputs are configured and the device has information. A
  // device with 0 input channels leaves the count at 0, so withInput stays false.
  if (NumInputs > 0 && inputInfo)
    SetStreamParameters(PortInputParameters, inputDevice, NumInputs, inputInfo->maxInputChannels);
  if (outputInfo) SetStreamParameters(PortOutputParameters, outputDevice, NumOutputs, outputInfo->maxOutputChannels);

  PaStream* stream = nullptr;
  const bool withInput = PortInputParameters.channelCount > 0;
  const PaError opened = PaApi.Pa_OpenStream(&stream, withInput ? &PortInputParameters : nullptr,
                                             outputInfo ? &PortOutputParameters : nullptr, double(DeviceSampleRate),
                                             (unsigned long)PortAudioBufferSize, paClipOff, PortAudioCallback, nullptr);
  if (opened != paNoError || !stream) {
    // The input's information is passed only when the stream was asked to use it.
    ShowAudioError(PortStreamError("Error opening PortAudio stream", opened, double(DeviceSampleRate),
                                   withInput ? inputInfo : nullptr, outputInfo));
    return false;
  }
  PortStream = stream;

  // Everything the callback reads is in place before the stream starts:
  // the MIDI input, the engine's block size and the buffers.
  OpenPortMidiInput();
  // With oversampling, 512 frames per callback give the engine a block of 1024.
  if (AudioEngine) AudioEngine->SetBlockSize(OversampleOn ? 2 * PortAudioBufferSize : PortAudioBufferSize);
  // On failure the stream is open but not started; the destructor closes it.
  if (!AllocateAudioBuffers(PortAudioBufferSize * 4)) return false;
  const PaError started = PaApi.Pa_StartStream(PortStream);
  if (started != paNoError) {
    ShowAudioError(PortStreamError("Error starting PortAudio stream", started));
    return false;
  }
  // Returns the main loop's result while the callback runs on PortAudio's thread.
  return RunMainLoop(nullptr);
}
