// The PortAudio back end without a server: the library search, the
// bindings, the [PortAudio] settings and the device matching rules on
// names given here.
#include <gtest/gtest.h>

#include <fstream>

#include "audio/PortUnit.h"
#include "common/IniFile.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/support/TestHome.h"

namespace {

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

std::unique_ptr<XAudio> CreateFrom(const std::string& text) {
  TMemIniFile file("");
  file.SetText("[Audio]\r\nDriver=Port\r\n[PortAudio]\r\n" + text);
  return CreateAudio(file);
}

class PortUnitTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAudioState(); }
  void TearDown() override { ResetAudioState(); }
};

TEST_F(PortUnitTest, IsDecimal) {
  EXPECT_TRUE(IsDecimal("0"));
  EXPECT_TRUE(IsDecimal("3"));
  EXPECT_TRUE(IsDecimal("0123456789"));
  EXPECT_FALSE(IsDecimal("-1"));
  EXPECT_FALSE(IsDecimal("+1"));
  EXPECT_FALSE(IsDecimal("1 "));
  EXPECT_FALSE(IsDecimal("hw:0,0"));
  EXPECT_FALSE(IsDecimal("0x1"));
}

TEST_F(PortUnitTest, NameMatchingRules) {
  const struct {
    const char* Device;
    const char* Setting;
    bool Audio, Midi;
  } cases[] = {
      {"system", "system", true, true},
      {"System", "SYSTEM", true, true},
      {"  system \t\r\n", "system", true, true},  // blanks and control characters trimmed
      {"HDA Intel PCH: ALC892 Analog (hw:0,0)", "hw:0,0", true, false},
      {"HDA Intel PCH: ALC892 Analog (hw:0,0)", "HW:0,0", true, false},
      {"HDA Intel PCH: ALC892 Analog (hw:0,0)  ", "hw:0,0", true, false},
      {"HDA Intel PCH: ALC892 Analog (hw:0,0)", "HDA Intel PCH: ALC892 Analog (hw:0,0)", true, true},
      {"HDA Intel PCH: ALC892 Analog (hw:0,0)", "(hw:0,0)", false, false},
      {"HDA Intel PCH: ALC892 Analog (hw:0,0)", "hw:0", false, false},
      {"HDA Intel PCH: ALC892 Analog (hw:0,0)", "HDA Intel PCH", false, false},
      {"(x)", "x", true, false},
      {"x", "x ", false, false},
      {"Midi Through Port-0", "Midi Through", false, false},
      {"", "-", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AudioDeviceMatches(c.Device, c.Setting), c.Audio) << c.Device << " / " << c.Setting;
    EXPECT_EQ(MidiDeviceMatches(c.Device, c.Setting), c.Midi) << c.Device << " / " << c.Setting;
  }
  EXPECT_FALSE(AudioDeviceMatches(nullptr, "x"));
  EXPECT_FALSE(MidiDeviceMatches(nullptr, "x"));
}

// A device list as PortAudio's ALSA and JACK host APIs give it; nil is a
// device without information (or, for MIDI, one that is no input).
TEST_F(PortUnitTest, ChoosingAmongGivenDevices) {
  const std::vector<const char*> audio = {
      "HDA Intel PCH: ALC892 Analog (hw:0,0)", "HDA Intel PCH: ALC892 Digital (hw:0,1)", nullptr,
      "USB Audio CODEC: - (hw:1,0)",           " pulse ",                                "default",
      "system",                                "Default"};
  const struct {
    const char* Setting;
    int Device;  // 99: the default passed in
  } audioCases[] = {
      {"0", 0},  {"1", 1},  {"2", 99}, {"7", 7},  {"8", 99}, {"4294967296", 99}, {"99999999999999999999", 99},
      {"hw:0,1", 1}, {"hw:1,0", 3}, {"hw:2,0", 99}, {"pulse", 4}, {"PULSE", 4}, {"default", 5},  // first of two
      {"system", 6}, {"USB Audio CODEC: - (hw:1,0)", 3}, {"Analog", 99}, {"", 99},
  };
  for (const auto& c : audioCases) EXPECT_EQ(ChooseDevice(c.Setting, 99, audio, false), c.Device) << c.Setting;

  const std::vector<const char*> midi = {nullptr, "Midi Through Port-0", "USB Keystation (hw:2,0)", nullptr};
  const struct {
    const char* Setting;
    int Device;
  } midiCases[] = {
      {"Midi Through Port-0", 1}, {"midi through port-0", 1}, {"USB Keystation (hw:2,0)", 2},
      {"hw:2,0", 99},  // no bracket rule for MIDI
      {"0", 99},       // an output device
      {"2", 2},        {"4", 99}, {"Keystation", 99},
  };
  for (const auto& c : midiCases) EXPECT_EQ(ChooseDevice(c.Setting, 99, midi, true), c.Device) << c.Setting;
  EXPECT_EQ(ChooseDevice("x", -1, {}, false), -1);
}

