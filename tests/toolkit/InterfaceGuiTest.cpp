// The editor base on a private Xvfb with the GTK back end: a synthetic
// two-page form embedded into a plain X11 parent window of the test and
// detached again (xwininfo shows the parent change), and ShowAt(-1, 100)
// centring the form on both axes.  Screenshots land in the build folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/platform/GtkXvfbEnvironment.h"
#include "tests/platform/XvfbSupport.h"
#include "tests/support/TestHome.h"
#include "tests/toolkit/InterfaceTestSupport.h"
#include "tests/toolkit/x11/X11Parent.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/ParamBinders.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TGtkXvfbEnvironment);

std::string Hex(uint64_t id) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(id));
  return text;
}

// xwininfo's "Parent window id" of a window.
uint64_t ParentOf(uint64_t window) {
  const std::string out = CaptureX("xwininfo -children -id " + Hex(window));
  const size_t at = out.find("Parent window id: ");
  if (at == std::string::npos) return 0;
  return std::strtoull(out.c_str() + at + 18, nullptr, 16);
}

uint64_t RootWindow() {
  const std::string out = CaptureX("xwininfo -root");
  const size_t at = out.find("Window id: ");
  return at == std::string::npos ? 0 : std::strtoull(out.c_str() + at + 11, nullptr, 16);
}

// Absolute upper-left corner of a window.
TPoint CornerOf(uint64_t window) {
  const std::string out = CaptureX("xwininfo -id " + Hex(window));
  TPoint p{-1, -1};
  size_t at = out.find("Absolute upper-left X:");
  if (at != std::string::npos) p.X = std::atoi(out.c_str() + at + 22);
  at = out.find("Absolute upper-left Y:");
  if (at != std::string::npos) p.Y = std::atoi(out.c_str() + at + 22);
  return p;
}

std::string ShotPath(const char* name) {
  const char* binary = std::getenv("MORLIX_BINARY_DIR");
  return std::string(binary ? binary : TestHomeDir().c_str()) + "/" + name;
}

struct alignas(16) TRecord {
  float Semi[4], Detune[4], Cutoff[4];
  int32_t Wave, Sync, Mode;
};

// Two pages of every kind of control, the second in the alternative layout.
void BuildSyntheticForm(TInterfaceForm& f, TRecord& r) {
  f.DataBase = reinterpret_cast<uint8_t*>(&r);
  f.SetPageCount(2);
  for (int page = 0; page < 2; ++page) {
    auto* box = new XScrollBox(&f);
    box->SetParent(f.PagesPanel);
    box->SetBounds(0, 0, 766, 560);
    box->Color = WindowColor;
    box->SetVisible(page == 0);
    f.Container = box;
    f.CurrentPage = page;
    for (int column = 0; column < 3; ++column) {
      f.CursorX = 4 + column * (ColumnWidth + 8);
      f.CursorY = 4;
      const std::string n = std::to_string(column + 1 + page * 3);
      f.AddSection("Osc #" + n, 0);
      f.AddButtonBeside(&r.Sync, "Sync");
      f.AddButtonWavetable(nullptr, "PitchExp");
      f.AddSingleIntSlider(&r.Semi[column], "Semitone", "", nullptr, -48, 48, -120, 120);
      f.AddSingleSlider(&r.Detune[column], "Detune", "", nullptr, -1, 1);
      f.AddSingleSliderBeside(&r.Cutoff[column], "Cutoff (Hz)", "", nullptr, 20, 20000);
      f.AddIntegerSliderWavetable(nullptr, "NoteLow", 0, 127);
      f.AddCombo(&r.Wave, "Wave", "Sine\rSaw\rSquare\rNoise");
      f.AddComboShared(&r.Mode, "Mode", "Poly\rMono");
      f.AddSingleSliderMulti(nullptr, "Spread", "", nullptr, 0, 1);
      f.MergeParamLists();
    }
  }
  f.CurrentPage = 0;
}

TEST(InterfaceGui, EmbedIntoForeignParentAndDetach) {
  UseTestIniPath("gui");
  TTestEffect effect;
  TTestInterface editor(&effect);
  TRecord record{};
  record.Wave = 1;
  BuildSyntheticForm(*editor.Form, record);
  const uint64_t parent = CreateX11Parent(40, 30, 800, 640);
  ASSERT_NE(parent, 0u);
  PumpMessages(100);

  editor.Open(reinterpret_cast<void*>(uintptr_t(parent)));
  EXPECT_TRUE(editor.IsOpen());
  EXPECT_EQ(editor.Form->BorderStyle, TBorderStyle::bsSingle);
  PumpMessages(400);
  const uint64_t self = editor.Form->Window().NativeWindow();
  ASSERT_NE(self, 0u);
  EXPECT_EQ(ParentOf(self), parent) << "the form sits in the foreign window";
  TScreenshot shot;
  ASSERT_TRUE(TakeScreenshot(shot, ShotPath("interface-embedded.png")));
  // The form covers the parent's client area from its corner: no grey of
  // the parent at (60, 50), the parent's grey beyond the form's width.
  EXPECT_NE(shot.Pixel(60, 50), 0x808080u);
  EXPECT_EQ(shot.Pixel(40 + 790, 30 + 630), 0x808080u);

  editor.Close();
  PumpMessages(300);
  EXPECT_FALSE(editor.IsOpen());
  EXPECT_EQ(ParentOf(self), RootWindow()) << "detached again";
  EXPECT_FALSE(editor.Form->IsShown());
  DestroyX11Parent(parent);
}

TEST(InterfaceGui, ShowAtCentresOnBothAxes) {
  UseTestIniPath("gui-centre");
  TTestEffect effect;
  TTestInterface editor(&effect);
  TRecord record{};
  BuildSyntheticForm(*editor.Form, record);
  editor.SetCaption();
  editor.ShowAt(-1, 100, false);
  PumpMessages(400);
  const TPoint screen = Platform().ScreenSize();
  EXPECT_EQ(editor.Rect.left, (screen.X - 766) / 2);
  EXPECT_EQ(editor.Rect.top, (screen.Y - 592) / 2);
  const TPoint corner = CornerOf(editor.Form->Window().NativeWindow());
  EXPECT_EQ(corner.X, (screen.X - 766) / 2);
  EXPECT_EQ(corner.Y, (screen.Y - 592) / 2);
  TScreenshot shot;
  ASSERT_TRUE(TakeScreenshot(shot, ShotPath("interface-centred.png")));
  // Switch the first page to the alternative layout for a second look.
  editor.Form->LayoutMode = 1;
  editor.Form->UpdatePageLayout(0);
  PumpMessages(300);
  ASSERT_TRUE(TakeScreenshot(shot, ShotPath("interface-alternative.png")));
  editor.Hide();
}

}  // namespace
