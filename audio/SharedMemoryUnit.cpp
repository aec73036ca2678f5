/*
 * Attaches the System V segment that carries the shared block, checks that it belongs to the
 * effective user and is large enough, finds free keys, and writes chunk data into the block.
 * OpenSharedMemory first tries to create the segment exclusively and falls back to opening an
 * existing one. Both paths end in the same ownership check and handshake reset, and
 * CloseSharedMemory resets the handshake again before detaching.
 */
#include "audio/SharedMemoryUnit.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>

namespace {

constexpr int SegmentMode = S_IRUSR | S_IWUSR;  // 0600
constexpr int PermissionBits = 0777;

// Our own segment of at least the full size, its permission bits narrowed
// to 0600 when wider; false for anything else.
bool SegmentIsOurs(int id) {
  shmid_ds ds{};
  if (shmctl(id, IPC_STAT, &ds) != 0) return false;
  if (ds.shm_perm.uid != geteuid()) return false;
  if (ds.shm_segsz < SharedMemorySize) return false;
  // Only the 0777 bits are compared. With mode 0644, the result keeps any bits above 0777 and sets
  // the permission bits to 0600.
  if ((ds.shm_perm.mode & PermissionBits) != SegmentMode) {
    ds.shm_perm.mode = (ds.shm_perm.mode & ~PermissionBits) | SegmentMode;
    if (shmctl(id, IPC_SET, &ds) != 0) return false;
  }
  return true;
}

void ResetHandshake(XInterprocess& b) {
  StoreRelease(b.Pending, int32_t{0});
  StoreRelease(b.Ready, int32_t{0});
}

}  // namespace

bool OpenSharedMemory(PXInterprocess& block, int32_t key) {
  block = nullptr;
  if (key == IPC_PRIVATE) return false;
  int id = shmget(key, SharedMemorySize, IPC_CREAT | IPC_EXCL | SegmentMode);
  if (id == -1) id = shmget(key, SharedMemorySize, SegmentMode);
  if (id == -1) return false;
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) return false;
  // Checked while attached: the segment cannot go away under the check.
  if (!SegmentIsOurs(id)) {
    shmdt(address);
    return false;
  }
  auto* b = static_cast<XInterprocess*>(address);
  ResetHandshake(*b);
  for (SharedMidiEvent& e : b->Events) {
    e.type = SharedMidiType;
    e.byteSize = static_cast<int32_t>(sizeof(SharedMidiEvent));
  }
  block = b;
  return true;
}

void CloseSharedMemory(PXInterprocess& block) {
  if (!block) return;
  ResetHandshake(*block);
  shmdt(block);
  block = nullptr;
}

bool IsLiveProcess(int32_t pid) {
  if (pid <= 0) return false;
  // EPERM means the process exists but may not be signalled by us, so it still counts as live.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool SharedMemoryKeyInUse(int32_t key) {
  // IPC_PRIVATE counts as in use, so NextFreeSharedMemoryKey never picks it as a free candidate.
  if (key == IPC_PRIVATE) return true;
  const int id = shmget(key, 0, 0);
  if (id == -1) return errno != ENOENT;  // present but not ours to open
  shmid_ds ds{};
  if (shmctl(id, IPC_STAT, &ds) != 0) return true;
  if (ds.shm_perm.uid != geteuid() || ds.shm_segsz < SharedMemorySize) return true;
  if (ds.shm_nattch == 0) return false;  // every user of it has ended
  const void* address = shmat(id, nullptr, SHM_RDONLY);
  if (address == reinterpret_cast<void*>(-1)) return true;
  const auto* b = static_cast<const XInterprocess*>(address);
  const bool ended = ServerHasEnded(*b);
  shmdt(address);
  return !ended;
}

int32_t NextFreeSharedMemoryKey(int32_t key, int32_t tries) {
  uint32_t candidate = static_cast<uint32_t>(key);
  // The candidate steps as unsigned, so passing the largest int32 wraps instead of overflowing.
  // When every try is in use, the starting key comes back unchanged.
  for (int32_t i = 0; i < tries; ++i, ++candidate) {
    if (!SharedMemoryKeyInUse(static_cast<int32_t>(candidate))) return static_cast<int32_t>(candidate);
  }
  return key;
}

float ClampSampleRate(float rate) {
  if (!IsEngineSampleRate(rate)) return 0.0f;
  return rate;
}

float ClampTempo(float tempo) {
  if (!std::isfinite(tempo) || tempo < 0.0f) return 0.0f;
  return tempo > SharedMaxTempo ? SharedMaxTempo : tempo;
}

bool WriteChunkArgument(XInterprocess& b, const void* data, int32_t size) {
  // A null data pointer is accepted only for size 0, which just sets the size word to 0.
  if (size < 0 || size > SharedChunkBytes || (size > 0 && !data)) return false;
  if (size > 0) std::memcpy(b.Chunk, data, static_cast<std::size_t>(size));
  StoreRelaxed(b.ChunkSize, size);
  return true;
}

int32_t WriteChunkResult(XInterprocess& b, const void* data, int32_t size) {
  if (size <= 0 || !data) return 0;
  // An oversized result sets the size word to 0 rather than leaving an earlier size readable, and
  // reports 0 bytes written.
  if (size > SharedChunkBytes) {
    StoreRelaxed(b.ChunkSize, int32_t{0});
    return 0;
  }
  std::memcpy(b.Chunk, data, static_cast<std::size_t>(size));
  StoreRelaxed(b.ChunkSize, size);
  return size;
}