// The configured name first, in every folder; then Debian's versioned
// name; none: empty.
TEST_F(PortUnitTest, LibrarySearch) {
  const std::string a = MakeTestDir("lib-a") + "/";
  const std::string b = MakeTestDir("lib-b") + "/";
  const std::string c = MakeTestDir("lib-c") + "/";
  const std::vector<std::string> folders = {a, b, c};
  EXPECT_EQ(FindPortLibrary("libportaudio.so", "libportaudio.so.2", folders), "");
  Touch(c + "libportaudio.so.2");
  EXPECT_EQ(FindPortLibrary("libportaudio.so", "libportaudio.so.2", folders), c + "libportaudio.so.2");
  Touch(b + "libportaudio.so");
  EXPECT_EQ(FindPortLibrary("libportaudio.so", "libportaudio.so.2", folders), b + "libportaudio.so");
  Touch(a + "libportaudio.so.2");
  EXPECT_EQ(FindPortLibrary("libportaudio.so", "libportaudio.so.2", folders), b + "libportaudio.so");
  Touch(c + "mine.so");
  EXPECT_EQ(FindPortLibrary("mine.so", "libportaudio.so.2", folders), c + "mine.so");
  EXPECT_EQ(FindPortLibrary("", "libportaudio.so.2", folders), a + "libportaudio.so.2");
  // A name of the user's own that exists nowhere is not replaced by the
  // versioned library, however alike the names are.
  for (const char* own : {"libportaudio-nonexistent.so", "libportaudio.so.1", "libportaudio", "libportaudio.s"})
    EXPECT_EQ(FindPortLibrary(own, "libportaudio.so.2", folders), "") << own;
  EXPECT_EQ(FindPortLibrary("libportaudio.so.2", "libportaudio.so.2", folders), a + "libportaudio.so.2");

  // The folders of the real search, in order; Debian's libraries are
  // found by it.
  const std::vector<std::string> real = PortLibraryFolders();
  ASSERT_GE(real.size(), 4u);
  EXPECT_EQ(real[0], "/usr/local/lib/");
  EXPECT_EQ(real[1], "/usr/lib/");
  EXPECT_EQ(real[2], MORLIX_BITS == 64 ? "/usr/lib/x86_64-linux-gnu/" : "/usr/lib/i386-linux-gnu/");
  EXPECT_NE(FindPortLibrary("libportaudio.so", PortAudioVersionedName), "");
  EXPECT_NE(FindPortLibrary("libportmidi.so", PortMidiVersionedName), "");
}

