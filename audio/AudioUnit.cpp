/*
 * Holds the state every audio back end shares and the main loop they run in. CreateAudio picks a
 * back end by [Audio] Driver and reads its settings; the back end's Run sizes the buffers and
 * calls RunMainLoop, which starts the back end's audio thread, makes the GUI-side passes until the
 * stop flag is set or the main form closes, then stops and joins the thread. The channel buffers
 * are slices of one 16-byte aligned block. When oversampling, the engine renders at twice the
 * device rate and a two-branch filter folds each pair of frames into one. Stop signals set
 * AudioStopFlag, which the main loop and the audio threads poll.
 */
#include "audio/AudioUnit.h"

#include <pmmintrin.h>
#include <signal.h>
#include <time.h>

#include <cxxabi.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/AlsaUnit.h"
#include "audio/JackUnit.h"
#include "audio/MidiInput.h"
#include "audio/PortUnit.h"
#include "audio/RealtimeUnit.h"
#include "audio/SignalThreadUnit.h"

// May stay null; every use below checks it.
XAudioEngine* AudioEngine = nullptr;

std::string AudioDeviceName = "hw:0,0";
int32_t OversampleOn = 0;
int32_t DeviceSampleRate = 44100;
int32_t WarmUpPasses = 2000;
int64_t SleepSeconds = 0;
// Default [Audio] Sleep of 1 ms.
int64_t SleepNanoseconds = 1000000;
int32_t NumInputs = 0;
int32_t NumOutputs = 2;
int32_t MaxInputs = 2;
int32_t MaxOutputs = 2;
std::string MidiDeviceName;
// 1 when [MIDI] Tempo is zero or negative, meaning the tempo comes from the MIDI clock.
uint8_t FollowClock = 0;
float TempoSmoothing = 0;

// Bytes of one channel slice, oversampling doubling included and rounded up to 16; 0 without
// buffers.
int32_t AudioBufferBytes = 0;
// Entries point into BufferBlock; those past the allocated channels stay null.
float* OutputBuffers[MaxChannelLimit] = {};
float* InputBuffers[MaxChannelLimit] = {};
using AudioUnit::TDownsampler;

// One decimator shared by every back end, 16-byte aligned for its SSE loads.
TDownsampler* OutputDecimator = nullptr;

std::atomic<uint8_t> AudioStopFlag{0};
std::atomic<uint8_t> WarmedUp{0};
std::atomic<uint8_t> ServerBusy{0};
std::atomic<uint8_t> EditorRefreshPending{0};

pthread_t AudioThreadId{};
bool AudioThreadStarted = false;

std::string AudioProductName = "Morlix";

