/*
 * Produces the failures the tests need. A child process gets its own mount namespace with a small
 * tmpfs over a folder. A file is written until its file system reports ENOSPC, and a null
 * character device is made. A watch thread opens both ends of a FIFO when code under test hangs on
 * it. The child reports a refused mount by writing the reason to a close-on-exec pipe and exiting
 * with 77.
 */
#include "tests/support/FileFaults.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

// Tells the parent why the mount was refused and ends the child.
[[noreturn]] void Refuse(int reasonFd, const std::string& what) {
  const std::string text = what + ": " + std::strerror(errno);
  if (::write(reasonFd, text.data(), text.size()) < 0) {
  }
  ::_exit(77);
}

}  // namespace

int InTmpfsChild(const std::string& folder, std::size_t bytes, const std::function<bool()>& body,
                 std::string& refused) {
  refused.clear();
  int reason[2];
  // A failed pipe or fork returns 0 and leaves refused empty.
  if (::pipe2(reason, O_CLOEXEC) != 0) return 0;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(reason[0]);
    ::close(reason[1]);
    return 0;
  }
  if (pid == 0) {
    ::close(reason[0]);
    if (::unshare(CLONE_NEWNS) != 0) Refuse(reason[1], "unshare(CLONE_NEWNS)");
    // Nothing mounted here reaches the parent's mount table.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      Refuse(reason[1], "making the mounts private");
    // For bytes = 65536 the options read size=65536,mode=0755.
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
      Refuse(reason[1], "mounting a tmpfs");
    // An exception from body counts as false, and _exit ends the child without running atexit
    // handlers or static destructors.
    bool ok = false;
    try {
      ok = body();
    } catch (...) {
      ok = false;
    }
    ::_exit(ok ? 0 : 1);
  }
  ::close(reason[1]);
  // The parent closed its write end above, so this loop reaches end of file once the child exits
  // and its copy of the write end closes.
  char buf[256];
  ssize_t n;
  while ((n = ::read(reason[0], buf, sizeof buf)) > 0) refused.append(buf, size_t(n));
  ::close(reason[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 0;
  // Exit 77 counts as a refusal only when a reason arrived, for example "mounting a tmpfs: "
  // followed by strerror's text, which gives -1.
  if (WEXITSTATUS(status) == 77 && !refused.empty()) return -1;
  return WEXITSTATUS(status) == 0 ? 1 : 0;
}

bool FillFileSystem(const std::string& fileName) {
  const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // An open that fails because the disk is already full also counts as full.
  if (fd < 0) return errno == ENOSPC;
  const std::vector<char> block(4096, 'f');
  int err = 0;
  for (;;) {
    const ssize_t n = ::write(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes is taken as EIO, so the loop cannot spin on it.
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
  }
  // Whatever a partial last block left over, one byte at a time.
  while (err == ENOSPC && ::write(fd, "f", 1) == 1) {
  }
  ::close(fd);
  return err == ENOSPC;
}

bool MakeNullDevice(const std::string& fileName, std::string& refused) {
  // The device number 1,3 is built with makedev, and refused is written only when mknod fails.
  if (::mknod(fileName.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) return true;
  refused = std::string("mknod of a character device: ") + std::strerror(errno);
  return false;
}

TNodeKind NodeKind(const std::string& fileName) {
  struct stat st;
  // lstat reports a symbolic link itself, not its target. A missing name gives zeros, and Device
  // stays 0 for anything but character and block nodes.
  if (::lstat(fileName.c_str(), &st) != 0) return {};
  return {mode_t(st.st_mode & S_IFMT), S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? st.st_rdev : 0};
}

// The thread starts in the initializer list. FThread is declared after every member Run uses, so
// those exist before the thread runs.
TPipeWatch::TPipeWatch(const std::string& fifo, int graceSeconds)
    : FFifo(fifo), FThread([this, graceSeconds] { Run(graceSeconds); }) {}

// Sets FDone and joins the thread. A second call to Rescued only returns the stored answer.
TPipeWatch::~TPipeWatch() { Rescued(); }

bool TPipeWatch::Rescued() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FDone = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
  return FRescued;
}

void TPipeWatch::Run(int graceSeconds) {
  std::unique_lock<std::mutex> lock(FLock);
  // A Rescued call within the grace time ends the watch here, and FRescued stays false.
  if (FWake.wait_for(lock, std::chrono::seconds(graceSeconds), [this] { return FDone; })) return;
  FRescued = true;
  // Both ends at once: a blocked open for reading or for writing returns;
  // what is written is drained; closing ends a blocked read.
  while (!FDone) {
    // The lock is released while the pipe is drained and held, so Rescued can set FDone meanwhile.
    lock.unlock();
    // On Linux, opening a FIFO read-write does not block, and the opener counts as both a reader
    // and a writer.
    const int fd = ::open(FFifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      char buf[4096];
      // Non-blocking reads stop as soon as the pipe is empty.
      while (::read(fd, buf, sizeof buf) > 0) {
      }
      ::usleep(50000);
      ::close(fd);
    }
    lock.lock();
    // The loop repeats about every 100 ms, 50 ms holding the pipe and 50 ms waiting, until FDone
    // is set.
    FWake.wait_for(lock, std::chrono::milliseconds(50), [this] { return FDone; });
  }
}