TEST_F(PortUnitTest, BindingsLoadOnlyWhole) {
  EXPECT_FALSE(PaLoad("/nonexistent/libportaudio.so.2"));
  EXPECT_FALSE(PaLoaded());
  // A library without PortAudio's entries.
  EXPECT_FALSE(PaLoad("libc.so.6"));
  EXPECT_FALSE(PaLoaded());
  EXPECT_EQ(PaApi.Pa_Initialize, nullptr);
  // PortMidi is no PortAudio, and the other way round.
  const std::string pm = FindPortLibrary("libportmidi.so", PortMidiVersionedName);
  const std::string pa = FindPortLibrary("libportaudio.so", PortAudioVersionedName);
  EXPECT_FALSE(PaLoad(pm));
  EXPECT_FALSE(PmLoad(pa));
  ASSERT_TRUE(PaLoad(pa));
  ASSERT_TRUE(PmLoad(pm));
  EXPECT_NE(PaApi.Pa_CloseStream, nullptr);
  EXPECT_NE(PaApi.Pa_GetErrorText, nullptr);
  EXPECT_NE(PmApi.Pm_Close, nullptr);
  PaUnload();
  PmUnload();
  EXPECT_FALSE(PaLoaded());
  EXPECT_FALSE(PmLoaded());
  EXPECT_EQ(PaApi.Pa_CloseStream, nullptr);
  EXPECT_EQ(PmApi.Pm_Close, nullptr);
}

// The text of a stream failure: the message first, then PortAudio's own
// reason (a stand-in that answers like PortAudio for two codes), then the
// rate asked and the devices' rates.  The real library's texts are checked
// with the real devices (PortBackendJackTest).
const char* StandInErrorText(PaError error) {
  return error == -9997 ? "Invalid sample rate" : error == -9998 ? "Invalid number of channels" : "";
}

TEST_F(PortUnitTest, StreamErrorSaysWhy) {
  TPortAudioApi pa{};
  pa.Pa_GetErrorText = StandInErrorText;
  PaBind(pa);
  PaDeviceInfo at48{}, at44{}, odd{};
  at48.defaultSampleRate = 48000;
  at44.defaultSampleRate = 44100;
  odd.defaultSampleRate = 22050.5;
  const std::string open = "Error opening PortAudio stream";
  const struct {
    PaError Error;
    double Asked;
    const PaDeviceInfo *Input, *Output;
    std::string Text;
  } cases[] = {
      {-9997, 44100, nullptr, &at48, open + ": Invalid sample rate (rate asked 44100 Hz, device rate 48000 Hz)"},
      {-9997, 44100, &at48, nullptr, open + ": Invalid sample rate (rate asked 44100 Hz, device rate 48000 Hz)"},
      {-9997, 44100, &at48, &at48, open + ": Invalid sample rate (rate asked 44100 Hz, device rate 48000 Hz)"},
      {-9997, 96000, &at44, &at48,
       open + ": Invalid sample rate (rate asked 96000 Hz, output device rate 48000 Hz, input device rate 44100 Hz)"},
      {-9998, 48000, nullptr, &odd,
       open + ": Invalid number of channels (rate asked 48000 Hz, device rate 22050.5 Hz)"},
      {-9998, 48000, nullptr, nullptr, open + ": Invalid number of channels"},
      // No reason: no error code (the stream came back nil) or no text for it.
      {paNoError, 44100, nullptr, &at48, open + " (rate asked 44100 Hz, device rate 48000 Hz)"},
      {-1, 44100, nullptr, nullptr, open},
  };
  for (const auto& c : cases) EXPECT_EQ(PortStreamError(open, c.Error, c.Asked, c.Input, c.Output), c.Text);
  // A table without the entry: the message alone.
  PaBind(TPortAudioApi{});
  EXPECT_EQ(PortStreamError("Error starting PortAudio stream", -9997), "Error starting PortAudio stream");
  PaUnload();
}

