// Run-time bindings of PortAudio (v19) and PortMidi.
//
// Neither library is linked: the PortAudio back end loads them by file
// name when it starts (PaLoad, PmLoad), so the program starts and the other
// back ends work on a machine that has neither.  This header declares the
// few types and entries of their documented C interfaces that the back end
// and the device dialog call, with the same names, layouts and calling
// conventions; the entries are function pointers resolved with dlsym.
//
// A binding is all or nothing: the library loads only when every entry of
// its table resolves; otherwise the library is closed again and the table
// stays empty.  Unloading drops the binding but leaves the library's code
// mapped (RTLD_NODELETE): handlers it registered with other libraries of
// the process (JACK's error and info functions) stay callable.  Everything here runs on the GUI thread, except the calls
// the PortAudio callback makes (Pm_Read) on PortAudio's thread while the
// stream runs; the tables do not change while a stream or a MIDI input is
// open.
#pragma once

#include <cstdint>
#include <string>

// ---------------------------------------------------------------- PortAudio

using PaError = int;  // 0 (paNoError) or a negative error code
using PaDeviceIndex = int;
using PaHostApiIndex = int;
using PaTime = double;  // seconds
using PaSampleFormat = unsigned long;
using PaStreamFlags = unsigned long;
using PaStreamCallbackFlags = unsigned long;
using PaStream = void;

constexpr PaError paNoError = 0;
constexpr PaDeviceIndex paNoDevice = -1;
constexpr PaSampleFormat paFloat32 = 0x00000001;
// With this bit the callback's buffers are arrays of channel pointers.
constexpr PaSampleFormat paNonInterleaved = 0x80000000;
constexpr PaStreamFlags paClipOff = 0x00000001;
constexpr int paContinue = 0;

struct PaDeviceInfo {
  int structVersion;
  const char* name;
  PaHostApiIndex hostApi;
  int maxInputChannels;
  int maxOutputChannels;
  PaTime defaultLowInputLatency;
  PaTime defaultLowOutputLatency;
  PaTime defaultHighInputLatency;
  PaTime defaultHighOutputLatency;
  double defaultSampleRate;
};

struct PaHostApiInfo {
  int structVersion;
  int type;  // PaHostApiTypeId
  const char* name;
  int deviceCount;
  PaDeviceIndex defaultInputDevice;
  PaDeviceIndex defaultOutputDevice;
};

struct PaStreamParameters {
  PaDeviceIndex device;
  int channelCount;
  PaSampleFormat sampleFormat;
  PaTime suggestedLatency;
  void* hostApiSpecificStreamInfo;
};

struct PaStreamCallbackTimeInfo {
  PaTime inputBufferAdcTime;
  PaTime currentTime;
  PaTime outputBufferDacTime;
};

// Called on PortAudio's thread once per buffer of frameCount frames;
// paContinue keeps the stream running.
using PaStreamCallback = int(const void* input, void* output, unsigned long frameCount,
                             const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                             void* userData);

struct TPortAudioApi {
  PaError (*Pa_Initialize)();
  PaError (*Pa_Terminate)();
  PaDeviceIndex (*Pa_GetDeviceCount)();
  PaDeviceIndex (*Pa_GetDefaultInputDevice)();
  PaDeviceIndex (*Pa_GetDefaultOutputDevice)();
  const PaDeviceInfo* (*Pa_GetDeviceInfo)(PaDeviceIndex device);
  const PaHostApiInfo* (*Pa_GetHostApiInfo)(PaHostApiIndex hostApi);
  PaError (*Pa_OpenStream)(PaStream** stream, const PaStreamParameters* inputParameters,
                           const PaStreamParameters* outputParameters, double sampleRate,
                           unsigned long framesPerBuffer, PaStreamFlags streamFlags,
                           PaStreamCallback* streamCallback, void* userData);
  PaError (*Pa_StartStream)(PaStream* stream);
  PaError (*Pa_StopStream)(PaStream* stream);
  PaError (*Pa_CloseStream)(PaStream* stream);
  // PortAudio's own text for an error code (a static string).
  const char* (*Pa_GetErrorText)(PaError errorCode);
};

// ---------------------------------------------------------------- PortMidi

using PmError = int;  // 0 (pmNoError) or a negative error code
using PmDeviceID = int;
using PmMessage = int32_t;    // status bits 0..7, data 1 bits 8..15, data 2 bits 16..23
using PmTimestamp = int32_t;  // milliseconds of the time procedure
using PortMidiStream = void;
using PmTimeProcPtr = PmTimestamp (*)(void* timeInfo);

constexpr PmError pmNoError = 0;
constexpr PmDeviceID pmNoDevice = -1;

struct PmDeviceInfo {
  int structVersion;
  const char* interf;  // the underlying MIDI interface, e.g. "ALSA"
  const char* name;
  int input;   // non-zero: an input device
  int output;  // non-zero: an output device
  int opened;
};

// One event of Pm_Read: 8 bytes.
struct PmEvent {
  PmMessage message;
  PmTimestamp timestamp;
};
static_assert(sizeof(PmEvent) == 8);

struct TPortMidiApi {
  PmError (*Pm_Initialize)();
  PmError (*Pm_Terminate)();
  int (*Pm_CountDevices)();
  PmDeviceID (*Pm_GetDefaultInputDeviceID)();
  const PmDeviceInfo* (*Pm_GetDeviceInfo)(PmDeviceID id);
  PmError (*Pm_OpenInput)(PortMidiStream** stream, PmDeviceID inputDevice, void* inputDriverInfo,
                          int32_t bufferSize, PmTimeProcPtr timeProc, void* timeInfo);
  // Events read (at most length), or a negative error code.
  int (*Pm_Read)(PortMidiStream* stream, PmEvent* buffer, int32_t length);
  PmError (*Pm_Close)(PortMidiStream* stream);
};

// ---------------------------------------------------------------- loading

// The bound entries; all nil while the library is not loaded.
extern TPortAudioApi PaApi;
extern TPortMidiApi PmApi;

// Loads the library file and binds every entry; false (nothing loaded)
// when the file does not load or an entry is missing.  A library already
// loaded is unloaded first.
bool PaLoad(const std::string& fileName);
bool PmLoad(const std::string& fileName);
void PaUnload();
void PmUnload();
// Bind a table the caller made (stand-ins for tests on a machine without
// MIDI devices or sound card); PaLoaded / PmLoaded are then true, PaUnload /
// PmUnload drop it.
void PaBind(const TPortAudioApi& table);
void PmBind(const TPortMidiApi& table);
bool PaLoaded();
bool PmLoaded();

