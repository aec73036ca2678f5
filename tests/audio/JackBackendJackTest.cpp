// The JACK back end under a private dummy server: a note sent by a test
// client into "MIDI Input" comes out of "Output1"/"Output2" at its pitch,
// a note-off silences it (also one sent while the engine is locked, once
// it is unlocked), buffer-size and rate changes reach the engine,
// a server without ports or no server at all give their errors, and a
// server that goes away mid-run is told once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "audio/JackUnit.h"
#include "tests/audio/AudioTestSupport.h"

namespace {

class JackBackendJackTest : public TJackSuite {
 protected:
  std::string Settings() const override { return "[Audio]\r\nDriver=Jack\r\nWarmUp=1\r\n"; }
  // Waits until our client is active and wires the test clients to it:
  // one sends the MIDI, another records, so the graph has no cycle.
  bool Wire(TJackTestClient& sender, TJackTestClient& tester) {
    // The ports exist before the client is active; connections need it
    // active, which the first rendered period shows.
    for (int i = 0; i < 10000 && Engine.ProcessCalls.load() == 0; ++i) SleepMs(1);
    return sender.Connect(sender.PortName("midi_out"), "Morlix:MIDI Input") &&
           tester.Connect("Morlix:Output1", tester.PortName("in_1")) &&
           tester.Connect("Morlix:Output2", tester.PortName("in_2")) && sender.WaitPeriods(4);
  }
  // Waits until the engine has received count events (at most 5 s).
  bool WaitForEvents(std::size_t count) {
    for (int i = 0; i < 5000 && Engine.Events().size() < count; ++i) SleepMs(1);
    return Engine.Events().size() >= count;
  }
};

TEST_F(JackBackendJackTest, NoteInPitchOutSilenceAfterNoteOff) {
  auto audio = Create("");
  ASSERT_NE(audio, nullptr);
  TJackTestClient sender, tester;
  ASSERT_TRUE(sender.Open("MorlixSender"));
  ASSERT_TRUE(tester.Open());
  std::vector<float> held[2], released;
  bool wired = false;
  bool connectedToSystem = false;
  const bool ok = RunWithScenario(*audio, [&] {
    wired = Wire(sender, tester);
    if (!wired) return;
    // The back end connects to the physical ports right after activation,
    // which may still be going on when the first period has run.
    for (int tries = 0; tries < 500 && !connectedToSystem; ++tries) {
      const char** links =
          jack_port_get_all_connections(tester.Client(), jack_port_by_name(tester.Client(), "Morlix:Output1"));
      for (int i = 0; links && links[i]; ++i)
        if (std::string(links[i]) == "system:playback_1") connectedToSystem = true;
      if (links) jack_free(links);
      if (!connectedToSystem) SleepMs(10);
    }
    sender.SendMidi(0x90, 69, 100);
    if (!WaitForEvents(1) || !tester.WaitPeriods(2) || !tester.RecordFrames(24000)) return;
    held[0] = tester.Recorded(0);
    held[1] = tester.Recorded(1);
    sender.SendMidi(0x80, 69, 0);
    if (!WaitForEvents(2) || !tester.WaitPeriods(2) || !tester.RecordFrames(9600)) return;
    released = tester.Recorded(0);
  });
  EXPECT_TRUE(ok);
  ASSERT_TRUE(wired);
  EXPECT_TRUE(connectedToSystem);
  EXPECT_EQ(Engine.SampleRate.load(), 48000.0f);
  EXPECT_EQ(Engine.BlockSize.load(), 256);
  for (auto& ch : held) {
    ASSERT_GE(ch.size(), 12000u);
    EXPECT_NEAR(MeasurePitch(ch.data(), ch.size(), 48000.0), 440.0, 4.4);
    EXPECT_NEAR(PeakLevel(ch.data(), ch.size()), 0.5, 0.01);
  }
  ASSERT_GE(released.size(), 4800u);
  EXPECT_LT(PeakLevel(released.data(), released.size()), 1e-6);
  const auto events = Engine.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Midi.Status, 0x90);
  EXPECT_EQ(events[0].Midi.Data1, 69);
  EXPECT_EQ(events[1].Midi.Status, 0x80);
  EXPECT_GE(events[0].DeltaFrames, 0);
  EXPECT_LT(events[0].DeltaFrames, 256);
}

