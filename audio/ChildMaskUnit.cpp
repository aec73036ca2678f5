#include "audio/ChildMaskUnit.h"

#include <alloca.h>
#include <dlfcn.h>
#include <pthread.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The signals a signal thread has held, and whether there is any.
std::atomic<bool> Held[NSIG];
std::atomic<bool> AnyHeld{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read between fork and exec");

using TSpawnFunc = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                           char* const[], char* const[]);
using TExecveFunc = int (*)(const char*, char* const[], char* const[]);
using TExecvFunc = int (*)(const char*, char* const[]);
using TFexecveFunc = int (*)(int, char* const[], char* const[]);
using TSystemFunc = int (*)(const char*);
using TPopenFunc = FILE* (*)(const char*, const char*);

template <typename F>
F LookUp(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The C library's own functions, looked up while the program starts (one
// thread, before main): dlsym is not safe between fork and exec.  A call
// made by another unit's static initialisation, before ours, looks up
// then.
struct TLibcCalls {
  TSpawnFunc PosixSpawn = LookUp<TSpawnFunc>("posix_spawn");
  TSpawnFunc PosixSpawnp = LookUp<TSpawnFunc>("posix_spawnp");
  TExecveFunc Execve = LookUp<TExecveFunc>("execve");
  TExecveFunc Execvpe = LookUp<TExecveFunc>("execvpe");
  TExecvFunc Execv = LookUp<TExecvFunc>("execv");
  TExecvFunc Execvp = LookUp<TExecvFunc>("execvp");
  TFexecveFunc Fexecve = LookUp<TFexecveFunc>("fexecve");
  TSystemFunc System = LookUp<TSystemFunc>("system");
  TPopenFunc Popen = LookUp<TPopenFunc>("popen");
};
TLibcCalls Libc;

template <typename F>
F Real(F TLibcCalls::*slot, const char* name) {
  F f = Libc.*slot;
  return f ? f : LookUp<F>(name);
}

// The held signals open in the calling thread while it lives.
class TOpenHeld {
 public:
  TOpenHeld() {
    if (!AnyHeld.load()) return;
    const sigset_t held = HeldSignals();
    Opened = pthread_sigmask(SIG_UNBLOCK, &held, &Saved) == 0;
  }
  ~TOpenHeld() {
    if (Opened) pthread_sigmask(SIG_SETMASK, &Saved, nullptr);
  }
  TOpenHeld(const TOpenHeld&) = delete;
  TOpenHeld& operator=(const TOpenHeld&) = delete;

 private:
  sigset_t Saved{};
  bool Opened = false;
};

// A spawn without a mask of the caller's gets the calling thread's mask
// without the held signals, through a copy of the caller's attributes
// (glibc's attribute object is plain data).
int SpawnOpened(TSpawnFunc real, pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  short flags = 0;
  if (!real) return ENOSYS;
  if (!AnyHeld.load() || (attr && (posix_spawnattr_getflags(attr, &flags) != 0 ||
                                         (flags & POSIX_SPAWN_SETSIGMASK) != 0)))
    return real(pid, file, actions, attr, argv, envp);
  posix_spawnattr_t own;
  if (attr)
    own = *attr;
  else if (posix_spawnattr_init(&own) != 0)
    return real(pid, file, actions, attr, argv, envp);
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  RemoveHeldSignals(mask);
  posix_spawnattr_setsigmask(&own, &mask);
  posix_spawnattr_setflags(&own, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK));
  const int result = real(pid, file, actions, &own, argv, envp);
  posix_spawnattr_destroy(&own);
  return result;
}

// A child of fork: the held signals open, with the default action where
// the program had a handler.
void OpenHeldInChild() {
  if (!AnyHeld.load()) return;
  const sigset_t held = HeldSignals();
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&held, s) != 1) continue;
    struct sigaction action;
    if (sigaction(s, nullptr, &action) != 0) continue;
    const bool handled =
        (action.sa_flags & SA_SIGINFO) != 0 || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
    if (!handled) continue;
    action.sa_handler = SIG_DFL;
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    sigaction(s, &action, nullptr);
  }
  pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
}

// The arguments of an execl call after the first, up to the terminating
// null pointer, counted.
std::size_t CountArguments(const char* first, va_list args) {
  if (!first) return 0;
  std::size_t count = 1;
  while (va_arg(args, const char*) != nullptr) ++count;
  return count;
}

