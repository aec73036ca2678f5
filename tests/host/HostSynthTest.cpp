// The host's forwarding XSynthesizer: the VST 2 event records it hands
// over, the channel tables for plug-ins wider than the host, the
// suspension around rate changes, and real instruments played through it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/AudioUnit.h"
#include "common/CommonUnit.h"
#include "tests/host/HostTestSupport.h"

namespace {

// The back end's channel buffers for a test: NumOutputs outputs and
// NumInputs inputs of frames samples.
struct TChannels {
  // Out starts at 7.0 in every sample, so a test that reads 0 there knows the call wrote that
  // channel rather than leaving it untouched.
  std::vector<std::vector<float>> Out, In;
  std::vector<float*> OutPtr, InPtr;
  TChannels(int outputs, int inputs, int frames) {
    Out.assign(std::size_t(outputs), std::vector<float>(std::size_t(frames), 7.0f));
    In.assign(std::size_t(inputs), std::vector<float>(std::size_t(frames), 0.0f));
    for (auto& b : Out) OutPtr.push_back(b.data());
    for (auto& b : In) InPtr.push_back(b.data());
    // Each pointer array ends in a null entry after its last channel; with no inputs InPtr holds
    // only that null.
    OutPtr.push_back(nullptr);
    InPtr.push_back(nullptr);
  }
};

struct TOpened {
  TPluginLibrary Library;
  XSynthesizer Synth{"Brenvil", nullptr};
  // Setup runs attach, rate, block, effOpen, then Resume; it returns false when Load gives back an
  // error text, and then nothing is attached.
  bool Open(const std::string& path, float rate, int block) {
    Synthesizer = &Synth;
    if (!Library.Load(path).empty()) return false;
    Synth.AttachEffect(Library.Effect);
    Synth.SetSampleRate(rate);
    Synth.SetBlockSize(block);
    Synth.Dispatch(effOpen);
    Synth.Resume();
    return true;
  }
  // Teardown undoes Open in reverse order, suspending only while still resumed, and clears the
  // Synthesizer global that Open set.
  ~TOpened() {
    if (Synth.Resumed()) Synth.Suspend();
    Synth.Dispatch(effClose);
    Synth.AttachEffect(nullptr);
    Library.Unload();
    Synthesizer = nullptr;
  }
};

// Renders seconds of audio after a note-on of note 69 and returns output
// channel 0.
std::vector<float> PlayA4(XSynthesizer& synth, int outputs, float rate, int block,
                          double seconds) {
  // NumOutputs is a global that ProcessAudio reads; it is set for this render and put back to 2
  // before returning.
  NumOutputs = outputs;
  NumInputs = 0;
  TChannels ch(outputs, 0, block);
  std::vector<float> result;
  synth.ProcessMidi(TMidiData{0x90, 69, 100, 0}, 0);
  // Only whole blocks are rendered: 0.1 s at 48000 Hz in blocks of 256 is 18.75, so 18 blocks or
  // 4608 samples.
  const int blocks = int(seconds * rate / block);
  for (int b = 0; b < blocks; ++b) {
    synth.ProcessAudio(ch.InPtr.data(), ch.OutPtr.data(), block);
    result.insert(result.end(), ch.Out[0].begin(), ch.Out[0].end());
  }
  synth.ProcessMidi(TMidiData{0x80, 69, 0, 0}, 0);
  synth.ProcessAudio(ch.InPtr.data(), ch.OutPtr.data(), block);
  NumOutputs = 2;
  return result;
}

// Frequency from the rising zero crossings in x[from..], interpolated.
double MeasurePitch(const std::vector<float>& x, std::size_t from, float rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = from + 1; i < x.size(); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      // Linear interpolation: from -0.1 to 0.3 the crossing lies 0.25 past i - 1; the divisor is
      // positive since x[i - 1] < 0 <= x[i].
      const double t = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  // crossings - 1 periods span last - first samples, so 441 crossings 48000 samples apart give 440
  // Hz; fewer than two crossings give 0.
  return (crossings - 1) * double(rate) / (last - first);
}

double Rms(const std::vector<float>& x) {
  double sum = 0;
  for (float v : x) sum += double(v) * v;
  return x.empty() ? 0 : std::sqrt(sum / double(x.size()));
}

bool AllFinite(const std::vector<float>& x) {
  for (float v : x)
    if (!std::isfinite(v)) return false;
  return true;
}

TEST(HostSynth, MidiGoesOutAsHundredByteEvents) {
  ResetPluginLog();
  TOpened p;
  ASSERT_TRUE(p.Open(HOST_TEST_SYNTH, 48000, 256));
  const TMidiData table[] = {{0x90, 60, 100, 0}, {0xB3, 7, 127, 0}, {0xE0, 0, 64, 0}};
  int delta = 0;
  // Deltas are 17, 34 and 51; each event is expected as its own logged line, in order, with one
  // event of type 1 and size 100.
  for (const TMidiData& m : table) p.Synth.ProcessMidi(m, delta += 17);
  const auto log = PluginLog();
  int at = 0;
  delta = 0;
  for (const TMidiData& m : table) {
    at = FindLogLine(log, "25 events", at);
    ASSERT_GE(at, 0);
    char expected[128];
    std::snprintf(expected, sizeof(expected), "25 events 1 type 1 size 100 delta %d midi %d %d %d",
                  delta += 17, m.Status, m.Data1, m.Data2);
    EXPECT_EQ(log[std::size_t(at)], expected);
    ++at;
  }
}

TEST(HostSynth, RateAndBlockChangesAreMadeWhileSuspended) {
  ResetPluginLog();
  TOpened p;
  ASSERT_TRUE(p.Open(HOST_TEST_SYNTH, 44100, 128));
  ResetPluginLog();
  p.Synth.SetSampleRate(48000);
  p.Synth.SetBlockSize(512);
  p.Synth.SetSampleRate(NAN);  // refused: nothing sent
  p.Synth.SetBlockSize(0);
  // Each accepted change sits between a 12 call with value 0 and one with value 1; NaN and 0 add
  // no lines.
  const std::vector<std::string> expected = {"12 0 0", "10 0 0 48000", "12 0 1",
                                             "12 0 0", "11 0 512",     "12 0 1"};
  EXPECT_EQ(PluginLog(), expected);
}

TEST(HostSynth, WidePluginGetsScratchChannels) {
  ResetPluginLog("wide");
  TOpened p;
  ASSERT_TRUE(p.Open(HOST_TEST_SYNTH, 48000, 256));
  ASSERT_EQ(p.Library.Effect->numOutputs, 12);
  const std::vector<float> out = PlayA4(p.Synth, 2, 48000, 256, 0.1);
  EXPECT_TRUE(AllFinite(out));
  // Every held-note sample is +0.25 or -0.25, so the RMS is 0.25 whichever part of the square wave
  // is rendered.
  EXPECT_NEAR(Rms(out), 0.25, 1e-3);
}

TEST(HostSynth, NarrowPluginLeavesTheOtherOutputsSilent) {
  ResetPluginLog();
  TOpened p;
  ASSERT_TRUE(p.Open(HOST_TEST_SYNTH, 48000, 64));
  NumOutputs = 4;
  TChannels ch(4, 0, 64);
  p.Synth.ProcessMidi(TMidiData{0x90, 60, 100, 0}, 0);
  p.Synth.ProcessAudio(ch.InPtr.data(), ch.OutPtr.data(), 64);
  NumOutputs = 2;
  // At 48000 Hz the first phase step is 100 / 48000, under 0.5, so the first sample is the high
  // half, 0.25.
  EXPECT_EQ(ch.Out[0][0], 0.25f);
  // Channels 2 and 3 started at 7.0, so reading 0.0 there shows the host wrote silence into
  // outputs the two-output plug-in does not have.
  for (int c = 2; c < 4; ++c)
    for (float v : ch.Out[std::size_t(c)]) EXPECT_EQ(v, 0.0f);
}

TEST(HostSynth, BlockLongerThanTheScratchIsSilence) {
  ResetPluginLog();
  TOpened p;
  ASSERT_TRUE(p.Open(HOST_TEST_SYNTH, 48000, 64));
  TChannels ch(2, 0, 20000);
  p.Synth.ProcessMidi(TMidiData{0x90, 60, 100, 0}, 0);
  p.Synth.ProcessAudio(ch.InPtr.data(), ch.OutPtr.data(), 20000);
  // A held note would give 0.25, so 20000 zero samples mean the block came out silent; ASSERT
  // stops at the first mismatch.
  for (float v : ch.Out[0]) ASSERT_EQ(v, 0.0f);
}

TEST(HostSynth, AmsynthPlaysTheNoteAtItsPitch) {
  if (MORLIX_BITS != 64 || !FileExists("/usr/lib/vst/amsynth_vst.so"))
    GTEST_SKIP() << "amsynth's plug-in is x86-64 only";
  TOpened p;
  ASSERT_TRUE(p.Open("/usr/lib/vst/amsynth_vst.so", 48000, 256));
  const std::vector<float> out = PlayA4(p.Synth, 2, 48000, 256, 1.0);
  ASSERT_TRUE(AllFinite(out));
  EXPECT_GT(Rms(out), 0.01);
  // Starting at sample 9600, 0.2 s in, skips the start of the note; 4.4 Hz is 1% of 440.
  const double pitch = MeasurePitch(out, 9600, 48000);
  // The default patch is a plain saw/square: its crossings give the pitch.
  EXPECT_NEAR(pitch, 440.0, 4.4) << "measured " << pitch;
}

TEST(HostSynth, KarsPlaysMono) {
  if (MORLIX_BITS != 64 || !FileExists("/usr/lib/vst/Kars-vst.so"))
    GTEST_SKIP() << "Kars is x86-64 only";
  TOpened p;
  ASSERT_TRUE(p.Open("/usr/lib/vst/Kars-vst.so", 48000, 256));
  // The plug-in has one output against the host's two; only output channel 0 is checked for sound.
  EXPECT_EQ(p.Library.Effect->numOutputs, 1);
  const std::vector<float> out = PlayA4(p.Synth, 2, 48000, 256, 0.5);
  ASSERT_TRUE(AllFinite(out));
  EXPECT_GT(Rms(out), 0.001);
}

}  // namespace
