// Test helpers of the audio back ends: an engine that renders a sine at
// the pitch of the held note, the error-box capture, a private JACK dummy
// server and a JACK test client that plays MIDI into our client and
// records its outputs.
#pragma once

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioUnit.h"

// Renders 0.5 sin(2 pi f t) into outputs 0 and 1 while a note is held (f
// = NotePitch[note]); silence otherwise.  Every call is counted; the
// events taken are logged in a fixed array (the audio thread allocates
// nothing).  While Refusing is set it acts as a locked engine: every
// message is refused (counted in Refused, not logged, not played).
class TTestEngine : public XAudioEngine {
 public:
  struct TEvent {
    TMidiData Midi;
    int32_t DeltaFrames;
  };
  static constexpr int MaxEvents = 4096;

  TTestEngine();
  bool ProcessMidi(const TMidiData& midi, int32_t deltaFrames) override;
  void ProcessAudio(float** inputs, float** outputs, int32_t frames) override;
  void SetTempo(float tempo) override { Tempo.store(tempo); }
  void SetBlockSize(int32_t frames) override { BlockSize.store(frames); }
  void SetSampleRate(float rate) override { SampleRate.store(rate); }
  void SetDelayLineFrames(int32_t frames) override { DelayLineFrames.store(frames); }
  void SetEngineSleep(int64_t seconds, int64_t nanoseconds) override {
    EngineSleepNs.store(seconds * 1000000000 + nanoseconds);
  }
  void PlayNotes() override { ++PlayNoteCalls; }
  void Lock() override { ++LockDepth; ++LockCalls; }
  void Unlock() override { --LockDepth; }
  bool HasEditor() override { return Editor; }
  void EditorUpdate() override {
    ++UpdateCalls;
    UpdateLocked = LockDepth.load() > 0;
  }
  void EditorIdle() override { ++IdleCalls; }

  std::vector<TEvent> Events() const;

  std::atomic<float> Tempo{0};
  std::atomic<int32_t> BlockSize{0};
  std::atomic<float> SampleRate{0};
  std::atomic<int32_t> DelayLineFrames{0};
  std::atomic<int64_t> EngineSleepNs{0};
  std::atomic<int> PlayNoteCalls{0};
  std::atomic<int> LockDepth{0};
  std::atomic<int> LockCalls{0};
  std::atomic<int> UpdateCalls{0};
  std::atomic<bool> UpdateLocked{false};
  std::atomic<int> IdleCalls{0};
  std::atomic<int> ProcessCalls{0};
  std::atomic<int64_t> FramesRendered{0};
  std::atomic<int32_t> LastFrames{0};
  std::atomic<int32_t> Note{-1};
  std::atomic<bool> Refusing{false};
  std::atomic<int> Refused{0};
  bool Editor = false;
  // A constant written instead of the sine when set (conversion tests).
  std::atomic<bool> UseConstant{false};
  std::atomic<float> Constant{0};

 private:
  TEvent EventLog[MaxEvents];
  std::atomic<int> EventCount{0};
  double Phase = 0;
};

// Resets the back ends' flags and settings between tests of one program.
void ResetAudioState();

// Collects the texts of ShowAudioError, and the thread each came from.
class TErrorCapture {
 public:
  TErrorCapture();
  ~TErrorCapture();
  std::vector<std::string> Texts() const;
  std::vector<std::thread::id> Threads() const;
  bool Has(const std::string& text) const;
};

// Frequency in Hz from the rising zero crossings of a sampled signal
// (linear interpolation between samples); 0 when fewer than two.
double MeasurePitch(const float* samples, std::size_t count, double rate);
double PeakLevel(const float* samples, std::size_t count);

// A private JACK dummy server.  The clients of this process and of the
// programs it starts find it through JACK_DEFAULT_SERVER, set once before
// main to the program's server name ("morlix-test-<pid>-server", with
// JACK_NO_START_SERVER): the environment never changes while JACK's (or
// GTK's) threads may read it.  So a program runs one server at a time,
// which also keeps it to one entry of JACK's registry of eight servers
// (shared by the whole machine; a server that starts again under the same
// name takes back the entry of one that was killed).  Stop ends exactly
// the process that Start began; the kernel ends it when the thread that
// called Start ends (a crash or kill of the test program included), so
// Start belongs on the main thread.
class TJackServer {
 public:
  ~TJackServer();
  // The program's server name (JACK_DEFAULT_SERVER).
  static const std::string& DefaultName();
  // extra: dummy driver arguments after "-d dummy -r 48000 -p 256".
  bool Start(const std::vector<std::string>& extra = {});
  void Stop();
  const std::string& Name() const { return ServerName; }
  pid_t ProcessId() const { return Pid; }

