// SIGTERM and SIGINT while a box of the delivered programs is up, on a
// private Xvfb: the box is answered as its Cancel (or No, or its only
// button) would be, and the program ends at once by its normal way out,
// saving exactly what that answer saves.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "common/CommonUnit.h"
#include "common/IniFile.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/platform/XvfbSupport.h"
#include "tests/standalone/JackGuiHelpers.h"
#include "tests/support/TestHome.h"

namespace {

// The program must be gone this soon after the signal.
constexpr int kExitMs = 2000;

class StopSignalJackGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!Xvfb.Start(error)) GTEST_SKIP() << "no private X server: " << error;
  }
  // Starts the program on the private display and waits for its window.
  std::string StartWithWindow(TProgramRun& run, const std::string& home, const std::string& window,
                              const std::vector<std::string>& args = {}, const std::string& program = "") {
    run.Display = Xvfb.Display();
    EXPECT_TRUE(run.Start(home, args, program));
    const std::string id = WaitForWindow(window);
    if (id.empty()) {
      run.WaitExit(2000);
      if (run.NoEngine()) {
        [] { GTEST_SKIP() << "the synthesizer engine is not part of this build"; }();
        return id;
      }
      ADD_FAILURE() << "no window " << window << ": " << run.ErrorText();
    }
    return id;
  }
  static void EndsSoonAfter(TProgramRun& run, int sig) {
    SleepMs(300);
    ASSERT_TRUE(run.Signal(sig));
    ASSERT_TRUE(run.WaitExit(kExitMs)) << "still running " << kExitMs << " ms after the signal";
    EXPECT_NE(run.ExitCode(), -1) << "ended by the signal, not by its normal end";
  }
  TPrivateXvfb Xvfb;
};

// The device error box after start: the signal closes it and the program
// ends without touching its configuration (a device error saves nothing,
// even with AutoConfigSave=1).
TEST_F(StopSignalJackGuiTest, SignalClosesTheAudioErrorBox) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    const std::string home = MakeTestDir("stop-alsa-error");
    WriteConfig(home, "; kept as it is\r\n[Audio]\r\nDriver=ALSA\r\nDevice=hw:97,0\r\n[Editor]\r\nAutoConfigSave=1\r\n");
    const std::string before = ReadConfig(home);
    TProgramRun run;
    if (StartWithWindow(run, home, "^Error$").empty()) return;
    EndsSoonAfter(run, sig);
    EXPECT_EQ(run.ExitCode(), 1) << run.ErrorText();
    EXPECT_EQ(ReadConfig(home), before);
  }
}

// A stored state naming a patch that is gone: the start asks for another
// one in the file dialog ("Part #1: Load Patch").  The signal cancels it;
// the program goes on to the device error and ends, nothing written.
TEST_F(StopSignalJackGuiTest, SignalCancelsTheFileDialog) {
  const std::string home = MakeTestDir("stop-file-dialog");
  WriteConfig(home, "[Audio]\r\nDriver=ALSA\r\nDevice=hw:97,0\r\n[Editor]\r\nAutoConfigSave=1\r\n");
  WritePatchChunk(home, home + "/Gone.nv");
  const std::string before = ReadConfig(home);
  TProgramRun run;
  if (StartWithWindow(run, home, "Load Patch").empty()) return;
  EndsSoonAfter(run, SIGTERM);
  EXPECT_EQ(run.ExitCode(), 1) << run.ErrorText();
  EXPECT_EQ(ReadConfig(home), before);
}

// With JACK and AutoConfigSave=0 on a first run (no "Data" section) the
// exit asks "Do you want to save configuration?".  A signal while that
// question is up answers it No; a signal while the program runs ends the
// main loop and then answers the question No as well.  Either way the
// engine state is not written and the exit status is 0.
TEST_F(StopSignalJackGuiTest, SignalAnswersTheSaveQuestionNo) {
  TJackServer jack;
  ASSERT_TRUE(jack.Start());
  for (const bool closeFirst : {true, false}) {
    SCOPED_TRACE(closeFirst ? "question up" : "running");
    const std::string client = "MorlixStopUnderTest";
    const std::string home = MakeTestDir("stop-question");
    WriteConfig(home, "[Audio]\r\nDriver=Jack\r\nWarmUp=50\r\n[Jack]\r\nClientName=" + client +
                          "\r\n[Editor]\r\nAutoConfigSave=0\r\n");
    TJackTestClient tester;
    ASSERT_TRUE(tester.Open());
    TProgramRun run;
    const std::string window = StartWithWindow(run, home, "Morlix");
    if (window.empty()) return;
    ASSERT_TRUE(WaitForJackPort(tester.Client(), client + ":Output1", 15000, run)) << run.ErrorText();
    if (closeFirst) {
      SleepMs(500);
      ASSERT_TRUE(RequestWindowClose(window));
      ASSERT_FALSE(WaitForWindow("^Warning$").empty()) << run.ErrorText();
      EXPECT_FALSE(run.WaitExit(500)) << "the question did not wait for an answer";
    }
    EndsSoonAfter(run, SIGTERM);
    EXPECT_EQ(run.ExitCode(), 0) << run.ErrorText();
    // What a No leaves: the window position written, no engine state.
    const TMemIniFile saved(ConfigFile(home));
    EXPECT_FALSE(saved.SectionExists("Data"));
    EXPECT_TRUE(saved.ValueExists("EditorForm", "Left"));
    EXPECT_EQ(saved.ReadInteger("Editor", "AutoConfigSave", 9), 0);
  }
}

// The host's error box for a plug-in file that does not exist: the signal
// closes it and the host ends, its configuration untouched.
TEST_F(StopSignalJackGuiTest, SignalClosesTheHostErrorBox) {
  if (!FileExists(HostProgramPath())) GTEST_SKIP() << "no " << HostProgramPath();
  const std::string home = MakeTestDir("stop-host-error");
  ForceDirectories(home + "/Brenvil");
  const std::string ini = home + "/Brenvil/Brenvil.ini";
  const std::string text = "; my notes\r\n[Audio]\r\nDriver=Jack\r\n";
  WriteFileAtomic(ini, text);
  TProgramRun run;
  if (StartWithWindow(run, home, "^Error$", {home + "/Missing.so"}, HostProgramPath()).empty()) return;
  EndsSoonAfter(run, SIGTERM);
  EXPECT_EQ(run.ExitCode(), 1) << run.ErrorText();
  std::string saved;
  ASSERT_TRUE(ReadFileText(ini, saved));
  EXPECT_EQ(saved, text);
}

}  // namespace
