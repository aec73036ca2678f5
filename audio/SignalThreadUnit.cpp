#include "audio/SignalThreadUnit.h"

#include <pthread.h>

#include <system_error>

#include "audio/ChildMaskUnit.h"

bool TSignalThread::Start(std::initializer_list<int> signals) {
  if (Running() || signals.size() == 0) return false;
  sigemptyset(&Signals);
  for (int s : signals) sigaddset(&Signals, s);
  Wake = *signals.begin();
  // Noted before the block: a program started from here on gets them open
  // (also after Finish: the threads started meanwhile keep the block).
  HoldSignals(Signals);
  pthread_sigmask(SIG_BLOCK, &Signals, &Saved);
  Stop.store(false);
  try {
    Thread = std::thread([this] { Loop(); });
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_SETMASK, &Saved, nullptr);
    return false;
  }
  return true;
}

void TSignalThread::Finish() {
  if (!Running()) return;
  Stop.store(true);
  pthread_kill(Thread.native_handle(), Wake);
  Thread.join();
  pthread_sigmask(SIG_SETMASK, &Saved, nullptr);
}

void TSignalThread::Loop() {
  // The thread starts with the signals blocked (inherited); they are open
  // only while it waits.
  sigset_t open;
  pthread_sigmask(SIG_SETMASK, nullptr, &open);
  for (int s = 1; s < NSIG; ++s)
    if (sigismember(&Signals, s) == 1) sigdelset(&open, s);
  while (!Stop.load()) sigsuspend(&open);
}
