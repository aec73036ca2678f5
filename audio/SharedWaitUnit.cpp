#include "audio/SharedWaitUnit.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>

namespace {

// The time-out record of the futex system call: two C longs, 64-bit words
// on x86-64 and 32-bit ones on i386, whose SYS_futex takes the 32-bit form
// whatever the C library's own timespec is built with.  Our limits are far
// below 2^31 seconds.
struct TFutexTimeout {
  long tv_sec;
  long tv_nsec;
};
static_assert(sizeof(TFutexTimeout) == 2 * sizeof(void*));
static_assert(sizeof(long) == sizeof(void*));

constexpr int64_t kSecondNs = 1000000000;

// futex_waitv's time-out: 64-bit words on both architectures.
struct TFutexTimeout64 {
  int64_t tv_sec;
  int64_t tv_nsec;
};

// The entries of futex_waitv.  The waker (WakeWord) does not use the
// private flag, so neither does the waiter: the kernel keys both alike.
struct TFutexWaitEntry {
  uint64_t Value;
  uint64_t Address;
  uint32_t Flags;
  uint32_t Reserved;
};
static_assert(sizeof(TFutexWaitEntry) == 24);
constexpr long kFutexWaitvCall = 449;  // the same number on x86-64 and i386
constexpr uint32_t kFutex32 = 2;       // FUTEX2_SIZE_U32

// Cleared for good when futex_waitv, or the plain futex wait, could not be
// used: missing (ENOSYS), refused by a sandbox (EPERM), or any other
// failure not of a wait's course.
std::atomic<bool> HaveWaitv{true};
std::atomic<bool> HaveFutexWait{true};

// The failures a futex wait has in its course: the word differed, the
// limit passed, a signal came.  Any other means that the call cannot be
// used, and would fail at once again on every call.
bool FailedInItsCourse(int error) { return error == EAGAIN || error == ETIMEDOUT || error == EINTR; }

// Whether a wait's result and errno say that the call cannot be used.
bool CallUnusable(long result, int error) { return result == -1 && !FailedInItsCourse(error); }

// The kernel reads the word as a plain 32-bit value; it never writes it.
int32_t* FutexAddress(const int32_t& word) { return const_cast<int32_t*>(&word); }

// FUTEX_WAIT; false when it cannot be used.  errno as the call left it.
bool FutexWait(const int32_t& word, int32_t seen, int64_t nanoseconds) {
  // The time-out is relative, on CLOCK_MONOTONIC.
  const TFutexTimeout limit{static_cast<long>(nanoseconds / kSecondNs), static_cast<long>(nanoseconds % kSecondNs)};
  const long result = syscall(SYS_futex, FutexAddress(word), FUTEX_WAIT, seen, &limit, nullptr, 0);
  return !CallUnusable(result, errno);
}

// Sleeps for nanoseconds, at most RefusedWaitSliceNs; a signal ends it.
void SleepSlice(int64_t nanoseconds) {
  const int64_t slice = nanoseconds < RefusedWaitSliceNs ? nanoseconds : RefusedWaitSliceNs;
  const timespec limit{static_cast<time_t>(slice / kSecondNs), static_cast<long>(slice % kSecondNs)};
  nanosleep(&limit, nullptr);
}

}  // namespace

int64_t MonotonicNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * kSecondNs + t.tv_nsec;
}

void WaitWord(const int32_t& word, int32_t seen, int64_t nanoseconds) {
  if (nanoseconds <= 0) return;
  const int saved = errno;
  if (!HaveFutexWait.load(std::memory_order_relaxed) || !FutexWait(word, seen, nanoseconds)) {
    HaveFutexWait.store(false, std::memory_order_relaxed);
    SleepSlice(nanoseconds);
  }
  errno = saved;
}

void WaitEitherWord(const int32_t& first, int32_t firstSeen, const int32_t& second, int32_t secondSeen,
                    int64_t nanoseconds) {
  if (nanoseconds <= 0) return;
  if (HaveWaitv.load(std::memory_order_relaxed)) {
    // The values as the kernel compares them: 32-bit words, zero-extended.
    const TFutexWaitEntry entries[2] = {
        {static_cast<uint32_t>(firstSeen), reinterpret_cast<uintptr_t>(&first), kFutex32, 0},
        {static_cast<uint32_t>(secondSeen), reinterpret_cast<uintptr_t>(&second), kFutex32, 0}};
    // An absolute time-out on CLOCK_MONOTONIC.
    const int64_t until = MonotonicNanoseconds() + nanoseconds;
    const TFutexTimeout64 deadline{until / kSecondNs, until % kSecondNs};
    const int saved = errno;
    const long result = syscall(kFutexWaitvCall, entries, 2u, 0u, &deadline, CLOCK_MONOTONIC);
    const bool unusable = CallUnusable(result, errno);
    errno = saved;
    if (!unusable) return;
    HaveWaitv.store(false, std::memory_order_relaxed);
  }
  if (LoadAcquire(second) != secondSeen) return;
  WaitWord(first, firstSeen, nanoseconds < EitherWordFallbackNs ? nanoseconds : EitherWordFallbackNs);
}

bool EitherWordInOneCall() { return HaveWaitv.load(std::memory_order_relaxed); }

int32_t WakeWord(const int32_t& word) {
  const int saved = errno;
  const long woken = syscall(SYS_futex, FutexAddress(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
  errno = saved;
  return woken > 0 ? static_cast<int32_t>(woken) : 0;
}
