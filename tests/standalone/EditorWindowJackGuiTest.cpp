// The delivered program's editor window on a private X server, its sound on
// a private JACK dummy server: the window is the main window, centred, of
// the editor's size; each page button shows its page; Init, a dragged
// filter cutoff, Randomize, Load and a value typed into the calculator
// change what is heard; Save and Load go through the GTK file dialogs (F2
// again after a cancelled save dialog opens it again); closing the window
// ends the program with the exit save.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "common/CommonUnit.h"
#include "common/IniFile.h"
#include "editor/EditorUnit.h"
#include "embed/MorlixEmbed.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/platform/XvfbSupport.h"
#include "tests/standalone/JackGuiHelpers.h"
#include "tests/support/TestHome.h"
#include "toolkit/EditorSettings.h"

namespace {

const char* const kClient = "MorlixEditorUnderTest";

// Where the controls lie: the same editor built in this process on the
// headless back end (the layout is metrics only), as form coordinates.
struct TLayout {
  int Width = 0;
  int Height = 0;
  TPoint Pages[4];
  TPoint Init;
  TRect Cutoff;       // the first filter's cutoff slider
  TRect CutoffValue;  // its value display
};

TPoint Centre(TControl* control) {
  const TPoint p = control->FormOffset();
  return TPoint{p.X + control->Width / 2, p.Y + control->Height / 2};
}

TLayout EditorLayout() {
  TLayout layout;
  EditorUnitInit();
  EditorClass = CreateEditor;
  TMorlixHandle handle = EmbedCreate("MorlixLayoutProbe");
  EditorClass = nullptr;
  if (!handle) return layout;
  auto* editor = dynamic_cast<XEditor*>(static_cast<XSynthesizer*>(handle)->Editor);
  if (editor) {
    TEditorForm* form = editor->EditorForm();
    layout.Width = editor->XInterface::Rect.right;
    layout.Height = editor->XInterface::Rect.bottom;
    for (int i = 0; i < 4; ++i) layout.Pages[i] = Centre(form->PageButtons[size_t(i)]);
    layout.Init = Centre(form->InitButton);
    if (auto* cutoff = dynamic_cast<XParamSlider*>(editor->FindParameter("Filter1.Cutoff"))) {
      const TPoint at = cutoff->Slider->FormOffset();
      layout.Cutoff = Bounds(at.X, at.Y, cutoff->Slider->Width, cutoff->Slider->Height);
      const TPoint text = cutoff->ValueText->FormOffset();
      layout.CutoffValue = Bounds(text.X, text.Y, cutoff->ValueText->Width, cutoff->ValueText->Height);
    }
  }
  EmbedClose(handle);
  return layout;
}

class EditorWindowJackGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!Xvfb.Start(error)) GTEST_SKIP() << "no private X server: " << error;
    ASSERT_TRUE(Jack.Start());
  }

  // Plays a note for a second and returns the figures of output 1.
  TSoundFigures PlayNote() {
    Tester.SendMidi(0x90, 57, 100);
    SleepMs(300);
    Tester.StartRecording();
    SleepMs(1000);
    const TSoundFigures f = SoundFigures(Tester.Recorded(0));
    Tester.SendMidi(0x80, 57, 0);
    SleepMs(1500);
    std::printf("rms %.4f brightness %.4f\n", f.Rms, f.Brightness);
    return f;
  }

  void Click(TPoint at) {
    ASSERT_EQ(RunX("xdotool mousemove --window " + Window + " " + std::to_string(at.X) + " " +
                   std::to_string(at.Y) + " click 1"),
              0);
    SleepMs(500);
  }
  void Keys(const std::string& keys, const std::string& window) {
    ASSERT_EQ(RunX("xdotool windowfocus --sync " + window + " key --delay 80 " + keys), 0);
    SleepMs(400);
  }
  // Waits for a dialog window, focuses it, types text and confirms.
  void AnswerFileDialog(const std::string& title, const std::string& text) {
    const std::string dialog = WaitForWindow(title);
    ASSERT_FALSE(dialog.empty()) << title;
    SleepMs(800);
    ASSERT_TRUE(TypeIntoField(dialog, text)) << title << ": the text did not arrive";
    EXPECT_TRUE(AnswerDialog(dialog)) << title << ": the dialog did not take the answer";
    SleepMs(800);
  }
  void Shot(const std::string& name) {
    TScreenshot shot;
    EXPECT_TRUE(TakeScreenshot(shot, ScreenshotName(name)));
  }

  TPrivateXvfb Xvfb;
  TJackServer Jack;
  TJackTestClient Tester;
  TProgramRun Run;
  std::string Window;
};