TEST_F(PortUnitTest, SettingsDefaultsAndRanges) {
  PortAudioInUse = 0;
  auto audio = CreateFrom("");
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(PortAudioInUse, 1);
  EXPECT_EQ(PortAudioLibrary, "libportaudio.so");
  EXPECT_EQ(PortMidiLibrary, "libportmidi.so");
  EXPECT_EQ(PortAudioDevice, "");
  EXPECT_EQ(PortInputDevice, "");
  EXPECT_EQ(PortMidiDevice, "");
  EXPECT_EQ(PortAudioBufferSize, 512);
  EXPECT_EQ(PortMidiBufferSize, 256);
  EXPECT_FALSE(PortSkipDialog);

  const struct {
    const char* Text;
    int32_t Audio, Midi;
  } sizes[] = {{"AudioBufferSize=64\r\nMidiBufferSize=16\r\n", 64, 16},
               {"AudioBufferSize=0\r\nMidiBufferSize=0\r\n", MinPortAudioBufferSize, 1},
               {"AudioBufferSize=-5\r\nMidiBufferSize=-5\r\n", MinPortAudioBufferSize, 1},
               {"AudioBufferSize=2000000000\r\nMidiBufferSize=2000000000\r\n", MaxPortAudioBufferSize,
                MaxPortMidiBufferSize}};
  for (const auto& s : sizes) {
    audio = CreateFrom(s.Text);
    EXPECT_EQ(PortAudioBufferSize, s.Audio) << s.Text;
    EXPECT_EQ(PortMidiBufferSize, s.Midi) << s.Text;
  }

  audio = CreateFrom("AudioLibrary=a.so\r\nMidiLibrary=m.so\r\nAudioDevice=3\r\nInputDevice=-\r\n"
                     "MidiDevice=Keys\r\n");
  EXPECT_EQ(PortAudioLibrary, "a.so");
  EXPECT_EQ(PortMidiLibrary, "m.so");
  EXPECT_EQ(PortAudioDevice, "3");
  EXPECT_EQ(PortInputDevice, "-");
  EXPECT_EQ(PortMidiDevice, "Keys");
  EXPECT_TRUE(PortSkipDialog);
  // Empty values count as present.
  audio = CreateFrom("AudioDevice=\r\nInputDevice=\r\nMidiDevice=\r\n");
  EXPECT_TRUE(PortSkipDialog);
  audio = CreateFrom("AudioDevice=\r\nInputDevice=\r\nMidiDevice=\r\nReset=1\r\n");
  EXPECT_FALSE(PortSkipDialog);
}

// Without a dialog (no display) the dialog counts as cancelled.
TEST_F(PortUnitTest, NoDialogCountsAsCancelled) {
  SetDeviceDialogHook(nullptr);
  PortAudioDevice = "kept";
  EXPECT_FALSE(ShowDeviceDialog());
  EXPECT_EQ(PortAudioDevice, "kept");
}

// The Reset key is removed from the file, the rest of the file kept; a
// file that cannot be written is reported and the start goes on.
TEST_F(PortUnitTest, ResetIsDeletedFromTheFile) {
  const std::string path = MakeTestDir("port-reset-file") + "/Morlix.ini";
  const std::string text = "[Audio]\r\nDriver=PortAudio\r\n[PortAudio]\r\nReset=1\r\nAudioDevice=system\r\n";
  WriteFileAtomic(path, text);
  {
    TMemIniFile file(path);
    auto audio = CreateAudio(file);
    ASSERT_NE(audio, nullptr);
  }
  std::string after;
  ASSERT_TRUE(ReadFileText(path, after));
  EXPECT_EQ(after, "[Audio]\r\nDriver=PortAudio\r\n\r\n[PortAudio]\r\nAudioDevice=system\r\n");
  EXPECT_FALSE(PortSkipDialog);
  ResetPortAudio();
  EXPECT_TRUE(TMemIniFile(path).ReadBool("PortAudio", "Reset", false));
  EXPECT_EQ(TMemIniFile(path).ReadString("PortAudio", "AudioDevice", ""), "system");
}

// ---------------------------------------------------------------- MIDI

// A stand-in PortMidi: this machine has no MIDI device, so the MIDI path
// of the back end runs against this table.
struct TFakeMidi {
  std::vector<PmDeviceInfo> Devices;
  PmDeviceID Default = pmNoDevice;
  PmError OpenResult = pmNoError;
  PmDeviceID Opened = -1;
  int32_t BufferSize = 0;
  int Closed = 0;
  std::vector<PmEvent> Pending;
  int ReadError = 0;  // returned by Pm_Read when negative
  int32_t ReadLength = 0;
};
TFakeMidi Fake;
int FakeStream;

