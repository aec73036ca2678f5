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
// handler (errno is kept).
#pragma once

#include <cstdint>

#include "audio/SharedMemoryUnit.h"

// CLOCK_MONOTONIC in nanoseconds.
int64_t MonotonicNanoseconds();

// Blocks while word holds seen, for at most nanoseconds (<= 0: not at all).
// Returns on a wake, a change of the word (also one made before the call),
// a signal or the limit; which one is not reported: the caller reads the
// word again.
void WaitWord(const int32_t& word, int32_t seen, int64_t nanoseconds);
// Wakes every thread, of any process, blocked in WaitWord on word.  Called
// after the store it announces.
void WakeWord(const int32_t& word);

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
