// MIDI input parsing: the raw byte parser, the whole-message parser of
// JACK and PortMidi events, the MIDI-clock tempo follower, and the hold
// that keeps what a locked engine refused for the back ends' next block.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "audio/AlsaUnit.h"
#include "audio/MidiInput.h"
#include "tests/audio/AudioTestSupport.h"

namespace {

using TBytes = std::vector<uint8_t>;
using TMessages = std::vector<std::vector<int>>;

// Fixture for the parser tests: SetUp resets the shared audio state and then points AudioEngine at
// the fixture's Engine, which is where the parsers deliver their messages. TearDown resets again
// so that no test's state reaches the next one.
class MidiInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAudioState();
    AudioEngine = &Engine;
  }
  void TearDown() override { ResetAudioState(); }
  // Flattens each recorded event to status, data 1 and data 2 so it can be compared with a
  // TMessages list; the frame offsets are not part of the comparison.
  TMessages Sent() const {
    TMessages m;
    for (const auto& e : Engine.Events()) m.push_back({e.Midi.Status, e.Midi.Data1, e.Midi.Data2});
    return m;
  }
  TTestEngine Engine;
};

// Reads are separate calls to one parser, made in order, so a message split across calls shows
// whether the parser keeps its partial state between them.
struct TByteCase {
  const char* Name;
  std::vector<TBytes> Reads;
  TMessages Expected;
};

TEST_F(MidiInputTest, RawBytes) {
  const TByteCase cases[] = {
      {"running status", {{0x90, 0x3C, 0x64, 0x3E, 0x64}}, {{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}}},
      {"program changes", {{0xC1, 0x05, 0x06}}, {{0xC1, 0x05, 0}, {0xC1, 0x06, 0}}},
      {"clock inside a message", {{0x90, 0x3C, 0xF8, 0x64}}, {{0x90, 0x3C, 0x64}}},
      {"split across reads", {{0x90, 0x3C}, {0x64}}, {{0x90, 0x3C, 0x64}}},
      {"song position ends running status", {{0xF2, 0x10, 0x20, 0x30}}, {{0xF2, 0x10, 0x20}}},
      {"start at once", {{0xFA}}, {{0xFA, 0, 0}}},
      {"start inside a message", {{0x90, 0x3C, 0xFA, 0x64}}, {{0xFA, 0, 0}, {0x90, 0x3C, 0x64}}},
      {"continue and stop", {{0xFB, 0xFC}}, {{0xFB, 0, 0}, {0xFC, 0, 0}}},
      {"system exclusive keeps running status",
       {{0x90, 0x3C, 0x64, 0xF0, 0x01, 0x02}},
       {{0x90, 0x3C, 0x64}, {0x90, 0x01, 0x02}}},
      {"data without status dropped", {{0x3C, 0x64, 0x10}}, {}},
      {"channel pressure", {{0xD3, 0x7F}}, {{0xD3, 0x7F, 0}}},
      {"pitch bend", {{0xE0, 0x00, 0x40}}, {{0xE0, 0x00, 0x40}}},
      {"new status abandons a partial message", {{0x90, 0x3C, 0x80, 0x3C, 0x00}}, {{0x80, 0x3C, 0x00}}},
      {"active sensing and tune request ignored", {{0xFE, 0xF6, 0xB0, 0x07, 0x7F}}, {{0xB0, 0x07, 0x7F}}},
  };
  // Each case gets a reset state and a fresh engine, so running status or a half-read message from
  // the case before cannot reach it.
  for (const auto& c : cases) {
    ResetAudioState();
    AudioEngine = &Engine;
    TTestEngine fresh;
    AudioEngine = &fresh;
    // The parser keeps running status: in the first case, 0x3E 0x64 after a complete note-on
    // reuses 0x90 and becomes a second note-on. Program change has one data byte, so 0xC1 0x05
    // 0x06 gives two messages, each with data 2 at 0.
    for (const auto& r : c.Reads) ParseMidiBytes(AlsaMidiParser, r.data(), r.size());
    TMessages got;
    for (const auto& e : fresh.Events()) got.push_back({e.Midi.Status, e.Midi.Data1, e.Midi.Data2});
    EXPECT_EQ(got, c.Expected) << c.Name;
  }
}

// The byte parser takes its frame offset from the shared MidiDeltaFrames: set to 17 here, the
// note-on arrives with 17.
TEST_F(MidiInputTest, ByteParserLeavesTheFrameOffset) {
  MidiDeltaFrames = 17;
  const uint8_t bytes[] = {0x90, 0x3C, 0x64};
  ParseMidiBytes(AlsaMidiParser, bytes, 3);
  ASSERT_EQ(Engine.Events().size(), 1u);
  EXPECT_EQ(Engine.Events()[0].DeltaFrames, 17);
}

