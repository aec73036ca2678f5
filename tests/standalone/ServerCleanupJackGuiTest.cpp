// The private servers of the tests end with the test program on every
// path, also those on which no destructor or tear-down runs: a crash, a
// kill (as a test driver's time-out does) and an immediate exit.  A child
// process plays the test program: it starts an X server, a JACK server and
// a program under test, reports their ids and ends; this process, the
// subreaper of its orphans, then sees each of the three end, the JACK
// server shut down properly (a killed one blocks JACK's registry).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/audio/AudioTestSupport.h"
#include "tests/platform/XvfbSupport.h"
#include "tests/standalone/ProgramTestSupport.h"
#include "tests/support/TestHome.h"

namespace {

enum class TEnd { Crash, Killed, ImmediateExit };

// True when the process (a child or an orphan handed to this subreaper)
// ended within ms.
bool Ends(pid_t pid, int ms) {
  for (int waited = 0; waited <= ms; waited += 10) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0) return errno == ECHILD && kill(pid, 0) != 0;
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

// The child: starts the three processes, reports them to fd, then ends as
// told.
[[noreturn]] void PlayTestProgram(int fd, TEnd end, const std::string& home) {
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
  switch (end) {
    case TEnd::Crash:
      std::abort();
    case TEnd::Killed:
      for (;;) pause();
    case TEnd::ImmediateExit:
      _exit(1);
  }
  _exit(2);
}

TEST(ServerCleanup, ServersEndWithTheTestProgram) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const struct {
    TEnd End;
    const char* Name;
  } cases[] = {{TEnd::Crash, "crash"}, {TEnd::Killed, "killed"}, {TEnd::ImmediateExit, "immediate exit"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string home = MakeTestDir(std::string("cleanup-") + std::to_string(int(c.End)));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      PlayTestProgram(fds[1], c.End, home);
    }
    close(fds[1]);
    TReport report;
    const pid_t* ids = report.Ids;
    const bool reported = read(fds[0], &report, sizeof report) == sizeof report;
    close(fds[0]);
    if (c.End == TEnd::Killed) kill(child, SIGKILL);
    EXPECT_TRUE(Ends(child, 10000));
    ASSERT_TRUE(reported);
    const char* names[3] = {"Xvfb", "jackd", "program under test"};
    for (int i = 0; i < 3; ++i) {
      ASSERT_GT(ids[i], 0) << names[i] << " did not start";
      const bool ended = Ends(ids[i], 10000);
      EXPECT_TRUE(ended) << names[i] << " " << ids[i] << " outlived the test program";
      if (!ended) {
        kill(ids[i], SIGKILL);  // still this subreaper's orphan, so still that process
        Ends(ids[i], 1000);
      }
    }
    EXPECT_FALSE(JackLeftovers(report.JackName)) << report.JackName << " did not shut down";
  }
}

}  // namespace