// The editor holds the engine while the note-off comes: the engine refuses
// it period after period, the note sounds on; after the unlock the note-off
// reaches the engine (at the start of a period) and the output goes silent.
TEST_F(JackBackendJackTest, ANoteOffSentWhileLockedReachesTheEngineAfterTheUnlock) {
  auto audio = Create("");
  ASSERT_NE(audio, nullptr);
  TJackTestClient sender, tester;
  ASSERT_TRUE(sender.Open("MorlixSender"));
  ASSERT_TRUE(tester.Open());
  std::vector<float> locked, unlocked;
  int refusedPeriods = 0;
  std::size_t eventsWhileLocked = 0;
  const bool ok = RunWithScenario(*audio, [&] {
    if (!Wire(sender, tester)) return;
    sender.SendMidi(0x90, 69, 100);
    if (!WaitForEvents(1)) return;
    Engine.Refusing.store(true);
    sender.SendMidi(0x80, 69, 0);
    // Refused when it came and again before each later period.
    for (int i = 0; i < 10000 && Engine.Refused.load() < 8; ++i) SleepMs(1);
    refusedPeriods = Engine.Refused.load();
    if (!tester.RecordFrames(4800)) return;
    locked = tester.Recorded(0);
    eventsWhileLocked = Engine.Events().size();
    Engine.Refusing.store(false);
    if (!WaitForEvents(2) || !tester.WaitPeriods(2) || !tester.RecordFrames(4800)) return;
    unlocked = tester.Recorded(0);
  });
  EXPECT_TRUE(ok);
  EXPECT_GE(refusedPeriods, 8);
  EXPECT_EQ(eventsWhileLocked, 1u);
  ASSERT_GE(locked.size(), 4800u);
  EXPECT_NEAR(PeakLevel(locked.data(), locked.size()), 0.5, 0.01);
  ASSERT_GE(unlocked.size(), 4800u);
  EXPECT_LT(PeakLevel(unlocked.data(), unlocked.size()), 1e-6);
  const auto events = Engine.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].Midi.Status, 0x80);
  EXPECT_EQ(events[1].Midi.Data1, 69);
  EXPECT_EQ(events[1].DeltaFrames, 0);
}

TEST_F(JackBackendJackTest, MalformedEventsAreDropped) {
  auto audio = Create("");
  ASSERT_NE(audio, nullptr);
  TJackTestClient sender;
  ASSERT_TRUE(sender.Open("MorlixSender"));
  const bool ok = RunWithScenario(*audio, [&] {
    for (int i = 0; i < 10000 && Engine.ProcessCalls.load() == 0; ++i) SleepMs(1);
    if (!sender.Connect(sender.PortName("midi_out"), "Morlix:MIDI Input")) return;
    // A new connection carries data from a later period on: let a few pass
    // before sending, or the bytes may go nowhere on a loaded server.
    if (!sender.WaitPeriods(4)) return;
    const uint8_t shortNote[] = {0x90, 0x3C};
    const uint8_t highData[] = {0x90, 0xC5, 0x40};
    const uint8_t lone[] = {0x45};
    sender.SendBytes(shortNote, 2);
    sender.SendBytes(highData, 3);
    sender.SendBytes(lone, 1);
    sender.SendMidi(0xB0, 0x07, 0x64);
    WaitForEvents(1);
    SleepMs(50);
  });
  EXPECT_TRUE(ok);
  const auto events = Engine.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Midi.Status, 0xB0);
  EXPECT_EQ(events[0].Midi.Data1, 0x07);
  EXPECT_EQ(events[0].Midi.Data2, 0x64);
}