struct TMessageCase {
  const char* Name;
  TBytes Bytes;
  TMessages Expected;
};

// Whole-message parsing gives one message or none. Bytes past the message's length are ignored,
// and the message is dropped if it is short, is system exclusive or active sensing, has a data
// byte of 0x80 or more, or starts with a data byte.
TEST_F(MidiInputTest, WholeMessages) {
  const TMessageCase cases[] = {
      {"note on", {0x91, 0x45, 0x70}, {{0x91, 0x45, 0x70}}},
      {"program change", {0xC0, 0x05}, {{0xC0, 0x05, 0}}},
      {"program change with a stray byte", {0xC0, 0x05, 0x77}, {{0xC0, 0x05, 0}}},
      {"song position", {0xF2, 0x01, 0x02}, {{0xF2, 0x01, 0x02}}},
      {"start", {0xFA}, {{0xFA, 0, 0}}},
      {"stop with junk", {0xFC, 0x99}, {{0xFC, 0, 0}}},
      {"system exclusive", {0xF0, 0x7E, 0x7F, 0xF7}, {}},
      {"active sensing", {0xFE}, {}},
      {"short note on", {0x90, 0x3C}, {}},
      {"status only", {0x90}, {}},
      {"empty", {}, {}},
      {"data byte 0x80 and above", {0x90, 0x3C, 0x80}, {}},
      {"note number 0xFF", {0x90, 0xFF, 0x40}, {}},
      {"controller value 0x90", {0xB0, 0x07, 0x90}, {}},
      {"data byte as status", {0x3C, 0x40, 0x40}, {}},
  };
  for (const auto& c : cases) {
    TTestEngine fresh;
    AudioEngine = &fresh;
    // An empty message is passed as a null pointer with size 0; 33 is the offset every event must
    // carry.
    ParseJackMidi(33, c.Bytes.size(), c.Bytes.empty() ? nullptr : c.Bytes.data());
    TMessages got;
    for (const auto& e : fresh.Events()) {
      got.push_back({e.Midi.Status, e.Midi.Data1, e.Midi.Data2});
      EXPECT_EQ(e.DeltaFrames, 33) << c.Name;
    }
    EXPECT_EQ(got, c.Expected) << c.Name;
  }
}

// PortMidi packs status in the low byte, then data 1, then data 2. For example, 0x00643C90 gives
// 0x90 0x3C 0x64, and 0x00000AC2 gives program change 0xC2 0x0A with data 2 at 0.
TEST_F(MidiInputTest, PortMidiMessages) {
  ParsePortMidi(0x00643C90, 5);
  ParsePortMidi(0x00000AC2, 6);
  ParsePortMidi(0x00A03C90, 7);  // velocity byte 0xA0: dropped
  ASSERT_EQ(Sent(), (TMessages{{0x90, 0x3C, 0x64}, {0xC2, 0x0A, 0}}));
  EXPECT_EQ(Engine.Events()[0].DeltaFrames, 5);
  EXPECT_EQ(Engine.Events()[1].DeltaFrames, 6);
}

// ---------------------------------------------------------------- hold

// A note-off the locked engine refused is offered again before the next
// block of each back end's render (the device block of JACK and PortAudio,
// the ALSA period) and reaches the engine before that block is rendered:
// the block is silent.  Later messages wait behind it.
TEST_F(MidiInputTest, AMessageRefusedWhileLockedReachesTheEngineBeforeTheNextBlock) {
  // The same scenario is run through each back end's block function.
  const struct {
    const char* Name;
    std::function<void()> Render;
  } renders[] = {
      {"device block", [] { RenderDeviceBlock(nullptr, OutputBuffers, 64); }},
      {"ALSA period", [] { RenderAlsaPeriod(); }},
  };
  for (const auto& r : renders) {
    ResetAudioState();
    TTestEngine engine;
    AudioEngine = &engine;
    ASSERT_TRUE(PrepareAlsaSamples(SND_PCM_FORMAT_S16_LE, 64));
    ASSERT_TRUE(AllocateAudioBuffers(64 * 4));
    // The note-on is taken while the engine accepts, at offset 3. The note-off and the controller
    // sent after Refusing is set are held.
    ParseJackMidi(3, 3, TBytes{0x90, 69, 100}.data());
    engine.Refusing.store(true);
    ParseJackMidi(5, 3, TBytes{0x80, 69, 0}.data());
    ParseJackMidi(9, 3, TBytes{0xB0, 1, 64}.data());
    r.Render();  // still locked: nothing taken, the note sounds on
    EXPECT_EQ(engine.Events().size(), 1u) << r.Name;
    EXPECT_EQ(engine.Note.load(), 69) << r.Name;
    engine.Refusing.store(false);
    // Once the engine accepts again, the render offers the held messages first, at offset 0 and in
    // their order. A zero peak shows the note-off arrived before the block was rendered.
    r.Render();
    const auto events = engine.Events();
    ASSERT_EQ(events.size(), 3u) << r.Name;
    EXPECT_EQ(events[1].Midi.Status, 0x80) << r.Name;
    EXPECT_EQ(events[1].DeltaFrames, 0) << r.Name;
    EXPECT_EQ(events[2].Midi.Status, 0xB0) << r.Name;
    EXPECT_EQ(PeakLevel(OutputBuffers[0], 64), 0.0) << r.Name;
    FreeAlsaSamples();
    FreeAudioBuffers();
  }
  // The loop pointed AudioEngine at a local engine that is now gone, so the fixture's setting is
  // restored.
  ResetAudioState();
  AudioEngine = &Engine;
}

