/*
 * Runs a delivered program as a child process for the end-to-end tests and watches it. Program
 * paths come from the output folder and the build's bit count, and configuration files sit under a
 * configuration home. TProgramRun::Start forks, points the child's standard streams and
 * environment where they belong, then execs the program. The parent polls the child with waitpid,
 * reads its standard error back from a file of that run, and kills a child still running in the
 * destructor.
 */
#include "tests/standalone/ProgramTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/IniFile.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/support/ChildEnvironment.h"
#include "tests/support/TestHome.h"

namespace {
std::string OutDir() {
  // MORLIX_OUT_DIR overrides the built-in folder only when it is set and not empty.
  const char* out = std::getenv("MORLIX_OUT_DIR");
  return out && out[0] ? out : MORLIX_DEFAULT_OUT_DIR;
}
const std::string kBits = std::to_string(MORLIX_BITS);
int RunCounter = 0;
}  // namespace

std::string ProgramPath() { return OutDir() + "/Morlix" + kBits; }
std::string PluginLibraryPath() { return OutDir() + "/Morlix" + kBits + ".so"; }
std::string HostProgramPath() { return OutDir() + "/Brenvil" + kBits; }

std::string ConfigFile(const std::string& configHome) { return configHome + "/Morlix/Morlix.ini"; }

void WriteConfig(const std::string& configHome, const std::string& text) {
  std::filesystem::create_directories(configHome + "/Morlix");
  std::ofstream f(ConfigFile(configHome), std::ios::binary | std::ios::trunc);
  f << text;
}

std::string ReadConfig(const std::string& configHome) {
  std::ifstream f(ConfigFile(configHome), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WritePatchChunk(const std::string& configHome, const std::string& patchPath) {
  // Layout: bytes 4 to 7 hold the last voice index 15, byte 8 the path's length, and from byte 9
  // at most 255 bytes of the path; all other bytes stay zero.
  uint8_t chunk[264] = {};
  const int32_t lastVoice = 15;
  std::memcpy(chunk + 4, &lastVoice, 4);
  chunk[8] = uint8_t(patchPath.size());
  std::memcpy(chunk + 9, patchPath.data(), std::min<std::size_t>(patchPath.size(), 255));
  TMemIniFile ini(ConfigFile(configHome));
  WriteIniData(ini, "Data", chunk, sizeof(chunk));
  ini.UpdateFile();
}

TProgramRun::~TProgramRun() {
  // WaitExit(0) reaps a child that has already ended, so only a live one is killed; the 5 s wait
  // then collects it.
  if (ChildPid > 0 && !WaitExit(0)) {
    Signal(SIGKILL);
    WaitExit(5000);
  }
}

bool TProgramRun::Start(const std::string& configHome, const std::vector<std::string>& args,
                        const std::string& program) {
  ErrorFile = configHome + "/stderr-" + std::to_string(getpid()) + "-" + std::to_string(++RunCounter) + ".txt";
  std::vector<std::string> words = {program.empty() ? ProgramPath() : program};
  words.insert(words.end(), args.begin(), args.end());
  // The program's environment, made here: the child after the fork only
  // hands it to execve.
  TChildEnvironment environment;
  environment.Set("XDG_CONFIG_HOME", configHome).Set("HOME", configHome);
  if (!Display.empty()) {
    environment.Set("DISPLAY", Display);
    environment.Set("GSETTINGS_BACKEND", "memory");  // no session bus here
  } else {
    environment.Remove("DISPLAY");
  }
  environment.Remove("WAYLAND_DISPLAY").Set("JACK_NO_START_SERVER", "1");
  char* const* envp = environment.Envp();
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // Taken before the fork: if the parent dies before prctl runs, the child has been reparented and
  // would never get the death signal, so it ends at once.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The program goes with the test program also when that crashes or is
    // killed (its destructor does not run then).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // A failed open leaves the inherited stream in place; exit codes 126, 125 and 127 tell a
    // permission, BeforeStart or execve failure apart.
    const int err = open(ErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, 2);
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    if (EnforcePermissions && !EnforceFilePermissions()) _exit(126);
    if (BeforeStart && !BeforeStart()) _exit(125);
    execve(argv[0], argv.data(), envp);
    _exit(127);
  }
  ChildPid = pid;
  // -2 means started with no status yet; WaitExit replaces it with the exit status, or -1 for a
  // signal.
  Code = -2;
  return true;
}

bool TProgramRun::Signal(int sig) { return ChildPid > 0 && kill(ChildPid, sig) == 0; }

bool TProgramRun::WaitForStopHandler(int ms) {
  // Polls the child's caught-signal mask every 10 ms and stops early once the child has ended.
  for (int waited = 0; ChildPid > 0 && waited <= ms; waited += 10) {
    uint64_t caught = 0;
    if (ProcessSignalSet(ChildPid, "SigCgt", caught) && (caught & SignalBit(SIGTERM)) != 0) return true;
    if (WaitExit(0)) return false;
    usleep(10000);
  }
  return false;
}

bool TProgramRun::WaitExit(int ms) {
  if (ChildPid <= 0) return true;
  // Checks once per millisecond, so ms 0 checks exactly once; once reaped, ChildPid is -1 and
  // later calls return true at once.
  for (int i = 0;; ++i) {
    int status = 0;
    if (waitpid(ChildPid, &status, WNOHANG) == ChildPid) {
      Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      ChildPid = -1;
      return true;
    }
    if (i >= ms) return false;
    SleepMs(1);
  }
}

std::string TProgramRun::ErrorText() const {
  std::ifstream f(ErrorFile, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int TProgramRun::ErrorCount(const std::string& text) const {
  const std::string all = ErrorText();
  int count = 0;
  // Counts without overlap, resuming after each match, so "aa" in "aaa" counts once; empty text
  // counts 0.
  for (std::size_t at = all.find(text); !text.empty() && at != std::string::npos; at = all.find(text, at + text.size()))
    ++count;
  return count;
}

bool TProgramRun::WaitForError(const std::string& text, int ms) {
  for (int waited = 0;; waited += 10) {
    if (ErrorCount(text) > 0) return true;
    // The file is read once more, so text written just before the end or the timeout still counts.
    if (waited >= ms || WaitExit(0)) return ErrorCount(text) > 0;
    SleepMs(10);
  }
}

bool TProgramRun::NoEngine() const {
  return ErrorText().find("No synthesizer engine available") != std::string::npos;
}
