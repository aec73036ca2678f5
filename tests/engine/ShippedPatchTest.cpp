// Every patch the build ships in MorlixPatches/ plays: finite, bounded
// audio for a chord, and silence after all notes off.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/CommonUnit.h"
#include "tests/engine/EmbedRig.h"
#include "tests/engine/VoiceHarness.h"

namespace {

// Without MORLIX_OUT_DIR the folder is empty, so TheSetIsComplete fails at its first assertion
// while EachPlaysAndFallsSilent loops over nothing.
std::string PatchFolder() {
  const char* out = std::getenv("MORLIX_OUT_DIR");
  return out ? std::string(out) + "/MorlixPatches/" : std::string();
}

// Full paths of the folder's ".nv" files, sorted because readdir gives no fixed order; an
// unopenable folder yields an empty list.
std::vector<std::string> ShippedPatches() {
  std::vector<std::string> names;
  const std::string folder = PatchFolder();
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      // The size check requires at least one character before ".nv".
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".nv") == 0) names.push_back(folder + name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ShippedPatches, TheSetIsComplete) {
  const std::vector<std::string> names = ShippedPatches();
  ASSERT_FALSE(PatchFolder().empty());
  EXPECT_GE(names.size(), 5u);
  EXPECT_TRUE(FileExists(PatchFolder() + "Morlix.nv"));
  EXPECT_TRUE(FileExists(PatchFolder() + "Samples/Pluck.wav"));
}

TEST(ShippedPatches, EachPlaysAndFallsSilent) {
  for (const std::string& name : ShippedPatches()) {
    // A new rig per patch, so no voice or effect state carries from one patch to the next.
    TEmbedRig rig(48000.0f, 256);
    rig.LoadThroughChunk(name);
    for (int key : {48, 55, 60, 64, 67}) EmbedNoteOn(rig.Handle, 0, key, 110);
    std::vector<float> right;
    const std::vector<float> left = rig.Render(48000, &right);
    ASSERT_TRUE(AllFinite(left) && AllFinite(right)) << name;
    EXPECT_LT(std::max(PeakLevel(left), PeakLevel(right)), 4.0f) << name;
    // The first 4800 frames (0.1 s at 48000) are skipped before measuring the level.
    EXPECT_GT(Rms(left, 4800) + Rms(right, 4800), 0.003) << name;
    // Controller 123 is the MIDI all-notes-off message, here on channel 0.
    EmbedMidi(rig.Handle, 0xB0, 123, 0);
    // `right` is overwritten with the tail's right channel, and only the last 4800 frames of the
    // six seconds must be near silent.
    const std::vector<float> tail = rig.Render(48000 * 6, &right);
    ASSERT_TRUE(AllFinite(tail)) << name;
    EXPECT_LT(std::max(PeakLevel(tail, tail.size() - 4800), PeakLevel(right, right.size() - 4800)), 1e-4f)
        << name;
  }
}

}  // namespace