namespace {

void* BufferBlock = nullptr;
int BackEndCount = 0;  // XAudio objects alive; the last one frees the state

// Capped at MaxChannelLimit, the length of the buffer pointer arrays.
int32_t OutputLimit() { return MaxOutputs < MaxChannelLimit ? MaxOutputs : MaxChannelLimit; }
int32_t InputLimit() { return MaxInputs < MaxChannelLimit ? MaxInputs : MaxChannelLimit; }

void StandardErrorBox(const std::string& text) { WriteConsoleMessage("Error", text); }
TShowErrorFunc ShowErrorHook = StandardErrorBox;
TApplicationPassFunc ApplicationPassHook = nullptr;
TMainFormClosedFunc MainFormClosedHook = nullptr;

// Set by the audio thread's wrapper when the thread function returned (or
// the thread was cancelled and unwound).
std::atomic<uint8_t> AudioThreadLeft{0};

// Kept in static storage so the pointer handed to pthread_create stays valid for the thread's
// whole life.
struct TThreadStart {
  TAudioThreadFunc Func;
  XAudio* Audio;
};
TThreadStart ThreadStart{};

struct TLeftMark {
  // The destructor marks the exit on normal return, after a caught exception and during a
  // cancellation unwind alike.
  ~TLeftMark() { AudioThreadLeft.store(1); }
};

void* AudioThreadMain(void* arg) {
  TLeftMark mark;
  auto* start = static_cast<TThreadStart*>(arg);
  try {
    start->Func(start->Audio);
  } catch (abi::__forced_unwind&) {
    // Cancellation unwinds through here; it must go on.
    throw;
  } catch (...) {
    // Nothing crosses the thread's C boundary: the thread ends, and the
    // main loop goes on and joins it.
  }
  return nullptr;
}

void SleepFor(int64_t seconds, int64_t nanoseconds) {
  timespec t{static_cast<time_t>(seconds), static_cast<long>(nanoseconds)};
  // Resumes with the remaining time after each signal interruption.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

void SleepMilliseconds(int ms) { SleepFor(0, int64_t(ms) * 1000000); }

bool StartAudioThread(TAudioThreadFunc func, XAudio* audio) {
  ThreadStart = TThreadStart{func, audio};
  AudioThreadLeft.store(0);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, AudioThreadStackBytes);
  const int r = pthread_create(&AudioThreadId, &attr, AudioThreadMain, &ThreadStart);
  pthread_attr_destroy(&attr);
  // Priority is raised only on a thread that was actually created.
  AudioThreadStarted = r == 0;
  if (AudioThreadStarted) SetAudioThreadPriority(AudioThreadId);
  return AudioThreadStarted;
}

bool WaitThreadLeft(int ms) {
  // Polls in 1 ms steps for up to ms milliseconds.
  for (int i = 0; i < ms && !AudioThreadLeft.load(); ++i) SleepMilliseconds(1);
  return AudioThreadLeft.load() != 0;
}

// The caller sets AudioStopFlag first; the thread gets a second to leave, then is cancelled and
// given another second, and is detached if it still has not left, so stopping never blocks for
// good.
void StopAudioThread() {
  if (!AudioThreadStarted) return;
  AudioThreadStarted = false;
  if (WaitThreadLeft(1000)) {
    pthread_join(AudioThreadId, nullptr);
    return;
  }
  pthread_cancel(AudioThreadId);
  if (WaitThreadLeft(1000))
    pthread_join(AudioThreadId, nullptr);
  else
    pthread_detach(AudioThreadId);
}

int32_t ClampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

const float DownsampleA[6] = {0.0366815031f, 0.274631768f, 0.561098993f,
                              0.769741833f,  0.892260790f, 0.962094545f};
const float DownsampleB[6] = {0.136547625f, 0.423138618f, 0.677540064f,
                              0.839889646f, 0.931541979f, 0.987816393f};

// One input frame {L, L, R, R} through the six sections.
__m128 DownsampleSections(TDownsampler& d, __m128 x) {
  // Each section computes y = c(x - y[n-2]) + x[n-2] in all four lanes and shifts its two-sample
  // history.
  for (int k = 0; k < 6; ++k) {
    const __m128 c = _mm_load_ps(d.Coef[k].data());
    const __m128 x2 = _mm_load_ps(d.X2[k].data());
    const __m128 y2 = _mm_load_ps(d.Y2[k].data());
    const __m128 y = _mm_add_ps(_mm_mul_ps(c, _mm_sub_ps(x, y2)), x2);
    _mm_store_ps(d.X2[k].data(), _mm_load_ps(d.X1[k].data()));
    _mm_store_ps(d.X1[k].data(), x);
    _mm_store_ps(d.Y2[k].data(), _mm_load_ps(d.Y1[k].data()));
    _mm_store_ps(d.Y1[k].data(), y);
    x = y;
  }
  return x;
}

}  // namespace

// ---------------------------------------------------------------- hooks

void SetShowErrorHook(TShowErrorFunc hook) { ShowErrorHook = hook ? hook : StandardErrorBox; }
void ShowAudioError(const std::string& text) { ShowErrorHook(text); }

// An empty report shows nothing.
void ShowAudioFileError(const std::exception& error) {
  const std::string text = FileErrorReport(error);
  if (!text.empty()) ShowAudioError(text);
}
void SetApplicationPassHook(TApplicationPassFunc hook) { ApplicationPassHook = hook; }
void SetMainFormClosedHook(TMainFormClosedFunc hook) { MainFormClosedHook = hook; }

