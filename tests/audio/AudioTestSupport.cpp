/*
 * Implements the audio test helpers: a test engine that logs MIDI events and renders a sine for
 * the held note, a hook-based capture of error texts, waveform measures, polling waits on /proc
 * and JACK, a forked private jackd, and a JACK client whose process callback drains a MIDI queue
 * and records two inputs. The engine and the client share state with the audio thread only through
 * atomics and fixed arrays that one side writes and the other reads. TJackSuite ties these
 * together: one server per suite, ResetAudioState around each test, and the test engine installed
 * as AudioEngine before a back end is created.
 */
#include "tests/audio/AudioTestSupport.h"

#include <jack/midiport.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "audio/AlsaUnit.h"
#include "audio/MidiInput.h"
#include "audio/RealtimeUnit.h"

// ---------------------------------------------------------------- engine

TTestEngine::TTestEngine() { InitNotePitch(); }

bool TTestEngine::ProcessMidi(const TMidiData& midi, int32_t deltaFrames) {
  // A refused message returns before it is logged and before the held note changes.
  if (Refusing.load()) {
    ++Refused;
    return false;
  }
  // The slot is written before the count is published, so Events on another thread reads only
  // complete entries. Past MaxEvents, events are no longer logged but still change the held note.
  const int i = EventCount.load();
  if (i < MaxEvents) {
    EventLog[i] = TEvent{midi, deltaFrames};
    EventCount.store(i + 1);
  }
  // A note-on with velocity 0 counts as a note-off. A note-off clears Note only when it names the
  // held note: on 60, on 64, off 60 leaves 64 sounding.
  const uint8_t kind = midi.Status & 0xF0;
  if (kind == 0x90 && midi.Data2 > 0) {
    Note.store(midi.Data1);
  } else if (kind == 0x80 || (kind == 0x90 && midi.Data2 == 0)) {
    if (Note.load() == midi.Data1) Note.store(-1);
  }
  return true;
}

void TTestEngine::ProcessAudio(float**, float** outputs, int32_t frames) {
  ++ProcessCalls;
  FramesRendered += frames;
  LastFrames.store(frames);
  const int note = Note.load();
  // An unset rate (0) falls back to 44100, so the step stays finite.
  const double rate = SampleRate.load() > 0 ? SampleRate.load() : 44100.0;
  // Phase increment per frame. A note outside NotePitch's range gives a step of 0, so the output
  // holds at one value.
  const double step = note >= 0 && note < NotePitchCount ? 2.0 * M_PI * NotePitch[note] / rate : 0;
  for (int32_t i = 0; i < frames; ++i) {
    float v = 0;
    // When set, the constant takes precedence over the sine whatever the note.
    if (UseConstant.load()) {
      v = Constant.load();
    } else if (note >= 0) {
      v = float(0.5 * std::sin(Phase));
      // Phase is wrapped into [0, 2π) and kept across calls, so consecutive blocks join without a
      // jump.
      Phase = std::fmod(Phase + step, 2.0 * M_PI);
    }
    // A null output pointer is skipped, so only the channels present are written.
    if (outputs[0]) outputs[0][i] = v;
    if (outputs[1]) outputs[1][i] = v;
  }
}

std::vector<TTestEngine::TEvent> TTestEngine::Events() const {
  // The count is read once, so entries added meanwhile are left out of the copy.
  return std::vector<TEvent>(EventLog, EventLog + EventCount.load());
}

// ---------------------------------------------------------------- state

