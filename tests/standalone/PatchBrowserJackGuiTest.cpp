// The delivered program's patch browser on a private X server and a
// private JACK dummy server: the Browser button shows the shipped patches,
// and a click on another one changes what the program plays; Ctrl+click on
// an oscillator heading clears its sample, a middle click closes and opens
// its section.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "editor/EditorUnit.h"
#include "editor/PatchBrowser.h"
#include "embed/MorlixEmbed.h"
#include "engine/MultiUnit.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/platform/XvfbSupport.h"
#include "tests/standalone/JackGuiHelpers.h"
#include "tests/standalone/ProgramTestSupport.h"
#include "tests/support/TestHome.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/InterfaceUnit.h"

namespace {

const char* const kClient = "MorlixBrowserUnderTest";

// Where the controls lie in the editor window: the same pages built in this
// process on the headless back end (the layout is metrics only, no text
// measuring), read as form coordinates of the controls' centres.
struct TLayout {
  TPoint Browser;
  std::vector<TPoint> Names;  // the name buttons in page-position order
  TPoint Page0;               // the first page button
  TRect Osc1;                 // the heading of oscillator 1
  TRect Osc1Rows;             // the rows of its section below the heading row
};

TPoint Centre(TControl* control) {
  const TPoint p = control->FormOffset();
  return TPoint{p.X + control->Width / 2, p.Y + control->Height / 2};
}

TLayout EditorLayout() {
  TLayout layout;
  WithProbeEditor([&](TEditorForm& form) {
    layout.Browser = Centre(form.BrowseButton);
    layout.Page0 = Centre(form.PageButtons[0]);
    const XSection* osc = form.OscSections[1];
    const TPoint at = osc->FormOffset();
    layout.Osc1 = Bounds(at.X, at.Y, osc->Width, osc->Height);
    layout.Osc1Rows = Bounds(at.X, at.Y + osc->Height + 2 * ButtonHeight, ColumnWidth, 100);
    for (int c = 0; c < BrowserColumns; ++c)
      for (int r = 0; r < BrowserRows; ++r)
        if (XBrowseButton* b = form.BrowseButtons[r][c]) layout.Names.push_back(Centre(b));
  });
  return layout;
}

// The screen position of the window's client area (no window manager
// runs, so the window has no frame).
TPoint WindowOrigin(const std::string& window) {
  TPoint p;
  const std::string out = CaptureX("xdotool getwindowgeometry --shell " + window);
  const size_t x = out.find("X="), y = out.find("Y=");
  if (x != std::string::npos) p.X = std::atoi(out.c_str() + x + 2);
  if (y != std::string::npos) p.Y = std::atoi(out.c_str() + y + 2);
  return p;
}

// The pixels of a rectangle of form coordinates, row by row.
std::vector<uint32_t> Pixels(const TScreenshot& shot, TPoint origin, const TRect& r) {
  std::vector<uint32_t> out;
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x) out.push_back(shot.Pixel(origin.X + x, origin.Y + y));
  return out;
}

size_t Colours(const std::vector<uint32_t>& pixels) {
  std::vector<uint32_t> v = pixels;
  std::sort(v.begin(), v.end());
  return size_t(std::unique(v.begin(), v.end()) - v.begin());
}

// The colour inside a name button near its left end, clear of the caption.
uint32_t Fill(const TScreenshot& shot, TPoint origin, TPoint centre) {
  return shot.Pixel(origin.X + centre.X - ColumnWidth / 2 + 4, origin.Y + centre.Y);
}

// Screenshots go to MORLIX_SCREENSHOT_DIR when it is set (to be looked at),
// else to the test's own folder.
std::string ShotName(const std::string& name) {
  const char* keep = std::getenv("MORLIX_SCREENSHOT_DIR");
  const std::string png = (keep && keep[0] ? std::string(keep) : MakeTestDir("browser-shot")) + "/" + name;
  std::printf("screenshot: %s\n", png.c_str());
  return png;
}

bool WaitForPort(jack_client_t* client, const std::string& name, int ms, TProgramRun& run) {
  for (int i = 0; i < ms; i += 10) {
    if (jack_port_by_name(client, name.c_str())) return true;
    if (run.WaitExit(0)) return false;
    SleepMs(10);
  }
  return false;
}

class PatchBrowserJackGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!Xvfb.Start(error)) GTEST_SKIP() << "no private X server: " << error;
    ASSERT_TRUE(Jack.Start());
  }

  // Plays a note for a second and measures what came from output 1.  A
  // program still starting on a loaded machine may miss the first notes:
  // the note is played again (up to five times) until it sounds.
  // Waits (up to ms) until the output is quiet: what the last note left
  // ringing (a note that began late, behind a patch load) is not measured
  // as the next one's sound.
  bool WaitQuiet(TJackTestClient& tester, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 300) {
      tester.StartRecording();
      SleepMs(300);
      if (SoundFigures(tester.Recorded(0)).Rms < 1e-4) return true;
    }
    return false;
  }
  TSoundFigures PlayNote(TJackTestClient& tester, int attempts = 5) {
    TSoundFigures figures;
    for (int attempt = 0; attempt < attempts && figures.Rms < 0.001; ++attempt) {
      tester.SendMidi(0x90, 57, 100);
      SleepMs(300);
      tester.StartRecording();
      SleepMs(1000);
      figures = SoundFigures(tester.Recorded(0));
      tester.SendMidi(0x80, 57, 0);
      SleepMs(1500);
    }
    return figures;
  }

  // A click of the button (1 left, 2 middle) with the xdotool key names
  // held ("ctrl"; empty: none).
  void Click(const std::string& window, TPoint at, int button = 1, const std::string& held = "") {
    const std::string down = held.empty() ? "" : " keydown " + held;
    const std::string up = held.empty() ? "" : " keyup " + held;
    ASSERT_EQ(RunX("xdotool mousemove --window " + window + " " + std::to_string(at.X) + " " +
                   std::to_string(at.Y) + down + " click " + std::to_string(button) + up),
              0);
    SleepMs(500);
  }

  TPrivateXvfb Xvfb;
  TJackServer Jack;
};

