#include "plugin/ServerWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

namespace {

// The round formats one line and makes a few system calls: a small stack
// is plenty (and a host with many instances, on i386 above all, keeps its
// address space).
constexpr std::size_t kWatchStackBytes = 256 * 1024;

// Errors after which the same write may succeed later.
bool Transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

TLineWrite Outcome(ssize_t written, int error) {
  if (written >= 0) return TLineWrite::Written;
  return Transient(error) ? TLineWrite::Later : TLineWrite::Never;
}

// A pipe or FIFO, through a description of our own with O_NONBLOCK; false
// in written when that description cannot be had (no /proc).
bool WriteToPipe(int fd, const char* text, std::size_t size, TLineWrite& result) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
  const int own = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own < 0) {
    // No reader: nothing can be told on it.  Any other refusal: /proc is
    // not at hand, the caller falls back to poll.
    if (errno == ENXIO) {
      result = TLineWrite::Never;
      return true;
    }
    return false;
  }
  const ssize_t written = ::write(own, text, size);
  const int error = errno;
  ::close(own);
  result = Outcome(written, error);
  return true;
}

// Written only when poll finds room at once.
TLineWrite WriteWhenReady(int fd, const char* text, std::size_t size) {
  pollfd p{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return TLineWrite::Never;
  if ((p.revents & POLLOUT) == 0) return TLineWrite::Later;
  const ssize_t written = ::write(fd, text, size);
  return Outcome(written, errno);
}

}  // namespace

// ---------------------------------------------------------------- TServerWatch

TServerWatch::~TServerWatch() { Stop(); }

bool TServerWatch::Start(std::function<void()> round, int32_t periodMs) {
  std::lock_guard<std::mutex> lock(FLock);
  if (FJoinable) return true;
  FRound = std::move(round);
  FPeriodMs = periodMs > 0 ? periodMs : 1;
  FStop = false;
  FWoken = false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kWatchStackBytes);
  // Made with every signal blocked, so that it starts with them blocked.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const bool made = pthread_create(&FThread, &attr, &TServerWatch::ThreadMain, this) == 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attr);
  FJoinable = made;
  return made;
}

void TServerWatch::Stop() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FJoinable) return;
    FStop = true;
  }
  FSignal.notify_all();
  pthread_join(FThread, nullptr);
  std::lock_guard<std::mutex> lock(FLock);
  FJoinable = false;
  FRound = nullptr;
}

void TServerWatch::Wake() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FWoken = true;
  }
  FSignal.notify_all();
}

bool TServerWatch::Started() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FJoinable;
}

void* TServerWatch::ThreadMain(void* self) {
  pthread_setname_np(pthread_self(), "Morlix watch");
  static_cast<TServerWatch*>(self)->Loop();
  return nullptr;
}

void TServerWatch::Loop() {
  std::unique_lock<std::mutex> lock(FLock);
  while (!FStop) {
    FSignal.wait_for(lock, std::chrono::milliseconds(FPeriodMs), [this] { return FStop || FWoken; });
    if (FStop) break;
    FWoken = false;
    // The round runs unlocked: Wake and Stop never wait for it, and a
    // round may take a lock that a caller of Stop holds no longer.
    lock.unlock();
    try {
      FRound();
    } catch (...) {
      // Nothing may leave a thread's function; the next round tries again.
    }
    lock.lock();
  }
}

// --------------------------------------------------------- WriteWithoutBlocking

TLineWrite WriteWithoutBlocking(int fd, const char* text, std::size_t size) {
  if (size == 0) return TLineWrite::Written;
  struct stat st{};
  if (::fstat(fd, &st) != 0) return TLineWrite::Never;
  if (S_ISSOCK(st.st_mode)) {
    // The flags hold for this call only; a stream socket may take a part
    // of the line, which is then all it gets.
    const ssize_t sent = ::send(fd, text, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    return Outcome(sent, errno);
  }
  if (S_ISFIFO(st.st_mode)) {
    TLineWrite result = TLineWrite::Never;
    if (WriteToPipe(fd, text, size, result)) return result;
  }
  return WriteWhenReady(fd, text, size);
}