// ---------------------------------------------------------------- signals

namespace {
static_assert(std::atomic<uint8_t>::is_always_lock_free, "the stop handler needs a lock-free flag");
std::atomic<uint8_t> StopSignalled{0};

// The first stop signal asks for the normal end; a later one ends the
// process with the signal's default action (the normal end is stuck).
// Only async-signal-safe calls: atomic stores, signal, raise.
void StopSignalHandler(int sig) {
  // Exchange makes exactly one signal the first: it sets the stop flag, and any later one restores
  // the default action and raises again.
  if (StopSignalled.exchange(1) != 0) {
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  AudioStopFlag.store(1);
}
}  // namespace

bool StopSignalReceived() { return StopSignalled.load() != 0; }

void InstallStopSignalHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = StopSignalHandler;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls restart instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Taken on a thread of their own for the rest of the process (never
  // ended, so never freed): a second stop signal raised by the handler
  // there is taken by that thread's next wait, with the default action.
  static TSignalThread* const stopThread = [] {
    auto* thread = new TSignalThread;
    thread->Start({SIGTERM, SIGINT});
    return thread;
  }();
  (void)stopThread;
}

// ---------------------------------------------------------------- rates

int32_t EngineSampleRate(int32_t deviceRate) {
  // 44100 oversampled gives 88200; 48000 oversampled gives 96000 and 96000 oversampled is clamped
  // to 96000; 4000 becomes 8192.
  const int64_t rate = OversampleOn ? int64_t(deviceRate) * 2 : deviceRate;
  return int32_t(rate < 8192 ? 8192 : (rate > 96000 ? 96000 : rate));
}

bool ApplyEngineSampleRate(double rate) {
  // NaN, infinite and non-positive rates are refused; without an engine a valid rate succeeds with
  // nothing to set.
  if (!std::isfinite(rate) || rate <= 0) return false;
  if (!AudioEngine) return true;
  // Only the delay-line length is clamped; the engine gets the rate itself.
  const double frames = rate < 8192 ? 8192 : (rate > 96000 ? 96000 : rate);
  AudioEngine->SetDelayLineFrames(int32_t(frames));
  AudioEngine->SetSampleRate(float(rate));
  return true;
}

// ---------------------------------------------------------------- buffers

bool AllocateAudioBuffers(int32_t bytes) {
  // bytes is per channel and in device frames: 1764 becomes 3528 when oversampling, rounded up to
  // 3536.
  if (bytes <= 0) return true;
  int64_t size = OversampleOn ? int64_t(bytes) * 2 : bytes;
  size = (size + 15) & ~int64_t(15);
  // An existing block of the same size is kept with its contents.
  if (BufferBlock && size == AudioBufferBytes) return true;
  FreeAudioBuffers();
  const int32_t outputs = OutputLimit() > 0 ? OutputLimit() : 0;
  const int32_t inputs = InputLimit() > 0 ? InputLimit() : 0;
  // One slice per output then per input: 2 outputs and 2 inputs of 3536 bytes make 14144 bytes.
  const int64_t total = size * (outputs + inputs);
  void* block = nullptr;
  // Sizes above INT32_MAX are refused so AudioBufferBytes can hold them.
  if (size <= INT32_MAX && posix_memalign(&block, 16, std::size_t(total)) == 0 && block) {
    std::memset(block, 0, std::size_t(total));
  } else {
    block = nullptr;
  }
  if (!block) {
    ShowAudioError("Not enough memory for audio buffers");
    return false;
  }
  BufferBlock = block;
  AudioBufferBytes = int32_t(size);
  auto* base = static_cast<uint8_t*>(block);
  for (int32_t i = 0; i < outputs; ++i) OutputBuffers[i] = reinterpret_cast<float*>(base + i * size);
  for (int32_t i = 0; i < inputs; ++i) InputBuffers[i] = reinterpret_cast<float*>(base + (outputs + i) * size);
  return true;
}

void FreeAudioBuffers() {
  std::free(BufferBlock);
  BufferBlock = nullptr;
  AudioBufferBytes = 0;
  for (auto& p : OutputBuffers) p = nullptr;
  for (auto& p : InputBuffers) p = nullptr;
}

bool BuffersHoldFrames(int64_t frames) {
  // With 1776-byte slices, 444 frames fit without oversampling and 222 with it.
  return AudioBufferBytes != 0 && frames >= 0 && frames * 4 * (OversampleOn ? 2 : 1) <= AudioBufferBytes;
}

namespace {

// Device frames the buffers hold (0 without buffers).
int32_t BufferFrames() { return AudioBufferBytes / (4 * (OversampleOn ? 2 : 1)); }

// One piece of at most BufferFrames () frames, at offset from in the
// device's channel buffers.
void RenderDevicePiece(const float* const* inputs, float* const* outputs, int32_t from, int32_t frames) {
  // The engine's input buffers are filled from the device's: missing sources give silence, and
  // oversampling repeats each sample twice.
  for (int32_t i = 0; i < NumInputs; ++i) {
    float* dst = InputBuffers[i];
    const float* src = inputs && inputs[i] ? inputs[i] + from : nullptr;
    if (!dst) continue;
    if (!src) {
      std::memset(dst, 0, sizeof(float) * std::size_t(OversampleOn ? 2 * frames : frames));
    } else if (OversampleOn) {
      for (int32_t k = 0; k < frames; ++k) dst[2 * k] = dst[2 * k + 1] = src[k];
    } else {
      std::memcpy(dst, src, sizeof(float) * std::size_t(frames));
    }
  }
  OfferHeldMidi();
  if (AudioEngine) AudioEngine->ProcessAudio(InputBuffers, OutputBuffers, OversampleOn ? 2 * frames : frames);
  // Folds the engine's 2 x frames back to frames in place at the start of the output buffers.
  if (OversampleOn) DownsampleOutputs(frames);
  if (!outputs) return;
  // Copies the device's frames back at its offset from.
  for (int32_t j = 0; j < NumOutputs; ++j)
    if (outputs[j] && OutputBuffers[j])
      std::memcpy(outputs[j] + from, OutputBuffers[j], sizeof(float) * std::size_t(frames));
}

}  // namespace

void RenderDeviceBlock(const float* const* inputs, float* const* outputs, int32_t frames) {
  // Splits the block into buffer-sized pieces: with room for 256 frames a 600-frame block renders
  // 256, 256 and 88.
  const int32_t piece = BufferFrames();
  if (piece <= 0) {
    SilenceDeviceOutputs(outputs, frames);
    return;
  }
  for (int32_t from = 0; from < frames; from += piece) RenderDevicePiece(inputs, outputs, from, std::min(piece, frames - from));
}

void SilenceDeviceOutputs(float* const* outputs, int32_t frames) {
  if (!outputs) return;
  for (int32_t j = 0; j < NumOutputs; ++j)
    if (outputs[j]) std::memset(outputs[j], 0, sizeof(float) * std::size_t(frames));
}

// ---------------------------------------------------------------- decimator

void AudioUnit::InitDownsampler(TDownsampler& d) {
  // Zeroes the history; the lanes' coefficients follow the frame layout {L, L, R, R}, branch A in
  // lanes 0 and 2, branch B in lanes 1 and 3.
  std::memset(&d, 0, sizeof d);
  for (int k = 0; k < 6; ++k) d.Coef[k] = QSingle{{DownsampleA[k], DownsampleB[k], DownsampleA[k], DownsampleB[k]}};
  // Halves the sum of the two branches.
  d.Scale = QSingle{{0.5f, 0.5f, 0.5f, 0.5f}};
}

void AudioUnit::Downsample(TDownsampler& d, float& outLeft, float& outRight, const float* inLeft,
                const float* inRight) {
  // Both samples of a pair pass the same sections one after the other, first the even, then the
  // odd.
  const __m128 even = DownsampleSections(d, _mm_setr_ps(inLeft[0], inLeft[0], inRight[0], inRight[0]));
  const __m128 odd = DownsampleSections(d, _mm_setr_ps(inLeft[1], inLeft[1], inRight[1], inRight[1]));
  // {e1, o0, e3, o2}: lanes 1 and 3 of the even result, 0 and 2 of the odd.
  const __m128 mix = _mm_add_ps(_mm_shuffle_ps(even, even, _MM_SHUFFLE(3, 3, 1, 1)),
                                _mm_shuffle_ps(odd, odd, _MM_SHUFFLE(2, 2, 0, 0)));
  alignas(16) float r[4];
  _mm_store_ps(r, _mm_mul_ps(mix, _mm_load_ps(d.Scale.data())));
  outLeft = r[0];
  outRight = r[2];
}

// Only channels 0 and 1 pass the decimator; output frame i is written after inputs 2i and 2i+1
// were read, and no earlier write reached those.
void DownsampleOutputs(int32_t frames) {
  float* left = OutputBuffers[0];
  float* right = OutputBuffers[1];
  if (!OutputDecimator || !left || !right) return;
  for (int32_t i = 0; i < frames; ++i)
    Downsample(*OutputDecimator, left[i], right[i], left + 2 * i, right + 2 * i);
}

// ---------------------------------------------------------------- XAudio

XAudio::XAudio() {
  // Allocated once and kept across back ends; each new back end restarts it from zeroed history.
  if (!OutputDecimator) {
    void* block = nullptr;
    if (posix_memalign(&block, 16, sizeof(TDownsampler)) != 0 || !block) throw std::bad_alloc();
    OutputDecimator = static_cast<TDownsampler*>(block);
  }
  InitDownsampler(*OutputDecimator);
  DeviceMidiHold.Clear();
  ++BackEndCount;
}

XAudio::~XAudio() {
  // Only the last XAudio alive frees the shared decimator and buffers.
  if (--BackEndCount > 0) return;
  std::free(OutputDecimator);
  OutputDecimator = nullptr;
  FreeAudioBuffers();
}

void XAudio::ReadSettings(const TCustomIniFile& file) {
  AudioDeviceName = file.ReadString("Audio", "Device", AudioDeviceName);
  OversampleOn = file.ReadInteger("Audio", "Oversample", OversampleOn);
  // Rates below 1 fall back to 44100, and the engine gets its rate right away.
  DeviceSampleRate = file.ReadInteger("Audio", "SampleRate", 44100);
  if (DeviceSampleRate < 1) DeviceSampleRate = 44100;
  ApplyEngineSampleRate(EngineSampleRate(DeviceSampleRate));
  WarmUpPasses = file.ReadInteger("Audio", "WarmUp", WarmUpPasses);
  // [Audio] Sleep is in microseconds and defaults to the current value: 0 s and 1000000 ns give
  // 1000.
  const int64_t currentSleep = SleepSeconds * 1000000 + SleepNanoseconds / 1000;
  int64_t sleep = file.ReadInteger("Audio", "Sleep", int32_t(currentSleep));
  if (sleep < 1) sleep = 1;
  // 1500 microseconds become 0 s and 1500000 ns.
  SleepSeconds = sleep / 1000000;
  SleepNanoseconds = (sleep % 1000000) * 1000;
  NumInputs = ClampInt(file.ReadInteger("Audio", "Inputs", NumInputs), 0, InputLimit());
  NumOutputs = ClampInt(file.ReadInteger("Audio", "Outputs", NumOutputs), MinOutputs, OutputLimit());
  MidiDeviceName = file.ReadString("MIDI", "Device", "");
  const double tempo = file.ReadFloat("MIDI", "Tempo", 125.0);
  FollowClock = tempo <= 0 ? 1 : 0;
  // When following the clock the engine starts at 125 beats per minute.
  if (AudioEngine) AudioEngine->SetTempo(FollowClock ? 125.0f : float(tempo));
  double smoothing = file.ReadFloat("MIDI", "TempoSmooth", 0.0);
  if (smoothing < 0) smoothing = 0;
  if (smoothing > MaxTempoSmoothing) smoothing = MaxTempoSmoothing;
  TempoSmoothing = float(smoothing);
  // [Engine] Sleep is microseconds too, split the same way.
  int64_t engineSleep = file.ReadInteger("Engine", "Sleep", 1000);
  if (engineSleep < 1) engineSleep = 1;
  if (AudioEngine) AudioEngine->SetEngineSleep(engineSleep / 1000000, (engineSleep % 1000000) * 1000);
}

void XAudio::QueryFormat(double& rate, int32_t& frames) {
  rate = EngineSampleRate(DeviceSampleRate);
  // Zero frames: the base back end leaves the block size to the device.
  frames = 0;
}

// Without an audio thread only the main loop runs.
bool XAudio::Run() { return RunMainLoop(nullptr); }

void XAudio::WaitPass() { SleepMilliseconds(1); }

bool XAudio::RunMainLoop(TAudioThreadFunc threadFunc) {
  // A back end that has made its buffers already (JACK reports its
  // buffer size on activation) keeps them.
  if (!BufferBlock && !AllocateAudioBuffers(AudioBufferBytes)) return false;
  // The MIDI clock starts before the audio thread.
  StartMidiClock();
  if (threadFunc && !StartAudioThread(threadFunc, this)) {
    ShowAudioError("Cannot start the audio thread");
    return false;
  }
  Start();
  int32_t warmUp = 0;
  int32_t idle = 0;
  try {
    while (AudioStopFlag.load() == 0 && !(MainFormClosedHook && MainFormClosedHook())) {
      ++idle;
      // With WarmUpPasses at 2000, WarmedUp is set on pass 2001.
      if (WarmedUp.load() == 0) {
        if (warmUp == WarmUpPasses) WarmedUp.store(1);
        ++warmUp;
      }
      // GUI-side work is skipped while the server thread works on the engine.
      if (ServerBusy.load() == 0) {
        const bool editor = AudioEngine && AudioEngine->HasEditor();
        if (editor && EditorRefreshPending.load()) {
          // The update runs under the engine lock, which is released before an exception passes
          // on.
          AudioEngine->Lock();
          try {
            AudioEngine->EditorUpdate();
          } catch (...) {
            AudioEngine->Unlock();
            throw;
          }
          EditorRefreshPending.store(0);
          AudioEngine->Unlock();
        }
        // EditorIdle runs every 100 passes.
        if (idle >= 100) {
          idle = 0;
          if (editor) AudioEngine->EditorIdle();
        }
        if (ApplicationPassHook) ApplicationPassHook();
      }
      CheckDevice();
      WaitPass();
    }
  } catch (...) {
    // On an exception the audio thread is stopped before rethrowing, and Stop is not called.
    AudioStopFlag.store(1);
    StopAudioThread();
    throw;
  }
  AudioStopFlag.store(1);
  StopAudioThread();
  Stop();
  return true;
}

// ---------------------------------------------------------------- factory

std::unique_ptr<XAudio> CreateAudio(const TCustomIniFile& file) {
  // An unknown driver name is shown and gives null; settings are read only for a created back end.
  const std::string name = file.ReadString("Audio", "Driver", "ALSA");
  std::unique_ptr<XAudio> audio;
  if (SameText(name, "ALSA")) {
    audio = std::make_unique<XAlsaAudio>();
  } else if (SameText(name, "Jack")) {
    audio = std::make_unique<XJackAudio>();
  } else if (SameText(name, "Port") || SameText(name, "PortAudio")) {
    audio = std::make_unique<XPortAudio>();
  }
  if (!audio) {
    ShowAudioError("Invalid audio driver: " + name);
    return nullptr;
  }
  audio->ReadSettings(file);
  return audio;
}
