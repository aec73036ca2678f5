// The plug-in's watcher thread and its write that never blocks: each kind
// of descriptor a host's standard error may be, full or without a reader,
// gets the line or an answer at once, and the shared open file
// description keeps its flags; the thread runs its rounds, wakes, stops
// and blocks every signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "plugin/ServerWatch.h"

namespace {

constexpr char kLine[] = "Morlix64: the engine server (process 1) has ended\n";
constexpr std::size_t kLineSize = sizeof(kLine) - 1;

// Writes until the descriptor takes no more (through O_NONBLOCK on its
// description, taken away again afterwards).
void FillUp(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::vector<char> page(4096, 'x');
  while (write(fd, page.data(), page.size()) > 0) {
  }
  while (write(fd, page.data(), 1) > 0) {
  }
  fcntl(fd, F_SETFL, flags);
}

std::string ReadAvailable(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;) text.append(buffer, std::size_t(n));
  return text;
}

// One descriptor of a kind, made and closed by the test.
struct TTarget {
  int Write = -1;  // what the line goes to
  int Read = -1;   // its other end, -1 when none is kept
  bool Owned = true;
  ~TTarget() {
    if (Owned && Write >= 0) close(Write);
    if (Read >= 0) close(Read);
  }
};

struct TWriteCase {
  const char* Name;
  void (*Make)(TTarget&);
  TLineWrite Expected;
  bool Delivered;  // the line can be read at the other end
};

void Pipe(TTarget& t) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  t.Read = p[0];
  t.Write = p[1];
}
void FullPipe(TTarget& t) {
  Pipe(t);
  FillUp(t.Write);
}
void PipeWithoutReader(TTarget& t) {
  Pipe(t);
  close(t.Read);
  t.Read = -1;
}
void Socket(TTarget& t) {
  int s[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
  t.Read = s[0];
  t.Write = s[1];
}
void FullSocket(TTarget& t) {
  Socket(t);
  FillUp(t.Write);
}
void File(TTarget& t) {
  char name[] = "/tmp/ServerWatchTest.XXXXXX";
  t.Write = mkstemp(name);
  ASSERT_GE(t.Write, 0);
  t.Read = open(name, O_RDONLY);
  unlink(name);
}
void DevNull(TTarget& t) { t.Write = open("/dev/null", O_WRONLY); }
// A number that names nothing (closed at once).
void Closed(TTarget& t) {
  t.Write = open("/dev/null", O_WRONLY);
  close(t.Write);
  t.Owned = false;
}

TEST(WriteWithoutBlocking, EachKindOfDescriptorAnswersAtOnce) {
  // A write to a pipe without a reader must not end the program.
  signal(SIGPIPE, SIG_DFL);
  const TWriteCase cases[] = {
      {"pipe", Pipe, TLineWrite::Written, true},
      {"full pipe", FullPipe, TLineWrite::Later, false},
      {"pipe without reader", PipeWithoutReader, TLineWrite::Never, false},
      {"socket", Socket, TLineWrite::Written, true},
      {"full socket", FullSocket, TLineWrite::Later, false},
      {"file", File, TLineWrite::Written, true},
      {"/dev/null", DevNull, TLineWrite::Written, false},
      {"closed descriptor", Closed, TLineWrite::Never, false},
  };
  for (const TWriteCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTarget t;
    c.Make(t);
    const int fd = t.Write;
    const int flags = fcntl(fd, F_GETFL);
    // On a thread that blocks SIGPIPE, as the watcher's does.
    TLineWrite result = TLineWrite::Never;
    std::thread writer([&] {
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_SETMASK, &all, nullptr);
      result = WriteWithoutBlocking(fd, kLine, kLineSize);
    });
    writer.join();
    EXPECT_EQ(static_cast<int>(result), static_cast<int>(c.Expected));
    // The host's description is not touched.
    EXPECT_EQ(fcntl(fd, F_GETFL), flags);
    if (c.Delivered) {
      ASSERT_GE(t.Read, 0);
      EXPECT_EQ(ReadAvailable(t.Read), kLine);
    }
  }
}

// A full pipe that is read again takes the line on a later try.
TEST(WriteWithoutBlocking, AFullPipeTakesTheLineOnceItHasRoom) {
  TTarget t;
  FullPipe(t);
  EXPECT_EQ(static_cast<int>(WriteWithoutBlocking(t.Write, kLine, kLineSize)), static_cast<int>(TLineWrite::Later));
  const std::string filler = ReadAvailable(t.Read);
  EXPECT_FALSE(filler.empty());
  EXPECT_EQ(static_cast<int>(WriteWithoutBlocking(t.Write, kLine, kLineSize)), static_cast<int>(TLineWrite::Written));
  EXPECT_EQ(ReadAvailable(t.Read), kLine);
}

// Polls every millisecond, about ms long, until done () holds.
template <typename Done>
bool WaitFor(Done done, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Far from the figures (rounds of 20 ms, a wake at once) so that a loaded
// or emulated machine does not fail them; a thread that never runs does.
constexpr int kPatienceMs = 10000;

TEST(ServerWatch, RunsRoundsWakesAndStops) {
  std::atomic<int> rounds{0};
  std::atomic<bool> signalsBlocked{false};
  {
    TServerWatch watch;
    EXPECT_FALSE(watch.Started());
    ASSERT_TRUE(watch.Start(
        [&] {
          sigset_t mask;
          pthread_sigmask(SIG_SETMASK, nullptr, &mask);
          signalsBlocked.store(sigismember(&mask, SIGPIPE) == 1 && sigismember(&mask, SIGTERM) == 1 &&
                               sigismember(&mask, SIGUSR1) == 1);
          rounds.fetch_add(1);
        },
        20));
    EXPECT_TRUE(watch.Started());
    // A second start keeps the one thread and its round.
    ASSERT_TRUE(watch.Start([] { std::abort(); }, 20));
    EXPECT_TRUE(WaitFor([&] { return rounds.load() >= 3; }, kPatienceMs));
    EXPECT_TRUE(signalsBlocked.load());
    watch.Stop();
    EXPECT_FALSE(watch.Started());
    const int stopped = rounds.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(rounds.load(), stopped);  // no round after Stop

    // Started again, with a period too long to matter: Wake runs a round.
    std::atomic<int> woken{0};
    ASSERT_TRUE(watch.Start([&] { woken.fetch_add(1); }, 3600 * 1000));
    watch.Wake();
    EXPECT_TRUE(WaitFor([&] { return woken.load() >= 1; }, kPatienceMs));
  }  // the destructor stops it
}

// Stop waits for a round under way and returns when it is over.
TEST(ServerWatch, StopWaitsForTheRoundUnderWay) {
  std::atomic<bool> inRound{false}, finished{false};
  TServerWatch watch;
  ASSERT_TRUE(watch.Start(
      [&] {
        if (finished.load()) return;
        inRound.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        finished.store(true);
      },
      1));
  ASSERT_TRUE(WaitFor([&] { return inRound.load(); }, kPatienceMs));
  watch.Stop();
  EXPECT_TRUE(finished.load());
}

// A round that throws does not end the thread.
TEST(ServerWatch, ARoundThatThrowsIsFollowedByTheNext) {
  std::atomic<int> rounds{0};
  TServerWatch watch;
  ASSERT_TRUE(watch.Start(
      [&] {
        rounds.fetch_add(1);
        throw std::runtime_error("round");
      },
      5));
  EXPECT_TRUE(WaitFor([&] { return rounds.load() >= 3; }, kPatienceMs));
}

}  // namespace