void ResetAudioState() {
  // The stop, warm-up, busy and refresh flags return to 0 so that a stop set by one test does not
  // end the next test's main loop at once.
  AudioStopFlag.store(0);
  WarmedUp.store(0);
  ServerBusy.store(0);
  EditorRefreshPending.store(0);
  // No engine is installed after a reset; the fixtures set AudioEngine after calling this.
  AudioEngine = nullptr;
  AudioDeviceName = "hw:0,0";
  OversampleOn = 0;
  DeviceSampleRate = 44100;
  WarmUpPasses = 2000;
  SleepSeconds = 0;
  SleepNanoseconds = 1000000;
  NumInputs = 0;
  NumOutputs = 2;
  MaxInputs = 2;
  MaxOutputs = 2;
  MidiDeviceName.clear();
  FollowClock = 0;
  TempoSmoothing = 0;
  ClockAverage = 0;
  // The byte parser and the held MIDI data are rebuilt empty, so no partial message carries into
  // the next test.
  AlsaMidiParser = TMidiByteParser{};
  DeviceMidiHold.Clear();
  MidiDeltaFrames = 0;
  SetMidiClockSource(nullptr);
  SetApplicationPassHook(nullptr);
  SetMainFormClosedHook(nullptr);
  // Points the PCM operations back at the ALSA library functions.
  AlsaPcmOps = TAlsaPcmOps{snd_pcm_writei, snd_pcm_prepare, snd_pcm_resume};
  RealtimePriorities[AudioPriority] = 80;
  RealtimePriorities[ProcessPriority] = 0;
  RealtimePriorities[ThreadPriority] = 50;
}

// ---------------------------------------------------------------- errors

namespace {
// This mutex guards both vectors, which are shared by every TErrorCapture and by CaptureError, and
// CaptureError can run on whichever thread reports an error.
std::mutex ErrorMutex;
std::vector<std::string> ErrorTexts;
std::vector<std::thread::id> ErrorThreads;
void CaptureError(const std::string& text) {
  std::lock_guard<std::mutex> lock(ErrorMutex);
  // The text and the thread id are appended under one lock, so index i of each vector describes
  // the same error.
  ErrorTexts.push_back(text);
  ErrorThreads.push_back(std::this_thread::get_id());
}
}  // namespace

TErrorCapture::TErrorCapture() {
  // Each capture starts from an empty record. The destructor removes the hook for everyone, so a
  // nested capture's end also stops an outer one.
  std::lock_guard<std::mutex> lock(ErrorMutex);
  ErrorTexts.clear();
  ErrorThreads.clear();
  SetShowErrorHook(CaptureError);
}
TErrorCapture::~TErrorCapture() { SetShowErrorHook(nullptr); }
std::vector<std::string> TErrorCapture::Texts() const {
  std::lock_guard<std::mutex> lock(ErrorMutex);
  // Returns a copy, so callers iterate without holding the lock.
  return ErrorTexts;
}
std::vector<std::thread::id> TErrorCapture::Threads() const {
  std::lock_guard<std::mutex> lock(ErrorMutex);
  return ErrorThreads;
}
bool TErrorCapture::Has(const std::string& text) const {
  for (const auto& t : Texts())
    if (t == text) return true;
  return false;
}

// ---------------------------------------------------------------- measures

double MeasurePitch(const float* s, std::size_t count, double rate) {
  // first and last are fractional sample positions of the first and last rising crossing.
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = 1; i < count; ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      // Linear interpolation: s[i-1] = -0.2 and s[i] = 0.6 give t = (i-1) + 0.25.
      const double t = double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  // There are crossings - 1 whole periods between the first and last crossing. For example, 11
  // crossings spanning 480 samples at 48000 give 10 × 48000 / 480 = 1000 Hz.
  return (crossings - 1) * rate / (last - first);
}

double PeakLevel(const float* s, std::size_t count) {
  double peak = 0;
  // Returns 0 for an empty input.
  for (std::size_t i = 0; i < count; ++i) peak = std::max(peak, double(std::fabs(s[i])));
  return peak;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool ProcessSignalSet(pid_t pid, const std::string& field, uint64_t& bits) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = field + ":";
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) {
      // The rest of the first line starting with field + ":" is parsed as hexadecimal. On false,
      // bits is left untouched.
      bits = std::strtoull(line.c_str() + prefix.size(), nullptr, 16);
      return true;
    }
  return false;
}