PmError FakeOk() { return pmNoError; }
int FakeCount() { return int(Fake.Devices.size()); }
PmDeviceID FakeDefault() { return Fake.Default; }
const PmDeviceInfo* FakeInfo(PmDeviceID id) {
  return id >= 0 && id < FakeCount() ? &Fake.Devices[std::size_t(id)] : nullptr;
}
PmError FakeOpen(PortMidiStream** stream, PmDeviceID device, void*, int32_t size, PmTimeProcPtr, void*) {
  if (Fake.OpenResult != pmNoError) return Fake.OpenResult;
  Fake.Opened = device;
  Fake.BufferSize = size;
  *stream = &FakeStream;
  return pmNoError;
}
int FakeRead(PortMidiStream*, PmEvent* buffer, int32_t length) {
  Fake.ReadLength = length;
  if (Fake.ReadError < 0) return Fake.ReadError;
  int n = 0;
  for (; n < length && n < int(Fake.Pending.size()); ++n) buffer[n] = Fake.Pending[std::size_t(n)];
  Fake.Pending.erase(Fake.Pending.begin(), Fake.Pending.begin() + n);
  return n;
}
PmError FakeClose(PortMidiStream*) {
  ++Fake.Closed;
  return pmNoError;
}

class PortMidiPathTest : public PortUnitTest {
 protected:
  void SetUp() override {
    PortUnitTest::SetUp();
    Fake = TFakeMidi{};
    Fake.Devices = {{1, "ALSA", "Midi Through Port-0", 0, 1, 0},
                    {1, "ALSA", "Midi Through Port-0", 1, 0, 0},
                    {1, "ALSA", " USB Keys ", 1, 0, 0},
                    {1, "ALSA", "Synth Out", 0, 1, 0}};
    Fake.Default = 1;
  }
  void TearDown() override {
    PmUnload();
    PortUnitTest::TearDown();
  }
  static void Bind() {
    PmBind(TPortMidiApi{FakeOk, FakeOk, FakeCount, FakeDefault, FakeInfo, FakeOpen, FakeRead, FakeClose});
  }
};

TEST_F(PortMidiPathTest, InputDeviceChoice) {
  const struct {
    std::string Setting;
    PmDeviceID Default;
    PmError OpenResult;
    PmDeviceID Opened;    // -1: none opened
    const char* Message;  // nullptr: none
  } cases[] = {
      {"", 1, pmNoError, 1, nullptr},
      {"-", 1, pmNoError, -1, nullptr},
      {"USB Keys", 1, pmNoError, 2, nullptr},
      {"usb keys", 1, pmNoError, 2, nullptr},
      {"Midi Through Port-0", 1, pmNoError, 1, nullptr},  // the input of the two
      {"2", 1, pmNoError, 2, nullptr},
      {"3", 1, pmNoError, 1, nullptr},  // an output: the default
      {"9", 1, pmNoError, 1, nullptr},
      {"Keys", 1, pmNoError, 1, nullptr},
      {"", pmNoDevice, pmNoError, -1, nullptr},  // no MIDI device: no message
      {"Nope", pmNoDevice, pmNoError, -1, nullptr},
      {"USB Keys", 1, -10000, -1, "Error opening PortMIDI stream"},
  };
  for (const auto& c : cases) {
    auto audio = CreateFrom("MidiDevice=" + c.Setting + "\r\nMidiBufferSize=64\r\n");
    ASSERT_NE(audio, nullptr);
    Fake.Default = c.Default;
    Fake.OpenResult = c.OpenResult;
    Fake.Opened = -1;
    Fake.Closed = 0;
    Bind();
    TErrorCapture errors;
    OpenPortMidiInput();
    EXPECT_EQ(Fake.Opened, c.Opened) << c.Setting;
    EXPECT_EQ(PortMidiInput != nullptr, c.Opened >= 0) << c.Setting;
    if (c.Opened >= 0) {
      EXPECT_EQ(Fake.BufferSize, 64);
    }
    const std::vector<std::string> texts = errors.Texts();
    if (c.Message) {
      ASSERT_EQ(texts.size(), 1u) << c.Setting;
      EXPECT_EQ(texts[0], c.Message);
    } else {
      EXPECT_TRUE(texts.empty()) << c.Setting;
    }
    audio.reset();  // closes the input and drops the binding
    EXPECT_EQ(Fake.Closed, c.Opened >= 0 ? 1 : 0) << c.Setting;
    EXPECT_FALSE(PmLoaded());
    EXPECT_EQ(PortMidiInput, nullptr);
  }
  // Not bound: the message, unless no MIDI was asked for.
  for (const char* setting : {"", "-"}) {
    auto audio = CreateFrom(std::string("MidiDevice=") + setting + "\r\n");
    TErrorCapture errors;
    OpenPortMidiInput();
    EXPECT_EQ(errors.Has("Error loading PortMIDI library"), std::string(setting) != "-");
  }
}

