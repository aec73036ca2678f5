/*
 * Plays the engine on an ALSA PCM device. Run opens the device non-blocking, negotiates its
 * hardware and software parameters, and sizes the interleaved sample buffer and the channel areas
 * from the granted period. It then opens raw MIDI and hands AlsaWriterThread to the shared main
 * loop. Per period the writer renders the engine into the float channel buffers, converts them
 * sample by sample through StoreSample into device bytes, and writes them; while the device is
 * full it renders one period ahead. The Rendered and Converted flags carry that progress between
 * RenderAlsaPeriod, ConvertAlsaPeriod and the writer, so PrepareAlsaSamples must run before the
 * writer starts.
 */
#include "audio/AlsaUnit.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/MidiInput.h"

int32_t AlsaFormat = 16;
double AlsaBufferTime = 20.0;
double AlsaFrameTime = 10.0;
int32_t AlsaFrameEvent = 0;
int32_t AlsaResample = 0;

// Null until Run opens the device; the destructor closes it and nulls it again.
snd_pcm_t* AlsaPcm = nullptr;
snd_pcm_uframes_t AlsaBufferSize = 0;
snd_pcm_uframes_t AlsaPeriodSize = 0;
uint8_t* AlsaSamples = nullptr;
TAlsaSampleConstants AlsaConstants;
snd_rawmidi_t* AlsaMidiInput = nullptr;
snd_rawmidi_t* AlsaMidiOutput = nullptr;

TAlsaPcmOps AlsaPcmOps = {snd_pcm_writei, snd_pcm_prepare, snd_pcm_resume};

namespace {

// Where channel i's samples lie in the interleaved buffer, in bits.
struct TChannelArea {
  uint8_t* Start;
  // Bit offset of the channel's first sample; for two S16 channels channel 1 starts at 16.
  uint32_t First;
  // Bits from one sample of the channel to its next, one whole frame: 2 channels x 16 bits gives
  // 32.
  uint32_t Step;
};
// NumOutputs entries, allocated and freed together with AlsaSamples.
TChannelArea* ChannelAreas = nullptr;

// A period sits in OutputBuffers that has not been converted yet (rendered ahead while the device
// was full).
bool Rendered = false;
// AlsaSamples holds a period of which no frame has been written yet, so a restart after recovery
// sends it again rather than converting a new one.
bool Converted = false;

// A fixed buffer, so a MIDI read on the audio thread allocates nothing.
uint8_t MidiReadBuffer[1024];

// One sleep of [Audio] Sleep; an interrupted sleep is cut short rather than resumed.
void SleepTime() {
  timespec t{static_cast<time_t>(SleepSeconds), static_cast<long>(SleepNanoseconds)};
  nanosleep(&t, nullptr);
}

double ClampTime(double ms) { return ms < 0.1 ? 0.1 : (ms > 10000.0 ? 10000.0 : ms); }

// Stores one sample at p.
void StoreSample(uint8_t* p, float sample) {
  const TAlsaSampleConstants& c = AlsaConstants;
  float x = sample;
  // The negated test also catches NaN, which compares false and is stored as -1.
  if (!(x >= -1.0f)) x = -1.0f;  // NaN too
  if (x > 1.0f) x = 1.0f;
  uint64_t v;
  if (c.Float) {
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    v = bits;
  } else {
    // Truncation toward zero: at 16 bits Largest is 32767, so 0.5 gives 16383 and -1 gives -32767.
    int64_t s = int64_t(std::trunc(double(x) * double(c.Largest)));
    // Flipping the top bit moves zero to mid-scale: at 16 bits 0 becomes 0x8000; for negatives
    // only the low Width bits are kept by the byte loop below.
    if (c.Unsigned) s ^= int64_t(1) << (c.Width - 1);
    v = uint64_t(s);
  }
  // Only the significant bytes are written; padding bytes keep the zero from calloc.
  for (int32_t k = 0; k < c.SignificantBytes; ++k) {
    const uint8_t byte = uint8_t(v >> (8 * k));
    if (c.BigEndian)
      p[c.PhysicalBytes - 1 - k] = byte;
    else
      p[k] = byte;
  }
}

// Shows the message and passes the ALSA error on, so a caller can return both in one statement.
int Fail(int err, const char* message) {
  ShowAudioError(message);
  return err;
}

}  // namespace