 private:
  pid_t Pid = -1;
  std::string ServerName;
};

// A JACK client of the tests: a MIDI output "midi_out" and audio inputs
// "in_1", "in_2" recording up to 20 s.
class TJackTestClient {
 public:
  ~TJackTestClient();
  bool Open(const std::string& name = "MorlixTester");
  void Close();
  bool Connect(const std::string& source, const std::string& destination);
  // Connect, retried for up to ms: JACK refuses connections to a client
  // whose ports exist but which is not active yet (a back end registers
  // its ports, then sets up the engine, then activates).
  bool ConnectWhenActive(const std::string& source, const std::string& destination, int ms = 5000);
  std::string PortName(const char* shortName) const;
  // Queues a message for the next period (at most 64 pending).
  void SendMidi(uint8_t status, uint8_t data1, uint8_t data2);
  // Any bytes (1 to 3) as one event, for malformed messages.
  void SendBytes(const uint8_t* bytes, int size);
  // Starts recording afresh; Recorded gives what came since.
  void StartRecording();
  // Starts recording afresh and waits until frames have come (at most ms);
  // false when they did not.  Counts frames, not wall time: a dummy
  // server on a loaded machine runs slower than the clock.
  bool RecordFrames(std::size_t frames, int ms = 10000);
  // Waits, without starting afresh, until the recording holds frames.
  bool WaitForFrames(std::size_t frames, int ms = 10000);
  // Waits until count more periods of this client have run (at most ms).
  // JACK takes up a new connection in one of the next periods, so data
  // sent through it before then may go nowhere.
  bool WaitPeriods(int64_t count, int ms = 5000);
  std::vector<float> Recorded(int channel) const;
  jack_client_t* Client() const { return Handle; }
  int64_t Periods() const { return PeriodCount.load(); }

  static int Process(jack_nframes_t frames, void* arg);

 private:
  jack_client_t* Handle = nullptr;
  jack_port_t* MidiOut = nullptr;
  jack_port_t* In[2] = {};
  uint8_t Pending[64][3] = {};
  int PendingSize[64] = {};
  std::atomic<int> PendingWrite{0};
  std::atomic<int> PendingRead{0};
  std::vector<float> Record[2];
  std::atomic<std::size_t> RecordPos{0};
  std::atomic<int64_t> PeriodCount{0};
};

// Waits until the port is connected to other (full port names), at most
// ms.  A back end connects its ports to the physical ones right after it
// activates, before its main loop: a port connected to "system:playback_1"
// shows that the start is past that step.
bool WaitForConnection(jack_client_t* client, const std::string& port, const std::string& other, int ms = 10000);

// The audio output ports of PortAudio's JACK client ("PortAudio:out_..."),
// in channel order.
std::vector<std::string> PortAudioOutputPorts(jack_client_t* client);

// Runs fn on a new thread while the main loop of audio runs on this one;
// fn ends the loop by setting AudioStopFlag (also when it fails).
bool RunWithScenario(XAudio& audio, const std::function<void()>& fn);
void SleepMs(int ms);

// A signal set line of a process's /proc/<pid>/status ("SigBlk",
// "SigIgn", "SigCgt") as bits, bit s - 1 for signal s; false when the
// process or the line is not there.
bool ProcessSignalSet(pid_t pid, const std::string& field, uint64_t& bits);
constexpr uint64_t SignalBit(int sig) { return uint64_t{1} << (sig - 1); }
// True once the process runs the program name (its exec done), within ms.
bool WaitProcessRuns(pid_t pid, const std::string& name, int ms);
// True once the process is gone or a zombie, within ms.
bool WaitProcessEnded(pid_t pid, int ms);

// A test suite sharing one private JACK dummy server.  Each test starts
// from fresh back-end state with the test engine installed, and creates
// its back end from the suite's Settings() followed by its own text.
class TJackSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;
  virtual std::string Settings() const = 0;
  std::unique_ptr<XAudio> Create(const std::string& text);

  static TJackServer* Server;
  TTestEngine Engine;
};
