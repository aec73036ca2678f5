// The delivered program without any audio server: start-up failures.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

// The exit save (SIGTERM, AutoConfigSave=1; sound to ALSA's null device)
// where the configuration is a link into a dotfiles folder, and where it is
// a file the user may write in a folder the user may not.
TEST(StandaloneProgram, ExitSaveThroughLinkAndInReadOnlyFolder) {
  const std::string config = "[Audio]\r\nDriver=ALSA\r\nDevice=null\r\n[Editor]\r\nAutoConfigSave=1\r\n";
  for (const bool link : {true, false}) {
    const std::string home = MakeTestDir(link ? "linked-config" : "locked-folder");
    const std::string folder = home + "/Morlix", target = link ? home + "/dotfiles/Morlix.ini" : ConfigFile(home);
    WriteConfig(home, config);
    if (link) {
      std::filesystem::create_directories(home + "/dotfiles");
      std::filesystem::rename(ConfigFile(home), target);
      std::filesystem::create_symlink("../dotfiles/Morlix.ini", ConfigFile(home));
    } else {
      ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    }
    TProgramRun run;
    run.EnforcePermissions = !link;
    ASSERT_TRUE(run.Start(home));
    bool up = run.WaitForStopHandler(60000);
    // Under a user-mode emulator the emulator itself catches every signal:
    // the program's start-up note (written just before its stop handler is
    // set) and a moment more tell that it is up.
    for (int i = 0; up && i < 6000 && run.ErrorText().find("without windows") == std::string::npos; ++i)
      ::usleep(10000);
    ::usleep(500000);
    run.Signal(SIGTERM);
    ASSERT_TRUE(run.WaitExit(60000));
    ::chmod(folder.c_str(), 0755);
    if (run.NoEngine()) GTEST_SKIP() << "the synthesizer engine is not part of this build";
    ASSERT_TRUE(up) << run.ErrorText();
    EXPECT_EQ(run.ExitCode(), 0) << run.ErrorText();
    const std::string saved = ReadConfig(home);
    EXPECT_NE(saved.find("[Audio]\r\nDriver=ALSA\r\nDevice=null\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("[Data]\r\nData1="), std::string::npos) << link;
    EXPECT_EQ(std::filesystem::is_symlink(ConfigFile(home)), link);
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(target).parent_path())) {
      (void)e;
      ++entries;
    }
    EXPECT_EQ(entries, 1) << "no temporary file left beside " << target;
  }
}

}  // namespace
