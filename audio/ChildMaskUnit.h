// The signal mask of the programs this process starts.
//
// A signal thread (SignalThreadUnit.h) has its signals blocked in every
// other thread, and a blocked signal stays blocked across fork and exec: a
// program started from any of those threads, by our code, by a library
// (GLib, JACK) or by a hosted plug-in, would inherit the block, so a helper
// would ignore Ctrl+C and a session manager's SIGTERM and outlive us.  The
// signals a signal thread holds are therefore noted here, and every program
// the process starts gets them unblocked:
//
// - This unit defines the C library's process-start functions (posix_spawn,
//   posix_spawnp, the exec family, system, popen) in the executable; the
//   programs export them (ChildMaskExports.list, morlix_child_mask_exports
//   in CMake), so the dynamic linker binds every library's and every loaded
//   plug-in's calls to them.  Each forwards to the C library's own
//   function.  posix_spawn and posix_spawnp without a mask of the caller's
//   give the child the calling thread's mask without the held signals (a
//   mask the caller sets is the caller's choice and kept); the others open
//   the held signals in the calling thread for the call (the child takes
//   its mask from there; a handler that runs meanwhile runs inside the
//   call, at a system call, which is harmless even under emulation).
// - A child made by fork opens them at once (pthread_atfork), with the
//   default action for those that have a handler of ours: the child is not
//   the program whose main loop those handlers serve.
//
// Calls that bypass the C library's exported functions (a raw clone or
// execve system call, a statically linked C library, a library loaded with
// RTLD_DEEPBIND) are not reached.
//
// Every function may run in a child between fork and exec: only
// async-signal-safe calls, no allocation.
#pragma once

#include <signal.h>

// Notes the signals as held by a signal thread, for the rest of the
// process: the threads started while it ran keep the block after its end.
void HoldSignals(const sigset_t& signals);
// Removes the held signals from mask.
void RemoveHeldSignals(sigset_t& mask);
// The held signals.
sigset_t HeldSignals();
