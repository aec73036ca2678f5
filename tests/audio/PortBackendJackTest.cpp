// The PortAudio back end on the real PortAudio and PortMidi libraries,
// with a private JACK dummy server (48000 Hz, 256 frames) behind
// PortAudio's JACK host API.  PortAudio's JACK client is "PortAudio"; a
// test client records its output ports.  There is no
// MIDI device here, so PortMidi answers with none: audio runs without
// MIDI, and the test engine holds its note without one.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <cstdio>
#include <string>
#include <vector>

#include "audio/PortUnit.h"
#include "common/IniFile.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/support/TestHome.h"

namespace {

// The calls of the device dialog hook in one run; it may change the
// choice as the dialog would.
int DialogCalls = 0;
std::string DialogChoice;  // AudioDevice the "dialog" picks; empty: none
bool DialogHook() {
  ++DialogCalls;
  if (DialogChoice.empty()) return false;
  PortAudioDevice = DialogChoice;
  return true;
}

// JACK clients with a single audio port: PortAudio lists each as a device
// with one output channel ("MonoSink", an input port) or one input
// channel and no output ("MonoSource", an output port).
class TMonoClients {
 public:
  TMonoClients() {
    jack_status_t status;
    Sink = jack_client_open("MonoSink", JackNoStartServer, &status);
    Source = jack_client_open("MonoSource", JackNoStartServer, &status);
    if (!Sink || !Source) return;
    jack_port_register(Sink, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_port_register(Source, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    Active = jack_activate(Sink) == 0 && jack_activate(Source) == 0;
  }
  ~TMonoClients() {
    if (Sink) jack_client_close(Sink);
    if (Source) jack_client_close(Source);
  }
  bool Active = false;

 private:
  jack_client_t* Sink = nullptr;
  jack_client_t* Source = nullptr;
};

class PortBackendJackTest : public TJackSuite {
 protected:
  void SetUp() override {
    TJackSuite::SetUp();
    DialogCalls = 0;
    DialogChoice.clear();
    SetDeviceDialogHook(DialogHook);
  }
  void TearDown() override {
    SetDeviceDialogHook(nullptr);
    TJackSuite::TearDown();
  }
  // Fresh back-end state and engine counters for the next case of a table.
  void NextCase() {
    ResetAudioState();
    AudioEngine = &Engine;
    Engine.ProcessCalls.store(0);
    DialogCalls = 0;
  }
  // Waits until the stream has called the engine; the calls so far.
  int WaitForProcessing(int ms = 5000) {
    for (int i = 0; i < ms && Engine.ProcessCalls.load() == 0; ++i) SleepMs(1);
    return Engine.ProcessCalls.load();
  }
  std::string Settings() const override {
    return "[Audio]\r\nDriver=PortAudio\r\nWarmUp=1\r\nSampleRate=48000\r\n[PortAudio]\r\n";
  }
  // The configuration in a real file (for the keys the back end deletes
  // or writes).
  std::unique_ptr<XAudio> CreateFromFile(const std::string& path, const std::string& text) {
    WriteFileAtomic(path, text);
    TMemIniFile file(path);
    return CreateAudio(file);
  }
  // Waits for the first callback, then records PortAudio's two outputs.
  bool Record(TJackTestClient& tester, std::vector<float> out[2], int ms = 500) {
    if (WaitForProcessing() == 0) return false;
    const std::vector<std::string> ports = PortAudioOutputPorts(tester.Client());
    if (ports.size() != 2 || !tester.Connect(ports[0], tester.PortName("in_1")) ||
        !tester.Connect(ports[1], tester.PortName("in_2")))
      return false;
    SleepMs(200);
    tester.StartRecording();
    SleepMs(ms);
    out[0] = tester.Recorded(0);
    out[1] = tester.Recorded(1);
    return true;
  }
  static void ExpectTone(const std::vector<float> out[2]) {
    for (int c = 0; c < 2; ++c) {
      ASSERT_GE(out[c].size(), 4800u) << c;  // a loaded server may run slow
      EXPECT_NEAR(MeasurePitch(out[c].data(), out[c].size(), 48000.0), 440.0, 4.4) << c;
      EXPECT_NEAR(PeakLevel(out[c].data(), out[c].size()), 0.5, 0.01) << c;
    }
  }
};

// The real device list: PortAudio's JACK host API offers the dummy
// server's "system" (two channels each way), the ALSA host API at least
// one device.  Each real name and each number chooses its device.
TEST_F(PortBackendJackTest, DeviceMatchingOnTheRealDeviceList) {
  const std::string file = FindPortLibrary("libportaudio.so", PortAudioVersionedName);
  ASSERT_FALSE(file.empty());
  ASSERT_TRUE(PaLoad(file));
  ASSERT_EQ(PaApi.Pa_Initialize(), paNoError);
  const std::vector<const char*> names = PortAudioDeviceNames();
  int system = -1;
  bool alsa = false;
  for (int i = 0; i < int(names.size()); ++i) {
    const PaDeviceInfo* info = PaApi.Pa_GetDeviceInfo(i);
    ASSERT_NE(info, nullptr);
    const std::string api = PaApi.Pa_GetHostApiInfo(info->hostApi)->name;
    std::printf("device %d [%s] \"%s\" in %d out %d\n", i, api.c_str(), info->name, info->maxInputChannels,
                info->maxOutputChannels);
    if (api.find("JACK") != std::string::npos && TrimDeviceName(info->name) == "system") {
      system = i;
      EXPECT_EQ(info->maxOutputChannels, 2);
      EXPECT_EQ(info->maxInputChannels, 2);
    }
    if (api == "ALSA") alsa = true;
  }
  ASSERT_GE(system, 0);
  EXPECT_TRUE(alsa);

  for (int i = 0; i < int(names.size()); ++i) {
    const std::string name = TrimDeviceName(names[i]);
    int first = i;  // the first device of the same name wins
    for (int k = 0; k < i; ++k)
      if (SameText(TrimDeviceName(names[k]), name)) first = k;
    EXPECT_EQ(ChooseDevice(name, -7, names, false), first) << name;
    EXPECT_EQ(ChooseDevice(UpperCase(name), -7, names, false), first) << name;
    EXPECT_EQ(ChooseDevice(std::to_string(i), -7, names, false), i);
    // A name in brackets at the end of a device name matches that device.
    const auto open = name.rfind('(');
    if (open != std::string::npos && name.back() == ')') {
      EXPECT_EQ(ChooseDevice(name.substr(open + 1, name.size() - open - 2), -7, names, false), first) << name;
    }
  }
  const struct {
    const char* Setting;
    int Device;  // -7: the default
  } cases[] = {{"system", system}, {"SYSTEM", system}, {"syst", -7}, {"(system)", -7},
               {"nothing here", -7}, {"99", -7}, {"0012345678901", -7}};
  for (const auto& c : cases) EXPECT_EQ(ChooseDevice(c.Setting, -7, names, false), c.Device) << c.Setting;

  // PortMidi is there, but this machine has no MIDI device.
  ASSERT_TRUE(PmLoad(FindPortLibrary("libportmidi.so", PortMidiVersionedName)));
  ASSERT_EQ(PmApi.Pm_Initialize(), pmNoError);
  EXPECT_EQ(PmApi.Pm_GetDefaultInputDeviceID(), pmNoDevice);
  for (const char* name : PortMidiInputNames()) EXPECT_EQ(name, nullptr);
  PmApi.Pm_Terminate();
  PmUnload();
  PaApi.Pa_Terminate();
  PaUnload();
}

TEST_F(PortBackendJackTest, EnginePlaysThroughPortAudiosJackDevice) {
  TErrorCapture errors;
  auto audio = Create("AudioDevice=system\r\nInputDevice=-\r\nMidiDevice=\r\n");
  ASSERT_NE(audio, nullptr);
  Engine.Note.store(69);
  TJackTestClient tester;
  ASSERT_TRUE(tester.Open());
  std::vector<float> out[2];
  bool recorded = false, connectedToSystem = false, midiLoaded = false, midiOpen = true;
  const bool ok = RunWithScenario(*audio, [&] {
    recorded = Record(tester, out);
    const std::vector<std::string> ports = PortAudioOutputPorts(tester.Client());
    const char** links = ports.empty() ? nullptr
                                       : jack_port_get_all_connections(
                                             tester.Client(), jack_port_by_name(tester.Client(), ports[0].c_str()));
    for (int i = 0; links && links[i]; ++i)
      if (std::string(links[i]) == "system:playback_1") connectedToSystem = true;
    if (links) jack_free(links);
    midiLoaded = PmLoaded();
    midiOpen = PortMidiInput != nullptr;
  });
  EXPECT_TRUE(ok);
  ASSERT_TRUE(recorded);
  EXPECT_TRUE(connectedToSystem);
  ExpectTone(out);
  EXPECT_EQ(Engine.SampleRate.load(), 48000.0f);
  EXPECT_EQ(Engine.BlockSize.load(), 512);
  EXPECT_EQ(Engine.LastFrames.load(), 512);
  EXPECT_EQ(PortOutputParameters.channelCount, 2);
  EXPECT_EQ(PortInputParameters.channelCount, 0);
  EXPECT_EQ(DialogCalls, 0);  // all three keys were there
  // No MIDI device: audio without MIDI, and no message.
  EXPECT_TRUE(midiLoaded);
  EXPECT_FALSE(midiOpen);
  EXPECT_TRUE(errors.Texts().empty()) << errors.Texts().front();
  audio.reset();
  EXPECT_FALSE(PaLoaded());
  EXPECT_FALSE(PmLoaded());
  // JACK still reports its errors through the handlers PortAudio gave it.
  jack_status_t status;
  EXPECT_EQ(jack_client_open("Nobody", jack_options_t(JackNoStartServer | JackServerName), &status,
                             "no-such-server"),
            nullptr);
}

// Oversample 1 at 48000 Hz: the engine renders 96000 Hz in blocks of
// twice the buffer, and the decimated output keeps the pitch.
TEST_F(PortBackendJackTest, OversamplingRendersTwiceTheFrames) {
  auto audio = Create("AudioDevice=system\r\nInputDevice=-\r\nMidiDevice=-\r\nAudioBufferSize=256\r\n"
                      "[Audio]\r\nOversample=1\r\n");
  ASSERT_NE(audio, nullptr);
  Engine.Note.store(69);
  TJackTestClient tester;
  ASSERT_TRUE(tester.Open());
  std::vector<float> out[2];
  bool recorded = false;
  EXPECT_TRUE(RunWithScenario(*audio, [&] { recorded = Record(tester, out); }));
  ASSERT_TRUE(recorded);
  EXPECT_EQ(Engine.SampleRate.load(), 96000.0f);
  EXPECT_EQ(Engine.BlockSize.load(), 512);
  EXPECT_EQ(Engine.LastFrames.load(), 512);
  for (int c = 0; c < 2; ++c) {
    ASSERT_GE(out[c].size(), 4800u);
    // Skip the decimator's settling.
    EXPECT_NEAR(MeasurePitch(out[c].data() + 1000, out[c].size() - 1000, 48000.0), 440.0, 4.4);
    EXPECT_NEAR(PeakLevel(out[c].data() + 1000, out[c].size() - 1000), 0.5, 0.02);
  }
}

// Channel counts follow the devices: a JACK client with a single input
// port is a PortAudio device with one output channel; the dummy server's
// capture ports give the input stream when [Audio] Inputs asks for one.
TEST_F(PortBackendJackTest, ChannelCountsFollowTheDevices) {
  TMonoClients mono;
  ASSERT_TRUE(mono.Active);
  const struct {
    const char* Text;
    int Outputs, Inputs;
  } cases[] = {
      {"AudioDevice=MonoSink\r\nInputDevice=-\r\nMidiDevice=-\r\n", 1, 0},
      {"AudioDevice=system\r\nInputDevice=system\r\nMidiDevice=-\r\n", 2, 0},  // Inputs 0: no input stream
      {"AudioDevice=system\r\nInputDevice=system\r\nMidiDevice=-\r\n[Audio]\r\nInputs=2\r\n", 2, 2},
  };
  for (const auto& c : cases) {
    NextCase();
    auto audio = Create(c.Text);
    ASSERT_NE(audio, nullptr);
    int processed = 0;
    EXPECT_TRUE(RunWithScenario(*audio, [&] { processed = WaitForProcessing(); })) << c.Text;
    EXPECT_GT(processed, 0) << c.Text;
    EXPECT_EQ(NumOutputs, c.Outputs) << c.Text;
    EXPECT_EQ(PortOutputParameters.channelCount, c.Outputs) << c.Text;
    EXPECT_EQ(NumInputs, c.Inputs) << c.Text;
    EXPECT_EQ(PortInputParameters.channelCount, c.Inputs) << c.Text;
  }
}

// The failure paths and their messages.  Fatal ones end the back end
// (Run false); the MIDI ones leave audio running.  libc is a library that
// loads but is no PortAudio or PortMidi.
TEST_F(PortBackendJackTest, FailurePathsGiveTheirMessages) {
  TMonoClients mono;
  ASSERT_TRUE(mono.Active);
  const struct {
    const char* Text;
    bool Runs;
    const char* Message;  // nullptr: none
  } cases[] = {
      {"AudioLibrary=libc.so.6\r\n", false, "Error loading PortAudio library"},
      // A device without output channels: PortAudio's reason and the rates.
      {"AudioDevice=MonoSource\r\nInputDevice=-\r\nMidiDevice=-\r\n", false,
       "Error opening PortAudio stream: Invalid number of channels (rate asked 48000 Hz, device rate 48000 Hz)"},
      {"AudioDevice=system\r\nInputDevice=-\r\nMidiDevice=\r\nMidiLibrary=libc.so.6\r\n", true,
       "Error loading PortMIDI library"},
      {"AudioDevice=system\r\nInputDevice=-\r\nMidiDevice=-\r\nMidiLibrary=libc.so.6\r\n", true, nullptr},
      {"AudioDevice=system\r\nInputDevice=-\r\nMidiDevice=No Such Keyboard\r\n", true, nullptr},
      {"AudioDevice=system\r\nInputDevice=-\r\nMidiDevice=3\r\n", true, nullptr},
  };
  for (const auto& c : cases) {
    NextCase();
    TErrorCapture errors;
    auto audio = Create(c.Text);
    ASSERT_NE(audio, nullptr);
    int processed = 0;
    const bool ok = RunWithScenario(*audio, [&] { processed = WaitForProcessing(3000); });
    EXPECT_EQ(ok, c.Runs) << c.Text;
    EXPECT_EQ(processed > 0, c.Runs) << c.Text;
    const std::vector<std::string> texts = errors.Texts();
    if (c.Message) {
      ASSERT_EQ(texts.size(), 1u) << c.Text;
      EXPECT_EQ(texts[0], c.Message);
    } else {
      EXPECT_TRUE(texts.empty()) << c.Text << texts.front();
    }
    audio.reset();
    EXPECT_FALSE(PaLoaded());
    EXPECT_FALSE(PmLoaded());
  }
}

// PortAudio's JACK devices run only at the server's rate: the default
// [Audio] SampleRate (44100) against the dummy server's 48000 fails the
// open, and the message says why, with both rates (output alone, and
// input and output on the same device).
TEST_F(PortBackendJackTest, RateMismatchIsToldWithBothRates) {
  for (const char* inputs : {"0", "2"}) {
    SCOPED_TRACE(inputs);
    NextCase();
    TErrorCapture errors;
    TMemIniFile file("");
    file.SetText(std::string("[Audio]\r\nDriver=PortAudio\r\nWarmUp=1\r\nInputs=") + inputs +
                 "\r\n[PortAudio]\r\nAudioDevice=system\r\nInputDevice=system\r\nMidiDevice=-\r\n");
    auto audio = CreateAudio(file);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(DeviceSampleRate, 44100);
    EXPECT_FALSE(RunWithScenario(*audio, [] {}));
    EXPECT_EQ(errors.Texts(), std::vector<std::string>{"Error opening PortAudio stream: Invalid sample rate "
                                                       "(rate asked 44100 Hz, device rate 48000 Hz)"});
    EXPECT_EQ(Engine.ProcessCalls.load(), 0);
  }
}

// The device dialog comes when a device key is missing or Reset is set,
// and Reset is gone from the file afterwards; what the dialog chose is
// used.  Without a dialog (the hook answers cancel) the configured or
// default devices play.
TEST_F(PortBackendJackTest, DialogComesWhenTheChoiceIsIncompleteOrReset) {
  const std::string path = MakeTestDir("port-dialog") + "/Morlix.ini";
  const std::string keys = "AudioDevice=system\r\nInputDevice=-\r\nMidiDevice=-\r\n";
  const struct {
    std::string Text;
    std::string Choice;
    int Calls;
    std::string Device;  // the output device's name
  } cases[] = {
      {keys, "", 0, "system"},
      {keys + "Reset=1\r\n", "", 1, "system"},
      {keys + "Reset=1\r\n", "jack", 1, "jack"},
      {"AudioDevice=system\r\nInputDevice=-\r\n", "", 1, "system"},
      {"InputDevice=-\r\nMidiDevice=-\r\n", "system", 1, "system"},
      {keys + "Reset=0\r\n", "", 0, "system"},
  };
  for (const auto& c : cases) {
    NextCase();
    DialogChoice = c.Choice;
    auto audio = CreateFromFile(path, Settings() + c.Text);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(PortSkipDialog, c.Calls == 0) << c.Text;
    // Reset is deleted when read: the next start shows no dialog for it.
    EXPECT_FALSE(TMemIniFile(path).ValueExists("PortAudio", "Reset")) << c.Text;
    EXPECT_TRUE(TMemIniFile(path).ValueExists("PortAudio", "InputDevice") ||
                c.Text.find("InputDevice") == std::string::npos);
    std::string device;
    EXPECT_TRUE(RunWithScenario(*audio, [&] {
      if (WaitForProcessing() == 0) return;
      const PaDeviceInfo* info = PaApi.Pa_GetDeviceInfo(PortOutputParameters.device);
      if (info) device = TrimDeviceName(info->name);
    })) << c.Text;
    EXPECT_EQ(DialogCalls, c.Calls) << c.Text;
    EXPECT_EQ(device, c.Device) << c.Text;
  }
}

// ResetPortAudio asks for the dialog at the next start, once.
TEST_F(PortBackendJackTest, ResetAsksForTheDialogOnce) {
  const std::string path = MakeTestDir("port-reset") + "/Morlix.ini";
  const std::string text = Settings() + "AudioDevice=system\r\nInputDevice=-\r\nMidiDevice=-\r\n";
  auto audio = CreateFromFile(path, text);
  ASSERT_NE(audio, nullptr);
  EXPECT_TRUE(PortSkipDialog);
  ResetPortAudio();
  EXPECT_TRUE(TMemIniFile(path).ReadBool("PortAudio", "Reset", false));
  audio.reset();
  for (bool skip : {false, true}) {
    TMemIniFile file(path);
    audio = CreateAudio(file);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(PortSkipDialog, skip);
    audio.reset();
  }
  EXPECT_NE(TMemIniFile(path).ReadString("PortAudio", "AudioDevice", ""), "");
}

}  // namespace
