// The delivered program's editor window under a window manager (openbox on
// a private X server; the sound goes to ALSA's null device): its position
// is kept in [EditorForm] as the client area's corner and comes back there
// start after start; on a small screen the whole window, frame and title
// bar included, is on the screen; a configuration file that cannot be read
// is told in the error box and left as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/CommonUnit.h"
#include "common/IniFile.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/platform/XvfbSupport.h"
#include "tests/standalone/JackGuiHelpers.h"
#include "tests/support/TestHome.h"

namespace {

// How long the program may take to end after the signal or the last box:
// an emulated 32-bit program on a loaded machine can take more than 10 s.
constexpr int kExitWaitMs = 30000;

const char kAudio[] = "[Audio]\r\nDriver=ALSA\r\nDevice=null\r\n[Editor]\r\nAutoConfigSave=1\r\n";

// ALSA's default device of the program's defaults (hw:0,0) becomes the
// null device through the user's own ALSA configuration.
void NullDefaultDevice(const std::string& home) {
  WriteFileAtomic(home + "/.asoundrc", "pcm.!hw {\n  @args [ CARD DEV SUBDEV ]\n"
                                       "  @args.CARD { type string default \"0\" }\n"
                                       "  @args.DEV { type integer default 0 }\n"
                                       "  @args.SUBDEV { type integer default -1 }\n  type null\n}\n");
}

struct TPlacement {
  TRect Client;
  TRect Frame;  // the widths of the frame's sides
  int32_t StoredLeft = 0, StoredTop = 0;
};

class WindowPlacementGuiTest : public ::testing::Test {
 protected:
  // The private screen with openbox on it.
  void StartScreen(const std::string& size) {
    std::string error;
    if (!Xvfb.Start(error, size)) GTEST_SKIP() << "no private X server: " << error;
    if (!Wm.Start(error)) GTEST_SKIP() << error;
  }

  // One start of the program to its end (SIGTERM and the exit save): where
  // its window was, and what it stored.
  TPlacement RunOnce(const std::string& home, const std::string& shot = "") {
    TPlacement p;
    TProgramRun run;
    run.Display = Xvfb.Display();
    EXPECT_TRUE(run.Start(home));
    const std::string window = WaitForWindow("Morlix.* by ");
    EXPECT_FALSE(window.empty()) << run.ErrorText();
    if (window.empty()) return p;
    SleepMs(800);  // mapped and framed
    p.Client = ClientBounds(window);
    p.Frame = FrameExtentsOf(window);
    if (!shot.empty()) {
      TScreenshot screen;
      EXPECT_TRUE(TakeScreenshot(screen, ScreenshotName(shot)));
    }
    EXPECT_TRUE(run.Signal(SIGTERM));
    EXPECT_TRUE(run.WaitExit(kExitWaitMs));
    EXPECT_EQ(run.ExitCode(), 0) << run.ErrorText();
    TMemIniFile ini(ConfigFile(home));
    EXPECT_FALSE(ini.SectionExists("InterfaceForm"));
    p.StoredLeft = ini.ReadInteger("EditorForm", "Left", -1);
    p.StoredTop = ini.ReadInteger("EditorForm", "Top", -1);
    return p;
  }

  // Starts the program, waits for its window, ends it by closing the
  // window (a stop signal would answer the boxes of the end at once) and
  // waits for the dialog that the end brings; its X id, empty when none.
  std::string EndAndAwait(TProgramRun& run, const std::string& home, const std::string& dialog) {
    run.Display = Xvfb.Display();
    EXPECT_TRUE(run.Start(home));
    const std::string window = WaitForWindow("Morlix.* by ");
    EXPECT_FALSE(window.empty()) << run.ErrorText();
    SleepMs(500);
    EXPECT_TRUE(RequestWindowClose(window));
    const std::string id = WaitForWindow(dialog);
    EXPECT_FALSE(id.empty()) << run.ErrorText();
    SleepMs(500);
    return id;
  }

