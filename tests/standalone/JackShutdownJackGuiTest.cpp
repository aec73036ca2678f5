// The JACK server going away under the delivered programs with their
// windows up on a private Xvfb: each tells it once in the error box,
// keeps running when the box is closed (no second box comes) and ends
// normally when it is told to.  Without a display the same message goes to
// standard error (StandaloneJackTest, HostJackJackTest).
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/CommonUnit.h"
#include "common/IniFile.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/platform/XvfbSupport.h"
#include "tests/standalone/JackGuiHelpers.h"
#include "tests/support/TestHome.h"

namespace {

struct TProgram {
  const char* Name;
  std::string (*Path)();
  const char* Folder;  // of the configuration file in the configuration home
  std::vector<std::string> Args;
};

// The visible error boxes on the display.
int ErrorBoxes() {
  std::istringstream ids(CaptureX("xdotool search --onlyvisible --name '^Error$' 2>/dev/null"));
  int count = 0;
  for (std::string id; std::getline(ids, id);) count += !id.empty();
  return count;
}

class JackShutdownJackGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!Xvfb.Start(error)) GTEST_SKIP() << "no private X server: " << error;
  }
  TPrivateXvfb Xvfb;
};

TEST_F(JackShutdownJackGuiTest, ShutdownIsToldOnceInTheErrorBox) {
  const TProgram programs[] = {{"Morlix", ProgramPath, "Morlix", {}},
                               {"Brenvil", HostProgramPath, "Brenvil", {HOST_TONE_SYNTH}}};
  for (const TProgram& p : programs) {
    SCOPED_TRACE(p.Name);
    if (!FileExists(p.Path())) GTEST_SKIP() << "no " << p.Path();
    auto jack = std::make_unique<TJackServer>();
    ASSERT_TRUE(jack->Start());
    const std::string client = std::string(p.Name) + "ShutdownUnderTest";
    const std::string home = MakeTestDir(std::string("jack-shutdown-gui-") + p.Name);
    ForceDirectories(home + "/" + p.Folder);
    WriteFileAtomic(home + "/" + p.Folder + "/" + p.Folder + ".ini",
                    "[Audio]\r\nDriver=Jack\r\nWarmUp=50\r\n[MIDI]\r\nDevice=-\r\n[Jack]\r\nClientName=" + client +
                        "\r\n[Editor]\r\nAutoConfigSave=1\r\n");
    TProgramRun run;
    run.Display = Xvfb.Display();
    ASSERT_TRUE(run.Start(home, p.Args, p.Path()));
    {
      TJackTestClient tester;
      ASSERT_TRUE(tester.Open());
      if (!WaitForJackPort(tester.Client(), client + ":Output1", 20000, run)) {
        run.WaitExit(2000);
        if (run.NoEngine()) GTEST_SKIP() << "the synthesizer engine is not part of this build";
        FAIL() << run.ErrorText();
      }
      ASSERT_TRUE(WaitForConnection(tester.Client(), client + ":Output1", "system:playback_1")) << run.ErrorText();
    }
    SleepMs(500);
    EXPECT_EQ(ErrorBoxes(), 0) << run.ErrorText();
    jack.reset();  // SIGTERM to the server, waited for

    std::string box;
    for (int i = 0; i < 3 && box.empty() && !run.WaitExit(0); ++i) box = WaitForWindow("^Error$");
    ASSERT_FALSE(box.empty()) << run.ErrorText();
    EXPECT_EQ(ErrorBoxes(), 1);
    TScreenshot shot;
    EXPECT_TRUE(TakeScreenshot(shot, ScreenshotName(std::string("jack-shutdown-") + p.Name + ".png")));
    ASSERT_EQ(RunX("xdotool windowfocus --sync " + box + " key Return"), 0);
    // The box is gone, no second one comes, and the program goes on.
    for (int i = 0; i < 500 && ErrorBoxes() > 0; ++i) SleepMs(10);
    EXPECT_FALSE(run.WaitExit(1500)) << run.ErrorText();
    EXPECT_EQ(ErrorBoxes(), 0);
    ASSERT_TRUE(run.Signal(SIGTERM));
    ASSERT_TRUE(run.WaitExit(15000)) << run.ErrorText();
    EXPECT_EQ(run.ExitCode(), 0) << run.ErrorText();
  }
}

}  // namespace