bool WaitProcessRuns(pid_t pid, const std::string& name, int ms) {
  // Polls every 5 ms, with one last check when waited reaches ms, so ms = 0 still reads once.
  // Reading comm as a single whitespace-delimited word compares it with name.
  for (int waited = 0;; waited += 5) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string running;
    if (comm >> running && running == name) return true;
    if (waited >= ms) return false;
    SleepMs(5);
  }
}

bool WaitProcessEnded(pid_t pid, int ms) {
  for (int waited = 0;; waited += 5) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // A missing status file, meaning the process was reaped, counts as ended. A zombie has exited
    // but is not yet reaped.
    bool ended = !in;
    while (!ended && std::getline(in, line))
      if (line.rfind("State:", 0) == 0) ended = line.find("(zombie)") != std::string::npos;
    if (ended) return true;
    if (waited >= ms) return false;
    SleepMs(5);
  }
}

std::vector<std::string> PortAudioOutputPorts(jack_client_t* client) {
  std::vector<std::string> names;
  // The returned array is null-terminated and freed with jack_free. A null result means no match
  // and gives an empty vector.
  const char** ports = jack_get_ports(client, "^PortAudio:out_", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
  for (int i = 0; ports && ports[i]; ++i) names.emplace_back(ports[i]);
  if (ports) jack_free(ports);
  return names;
}

bool RunWithScenario(XAudio& audio, const std::function<void()>& fn) {
  // The scenario thread swallows fn's exceptions and always sets AudioStopFlag, so Run is never
  // left waiting on a finished scenario.
  std::thread scenario([&] {
    try {
      fn();
    } catch (...) {
    }
    AudioStopFlag.store(1);
  });
  bool ok = false;
  try {
    ok = audio.Run();
  } catch (...) {
    AudioStopFlag.store(1);
    scenario.join();
    throw;
  }
  AudioStopFlag.store(1);
  scenario.join();
  return ok;
}

bool WaitForConnection(jack_client_t* client, const std::string& port, const std::string& other, int ms) {
  for (int waited = 0;; waited += 10) {
    const jack_port_t* p = jack_port_by_name(client, port.c_str());
    if (p && jack_port_connected_to(p, other.c_str())) return true;
    if (waited >= ms) return false;
    SleepMs(10);
  }
}

// ---------------------------------------------------------------- server

namespace {

// The default server's name in the environment before main, before any
// thread can read the environment.
const bool DefaultServerSet = [] {
  // With JACK_NO_START_SERVER set, clients do not launch a server of their own when the private
  // one is down.
  setenv("JACK_DEFAULT_SERVER", TJackServer::DefaultName().c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  return true;
}();

}  // namespace

const std::string& TJackServer::DefaultName() {
  // Taken once: a child forked by a test keeps its parent's default server.
  static const std::string name = "morlix-test-" + std::to_string(getpid()) + "-server";
  return name;
}

TJackServer::~TJackServer() { Stop(); }

bool TJackServer::Start(const std::vector<std::string>& extra) {
  (void)DefaultServerSet;
  ServerName = DefaultName();
  // A generous client time-out: a loaded test machine must not make the
  // server drop a client that is merely slow.  Synchronous mode (-S): each
  // period waits until every client has finished the one before, so on a
  // loaded machine periods come late instead of overlapping (overlapping
  // periods of the default asynchronous mode drop now and then a MIDI
  // event or a period of sound between two clients).
  std::vector<std::string> args = {"jackd", "--no-realtime", "-S", "-t", "5000", "-n", ServerName,
                                   "-d", "dummy", "-r", "48000", "-p", "256"};
  args.insert(args.end(), extra.begin(), extra.end());
  // Recorded before fork, so the child can compare it with getppid.
  const pid_t parent = getpid();
  Pid = fork();
  if (Pid == 0) {
    // The server goes with the test program, also when a test crashes.
    // SIGTERM, not SIGKILL: a killed server keeps its entry in JACK's
    // registry of eight servers, and once that is full none starts.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would ever come. In that case
    // getppid no longer equals parent, so the child exits instead.
    if (getppid() != parent) _exit(127);
    std::vector<char*> argv;
    // execvp takes non-const char*, and the strings of the child's copy of args live until exec.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Only stdout and stderr go to /dev/null. If open fails, the server writes into the test's
    // output.
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execvp("jackd", argv.data());
    _exit(127);
  }
  if (Pid < 0) return false;
  // Makes up to 200 probes, 50 ms apart. A child that waitpid has already reaped has exited, so
  // Start fails at once and clears Pid, which leaves Stop a no-op.
  for (int i = 0; i < 200; ++i) {
    int status;
    if (waitpid(Pid, &status, WNOHANG) == Pid) {
      Pid = -1;
      return false;
    }
    jack_status_t st;
    // A probe client that connects proves the server accepts clients. JackNoStartServer keeps the
    // probe from starting one.
    jack_client_t* probe = jack_client_open("morlix-probe", JackOptions(JackNoStartServer | JackServerName), &st,
                                            ServerName.c_str());
    if (probe) {
      jack_client_close(probe);
      return true;
    }
    SleepMs(50);
  }
  // On a time-out, the child that was started is terminated.
  Stop();
  return false;
}

void TJackServer::Stop() {
  // The guard keeps kill away from pid 0 or -1, which would signal a whole process group or every
  // permitted process.
  if (Pid <= 0) return;
  kill(Pid, SIGTERM);
  int status;
  // Gives the child up to 100 × 50 ms to exit on SIGTERM. After that, SIGKILL and a blocking wait
  // reap it either way.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(Pid, &status, WNOHANG) == Pid) {
      Pid = -1;
      return;
    }
    SleepMs(50);
  }
  kill(Pid, SIGKILL);
  waitpid(Pid, &status, 0);
  Pid = -1;
}

