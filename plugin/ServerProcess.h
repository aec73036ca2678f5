// The engine server process a plug-in object starts: one child of the host
// process, started without a shell from an argument vector, signalled only
// while it is provably our own child, and always reaped.
//
// Pid safety.  A child's pid stays reserved until its parent reaps it, so
// while waitpid (pid, WNOHANG) answers 0 the pid still names the process we
// started (running or a zombie) and a signal sent to it reaches no other
// process.  Every signal below is sent under the object's lock right after
// that check.  Once the child is reaped (here, or by a host that reaps all
// its children or ignores SIGCHLD, which shows up as ECHILD) the pid is
// forgotten and nothing is ever sent to it again.
//
// Threads.  The object may be used from any host thread except the audio
// thread: every operation takes its lock and may call waitpid.  Pid () is
// a plain atomic read, fit for the audio thread.
//
// Waits are bounded polls in 1 ms sleeps; the object starts no thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Sleeps about ms milliseconds (nanosleep; a signal cuts it short).
void SleepMilliseconds(int32_t ms);

class TServerProcess {
 public:
  TServerProcess() = default;
  // Ends a child still running (Stop) so that none outlives its owner.
  ~TServerProcess();
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  // Starts program with argv program, args...: the environment of the host,
  // standard input from /dev/null, standard output and error inherited,
  // every other descriptor closed, an empty signal mask and the default
  // actions for the signals the server relies on.  False when a child is
  // already held or the start fails; the object then holds no child.
  bool Start(const std::string& program, const std::vector<std::string>& args);

  // The child's pid; 0 when none is held (never started, or reaped).
  pid_t Pid() const { return FPid.load(std::memory_order_acquire); }

  // True while the child has not ended; an ended child is reaped here.
  bool Running();

  // Sends sig to the child when it is still ours (see Pid safety); false
  // when no child is held or the signal failed.
  bool Signal(int sig);

  // Polls in 1 ms rounds, at most ms rounds, until the child has ended.
  // True when no child is left.
  bool WaitForExit(int32_t ms);

  // Ends the child for good: up to graceMs for it to end by itself, then
  // SIGTERM and up to 1000 ms, then SIGKILL and up to 5000 ms.  Returns
  // true when the child is gone and reaped (or none was held).
  bool Stop(int32_t graceMs);

  // The exit status waitpid gave for the reaped child (-1 until then, and
  // when someone else reaped it).
  int ExitStatus() const { return FStatus; }

 private:
  bool RunningLocked();
  std::mutex FLock;
  std::atomic<pid_t> FPid{0};
  int FStatus = -1;
};
