// The audio back ends' common ground: the base class XAudio, the [Audio],
// [MIDI] and [Engine] settings, the channel buffers, the 2x output
// decimator, the factory CreateAudio, and XAudio::Run, which starts the
// audio thread and is the program's main loop on the GUI thread.
//
// One process runs one back end at a time, so all back-end state is kept
// at unit level (the globals below); the back-end objects carry no fields.
//
// Threads and flags.  XAudio::Run runs on the GUI thread.  The audio work
// runs on the thread that Run starts (the ALSA writer) or on a library's
// own callback thread (JACK, PortAudio).  The flags are atomic bytes written by one
// side and polled by the other; a store made before a flag is set is
// visible once the flag is seen set.  AudioStopFlag goes from 0 to 1 once
// and ends the main loop and every audio loop.  The only lock between the
// GUI thread and the audio thread is the engine's (XAudioEngine::Lock),
// which the main loop takes only around the editor refresh.
//
// Stopping.  At the end of the main loop AudioStopFlag is set and the audio
// thread is given up to 1000 ms to leave its loop; a thread that left it
// is joined.  One that did not is cancelled (a last resort for a driver or
// engine that hangs) and joined if it ends within another 1000 ms; a
// thread that does not even end then is detached, so the program can
// still end.
//
// Outside dependencies go through hooks that the program's start-up sets:
// the message box (ShowAudioError; standard error until set), the
// application's pass over pending window messages, and the main window's
// closed flag.  So this folder needs neither the toolkit nor the window
// system.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/AudioEngine.h"
#include "common/CommonUnit.h"
#include "common/IniFile.h"

class XAudio;
// The audio thread's body; it returns once AudioStopFlag is set.
using TAudioThreadFunc = void (*)(XAudio* audio);

class XAudio {
 public:
  // Makes the output decimator's state.
  XAudio();
  // Frees the decimator and the channel buffers.
  virtual ~XAudio();
  XAudio(const XAudio&) = delete;
  XAudio& operator=(const XAudio&) = delete;

  // Reads the shared keys; each back end reads its own after these.
  virtual void ReadSettings(const TCustomIniFile& file);
  // The engine rate (frames per second, doubled when oversampling) and
  // block size (frames) the back end will run at, known after
  // ReadSettings and before Run, for an engine that must know them before
  // it exists (a host's plug-in asks while it is being created).  frames
  // 0: not known before Run.  The base answers the configured rate; the
  // JACK back end opens its client here (Run keeps it) and answers the
  // server's rate and buffer size.  Sends nothing to the engine.
  virtual void QueryFormat(double& rate, int32_t& frames);
  // Opens the devices and runs the main loop until AudioStopFlag is set or
  // the main window closed; false when a device or the buffers failed
  // (the error was shown).  The base runs the loop without an audio
  // thread.
  virtual bool Run();
  // Called after the audio thread started, and at the end of Run.
  virtual void Start() {}
  virtual void Stop() {}
  // Called on the GUI thread once per main-loop pass: a back end tells
  // here what its library reported on a thread of its own (the JACK
  // server gone), so the message comes from the GUI thread and the
  // library's thread only sets a flag.  The base tells nothing.
  virtual void CheckDevice() {}

 protected:
  // The main loop, with the audio thread running threadFunc (or none).
  bool RunMainLoop(TAudioThreadFunc threadFunc);
  // The pause after each main-loop pass: 1 ms.  A back end whose GUI
  // thread has nothing to do for long stretches may wait longer, as long
  // as it ends the pause early for the work it hands to that thread.
  virtual void WaitPass();
};

// ----------------------------------------------------------------- engine

// The process's engine; set by the start-up routine before the back end
// is created.  Every call from a back end is skipped while it is nil.
extern XAudioEngine* AudioEngine;

// ---------------------------------------------------------------- settings

