// The hold of the events a locked engine refused: order kept and nothing
// overtaken, a refusal in the middle of an offer, the merge of a full
// hold, and the release of every note when even the notes no longer fit;
// then a long random stream against a model of the notes and controllers:
// no note sounds after the hold's delivery that would not sound after the
// stream itself, and every controller ends at the stream's value.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "audio/MidiHold.h"

namespace {

constexpr int32_t C = TMidiHold::Capacity;

TMidiData On(uint8_t note, uint8_t channel = 0) { return TMidiData{uint8_t(0x90 | channel), note, 100, 0}; }
TMidiData Off(uint8_t note, uint8_t channel = 0) { return TMidiData{uint8_t(0x80 | channel), note, 0, 0}; }
TMidiData OffByVelocity(uint8_t note) { return TMidiData{0x90, note, 0, 0}; }
TMidiData Cc(uint8_t controller, int32_t value, uint8_t channel = 0) {
  return TMidiData{uint8_t(0xB0 | channel), controller, uint8_t(value % 128), 0};
}
TMidiData Bend(int32_t value) { return TMidiData{0xE0, 0, uint8_t(value % 128), 0}; }
TMidiData PolyPressure(uint8_t note, uint8_t value) { return TMidiData{0xA0, note, value, 0}; }
TMidiData Release(uint8_t channel) { return Cc(123, 0, channel); }

std::string Text(const TMidiData& e) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X %d %d", e.Status, e.Data1, e.Data2);
  return text;
}

// Empty when both lists hold the same messages; else the first place they
// differ.
std::string Difference(const std::vector<TMidiData>& got, const std::vector<TMidiData>& wanted) {
  for (std::size_t i = 0; i < got.size() || i < wanted.size(); ++i) {
    const std::string g = i < got.size() ? Text(got[i]) : "nothing";
    const std::string w = i < wanted.size() ? Text(wanted[i]) : "nothing";
    if (g != w)
      return "at " + std::to_string(i) + " of " + std::to_string(got.size()) + ": " + g + " for " + w + " of " +
             std::to_string(wanted.size());
  }
  return "";
}

// Takes Budget messages (INT_MAX: all), then refuses every one; logs
// what it took with its offset.
class TCountingEngine : public XAudioEngine {
 public:
  bool ProcessMidi(const TMidiData& midi, int32_t deltaFrames) override {
    if (Budget <= 0) return false;
    if (Budget != INT_MAX) --Budget;
    Taken.push_back(midi);
    Deltas.push_back(deltaFrames);
    return true;
  }
  void ProcessAudio(float**, float**, int32_t) override {}
  void SetTempo(float) override {}
  void SetBlockSize(int32_t) override {}
  void SetSampleRate(float) override {}

  int32_t Budget = INT_MAX;
  std::vector<TMidiData> Taken;
  std::vector<int32_t> Deltas;
};

TEST(MidiHold, RefusedEventsGoFirstAndNothingOvertakesThem) {
  TMidiHold hold;
  TCountingEngine engine;
  hold.Send(engine, On(60), 3);
  engine.Budget = 0;  // locked
  hold.Send(engine, Cc(1, 20), 5);
  hold.Send(engine, OffByVelocity(60), 9);
  EXPECT_EQ(hold.HeldCount(), 2);
  engine.Budget = INT_MAX;  // unlocked: the next event brings the held ones first
  hold.Send(engine, On(62), 7);
  EXPECT_EQ(Difference(engine.Taken, {On(60), Cc(1, 20), OffByVelocity(60), On(62)}), "");
  EXPECT_EQ(engine.Deltas, (std::vector<int32_t>{3, 0, 0, 7}));
  EXPECT_TRUE(hold.Empty());
}

TEST(MidiHold, AnOfferRefusedHalfWayKeepsTheRestInOrder) {
  TMidiHold hold;
  TCountingEngine engine;
  engine.Budget = 0;
  for (uint8_t n = 60; n < 64; ++n) hold.Send(engine, On(n), 0);
  engine.Budget = 2;  // locked again after two
  EXPECT_FALSE(hold.Offer(engine));
  hold.Send(engine, Off(60), 4);  // behind the two still held
  EXPECT_EQ(hold.HeldCount(), 3);
  engine.Budget = INT_MAX;
  EXPECT_TRUE(hold.Offer(engine));
  EXPECT_EQ(Difference(engine.Taken, {On(60), On(61), On(62), On(63), Off(60)}), "");
  EXPECT_TRUE(hold.Offer(engine));  // nothing twice
  EXPECT_EQ(engine.Taken.size(), 5u);
}

