// A seccomp filter that refuses the futex waits of SharedWaitUnit.h with
// EPERM, as a sandbox refuses the system calls its list does not name (a
// service manager's system-call filter, a container profile).  For the
// child of a fork: the filter holds for the thread that installs it, the
// threads it starts later and the programs it executes (execve keeps it),
// and it cannot be taken back.
#pragma once

#include <string>

enum class TRefusedWaits {
  EitherWord,     // futex_waitv
  EveryWordWait,  // futex_waitv and the shared FUTEX_WAIT
};

// Installs the filter on the calling thread (system calls of another
// architecture pass).  The C library's own futex waits, which are private,
// stay allowed: it gives up on a refused one.  0 when installed, else the
// errno of the refusal (qemu's user-mode emulation refuses every filter).
// No allocation, no lock: fit for the child of a fork.
int RefuseFutexWaits(TRefusedWaits refused);

// 0 when a child of this process can install the filter, else the errno
// its attempt met (-1: the child did not tell).  Forks a child that tries.
int FutexFilterRefusal();

// Why no filter can be installed here, for a test's skip message; empty
// when one can.
std::string FutexFilterUnavailable();
