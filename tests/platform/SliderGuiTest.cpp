// Slider binders in a GTK window on a private X server: a drag that leaves
// the window while the button is held, wheel notches routed by the page box
// to the slider under the pointer, and the painted bars on a screenshot.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/Controls.h"
#include "tests/platform/GtkXvfbEnvironment.h"
#include "tests/platform/XvfbSupport.h"
#include "tests/support/TestHome.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/ParamBinders.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TGtkXvfbEnvironment);

// Screen coordinates of a control's point (x, y) on a form at (fx, fy).
std::string ScreenAt(const TControl* c, int fx, int fy, int x, int y) {
  const TPoint p = c->FormOffset();
  return std::to_string(fx + p.X + x) + " " + std::to_string(fy + p.Y + y);
}

TEST(SliderGui, DragLeavesTheWindowAndTheWheelStepsUnderThePointer) {
  FlatSliders = 1;  // bars on every slider
  const int fx = 100, fy = 100;
  TForm form(nullptr);
  form.SetCaption("Sliders");
  form.SetBounds(fx, fy, 420, 160);
  auto* page = new XScrollBox(&form);
  page->SetParent(&form);
  page->SetBounds(0, 0, 420, 160);
  auto* level = new XParamSlider(&form, "Level", page, 10, 0, 100, 1e9, 1e9, 10, "");
  auto* steps = new XParamSlider(&form, "Steps", page, 10, -50, 50, 1e9, 1e9, 60, "");
  steps->Kind = IntegerInteger;
  steps->ValueText->Kind = IntegerInteger;
  level->SetValue(25, false, false, 0);
  steps->SetValue(0, false, false, 0);
  form.ShowForm();
  PumpMessages(300);
  const std::string id = WaitForWindow("^Sliders$");
  ASSERT_FALSE(id.empty());
  RunX("xdotool windowfocus --sync " + id + " 2>/dev/null");

  // Press on the slider, leave the window to the right, release there.
  const std::string start = ScreenAt(level->Slider, fx, fy, 20, level->Slider->Height / 2);
  RunX("xdotool mousemove " + start + " mousedown 1");
  PumpMessages(150);
  EXPECT_TRUE(level->Slider->Dragging);
  RunX("xdotool mousemove 1100 " + std::to_string(fy + 300));
  PumpMessages(150);
  RunX("xdotool mouseup 1");
  PumpMessages(200);
  EXPECT_FALSE(level->Slider->Dragging);
  EXPECT_EQ(level->Value, 100.0f);
  EXPECT_EQ(level->UndoList.size(), 1u);

  // Notches over the whole-number slider: +1 each, +8 with Shift.
  RunX("xdotool mousemove " + ScreenAt(steps->Slider, fx, fy, 40, 3) + " click 4 click 4 click 4");
  PumpMessages(300);
  EXPECT_EQ(steps->Value, 3.0f);
  RunX("xdotool keydown shift click 4 click 4 keyup shift");
  PumpMessages(300);
  EXPECT_EQ(steps->Value, 19.0f);
  EXPECT_EQ(steps->ValueText->Caption, "19");

  PumpMessages(200);
  TScreenshot shot;
  const std::string png = TestHomeDir() + "/sliders.png";
  ASSERT_TRUE(TakeScreenshot(shot, png));
  // The full bar of Level: slide colour from its left to its right end.
  const TPoint lp = level->Slider->FormOffset();
  const int barY = fy + lp.Y + level->Slider->Height / 2;
  EXPECT_EQ(shot.Pixel(fx + lp.X + 10, barY), SlideColor & 0xFFFFFF);
  EXPECT_EQ(shot.Pixel(fx + lp.X + level->Slider->Width - 20, barY), SlideColor & 0xFFFFFF);
  // Steps spans 0: the bar runs from the middle to the position of 19.
  const TPoint sp = steps->Slider->FormOffset();
  const int mid = fx + sp.X + (steps->Slider->Width - 2) / 2;
  const int stepY = fy + sp.Y + steps->Slider->Height / 2;
  EXPECT_EQ(shot.Pixel(mid + 10, stepY), SlideColor & 0xFFFFFF);
  EXPECT_EQ(shot.Pixel(mid - 10, stepY), WindowColor & 0xFFFFFF);
  if (const char* keep = std::getenv("MORLIX_KEEP_SHOTS")) RunX(std::string("cp ") + png + " " + keep);
  form.HideForm();
  PumpMessages(100);
}

}  // namespace