// Fills argv (count + 1 slots) from first and args; returns what follows
// the terminating null pointer when wanted (execle's environment).
char* const* FillArguments(char** argv, std::size_t count, const char* first, va_list args, bool withEnvironment) {
  if (count > 0) argv[0] = const_cast<char*>(first);
  for (std::size_t i = 1; i < count; ++i) argv[i] = va_arg(args, char*);
  argv[count] = nullptr;
  if (count > 0) (void)va_arg(args, char*);  // the terminating null pointer
  return withEnvironment ? va_arg(args, char* const*) : nullptr;
}

}  // namespace

void HoldSignals(const sigset_t& signals) {
  static const bool forkHandler = pthread_atfork(nullptr, nullptr, OpenHeldInChild) == 0;
  (void)forkHandler;
  for (int s = 1; s < NSIG; ++s)
    if (sigismember(&signals, s) == 1) {
      Held[s].store(true);
      AnyHeld.store(true);
    }
}

void RemoveHeldSignals(sigset_t& mask) {
  if (!AnyHeld.load()) return;
  for (int s = 1; s < NSIG; ++s)
    if (Held[s].load()) sigdelset(&mask, s);
}

sigset_t HeldSignals() {
  sigset_t held;
  sigemptyset(&held);
  for (int s = 1; s < NSIG; ++s)
    if (Held[s].load()) sigaddset(&held, s);
  return held;
}

// ------------------------------------------------ the C library's functions

extern "C" {

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  return SpawnOpened(Real(&TLibcCalls::PosixSpawn, "posix_spawn"), pid, path, actions, attr, argv, envp);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  return SpawnOpened(Real(&TLibcCalls::PosixSpawnp, "posix_spawnp"), pid, file, actions, attr, argv, envp);
}

int execve(const char* path, char* const argv[], char* const envp[]) noexcept {
  TOpenHeld open;
  return Real(&TLibcCalls::Execve, "execve")(path, argv, envp);
}

int execvpe(const char* file, char* const argv[], char* const envp[]) noexcept {
  TOpenHeld open;
  return Real(&TLibcCalls::Execvpe, "execvpe")(file, argv, envp);
}

int execv(const char* path, char* const argv[]) noexcept {
  TOpenHeld open;
  return Real(&TLibcCalls::Execv, "execv")(path, argv);
}

int execvp(const char* file, char* const argv[]) noexcept {
  TOpenHeld open;
  return Real(&TLibcCalls::Execvp, "execvp")(file, argv);
}

int fexecve(int fd, char* const argv[], char* const envp[]) noexcept {
  TOpenHeld open;
  return Real(&TLibcCalls::Fexecve, "fexecve")(fd, argv, envp);
}

// The list forms build their argument vector on the stack (no allocation
// between fork and exec) and take the vector forms above.
int execl(const char* path, const char* arg, ...) noexcept {
  va_list args;
  va_start(args, arg);
  const std::size_t count = CountArguments(arg, args);
  va_end(args);
  char** argv = static_cast<char**>(alloca((count + 1) * sizeof(char*)));
  va_start(args, arg);
  FillArguments(argv, count, arg, args, false);
  va_end(args);
  return execv(path, argv);
}

int execlp(const char* file, const char* arg, ...) noexcept {
  va_list args;
  va_start(args, arg);
  const std::size_t count = CountArguments(arg, args);
  va_end(args);
  char** argv = static_cast<char**>(alloca((count + 1) * sizeof(char*)));
  va_start(args, arg);
  FillArguments(argv, count, arg, args, false);
  va_end(args);
  return execvp(file, argv);
}

int execle(const char* path, const char* arg, ...) noexcept {
  va_list args;
  va_start(args, arg);
  const std::size_t count = CountArguments(arg, args);
  va_end(args);
  char** argv = static_cast<char**>(alloca((count + 1) * sizeof(char*)));
  va_start(args, arg);
  char* const* envp = FillArguments(argv, count, arg, args, true);
  va_end(args);
  return execve(path, argv, envp);
}

int system(const char* command) {
  TOpenHeld open;
  return Real(&TLibcCalls::System, "system")(command);
}

FILE* popen(const char* command, const char* mode) {
  TOpenHeld open;
  return Real(&TLibcCalls::Popen, "popen")(command, mode);
}

}  // extern "C"
