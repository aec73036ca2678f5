// The delivered program without any audio server: start-up failures.
#include <gtest/gtest.h>

#include <string>

#include "tests/standalone/ProgramTestSupport.h"
#include "tests/support/TestHome.h"

namespace {

TEST(StandaloneProgram, UnknownDriverGivesTheErrorAndTouchesNothing) {
  const std::string home = MakeTestDir("jack-driver");
  const std::string config = "[Audio]\r\nDriver=Pulse\r\n[Editor]\r\nAutoConfigSave=1\r\n";
  WriteConfig(home, config);
  TProgramRun run;
  ASSERT_TRUE(run.Start(home));
  ASSERT_TRUE(run.WaitExit(20000));
  if (run.NoEngine()) GTEST_SKIP() << "the synthesizer engine is not part of this build";
  EXPECT_EQ(run.ExitCode(), 1);
  EXPECT_NE(run.ErrorText().find("Invalid audio driver: Pulse"), std::string::npos) << run.ErrorText();
  EXPECT_EQ(ReadConfig(home), config);
}

// No ALSA device here: the default driver's error, nothing saved.
TEST(StandaloneProgram, MissingAlsaDeviceGivesTheErrorAndSavesNothing) {
  const std::string home = MakeTestDir("alsa-missing");
  const std::string config = "[Audio]\r\nDevice=hw:77,0\r\n[Editor]\r\nAutoConfigSave=1\r\n";
  WriteConfig(home, config);
  TProgramRun run;
  ASSERT_TRUE(run.Start(home));
  ASSERT_TRUE(run.WaitExit(20000));
  if (run.NoEngine()) GTEST_SKIP() << "the synthesizer engine is not part of this build";
  EXPECT_EQ(run.ExitCode(), 1);
  EXPECT_NE(run.ErrorText().find("hw:77,0"), std::string::npos) << run.ErrorText();
  EXPECT_EQ(ReadConfig(home), config);
}

}  // namespace
