// A program that cannot open a display runs on the headless back end: the
// reason goes to standard error and the message boxes write there too.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Platform.h"
#include "platform/gtk/GtkPlatform.h"
#include "toolkit/MsgBoxUnit.h"

TEST(DisplayFallback, NoDisplayGivesTheHeadlessBackEndAndErrorsOnStderr) {
  // A display number that no server uses.
  setenv("DISPLAY", ":64999", 1);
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
