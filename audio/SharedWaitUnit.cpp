#include "audio/SharedWaitUnit.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// The kernel reads the word as a plain 32-bit value; it never writes it.
int32_t* FutexAddress(const int32_t& word) { return const_cast<int32_t*>(&word); }

}  // namespace

int64_t MonotonicNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * kSecondNs + t.tv_nsec;
}

void WaitWord(const int32_t& word, int32_t seen, int64_t nanoseconds) {
  if (nanoseconds <= 0) return;
  // FUTEX_WAIT's time-out is relative, on CLOCK_MONOTONIC.
  const TFutexTimeout limit{static_cast<long>(nanoseconds / kSecondNs), static_cast<long>(nanoseconds % kSecondNs)};
  syscall(SYS_futex, FutexAddress(word), FUTEX_WAIT, seen, &limit, nullptr, 0);
}

int32_t WakeWord(const int32_t& word) {
  const int saved = errno;
  const long woken = syscall(SYS_futex, FutexAddress(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
  errno = saved;
  return woken > 0 ? static_cast<int32_t>(woken) : 0;
}