extern std::string AudioDeviceName;  // [Audio] Device, "hw:0,0"
extern int32_t OversampleOn;         // [Audio] Oversample: engine at 2x the device rate
extern int32_t DeviceSampleRate;     // [Audio] SampleRate, 44100
extern int32_t WarmUpPasses;         // [Audio] WarmUp, 2000
extern int64_t SleepSeconds;         // [Audio] Sleep (microseconds), as seconds
extern int64_t SleepNanoseconds;     //   and nanoseconds below one second; 1 ms
extern int32_t NumInputs;            // [Audio] Inputs, 0 .. MaxInputs
extern int32_t NumOutputs;           // [Audio] Outputs, MinOutputs .. MaxOutputs
// Channel limits of the program: 2 and 2 in Morlix64, 4 and 10 in the host;
// never above MaxChannelLimit.
extern int32_t MaxInputs;
extern int32_t MaxOutputs;
constexpr int32_t MinOutputs = 2;
constexpr int32_t MaxChannelLimit = 16;
extern std::string MidiDeviceName;  // [MIDI] Device, empty
extern uint8_t FollowClock;         // [MIDI] Tempo <= 0: tempo follows MIDI clock
extern float TempoSmoothing;        // [MIDI] TempoSmooth, 0 .. MaxTempoSmoothing
constexpr float MaxTempoSmoothing = 0.999f;

// The engine rate for a device rate: doubled when oversampling, clamped to
// 8192 .. 96000.
int32_t EngineSampleRate(int32_t deviceRate);
// Gives the engine its rate: the delay-line length (the rate clamped to
// 8192 .. 96000) first, then the rate itself.  A rate that is not finite
// and positive is refused (false; the engine keeps its rate).
bool ApplyEngineSampleRate(double rate);

// ---------------------------------------------------------------- buffers

// Bytes of one channel buffer (0 = no buffers yet), and the buffers:
// MaxOutputs output buffers, then MaxInputs input buffers, all in one
// zero-filled, 16-byte aligned block.  Pointers beyond the limits are nil.
extern int32_t AudioBufferBytes;
extern float* OutputBuffers[MaxChannelLimit];
extern float* InputBuffers[MaxChannelLimit];
// bytes (per channel, one block's frames x 4) doubled when oversampling.
// 0: true, nothing done.  The same size as now: true, block and contents
// kept.  Else a new zero-filled block; out of memory: the error "Not enough
// memory for audio buffers" and false (the old block is gone).
bool AllocateAudioBuffers(int32_t bytes);
void FreeAudioBuffers();

// True when buffers exist and hold a block of frames device frames (2
// frames engine frames when oversampling).
bool BuffersHoldFrames(int64_t frames);
// One block of a back end whose library calls it per buffer (JACK,
// PortAudio), in the device's own channel buffers: inputs[0..NumInputs-1]
// go into InputBuffers (each sample twice when oversampling; a nil channel
// gives silence), the engine renders frames frames (2 frames when
// oversampling, then DownsampleOutputs), and OutputBuffers go to
// outputs[0..NumOutputs-1] (nil channels skipped); the held MIDI
// (OfferHeldMidi) is offered before each render.  A call larger than the
// buffers is rendered in pieces of what they hold, so a library that
// delivers a larger count than it announced costs no allocation; without
// buffers the outputs are silence.
void RenderDeviceBlock(const float* const* inputs, float* const* outputs, int32_t frames);
// Zeroes outputs[0..NumOutputs-1] (nil channels skipped).
void SilenceDeviceOutputs(float* const* outputs, int32_t frames);

// ---------------------------------------------------------------- decimator