TEST_F(JackBackendJackTest, BufferSizeChangeTakesEffect) {
  auto audio = Create("");
  ASSERT_NE(audio, nullptr);
  TJackTestClient tester;
  ASSERT_TRUE(tester.Open());
  int32_t blockAfter = 0, framesAfter = 0, bytesAfter = 0;
  const bool ok = RunWithScenario(*audio, [&] {
    for (int i = 0; i < 10000 && Engine.ProcessCalls.load() == 0; ++i) SleepMs(1);
    jack_set_buffer_size(tester.Client(), 512);
    for (int i = 0; i < 3000 && Engine.LastFrames.load() != 512; ++i) SleepMs(1);
    blockAfter = Engine.BlockSize.load();
    framesAfter = Engine.LastFrames.load();
    bytesAfter = AudioBufferBytes;
    jack_set_buffer_size(tester.Client(), 256);
    for (int i = 0; i < 3000 && Engine.LastFrames.load() != 256; ++i) SleepMs(1);
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(blockAfter, 512);
  EXPECT_EQ(framesAfter, 512);
  EXPECT_EQ(bytesAfter, 2048);
  EXPECT_EQ(Engine.LastFrames.load(), 256);
}

TEST_F(JackBackendJackTest, OversamplingRendersTwiceTheFrames) {
  auto audio = Create("[Audio]\r\nOversample=1\r\n");
  ASSERT_NE(audio, nullptr);
  TJackTestClient sender, tester;
  ASSERT_TRUE(sender.Open("MorlixSender"));
  ASSERT_TRUE(tester.Open());
  std::vector<float> held;
  const bool ok = RunWithScenario(*audio, [&] {
    if (!Wire(sender, tester)) return;
    sender.SendMidi(0x90, 69, 100);
    if (!WaitForEvents(1) || !tester.WaitPeriods(2) || !tester.RecordFrames(19200)) return;
    held = tester.Recorded(0);
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(Engine.SampleRate.load(), 96000.0f);
  EXPECT_EQ(Engine.DelayLineFrames.load(), 96000);
  EXPECT_EQ(Engine.LastFrames.load(), 512);
  EXPECT_EQ(Engine.BlockSize.load(), 512);
  ASSERT_GE(held.size(), 9600u);
  EXPECT_NEAR(MeasurePitch(held.data(), held.size(), 48000.0), 440.0, 4.4);
}

TEST_F(JackBackendJackTest, NoServer) {
  TErrorCapture errors;
  auto audio = Create("[Jack]\r\nServerName=morlix-no-such-server\r\n");
  ASSERT_NE(audio, nullptr);
  EXPECT_FALSE(audio->Run());
  EXPECT_EQ(errors.Texts(), std::vector<std::string>{"Error opening Jack client: Morlix"});
}

// The server going away mid-run: JACK's thread only sets a flag; the main
// loop's pass tells the user once, from the main loop's own thread, and
// the loop goes on (the editor's idle calls keep coming) until it is told
// to end.  The client of the gone server closes at the end.
TEST_F(JackBackendJackTest, ServerShutdownIsToldOnceFromTheMainLoop) {
  // In the place of the suite's server (one server per program: JACK's
  // registry of eight is shared by the whole machine).
  struct TRestart {
    TJackServer* Suite;
    ~TRestart() { Suite->Start(); }
  } restart{Server};
  Server->Stop();
  TJackServer doomed;
  ASSERT_TRUE(doomed.Start());
  Engine.Editor = true;
  TErrorCapture errors;
  auto audio = Create("[Jack]\r\nServerName=" + doomed.Name() + "\r\n");
  ASSERT_NE(audio, nullptr);
  int processed = 0, idleAfterMessage = 0;
  bool endedEarly = false;
  const bool ok = RunWithScenario(*audio, [&] {
    // The main loop runs (its idle calls come) once the ports are
    // connected; the periods have begun before that.
    for (int i = 0; i < 10000 && Engine.IdleCalls.load() == 0; ++i) SleepMs(1);
    processed = Engine.ProcessCalls.load();
    doomed.Stop();
    for (int i = 0; i < 10000 && errors.Texts().empty(); ++i) SleepMs(1);
    const int idle = Engine.IdleCalls.load();
    for (int i = 0; i < 10000 && Engine.IdleCalls.load() < idle + 3; ++i) SleepMs(1);
    idleAfterMessage = Engine.IdleCalls.load() - idle;
    endedEarly = AudioStopFlag.load() != 0;
  });
  EXPECT_TRUE(ok);
  EXPECT_GT(processed, 0);
  EXPECT_GE(idleAfterMessage, 3);
  EXPECT_FALSE(endedEarly);
  EXPECT_EQ(errors.Texts(), std::vector<std::string>{JackShutdownMessage});
  EXPECT_EQ(errors.Threads(), std::vector<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(JackShutdownFlag.load(), 1);
  audio.reset();
  EXPECT_EQ(JackClient, nullptr);
  EXPECT_EQ(JackShutdownFlag.load(), 0);
}

// Servers with few ports, each in the place of the suite's one (stopped
// meanwhile, started again afterwards): JACK's registry holds eight
// servers for the whole machine, so a test program runs one at a time.
TEST_F(JackBackendJackTest, ServersWithFewPorts) {
  struct TRestart {
    TJackServer* Suite;
    ~TRestart() { Suite->Start(); }
  } restart{Server};
  Server->Stop();
  {
    // No physical ports at all.
    TJackServer bare;
    ASSERT_TRUE(bare.Start({"-C", "0", "-P", "0"}));
    TErrorCapture errors;
    auto audio = Create("");
    ASSERT_NE(audio, nullptr);
    EXPECT_FALSE(audio->Run());
    EXPECT_EQ(errors.Texts(), std::vector<std::string>{"Error retrieving Jack output ports"});
  }
  {
    // Two inputs asked, one capture port there: one connected.
    ResetAudioState();
    AudioEngine = &Engine;
    TJackServer narrow;
    ASSERT_TRUE(narrow.Start({"-C", "1", "-P", "2"}));
    TErrorCapture errors;
    auto audio = Create("[Audio]\r\nInputs=2\r\n");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(NumInputs, 2);
    EXPECT_TRUE(RunWithScenario(*audio, [] { SleepMs(100); }));
    EXPECT_EQ(NumInputs, 1);
    EXPECT_TRUE(errors.Texts().empty());
  }
}

}  // namespace
