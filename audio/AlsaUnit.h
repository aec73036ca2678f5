// The ALSA back end: the engine played on an ALSA PCM device through the
// interleaved write interface, non-blocking, from a writer thread of its
// own, with MIDI from an ALSA raw MIDI device (whose routines the JACK back
// end uses as well).
//
// Per period the writer renders the engine into the float channel buffers
// (decimating when oversampling), converts them into the interleaved
// sample buffer and writes it, possibly in several partial writes.  While
// the device is full (-EAGAIN) it renders the next period ahead, then
// sleeps [Audio] Sleep.  An under-run (-EPIPE) prepares the device, a
// suspend (-ESTRPIPE) resumes it; after either the period starts over from
// the buffer start: when nothing of it was written yet the same samples go
// again, after a partial write the rest of the old period is dropped.
// Other write errors are retried after a pause of [Audio] Sleep, so a
// device that went away does not spin the real-time thread.
//
// Conversion of a float sample x: clamped to -1 .. 1; float formats store
// the bits of x; integer formats v = trunc(x (2^(width-1) - 1)), for
// unsigned ones v xor 2^(width-1); the significant bytes (width / 8) of v
// are stored little-endian from the sample's first byte up, big-endian from
// its last physical byte down.  S24_LE thus gives 4-byte words whose top
// byte stays 0.
//
// The PCM calls of the writer go through AlsaPcmOps, so tests can script
// the device's answers.
#pragma once

#include <alsa/asoundlib.h>

#include <cstdint>

#include "audio/AudioUnit.h"

class XAlsaAudio : public XAudio {
 public:
  ~XAlsaAudio() override;
  void ReadSettings(const TCustomIniFile& file) override;
  // The configured rate and the period of [Audio] FrameTime at the device
  // rate, doubled when oversampling (the device settles the exact period
  // when Run opens it).
  void QueryFormat(double& rate, int32_t& frames) override;
  bool Run() override;
};

// [Audio] settings of this back end.
extern int32_t AlsaFormat;       // Format: 24 S24_LE, 32 S32_LE, else S16_LE
extern double AlsaBufferTime;    // BufferTime, milliseconds (0.1 .. 10000)
extern double AlsaFrameTime;     // FrameTime, milliseconds (0.1 .. 10000)
extern int32_t AlsaFrameEvent;   // FrameEvent: wake on period events
extern int32_t AlsaResample;     // Resample: ALSA's own resampling allowed
snd_pcm_format_t AlsaSampleFormat();

// Device state.
extern snd_pcm_t* AlsaPcm;
extern snd_pcm_uframes_t AlsaBufferSize;  // frames, as granted
extern snd_pcm_uframes_t AlsaPeriodSize;  // frames, as granted
extern uint8_t* AlsaSamples;              // NumOutputs x period interleaved samples

// The sample format's constants.
struct TAlsaSampleConstants {
  int32_t Width = 16;            // bits
  int64_t Largest = 32767;       // 2^(Width-1) - 1
  int32_t SignificantBytes = 2;  // Width / 8
  int32_t PhysicalBytes = 2;     // bytes one sample takes
  bool BigEndian = false;
  bool Float = false;
  bool Unsigned = false;
};
extern TAlsaSampleConstants AlsaConstants;

// The writer's device calls (snd_pcm_writei, snd_pcm_prepare,
// snd_pcm_resume by default).
struct TAlsaPcmOps {
  snd_pcm_sframes_t (*Write)(snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t frames);
  int (*Prepare)(snd_pcm_t* pcm);
  int (*Resume)(snd_pcm_t* pcm);
};
extern TAlsaPcmOps AlsaPcmOps;

// The format constants for the format, the sample buffer and the channel
// areas for period frames of NumOutputs channels; false (with the error
// shown) when memory is short.
bool PrepareAlsaSamples(snd_pcm_format_t format, snd_pcm_uframes_t period);
void FreeAlsaSamples();
// One period through the engine into the channel buffers, the held MIDI
// (OfferHeldMidi) offered first.
void RenderAlsaPeriod();
// The float channel buffers into the sample buffer (rendering first when
// no period is pending).
void ConvertAlsaPeriod();
// The writer loop; returns once AudioStopFlag is set.
void AlsaWriterThread(XAudio* audio);
void RecoverAlsaStream(snd_pcm_t* pcm, int error);

int SetAlsaHwParams(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, snd_pcm_access_t access);
int SetAlsaSwParams(snd_pcm_t* pcm, snd_pcm_sw_params_t* params);

// Raw MIDI: MidiDeviceName ("" or "-": none) opened for input and output,
// non-blocking; failure shows "Error opening ALSA MIDI device: " + name
// and leaves the program without raw MIDI.
bool OpenAlsaMidi();
void CloseAlsaMidi();
// One non-blocking read of up to 1024 bytes through the byte parser.
void ReadAlsaMidi();
extern snd_rawmidi_t* AlsaMidiInput;
extern snd_rawmidi_t* AlsaMidiOutput;
