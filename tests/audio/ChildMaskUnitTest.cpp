// Programs started while a signal thread holds SIGTERM and SIGINT (blocked
// in every other thread) get both open, however they are started, and end
// on SIGTERM; a mask the starter sets itself is kept.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "audio/ChildMaskUnit.h"
#include "audio/SignalThreadUnit.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/support/TestHome.h"

extern char** environ;

namespace {

char SleepWord[] = "sleep";
char SixtyWord[] = "60";
char* SleepArgs[] = {SleepWord, SixtyWord, nullptr};

pid_t SpawnpPlain() {
  pid_t pid = -1;
  return posix_spawnp(&pid, "sleep", nullptr, nullptr, SleepArgs, environ) == 0 ? pid : -1;
}

// With attributes that leave the mask alone, from a thread started after
// the signal thread (it inherits the block).
pid_t SpawnFromThread() {
  pid_t pid = -1;
  std::thread([&pid] {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid, "/bin/sleep", nullptr, &attr, SleepArgs, environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
  }).join();
  return pid;
}

// The starter blocks SIGTERM in the child itself.
pid_t SpawnpOwnMask() {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "sleep", nullptr, &attr, SleepArgs, environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  return pid;
}

pid_t ForkExeclp() {
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

pid_t ForkExecve() {
  const pid_t pid = fork();
  if (pid == 0) {
    execve("/bin/sleep", SleepArgs, environ);
    _exit(127);
  }
  return pid;
}

// A child of fork that goes on without exec: SIGTERM's default action, not
// the program's handler.
pid_t ForkOnly() {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    (void)!write(ready[1], "r", 1);  // fork has returned here: the child is set up
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  if (pid > 0 && read(ready[0], &byte, 1) != 1) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    return -1;
  }
  close(ready[0]);
  return pid;
}

// The pid a shell wrote, once it is there.
pid_t ReadPidFile(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path);
    long pid = 0;
    if (in >> pid && pid > 0) return static_cast<pid_t>(pid);
    SleepMs(10);
  }
  return -1;
}

pid_t ThroughSystem() {
  const std::string file = MakeTestDir("system") + "/pid";
  const std::string command = "sleep 60 </dev/null >/dev/null 2>&1 & echo $! >" + file;
  if (system(command.c_str()) != 0) return -1;
  return ReadPidFile(file);
}

FILE* PopenPipe = nullptr;
pid_t ThroughPopen() {
  PopenPipe = popen("echo $$; exec sleep 60 >/dev/null", "r");
  if (!PopenPipe) return -1;
  long pid = -1;
  if (fscanf(PopenPipe, "%ld", &pid) != 1) return -1;
  return static_cast<pid_t>(pid);
}

std::atomic<int> StopCalls{0};
void CountStop(int) { StopCalls.fetch_add(1); }

// The test's own handlers for the two signals while the signal thread
// runs (it needs one to end), the previous ones back afterwards.
struct TStopHandlers {
  struct sigaction OldTerm {}, OldInt {};
  TStopHandlers() {
    struct sigaction action {};
    action.sa_handler = CountStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, &OldTerm);
    sigaction(SIGINT, &action, &OldInt);
  }
  ~TStopHandlers() {
    sigaction(SIGTERM, &OldTerm, nullptr);
    sigaction(SIGINT, &OldInt, nullptr);
  }
};

