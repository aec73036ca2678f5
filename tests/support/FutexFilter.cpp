/*
 * Builds a seccomp filter that makes futex waits fail with EPERM and installs it in the calling
 * process. A probe installs the filter in a throwaway child to learn whether filters work here.
 * The filter checks the architecture, then the call number, then the futex operation word. Any
 * call it does not match is allowed.
 */
#include "tests/support/FutexFilter.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace {

#if defined(__x86_64__)
constexpr uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr uint32_t kArchitecture = AUDIT_ARCH_I386;
#else
#error "the futex filter knows x86-64 and i386 only"
#endif

constexpr uint32_t kFutexWaitvCall = 449;  // the same number on x86-64 and i386
constexpr uint32_t kAllow = SECCOMP_RET_ALLOW;
// A refused call returns -1 with errno set to EPERM instead of ending the thread.
constexpr uint32_t kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);

// The low word of the futex operation (the second argument; x86 is little
// endian, and the operation is a C int).
constexpr uint32_t kOperationOffset = offsetof(seccomp_data, args) + sizeof(uint64_t);

int InstallFilter(sock_fprog& program) {
  // Required of a process without CAP_SYS_ADMIN; harmless for the others.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  // The seccomp system call is tried first, and only ENOSYS falls back to prctl. The result is 0,
  // or the errno of the step that failed.
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0) return 0;
  if (errno != ENOSYS) return errno;
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0) return 0;
  return errno;
}

}  // namespace

int RefuseFutexWaits(TRefusedWaits refused) {
  // futexTaken is instruction 4's jump on a futex call. With 0 it goes on to the operation test,
  // so EveryWordWait refuses futex calls whose operation word is exactly FUTEX_WAIT. With 2 it
  // lands on 7, allowing every futex call. Both modes refuse futex_waitv at instruction 3, and a
  // call of another architecture jumps from 1 to 7.
  const unsigned char futexTaken = refused == TRefusedWaits::EveryWordWait ? 0 : 2;
  // Offsets of a jump count from the next instruction: 7 allows, 8 refuses.
  sock_filter instructions[] = {
      /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 0, 5),
      /* 2 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      /* 3 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kFutexWaitvCall, 4, 0),
      /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_futex, futexTaken, 2),
      /* 5 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kOperationOffset),
      /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FUTEX_WAIT, 1, 0),
      /* 7 */ BPF_STMT(BPF_RET | BPF_K, kAllow),
      /* 8 */ BPF_STMT(BPF_RET | BPF_K, kRefuse),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(instructions)), instructions};
  return InstallFilter(program);
}

int FutexFilterRefusal() {
  const pid_t child = fork();
  if (child < 0) return errno;
  // Installing the filter in a child leaves the test process's futexes working. The exit status
  // carries the low byte of the errno.
  if (child == 0) _exit(RefuseFutexWaits(TRefusedWaits::EveryWordWait) & 0xFF);
  int status = 0;
  // -1 when the child died by a signal or could not be waited for.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string FutexFilterUnavailable() {
  const int refusal = FutexFilterRefusal();
  // Empty when the filter installed; otherwise the text says why it did not.
  if (refusal == 0) return {};
  return std::string("no seccomp filter can be installed here (qemu's user-mode emulation refuses them): ") +
         (refusal > 0 ? std::strerror(refusal) : "the probe failed");
}
