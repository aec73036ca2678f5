// The audio thread's entries allocate nothing: every allocation of this
// program (operator new and the C allocator) is counted while the counter
// is armed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/engine/EmbedRig.h"

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);
extern "C" void __libc_free(void* block);

namespace {
std::atomic<bool> Armed{false};
std::atomic<int> Allocations{0};
void Count() {
  if (Armed.load(std::memory_order_relaxed)) Allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" void* malloc(size_t size) {
  Count();
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  Count();
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) {
  Count();
  return __libc_realloc(block, size);
}

void* operator new(size_t size) {
  Count();
  if (void* p = __libc_malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }

namespace {

TEST(RenderAllocation, NotesAndBlocksAllocateNothing) {
  for (bool oversample : {true, false}) {
    TEmbedRig rig(48000.0f, 128);
    rig.Synth().Part(1)->Patch->Oversample = oversample ? 1 : 0;
    std::vector<float> left(128), right(128);
    float* outputs[2] = {left.data(), right.data()};
    // Counting works: an allocation while armed is seen.
    Allocations = 0;
    Armed = true;
    int* volatile probe = new int(1);  // volatile: the pair may not be elided
    delete probe;
    Armed = false;
    ASSERT_EQ(Allocations, 1);

    Allocations = 0;
    Armed = true;
    for (int block = 0; block < 400; ++block) {
      if (block % 50 == 0)
        for (int key = 0; key < 20; ++key) EmbedNoteOn(rig.Handle, 0, 48 + key, 100);
      if (block % 50 == 25)
        for (int key = 0; key < 20; ++key) EmbedNoteOff(rig.Handle, 0, 48 + key, 64);
      if (block == 300) EmbedMidi(rig.Handle, 0xB0, 123, 0);
      EmbedSetTempo(rig.Handle, 100.0f + block);
      EmbedProcess(rig.Handle, nullptr, outputs, 128);
    }
    Armed = false;
    EXPECT_EQ(Allocations, 0) << "oversample " << oversample;
  }
}

}  // namespace
