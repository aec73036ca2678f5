/*
 * Drives XSlider and XParamSlider through the BinderRig helpers. Press, MoveOver and Release
 * simulate the pointer, and Wheel sends wheel notches; the tests then read Position, Value,
 * Dragging, UndoList and the form's ActiveSlider. The mouse tests cover jumps, clamping, fine
 * (Ctrl) and extended (Alt) ranges, undo entries and the empty range. The wheel tests cover step
 * sizes, WheelBounce grouping and WheelResolution. The paint tests take the canvas calls from
 * PaintOf and check with HasFill which rectangles are filled in which colour for each FlatSliders
 * style. FlatSliders, WheelResolution and ExternalControl are globals that the tests set directly.
 */
#include <bit>
#include <cmath>

#include "common/CommonUnit.h"
#include "tests/toolkit/BinderRig.h"

namespace {

// Shared fixture; its only addition to BinderRig is the pixel-to-range helper below.
class SliderControlTest : public BinderRig {
 protected:
  // Travel of the pointer over the whole range.
  static int Travel(const XSlider* s) { return s->Width - 2; }
};

// ---------------------------------------------------------------- mouse

TEST_F(SliderControlTest, PlainClickJumpsToThePointerInTheActiveRange) {
  // The last two arguments give the range an Alt press spans: the Alt press below at the same x
  // lands at 100, the middle of -100..300.
  XParamSlider* p = MakeSlider(0, 100, -100, 300);
  XSlider* s = p->Slider;
  s->SetBounds(s->Left, s->Top, 202, s->Height);  // 200 pixels of travel
  // 100 of 200 pixels is half of 0..100, so the position and the bound value both become 50.
  Press(s, TMouseButton::mbLeft, 100);
  EXPECT_TRUE(s->Dragging);
  EXPECT_EQ(s->Position, 50.0f);
  EXPECT_EQ(p->Value, 50.0f);
  Release(s, TMouseButton::mbLeft, 100);
  EXPECT_FALSE(s->Dragging);
  // The single undo entry holds the value from before the drag, 0, stored as the bit pattern of a
  // float.
  EXPECT_EQ(p->UndoList, (std::vector<uint32_t>{std::bit_cast<uint32_t>(0.0f)}));
  EXPECT_EQ(Form->DragEnds, 1);
  // With Alt the same x maps into -100..300: 100/200 of the 400 span is 200 above -100, which is
  // 100.
  Press(s, TMouseButton::mbLeft, 100, 2, ssAlt);
  EXPECT_EQ(s->Position, 100.0f);  // middle of -100..300
  Release(s, TMouseButton::mbLeft, 100, 2, ssAlt);
  EXPECT_EQ(p->Value, 100.0f);
  // The second completed drag adds a second undo entry.
  EXPECT_EQ(p->UndoList.size(), 2u);
}

// The pointer may leave the slider during a drag; the position stays clamped to the range, and a
// release outside still ends the drag.
TEST_F(SliderControlTest, DragBeyondTheEndsClampsAndTheReleaseOutsideEndsIt) {
  XParamSlider* p = MakeSlider(0, 100, 0, 300);
  // Binds the parameter to offset 16 of Record; the release must write the final value through to
  // that offset, as checked below.
  Bind(p, 16);
  XSlider* s = p->Slider;
  Press(s, TMouseButton::mbLeft, 10);
  // An x far past the right edge clamps at Max (100); the negative x below clamps at Min (0).
  MoveOver(s, s->Width + 80, 40);  // the pointer leaves the slider
  EXPECT_EQ(s->Position, 100.0f);
  MoveOver(s, -50, -20);
  EXPECT_EQ(s->Position, 0.0f);
  // Three travels with Alt would go well past 0..300, so the position clamps at 300, above the
  // normal Max of 100.
  MoveOver(s, Travel(s) * 3, 2, ssAlt);  // the extended range reaches beyond Max
  EXPECT_EQ(s->Position, 300.0f);
  Release(s, TMouseButton::mbLeft, Travel(s) * 3, 2, ssAlt);
  EXPECT_FALSE(s->Dragging);
  EXPECT_EQ(p->Value, 300.0f);
  EXPECT_EQ(Record.Get<float>(16), 300.0f);
  EXPECT_EQ(p->UndoList.size(), 1u);  // one entry for the whole drag
  // The test expects Overflow to be 2 after a drag that ends above Max on the extended side; the
  // paint check below reads it.
  EXPECT_EQ(s->Overflow, 2);
  // Style 4 draws the 7-pixel-wide handle that the fill check looks for at the right end.
  FlatSliders = 4;
  s->Position = 300;
  // Beyond Max on the side the extended range reaches: the overflow colour.
  EXPECT_TRUE(HasFill(PaintOf(s), TRect{s->Width - 7, 0, s->Width, s->Height}, OverflowColor));
}

// With Ctrl, pointer motion moves the position by 1 % of the range per full travel instead of the
// whole range.
TEST_F(SliderControlTest, FineDragMovesMicroscopeTimesTheSpeed) {
  XParamSlider* p = MakeSlider(0, 100);
  XSlider* s = p->Slider;
  const int travel = Travel(s);
  // The plain press jumps to the middle, which becomes the start of the Ctrl drag below.
  Press(s, TMouseButton::mbLeft, travel / 2);
  const float start = s->Position;
  MoveOver(s, travel / 2 + travel, 2, ssCtrl);  // the whole width with Ctrl
  EXPECT_NEAR(s->Position, start + 1.0f, 1e-4);  // 1 % of the range
  Release(s, TMouseButton::mbLeft, travel / 2 + travel, 2, ssCtrl);
  // A new fine drag starts from the previous drag's last pointer x.
  Press(s, TMouseButton::mbLeft, 5, 2, ssCtrl);
  // The new Ctrl press measures from the last x, one and a half travels: with a travel of 100 the
  // start is 50, the Ctrl move gives 51, and x = 5 adds (5 - 150) * 0.01 = -1.45, giving 49.55.
  EXPECT_NEAR(s->Position, start + 1.0f + (5.0f - float(travel / 2 + travel)) * 0.01f * 100 / travel, 1e-3);
  Release(s, TMouseButton::mbLeft, 5, 2, ssCtrl);
}

TEST_F(SliderControlTest, RightPressNeitherDragsNorMoves) {
  // Built directly, with no parameter and no binding, so only the slider's own fields are checked.
  auto* s = new XSlider(Form, Page, 10, 10);
  s->Min = 0;
  s->Max = 10;
  s->Position = 3;
  int handler = 0;
  // The handler must still receive the right press once, even though the slider neither drags nor
  // moves.
  s->OnMouseDown = [&](TControl*, TMouseButton b, TShiftState, int, int) {
    EXPECT_EQ(b, TMouseButton::mbRight);
    handler++;
  };
  Press(s, TMouseButton::mbRight, 80);
  EXPECT_FALSE(s->Dragging);
  EXPECT_EQ(s->Position, 3.0f);
  EXPECT_EQ(handler, 1);
  Release(s, TMouseButton::mbRight, 80);
  // A slider that stands alone moves and repaints on a left drag.
  Press(s, TMouseButton::mbLeft, Travel(s));
  // A press at x = Travel(s) maps to the full range, so the position reaches Max.
  EXPECT_EQ(s->Position, 10.0f);
}

// With Min equal to Max, neither a press nor the wheel can move the position off 5.
TEST_F(SliderControlTest, EmptyRangePinsThePosition) {
  XParamSlider* p = MakeSlider(5, 5);
  Press(p->Slider, TMouseButton::mbLeft, 40);
  EXPECT_EQ(p->Slider->Position, 5.0f);
  // Wheel takes a shift state and a notch count; here there is no modifier and the count is three
  // notches upward.
  p->Slider->Wheel(0, 3);
  EXPECT_EQ(p->Slider->Position, 5.0f);
  Release(p->Slider, TMouseButton::mbLeft, 40);
  EXPECT_EQ(p->Value, 5.0f);
}

// ---------------------------------------------------------------- wheel

// A fresh slider for each width; the form keeps (and frees) them all, as
// the wheel made each in turn its active slider.
TEST_F(SliderControlTest, WheelOnWholeNumberSlidersStepsOneUnitAndEightWithShift) {
  // The step of whole-number sliders must not depend on the width; a narrow, an odd and a wide
  // width are tried.
  for (int width : {40, 151, 400}) {
    XParamSlider* p = MakeSlider(0, 100);
    p->Kind = IntegerInteger;
    p->Slider->SetBounds(p->Slider->Left, p->Slider->Top, width, p->Slider->Height);
    p->SetValue(10, false, false, 0);
    p->Slider->Wheel(0, 1);
    EXPECT_EQ(p->Value, 11.0f) << width;
    // With Shift, one notch is eight units: 11 becomes 19.
    p->Slider->Wheel(ssShift, 1);
    EXPECT_EQ(p->Value, 19.0f) << width;
    // Ctrl gives the same one-unit step as no modifier: 19 down to 18.
    p->Slider->Wheel(ssCtrl, -1);  // Ctrl plays no part
    EXPECT_EQ(p->Value, 18.0f) << width;
  }
}

// With width 102 the travel is 100 pixels. One plain notch moves 1 of 0..100, Shift moves 8 (1 to
// 9), and Ctrl moves 1 % of a plain step (9 to 9.01).
TEST_F(SliderControlTest, WheelMovesTheRangeOverTheWidthWithFineAndShift) {
  XParamSlider* p = MakeSlider(0, 100);
  XSlider* s = p->Slider;
  s->SetBounds(s->Left, s->Top, 102, s->Height);
  s->Wheel(0, 1);
  EXPECT_NEAR(p->Value, 1.0f, 1e-5);
  s->Wheel(ssShift, 1);
  EXPECT_NEAR(p->Value, 9.0f, 1e-5);
  s->Wheel(ssCtrl, 1);
  EXPECT_NEAR(p->Value, 9.01f, 1e-4);
  // A hundred Shift notches downward would go far below Min, so the value clamps at 0.
  s->Wheel(ssAlt | ssShift, -100);  // clamps at the bottom
  EXPECT_EQ(p->Value, 0.0f);
}

// Notches that come less than WheelBounce apart are merged into one undo entry; a longer pause
// starts a new one.
TEST_F(SliderControlTest, WheelNotchesWithinWheelBounceMakeOneUndoEntry) {
  XParamSlider* p = MakeSlider(0, 100);
  XSlider* s = p->Slider;
  for (int i = 0; i < 4; i++) {
    s->Wheel(0, 1);
    // Each gap is half a bounce, so all four notches stay in the first entry.
    Headless->AdvanceClock(uint32_t(WheelBounce) / 2);
  }
  EXPECT_EQ(p->UndoList.size(), 1u);
  // A pause longer than WheelBounce makes the next notch open a second entry.
  Headless->AdvanceClock(uint32_t(WheelBounce) + 1);
  s->Wheel(0, 1);
  EXPECT_EQ(p->UndoList.size(), 2u);
  // A notch that changes nothing adds no entry.
  Headless->AdvanceClock(uint32_t(WheelBounce) + 1);
  p->SetValue(100, false, false, 0);
  // Position and Reference are both set to Max, so the next upward notch is clamped and leaves the
  // value unchanged.
  s->Position = s->Reference = 100;
  s->Wheel(0, 1);
  EXPECT_EQ(p->UndoList.size(), 2u);
}

// With WheelResolution at 100, one notch moves a hundredth of the range: (1/3) / 100 = 1/300.
TEST_F(SliderControlTest, WheelResolutionStepsAndRoundsTheDisplayToFiveDecimals) {
  WheelResolution = 100;
  XParamSlider* p = MakeSlider(0, 1.0 / 3.0);
  p->Slider->Wheel(0, 1);
  const float expected = float(1.0 / 300.0);
  EXPECT_NEAR(p->Value, expected, 1e-7);
  // The value text shows the value rounded to five decimals, so 0.0033333… appears as 0.00333.
  EXPECT_EQ(p->ValueText->Value, float(std::nearbyint(double(p->Value) * 100000.0) / 100000.0));
  // Because of that rounding, the shown value differs from the stored one here.
  EXPECT_NE(p->ValueText->Value, p->Value);
  // Ctrl moves 1 % of a plain notch, so the value goes from 1/300 to 1/300 * 1.01.
  p->Slider->Wheel(ssCtrl, 1);
  EXPECT_NEAR(p->Value, expected * 1.01f, 1e-7);
}

// ---------------------------------------------------------------- active slider

TEST_F(SliderControlTest, TakeFocusMakesTheActiveSliderForStyleZeroOnly) {
  XParamSlider* a = MakeSlider(0, 10);
  XParamSlider* b = MakeSlider(0, 10);
  // The second slider is moved away so that presses on the first one cannot reach it.
  b->Slider->SetBounds(300, 100, b->Slider->Width, b->Slider->Height);
  // A left press makes a the form's active slider and starts its drag.
  Press(a->Slider, TMouseButton::mbLeft, 5);
  EXPECT_EQ(Form->ActiveSlider, a->Slider);
  EXPECT_TRUE(a->Slider->Active);
  EXPECT_TRUE(a->Slider->Dragging);
  // When b takes focus, a must become inactive and its drag must end, although a's button is still
  // down.
  b->Slider->TakeFocus(true);
  EXPECT_FALSE(a->Slider->Active);
  EXPECT_FALSE(a->Slider->Dragging);
  EXPECT_TRUE(b->Slider->Active);
  Release(a->Slider, TMouseButton::mbLeft, 5);
  // With FlatSliders at 1, the test expects TakeFocus(false) on a to leave the form with no active
  // slider.
  FlatSliders = 1;
  a->Slider->TakeFocus(false);
  EXPECT_EQ(Form->ActiveSlider, nullptr);
  EXPECT_FALSE(a->Slider->Active);
}

// ---------------------------------------------------------------- paint

class SliderPaintTest : public SliderControlTest {
 protected:
  // Each paint test uses one bare slider, 104 by 14 pixels, so W is 104 and H is 14.
  void SetUp() override {
    SliderControlTest::SetUp();
    S = new XSlider(Form, Page, 10, 10);
    S->SetBounds(10, 10, 104, 14);
    W = S->Width;
    H = S->Height;
  }
  XSlider* S = nullptr;
  int W = 0, H = 0;
};

// In style 3, a range that spans 0 fills from the zero point toward the position, with no frame
// and no handle.
TEST_F(SliderPaintTest, ZeroCentredBarOfStyleThree) {
  FlatSliders = 3;
  S->Min = -1;
  S->Max = 1;
  S->Position = 0.5f;
  // Style 3 leaves a 2-pixel margin on each side, so 100 pixels represent the range.
  const int span = W - 4;                       // 100
  const int z = span / 2 + 2;                   // 52
  // 0.5 lies 1.5 of the 2 units above -1, so its pixel is 0.75 * 100 + 2 = 77.
  const int p = int(1.5 * span / 2) + 2;        // 77
  auto calls = PaintOf(S);
  EXPECT_TRUE(HasFill(calls, TRect{2, 2, z - 1, H - 2}, WindowColor));
  EXPECT_TRUE(HasFill(calls, TRect{z, 2, p, H - 2}, SliderColor));
  EXPECT_TRUE(HasFill(calls, TRect{p + 1, 2, W - 2, H - 2}, WindowColor));
  for (const TCanvasCall& c : calls) EXPECT_NE(c.Color, FrameColor);  // no outer frame, no handle
  S->Position = -0.5f;
  // -0.5 lies 0.5 above -1, so q = 25 + 2 = 27, and the fill runs from q to the zero point.
  const int q = int(0.5 * span / 2) + 2;
  calls = PaintOf(S);
  EXPECT_TRUE(HasFill(calls, TRect{2, 2, q - 1, H - 2}, WindowColor));
  EXPECT_TRUE(HasFill(calls, TRect{q, 2, z, H - 2}, SliderColor));
  EXPECT_TRUE(HasFill(calls, TRect{z + 1, 2, W - 2, H - 2}, WindowColor));
  S->Position = 0;
  calls = PaintOf(S);
  EXPECT_TRUE(HasFill(calls, TRect{2, 2, W - 2, H - 2}, WindowColor));
  // At exactly 0 the bar shrinks to a one-pixel line at the zero point.
  EXPECT_TRUE(HasFill(calls, TRect{z, 2, z + 1, H - 2}, SliderColor));  // the centre line
  // A range that does not span 0 fills from the left end; so does a
  // slider whose zero origin is cleared.
  S->Min = 0;
  S->Position = 0.5f;
  calls = PaintOf(S);
  // With Min at 0, the value 0.5 is half of the 100 pixels plus the margin: 52.
  const int r = int(0.5 * span) + 2;
  EXPECT_TRUE(HasFill(calls, TRect{2, 2, r, H - 2}, SliderColor));
  EXPECT_TRUE(HasFill(calls, TRect{r + 1, 2, W - 2, H - 2}, WindowColor));
  S->Min = -1;
  // Without a zero origin, the fill starts at the left margin even though the range spans 0.
  S->ZeroOrigin = false;
  calls = PaintOf(S);
  EXPECT_TRUE(HasFill(calls, TRect{2, 2, p, H - 2}, SliderColor));
  // The inset look of 11.
  FlatSliders = 11;
  calls = PaintOf(S);
  // Style 11 keeps the same columns but insets the bar 4 pixels from the top and bottom.
  EXPECT_TRUE(HasFill(calls, TRect{2, 4, p, H - 4}, SliderColor));
}

// Checks, for each case below, whether the bar is drawn and where the frame and handle are.
TEST_F(SliderPaintTest, BarStylesFrameAndHandle) {
  S->Min = -1;
  S->Max = 1;
  S->Position = 0.5f;
  // These styles leave a 1-pixel margin on each side, so the span is 102 and the position 0.5
  // falls at int(76.5) = 76.
  const int span = W - 2;                   // 102
  const int z = span / 2;                   // 51
  const int p = int(1.5 * span / 2);        // 76
  // The handle is 7 pixels wide, centred on the position pixel.
  const TRect handle{p - 3, 0, p + 4, H};
  // Style is the FlatSliders value. Active is the slider's flag. Marked adds FocusExternal.
  // External sets ExternalControl. Bar is whether the bar fill is expected.
  struct {
    int32_t Style;
    bool Active;
    bool Marked;
    bool External;
    bool Bar;
  } cases[] = {
      {0, false, false, false, false}, {0, true, false, false, true},  {1, false, false, false, true},
      {2, false, false, false, true},  {2, false, false, true, false}, {2, false, true, true, true},
      {4, false, false, false, false}, {8, true, false, false, true},  {9, false, false, false, true},
  };
  for (const auto& c : cases) {
    FlatSliders = c.Style;
    S->Active = c.Active;
    S->ExternalMarks = TExternalMarks{};
    if (c.Marked) S->ExternalMarks.Include(FocusExternal);
    ExternalControl = c.External;
    // Styles 8 and above inset the bar by 4 pixels from the top and bottom instead of 2.
    const int inset = c.Style >= 8 ? 4 : 2, bottom = c.Style >= 8 ? H - 4 : H - 2;
    const auto calls = PaintOf(S);
    const std::string label = "style " + std::to_string(c.Style);
    // These styles paint the bar in SlideColor, while style 3 above used SliderColor.
    EXPECT_EQ(HasFill(calls, TRect{z, inset, p, bottom}, SlideColor), c.Bar) << label;
    if (c.Bar) {
      EXPECT_TRUE(HasFill(calls, TRect{2, inset, z - 1, bottom}, WindowColor)) << label;
      EXPECT_TRUE(HasFill(calls, TRect{p + 1, inset, span, bottom}, WindowColor)) << label;
    } else {
      // With no bar, the whole inside of the frame is filled with the window colour.
      EXPECT_TRUE(HasFill(calls, TRect{1, 1, W - 1, H - 1}, WindowColor)) << label;
    }
    // A slider marked with FocusExternal draws its frame in the focus colour.
    const TColor frame = c.Marked ? FocusColor : FrameColor;
    // From style 8 on, the frame's top line sits just above the inset bar, not on row 0.
    const TRect top = c.Style >= 8 ? TRect{1, inset - 1, W - 1, inset} : TRect{0, 0, W, 1};
    EXPECT_TRUE(HasFill(calls, top, frame)) << label;
    EXPECT_TRUE(HasFill(calls, handle, SliderColor)) << label;
    // The handle's top row is painted in the window colour.
    EXPECT_TRUE(HasFill(calls, TRect{handle.Left, 0, handle.Right, 1}, WindowColor)) << label;
  }
  // ExternalControl is global, so it is reset to keep it from reaching later tests.
  ExternalControl = false;
}

// At position 0 the handle centre would lie at the left edge; every slider-colour fill must stay
// within x 0..7.
TEST_F(SliderPaintTest, RoundedHandleAndHandleKeptInside) {
  FlatSliders = 5;
  S->Min = 0;
  S->Max = 1;
  S->Position = 0;
  auto calls = PaintOf(S);
  bool inside = false, outside = false;
  for (const TCanvasCall& c : calls) {
    if (c.Kind != TCanvasCall::ckFill || c.Color != SliderColor) continue;
    if (c.Rect.Left >= 0 && c.Rect.Right <= 7) inside = true;
    else outside = true;
  }
  EXPECT_TRUE(inside);
  EXPECT_FALSE(outside);
  // Style 5 draws its rounded handle row by row, so no single full-height box is expected.
  EXPECT_FALSE(HasFill(calls, TRect{0, 0, 7, H}, SliderColor));  // rows, not one box
  // These styles draw no bar, and their handles are not one box either; the frame line moves down
  // for styles 8 and above.
  for (int32_t style : {6, 7, 13, 15}) {
    FlatSliders = style;
    calls = PaintOf(S);
    EXPECT_FALSE(HasFill(calls, TRect{0, 0, 7, H}, SliderColor)) << style;
    EXPECT_TRUE(HasFill(calls, TRect{1, 1, W - 1, H - 1}, WindowColor)) << style;  // no bar
    const TRect top = style >= 8 ? TRect{1, 3, W - 1, 4} : TRect{0, 0, W, 1};
    EXPECT_TRUE(HasFill(calls, top, FrameColor)) << style;
  }
  FlatSliders = 4;
  S->Position = 1;  // handle at the right end stays inside
  calls = PaintOf(S);
  // At Max, the handle is kept inside the right edge: it covers the last 7 pixels.
  EXPECT_TRUE(HasFill(calls, TRect{W - 7, 0, W, H}, SliderColor));
  // With Max at 0.5, position 1 lies beyond Max, and Overflow 2 turns the handle into the overflow
  // colour.
  S->Overflow = 2;
  S->Max = 0.5;
  calls = PaintOf(S);
  EXPECT_TRUE(HasFill(calls, TRect{W - 7, 0, W, H}, OverflowColor));
  // With Overflow at 0, the same out-of-range position is drawn in the normal slider colour.
  S->Overflow = 0;
  calls = PaintOf(S);
  EXPECT_TRUE(HasFill(calls, TRect{W - 7, 0, W, H}, SliderColor));
}

}  // namespace