TEST_F(EditorWindowJackGuiTest, WindowPagesPatchActionsAndClose) {
  const TLayout layout = EditorLayout();
  ASSERT_GT(layout.Width, 0);
  ASSERT_GT(layout.Cutoff.Width(), 10);

  const std::string home = MakeTestDir("editor-gui");
  const std::string patches = MakeTestDir("editor-gui-patches");
  WriteConfig(home, "[Audio]\r\nDriver=Jack\r\nWarmUp=50\r\n[Jack]\r\nClientName=" + std::string(kClient) +
                        "\r\n[Editor]\r\nAutoConfigSave=1\r\nAutoPatchSave=-1\r\nShortcuts=1\r\n");
  ASSERT_TRUE(Tester.Open());
  Run.Display = Xvfb.Display();
  ASSERT_TRUE(Run.Start(home));
  const std::string us = kClient;
  if (!WaitForJackPort(Tester.Client(), us + ":Output1", 15000, Run)) {
    Run.WaitExit(2000);
    if (Run.NoEngine()) GTEST_SKIP() << "the synthesizer engine is not part of this build";
    FAIL() << Run.ErrorText();
  }
  ASSERT_TRUE(WaitForJackPort(Tester.Client(), us + ":MIDI Input", 2000, Run));
  for (const auto& [from, to] : {std::pair<std::string, std::string>{Tester.PortName("midi_out"), us + ":MIDI Input"},
                                 std::pair<std::string, std::string>{us + ":Output1", Tester.PortName("in_1")}}) {
    bool linked = false;
    for (int i = 0; i < 300 && !linked; ++i) {
      linked = Tester.Connect(from, to);
      if (!linked) SleepMs(10);
    }
    ASSERT_TRUE(linked) << from << " -> " << to;
  }
  Window = WaitForWindow("Morlix");
  ASSERT_FALSE(Window.empty()) << Run.ErrorText();
  SleepMs(800);

  // The main window, centred on the 1280 x 1024 screen, of the editor's size.
  const TRect bounds = WindowBounds(Window);
  EXPECT_EQ(bounds.Width(), layout.Width);
  EXPECT_EQ(bounds.Height(), layout.Height);
  EXPECT_EQ(bounds.Left, (1280 - layout.Width) / 2);
  EXPECT_EQ(bounds.Top, (1024 - layout.Height) / 2);

  // Every page, by its button.
  for (int page : {1, 2, 3, 0}) {
    Click(layout.Pages[page]);
    Shot("editor-page-" + std::to_string(page) + ".png");
  }

  const TSoundFigures shipped = PlayNote();
  ASSERT_GT(shipped.Rms, 0.001) << Run.ErrorText();

  // Init (confirmed with Return: "Yes" is the default answer).
  Click(layout.Init);
  const std::string question = WaitForWindow("Warning");
  ASSERT_FALSE(question.empty());
  SleepMs(500);
  Keys("Return", question);
  const TSoundFigures initial = PlayNote();
  EXPECT_GT(SoundChange(shipped, initial), std::log(1.2)) << "Init left the sound as it was";

  // The first filter's cutoff dragged to a tenth of its slider: darker.
  Click(layout.Pages[1]);
  const int y = layout.Cutoff.Top + layout.Cutoff.Height() / 2;
  const int x0 = layout.Cutoff.Right - 3, x1 = layout.Cutoff.Left + layout.Cutoff.Width() / 10;
  ASSERT_EQ(RunX("xdotool mousemove --window " + Window + " " + std::to_string(x0) + " " + std::to_string(y) +
                 " mousedown 1 mousemove --window " + Window + " " + std::to_string((x0 + x1) / 2) + " " +
                 std::to_string(y) + " mousemove --window " + Window + " " + std::to_string(x1) + " " +
                 std::to_string(y) + " mouseup 1"),
            0);
  SleepMs(500);
  Shot("editor-cutoff-dragged.png");
  const TSoundFigures dark = PlayNote();
  EXPECT_LT(dark.Brightness, initial.Brightness / 1.2) << "the dragged cutoff did not darken the sound";

  // F2 opens the save dialog of the initialized patch; cancelled, F2 again
  // opens it again (its release went to the dialog), and the patch is saved.
  Keys("F2", Window);
  const std::string cancelled = WaitForWindow("Save Patch");
  ASSERT_FALSE(cancelled.empty());
  SleepMs(800);
  Keys("Escape", cancelled);
  SleepMs(500);
  const std::string saved = patches + "/Dark.nv";
  Keys("F2", Window);
  AnswerFileDialog("Save Patch", saved);
  ASSERT_TRUE(FileExists(saved)) << Run.ErrorText();
  {
    TMemIniFile patch(saved);
    double cutoff = -1;
    EXPECT_TRUE(TryStrToFloat(patch.ReadString("Filter.1", "FilterCutoff", ""), cutoff));
    std::printf("saved cutoff %.3f\n", cutoff);
    EXPECT_GE(cutoff, 0.0);
    EXPECT_LT(cutoff, 12543.0 / 4);
  }

  // F3: the saved patch comes back through the open dialog, now with a
  // randomizer range for the cutoff.
  std::string text;
  ASSERT_TRUE(ReadFileText(saved, text));
  SaveTextFile(saved, text + "[Randomizer]\r\nFilter1.Cutoff=6000/12000\r\n");
  Keys("F3", Window);
  AnswerFileDialog("Load Patch", saved);
  const TSoundFigures loaded = PlayNote();
  EXPECT_LT(SoundChange(dark, loaded), std::log(1.15)) << "the loaded patch sounds unlike the saved one";

  // Shift+F9 randomizes: the cutoff is drawn inside its range.
  Keys("shift+F9", Window);
  const TSoundFigures random = PlayNote();
  EXPECT_GT(random.Brightness, loaded.Brightness * 1.2) << "Randomize left the sound as it was";
  Shot("editor-randomized.png");

  // A click on the cutoff's value opens the calculator beside it (its
  // top-left corner on the value's top-right one); 300 and Enter write
  // the value: darker.
  Click(TPoint{layout.CutoffValue.Left + layout.CutoffValue.Width() / 2,
               layout.CutoffValue.Top + layout.CutoffValue.Height() / 2});
  const std::string calculator = WaitForWindow("^Calculator$");
  ASSERT_FALSE(calculator.empty()) << "no calculator";
  SleepMs(500);
  const TRect calc = WindowBounds(calculator);
  EXPECT_EQ(calc.Left, bounds.Left + layout.CutoffValue.Right - 1);
  EXPECT_EQ(calc.Top, bounds.Top + layout.CutoffValue.Top - 1);
  Shot("editor-calculator.png");
  ASSERT_EQ(RunX("xdotool windowfocus --sync " + calculator + " type --delay 80 300"), 0);
  Keys("Return", calculator);
  const TSoundFigures calculated = PlayNote();
  EXPECT_LT(calculated.Brightness, random.Brightness / 1.2) << "the calculator's value did not darken the sound";

  // Closing the window ends the program with the exit save.
  ASSERT_TRUE(RequestWindowClose(Window));
  ASSERT_TRUE(Run.WaitExit(15000)) << Run.ErrorText();
  EXPECT_EQ(Run.ExitCode(), 0) << Run.ErrorText();
  EXPECT_NE(ReadConfig(home).find("[Data]"), std::string::npos);
}