// The callback reads MIDI first, one batch of at most MidiBufferSize
// events, each at frame offset 0, then renders; without buffers it writes
// silence, and more frames than they hold are rendered in pieces.
TEST_F(PortMidiPathTest, CallbackReadsMidiBeforeRendering) {
  auto audio = CreateFrom("MidiDevice=\r\nMidiBufferSize=2\r\n");
  Bind();
  OpenPortMidiInput();
  ASSERT_NE(PortMidiInput, nullptr);
  TTestEngine engine;
  AudioEngine = &engine;
  engine.SampleRate.store(48000);
  PortOutputParameters.channelCount = 2;
  std::vector<float> left(64, 9.0f), right(64, 9.0f);
  float* outputs[2] = {left.data(), right.data()};

  // No buffers yet: silence, and MIDI is left for later.
  Fake.Pending = {{0x644590, 123456}, {0x05C1, 123457}, {0xF8, 123458}};
  PortAudioCallback(nullptr, outputs, 64, nullptr, 0, nullptr);
  EXPECT_EQ(left, std::vector<float>(64, 0.0f));
  EXPECT_EQ(engine.ProcessCalls.load(), 0);
  EXPECT_EQ(Fake.Pending.size(), 3u);

  ASSERT_TRUE(AllocateAudioBuffers(64 * 4));
  PortAudioCallback(nullptr, outputs, 64, nullptr, 0, nullptr);
  EXPECT_EQ(Fake.ReadLength, 2);
  EXPECT_EQ(Fake.Pending.size(), 1u);  // the clock waits for the next buffer
  std::vector<TTestEngine::TEvent> events = engine.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Midi.Status, 0x90);
  EXPECT_EQ(events[0].Midi.Data1, 69);
  EXPECT_EQ(events[0].Midi.Data2, 100);
  EXPECT_EQ(events[0].DeltaFrames, 0);
  EXPECT_EQ(events[1].Midi.Status, 0xC1);
  EXPECT_EQ(events[1].Midi.Data1, 5);
  EXPECT_EQ(events[1].Midi.Data2, 0);
  EXPECT_EQ(events[1].DeltaFrames, 0);
  EXPECT_EQ(engine.ProcessCalls.load(), 1);
  EXPECT_GT(PeakLevel(left.data(), left.size()), 0.1);  // the note sounds in this block
  EXPECT_EQ(left, right);

  PortAudioCallback(nullptr, outputs, 64, nullptr, 0, nullptr);
  EXPECT_EQ(engine.Events().size(), 2u);  // the clock is not passed on
  Fake.ReadError = -9999;
  Fake.Pending = {{0x80, 0}};
  PortAudioCallback(nullptr, outputs, 64, nullptr, 0, nullptr);
  EXPECT_EQ(engine.Events().size(), 2u);

  // More frames than the buffers hold: two pieces, the whole call sounds.
  std::vector<float> wide(128, 9.0f);
  float* wideOutputs[2] = {wide.data(), wide.data()};
  PortAudioCallback(nullptr, wideOutputs, 128, nullptr, 0, nullptr);
  EXPECT_EQ(engine.ProcessCalls.load(), 5);
  EXPECT_GT(PeakLevel(wide.data() + 64, 64), 0.1);
  EXPECT_LE(PeakLevel(wide.data(), 128), 1.0);
  AudioEngine = nullptr;
  audio.reset();
  EXPECT_EQ(Fake.Closed, 1);
}

}  // namespace
