// The program's engine hooks: saved patch files carry the build text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/CommonUnit.h"
#include "engine/PatchFile.h"
#include "standalone/EngineBridge.h"
#include "toolkit/EditorSettings.h"

namespace {

// Clearing PatchBuildText before installing the hooks makes the check depend only on
// InstallEngineHooks, and clearing it afterwards keeps the value from reaching later tests in this
// process.
TEST(EngineHooks, SavedPatchesCarryTheBuildText) {
  PatchBuildText.clear();
  InstallEngineHooks();
  EXPECT_EQ(PatchBuildText, BuildText);
  PatchBuildText.clear();
}

TEST(EngineHooks, ShippedPatchesCarryTheBuildText) {
  const char* out = std::getenv("MORLIX_OUT_DIR");
  // Without MORLIX_OUT_DIR the test fails rather than skips.
  ASSERT_NE(out, nullptr);
  std::string text;
  ASSERT_TRUE(ReadFileText(std::string(out) + "/MorlixPatches/Morlix.nv", text));
  EXPECT_NE(text.find("[Engine]\r\nVersion=1.1.0\r\nBuild=" + std::string(BuildText) + "\r\n"), std::string::npos);
}

}  // namespace
