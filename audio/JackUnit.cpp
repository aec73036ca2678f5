/*
 * Runs the engine as a JACK client. Run opens the client and sets the process, shutdown, rate and
 * buffer-size callbacks, then registers the ports. It applies the client's rate and buffer size
 * once by hand, activates the client, wires the ports to the physical ones and enters the main
 * loop. Each period, JackProcess sends the MIDI through the parsers and renders from and into the
 * port buffers, or fills the outputs with silence. The port arrays, JackClient and the shutdown
 * flag are shared file state; the flag is set on JACK's thread and read by CheckDevice on the GUI
 * thread.
 */
#include "audio/JackUnit.h"

#include <jack/midiport.h>

#include <cxxabi.h>

#include <cstring>

#include "audio/AlsaUnit.h"
#include "audio/MidiInput.h"

std::string JackClientNameSetting;
std::string JackServerNameSetting;
jack_client_t* JackClient = nullptr;
std::atomic<uint8_t> JackShutdownFlag{0};
const char* const JackShutdownMessage = "JACK server has shut down: no more sound until the program is restarted";

namespace {

// The GUI thread has told JackShutdownMessage for this client.
bool ShutdownTold = false;

// Indexed by channel; Run fills the first NumInputs and NumOutputs entries, and a port JACK would
// not register stays nil, so PortBuffers gives nil for it.
jack_port_t* InputPorts[MaxChannelLimit] = {};
jack_port_t* OutputPorts[MaxChannelLimit] = {};
jack_port_t* MidiPort = nullptr;
// Held at file scope while ConnectPhysical walks it, so FreePortList in the destructor can release
// a list that is still held.
const char** PortList = nullptr;

// libjack allocated the list, so it goes back through jack_free; resetting to nil lets a second
// call do nothing.
void FreePortList() {
  if (PortList) jack_free(PortList);
  PortList = nullptr;
}

// A port that was never registered, or a period without a buffer, passes no MIDI; an event that
// jack_midi_event_get fails on is skipped and the rest still go through.
void ProcessMidiPort(jack_nframes_t frames) {
  if (!MidiPort) return;
  void* buffer = jack_port_get_buffer(MidiPort, frames);
  if (!buffer) return;
  const uint32_t count = jack_midi_get_event_count(buffer);
  for (uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) == 0) ParseJackMidi(event.time, event.size, event.buffer);
  }
}

// The port buffers of this period; nil for a port that is missing.
void PortBuffers(jack_port_t* const* ports, int32_t count, jack_nframes_t frames, float** buffers) {
  // count must not exceed MaxChannelLimit, the size of the callers' arrays.
  for (int32_t i = 0; i < count; ++i)
    buffers[i] = ports[i] ? static_cast<float*>(jack_port_get_buffer(ports[i], frames)) : nullptr;
}

// Used when the buffers are too small for n frames or rendering threw, so JACK never plays
// whatever was left in the port buffers.
void SilenceOutputs(jack_nframes_t frames) {
  float* outputs[MaxChannelLimit];
  PortBuffers(OutputPorts, NumOutputs, frames, outputs);
  SilenceDeviceOutputs(outputs, int32_t(frames));
}

// MIDI first, the JACK port and then the raw device, so this period's events reach the engine
// before it renders the block.
void RenderPeriod(jack_nframes_t n) {
  ProcessMidiPort(n);
  ReadAlsaMidi();
  float* inputs[MaxChannelLimit];
  float* outputs[MaxChannelLimit];
  PortBuffers(InputPorts, NumInputs, n, inputs);
  PortBuffers(OutputPorts, NumOutputs, n, outputs);
  RenderDeviceBlock(inputs, outputs, int32_t(n));
}

