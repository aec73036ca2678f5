// The plug-in window on a private X server with the GTK back end: the
// test plug-in's editor drawn inside a native child window of the form
// (checked on a screenshot), double-clicks that close and reopen it, and
// whole runs with real plug-ins.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "audio/AudioUnit.h"
#include "common/CommonUnit.h"
#include "common/IniFile.h"
#include "platform/gtk/GtkPlatform.h"
#include "tests/host/HostTestSupport.h"
#include "tests/platform/GtkXvfbEnvironment.h"
#include "tests/platform/XvfbSupport.h"
#include "tests/support/TestHome.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TGtkXvfbEnvironment);

void Pump(int ms) { PumpMessages(ms); }

bool IsRed(uint32_t c) {
  return (c & 0xFF) > 200 && ((c >> 8) & 0xFF) < 50 && ((c >> 16) & 0xFF) < 50;
}

// Pumps until the log has a line with the prefix (up to 3 s).
bool WaitForLog(const std::string& prefix, int start) {
  for (int i = 0; i < 300; ++i) {
    if (FindLogLine(PluginLog(), prefix, start) >= 0) return true;
    Pump(10);
  }
  return false;
}

TEST(HostWindow, EditorInsideTheWindowAndDoubleClicks) {
  ResetPluginLog();
  ResetHostErrors();
  TPluginLibrary library;
  ASSERT_EQ(library.Load(HOST_TEST_SYNTH), "");
  XSynthesizer synth("Brenvil", nullptr);
  synth.AttachEffect(library.Effect);
  synth.Dispatch(effOpen);
  std::unique_ptr<TPluginForm> form(CreatePluginWindow(synth, 100, 60));
  EXPECT_EQ(form->Caption(), "Test Synth by Test Vendor");
  EXPECT_EQ(form->Width, 400);
  EXPECT_EQ(form->Height, 300);
  EXPECT_NE(form->EditorParent, 0u);
  EXPECT_GE(FindLogLine(PluginLog(), "14 editopen window"), 0);
  Pump(500);

  const char* binary = std::getenv("MORLIX_BINARY_DIR");
  const std::string png = std::string(binary ? binary : TestHomeDir().c_str()) + "/host-editor.png";
  TScreenshot shot;
  ASSERT_TRUE(TakeScreenshot(shot, png));
  // The editor fills the client area at (100, 60) .. (500, 360).
  EXPECT_TRUE(IsRed(shot.Pixel(300, 200))) << std::hex << shot.Pixel(300, 200);
  EXPECT_TRUE(IsRed(shot.Pixel(102, 62)));
  EXPECT_TRUE(IsRed(shot.Pixel(497, 357)));
  EXPECT_FALSE(IsRed(shot.Pixel(90, 200)));
  EXPECT_FALSE(IsRed(shot.Pixel(510, 200)));

  // A real double-click on the window closes the editor; the next one opens
  // it again.
  const int before = int(PluginLog().size());
  RunX("xdotool mousemove 300 200 click --repeat 2 --delay 80 1");
  ASSERT_TRUE(WaitForLog("15 ", before)) << "no effEditClose after a double-click";
  EXPECT_TRUE(form->EditorClosed);
  Pump(300);
  ASSERT_TRUE(TakeScreenshot(shot, ""));
  EXPECT_FALSE(IsRed(shot.Pixel(300, 200)));
  const int closedAt = int(PluginLog().size());
  RunX("xdotool mousemove 300 200 click --repeat 2 --delay 80 1");
  ASSERT_TRUE(WaitForLog("14 editopen window", closedAt));
  EXPECT_FALSE(form->EditorClosed);
  Pump(300);
  ASSERT_TRUE(TakeScreenshot(shot, ""));
  EXPECT_TRUE(IsRed(shot.Pixel(300, 200)));

  // Closing the window ends the main loop.
  AudioStopFlag.store(0);
  form->Close();
  EXPECT_EQ(AudioStopFlag.load(), 1);
  AudioStopFlag.store(0);
  form->CloseEditor();
  synth.Dispatch(effClose);
  form.reset();
  synth.AttachEffect(nullptr);
  library.Unload();
  const auto log = PluginLog();
  EXPECT_GE(FindLogLine(log, "15 ", closedAt + 1), 0);
  EXPECT_TRUE(HostErrors.empty());
}

// A whole run: the window is closed shortly after it came up; the next run
// places it where it was.
// The first run of a plug-in that keeps chunks asks the save question; it
// is answered Yes with xdotool, and the second run does not ask.
void RunTwice(const std::string& plugin, const std::string& base, int width, int height,
              bool chunks) {
  alarm(120);
  ResetHostErrors();
  RemoveUserIni();
  WriteUserIni("[Audio]\r\nDriver=ALSA\r\nDevice=null\r\n[" + base +
               ".Form]\r\nLeft=200\r\nTop=150\r\n");
  for (int run = 0; run < 2; ++run) {
    XSynthesizer synth("Brenvil", std::make_unique<XEditor>());
    static int w, h;
    w = h = 0;
    std::atomic<bool> asked{false};
    std::thread answer;
    if (chunks && run == 0)
      answer = std::thread([&asked] {
        for (int i = 0; i < 200 && !asked.load(); ++i) {
          const std::string out =
              CaptureX("xdotool search --onlyvisible --name '^Warning$' 2>/dev/null");
          if (out.find('\n') != std::string::npos && out.find('\n') > 0) {
            asked.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            RunX("xdotool windowfocus --sync " + out.substr(0, out.find('\n')) +
                 " 2>/dev/null; xdotool key alt+y");
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      });
    EXPECT_EQ(RunHostAndClose(synth, plugin, 800,
                              [] {
                                if (PluginForm) {
                                  w = PluginForm->Width;
                                  h = PluginForm->Height;
                                }
                              }),
              THostResult::hrRan);
    if (answer.joinable()) answer.join();
    EXPECT_EQ(asked.load(), chunks && run == 0) << plugin << " run " << run;
    EXPECT_EQ(w, width) << plugin;
    EXPECT_EQ(h, height) << plugin;
    TMemIniFile file(UserIniPath());
    EXPECT_EQ(file.ReadInteger(base + ".Form", "Left", -1), 200) << plugin;
    EXPECT_EQ(file.ReadInteger(base + ".Form", "Top", -1), 150) << plugin;
    EXPECT_EQ(file.SectionExists(base + ".Data"), chunks) << plugin;
  }
  alarm(0);
  EXPECT_TRUE(HostErrors.empty()) << HostErrors.front();
}

TEST(HostWindow, KarsWithoutEditorKeepsTheDesignSize) {
  if (MORLIX_BITS != 64) GTEST_SKIP() << "Kars is x86-64 only";
  RunTwice("/usr/lib/vst/Kars-vst.so", "Kars-vst", 320, 240, false);
}

TEST(HostWindow, TestPluginRunsWithItsEditor) {
  ResetPluginLog();
  RunTwice(HOST_TEST_SYNTH, "HostTestSynth", 400, 300, true);
  const auto log = PluginLog();
  const int open = FindLogLine(log, "14 editopen window");
  ASSERT_GE(open, 0);
  const int suspend = FindLogLine(log, "12 0 0", open);
  const int editClose = FindLogLine(log, "15 ", open);
  const int close = FindLogLine(log, "1 0 0", open);
  EXPECT_LT(suspend, editClose);
  EXPECT_LT(editClose, close);
  // The second run restored the chunk stored by the first before its rate.
  const int second = FindLogLine(log, "entry", open);
  ASSERT_GE(second, 0);
  EXPECT_GE(FindLogLine(log, "24 0 13 initial-state", second), 0);
}

// amsynth's editor is built on GTK 2, which cannot live beside our GTK 3:
// the window comes up without it, and sound and chunk are kept.
TEST(HostWindow, AmsynthRunsAndKeepsItsChunk) {
  if (MORLIX_BITS != 64) GTEST_SKIP() << "amsynth's plug-in is x86-64 only";
  TPluginLibrary library;
  ASSERT_EQ(library.Load("/usr/lib/vst/amsynth_vst.so"), "");
  const bool chunks = (library.Effect->flags & effFlagsProgramChunks) != 0;
  library.Effect->dispatcher(library.Effect, effClose, 0, 0, nullptr, 0);
  library.Unload();
  RunTwice("/usr/lib/vst/amsynth_vst.so", "amsynth_vst", 320, 240, chunks);
}

}  // namespace