// Settings that overflow or cannot be drawn still give the editor on the
// screen, with readable text, and one message naming them.
TEST_F(EditorWindowJackGuiTest, ExtremeEditorSettingsGiveAWindowOnTheScreen) {
  const char* const cases[] = {"Scale=2147483647\r\nFontSize=0", "Scale=1.5\r\nFontSize=100000"};
  int n = 0;
  for (const char* settings : cases) {
    SCOPED_TRACE(settings);
    const std::string home = MakeTestDir("editor-extreme");
    WriteConfig(home, "[Audio]\r\nDriver=Jack\r\nWarmUp=50\r\n[Jack]\r\nClientName=" + std::string(kClient) +
                          "\r\n[Editor]\r\nAutoConfigSave=-1\r\n" + settings + "\r\n");
    TProgramRun run;
    run.Display = Xvfb.Display();
    ASSERT_TRUE(run.Start(home));
    const std::string window = WaitForWindow("Morlix");
    if (window.empty()) {
      run.WaitExit(2000);
      if (run.NoEngine()) GTEST_SKIP() << "the synthesizer engine is not part of this build";
      FAIL() << run.ErrorText();
    }
    SleepMs(800);
    const TRect bounds = WindowBounds(window);
    EXPECT_GE(bounds.Left, 0);
    EXPECT_GE(bounds.Top, 0);
    EXPECT_LE(bounds.Right, 1280);
    EXPECT_LE(bounds.Bottom, 1024);
    EXPECT_GT(bounds.Width(), 600);
    Shot("editor-extreme-" + std::to_string(++n) + ".png");
    ASSERT_TRUE(RequestWindowClose(window));
    ASSERT_TRUE(run.WaitExit(15000)) << run.ErrorText();
    const std::string err = run.ErrorText();
    std::printf("%s", err.c_str());
    EXPECT_EQ(err.find("Warning:"), err.rfind("Warning:")) << err;  // one message
    for (const std::string& key : {std::string("Scale="), std::string("FontSize=")})
      EXPECT_NE(err.find("[Editor] " + key), std::string::npos) << err;
    SleepMs(500);
  }
}

}  // namespace