// ---------------------------------------------------------------- client

TJackTestClient::~TJackTestClient() { Close(); }

bool TJackTestClient::Open(const std::string& name) {
  // Both channels are sized before the callback can run, at 20 s of the server's 48000 frames.
  // Process bounds both channels by Record[0]'s size.
  Record[0].assign(48000 * 20, 0.0f);
  Record[1].assign(48000 * 20, 0.0f);
  jack_status_t st;
  // No server name is given, so the client reaches the server named by JACK_DEFAULT_SERVER.
  Handle = jack_client_open(name.c_str(), JackNoStartServer, &st);
  if (!Handle) return false;
  MidiOut = jack_port_register(Handle, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  In[0] = jack_port_register(Handle, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  In[1] = jack_port_register(Handle, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(Handle, Process, this);
  return jack_activate(Handle) == 0;
}

void TJackTestClient::Close() {
  if (Handle) jack_client_close(Handle);
  Handle = nullptr;
}

std::string TJackTestClient::PortName(const char* shortName) const {
  // Uses the name JACK actually gave the client, which can differ from the name asked for.
  return std::string(jack_get_client_name(Handle)) + ":" + shortName;
}

bool TJackTestClient::Connect(const std::string& source, const std::string& destination) {
  return jack_connect(Handle, source.c_str(), destination.c_str()) == 0;
}

bool TJackTestClient::ConnectWhenActive(const std::string& source, const std::string& destination, int ms) {
  for (int waited = 0;; waited += 10) {
    const int r = jack_connect(Handle, source.c_str(), destination.c_str());
    // EEXIST means the ports are already connected, which counts as success.
    if (r == 0 || r == EEXIST) return true;
    if (waited >= ms) return false;
    SleepMs(10);
  }
}

void TJackTestClient::SendMidi(uint8_t status, uint8_t data1, uint8_t data2) {
  const uint8_t bytes[3] = {status, data1, data2};
  SendBytes(bytes, 3);
}

void TJackTestClient::SendBytes(const uint8_t* bytes, int size) {
  const int w = PendingWrite.load();
  // This is a 64-slot ring with one producer: a slot is filled before PendingWrite is published. A
  // full ring or a size outside 1 to 3 drops the message silently.
  if (w - PendingRead.load() >= 64 || size < 1 || size > 3) return;
  std::memcpy(Pending[w % 64], bytes, std::size_t(size));
  PendingSize[w % 64] = size;
  PendingWrite.store(w + 1);
}

// Resets only the position; earlier samples are overwritten as new frames arrive.
void TJackTestClient::StartRecording() { RecordPos.store(0); }

bool TJackTestClient::RecordFrames(std::size_t frames, int ms) {
  StartRecording();
  return WaitForFrames(frames, ms);
}

bool TJackTestClient::WaitForFrames(std::size_t frames, int ms) {
  for (int waited = 0; RecordPos.load() < frames; waited += 5) {
    if (waited >= ms) return false;
    SleepMs(5);
  }
  return true;
}

bool TJackTestClient::WaitPeriods(int64_t count, int ms) {
  // The target is counted from the periods already run at the time of the call.
  const int64_t target = PeriodCount.load() + count;
  for (int waited = 0; PeriodCount.load() < target; waited += 5) {
    if (waited >= ms) return false;
    SleepMs(5);
  }
  return true;
}

std::vector<float> TJackTestClient::Recorded(int channel) const {
  const std::size_t n = RecordPos.load();
  // Copies the first n recorded frames; channel must be 0 or 1.
  return std::vector<float>(Record[channel].begin(), Record[channel].begin() + n);
}

int TJackTestClient::Process(jack_nframes_t frames, void* arg) {
  auto* self = static_cast<TJackTestClient*>(arg);
  void* midi = jack_port_get_buffer(self->MidiOut, frames);
  // A JACK MIDI output buffer has to be cleared each period before events are written.
  jack_midi_clear_buffer(midi);
  int r = self->PendingRead.load();
  jack_nframes_t t = 0;
  while (r < self->PendingWrite.load()) {
    // Events get frame offsets 0, 1, 2, … in queue order, clamped to the last frame, which keeps
    // the times nondecreasing. Three events in a 256-frame period land at 0, 1 and 2.
    jack_midi_event_write(midi, t < frames ? t : frames - 1, self->Pending[r % 64], std::size_t(self->PendingSize[r % 64]));
    ++r;
    ++t;
  }
  // Published only after the events are written, so SendBytes reuses a slot only once it has been
  // consumed.
  self->PendingRead.store(r);
  const std::size_t pos = self->RecordPos.load();
  // Once 20 s are stored, later periods copy 0 frames but are still counted.
  const std::size_t room = self->Record[0].size() - pos;
  const std::size_t n = frames < room ? frames : room;
  for (int c = 0; c < 2; ++c) {
    const auto* in = static_cast<const float*>(jack_port_get_buffer(self->In[c], frames));
    std::memcpy(self->Record[c].data() + pos, in, n * sizeof(float));
  }
  self->RecordPos.store(pos + n);
  ++self->PeriodCount;
  return 0;
}

TJackServer* TJackSuite::Server = nullptr;

void TJackSuite::SetUpTestSuite() {
  Server = new TJackServer;
  // A failed start returns from here with Server still allocated. TearDownTestSuite deletes it,
  // and Stop does nothing while Pid is -1.
  ASSERT_TRUE(Server->Start()) << "jackd did not start";
}

void TJackSuite::TearDownTestSuite() {
  delete Server;
  Server = nullptr;
}

void TJackSuite::SetUp() {
  ASSERT_NE(Server, nullptr);
  // The reset comes first because it clears AudioEngine.
  ResetAudioState();
  AudioEngine = &Engine;
}

void TJackSuite::TearDown() { ResetAudioState(); }

std::unique_ptr<XAudio> TJackSuite::Create(const std::string& text) {
  TMemIniFile file("");
  // The suite's Settings() text is followed by the test's text in one in-memory INI. CreateAudio
  // returns null for an unknown driver.
  file.SetText(Settings() + text);
  return CreateAudio(file);
}