// ---------------------------------------------------------------- clock

int64_t FakeNow = 0;
// The clock source reads FakeNow, so each test sets the time of every clock itself.
int64_t FakeClock() { return FakeNow; }

// Times are in microseconds at 24 clocks per beat, so tempo = 60 / (24 × interval) = 2.5 × 10^6 /
// interval. With 20833 between clocks that gives about 120. Clocks set the tempo but send no
// messages.
TEST_F(MidiInputTest, ClockFollowsTheTempo) {
  SetMidiClockSource(FakeClock);
  FollowClock = 1;
  FakeNow = 1000000;
  StartMidiClock();
  const uint8_t clock = 0xF8;
  for (int i = 0; i < 3; ++i) {
    FakeNow += 20833;
    ParseMidiBytes(AlsaMidiParser, &clock, 1);
  }
  EXPECT_NEAR(Engine.Tempo.load(), 2.5 * 1000000.0 / 20833, 1e-3);
  EXPECT_NEAR(Engine.Tempo.load(), 120.0, 0.01);
  EXPECT_TRUE(Engine.Events().empty());
}

// With smoothing 0.9, each reading moves the tempo a tenth of the way toward the raw 100. After
// 400 clocks the remaining gap is 100 × 0.9^400, far below 0.01.
TEST_F(MidiInputTest, SmoothedClockConverges) {
  SetMidiClockSource(FakeClock);
  FollowClock = 1;
  TempoSmoothing = 0.9f;
  FakeNow = 0;
  StartMidiClock();
  const uint8_t clock[] = {0xF8};
  float first = 0;
  for (int i = 0; i < 400; ++i) {
    FakeNow += 25000;  // 40 clocks per second: 100 BPM
    ParseJackMidi(0, 1, clock);
    if (i == 0) first = Engine.Tempo.load();
  }
  EXPECT_NEAR(first, 10.0, 1e-3);  // (1 - 0.9) x 40 x 2.5
  EXPECT_NEAR(Engine.Tempo.load(), 100.0, 0.01);
}

// LastClockTime stays at the 0 that StartMidiClock recorded, so neither parser touches clock state
// when not following.
TEST_F(MidiInputTest, ClockWithoutFollowingChangesNothing) {
  SetMidiClockSource(FakeClock);
  FollowClock = 0;
  Engine.Tempo = 125;
  FakeNow = 0;
  StartMidiClock();
  const uint8_t clock = 0xF8;
  FakeNow = 20000;
  ParseMidiBytes(AlsaMidiParser, &clock, 1);
  ParseJackMidi(0, 1, &clock);
  EXPECT_EQ(Engine.Tempo.load(), 125.0f);
  EXPECT_EQ(LastClockTime, 0);
}

// StartMidiClock records 5000 as the last clock time, and the next clock comes at 4000, so the
// interval is negative.
TEST_F(MidiInputTest, ClockIntervalsOfZero) {
  SetMidiClockSource(FakeClock);
  FollowClock = 1;
  FakeNow = 5000;
  StartMidiClock();
  const uint8_t clock = 0xF8;
  // Whole-message parsers ignore a clock that measures nothing.
  FakeNow = 4000;
  ParseJackMidi(0, 1, &clock);
  EXPECT_EQ(LastClockTime, 5000);
  EXPECT_EQ(Engine.Tempo.load(), 0.0f);
  // The byte parser takes the time in every case.
  ParseMidiBytes(AlsaMidiParser, &clock, 1);
  // The tempo is still 0: the byte parser records the time but does not compute a tempo from an
  // interval that is not positive.
  EXPECT_EQ(LastClockTime, 4000);
  EXPECT_EQ(Engine.Tempo.load(), 0.0f);
}

}  // namespace