TEST(ChildMaskTest, StartedProgramsGetTheHeldSignalsOpen) {
  const struct {
    const char* Name;
    pid_t (*Start)();
    bool KeepsTerm;  // the starter asked for SIGTERM blocked
  } cases[] = {
      {"posix_spawnp", SpawnpPlain, false},  {"posix_spawn on a thread", SpawnFromThread, false},
      {"own mask", SpawnpOwnMask, true},     {"fork execlp", ForkExeclp, false},
      {"fork execve", ForkExecve, false},    {"fork only", ForkOnly, false},
      {"system", ThroughSystem, false},      {"popen", ThroughPopen, false},
  };
  TStopHandlers handlers;
  const int callsBefore = StopCalls.load();
  TSignalThread thread;
  ASSERT_TRUE(thread.Start({SIGTERM, SIGINT}));
  const sigset_t held = HeldSignals();
  EXPECT_EQ(sigismember(&held, SIGTERM), 1);
  EXPECT_EQ(sigismember(&held, SIGINT), 1);
  sigset_t own;
  pthread_sigmask(SIG_SETMASK, nullptr, &own);
  ASSERT_EQ(sigismember(&own, SIGTERM), 1);  // this thread keeps them blocked
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const pid_t pid = c.Start();
    ASSERT_GT(pid, 0);
    if (c.Start != ForkOnly) {
      EXPECT_TRUE(WaitProcessRuns(pid, "sleep", 5000));  // an exec may be under way
    }
    uint64_t blocked = 0;
    ASSERT_TRUE(ProcessSignalSet(pid, "SigBlk", blocked));
    EXPECT_EQ(blocked & SignalBit(SIGINT), 0u);
    EXPECT_EQ((blocked & SignalBit(SIGTERM)) != 0, c.KeepsTerm);
    kill(pid, SIGTERM);
    // One that keeps SIGTERM blocked is given a moment only.
    EXPECT_EQ(WaitProcessEnded(pid, c.KeepsTerm ? 300 : 5000), !c.KeepsTerm);
    kill(pid, SIGKILL);
    if (c.Start == ThroughPopen) {
      const int status = pclose(PopenPipe);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    } else if (c.Start != ThroughSystem) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), c.KeepsTerm ? SIGKILL : SIGTERM);
    }
  }
  // A thread started while the signal thread runs keeps the block after its
  // end, and what it starts then still gets both open.
  std::atomic<bool> go{false};
  pid_t late = -1;
  std::thread starter([&] {
    while (!go.load()) SleepMs(1);
    late = SpawnpPlain();
  });
  thread.Finish();
  go.store(true);
  starter.join();
  ASSERT_GT(late, 0);
  EXPECT_TRUE(WaitProcessRuns(late, "sleep", 5000));
  uint64_t blocked = 0;
  EXPECT_TRUE(ProcessSignalSet(late, "SigBlk", blocked));
  EXPECT_EQ(blocked & (SignalBit(SIGINT) | SignalBit(SIGTERM)), 0u);
  kill(late, SIGKILL);
  waitpid(late, nullptr, 0);
  EXPECT_EQ(StopCalls.load() - callsBefore, 1);  // the signal thread's end, nothing else
}

// The server's signal thread holds SIGUSR1: a program started meanwhile
// gets it open too.
TEST(ChildMaskTest, TheServersSignalIsOpenedToo) {
  struct sigaction action {}, old {};
  action.sa_handler = CountStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, &old);
  {
    TSignalThread thread;
    ASSERT_TRUE(thread.Start({SIGUSR1}));
    const pid_t pid = SpawnFromThread();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(WaitProcessRuns(pid, "sleep", 5000));
    uint64_t blocked = 0;
    EXPECT_TRUE(ProcessSignalSet(pid, "SigBlk", blocked));
    EXPECT_EQ(blocked & SignalBit(SIGUSR1), 0u);
    kill(pid, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
  }
  sigaction(SIGUSR1, &old, nullptr);
}

// A signal no signal thread holds (no test here holds SIGUSR2) and that
// the caller has blocked itself stays blocked in the child.
TEST(ChildMaskTest, OtherSignalsKeepTheirBlock) {
  sigset_t own, saved;
  sigemptyset(&own);
  sigaddset(&own, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &own, &saved);
  const pid_t pid = SpawnpPlain();
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(WaitProcessRuns(pid, "sleep", 5000));
  uint64_t blocked = 0;
  EXPECT_TRUE(ProcessSignalSet(pid, "SigBlk", blocked));
  EXPECT_NE(blocked & SignalBit(SIGUSR2), 0u);
  kill(pid, SIGKILL);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
}

}  // namespace
