// Files that fail the way real disks and odd targets do: a full file
// system (a small private tmpfs), a pipe that nobody writes, a device node.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Runs body in a child process with a mount table of its own, in which a
// fresh tmpfs of the given size (in bytes, a multiple of the page size) is
// mounted on the existing folder; mount and child end together, whatever
// happens to the test.  1 when body returned true, 0 when it did not or the
// child died, -1 when the mount was refused (refused tells why: not root,
// or no mount namespaces in this sandbox).
int InTmpfsChild(const std::string& folder, std::size_t bytes, const std::function<bool()>& body,
                 std::string& refused);

// Writes a file until its file system has no room left; true when it got
// full (ENOSPC).
bool FillFileSystem(const std::string& fileName);

// Makes the character device 1,3 (the null device) at the name; false when
// that is refused, with the reason.
bool MakeNullDevice(const std::string& fileName, std::string& refused);

// The device number and type of a name (0 when there is none): to tell
// that a node is still the same.
struct TNodeKind {
  mode_t Type = 0;
  dev_t Device = 0;
  bool operator==(const TNodeKind&) const = default;
};
TNodeKind NodeKind(const std::string& fileName);

// Watches a named pipe while code that must neither open nor block on it
// runs: should that code hang in an open, a read or a write of the pipe,
// the watch opens the other end after a grace time, so the test ends and
// fails instead of hanging.  Rescued tells whether that was needed.
class TPipeWatch {
 public:
  explicit TPipeWatch(const std::string& fifo, int graceSeconds = 20);
  ~TPipeWatch();
  TPipeWatch(const TPipeWatch&) = delete;
  TPipeWatch& operator=(const TPipeWatch&) = delete;
  // Ends the watch; true when the code under test had to be freed.
  bool Rescued();

 private:
  void Run(int graceSeconds);
  std::string FFifo;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FDone = false;
  std::atomic<bool> FRescued{false};
  std::thread FThread;
};
