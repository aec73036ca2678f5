// Takes chosen signals on a thread of its own.  Start blocks them in the
// calling thread, so that every thread it starts afterwards (the audio,
// server, JACK and GUI threads) inherits the block, and starts a thread
// that unblocks them only inside sigsuspend: their handlers (installed
// with sigaction as usual) run there and nowhere else.  A handler so never
// interrupts a render, a command or a GUI call in the middle, and gives
// none of their system calls an EINTR.  (Under qemu's user-mode emulation
// of a 32-bit program a handler run at an arbitrary point can even lose
// the interrupted code's x87 registers and thread state.)
//
// The block would pass to every program those threads start: the signals
// are noted as held (ChildMaskUnit.h), so that every such program gets them
// open.
//
// Threads that existed before Start keep their masks; a signal may still
// land there.  A signal sent while the thread is between two waits stays
// pending and is taken by the next one: none is lost.
#pragma once

#include <signal.h>

#include <atomic>
#include <initializer_list>
#include <thread>

class TSignalThread {
 public:
  TSignalThread() = default;
  TSignalThread(const TSignalThread&) = delete;
  TSignalThread& operator=(const TSignalThread&) = delete;
  ~TSignalThread() { Finish(); }

  // False (the masks left as they were) when no thread could be started;
  // the handlers then run wherever the signals land.
  bool Start(std::initializer_list<int> signals);
  // Ends the thread (waking it with the first signal, whose handler must
  // take one more call) and gives the starting thread its mask back.  On
  // the thread that called Start.
  void Finish();
  bool Running() const { return Thread.joinable(); }

 private:
  void Loop();

  std::thread Thread;
  std::atomic<bool> Stop{false};
  sigset_t Signals{};
  sigset_t Saved{};
  int Wake = 0;
};
