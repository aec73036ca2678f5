// A stand-in for the engine server, for the plug-in's protocol tests: it
// plays the server side of the shared block through the accessors of
// audio/SharedMemoryUnit.h and writes what it sees to a log file, one line
// per event, so that a test can check order and content.
//
// Command line as the real server: -Server -Key=<key>.  Behaviour from
// the file "standin.txt" beside the program, read once at its start (the
// test writes it before each effect starts its server; the test's own
// environment, which the plug-in hands on, never changes while its
// threads run), one "<key> <value>" a line:
//   log <path>      the log file (lines appended, flushed);
//   mode <mode>     normal   serve blocks and commands (also without file);
//                   warmup   as normal, but render no block for the
//                            warm-up's milliseconds (commands are
//                            executed meanwhile);
//                   slow     take each engine command, finish it only
//                            3000 ms later (reading its code and
//                            arguments only then);
//                   deaf     announce, then take nothing, render nothing,
//                            ignore SIGTERM;
//                   mute     never announce;
//                   lag      as normal, but each block takes 3 ms between
//                            reading its events and clearing EventCount
//                            (a client that writes a block the server
//                            renders loses those events);
//   warmup <ms>     the warm-up of mode warmup.
//
// Blocks: channel 0 is a sine of 440 Hz at the current rate (amplitude
// 0.5, continuous phase), channel 1 holds the block's number + 1 in every
// rendered frame.  Before serving, all output channels are filled with 0.75
// so that frames a block does not render hold stale non-silence.  Log lines:
//   args <argv...>            pid <pid>
//   rate <Hz>                 getchunk <size>        setchunk <size> <sum>
//   quit   show   hide        command <code>
//   block <n> frames <F> events <E> tempo <T> [first <d> <s> <d1> <d2>
//                                              last <d> <s> <d1> <d2>]
//   ended
// A set chunk becomes the chunk the next get gives back (initially 264
// bytes of the pattern i & 0xFF), and marks the engine state changed.
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "audio/SharedMemoryUnit.h"

namespace {

std::FILE* Log = nullptr;
// SIGUSR1 (the client's wake after a command) stays blocked and is taken
// only where the loop waits (WaitForWake), never in the middle of a render
// or a command: qemu-user (7.2) does not restore a 32-bit guest's x87
// registers after a signal handler, so under the emulator a handler run at
// any moment could corrupt the float arithmetic it interrupted.
sigset_t WakeSignals;

void BlockWakeSignal() {
  sigemptyset(&WakeSignals);
  sigaddset(&WakeSignals, SIGUSR1);
  sigprocmask(SIG_BLOCK, &WakeSignals, nullptr);
}

// Waits up to us microseconds; a SIGUSR1 ends the wait early.
void WaitForWake(long us) {
  const timespec t{us / 1000000, (us % 1000000) * 1000};
  sigtimedwait(&WakeSignals, nullptr, &t);
}

void Line(const std::string& text) {
  if (!Log) return;
  std::fprintf(Log, "%s\n", text.c_str());
  std::fflush(Log);
}

void SleepMicroseconds(long us) {
  timespec t{us / 1000000, (us % 1000000) * 1000};
  nanosleep(&t, nullptr);
}

long NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// The settings of "standin.txt" beside this program.
struct TSettings {
  std::string LogPath;
  std::string Mode = "normal";
  long WarmUpMs = 0;
};

TSettings ReadSettings() {
  TSettings settings;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return settings;
  std::string path(self, std::size_t(n));
  path = path.substr(0, path.rfind('/') + 1) + "standin.txt";
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return settings;
  char line[4096];
  while (std::fgets(line, sizeof(line), f)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const std::size_t space = text.find(' ');
    if (space == std::string::npos) continue;
    const std::string key = text.substr(0, space), value = text.substr(space + 1);
    if (key == "log") settings.LogPath = value;
    if (key == "mode") settings.Mode = value;
    if (key == "warmup") settings.WarmUpMs = std::atol(value.c_str());
  }
  std::fclose(f);
  return settings;
}

std::string Event(const SharedMidiEvent& e) {
  return std::to_string(e.deltaFrames) + " " + std::to_string(e.midiData[0]) + " " + std::to_string(e.midiData[1]) +
         " " + std::to_string(e.midiData[2]);
}

struct TStandIn {
  XInterprocess* B = nullptr;
  std::string Mode;
  float Rate = 44100.0f;
  double Phase = 0.0;
  int Blocks = 0;
  bool Quit = false;
  std::vector<uint8_t> Chunk;

