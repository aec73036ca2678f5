// The JACK back end: the engine runs as a JACK client, rendering inside
// JACK's process callback on JACK's own thread, with audio ports "Input1"..
// and "Output1".. connected to the physical ports, a JACK MIDI input port
// "MIDI Input", and in addition the ALSA raw MIDI device of AlsaUnit.
// XAudio::Run starts no thread of its own for this back end.
//
// Per period: every event of the MIDI port, then the raw MIDI device, go
// through the parsers; the inputs are copied (each sample twice when
// oversampling), the engine renders n (or 2n) frames, the outputs are
// decimated when oversampling and copied to the output ports.  Until
// buffers exist, or when JACK asks for more frames than they hold, the
// outputs are silent.
//
// The buffer-size and sample-rate callbacks run on JACK's notification
// thread while processing is held; the client's own buffer size and rate
// are also applied once before activation, so the first period already
// renders.  The client is opened by QueryFormat or else by Run.
//
// The server going away (stopped, crashed, or dropping us) ends the
// periods for good.  The program goes on without sound until it is told
// to end, and tells the user once: JackShutdown, on JACK's thread, only
// sets JackShutdownFlag; the main loop's pass (CheckDevice, GUI thread)
// sees it and shows JackShutdownMessage, in the error box or, without a
// display, on standard error.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "audio/AudioUnit.h"

class XJackAudio : public XAudio {
 public:
  ~XJackAudio() override;
  void ReadSettings(const TCustomIniFile& file) override;
  // Opens the client (when it is not open yet) and answers the server's
  // rate and buffer size, doubled when oversampling; without a server the
  // configured rate and 0 (Run then reports the error).
  void QueryFormat(double& rate, int32_t& frames) override;
  bool Run() override;
  // Tells JackShutdownMessage once, after JACK shut the client down.
  void CheckDevice() override;
};

// [Jack] settings.
extern std::string JackClientNameSetting;  // ClientName, the product name
extern std::string JackServerNameSetting;  // ServerName, empty: the default server

extern jack_client_t* JackClient;

// Set (1) by JackShutdown on JACK's thread; read by the GUI thread.
extern std::atomic<uint8_t> JackShutdownFlag;
extern const char* const JackShutdownMessage;  // "JACK server has shut down: ..."

int JackProcess(jack_nframes_t frames, void* arg);
int JackBufferSize(jack_nframes_t frames, void* arg);
int JackSampleRate(jack_nframes_t rate, void* arg);
void JackShutdown(void* arg);
// Opens JackClient with the [Jack] settings unless it is open; false when
// no server answered.
bool OpenJackClient();