// A stream held whole by a locked engine (one event more than the hold's
// slots), then what the engine gets once it takes events again.
struct TFullCase {
  const char* Name;
  std::function<std::vector<TMidiData>()> Stream;
  std::function<std::vector<TMidiData>()> Delivered;
  int32_t DroppedNotes;
};

std::vector<TMidiData> Concat(std::initializer_list<std::vector<TMidiData>> parts) {
  std::vector<TMidiData> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
std::vector<TMidiData> Series(int32_t count, const std::function<TMidiData(int32_t)>& make) {
  std::vector<TMidiData> v;
  for (int32_t i = 0; i < count; ++i) v.push_back(make(i));
  return v;
}
std::vector<TMidiData> Releases() { return Series(16, [](int32_t c) { return Release(uint8_t(c)); }); }

// i % 4: note-on, modulation wheel, note-off, volume: no two controllers
// of one key meet without a note between them.
TMidiData Interleaved(int32_t i) {
  const uint8_t note = uint8_t(40 + (i / 4) % 40);
  switch (i % 4) {
    case 0:
      return On(note);
    case 1:
      return Cc(1, i);
    case 2:
      return Off(note);
    default:
      return Cc(7, i);
  }
}

TEST(MidiHold, AFullHoldMergesControllersKeepsNotesAndNeverLosesANoteOff) {
  const TFullCase cases[] = {
      {"a controller run between two notes merges to its last value",
       [] { return Concat({{On(60)}, Series(C - 2, [](int32_t i) { return Cc(1, i); }), {Off(60), Cc(7, 5)}}); },
       [] { return std::vector<TMidiData>{On(60), Cc(1, C - 3), Off(60), Cc(7, 5)}; }, 0},
      {"each run between notes keeps its own last value",
       [] {
         return Concat({{Cc(1, 1), On(60)}, Series(C - 3, [](int32_t i) { return Cc(1, i); }), {On(62), On(64)}});
       },
       [] { return std::vector<TMidiData>{Cc(1, 1), On(60), Cc(1, C - 4), On(62), On(64)}; }, 0},
      {"keys stay apart: channels, controllers, poly pressure notes",
       [] {
         return Concat({{On(60), Cc(1, 9, 1), PolyPressure(60, 5), PolyPressure(61, 6)},
                        Series(C - 4, [](int32_t i) { return i % 2 ? Cc(1, i) : Bend(i); }),
                        {OffByVelocity(60)}});
       },
       [] {
         return std::vector<TMidiData>{On(60), Cc(1, 9, 1), PolyPressure(60, 5), PolyPressure(61, 6),
                                       Bend(C - 6), Cc(1, C - 5), OffByVelocity(60)};
       },
       0},
      {"controllers alone between notes merge across them to their last value",
       [] { return Concat({Series(C, Interleaved), {OffByVelocity(99)}}); },
       [] {
         std::vector<TMidiData> v;
         for (int32_t i = 0; i < C; ++i) {
           const TMidiData e = Interleaved(i);
           const bool lastOfKey = i >= C - 4;  // C is a multiple of 4
           if ((e.Status & 0xF0) != 0xB0 || lastOfKey) v.push_back(e);
         }
         v.push_back(OffByVelocity(99));
         return v;
       },
       0},
      {"a hold of notes drops them and owes the release of every note",
       [] {
         return Concat({Series(C, [](int32_t i) { return i % 2 ? Off(uint8_t(i % 100)) : On(uint8_t(i % 100)); }),
                        {Off(7)}});
       },
       [] { return Concat({Releases(), {Off(7)}}); }, C},
      {"the dropped notes' controllers stay, after the release",
       [] {
         return Concat({Series(100, [](int32_t i) { return Cc(uint8_t(i), i); }),
                        Series(C - 100, [](int32_t i) { return i % 2 ? OffByVelocity(50) : On(50); }), {On(51)}});
       },
       [] { return Concat({Releases(), Series(100, [](int32_t i) { return Cc(uint8_t(i), i); }), {On(51)}}); },
       C - 100},
  };
  for (const TFullCase& c : cases) {
    TMidiHold hold;
    TCountingEngine engine;
    engine.Budget = 0;
    for (const TMidiData& e : c.Stream()) hold.Send(engine, e, 1);
    EXPECT_EQ(hold.DroppedNotes(), c.DroppedNotes) << c.Name;
    engine.Budget = INT_MAX;
    EXPECT_TRUE(hold.Offer(engine)) << c.Name;
    EXPECT_EQ(Difference(engine.Taken, c.Delivered()), "") << c.Name;
  }
}

TEST(MidiHold, AReleaseRefusedHalfWayGoesOnAtItsChannel) {
  TMidiHold hold;
  TCountingEngine engine;
  engine.Budget = 0;
  for (int32_t i = 0; i <= C; ++i) hold.Send(engine, On(uint8_t(i % 128)), 0);
  ASSERT_TRUE(hold.ReleaseOwed());
  engine.Budget = 5;
  hold.Send(engine, Off(3), 0);
  engine.Budget = INT_MAX;
  hold.Send(engine, Off(4), 2);
  EXPECT_EQ(Difference(engine.Taken, Concat({Releases(), {On(C % 128), Off(3), Off(4)}})), "");
  EXPECT_EQ(engine.Deltas.back(), 2);
}

// The notes sounding per channel and the last value of each controller,
// pitch bend and pressure, as a part would keep them (controller 123 ends
// the channel's notes).
struct TModel {
  std::array<std::array<bool, 128>, 16> Sounding{};
  std::array<std::array<int, 128>, 16> Controller{};
  std::array<int, 16> Bend{}, Pressure{};
  void Apply(const TMidiData& e) {
    const int ch = e.Status & 0x0F;
    switch (e.Status & 0xF0) {
      case 0x90:
        Sounding[ch][e.Data1] = e.Data2 > 0;
        break;
      case 0x80:
        Sounding[ch][e.Data1] = false;
        break;
      case 0xB0:
        if (e.Data1 == 123) Sounding[ch].fill(false);
        else Controller[ch][e.Data1] = e.Data2;
        break;
      case 0xE0:
        Bend[ch] = e.Data1 | e.Data2 << 7;
        break;
      case 0xD0:
        Pressure[ch] = e.Data1;
        break;
    }
  }
};

TEST(MidiHold, ARandomStreamLeavesNoNoteHangingAndEveryControllerAtItsLastValue) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 4; ++round) {
    TMidiHold hold;
    TCountingEngine engine;
    TModel stream, delivered;
    // Long enough that the hold merges and (in the later rounds, with
    // fewer controllers) drops its notes again and again.
    const int noteShare = 20 + 25 * round;
    for (int32_t i = 0; i < 5 * C; ++i) {
      // Many keys, so that some are not played again after the hold
      // last dropped its notes.
      const uint8_t ch = uint8_t(random() % 16);
      const uint8_t note = uint8_t(random() % 128);
      TMidiData e;
      const int kind = int(random() % 100);
      if (kind < noteShare)
        e = random() % 2 ? On(note, ch) : (random() % 2 ? Off(note, ch) : TMidiData{uint8_t(0x90 | ch), note, 0, 0});
      else if (kind < noteShare + (100 - noteShare) / 2)
        e = Cc(uint8_t(random() % 8), int(random() % 128), ch);
      else if (kind % 2)
        e = TMidiData{uint8_t(0xE0 | ch), uint8_t(random() % 128), uint8_t(random() % 128), 0};
      else
        e = TMidiData{uint8_t(0xD0 | ch), uint8_t(random() % 128), 0, 0};
      stream.Apply(e);
      // The lock is taken for two holds' worth of events at a time; in
      // between the engine takes a part of what is held.
      engine.Budget = i % (2 * C) == 2 * C - 1 ? int32_t(random() % 300) : 0;
      hold.Send(engine, e, 0);
    }
    engine.Budget = INT_MAX;
    ASSERT_TRUE(hold.Offer(engine));
    for (const TMidiData& e : engine.Taken) delivered.Apply(e);
    for (int ch = 0; ch < 16; ++ch)
      for (int n = 0; n < 128; ++n)
        EXPECT_FALSE(delivered.Sounding[ch][n] && !stream.Sounding[ch][n]) << "round " << round << " hangs " << n;
    EXPECT_EQ(delivered.Controller, stream.Controller) << round;
    EXPECT_EQ(delivered.Bend, stream.Bend) << round;
    EXPECT_EQ(delivered.Pressure, stream.Pressure) << round;
    if (round == 3) {
      EXPECT_GT(hold.DroppedNotes(), 0);
    }
  }
}

}  // namespace