  void Execute() {
    if (Mode == "slow") {
      const int32_t peek = ReadCommand(*B);
      if (IsEngineCommand(peek)) SleepMicroseconds(3000000);
    }
    const int32_t code = ReadCommand(*B);
    switch (code) {
      case SampleRateCommand: {
        const float rate = ReadSampleRate(*B);
        if (rate > 0.0f) Rate = rate;
        Line("rate " + std::to_string(static_cast<int>(rate)));
        break;
      }
      case GetChunkCommand:
        Line("getchunk " + std::to_string(WriteChunkResult(*B, Chunk.data(), static_cast<int32_t>(Chunk.size()))));
        break;
      case SetChunkCommand: {
        const int32_t size = ReadChunkSize(*B);
        Chunk.assign(B->Chunk, B->Chunk + size);
        unsigned sum = 0;
        for (uint8_t c : Chunk) sum = sum * 31u + c;
        Line("setchunk " + std::to_string(size) + " " + std::to_string(sum));
        MarkChanged(*B);
        break;
      }
      case QuitCommand:
        Line("quit");
        Quit = true;
        break;
      case ShowEditorCommand:
        Line("show");
        break;
      case HideEditorCommand:
        Line("hide");
        break;
      default:
        Line("command " + std::to_string(code));
        break;
    }
    FinishCommand(*B);
  }

  void Render() {
    const int32_t frames = ServerBlockFrames(*B);
    const int32_t count = ReadEventCount(*B);
    std::string text = "block " + std::to_string(Blocks) + " frames " + std::to_string(frames) + " events " +
                       std::to_string(count) + " tempo " + std::to_string(static_cast<int>(ReadTempo(*B)));
    if (count > 0) text += " first " + Event(B->Events[0]) + " last " + Event(B->Events[count - 1]);
    Line(text);
    if (Mode == "lag") SleepMicroseconds(3000);
    const double step = 2.0 * M_PI * 440.0 / Rate;
    for (int32_t i = 0; i < frames; ++i) {
      B->Outputs[0][i] = static_cast<float>(0.5 * std::sin(Phase));
      Phase += step;
      B->Outputs[1][i] = static_cast<float>(Blocks + 1);
    }
    Phase = std::fmod(Phase, 2.0 * M_PI);
    ++Blocks;
    ClearEventCount(*B);
    PublishBlock(*B);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const TSettings settings = ReadSettings();
  if (!settings.LogPath.empty()) Log = std::fopen(settings.LogPath.c_str(), "a");
  std::string args = "args";
  int32_t key = 0;
  bool server = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    args += " " + a;
    if (a == "-Server") server = true;
    if (a.rfind("-Key=", 0) == 0) key = static_cast<int32_t>(std::strtol(a.c_str() + 5, nullptr, 10));
  }
  Line(args);
  TStandIn s;
  s.Mode = settings.Mode;
  if (!server || !OpenSharedMemory(s.B, key)) {
    Line("no block");
    return 1;
  }
  MarkServerEnded(*s.B, false);
  for (int i = 0; i < 264; ++i) s.Chunk.push_back(static_cast<uint8_t>(i & 0xFF));
  for (auto& channel : s.B->Outputs)
    for (float& v : channel) v = 0.75f;

  BlockWakeSignal();
  if (s.Mode == "deaf") signal(SIGTERM, SIG_IGN);
  Line("pid " + std::to_string(getpid()));
  if (s.Mode == "mute") {
    for (;;) pause();
  }
  AnnounceServer(*s.B, getpid());
  if (s.Mode == "die") {
    // A server that cannot run: it ends right after its start.
    usleep(20000);
    _exit(3);
  }
  if (s.Mode == "deaf") {
    for (;;) pause();
  }

  const long warmUntil = NowMs() + (s.Mode == "warmup" ? settings.WarmUpMs : 0);
  while (!s.Quit) {
    if (CommandPending(*s.B)) {
      s.Execute();
      continue;
    }
    if (NowMs() >= warmUntil && ServerMayRender(*s.B)) {
      s.Render();
      continue;
    }
    WaitForWake(100);
  }
  MarkServerEnded(*s.B, true);
  Line("ended");
  return 0;
}