// Any value other than 24 or 32, such as 20, gives S16_LE.
snd_pcm_format_t AlsaSampleFormat() {
  if (AlsaFormat == 24) return SND_PCM_FORMAT_S24_LE;
  if (AlsaFormat == 32) return SND_PCM_FORMAT_S32_LE;
  return SND_PCM_FORMAT_S16_LE;
}

// ---------------------------------------------------------------- samples

bool PrepareAlsaSamples(snd_pcm_format_t format, snd_pcm_uframes_t period) {
  // Drops any earlier buffers, so a second call does not leak.
  FreeAlsaSamples();
  TAlsaSampleConstants c;
  c.Width = snd_pcm_format_width(format);
  c.PhysicalBytes = snd_pcm_format_physical_width(format) / 8;
  c.BigEndian = snd_pcm_format_big_endian(format) == 1;
  c.Float = snd_pcm_format_float(format) == 1;
  c.Unsigned = snd_pcm_format_unsigned(format) == 1;
  // ALSA reports negative widths for unknown formats; widths above 64 bits would not fit the
  // uint64_t of StoreSample.
  if (c.Width <= 0 || c.Width > 64 || c.PhysicalBytes <= 0) {
    ShowAudioError("Error setting ALSA audio sample format");
    return false;
  }
  // The shift would overflow at 64 bits, hence INT64_MAX there; at 24 bits this is 8388607.
  c.Largest = c.Width >= 64 ? INT64_MAX : (int64_t(1) << (c.Width - 1)) - 1;
  c.SignificantBytes = c.Width / 8;
  // Capped so the byte loop never runs past one physical sample.
  if (c.SignificantBytes > c.PhysicalBytes) c.SignificantBytes = c.PhysicalBytes;
  AlsaConstants = c;

  // Two outputs, a 441-frame period and 2-byte samples give 1764 bytes; zero bytes are treated
  // like a failed allocation.
  const std::size_t bytes = std::size_t(NumOutputs) * period * std::size_t(c.PhysicalBytes);
  AlsaSamples = bytes ? static_cast<uint8_t*>(std::calloc(bytes, 1)) : nullptr;
  if (!AlsaSamples) {
    ShowAudioError("Not enough memory for ALSA samples");
    return false;
  }
  ChannelAreas = static_cast<TChannelArea*>(std::calloc(std::size_t(NumOutputs), sizeof(TChannelArea)));
  if (!ChannelAreas) {
    ShowAudioError("Not enough memory for ALSA audio areas");
    FreeAlsaSamples();
    return false;
  }
  // Channel i starts i samples into each frame and steps one whole frame.
  const uint32_t width = uint32_t(c.PhysicalBytes) * 8;
  for (int32_t i = 0; i < NumOutputs; ++i)
    ChannelAreas[i] = TChannelArea{AlsaSamples, uint32_t(i) * width, width * uint32_t(NumOutputs)};
  AlsaPeriodSize = period;
  // Clears the flags so nothing left from an earlier layout is written.
  Rendered = false;
  Converted = false;
  return true;
}

void FreeAlsaSamples() {
  std::free(AlsaSamples);
  AlsaSamples = nullptr;
  std::free(ChannelAreas);
  ChannelAreas = nullptr;
}

// Held MIDI is offered first so it acts on this block; when oversampling the engine renders 2 x
// period frames, which DownsampleOutputs folds back to period frames in place.
void RenderAlsaPeriod() {
  const int32_t period = int32_t(AlsaPeriodSize);
  OfferHeldMidi();
  if (AudioEngine) {
    if (OversampleOn) {
      AudioEngine->ProcessAudio(InputBuffers, OutputBuffers, 2 * period);
      DownsampleOutputs(period);
    } else {
      AudioEngine->ProcessAudio(InputBuffers, OutputBuffers, period);
    }
  }
  // Set even without an engine, so the writer does not render again during the same wait.
  Rendered = true;
}

