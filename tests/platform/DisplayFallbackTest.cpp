// A program that cannot open a display runs on the headless back end: the
// reason goes to standard error and the message boxes write there too.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Platform.h"
#include "platform/gtk/GtkPlatform.h"
#include "toolkit/MsgBoxUnit.h"

namespace {

// A display number that no server uses, set before any test (and GTK)
// runs: GTK's threads read the environment.
class TNoServerDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("DISPLAY", ":64999", 1);
    unsetenv("WAYLAND_DISPLAY");
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TNoServerDisplay);

}  // namespace

TEST(DisplayFallback, NoDisplayGivesTheHeadlessBackEndAndErrorsOnStderr) {
  RegisterGtkBackend();
  testing::internal::CaptureStderr();
  TPlatform& p = PlatformInit(true);
  ShowError("Audio device not found");
  EXPECT_FALSE(Confirm("Save?"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(p.IsHeadless());
  EXPECT_STREQ(p.Name(), "headless");
  EXPECT_NE(err.find("No display available"), std::string::npos) << err;
  EXPECT_NE(err.find("Error: Audio device not found"), std::string::npos) << err;
  // The choice holds for the rest of the run.
  EXPECT_EQ(&PlatformInit(true), &p);
}

TEST(DisplayFallback, WithoutGuiBackEndLinkedInTheChoiceIsHeadless) {
  PlatformShutdown();
  RegisterGuiBackend(nullptr);
  EXPECT_TRUE(PlatformInit(true).IsHeadless());
}
