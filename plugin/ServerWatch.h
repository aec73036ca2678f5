// The watcher of a plug-in object's engine server: one small thread of its
// own that runs a round (the object's look at its server) every period
// and when woken, until stopped; and the non-blocking write with which
// such a round tells of a lost server on standard error.
//
// Why a thread: a host need make no call at all but its audio calls (a
// host with the plug-in's editor closed), and the audio thread must not
// reap a process or write to a descriptor.  The thread blocks every
// signal (the host's handlers never run on it, and a write to a pipe
// whose reader left raises no SIGPIPE that could end the host), has a
// small stack, and is joined by Stop; it is never left behind.
//
// Why the write cannot block.  The host's standard error may be a pipe
// that nobody reads (a host that captures it and reads late): a plain
// write would block there for good.  Setting O_NONBLOCK on descriptor 2
// is not an answer: the flag belongs to the open file description, which
// the host and every process that inherited it share, so their own
// writes would start to fail with EAGAIN.  So each kind gets a write that
// is non-blocking by itself:
//   - a pipe or FIFO is opened anew through /proc/self/fd, O_NONBLOCK on
//     that new description of the same pipe only: a full pipe answers
//     EAGAIN, no reader answers ENXIO;
//   - a socket (a journal's stream) is sent to with MSG_DONTWAIT and
//     MSG_NOSIGNAL, flags of this one call;
//   - anything else (a terminal, a file), and a pipe when /proc cannot be
//     opened, is written only when poll with a zero time-out finds room.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

class TServerWatch {
 public:
  TServerWatch() = default;
  ~TServerWatch();  // Stop
  TServerWatch(const TServerWatch&) = delete;
  TServerWatch& operator=(const TServerWatch&) = delete;

  // Starts the thread unless it runs already: round is called on it every
  // periodMs milliseconds and at each Wake.  False when no thread could be
  // made (the object then has no watcher).
  bool Start(std::function<void()> round, int32_t periodMs);
  // Ends the thread and waits for it: the round under way is finished,
  // no round runs after it.  Not from a round.  Nothing when not started.
  void Stop();
  // A round now, without waiting for the period.
  void Wake();
  bool Started() const;

 private:
  static void* ThreadMain(void* self);
  void Loop();

  mutable std::mutex FLock;
  std::condition_variable FSignal;
  std::function<void()> FRound;
  int32_t FPeriodMs = 250;
  bool FStop = false;
  bool FWoken = false;
  bool FJoinable = false;
  pthread_t FThread{};
};

// What a write that must not block did.
enum class TLineWrite {
  Written,  // all of it went out (or a part, where the kind allows that)
  Later,    // no room now: the same line may be tried again later
  Never,    // this descriptor takes nothing (closed, no reader, refused)
};

// Writes size bytes of text to fd without ever blocking (see above).
TLineWrite WriteWithoutBlocking(int fd, const char* text, std::size_t size);