// State of Downsample: 43 vectors.  Lanes 0, 1 are the left channel, 2, 3
// the right; lanes 0, 2 form path A, 1, 3 path B.  Each path is a chain of
// six second-order allpass sections  y[n] = c (x[n] - y[n-2]) + x[n-2]
// running at the input rate; A uses the coefficients a(k), B b(k) (the
// 12th-order polyphase halfband pair).  Every output frame takes path B
// at the even input and path A at the odd one:
//   out = 0.5 (B(x)[2i] + A(x)[2i+1]).
// Both paths have gain 1 at 0 Hz and at the input Nyquist frequency, so a
// constant passes unchanged and an alternating +1, -1 sequence gives 0.
// Its own namespace: the engine's internal decimator record in
// engine/DspUnit.h has the same name and another layout.
namespace AudioUnit {
struct alignas(16) TDownsampler {
  QSingle Coef[6];
  QSingle X1[6];  // each section's last input
  QSingle X2[6];  // the input before that
  QSingle X3[6];  // kept, not used
  QSingle Y1[6];  // each section's last output
  QSingle Y2[6];  // the output before that
  QSingle Y3[6];  // kept, not used
  QSingle Scale;  // 0.5 in all lanes
};
static_assert(sizeof(TDownsampler) == 688);

// Clears the state and writes the coefficients and the scale.
void InitDownsampler(TDownsampler& d);
// Reads input frames n and n+1 (inLeft[0..1], inRight[0..1]) and writes one
// output frame.
void Downsample(TDownsampler& d, float& outLeft, float& outRight, const float* inLeft,
                const float* inRight);
}  // namespace AudioUnit

extern AudioUnit::TDownsampler* OutputDecimator;
// In place on OutputBuffers[0] and [1]: output frame i from input frames 2i
// and 2i+1, for i = 0 .. frames - 1.
void DownsampleOutputs(int32_t frames);

// ---------------------------------------------------------------- flags

extern std::atomic<uint8_t> AudioStopFlag;         // ends main loop and audio threads
extern std::atomic<uint8_t> WarmedUp;              // set after WarmUpPasses passes
extern std::atomic<uint8_t> ServerBusy;            // the server runs a command or a block
extern std::atomic<uint8_t> EditorRefreshPending;  // the server applied a chunk

// SIGINT (Ctrl+C) and SIGTERM (a session manager's stop) set AudioStopFlag,
// so the main loop ends and the program takes its normal way out (saving
// what it saves at a normal end).  The first such signal also makes
// StopSignalReceived true for the rest of the run: the programs give it to
// the platform layer as its modal stop predicate, so a message box or
// dialog that is up (or comes later, the exit-save question included) is
// answered as its Cancel (or No) would be instead of waiting for a user.
// A second SIGINT or SIGTERM ends the process at once with that signal's
// default action.  The handler only does lock-free atomic stores and the
// async-signal-safe signal and raise.  It runs on a signal thread
// (SignalThreadUnit.h): call this before the program starts its threads,
// which then keep both signals blocked; the programs any of them starts get
// both open again (ChildMaskUnit.h).
void InstallStopSignalHandlers();
bool StopSignalReceived();

// The audio thread of the running main loop.
extern pthread_t AudioThreadId;
extern bool AudioThreadStarted;
// Stack of the audio thread.  It renders through the engine and writes
// through alsa-lib, whose plug-in chains (rate and format conversion, the
// jack plug-in) use stack we do not control; 256 KiB leaves room for them.
constexpr std::size_t AudioThreadStackBytes = 256 * 1024;

// ---------------------------------------------------------------- factory

// The back end named by [Audio] Driver (default "ALSA", any letter case):
// "ALSA" XAlsaAudio, "Jack" XJackAudio, "Port" or "PortAudio"
// XPortAudio; its ReadSettings has read the file.  Any other name: the
// error "Invalid audio driver: " + name, nil.
std::unique_ptr<XAudio> CreateAudio(const TCustomIniFile& file);

// ---------------------------------------------------------------- hooks

// The program's error box (the toolkit's ShowError).  It may be called from
// a JACK notification thread (buffer allocation failure): the program's
// hook posts to the GUI thread.
using TShowErrorFunc = void (*)(const std::string& text);
void SetShowErrorHook(TShowErrorFunc hook);
void ShowAudioError(const std::string& text);
// A failure of the configuration file, shown through ShowAudioError; a file
// that could not be read is told only once (FileErrorReport).
void ShowAudioFileError(const std::exception& error);

// One application pass over pending window messages; none until set.
using TApplicationPassFunc = void (*)();
void SetApplicationPassHook(TApplicationPassFunc hook);
// The main window's closed flag (MainFormClosed); never closed until set.
using TMainFormClosedFunc = bool (*)();
void SetMainFormClosedHook(TMainFormClosedFunc hook);

// The product name: the JACK client's default name; "Morlix" until set.
extern std::string AudioProductName;
