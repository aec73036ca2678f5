// The audio thread's entries allocate nothing: every allocation of the
// rendering thread (operator new and the C allocator) is counted while the
// probe is armed.
#include <gtest/gtest.h>

#include <pthread.h>

#include <iterator>

#include "tests/engine/EmbedRig.h"
#include "tests/support/AllocationProbe.h"

namespace {

// Block frame counts as hosts mix them (split at automation and loop
// points), under and above the declared 128.
constexpr int32_t kMixedFrames[] = {128, 100, 17, 1, 64, 128, 1024, 3, 4096, 255};

TEST(RenderAllocation, NotesAndBlocksAllocateNothing) {
  for (bool oversample : {true, false}) {
    TEmbedRig rig(48000.0f, 128);
    rig.Synth().Part(1)->Patch->Oversample = oversample ? 1 : 0;
    std::vector<float> left(4096), right(4096);
    float* outputs[2] = {left.data(), right.data()};
    // Counting works: an allocation while armed is seen.
    AllocationProbe::Arm(pthread_self());
    int* volatile probe = new int(1);  // volatile: the pair may not be elided
    delete probe;
    void* volatile aligned = nullptr;
    ASSERT_EQ(posix_memalign(const_cast<void**>(&aligned), 16, 64), 0);
    std::free(aligned);
    ASSERT_EQ(AllocationProbe::Disarm(), 2);

    for (bool mixed : {false, true}) {
      AllocationProbe::Arm(pthread_self());
      for (int block = 0; block < 400; ++block) {
        if (block % 50 == 0)
          for (int key = 0; key < 20; ++key) EmbedNoteOn(rig.Handle, 0, 48 + key, 100);
        if (block % 50 == 25)
          for (int key = 0; key < 20; ++key) EmbedNoteOff(rig.Handle, 0, 48 + key, 64);
        if (block == 300) EmbedMidi(rig.Handle, 0xB0, 123, 0);
        EmbedSetTempo(rig.Handle, 100.0f + block);
        EmbedProcess(rig.Handle, nullptr, outputs, mixed ? kMixedFrames[block % std::size(kMixedFrames)] : 128);
      }
      EXPECT_EQ(AllocationProbe::Disarm(), 0) << "oversample " << oversample << " mixed " << mixed;
    }
  }
}

}  // namespace
