#include "plugin/ServerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

extern char** environ;

namespace {

// Signals whose inherited disposition (ignored by a host, say) would keep
// the server from hearing commands or from ending when asked.
constexpr int DefaultedSignals[] = {SIGUSR1, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD};

// Spawn attributes and file actions, released on every path.
struct TSpawnSetup {
  posix_spawnattr_t Attr;
  posix_spawn_file_actions_t Actions;
  bool HaveAttr = false;
  bool HaveActions = false;

  bool Prepare() {
    if (posix_spawnattr_init(&Attr) != 0) return false;
    HaveAttr = true;
    if (posix_spawn_file_actions_init(&Actions) != 0) return false;
    HaveActions = true;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : DefaultedSignals) sigaddset(&defaults, sig);
    if (posix_spawnattr_setsigmask(&Attr, &none) != 0) return false;
    if (posix_spawnattr_setsigdefault(&Attr, &defaults) != 0) return false;
    if (posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0)
      return false;
    if (posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0)
      return false;
    // The host's own descriptors (sockets, files, pipes) are not the
    // server's business.
    if (posix_spawn_file_actions_addclosefrom_np(&Actions, STDERR_FILENO + 1) != 0) return false;
    return true;
  }

  ~TSpawnSetup() {
    if (HaveActions) posix_spawn_file_actions_destroy(&Actions);
    if (HaveAttr) posix_spawnattr_destroy(&Attr);
  }
};

}  // namespace

void SleepMilliseconds(int32_t ms) {
  if (ms <= 0) return;
  timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

TServerProcess::~TServerProcess() {
  try {
    Stop(0);
  } catch (...) {
  }
}

bool TServerProcess::Start(const std::string& program, const std::vector<std::string>& args) {
  std::lock_guard<std::mutex> lock(FLock);
  if (FPid.load() != 0) return false;
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  TSpawnSetup setup;
  if (!setup.Prepare()) return false;
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &setup.Actions, &setup.Attr, argv.data(), environ) != 0)
    return false;
  if (pid <= 0) return false;
  FStatus = -1;
  FPid.store(pid, std::memory_order_release);
  return true;
}

bool TServerProcess::RunningLocked() {
  const pid_t pid = FPid.load();
  if (pid <= 0) return false;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, WNOHANG);
  } while (r == -1 && errno == EINTR);
  if (r == 0) return true;  // still our child, not ended
  // Ended and reaped now (r == pid), or no longer our child to wait for
  // (ECHILD: reaped elsewhere): either way the pid is no longer ours.
  FStatus = r == pid ? status : -1;
  FPid.store(0, std::memory_order_release);
  return false;
}

bool TServerProcess::Running() {
  std::lock_guard<std::mutex> lock(FLock);
  return RunningLocked();
}

bool TServerProcess::Signal(int sig) {
  std::lock_guard<std::mutex> lock(FLock);
  if (!RunningLocked()) return false;
  return kill(FPid.load(), sig) == 0;
}

bool TServerProcess::WaitForExit(int32_t ms) {
  for (int32_t i = 0; i < ms; ++i) {
    if (!Running()) return true;
    SleepMilliseconds(1);
  }
  return !Running();
}

bool TServerProcess::Stop(int32_t graceMs) {
  if (WaitForExit(graceMs)) return true;
  Signal(SIGTERM);
  if (WaitForExit(1000)) return true;
  Signal(SIGKILL);
  return WaitForExit(5000);
}