void ConvertAlsaPeriod() {
  // Renders now unless a period was already rendered ahead during a wait.
  if (!Rendered) RenderAlsaPeriod();
  const int32_t period = int32_t(AlsaPeriodSize);
  for (int32_t ch = 0; ch < NumOutputs; ++ch) {
    const float* in = OutputBuffers[ch];
    const TChannelArea& a = ChannelAreas[ch];
    // First and Step are whole bytes here, as physical sample widths are multiples of 8 bits.
    uint8_t* p = a.Start + a.First / 8;
    const uint32_t step = a.Step / 8;
    // A missing channel buffer is written as silence.
    for (int32_t i = 0; i < period; ++i, p += step) StoreSample(p, in ? in[i] : 0.0f);
  }
  Converted = true;
  // The rendered period is now consumed; the next render is a new one.
  Rendered = false;
}

// ---------------------------------------------------------------- writer

void RecoverAlsaStream(snd_pcm_t* pcm, int error) {
  // An under-run needs only a prepare; the writer then starts the period over.
  if (error == -EPIPE) {
    AlsaPcmOps.Prepare(pcm);
  } else if (error == -ESTRPIPE) {
    // While resume answers -EAGAIN the loop keeps reading MIDI and renders the next period once,
    // then sleeps; if the stop flag is already set, r stays 0 and no prepare follows.
    int r = 0;
    while (AudioStopFlag.load() == 0) {
      r = AlsaPcmOps.Resume(pcm);
      if (r != -EAGAIN) break;
      ReadAlsaMidi();
      if (Rendered)
        SleepTime();
      else
        RenderAlsaPeriod();
    }
    if (r < 0) AlsaPcmOps.Prepare(pcm);
  } else {
    // An error that prepare and resume do not mend (the device went
    // away): pause before the retry, so the real-time thread cannot spin.
    SleepTime();
  }
}

void AlsaWriterThread(XAudio*) {
  // Cleared so the first period is converted before its first write.
  Converted = false;
  // Bytes per frame for advancing p: 2 outputs x 2 bytes gives 4.
  const std::size_t frameBytes = std::size_t(NumOutputs) * std::size_t(AlsaConstants.PhysicalBytes);
  while (AudioStopFlag.load() == 0) {
    const uint8_t* p = AlsaSamples;
    snd_pcm_uframes_t remaining = AlsaPeriodSize;
    while (remaining > 0 && AudioStopFlag.load() == 0) {
      ReadAlsaMidi();
      // Converts only at the start of a period and only when the buffer holds no unwritten period,
      // so after a partial write and a restart a new period is converted and the old rest is
      // dropped.
      if (remaining == AlsaPeriodSize && !Converted) ConvertAlsaPeriod();
      const snd_pcm_sframes_t n = AlsaPcmOps.Write(AlsaPcm, p, remaining);
      // The device is full: the wait is used to render the next period once, and later passes
      // sleep.
      if (n == -EAGAIN) {
        if (!Rendered)
          RenderAlsaPeriod();
        else
          SleepTime();
      } else if (n < 0) {
        // Breaking out restarts the period from the buffer start.
        RecoverAlsaStream(AlsaPcm, int(n));
        break;
      } else if (n > 0) {
        // A write of 0 frames took nothing: the period stays pending.
        Converted = false;
        // Clamped to the frames asked for; a 441-frame period with 300 written leaves 141 and
        // moves p by 300 x 4 = 1200 bytes.
        const snd_pcm_uframes_t written = snd_pcm_uframes_t(n) > remaining ? remaining : snd_pcm_uframes_t(n);
        remaining -= written;
        p += written * frameBytes;
      }
    }
  }
}

// ---------------------------------------------------------------- params