  TPrivateXvfb Xvfb;
  TWindowManager Wm;
};

// The stored corner is the client area's, and the window comes back to it:
// a position written by hand, then the centred first start and three
// restarts without any move.
TEST_F(WindowPlacementGuiTest, PositionKeptInEditorFormAcrossRestarts) {
  StartScreen("1280x1024x24");
  const std::string home = MakeTestDir("placement");
  WriteConfig(home, std::string(kAudio) + "[EditorForm]\r\nLeft=50\r\nTop=60\r\n");
  TPlacement p = RunOnce(home);
  EXPECT_EQ(p.Client.Left, 50);
  EXPECT_EQ(p.Client.Top, 60);
  EXPECT_GT(p.Frame.Top, 0) << "openbox gave the window no title bar";
  EXPECT_EQ(p.StoredLeft, 50);
  EXPECT_EQ(p.StoredTop, 60);

  WriteConfig(home, kAudio);
  const TPlacement first = RunOnce(home);
  EXPECT_EQ(first.StoredLeft, first.Client.Left);
  EXPECT_EQ(first.StoredTop, first.Client.Top);
  for (int restart = 1; restart <= 3; ++restart) {
    p = RunOnce(home);
    EXPECT_NEAR(p.Client.Left, first.Client.Left, 1) << "restart " << restart;
    EXPECT_NEAR(p.Client.Top, first.Client.Top, 1) << "restart " << restart;
    EXPECT_EQ(p.StoredLeft, p.Client.Left);
    EXPECT_EQ(p.StoredTop, p.Client.Top);
  }
}

// On 800 x 600 the frame stays on the screen: stored at the integer limit,
// and centred on a first start (the title bar would go above the top).
TEST_F(WindowPlacementGuiTest, WholeFrameOnASmallScreen) {
  StartScreen("800x600x24");
  const std::string home = MakeTestDir("small-screen");
  for (const char* stored : {"[EditorForm]\r\nLeft=2147483647\r\nTop=2147483647\r\n", ""}) {
    WriteConfig(home, std::string(kAudio) + stored);
    const TPlacement p = RunOnce(home, *stored ? "small-screen-stored.png" : "small-screen-centred.png");
    ASSERT_GT(p.Client.Width(), 0);
    ASSERT_LE(p.Client.Height() + p.Frame.Top + p.Frame.Bottom, 600) << "the editor is taller than the screen";
    EXPECT_GE(p.Client.Left - p.Frame.Left, 0) << stored;
    EXPECT_GE(p.Client.Top - p.Frame.Top, 0) << stored;
    EXPECT_LE(p.Client.Right + p.Frame.Right, 800) << stored;
    EXPECT_LE(p.Client.Bottom + p.Frame.Bottom, 600) << stored;
  }
}

// The largest Scale leaves room for openbox's frame: the whole window, title
// bar and lower edge included, is on the screen, and the editor is as
// large as that allows (a hundredth more would not fit).
void ExpectLargestScaleFits(const TPlacement& p, int width, int height) {
  ASSERT_GT(p.Client.Width(), 0);
  EXPECT_GT(p.Frame.Top, 0) << "openbox gave the window no title bar";
  EXPECT_GE(p.Client.Left - p.Frame.Left, 0);
  EXPECT_GE(p.Client.Top - p.Frame.Top, 0);
  EXPECT_LE(p.Client.Right + p.Frame.Right, width);
  EXPECT_LE(p.Client.Bottom + p.Frame.Bottom, height);
  const int wholeHeight = p.Client.Height() + p.Frame.Top + p.Frame.Bottom;
  const int wholeWidth = p.Client.Width() + p.Frame.Left + p.Frame.Right;
  EXPECT_TRUE(wholeHeight > height - 20 || wholeWidth > width - 20)
      << "the editor was made smaller than the screen allows: " << wholeWidth << " x " << wholeHeight;
}

TEST_F(WindowPlacementGuiTest, LargestScaleFitsWithTheFrameOn1280x1024) {
  StartScreen("1280x1024x24");
  for (const char* scale : {"1000", "2147483647"}) {
    SCOPED_TRACE(scale);
    const std::string home = MakeTestDir("largest-scale");
    WriteConfig(home, std::string(kAudio) + "Scale=" + scale + "\r\n");
    const TPlacement p = RunOnce(home, std::string("largest-scale-1280-") + scale + ".png");
    ExpectLargestScaleFits(p, 1280, 1024);
  }
}

TEST_F(WindowPlacementGuiTest, LargestScaleFitsWithTheFrameOn800x600) {
  StartScreen("800x600x24");
  const std::string home = MakeTestDir("largest-scale-small");
  WriteConfig(home, std::string(kAudio) + "Scale=1000\r\n");
  ExpectLargestScaleFits(RunOnce(home, "largest-scale-800.png"), 800, 600);
}

// A configuration file the user cannot read: the program runs on the
// defaults (ALSA's default device, here the null device of the user's own
// ALSA configuration), says so in the error box, and at its end leaves the
// file byte for byte as it was: no position, no exit save.
TEST_F(WindowPlacementGuiTest, UnreadableConfigurationIsToldAndKept) {
  StartScreen("1280x1024x24");
  const std::string home = MakeTestDir("unreadable");
  const std::string kept = std::string(kAudio) + "[Data]\r\nData1=00\r\nCount=1\r\nSize=2\r\n\r\n"
                                                 "[EditorForm]\r\nLeft=50\r\nTop=60\r\n";
  WriteConfig(home, kept);
  NullDefaultDevice(home);
  ASSERT_EQ(::chmod(ConfigFile(home).c_str(), 0200), 0);
  TProgramRun run;
  run.Display = Xvfb.Display();
  run.EnforcePermissions = true;
  ASSERT_TRUE(run.Start(home));
  const std::string box = WaitForWindow("^Error$");
  ASSERT_FALSE(box.empty()) << run.ErrorText();
  SleepMs(800);
  TScreenshot shot;
  EXPECT_TRUE(TakeScreenshot(shot, ScreenshotName("unreadable-configuration.png")));
  ASSERT_EQ(RunX("xdotool windowfocus --sync " + box + " key Return"), 0);
  const std::string window = WaitForWindow("Morlix.* by ");
  ASSERT_FALSE(window.empty()) << run.ErrorText();
  SleepMs(500);
  EXPECT_TRUE(run.Signal(SIGTERM));
  // A second box (the position or the exit save) would hold the end.
  EXPECT_TRUE(run.WaitExit(kExitWaitMs)) << "told a second time?";
  ASSERT_EQ(::chmod(ConfigFile(home).c_str(), 0600), 0);
  EXPECT_EQ(ReadConfig(home), kept);
}

// No configuration file yet (its folder exists): the defaults, and at the end (the question
// answered yes) the file is made with the position and the engine state.
TEST_F(WindowPlacementGuiTest, MissingConfigurationIsMade) {
  StartScreen("1280x1024x24");
  const std::string home = MakeTestDir("first-start");
  NullDefaultDevice(home);
  std::filesystem::create_directories(home + "/Morlix");  // the folder, not the file
  TProgramRun run;
  const std::string question = EndAndAwait(run, home, "Warning");
  ASSERT_FALSE(question.empty());
  ASSERT_EQ(RunX("xdotool windowfocus --sync " + question + " key Return"), 0);
  ASSERT_TRUE(run.WaitExit(kExitWaitMs));
  EXPECT_EQ(run.ExitCode(), 0) << run.ErrorText();
  TMemIniFile ini(ConfigFile(home));
  EXPECT_TRUE(ini.ValueExists("EditorForm", "Left"));
  EXPECT_TRUE(ini.ValueExists("Data", "Data1"));
}

// A configuration that cannot be written (file and folder read-only): the
// failure is shown once in the error box when the window is closed, the
// program ends with 1, and the old file stays as it was.
TEST_F(WindowPlacementGuiTest, FailedSaveIsShownBeforeTheWindowGoes) {
  StartScreen("1280x1024x24");
  const std::string home = MakeTestDir("read-only");
  WriteConfig(home, kAudio);
  ASSERT_EQ(::chmod(ConfigFile(home).c_str(), 0444), 0);
  ASSERT_EQ(::chmod((home + "/Morlix").c_str(), 0555), 0);
  TProgramRun run;
  run.EnforcePermissions = true;
  const std::string box = EndAndAwait(run, home, "^Error$");
  ASSERT_FALSE(box.empty());
  TScreenshot shot;
  EXPECT_TRUE(TakeScreenshot(shot, ScreenshotName("failed-save.png")));
  ASSERT_EQ(RunX("xdotool windowfocus --sync " + box + " key Return"), 0);
  EXPECT_TRUE(run.WaitExit(kExitWaitMs)) << "a second box?";
  EXPECT_EQ(run.ExitCode(), 1);
  ::chmod((home + "/Morlix").c_str(), 0755);
  EXPECT_EQ(ReadConfig(home), kAudio);
}

}  // namespace
