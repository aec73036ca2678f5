// Real-time priorities: the keys, the audio thread's policy, and the
// process priority of the main thread and the threads it starts.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "audio/RealtimeUnit.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/support/TestHome.h"

namespace {

// Whether this process may use SCHED_RR at the priority.
bool RealtimeAllowed(int priority) {
  bool allowed = false;
  std::thread probe([&] {
    sched_param p{};
    p.sched_priority = priority;
    allowed = pthread_setschedparam(pthread_self(), SCHED_RR, &p) == 0;
  });
  probe.join();
  return allowed;
}

struct TPolicy {
  int Policy = -1;
  int Priority = -1;
};
TPolicy PolicyOf(pthread_t thread) {
  TPolicy r;
  sched_param p{};
  pthread_getschedparam(thread, &r.Policy, &p);
  r.Priority = p.sched_priority;
  return r;
}

class RealtimeUnitTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAudioState(); }
  void TearDown() override { ResetAudioState(); }
};

TEST_F(RealtimeUnitTest, KeysAndDefaults) {
  TMemIniFile file("");
  LoadRealtimePriorities(&file);
  EXPECT_EQ(RealtimePriorities[AudioPriority], 80);
  EXPECT_EQ(RealtimePriorities[ProcessPriority], 0);
  EXPECT_EQ(RealtimePriorities[ThreadPriority], 50);
  file.SetText("[Engine]\r\nAudioPriority=0\r\nProcessPriority=10\r\nThreadPriority=7\r\n");
  LoadRealtimePriorities(&file);
  EXPECT_EQ(RealtimePriorities[AudioPriority], 0);
  EXPECT_EQ(RealtimePriorities[ProcessPriority], 10);
  EXPECT_EQ(RealtimePriorities[ThreadPriority], 7);
}

TEST_F(RealtimeUnitTest, WithoutAFileTheConfiguredFileIsRead) {
  const std::string dir = MakeTestDir("rt");
  WriteFileAtomic(dir + "/Morlix.ini", "[Engine]\r\nAudioPriority=33\r\n");
  SetRealtimeConfigPath(dir + "/Morlix.ini");
  LoadRealtimePriorities(nullptr);
  EXPECT_EQ(RealtimePriorities[AudioPriority], 33);
  SetRealtimeConfigPath("");
}

// Exit codes of the child below.
enum TChildResult { ChildOk = 0, MainThreadNotRoundRobin = 1, LaterThreadNotRoundRobin = 2, PolicyChanged = 3 };

// In a child process (the test process keeps its scheduling): loads
// ProcessPriority=priority, then reads the policy of the main thread and of
// a thread started afterwards.  expectRoundRobin false: both keep the
// policy they had.
int RunPriorityChild(int priority, bool expectRoundRobin) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const TPolicy before = PolicyOf(pthread_self());
    TMemIniFile file("");
    file.SetText("[Engine]\r\nProcessPriority=" + std::to_string(priority) + "\r\n");
    LoadRealtimePriorities(&file);
    const TPolicy main = PolicyOf(pthread_self());
    TPolicy later;
    std::thread([&] { later = PolicyOf(pthread_self()); }).join();
    int result = ChildOk;
    if (expectRoundRobin) {
      if (main.Policy != SCHED_RR || main.Priority != priority) result = MainThreadNotRoundRobin;
      else if (later.Policy != SCHED_RR || later.Priority != priority) result = LaterThreadNotRoundRobin;
    } else if (main.Policy != before.Policy || later.Policy != before.Policy) {
      result = PolicyChanged;
    }
    ::_exit(result);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(RealtimeUnitTest, ProcessPriorityZeroLeavesTheMainThreadAlone) {
  EXPECT_EQ(RunPriorityChild(0, false), ChildOk);
}

TEST_F(RealtimeUnitTest, TheMainThreadAndLaterThreadsRunTheProcessPriority) {
  if (!RealtimeAllowed(10)) {
    // Refused: silently, the scheduling stays as it was.
    EXPECT_EQ(RunPriorityChild(10, false), ChildOk);
    GTEST_SKIP() << "this process may not use SCHED_RR (no CAP_SYS_NICE, RLIMIT_RTPRIO 0)";
  }
  EXPECT_EQ(RunPriorityChild(10, true), ChildOk);
}

std::atomic<int> SeenPolicy{-1};
std::atomic<int> SeenPriority{-1};

class XProbeAudio : public XAudio {
 public:
  bool Run() override { return RunMainLoop(Body); }
  static void Body(XAudio*) {
    // The priority is given right after the start; wait for it.
    SleepMs(20);
    const TPolicy p = PolicyOf(pthread_self());
    SeenPolicy = p.Policy;
    SeenPriority = p.Priority;
    while (AudioStopFlag.load() == 0) SleepMs(1);
  }
};

int Passes = 0;
void StopAfterFiftyPasses() {
  if (++Passes >= 50) AudioStopFlag.store(1);
}

struct TThreadCase {
  int Audio;
  int Process;
  int ExpectedPriority;  // 0: the normal policy
};

TEST_F(RealtimeUnitTest, TheAudioThreadRunsRoundRobinWhenAllowed) {
  const bool allowed = RealtimeAllowed(80);
  const TThreadCase cases[] = {{80, 0, 80}, {0, 0, 0}, {0, 10, 10}, {99, 0, 99}};
  const TPolicy gui = PolicyOf(pthread_self());
  for (const auto& c : cases) {
    ResetAudioState();
    RealtimePriorities[AudioPriority] = c.Audio;
    RealtimePriorities[ProcessPriority] = c.Process;
    Passes = 0;
    SeenPolicy = -1;
    SetApplicationPassHook(StopAfterFiftyPasses);
    XProbeAudio audio;
    EXPECT_TRUE(audio.Run());
    if (allowed && c.ExpectedPriority) {
      EXPECT_EQ(SeenPolicy.load(), SCHED_RR) << c.Audio;
      EXPECT_EQ(SeenPriority.load(), c.ExpectedPriority) << c.Audio;
    } else {
      // Refused or not asked: the thread keeps the normal scheduling.
      EXPECT_EQ(SeenPolicy.load(), gui.Policy) << c.Audio;
    }
    EXPECT_EQ(PolicyOf(pthread_self()).Policy, gui.Policy);
  }
  if (!allowed) GTEST_LOG_(INFO) << "SCHED_RR not permitted here: refusal path checked";
}

}  // namespace