int SetAlsaHwParams(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, snd_pcm_access_t access) {
  // Each step narrows the configuration space in this order, and the first failure returns its
  // ALSA error with the message shown.
  int err;
  if ((err = snd_pcm_hw_params_any(pcm, params)) < 0)
    return Fail(err, "Broken ALSA audio hardware configuration");
  if ((err = snd_pcm_hw_params_set_rate_resample(pcm, params, AlsaResample ? 1 : 0)) < 0)
    return Fail(err, "Error setting ALSA audio resampling");
  if ((err = snd_pcm_hw_params_set_access(pcm, params, access)) < 0)
    return Fail(err, "Error setting ALSA audio access type");
  if ((err = snd_pcm_hw_params_set_format(pcm, params, AlsaSampleFormat())) < 0)
    return Fail(err, "Error setting ALSA audio sample format");
  if ((err = snd_pcm_hw_params_set_channels(pcm, params, unsigned(NumOutputs))) < 0)
    return Fail(err, "Error setting ALSA audio outputs");
  unsigned rate = unsigned(DeviceSampleRate);
  err = snd_pcm_hw_params_set_rate_near(pcm, params, &rate, nullptr);
  // The rate must be exact: a device offering 48000 for a requested 44100 fails here rather than
  // playing at the wrong pitch.
  if (err >= 0 && rate != unsigned(DeviceSampleRate)) err = -EINVAL;
  if (err < 0) return Fail(err, "Error setting ALSA audio sample rate");
  // Milliseconds to microseconds: 20 ms becomes 20000.
  unsigned bufferTime = unsigned(ClampTime(AlsaBufferTime) * 1000.0);
  if ((err = snd_pcm_hw_params_set_buffer_time_near(pcm, params, &bufferTime, nullptr)) < 0)
    return Fail(err, "Error setting ALSA audio buffer time");
  if ((err = snd_pcm_hw_params_get_buffer_size(params, &AlsaBufferSize)) < 0)
    return Fail(err, "Error getting ALSA audio buffer size");
  unsigned periodTime = unsigned(ClampTime(AlsaFrameTime) * 1000.0);
  if ((err = snd_pcm_hw_params_set_period_time_near(pcm, params, &periodTime, nullptr)) < 0)
    return Fail(err, "Error setting ALSA audio frame time");
  if ((err = snd_pcm_hw_params_get_period_size(params, &AlsaPeriodSize, nullptr)) < 0)
    return Fail(err, "Error getting ALSA audio frame size");
  // Commits the narrowed configuration to the device.
  if ((err = snd_pcm_hw_params(pcm, params)) < 0)
    return Fail(err, "Error initializing ALSA audio hardware");
  return 0;
}

int SetAlsaSwParams(snd_pcm_t* pcm, snd_pcm_sw_params_t* params) {
  int err;
  if ((err = snd_pcm_sw_params_current(pcm, params)) < 0)
    return Fail(err, "Broken ALSA audio driver configuration");
  // Guards the division below against a zero period.
  const snd_pcm_uframes_t period = AlsaPeriodSize ? AlsaPeriodSize : 1;
  // Playback starts once the buffer holds whole periods: buffer 2000 with period 441 gives 1764.
  if ((err = snd_pcm_sw_params_set_start_threshold(pcm, params, (AlsaBufferSize / period) * period)) < 0)
    return Fail(err, "Error setting ALSA audio start threshold");
  // With frame events the device wakes only when the whole buffer is free, otherwise once a period
  // fits.
  if ((err = snd_pcm_sw_params_set_avail_min(pcm, params, AlsaFrameEvent ? AlsaBufferSize : AlsaPeriodSize)) < 0)
    return Fail(err, "Error setting ALSA audio available minimum");
  if (AlsaFrameEvent && (err = snd_pcm_sw_params_set_period_event(pcm, params, 1)) < 0)
    return Fail(err, "Error setting ALSA audio frame event");
  if ((err = snd_pcm_sw_params(pcm, params)) < 0)
    return Fail(err, "Error initializing ALSA audio driver");
  return 0;
}

// ---------------------------------------------------------------- MIDI

bool OpenAlsaMidi() {
  // No device configured counts as success.
  if (MidiDeviceName.empty() || MidiDeviceName == "-") return true;
  if (snd_rawmidi_open(&AlsaMidiInput, &AlsaMidiOutput, MidiDeviceName.c_str(), SND_RAWMIDI_NONBLOCK) < 0) {
    // Both handles are nulled so CloseAlsaMidi and ReadAlsaMidi see no device.
    AlsaMidiInput = nullptr;
    AlsaMidiOutput = nullptr;
    ShowAudioError("Error opening ALSA MIDI device: " + MidiDeviceName);
    return false;
  }
  return true;
}