// Connects count of our ports to the physical ports of the given
// direction; false (with the error) when none exists or a connection
// fails.  count becomes the number connected.
bool ConnectPhysical(jack_port_t** ports, int32_t& count, unsigned long physicalFlags, bool ours_are_inputs,
                     const char* noneMessage, const char* failMessage) {
  // Audio ports only: a MIDI port that calls itself physical is no place
  // for audio.
  PortList = jack_get_ports(JackClient, nullptr, JACK_DEFAULT_AUDIO_TYPE, physicalFlags | JackPortIsPhysical);
  // Either a nil list or an empty one means that no physical port of this direction exists.
  if (!PortList || !PortList[0]) {
    FreePortList();
    ShowAudioError(noneMessage);
    return false;
  }
  int32_t connected = 0;
  // Pairs our i-th port with the i-th physical port and stops at the shorter list: 8 outputs and 2
  // playback ports make count 2, which also lowers NumOutputs through the reference. A port of
  // ours that is nil gives -1 and fails.
  for (; connected < count && PortList[connected]; ++connected) {
    const char* ours = ports[connected] ? jack_port_name(ports[connected]) : nullptr;
    const int r = !ours              ? -1
                  : ours_are_inputs ? jack_connect(JackClient, PortList[connected], ours)
                                  : jack_connect(JackClient, ours, PortList[connected]);
    // EEXIST means the connection already exists, which counts as connected.
    if (r != 0 && r != EEXIST) {
      FreePortList();
      ShowAudioError(failMessage);
      return false;
    }
  }
  count = connected;
  FreePortList();
  return true;
}

}  // namespace

// Always answers 0, so JACK keeps calling every period.
int JackProcess(jack_nframes_t n, void*) {
  try {
    if (BuffersHoldFrames(n))
      RenderPeriod(n);
    else
      SilenceOutputs(n);
  } catch (abi::__forced_unwind&) {
    // JACK cancels its process thread when the client closes; the
    // cancellation must unwind on through here.
    throw;
  } catch (...) {
    // Any other exception ends in silence for this period and never leaves the callback into
    // libjack.
    SilenceOutputs(n);
  }
  return 0;
}

