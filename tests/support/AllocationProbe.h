// Counts the heap allocations one thread makes while the probe is armed:
// operator new and the C allocator (malloc, calloc, realloc and the aligned
// forms the audio buffers use) are replaced for the whole program.
//
// Include this header in exactly one source of a test program (it defines
// the replacements), and never in a program built with a sanitizer, which
// brings allocators of its own.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);
extern "C" void* __libc_memalign(size_t alignment, size_t size);
extern "C" void __libc_free(void* block);

namespace AllocationProbe {

inline std::atomic<bool> Armed{false};
inline std::atomic<int> Count{0};
inline pthread_t Thread{};

inline void Note() {
  if (Armed.load(std::memory_order_acquire) && pthread_equal(pthread_self(), Thread))
    Count.fetch_add(1, std::memory_order_relaxed);
}

// Counts from now on what thread allocates (from 0).
inline void Arm(pthread_t thread) {
  Thread = thread;
  Count.store(0);
  Armed.store(true, std::memory_order_release);
}

// Stops counting; the allocations counted since Arm.
inline int Disarm() {
  Armed.store(false, std::memory_order_release);
  return Count.load();
}

}  // namespace AllocationProbe

extern "C" void* malloc(size_t size) {
  AllocationProbe::Note();
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  AllocationProbe::Note();
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) {
  AllocationProbe::Note();
  return __libc_realloc(block, size);
}
extern "C" void* memalign(size_t alignment, size_t size) {
  AllocationProbe::Note();
  return __libc_memalign(alignment, size);
}
extern "C" void* aligned_alloc(size_t alignment, size_t size) {
  AllocationProbe::Note();
  return __libc_memalign(alignment, size);
}
extern "C" int posix_memalign(void** block, size_t alignment, size_t size) {
  AllocationProbe::Note();
  void* p = __libc_memalign(alignment, size);
  if (!p) return ENOMEM;
  *block = p;
  return 0;
}

void* operator new(size_t size) {
  AllocationProbe::Note();
  if (void* p = __libc_malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }
