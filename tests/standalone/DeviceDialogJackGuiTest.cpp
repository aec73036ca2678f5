// The device dialog in the delivered programs on a private Xvfb, with
// PortAudio on a private JACK dummy server (its "system" device): the
// dialog comes up when a device key is missing or Reset=1, devices chosen
// with xdotool and OK are stored, Cancel (or a stop signal) keeps the
// configured devices; a double click on the editor's "Patch" heading asks
// for the dialog at the next start.  Screenshots land in the build folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "audio/DeviceUnit.h"
#include "common/CommonUnit.h"
#include "common/IniFile.h"
#include "editor/EditorUnit.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/platform/XvfbSupport.h"
#include "tests/standalone/JackGuiHelpers.h"
#include "tests/standalone/ProgramTestSupport.h"
#include "tests/support/TestHome.h"

namespace {

struct TSpot {
  int X = 0, Y = 0;
};
struct TDialogLayout {
  TSpot Output, Input, Oversample, Ok, Cancel;
  TRect OversampleRect;
};

TRect ClientRect(TControl* c) {
  TRect r = Bounds(c->Left, c->Top, c->Width, c->Height);
  for (TWinControl* p = c->Parent(); p && p->Parent(); p = p->Parent()) r = OffsetRect(r, p->Left, p->Top);
  return r;
}
TSpot Centre(TControl* c) {
  const TRect r = ClientRect(c);
  return TSpot{(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2};
}

// The dialog's layout, built here on the headless platform with the
// toolkit's defaults: the programs' own on a 1280 pixels wide screen.
TDialogLayout MeasureLayout() {
  TDeviceForm form(nullptr);
  return TDialogLayout{Centre(form.OutputCombo->Combo), Centre(form.InputCombo->Combo),
                       Centre(form.OversampleSwitch), Centre(form.OkButton), Centre(form.CancelButton),
                       ClientRect(form.OversampleSwitch)};
}

std::string ShotPath(const std::string& name) {
  const char* binary = std::getenv("MORLIX_BINARY_DIR");
  return std::string(binary ? binary : TestHomeDir().c_str()) + "/" + name;
}

struct TProgram {
  const char* Name;
  std::string (*Path)();
  const char* Folder;  // of the configuration file in the configuration home
  std::vector<std::string> Args;
};

std::vector<TProgram> Programs() {
  return {{"Morlix", ProgramPath, "Morlix", {}},
          {"Brenvil", HostProgramPath, "Brenvil", {HOST_TONE_SYNTH}}};
}

class DeviceDialogJackGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(Xvfb.Start(error)) << error;
    ASSERT_TRUE(Jack.Start());
    ASSERT_TRUE(Tester.Open());
  }
  std::string ConfigPath(const TProgram& p) const { return Home + "/" + p.Folder + "/" + p.Folder + ".ini"; }
  void Configure(const TProgram& p, const std::string& portSection) {
    Home = MakeTestDir(std::string("device-dialog-") + p.Name);
    ForceDirectories(Home + "/" + p.Folder);
    WriteFileAtomic(ConfigPath(p), "[Audio]\r\nDriver=PortAudio\r\nSampleRate=48000\r\nWarmUp=50\r\n"
                                   "[Editor]\r\nAutoConfigSave=-1\r\n[PortAudio]\r\n" + portSection);
  }
  // Starts the program and waits for its dialog; the window id, or empty
  // (the failure or the skip recorded) when none came.
  std::string StartWithDialog(TProgramRun& run, const TProgram& p) {
    run.Display = Xvfb.Display();
    EXPECT_TRUE(run.Start(Home, p.Args, p.Path()));
    std::string window;
    for (int i = 0; i < 3 && window.empty() && !run.WaitExit(0); ++i) window = WaitForWindow("^Devices$");
    if (window.empty()) {
      run.WaitExit(2000);
      if (run.NoEngine()) {
        [] { GTEST_SKIP() << "the synthesizer engine is not part of this build"; }();
        return window;
      }
      ADD_FAILURE() << "no device dialog: " << run.ErrorText();
    }
    return window;
  }
  static void Click(const std::string& window, TSpot spot) {
    EXPECT_EQ(RunX("xdotool mousemove --window " + window + " " + std::to_string(spot.X) + " " +
                   std::to_string(spot.Y) + " click 1"),
              0);
    SleepMs(300);
  }
  // Opens a combo's list and picks an item with the keyboard: the typed
  // start of its text, or Home (the first item), then Return.
  static void ChooseItem(const std::string& window, TSpot combo, const std::string& keys) {
    RunX("xdotool windowfocus --sync " + window);
    Click(window, combo);
    RunX(keys.empty() ? "xdotool key Home" : "xdotool type --delay 120 '" + keys + "'");
    RunX("xdotool key Return");
    SleepMs(300);
  }
  // True when PortAudio's output ports came on the JACK server.
  bool StreamRuns() {
    for (int i = 0; i < 1500; ++i) {
      if (PortAudioOutputPorts(Tester.Client()).size() == 2) return true;
      SleepMs(10);
    }
    return false;
  }
  void Stop(TProgramRun& run) {
    ASSERT_TRUE(run.Signal(SIGTERM));
    ASSERT_TRUE(run.WaitExit(10000));
    EXPECT_EQ(run.ExitCode(), 0) << run.ErrorText();
  }
  TPrivateXvfb Xvfb;
  TJackServer Jack;
  TJackTestClient Tester;
  std::string Home;
};

// A missing AudioDevice: the dialog; "system" chosen, Oversample switched
// on and OK: the choice is in the file and the stream plays on it.
TEST_F(DeviceDialogJackGuiTest, MissingKeyShowsDialogAndOkStores) {
  const TDialogLayout layout = MeasureLayout();
  for (const TProgram& p : Programs()) {
    SCOPED_TRACE(p.Name);
    Configure(p, "InputDevice=-\r\nMidiDevice=\r\n");
    TProgramRun run;
    const std::string window = StartWithDialog(run, p);
    if (window.empty()) return;
    const std::string name = std::string("device-dialog-") + p.Name;
    TScreenshot before, after;
    ASSERT_TRUE(TakeScreenshot(before, ShotPath(name + "-open.png")));
    ChooseItem(window, layout.Output, "system");
    Click(window, layout.Oversample);
    ASSERT_TRUE(TakeScreenshot(after, ShotPath(name + "-chosen.png")));
    // The switch looks pressed now.
    const std::string corner = CaptureX("xdotool getwindowgeometry --shell " + window);
    const std::size_t x = corner.find("X="), y = corner.find("Y=");
    ASSERT_TRUE(x != std::string::npos && y != std::string::npos) << corner;
    const TRect r = OffsetRect(layout.OversampleRect, std::atoi(corner.c_str() + x + 2),
                               std::atoi(corner.c_str() + y + 2));
    int changed = 0;
    for (int py = r.Top; py < r.Bottom; ++py)
      for (int px = r.Left; px < r.Right; ++px) changed += before.Pixel(px, py) != after.Pixel(px, py);
    EXPECT_GT(changed, 20);
    Click(window, layout.Ok);
    ASSERT_TRUE(StreamRuns()) << run.ErrorText();
    Stop(run);
    const TMemIniFile saved(ConfigPath(p));
    EXPECT_EQ(saved.ReadString("PortAudio", "AudioDevice", ""), "system");
    EXPECT_EQ(saved.ReadString("PortAudio", "InputDevice", ""), "-");
    EXPECT_EQ(saved.ReadString("PortAudio", "MidiDevice", ""), "-");
    EXPECT_EQ(saved.ReadInteger("Audio", "Oversample", 0), 1);
  }
}

// Reset=1: the dialog, and Reset is gone from the file at once; another
// device chosen, Oversample switched and Cancel: the configured device
// plays and the file keeps it.  The next start shows no dialog.
TEST_F(DeviceDialogJackGuiTest, ResetShowsDialogAndCancelRestores) {
  const TDialogLayout layout = MeasureLayout();
  const TProgram p = Programs()[0];
  Configure(p, "AudioDevice=system\r\nInputDevice=-\r\nMidiDevice=-\r\nReset=1\r\n");
  {
    TProgramRun run;
    const std::string window = StartWithDialog(run, p);
    if (window.empty()) return;
    EXPECT_FALSE(TMemIniFile(ConfigPath(p)).ValueExists("PortAudio", "Reset"));
    ChooseItem(window, layout.Output, "");
    ChooseItem(window, layout.Input, "system");
    Click(window, layout.Oversample);
    TScreenshot shot;
    ASSERT_TRUE(TakeScreenshot(shot, ShotPath("device-dialog-before-cancel.png")));
    Click(window, layout.Cancel);
    ASSERT_TRUE(StreamRuns()) << run.ErrorText();
    Stop(run);
  }
  const TMemIniFile saved(ConfigPath(p));
  EXPECT_EQ(saved.ReadString("PortAudio", "AudioDevice", ""), "system");
  EXPECT_EQ(saved.ReadString("PortAudio", "InputDevice", ""), "-");
  EXPECT_FALSE(saved.ValueExists("Audio", "Oversample"));
  EXPECT_FALSE(saved.ValueExists("PortAudio", "Reset"));

  TProgramRun again;
  again.Display = Xvfb.Display();
  ASSERT_TRUE(again.Start(Home, p.Args, p.Path()));
  ASSERT_TRUE(StreamRuns()) << again.ErrorText();
  EXPECT_EQ(CaptureX("xdotool search --onlyvisible --name '^Devices$' 2>/dev/null"), "");
  Stop(again);
}

// SIGTERM while the dialog is up: the dialog counts as cancelled (nothing
// of it is stored) and the program ends at once by its normal way out.
TEST_F(DeviceDialogJackGuiTest, SignalCancelsTheDialog) {
  for (const TProgram& p : Programs()) {
    SCOPED_TRACE(p.Name);
    Configure(p, "InputDevice=-\r\nMidiDevice=\r\n");
    TProgramRun run;
    if (StartWithDialog(run, p).empty()) return;
    SleepMs(300);
    ASSERT_TRUE(run.Signal(SIGTERM));
    ASSERT_TRUE(run.WaitExit(2000)) << "still running 2 s after the signal";
    EXPECT_EQ(run.ExitCode(), 0) << run.ErrorText();
    EXPECT_FALSE(TMemIniFile(ConfigPath(p)).ValueExists("PortAudio", "AudioDevice"));
  }
}

// While PortAudio plays, a single click on the "Patch" heading does
// nothing; a double click writes Reset=1 and says "Restart Morlix to
// configure devices!".  A stop signal then closes that box and the program
// ends normally, Reset kept for the next start.
TEST_F(DeviceDialogJackGuiTest, PatchHeadingDoubleClickAsksForTheDialog) {
  const TPoint heading = EditorControlCentre([](TEditorForm& form) -> TControl* { return form.PatchHeading; });
  if (heading.X < 0) GTEST_SKIP() << "the synthesizer engine is not part of this build";
  const TProgram p = Programs()[0];
  Configure(p, "AudioDevice=system\r\nInputDevice=-\r\nMidiDevice=-\r\n");
  TProgramRun run;
  run.Display = Xvfb.Display();
  ASSERT_TRUE(run.Start(Home, p.Args, p.Path()));
  ASSERT_TRUE(StreamRuns()) << run.ErrorText();
  const std::string window = WaitForWindow("^Morlix");
  ASSERT_FALSE(window.empty()) << run.ErrorText();
  SleepMs(500);
  Click(window, TSpot{heading.X, heading.Y});
  SleepMs(600);
  EXPECT_FALSE(TMemIniFile(ConfigPath(p)).ValueExists("PortAudio", "Reset"));
  ASSERT_EQ(RunX("xdotool mousemove --window " + window + " " + std::to_string(heading.X) + " " +
                 std::to_string(heading.Y) + " click --repeat 2 --delay 60 1"),
            0);
  const std::string box = WaitForWindow("^Information$");
  ASSERT_FALSE(box.empty()) << run.ErrorText();
  TScreenshot shot;
  EXPECT_TRUE(TakeScreenshot(shot, ShotPath("patch-heading-reset.png")));
  EXPECT_TRUE(TMemIniFile(ConfigPath(p)).ReadBool("PortAudio", "Reset", false));
  Stop(run);
  EXPECT_TRUE(TMemIniFile(ConfigPath(p)).ReadBool("PortAudio", "Reset", false));
}

}  // namespace