int JackBufferSize(jack_nframes_t n, void*) {
  try {
    // -1 refuses the size. The limit of 1 << 20 is the same as in QueryFormat. For n = 256 with
    // oversampling the engine block is 512 and the buffers hold 1024 frames.
    if (n == 0 || n > (1u << 20)) return -1;
    if (AudioEngine) AudioEngine->SetBlockSize(OversampleOn ? int32_t(2 * n) : int32_t(n));
    return AllocateAudioBuffers(int32_t(n * 4)) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

// A rate of 0 is ignored. The engine gets the doubled rate when oversampling (48000 gives 96000),
// while DeviceSampleRate keeps the device rate. Exceptions are swallowed and the answer is always
// 0.
int JackSampleRate(jack_nframes_t rate, void*) {
  try {
    if (rate == 0) return 0;
    DeviceSampleRate = int32_t(rate);
    ApplyEngineSampleRate(OversampleOn ? 2.0 * rate : double(rate));
    if (AudioEngine) AudioEngine->PlayNotes();
  } catch (...) {
  }
  return 0;
}

// On JACK's thread: a lock-free store and nothing else.  libjack gives
// up the client after this; its handle is closed only by the destructor.
void JackShutdown(void*) { JackShutdownFlag.store(1); }

// Clearing the flag and ShutdownTold first means a new client never shows an earlier client's
// shutdown.
bool OpenJackClient() {
  if (JackClient) return true;
  JackShutdownFlag.store(0);
  ShutdownTold = false;
  jack_status_t status;
  if (JackServerNameSetting.empty())
    JackClient = jack_client_open(JackClientNameSetting.c_str(), JackNullOption, &status);
  else
    JackClient = jack_client_open(JackClientNameSetting.c_str(), JackServerName, &status, JackServerNameSetting.c_str());
  return JackClient != nullptr;
}

// The client is closed before the port pointers are cleared, because its ports belong to it. The
// state is reset so that a later OpenJackClient starts fresh.
XJackAudio::~XJackAudio() {
  CloseAlsaMidi();
  FreePortList();
  if (JackClient) jack_client_close(JackClient);
  JackClient = nullptr;
  JackShutdownFlag.store(0);
  ShutdownTold = false;
  for (auto& p : InputPorts) p = nullptr;
  for (auto& p : OutputPorts) p = nullptr;
  MidiPort = nullptr;
}

void XJackAudio::ReadSettings(const TCustomIniFile& file) {
  XAudio::ReadSettings(file);
  JackClientNameSetting = file.ReadString("Jack", "ClientName", AudioProductName);
  JackServerNameSetting = file.ReadString("Jack", "ServerName", "");
}

// For example, a server at 48000 Hz and 256 frames gives 96000 and 512 when oversampling; a buffer
// size of 0 or above 1 << 20 keeps the base frames.
void XJackAudio::QueryFormat(double& rate, int32_t& frames) {
  XAudio::QueryFormat(rate, frames);
  if (!OpenJackClient()) return;
  const jack_nframes_t serverRate = jack_get_sample_rate(JackClient);
  const jack_nframes_t serverFrames = jack_get_buffer_size(JackClient);
  const int32_t factor = OversampleOn ? 2 : 1;
  if (serverRate > 0) rate = double(serverRate) * factor;
  if (serverFrames > 0 && serverFrames <= (1u << 20)) frames = int32_t(serverFrames) * factor;
}

bool XJackAudio::Run() {
  if (!OpenJackClient()) {
    ShowAudioError("Error opening Jack client: " + JackClientNameSetting);
    return false;
  }
  // JACK needs the callbacks set before jack_activate.
  jack_set_process_callback(JackClient, JackProcess, nullptr);
  jack_on_shutdown(JackClient, JackShutdown, nullptr);
  jack_set_sample_rate_callback(JackClient, JackSampleRate, nullptr);
  jack_set_buffer_size_callback(JackClient, JackBufferSize, nullptr);
  for (int32_t i = 0; i < NumInputs; ++i)
    InputPorts[i] = jack_port_register(JackClient, ("Input" + std::to_string(i + 1)).c_str(),
                                       JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  for (int32_t j = 0; j < NumOutputs; ++j)
    OutputPorts[j] = jack_port_register(JackClient, ("Output" + std::to_string(j + 1)).c_str(),
                                        JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  // Everything the process callback reads is in place before activation:
  // the MIDI sources, the client's rate and its buffers.
  MidiPort = jack_port_register(JackClient, "MIDI Input", JACK_DEFAULT_MIDI_TYPE,
                                JackPortIsInput | JackPortIsPhysical, 0);
  OpenAlsaMidi();
  // A buffer size that is refused ends Run with false before the client is activated.
  JackSampleRate(jack_get_sample_rate(JackClient), nullptr);
  if (JackBufferSize(jack_get_buffer_size(JackClient), nullptr) != 0) return false;
  if (jack_activate(JackClient) != 0) {
    ShowAudioError("Error activating Jack client");
    return false;
  }
  // JACK sees physical capture ports as outputs, so our inputs connect to JackPortIsOutput ports.
  // Inputs are wired only when there are any, but outputs always are, so a missing playback port
  // is an error.
  if (NumInputs > 0 && !ConnectPhysical(InputPorts, NumInputs, JackPortIsOutput, true,
                                        "Error retrieving Jack input ports", "Error connecting Jack input ports"))
    return false;
  if (!ConnectPhysical(OutputPorts, NumOutputs, JackPortIsInput, false, "Error retrieving Jack output ports",
                       "Error connecting Jack output ports"))
    return false;
  // JACK's thread does the rendering, so the main loop gets no render thread.
  return RunMainLoop(nullptr);
}

// ShutdownTold limits the message to one per client, even though the flag stays set.
void XJackAudio::CheckDevice() {
  if (ShutdownTold || JackShutdownFlag.load() == 0) return;
  ShutdownTold = true;
  ShowAudioError(JackShutdownMessage);
}
