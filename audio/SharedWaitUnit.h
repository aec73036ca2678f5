// Blocking waits on the handshake words of the shared block, and the wakes
// that end them (Linux futexes).
//
// A side that waits for a word of the block (SharedMemoryUnit.h) to change
// blocks in the kernel on that word instead of sleeping and polling; the
// side that stores the word wakes it right after the store.  The protocol
// itself does not change: the words, their writers, readers and store
// order stay as they are, and every wait is still bounded by the limit the
// protocol gives it, so a wake that is lost (or a peer that never wakes,
// such as an older build) only costs the rest of one round, as the poll
// did.
//
// The block is a System V segment mapped by two processes, at different
// addresses, so the futex operations are the shared ones (no private
// flag): the kernel matches waiter and waker by the page of the segment,
// not by the address.
//
// Every function here is a single system call (or none) and allocates
// nothing: they may run on an audio thread, and WakeWord also in a signal
// handler (errno is kept by all of them).
//
// A wait whose system call fails for any reason other than those of its
// course (EAGAIN: the word differed, ETIMEDOUT, EINTR) cannot be used
// here: the kernel lacks it (ENOSYS), or a sandbox refuses it (EPERM, from
// a service manager's system-call filter or a container profile), and it
// would fail at once on every later call, so that its caller would spin.
// It is given up for good at the first such failure, for the fallback
// below, which that same call then makes (the one call that makes two or
// three system calls).
//
// A kernel wait costs the waiter a wake-up of tens of microseconds (the
// scheduler, often another processor); a peer expected within microseconds
// is therefore first awaited with SpinUntil, a bounded spin that makes no
// system call, and only then in the kernel, when TSpinGate says that a
// spin can succeed.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "audio/SharedMemoryUnit.h"

// CLOCK_MONOTONIC in nanoseconds.
int64_t MonotonicNanoseconds();

// Blocks while word holds seen, for at most nanoseconds (<= 0: not at all).
// Returns on a wake, a change of the word (also one made before the call),
// a signal or the limit; which one is not reported: the caller reads the
// word again.  One system call (FUTEX_WAIT).  Where that cannot be used,
// it sleeps instead, for at most RefusedWaitSliceNs: a sleep does not see
// the word change, so a change or a wake is seen that late at worst, and a
// caller that waits longer makes a call per slice.
void WaitWord(const int32_t& word, int32_t seen, int64_t nanoseconds);
constexpr int64_t RefusedWaitSliceNs = 1000000;
// Blocks while first holds firstSeen and second holds secondSeen, for at
// most nanoseconds: returns on a wake of either, a change of either (also
// one made before the call: a change of second between the caller's look
// and the wait ends it at once), a signal or the limit.  One system call
// (futex_waitv, Linux 5.16).  Where that cannot be used (missing in the
// kernel or qemu's user-mode emulation, refused by a sandbox), it waits on
// first alone (WaitWord), for at most EitherWordFallbackNs: a change of
// second is then seen that late at worst.  A writer of second that also
// wakes first (the server's signal handler wakes the block's words) ends
// such a wait at once, but for a store that falls between the caller's
// look and the wait; the slice is long for that reason, so that an idle
// waiter (qemu, a sandbox) wakes only 20 times a second.
void WaitEitherWord(const int32_t& first, int32_t firstSeen, const int32_t& second, int32_t secondSeen,
                    int64_t nanoseconds);
constexpr int64_t EitherWordFallbackNs = 50000000;
// True while WaitEitherWord uses futex_waitv; false once it gave it up.
bool EitherWordInOneCall();
// Wakes every thread, of any process, blocked in WaitWord (or
// WaitEitherWord) on word.  Called
// after the store it announces.  Returns how many were woken (0 also when
// the call failed).
int32_t WakeWord(const int32_t& word);

// Looks again and again, with the processor's pause hint between looks,
// until cond () holds, for at most nanoseconds (<= 0: one look).  True when
// it held.  No system call: the clock is read through the vDSO, once every
// few looks.
template <typename Cond>
bool SpinUntil(Cond cond, int64_t nanoseconds) {
  if (cond()) return true;
  if (nanoseconds <= 0) return false;
  constexpr int kLooksPerClock = 16;
  const int64_t deadline = MonotonicNanoseconds() + nanoseconds;
  do {
    for (int i = 0; i < kLooksPerClock; ++i) {
      _mm_pause();
      if (cond()) return true;
    }
  } while (MonotonicNanoseconds() < deadline);
  return cond();
}

// Decides, for one side of the exchange, whether its next wait for the
// peer spins first.  Not after a store whose wake woke the peer out of a
// kernel wait (the woken thread may be queued on this processor), except
// on every 8th such round, so that a pair that fell back to kernel waits
// (a pause of the host, a busy machine) is back to spinning within a few
// rounds: a round of kernel waits costs both wake-ups, tens of
// microseconds.  And not for a while after a spin that ran out: the peer
// was not running (two threads that wake each other often share one
// processor on a busy machine); the pause doubles with each spin that runs
// out, from 8 rounds up to 4096, so such a pair soon spins only once in
// thousands of rounds.  One object per waiting thread; no system call.
class TSpinGate {
 public:
  bool Allow(int32_t woken) {
    if (FSkip > 0) {
      --FSkip;
      return false;
    }
    return woken == 0 || (++FRound & 7u) == 0;
  }
  void Note(bool succeeded) {
    if (succeeded) {
      FBackoff = 0;
      return;
    }
    FBackoff = FBackoff == 0 ? 8 : (FBackoff < 4096 ? 2 * FBackoff : 4096);
    FSkip = FBackoff;
  }

 private:
  uint32_t FSkip = 0;
  uint32_t FBackoff = 0;
  uint32_t FRound = 0;
};

// Waits until done (the word's value) holds: at most totalNanoseconds in
// all, in kernel waits of at most roundNanoseconds each.  goOn () is asked
// before every wait; false ends the wait early.  True when done held at the
// last look (the value is read with acquire).  A total of 0 or less looks
// once and does not wait.
template <typename Done, typename GoOn>
bool AwaitWord(const int32_t& word, Done done, int64_t roundNanoseconds, int64_t totalNanoseconds, GoOn goOn) {
  int32_t seen = LoadAcquire(word);
  if (done(seen)) return true;
  if (totalNanoseconds <= 0 || roundNanoseconds <= 0) return false;
  const int64_t deadline = MonotonicNanoseconds() + totalNanoseconds;
  for (;;) {
    if (!goOn()) return false;
    const int64_t left = deadline - MonotonicNanoseconds();
    if (left <= 0) return false;
    WaitWord(word, seen, left < roundNanoseconds ? left : roundNanoseconds);
    seen = LoadAcquire(word);
    if (done(seen)) return true;
  }
}

template <typename Done>
bool AwaitWord(const int32_t& word, Done done, int64_t roundNanoseconds, int64_t totalNanoseconds) {
  return AwaitWord(word, done, roundNanoseconds, totalNanoseconds, [] { return true; });
}
