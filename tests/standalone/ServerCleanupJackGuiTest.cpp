// The private servers of the tests end with the test program on every
// path, also those on which no destructor or tear-down runs: a crash, a
// kill (as a test driver's time-out does) and an immediate exit.  A child
// process plays the test program: it starts an X server, a JACK server and
// a program under test, reports their ids and ends; this process then
// sees each of the three end, the JACK server shut down properly (a killed
// one blocks JACK's registry).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/audio/AudioTestSupport.h"
#include "tests/platform/XvfbSupport.h"
#include "tests/standalone/ProgramTestSupport.h"
#include "tests/support/TestHome.h"

namespace {

enum class TEnd { Crash, Killed, ImmediateExit };

// The start time of a process that runs (field 22 of /proc/<pid>/stat,
// clock ticks after boot; it tells the process from a later one with the
// same id), 0 when it is gone or a zombie.
unsigned long long StartTime(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(file, text);
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(text.substr(name_end + 1));
  char state = 0;
  fields >> state;  // field 3
  if (state == 'Z' || state == 'X') return 0;
  std::string skipped;
  for (int field = 4; field < 22; ++field) fields >> skipped;
  unsigned long long start = 0;
  fields >> start;
  return start;
}

// True when the process that started at start ended within ms.
bool Ends(pid_t pid, unsigned long long start, int ms) {
  for (int waited = 0; waited <= ms; waited += 10) {
    if (StartTime(pid) != start) return true;
    SleepMs(10);
  }
  return false;
}

// What the child reports: the ids of the three processes (0 for one that
// did not start) and the JACK server's name.
struct TReport {
  pid_t Ids[3] = {0, 0, 0};
  char JackName[64] = {};
};

// Whether /dev/shm still holds something of the JACK server: a server that
// did not shut down keeps its entry in JACK's registry (eight servers at
// most), and its files.
bool JackLeftovers(const std::string& name) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error))
    if (entry.path().filename().string().find(name) != std::string::npos) return true;
  return false;
}

// The child: starts the three processes, reports them to fd, and once a
// byte comes from go ends as told.
[[noreturn]] void PlayTestProgram(int fd, int go, TEnd end, const std::string& home) {
  TReport report;
  pid_t* ids = report.Ids;
  TPrivateXvfb xvfb;
  TJackServer jack;
  TProgramRun program;
  std::string error;
  if (xvfb.Start(error)) ids[0] = xvfb.ProcessId();
  if (jack.Start()) ids[1] = jack.ProcessId();
  std::snprintf(report.JackName, sizeof report.JackName, "%s", jack.Name().c_str());
  if (program.Start(home, {"600"}, "/bin/sleep")) ids[2] = program.Pid();
  if (write(fd, &report, sizeof report) != sizeof report) _exit(3);
  char byte;
  if (read(go, &byte, 1) != 1) _exit(4);
  switch (end) {
    case TEnd::Crash: {
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      std::abort();
    }
    case TEnd::Killed:
      for (;;) pause();
    case TEnd::ImmediateExit:
      _exit(1);
  }
  _exit(2);
}

TEST(ServerCleanup, ServersEndWithTheTestProgram) {
  const struct {
    TEnd End;
    const char* Name;
  } cases[] = {{TEnd::Crash, "crash"}, {TEnd::Killed, "killed"}, {TEnd::ImmediateExit, "immediate exit"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string home = MakeTestDir(std::string("cleanup-") + std::to_string(int(c.End)));
    int fds[2], go[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      close(go[1]);
      PlayTestProgram(fds[1], go[0], c.End, home);
    }
    close(fds[1]);
    close(go[0]);
    TReport report;
    const pid_t* ids = report.Ids;
    const bool reported = read(fds[0], &report, sizeof report) == sizeof report;
    close(fds[0]);
    unsigned long long starts[3] = {};
    for (int i = 0; i < 3; ++i) starts[i] = ids[i] > 0 ? StartTime(ids[i]) : 0;
    if (c.End == TEnd::Killed)
      kill(child, SIGKILL);
    else
      EXPECT_EQ(write(go[1], "!", 1), 1);
    close(go[1]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(reported);
    const char* names[3] = {"Xvfb", "jackd", "program under test"};
    for (int i = 0; i < 3; ++i) {
      ASSERT_GT(starts[i], 0u) << names[i] << " did not start";
      const bool ended = Ends(ids[i], starts[i], 10000);
      EXPECT_TRUE(ended) << names[i] << " " << ids[i] << " outlived the test program";
      if (!ended) kill(ids[i], SIGKILL);
    }
    EXPECT_FALSE(JackLeftovers(report.JackName)) << report.JackName << " did not shut down";
  }
}

}  // namespace