void CloseAlsaMidi() {
  if (AlsaMidiInput) snd_rawmidi_close(AlsaMidiInput);
  if (AlsaMidiOutput) snd_rawmidi_close(AlsaMidiOutput);
  AlsaMidiInput = nullptr;
  AlsaMidiOutput = nullptr;
}

void ReadAlsaMidi() {
  if (!AlsaMidiInput) return;
  // Non-blocking; zero or negative results (nothing pending, or an error) are ignored.
  const ssize_t n = snd_rawmidi_read(AlsaMidiInput, MidiReadBuffer, sizeof MidiReadBuffer);
  if (n > 0) ParseMidiBytes(AlsaMidiParser, MidiReadBuffer, std::size_t(n));
}

// ---------------------------------------------------------------- XAlsaAudio

XAlsaAudio::~XAlsaAudio() {
  // MIDI, then the PCM, then the buffers; the XAudio destructor runs afterward.
  CloseAlsaMidi();
  if (AlsaPcm) snd_pcm_close(AlsaPcm);
  AlsaPcm = nullptr;
  FreeAlsaSamples();
}

void XAlsaAudio::ReadSettings(const TCustomIniFile& file) {
  XAudio::ReadSettings(file);
  // Stored as read; AlsaSampleFormat maps unknown values to S16_LE.
  AlsaFormat = file.ReadInteger("Audio", "Format", 16);
  AlsaBufferTime = ClampTime(file.ReadFloat("Audio", "BufferTime", 20.0));
  AlsaFrameTime = ClampTime(file.ReadFloat("Audio", "FrameTime", 10.0));
  AlsaFrameEvent = file.ReadInteger("Audio", "FrameEvent", 0);
  AlsaResample = file.ReadInteger("Audio", "Resample", 0);
}

void XAlsaAudio::QueryFormat(double& rate, int32_t& frames) {
  XAudio::QueryFormat(rate, frames);
  // 44100 Hz at 10 ms gives 441 frames, 882 when oversampling; capped at 2^20 frames, the limit
  // Run also checks.
  const double period = std::round(double(DeviceSampleRate) * ClampTime(AlsaFrameTime) / 1000.0);
  frames = period < 1 ? 1 : int32_t(std::min(period, double(1 << 20)));
  if (OversampleOn) frames *= 2;
}

bool XAlsaAudio::Run() {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_sw_params_t* sw = nullptr;
  // Both containers are needed; when the second allocation fails only the first may exist.
  if (snd_pcm_hw_params_malloc(&hw) < 0 || snd_pcm_sw_params_malloc(&sw) < 0) {
    if (hw) snd_pcm_hw_params_free(hw);
    ShowAudioError("Broken ALSA audio hardware configuration");
    return false;
  }
  bool ok = true;
  if (snd_pcm_open(&AlsaPcm, AudioDeviceName.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
    AlsaPcm = nullptr;
    ShowAudioError("Error opening ALSA audio device: " + AudioDeviceName);
    ok = false;
  }
  // Each step runs only if everything before it succeeded; after a failed open the parameters are
  // not touched.
  ok = ok && SetAlsaHwParams(AlsaPcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0;
  ok = ok && SetAlsaSwParams(AlsaPcm, sw) >= 0;
  // Freed whether or not setup succeeded.
  snd_pcm_hw_params_free(hw);
  snd_pcm_sw_params_free(sw);
  if (!ok) return false;
  if (AlsaPeriodSize == 0 || AlsaPeriodSize > (1 << 20)) {
    ShowAudioError("Error getting ALSA audio frame size");
    return false;
  }
  if (!PrepareAlsaSamples(AlsaSampleFormat(), AlsaPeriodSize)) return false;
  const int32_t period = int32_t(AlsaPeriodSize);
  // The engine renders twice the frames when oversampling.
  if (AudioEngine) AudioEngine->SetBlockSize(OversampleOn ? 2 * period : period);
  // Four bytes per float frame; AllocateAudioBuffers doubles the size itself when oversampling.
  if (!AllocateAudioBuffers(period * 4)) return false;
  // A MIDI failure is shown but does not stop playback.
  OpenAlsaMidi();
  // Starts the writer thread and blocks until the stop flag is set.
  return RunMainLoop(AlsaWriterThread);
}
