// Waits and wakes on the words of a real shared block: a waiter in another
// process, with its own mapping of the segment at another address, is
// woken by a store and a wake; without a wake every wait still ends at its
// limit.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "audio/SharedWaitUnit.h"
#include "tests/support/FutexFilter.h"

namespace {

constexpr int64_t kMs = 1000000;

// This program's key (a forked child keeps it).
int32_t TestKey() {
  static const int32_t key = 0x5C000000 + (static_cast<int32_t>(getpid()) & 0xFFFFF) * 4;
  return key;
}

class SharedWait : public ::testing::Test {
 protected:
  void SetUp() override {
    Remove();
    ASSERT_TRUE(OpenSharedMemory(Block, TestKey()));
  }
  void TearDown() override {
    CloseSharedMemory(Block);
    Remove();
  }
  static void Remove() {
    const int id = shmget(TestKey(), 0, 0);
    if (id != -1) shmctl(id, IPC_RMID, nullptr);
  }
  PXInterprocess Block = nullptr;
};

int64_t Elapsed(int64_t since) { return MonotonicNanoseconds() - since; }

TEST_F(SharedWait, WithoutAWakeTheWaitEndsAtItsLimit) {
  StoreRelease(Block->Ready, int32_t{0});
  // A word that never changes: the whole total, in rounds.
  int rounds = 0;
  int64_t start = MonotonicNanoseconds();
  EXPECT_FALSE(AwaitWord(
      Block->Ready, [](int32_t ready) { return ready != 0; }, 5 * kMs, 60 * kMs, [&] { return ++rounds > 0; }));
  EXPECT_GE(Elapsed(start), 60 * kMs);
  EXPECT_GE(rounds, 2);  // rounds of at most 5 ms
  // A single wait on it ends at its limit too.
  start = MonotonicNanoseconds();
  WaitWord(Block->Ready, 0, 20 * kMs);
  EXPECT_GE(Elapsed(start), 15 * kMs);  // the kernel may end it a little early only by a wake
}

TEST_F(SharedWait, NoWaitWhenTheWordDiffersOrNothingIsAllowed) {
  StoreRelease(Block->Pending, int32_t{1});
  int64_t start = MonotonicNanoseconds();
  WaitWord(Block->Pending, 0, 10000 * kMs);  // the word is not 0: at once
  EXPECT_LT(Elapsed(start), 5000 * kMs);
  // Done at the first look: true, no wait, goOn not asked.
  bool asked = false;
  EXPECT_TRUE(AwaitWord(
      Block->Pending, [](int32_t pending) { return pending == 1; }, kMs, 10000 * kMs, [&] { return asked = true; }));
  EXPECT_FALSE(asked);
  // A total of 0 (the client's poll count 0) looks once.
  start = MonotonicNanoseconds();
  EXPECT_FALSE(AwaitWord(Block->Pending, [](int32_t pending) { return pending == 0; }, kMs, 0));
  EXPECT_FALSE(AwaitWord(Block->Pending, [](int32_t pending) { return pending == 0; }, 0, 10000 * kMs));
  // goOn false ends the wait before the first round.
  EXPECT_FALSE(AwaitWord(
      Block->Pending, [](int32_t pending) { return pending == 0; }, 1000 * kMs, 10000 * kMs, [] { return false; }));
  EXPECT_LT(Elapsed(start), 5000 * kMs);
  // A wake nobody waits for does nothing.
  WakeWord(Block->Pending);
  EXPECT_EQ(LoadAcquire(Block->Pending), 1);
}

// Waiting on a word of the block and a word of the process's own (the
// server's wait for its client and its signal bell): a change of either
// before the call ends it at once (a signal that came after the caller's
// look), a store and a wake of either while it waits end it, and without
// either it lasts its limit (where futex_waitv is missing, at most
// EitherWordFallbackNs).
TEST_F(SharedWait, EitherWordEndsTheWait) {
  static int32_t bell = 0;
  StoreRelease(Block->Ready, int32_t{1});
  const int32_t rung = __atomic_load_n(&bell, __ATOMIC_ACQUIRE);
  int64_t start = MonotonicNanoseconds();
  WaitEitherWord(Block->Ready, 1, bell, rung, 60 * kMs);
  const int64_t unchanged = Elapsed(start);
  if (EitherWordInOneCall()) {
    EXPECT_GE(unchanged, 50 * kMs);
  } else {
    EXPECT_GE(unchanged, EitherWordFallbackNs / 2);
  }
  struct TCase {
    const char* Name;
    int32_t* Word;
    bool Before;  // changed before the call, else stored and woken while it waits
  } cases[] = {{"bell before", &bell, true},
               {"block word before", &Block->Ready, true},
               {"bell while waiting", &bell, false},
               {"block word while waiting", &Block->Ready, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    StoreRelease(Block->Ready, int32_t{1});
    const int32_t seen = __atomic_load_n(&bell, __ATOMIC_ACQUIRE);
    const auto ring = [&c] {
      __atomic_add_fetch(c.Word, 1, __ATOMIC_RELEASE);
      WakeWord(*c.Word);
    };
    if (c.Before) ring();
    std::thread ringer([&] {
      if (!c.Before) {
        usleep(50000);  // the waiter is blocked by then, or sees the change
        ring();
      }
    });
    start = MonotonicNanoseconds();
    WaitEitherWord(Block->Ready, 1, bell, seen, 30000 * kMs);
    EXPECT_LT(Elapsed(start), 10000 * kMs);  // ended, not timed out after 30 s
    ringer.join();
  }
}

// A child process attaches the segment afresh (another address), waits on
// each word in turn with a long limit and reports how long each wait took;
// the parent stores the word and wakes it.
TEST_F(SharedWait, AStoreAndAWakeEndAnotherProcesssWait) {
  int32_t XInterprocess::*const words[] = {&XInterprocess::Ready, &XInterprocess::Pending,
                                           &XInterprocess::ServerEnded, &XInterprocess::State};
  for (int32_t XInterprocess::*word : words) StoreRelease(Block->*word, int32_t{0});
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    // Attached as it is (OpenSharedMemory would clear Ready and Pending).
    void* at = shmat(shmget(TestKey(), 0, 0), nullptr, 0);
    if (at == reinterpret_cast<void*>(-1) || at == Block) _exit(2);
    auto* mine = static_cast<XInterprocess*>(at);
    const int64_t attached = 0;
    if (write(report[1], &attached, sizeof(attached)) != static_cast<ssize_t>(sizeof(attached))) _exit(3);
    for (int32_t XInterprocess::*word : words) {
      const int64_t start = MonotonicNanoseconds();
      const bool done = AwaitWord(mine->*word, [](int32_t v) { return v == 7; }, 30000 * kMs, 30000 * kMs);
      const int64_t took = done ? Elapsed(start) : -1;
      if (write(report[1], &took, sizeof(took)) != static_cast<ssize_t>(sizeof(took))) _exit(3);
    }
    _exit(0);
  }
  close(report[1]);
  int64_t attached = -1;
  ASSERT_EQ(read(report[0], &attached, sizeof(attached)), static_cast<ssize_t>(sizeof(attached)));
  for (int32_t XInterprocess::*word : words) {
    // Give the child time to block (it is woken all the same if not).
    usleep(50000);
    StoreRelease(Block->*word, int32_t{7});
    WakeWord(Block->*word);
    int64_t took = 0;
    ASSERT_EQ(read(report[0], &took, sizeof(took)), static_cast<ssize_t>(sizeof(took)));
    EXPECT_GE(took, 0);
    EXPECT_LT(took, 10000 * kMs);  // woken, not timed out after 30 s
  }
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// What a child whose futex waits a sandbox refuses measured of its waits
// on unchanged words.
struct TRefusedRun {
  int64_t Calls = 0;
  int64_t ShortestEitherNs = -1;  // the shortest WaitEitherWord
  int64_t ShortestWordNs = -1;    // the shortest WaitWord
  int64_t WallNs = 0;
  int64_t CpuNs = 0;    // the child's processor time meanwhile
  bool OneCall = true;  // EitherWordInOneCall () after the calls
  bool ErrnoKept = true;
};

int64_t ProcessCpuNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// In a child under the filter: waits of 20 ms on words that do not change,
// in turn on two words (as the idle server does) and on one, for at least
// 300 ms in all.
TRefusedRun WaitUnderFilter(TRefusedWaits refused, XInterprocess& block) {
  TRefusedRun run;
  if (RefuseFutexWaits(refused) != 0) _exit(2);
  static int32_t bell = 0;
  StoreRelease(block.Ready, int32_t{1});
  StoreRelease(block.Pending, int32_t{0});
  const int64_t start = MonotonicNanoseconds();
  const int64_t cpuStart = ProcessCpuNanoseconds();
  const auto shorter = [](int64_t& shortest, int64_t took) {
    if (shortest < 0 || took < shortest) shortest = took;
  };
  while (run.Calls < 20 || Elapsed(start) < 300 * kMs) {
    errno = ERANGE;
    int64_t at = MonotonicNanoseconds();
    WaitEitherWord(block.Ready, 1, bell, 0, 20 * kMs);
    shorter(run.ShortestEitherNs, Elapsed(at));
    at = MonotonicNanoseconds();
    WaitWord(block.Pending, 0, 20 * kMs);
    shorter(run.ShortestWordNs, Elapsed(at));
    run.ErrnoKept = run.ErrnoKept && errno == ERANGE;
    ++run.Calls;
  }
  run.CpuNs = ProcessCpuNanoseconds() - cpuStart;
  run.WallNs = Elapsed(start);
  run.OneCall = EitherWordInOneCall();
  return run;
}

// A sandbox that refuses futex_waitv (and in the second case the plain
// futex wait too) with EPERM, as a system-call filter does: the waits fall
// back for good and still block, each for its limit or the fallback's
// bound, instead of returning at once and keeping a processor busy.
TEST_F(SharedWait, RefusedWaitsFallBackAndStillBlock) {
  if (const std::string why = FutexFilterUnavailable(); !why.empty()) GTEST_SKIP() << why;
  struct TCase {
    const char* Name;
    TRefusedWaits Refused;
    int64_t EitherNs;  // how long a 20 ms WaitEitherWord lasts at least
    int64_t WordNs;    // and a 20 ms WaitWord
  } cases[] = {
      {"futex_waitv refused", TRefusedWaits::EitherWord, std::min(EitherWordFallbackNs, 20 * kMs), 20 * kMs},
      {"futex_waitv and FUTEX_WAIT refused", TRefusedWaits::EveryWordWait, RefusedWaitSliceNs, RefusedWaitSliceNs}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      const TRefusedRun run = WaitUnderFilter(c.Refused, *Block);
      _exit(write(report[1], &run, sizeof(run)) == static_cast<ssize_t>(sizeof(run)) ? 0 : 3);
    }
    close(report[1]);
    TRefusedRun run;
    const ssize_t got = read(report[0], &run, sizeof(run));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof(run)));
    std::printf("%s: %lld calls, the shortest %.2f ms and %.2f ms, %.2f%% of a core\n", c.Name,
                static_cast<long long>(run.Calls), run.ShortestEitherNs / 1e6, run.ShortestWordNs / 1e6,
                100.0 * static_cast<double>(run.CpuNs) / static_cast<double>(run.WallNs));
    EXPECT_FALSE(run.OneCall);
    EXPECT_TRUE(run.ErrnoKept);
    EXPECT_GE(run.ShortestEitherNs, c.EitherNs / 2) << "over " << run.Calls << " calls";
    EXPECT_GE(run.ShortestWordNs, c.WordNs / 2) << "over " << run.Calls << " calls";
    // Blocked, not spinning: a small share of the time on a processor
    // (about 1% here; a wait that returns at once makes it all).
    EXPECT_LT(static_cast<double>(run.CpuNs), 0.25 * static_cast<double>(run.WallNs))
        << run.CpuNs / kMs << " ms of processor time in " << run.WallNs / kMs << " ms";
  }
}

}  // namespace