TEST_F(PatchBrowserJackGuiTest, BrowserShowsTheShippedPatchesAndAClickChangesTheSound) {
  const TLayout layout = EditorLayout();
  ASSERT_EQ(layout.Names.size(), size_t(BrowserPageSize));

  const std::string home = MakeTestDir("browser-gui");
  WriteConfig(home, "[Audio]\r\nDriver=Jack\r\nWarmUp=50\r\n[Jack]\r\nClientName=" + std::string(kClient) +
                        "\r\n[Editor]\r\nAutoConfigSave=-1\r\nAutoPatchSave=-1\r\n");
  TJackTestClient tester;
  ASSERT_TRUE(tester.Open());
  TProgramRun run;
  run.Display = Xvfb.Display();
  ASSERT_TRUE(run.Start(home));
  const std::string us = kClient;
  if (!WaitForPort(tester.Client(), us + ":Output1", 15000, run)) {
    run.WaitExit(2000);
    if (run.NoEngine()) GTEST_SKIP() << "the synthesizer engine is not part of this build";
    FAIL() << run.ErrorText();
  }
  ASSERT_TRUE(WaitForPort(tester.Client(), us + ":MIDI Input", 2000, run));
  for (const auto& [from, to] : {std::pair<std::string, std::string>{tester.PortName("midi_out"), us + ":MIDI Input"},
                                 std::pair<std::string, std::string>{us + ":Output1", tester.PortName("in_1")}}) {
    bool linked = false;
    for (int i = 0; i < 300 && !linked; ++i) {
      linked = tester.Connect(from, to);
      if (!linked) SleepMs(10);
    }
    ASSERT_TRUE(linked) << from << " -> " << to;
  }
  const std::string window = WaitForWindow("Morlix");
  ASSERT_FALSE(window.empty()) << run.ErrorText();
  SleepMs(500);

  const TSoundFigures before = PlayNote(tester);
  ASSERT_GT(before.Rms, 0.001) << run.ErrorText();

  // The shipped folder, sorted: Morlix, Pluck Sample, Round Bass, Saw Lead,
  // Warm Pad; the current patch (Morlix) is drawn down.  "Saw Lead" is the
  // fourth name.
  Click(window, layout.Browser);
  const TPoint origin = WindowOrigin(window);
  TScreenshot shot;
  ASSERT_TRUE(TakeScreenshot(shot, ShotName("patch-browser.png")));
  const uint32_t downFill = Fill(shot, origin, layout.Names[0]);
  const uint32_t upFill = Fill(shot, origin, layout.Names[3]);
  EXPECT_NE(downFill, upFill);
  EXPECT_EQ(Fill(shot, origin, layout.Names[1]), upFill);

  Click(window, layout.Names[3]);
  ASSERT_TRUE(TakeScreenshot(shot, ShotName("patch-browser-loaded.png")));
  EXPECT_EQ(Fill(shot, origin, layout.Names[0]), upFill);
  EXPECT_EQ(Fill(shot, origin, layout.Names[3]), downFill);
  const TSoundFigures after = PlayNote(tester);
  ASSERT_GT(after.Rms, 0.001) << run.ErrorText();
  std::printf("before: rms %.4f brightness %.4f; after: rms %.4f brightness %.4f\n", before.Rms,
              before.Brightness, after.Rms, after.Brightness);
  const double levelChange = std::fabs(std::log(after.Rms / before.Rms));
  const double brightnessChange = std::fabs(std::log(after.Brightness / before.Brightness));
  EXPECT_GT(std::max(levelChange, brightnessChange), std::log(1.2)) << "the sound stayed the same";

  // Oscillator 1's heading: " Osc #1" for Saw Lead, " *Osc #1" once
  // "Pluck Sample" (the second name) is loaded; Ctrl+click on it clears the
  // sample, and the heading reads " Osc #1" again.
  const TPoint osc1 = TPoint{layout.Osc1.Left + layout.Osc1.Width() / 2, layout.Osc1.Top + layout.Osc1.Height() / 2};
  Click(window, layout.Page0);
  ASSERT_TRUE(TakeScreenshot(shot, ShotName("osc1-without-sample.png")));
  const std::vector<uint32_t> plainHeading = Pixels(shot, origin, layout.Osc1);
  Click(window, layout.Browser);
  Click(window, layout.Names[1]);
  const TSoundFigures sampled = PlayNote(tester);
  Click(window, layout.Page0);
  ASSERT_TRUE(TakeScreenshot(shot, ShotName("osc1-pluck-sample.png")));
  EXPECT_NE(Pixels(shot, origin, layout.Osc1), plainHeading) << "the sample's mark is missing";
  Click(window, osc1, 1, "ctrl");
  ASSERT_TRUE(TakeScreenshot(shot, ShotName("osc1-sample-cleared.png")));
  EXPECT_EQ(Pixels(shot, origin, layout.Osc1), plainHeading) << "the heading still marks a sample";
  const std::vector<uint32_t> openRows = Pixels(shot, origin, layout.Osc1Rows);
  // The patch plays nothing but its sample: without it the note is silent.
  EXPECT_TRUE(WaitQuiet(tester)) << "the sampled note went on sounding";
  const TSoundFigures cleared = PlayNote(tester, 1);
  std::printf("sampled: rms %.4f; cleared: rms %.4f\n", sampled.Rms, cleared.Rms);
  EXPECT_GT(sampled.Rms, 0.001);
  // A sample left in place sounds as loud as before; without it a faint
  // rest stays (up to a tenth of the sampled level on a slow machine, where
  // the sampled note's recording caught less of its attack).
  EXPECT_LT(cleared.Rms, sampled.Rms / 4) << "clearing the sample left the sound as it was";

  // A middle click on the heading closes its section (its rows are gone)
  // and a second one opens it again.
  Click(window, osc1, 2);
  ASSERT_TRUE(TakeScreenshot(shot, ShotName("osc1-section-closed.png")));
  EXPECT_GT(Colours(openRows), 4u);
  EXPECT_EQ(Colours(Pixels(shot, origin, layout.Osc1Rows)), 1u) << "the section's rows are still shown";
  EXPECT_EQ(Pixels(shot, origin, layout.Osc1), plainHeading);
  SleepMs(500);  // not a double click
  Click(window, osc1, 2);
  ASSERT_TRUE(TakeScreenshot(shot, ShotName("osc1-section-opened.png")));
  EXPECT_EQ(Pixels(shot, origin, layout.Osc1Rows), openRows) << "the section did not open again";

  ASSERT_TRUE(run.Signal(SIGTERM));
  ASSERT_TRUE(run.WaitExit(10000));
  EXPECT_EQ(run.ExitCode(), 0) << run.ErrorText();
}

}  // namespace
