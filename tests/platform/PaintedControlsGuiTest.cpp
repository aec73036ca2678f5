// The painted controls on the GTK back end under a private Xvfb, at the
// default editor settings: a form with framed buttons whose captions have
// descenders, labels, a value text, an edit, a combo whose text is wider
// than its text box and an open drop-down list with a hovered item,
// checked pixel by pixel from a screenshot (kept as a PNG in the test home,
// or at MORLIX_SCREENSHOT when set).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/Controls.h"
#include "tests/platform/GtkXvfbEnvironment.h"
#include "tests/platform/XvfbSupport.h"
#include "tests/support/TestHome.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/PaintedControls.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TGtkXvfbEnvironment);

// Where the form's client area sits on the screen (no window manager).
constexpr int FormLeft = 100;
constexpr int FormTop = 100;

uint32_t Rgb(TColor c) { return c & 0xFFFFFF; }

// Pixels of the rectangle (form coordinates) that differ from the colour.
int PixelsOtherThan(const TScreenshot& s, const TRect& r, TColor color) {
  int n = 0;
  for (int y = r.Top; y < r.Bottom; y++)
    for (int x = r.Left; x < r.Right; x++)
      if (s.Pixel(FormLeft + x, FormTop + y) != Rgb(color)) n++;
  return n;
}

bool IsColor(const TScreenshot& s, int x, int y, TColor color) {
  return s.Pixel(FormLeft + x, FormTop + y) == Rgb(color);
}

TEST(PaintedControlsGui, TextStaysWholeAndInsideItsBox) {
  alarm(120);
  ResetInterfaceSettings();
  TForm form(nullptr);
  form.SetCaption("Painted controls");
  form.SetBounds(FormLeft, FormTop, 400, 260);
  form.Color = WindowColor;

  auto* legato = new XButton(&form, &form, 10, 10);
  legato->Caption = "Legato";
  auto* poly = new XButton(&form, &form, 10, 32);
  poly->Caption = "Polyphony";
  poly->Down = true;
  auto* sides = new XButton(&form, &form, 10, 54);
  sides->Caption = "Glide";
  sides->FrameStyle = 2;
  auto* label = new XLabel(&form, &form, 100, 10);  // labels and values: drawn for the eye
  label->Caption = "Spread gap";
  auto* text = new XText(&form, &form, 100, 32);
  text->SetValue(0.25f);
  auto* edit = new XEdit(&form, &form, 100, 54);
  edit->Min = -100;
  edit->Max = 100;
  edit->SetValue(12.5f);

  auto* wide = new XCombo(&form, &form, 10, 90, true);
  wide->Items.push_back({"Sawtooth with a very long description", 1});
  wide->ShowValue(1);
  auto* combo = new XCombo(&form, &form, 200, 90, false);
  for (int i = 0; i < 6; i++) combo->Items.push_back({"Wave " + std::to_string(i) + " gypsy", i});
  combo->ShowValue(2);
  combo->DropDownCount = 6;

  form.ShowForm();
  PumpMessages(300);
  combo->DropDown();
  XListBox* list = combo->List;
  list->HotIndex = 4;
  list->Invalidate();
  PumpMessages(500);

  TScreenshot shot;
  std::string png = TestHomeDir() + "/painted.png";
  if (const char* keep = std::getenv("MORLIX_SCREENSHOT")) png = keep;
  bool ok = false;
  for (int i = 0; i < 20 && !ok; i++) {
    PumpMessages(200);
    ok = TakeScreenshot(shot, png) && IsColor(shot, 10, 10, FrameColor);
  }
  alarm(0);
  ASSERT_TRUE(ok) << "the form never painted";

  // 1. Framed buttons: the frame is whole (a pressed button is filled up
  // to its edges) and the caption, the descenders of g, y and p included,
  // reaches the last row inside the frame but not the frame.
  for (XButton* b : {legato, poly, sides}) {
    const TRect r = b->BoundsRect();
    SCOPED_TRACE(b->Caption);
    const TColor edge = b->Down ? FontColor : FrameColor;
    for (int y = r.Top; y < r.Bottom; y++) EXPECT_TRUE(IsColor(shot, r.Left, y, edge)) << y;
    if (b->FrameStyle == 1) {
      for (int x = r.Left; x < r.Right; x++) {
        EXPECT_TRUE(IsColor(shot, x, r.Top, edge)) << x;
        EXPECT_TRUE(IsColor(shot, x, r.Bottom - 1, edge)) << x;
      }
    }
  }
  for (XButton* b : {legato, poly}) {
    const TRect r = b->BoundsRect();
    const TColor face = b->Down ? FontColor : WindowColor;
    EXPECT_GT(PixelsOtherThan(shot, TRect{r.Left + 1, r.Bottom - 2, r.Right - 1, r.Bottom - 1}, face), 0)
        << b->Caption;
  }

  // 2. The wide combo: its text stops before the separator; the drop-down
  // button's frame and square are untouched.
  {
    const int w = wide->Width, h = wide->Height, m = ScaleSize(4);
    const TRect r = wide->BoundsRect();
    const int bl = r.Left + w - h;  // the button box's left edge
    for (int y = r.Top; y < r.Bottom; y++) EXPECT_TRUE(IsColor(shot, bl, y, FrameColor)) << y;
    for (int x = bl; x < r.Right; x++) {
      EXPECT_TRUE(IsColor(shot, x, r.Top, FrameColor)) << x;
      EXPECT_TRUE(IsColor(shot, x, r.Bottom - 1, FrameColor)) << x;
    }
    EXPECT_EQ(PixelsOtherThan(shot, Bounds(bl + m, r.Top + m, h - 2 * m, h - 2 * m), FontColor), 0);
    // Between the square and the box frame only the window colour.
    EXPECT_EQ(PixelsOtherThan(shot, TRect{bl + 1, r.Top + 1, bl + m, r.Bottom - 1}, WindowColor), 0);
  }

  // 3. The open list: the hovered item's outline shows all four sides.
  {
    ASSERT_TRUE(list->IsOpen());
    const TPoint at = list->FormOffset();
    const TRect item = OffsetRect(list->ItemRect(4), at.X, at.Y);
    EXPECT_TRUE(IsColor(shot, item.Left, item.Top + item.Height() / 2, FocusColor));
    EXPECT_TRUE(IsColor(shot, item.Right - 1, item.Top + item.Height() / 2, FocusColor));
    EXPECT_TRUE(IsColor(shot, item.Left + item.Width() / 2, item.Top, FocusColor));
    EXPECT_TRUE(IsColor(shot, item.Left + item.Width() / 2, item.Bottom - 1, FocusColor));
  }
}

}  // namespace
