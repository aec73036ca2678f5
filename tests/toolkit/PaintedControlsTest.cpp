#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/CommonUnit.h"
#include "platform/HeadlessPlatform.h"
#include "toolkit/PaintedControls.h"
#include "toolkit/ParamBinders.h"

namespace {

// ---------------------------------------------------------------- stand-ins

// The form base's part: records the posted focus-parameter messages.
class TTestForm : public TForm, public IExternalFocusForm {
 public:
  // Has no owner; the fixture deletes it in TearDown.
  TTestForm() : TForm(nullptr) {}
  // Keeps every posted parameter in order, so a test can count posts and see which owner a click
  // posted.
  void PostFocusParameter(TComponent* param) override { Posted.push_back(param); }
  std::vector<TComponent*> Posted;
};

// The page scroll box's part: a wheel turn goes to the control under the
// pointer through its wheel operation.
class TTestPage : public TPanel, public IScrollInfo {
 public:
  explicit TTestPage(TComponent* owner) : TPanel(owner) {}
  // No horizontal scrolling, so the drop-down geometry is computed against an unscrolled page.
  int32_t HorzScrollPosition() const override { return 0; }
  // BarHeight is 0 unless a test sets it, as DropDownGeometry does to stand for a visible
  // horizontal scroll bar.
  int32_t HorzScrollBarHeight() const override { return BarHeight; }
  int32_t BarHeight = 0;  // a visible horizontal scroll bar's height
  // If the control under the point implements IWheelStep, the turn goes to its Wheel and counts as
  // handled. Any other point falls back to the panel's own handling.
  bool MouseWheel(TShiftState shift, int delta, int x, int y) override {
    if (auto* w = dynamic_cast<IWheelStep*>(ControlAtPos(x, y))) {
      w->Wheel(shift, delta);
      return true;
    }
    return TPanel::MouseWheel(shift, delta, x, y);
  }
};

// Holds the value itself and records every SetIndex. When a box is attached, SetIndex also shows
// the value in it, so the combo shows what the binder took.
class TTestComboBinder : public TComponent, public IComboBinder {
 public:
  explicit TTestComboBinder(TComponent* owner) : TComponent(owner) {}
  int32_t ComboValue() const override { return Value; }
  void PushHistory() override { Pushes++; }
  void SetIndex(int32_t value) override {
    Value = value;
    SetCalls.push_back(value);
    // Box stays null until a test wires a combo to this binder.
    if (Box) Box->ShowValue(value);
  }
  XCombo* ComboBox() const override { return Box; }
  int32_t Value = 0;
  int Pushes = 0;
  std::vector<int32_t> SetCalls;
  XCombo* Box = nullptr;
};

// Records each smooth set, focus request and wheel turn. It also fails the test if any smooth set
// comes without doStore.
class TTestSliderBinder : public TComponent, public ISliderBinder {
 public:
  explicit TTestSliderBinder(TComponent* owner) : TComponent(owner) {}
  float SliderValue() const override { return Value; }
  void PushHistory() override { Pushes++; }
  // The unnamed flag and the float argument are ignored.
  void SetValueSmooth(float value, bool, bool doStore, float) override {
    Value = value;
    Smooth.push_back(value);
    EXPECT_TRUE(doStore);
  }
  void TakeSliderFocus() override { Focus++; }
  void SliderWheel(TShiftState shift, int32_t delta) override { Wheels.push_back({shift, delta}); }
  float Value = 0;
  int Pushes = 0;
  int Focus = 0;
  std::vector<float> Smooth;
  struct TWheel {
    TShiftState Shift;
    int32_t Delta;
  };
  std::vector<TWheel> Wheels;
};

// Records what ParamSetValue receives, which is called each time a handler-less click toggles
// Down.
class TTestParamButton : public XButton {
 public:
  using XButton::XButton;
  std::vector<bool> Values;

 protected:
  void ParamSetValue(bool value) override { Values.push_back(value); }
};

// ---------------------------------------------------------------- fixture

class PaintedControlsTest : public ::testing::Test {
 protected:
  // The platform is installed before the settings reset and before the form is built. Window is
  // the last window the platform made, which is the form's own window after ShowForm. The clock
  // starts at 10000 ms.
  void SetUp() override {
    auto platform = std::make_unique<THeadlessPlatform>();
    Headless = platform.get();
    SetPlatform(std::move(platform));
    Headless->Clock = 10000;
    ResetInterfaceSettings();
    Form = new TTestForm();
    Form->SetBounds(0, 0, 400, 300);
    Page = new TTestPage(Form);
    Page->SetParent(Form);
    Page->SetBounds(0, 0, 400, 300);
    Page->Color = WindowColor;
    Form->ShowForm();
    Window = Headless->Windows.back();
  }
  void TearDown() override {
    // Deleting the form also frees the page and every control and binder created with the form as
    // owner, before the platform goes.
    delete Form;
    PlatformShutdown();
  }

  IWindowEvents& Events() { return *Window->Events(); }
  // Turns a point inside control c into form coordinates, which is what the window events take.
  TPoint At(TControl* c, int x, int y) {
    const TPoint p = c->FormOffset();
    return TPoint{p.X + x, p.Y + y};
  }
  // The default point (2, 2) lies inside any control of at least 3 x 3 px.
  void Press(TControl* c, TMouseButton b, int x = 2, int y = 2, TShiftState s = 0) {
    const TPoint p = At(c, x, y);
    Events().WindowMouseDown(b, s, p.X, p.Y);
  }
  void Release(TControl* c, TMouseButton b, int x = 2, int y = 2, TShiftState s = 0) {
    const TPoint p = At(c, x, y);
    Events().WindowMouseUp(b, s, p.X, p.Y);
  }
  void ClickOn(TControl* c, TMouseButton b = TMouseButton::mbLeft, int x = 2, int y = 2,
               TShiftState s = 0) {
    Press(c, b, x, y, s);
    Release(c, b, x, y, s);
  }
  void MoveOver(TControl* c, int x, int y, TShiftState s = 0) {
    const TPoint p = At(c, x, y);
    Events().WindowMouseMove(s, p.X, p.Y);
  }
  void WheelOver(TControl* c, int delta, TShiftState s = 0) {
    const TPoint p = At(c, 2, 2);
    Events().WindowMouseWheel(s, delta, p.X, p.Y);
  }
  // Sends a key-down and then a key-up for the same key and shift state.
  void KeyStroke(uint16_t vk, TShiftState s = 0) {
    uint16_t k = vk;
    Events().WindowKeyDown(k, s);
    k = vk;
    Events().WindowKeyUp(k, s);
  }
  // Each character is followed by a clock advance of msApart, 60 ms by default. A smaller gap lets
  // a test land keys inside SearchBounce.
  void Type(const std::string& chars, uint32_t msApart = 60) {
    for (char c : chars) {
      std::string ch(1, c);
      Events().WindowKeyPress(ch);
      Headless->AdvanceClock(msApart);
    }
  }
  const THeadlessCanvas& Paint() { return Window->PaintNow(); }

  // The fill calls of the last paint inside a control's bounds.
  static bool HasFill(const THeadlessCanvas& c, const TRect& r, TColor color) {
    for (const TCanvasCall& call : c.Calls)
      if (call.Kind == TCanvasCall::ckFill && call.Rect == r && call.Color == color) return true;
    return false;
  }
  // The clip in force when the call was recorded.
  static TRect ClipBefore(const THeadlessCanvas& c, const TCanvasCall* target) {
    TRect clip{};
    for (const TCanvasCall& call : c.Calls) {
      if (&call == target) break;
      if (call.Kind == TCanvasCall::ckClip) clip = call.Rect;
    }
    return clip;
  }
  TRect Abs(TControl* c, const TRect& r) {
    const TPoint p = c->FormOffset();
    return OffsetRect(r, p.X, p.Y);
  }

  THeadlessPlatform* Headless = nullptr;
  THeadlessWindow* Window = nullptr;
  TTestForm* Form = nullptr;
  TTestPage* Page = nullptr;
};

// ---------------------------------------------------------------- button

TEST_F(PaintedControlsTest, ButtonDefaults) {
  XButton* b = new XButton(Form, Page, 10, 20);
  EXPECT_EQ(b->Width, ColumnWidth2);
  EXPECT_EQ(b->Height, ButtonHeight);
  EXPECT_EQ(b->FrameStyle, 1);
  EXPECT_EQ(b->Color, WindowColor);
  EXPECT_EQ(b->Font.Style & fsBold, uint32_t(fsBold));
  EXPECT_EQ(b->Font.Color, FontColor);
}

// Without OnClick, a left release or a right release toggles Down, and so does a non-zero wheel
// turn; a wheel delta of 0 and the middle button change nothing. Each toggle reaches
// ParamSetValue, hence true, false, true.
TEST_F(PaintedControlsTest, ButtonWithoutHandlerToggles) {
  TTestParamButton* b = new TTestParamButton(Form, Page, 10, 20);
  ClickOn(b);
  EXPECT_TRUE(b->Down);
  ClickOn(b, TMouseButton::mbRight);  // right release clicks (once)
  EXPECT_FALSE(b->Down);
  EXPECT_FALSE(b->RightClick);
  EXPECT_FALSE(b->Pressing);
  WheelOver(b, -1);
  EXPECT_TRUE(b->Down);
  WheelOver(b, 0);
  EXPECT_TRUE(b->Down);
  ClickOn(b, TMouseButton::mbMiddle);  // no click for the middle button
  EXPECT_TRUE(b->Down);
  EXPECT_EQ(b->Values, (std::vector<bool>{true, false, true}));
}

// With OnClick set, the left and right clicks each call it once, the wheel turn calls nothing, and
// Down never changes.
TEST_F(PaintedControlsTest, ButtonWithHandlerNeverToggles) {
  XButton* b = new XButton(Form, Page, 10, 20);
  int clicks = 0;
  b->OnClick = [&](TComponent*) { clicks++; };
  ClickOn(b);
  ClickOn(b, TMouseButton::mbRight);
  WheelOver(b, 1);
  EXPECT_EQ(clicks, 2);
  EXPECT_FALSE(b->Down);
}

// A click activates the control's parent page and posts the button's owner, here the binder, to
// the form. With ExternalAutoFocus off nothing more is posted. FocusForExternal answers the form
// only for a visible container.
TEST_F(PaintedControlsTest, ClickFocusesContainerAndPostsOwner) {
  TComponent* binder = new TComponent(Form);
  XButton* b = new XButton(binder, Page, 10, 20);
  ClickOn(b);
  EXPECT_EQ(Form->ActiveControl(), Page);
  ASSERT_EQ(Form->Posted.size(), 1u);
  EXPECT_EQ(Form->Posted[0], binder);

  ExternalAutoFocus = false;
  ClickOn(b);
  EXPECT_EQ(Form->Posted.size(), 1u);
  EXPECT_EQ(FocusForExternal(Page, binder), Form);
  EXPECT_EQ(FocusForExternal(nullptr, binder), nullptr);
  Page->Visible = false;
  EXPECT_EQ(FocusForExternal(Page, binder), nullptr);
}

// A form that does not implement IExternalFocusForm gets no focus target.
TEST_F(PaintedControlsTest, FocusForExternalAnswersNoneForPlainForm) {
  TForm plain(nullptr);
  TPanel* p = new TPanel(&plain);
  p->SetParent(&plain);
  EXPECT_EQ(FocusForExternal(p, nullptr), nullptr);
}

// Marks holds raw ExternalMarks bits. A Face of 0xFFFFFFFF means no pressed fill is checked for
// that case.
TEST_F(PaintedControlsTest, ButtonPaintColours) {
  struct TCase {
    const char* Name;
    bool Down, ParamLook;
    uint8_t Marks;
    TVisibility Visibility;
    TColor Face;  // pressed fill, 0xFFFFFFFF none
    bool Inset;   // pressed fill inset by one pixel
    TColor Frame;
    TColor Text;
  } cases[] = {
      {"normal", false, false, 0, Primary, 0xFFFFFFFF, false, FrameColor, FontColor},
      {"normal param", false, true, 0, Primary, 0xFFFFFFFF, false, FrameColor, EditColor},
      {"down", true, false, 0, Primary, FontColor, false, FrameColor, WindowColor},
      {"down hidden", true, false, 0, Hidden, FontColor, false, FrameColor, HiddenColor},
      {"down alt hidden", true, false, 0, AltHidden, FontColor, false, FrameColor, AltHiddenColor},
      {"down param", true, true, 0, Primary, EditColor, false, FrameColor, WindowColor},
      {"down param knob", true, true, 1, Primary, FocusColor, false, FocusColor, EditColor},
      {"down focus mark", true, false, 2, Primary, FontColor, true, FocusColor, WindowColor},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    XButton* b = new XButton(Form, Page, 10, 20);
    b->Caption = "Go";
    b->Down = c.Down;
    b->ParamLook = c.ParamLook;
    b->ExternalMarks.Bits = c.Marks;
    b->Visibility = c.Visibility;
    const THeadlessCanvas& canvas = Paint();
    const TRect face = Abs(b, TRect{0, 0, b->Width, b->Height});
    // Every case first fills the whole face with WindowColor, then fills the top frame row in the
    // case's frame colour.
    EXPECT_TRUE(HasFill(canvas, face, WindowColor));
    EXPECT_TRUE(HasFill(canvas, Abs(b, TRect{0, 0, b->Width, 1}), c.Frame));
    if (c.Face != 0xFFFFFFFF) {
      EXPECT_TRUE(HasFill(canvas, c.Inset ? InflateRect(face, -1, -1) : face, c.Face));
    }
    const TCanvasCall* text = canvas.FindText(" Go ");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Color, c.Text);
    // Centred: " Go " is 4 bold characters of 8 pixels, the line 15 high.
    EXPECT_EQ(text->Rect.Left, face.Left + (b->Width - 32) / 2);
    EXPECT_EQ(text->Rect.Top, face.Top + (b->Height - 15) / 2);
    delete b;
  }
}

// Style 2 draws only the left and right columns, and style 0 draws no top row. Adding the focus
// mark to style 0 brings back the style-1 top row in FocusColor.
TEST_F(PaintedControlsTest, ButtonFrameStyles) {
  XButton* b = new XButton(Form, Page, 10, 20);
  b->FrameStyle = 2;
  const THeadlessCanvas& sides = Paint();
  EXPECT_TRUE(HasFill(sides, Abs(b, TRect{0, 0, 1, b->Height}), FrameColor));
  EXPECT_TRUE(HasFill(sides, Abs(b, TRect{b->Width - 1, 0, b->Width, b->Height}), FrameColor));
  EXPECT_FALSE(HasFill(sides, Abs(b, TRect{0, 0, b->Width, 1}), FrameColor));
  b->FrameStyle = 0;
  EXPECT_FALSE(HasFill(Paint(), Abs(b, TRect{0, 0, b->Width, 1}), FrameColor));
  b->ExternalMarks.Include(FocusExternal);  // drawn as style 1
  EXPECT_TRUE(HasFill(Paint(), Abs(b, TRect{0, 0, b->Width, 1}), FocusColor));
}

// The text clip is inset 2 px at the sides and 1 row at the top and bottom (-c.Inset / 2) for
// styles 1 and 2. Style 0 has no inset, and mark bits 2 do not change that.
TEST_F(PaintedControlsTest, ButtonTextClipFollowsTheFrameStyleField) {
  struct TCase {
    int32_t FrameStyle;
    uint8_t Marks;
    int Inset;  // at the sides; one row less at top and bottom
  } cases[] = {{1, 0, 2}, {2, 0, 2}, {0, 0, 0}, {0, 2, 0}, {1, 2, 2}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.FrameStyle << " marks " << int(c.Marks));
    XButton* b = new XButton(Form, Page, 10, 20);
    b->Caption = "A long caption that does not fit";
    b->FrameStyle = c.FrameStyle;
    b->ExternalMarks.Bits = c.Marks;
    const THeadlessCanvas& canvas = Paint();
    const TCanvasCall* text = canvas.FindText(" " + b->Caption + " ");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(ClipBefore(canvas, text),
              Abs(b, InflateRect(TRect{0, 0, b->Width, b->Height}, -c.Inset, -c.Inset / 2)));
    delete b;
  }
}

// ---------------------------------------------------------------- labels

TEST_F(PaintedControlsTest, LabelAlignmentAndRightText) {
  struct {
    int32_t Alignment;
    int X;
  } cases[] = {{0, 1}, {1, 87 - 1 - 14 - 1}, {2, (87 - 14) / 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Alignment);
    XLabel* l = new XLabel(Form, Page, 0, 50);
    l->Caption = "Ab";
    l->Alignment = c.Alignment;
    const TCanvasCall* text = Paint().FindText("Ab");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Rect.Left, c.X);
    EXPECT_EQ(text->Color, FontColor);
    delete l;
  }
  XLabel* l = new XLabel(Form, Page, 0, 50);
  // A caption ending in a tab draws its text at the left, and the Suffix goes right-aligned at 71,
  // where alignment 1 would put it.
  l->Caption = "A\t";
  l->Suffix = "BC";
  const THeadlessCanvas& canvas = Paint();
  ASSERT_NE(canvas.FindText("A"), nullptr);
  ASSERT_NE(canvas.FindText("BC"), nullptr);
  EXPECT_EQ(canvas.FindText("A")->Rect.Left, 1);
  EXPECT_EQ(canvas.FindText("BC")->Rect.Left, 87 - 1 - 14 - 1);
}

// A wheel turn over a label goes to its owner. A combo binder steps its index (-1 moves from 0 to
// 1 through SetIndex). A slider binder gets SliderWheel with the delta and shift unchanged. A
// label owned by the plain form does nothing.
TEST_F(PaintedControlsTest, LabelWheelGoesToItsBinder) {
  auto* combo = new TTestComboBinder(Form);
  combo->Box = new XCombo(combo, Page, 0, 100, false);
  combo->Box->Items = {{"a", 0}, {"b", 1}, {"c", 2}};
  combo->Box->ShowValue(0);
  XLabel* comboLabel = new XLabel(combo, Page, 0, 80);
  WheelOver(comboLabel, -1);
  EXPECT_EQ(combo->SetCalls, (std::vector<int32_t>{1}));

  auto* slider = new TTestSliderBinder(Form);
  XLabel* sliderLabel = new XLabel(slider, Page, 200, 80);
  WheelOver(sliderLabel, 2, ssShift);
  ASSERT_EQ(slider->Wheels.size(), 1u);
  EXPECT_EQ(slider->Wheels[0].Delta, 2);
  EXPECT_EQ(slider->Wheels[0].Shift, TShiftState(ssShift));

  XLabel* lone = new XLabel(Form, Page, 200, 200);
  lone->Wheel(0, 1);  // no binder: nothing
}

TEST_F(PaintedControlsTest, TextShowsValues) {
  XText* t = new XText(Form, Page, 0, 0);
  EXPECT_EQ(t->Width, EditWidth);
  EXPECT_EQ(t->Font.Color, EditColor);
  EXPECT_EQ(t->EditMask, "####0.######");
  t->SetValue(0.25f);
  EXPECT_EQ(t->ShownText, "0.25");
  EXPECT_EQ(t->Caption, "0.25");
  t->Kind = IntegerInteger;
  // Integer kinds round ties to even: 2.5 becomes 2 and 3.5 becomes 4.
  t->SetValue(2.5f);  // ties to even
  EXPECT_EQ(t->Value, 2.0f);
  t->SetValue(3.5f);
  EXPECT_EQ(t->ShownText, "4");
  t->Hex = true;
  t->SetValue(31);
  EXPECT_EQ(t->ShownText, "1F");
  t->Min = 0;
  t->Max = 10;
  // GetValue(false) clamps the value 31 to Max 10, and GetValue(true) returns it unclamped.
  EXPECT_EQ(t->GetValue(false), 10.0f);
  EXPECT_EQ(t->GetValue(true), 31.0f);
}

// Apply clamps a value put in from outside (9) to Max 5. It pushes one history entry, hands 5 to
// the binder smoothly and shows it. A second Apply with the value unchanged pushes nothing.
TEST_F(PaintedControlsTest, TextApplyHandsNewValueToBinder) {
  auto* binder = new TTestSliderBinder(Form);
  binder->Value = 1;
  XText* t = new XText(binder, Page, 0, 0);
  t->Min = -5;
  t->Max = 5;
  t->Value = 9;  // put in by the calculator
  t->Apply();
  EXPECT_EQ(binder->Pushes, 1);
  EXPECT_EQ(binder->Smooth, (std::vector<float>{5}));
  EXPECT_EQ(t->ShownText, "5");
  t->Apply();  // same value: nothing more
  EXPECT_EQ(binder->Pushes, 1);
}

// ShowCalculatorHook is global, so the test clears it at the end. Clicks on a slider's value text
// or on a param edit's numeric edit reach the hook with that control.
TEST_F(PaintedControlsTest, TextCalculatorClick) {
  TControl* target = nullptr;
  ShowCalculatorHook = [&](TControl* c) { target = c; };
  XText* t = new XText(Form, Page, 0, 0);
  t->UseCalculatorClick();
  ClickOn(t);
  EXPECT_EQ(target, t);
  // A slider binder's value display and an edit binder's numeric edit
  // open it on a click.
  auto* slider = new XParamSlider(Form, "Cutoff", Page, 0, 0, 100, 0, 100, 60, "");
  ClickOn(slider->ValueText);
  EXPECT_EQ(target, slider->ValueText);
  auto* edit = new XParamEdit(Form, "Tune", Page, 0, 120, "");
  ClickOn(edit->Edit);
  EXPECT_EQ(target, edit->Edit);
  ShowCalculatorHook = nullptr;
}

// ---------------------------------------------------------------- section

TEST_F(PaintedControlsTest, SectionClicks) {
  // Left and right clicks each call OnClick once, and RightClick is false again once the click is
  // done.
  XSection* s = new XSection(Form);
  s->SetParent(Page);
  s->SetBounds(0, 0, s->Width, s->Height);
  EXPECT_EQ(s->Width, ColumnWidth);
  EXPECT_EQ(s->Color, SectionColor);
  EXPECT_TRUE(s->Open);
  int clicks = 0;
  std::vector<bool> doubled;  // what each click's handler saw
  s->OnClick = [&](TComponent*) {
    clicks++;
    doubled.push_back(s->DoubleClicked);
  };
  ClickOn(s);
  EXPECT_EQ(clicks, 1);
  ClickOn(s, TMouseButton::mbRight);
  EXPECT_EQ(clicks, 2);
  EXPECT_FALSE(s->RightClick);

  // Double click: each release gives exactly one click, and the handler
  // of the second one sees the double-click flag.
  ClickOn(s);
  Press(s, TMouseButton::mbLeft);
  Events().WindowDblClick(0, 2, 2);
  EXPECT_TRUE(s->DoubleClicked);
  Release(s, TMouseButton::mbLeft);
  EXPECT_EQ(clicks, 4);
  EXPECT_EQ(doubled, (std::vector<bool>{false, false, false, true}));
  EXPECT_FALSE(s->DoubleClicked);
  EXPECT_FALSE(s->Pressing);
  // A double click released outside gives no click; the flag does not
  // reach the next single click.
  Press(s, TMouseButton::mbLeft);
  Events().WindowDblClick(0, 2, 2);
  Release(s, TMouseButton::mbLeft, s->Width + 10, 2);
  ClickOn(s);
  EXPECT_EQ(clicks, 5);
  EXPECT_FALSE(doubled.back());

  // A click after Toggled is swallowed.
  s->Toggled = true;
  ClickOn(s);
  EXPECT_EQ(clicks, 5);
  EXPECT_FALSE(s->Toggled);
}

// A middle click toggles instead of clicking. OnToggle gets the section with toggle true and
// Toggled set, after Pressing is already cleared, and OnClick is not called.
TEST_F(PaintedControlsTest, SectionMiddlePressToggles) {
  XSection* s = new XSection(Form);
  s->SetParent(Page);
  int clicks = 0, toggles = 0;
  s->OnClick = [&](TComponent*) { clicks++; };
  s->OnToggle = [&](XSection* sender, bool toggle) {
    EXPECT_EQ(sender, s);
    EXPECT_TRUE(toggle);
    EXPECT_TRUE(sender->Toggled);
    EXPECT_FALSE(sender->Pressing);
    sender->Open = !sender->Open;
    toggles++;
  };
  ClickOn(s, TMouseButton::mbMiddle);
  EXPECT_EQ(toggles, 1);
  EXPECT_EQ(clicks, 0);
  EXPECT_FALSE(s->Open);
  // The clicks after it reach the heading's handler, Ctrl+click too (an
  // oscillator heading clears its sample with it); a second middle press
  // soon after is a toggle, not a double click.
  ClickOn(s);
  EXPECT_EQ(clicks, 1);
  ClickOn(s, TMouseButton::mbLeft, 2, 2, ssCtrl);
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(toggles, 1);
  // Even with a double-click event between the press and release, a middle press is a second
  // toggle and leaves DoubleClicked false.
  Press(s, TMouseButton::mbMiddle);
  Events().WindowDblClick(0, 2, 2);
  Release(s, TMouseButton::mbMiddle);
  EXPECT_EQ(toggles, 2);
  EXPECT_TRUE(s->Open);
  EXPECT_FALSE(s->DoubleClicked);
  ClickOn(s);
  EXPECT_EQ(clicks, 3);
}

// SetVisible(false, true) hides only the Linked control, and SetVisible(false, false) hides the
// section. A disabled section stays hidden on SetVisible(true, false) until it is enabled again.
// Key hints are set only while ParamHints is on.
TEST_F(PaintedControlsTest, SectionAnswersIParam) {
  XSection* s = new XSection(Form);
  s->SetParent(Page);
  s->SetBounds(5, 40, s->Width, s->Height);
  IParam& p = *s;
  XLabel* twin = new XLabel(Form, Page, 0, 200);
  s->Linked = twin;
  EXPECT_TRUE(p.GetShown());
  EXPECT_EQ(p.GetTop(), 40);
  p.SetSection(3);
  EXPECT_EQ(s->Section, 3);
  p.SetVisible(false, true);
  EXPECT_FALSE(twin->Visible);
  EXPECT_TRUE(s->Visible);
  p.SetVisible(false, false);
  EXPECT_FALSE(p.GetVisible());
  s->Enabled = false;
  p.SetVisible(true, false);
  EXPECT_FALSE(s->Visible);
  s->Enabled = true;
  p.SetVisible(true, false);
  EXPECT_TRUE(s->Visible);

  p.SetKeyHint("*Osc");
  EXPECT_TRUE(s->Hint.empty());
  ParamHints = true;
  p.SetKeyHint("*Osc");
  EXPECT_EQ(s->Hint, "*Osc");
  EXPECT_TRUE(s->ShowHint);

  s->OnClick = [](TComponent*) {};
  // With the focus mark included the section's top row is filled in FocusColor, and excluding the
  // mark leaves no marks and no such fill.
  p.IncludeExternal(FocusExternal);
  EXPECT_TRUE(p.GetExternal().Has(FocusExternal));
  EXPECT_TRUE(HasFill(Paint(), Abs(s, TRect{0, 0, s->Width, 1}), FocusColor));
  p.ExcludeExternal(FocusExternal);
  EXPECT_FALSE(p.GetExternal().Any());
  EXPECT_FALSE(HasFill(Paint(), Abs(s, TRect{0, 0, s->Width, 1}), FocusColor));
}

// ---------------------------------------------------------------- combo

class ComboTest : public PaintedControlsTest {
 protected:
  // The binder owns the combo and so its list. The twelve items are Item0 to Item11 with values
  // 100 to 111, and the combo starts on value 100.
  void SetUp() override {
    PaintedControlsTest::SetUp();
    Binder = new TTestComboBinder(Form);
    Box = new XCombo(Binder, Page, 20, 30, false);
    Binder->Box = Box;
    for (int i = 0; i < 12; i++) Box->Items.push_back({"Item" + std::to_string(i), 100 + i});
    Box->ShowValue(100);
  }
  TTestComboBinder* Binder = nullptr;
  XCombo* Box = nullptr;
};

TEST_F(ComboTest, Defaults) {
  EXPECT_EQ(Box->Width, ColumnWidth);
  EXPECT_EQ(Box->Height, ComboHeight);
  EXPECT_EQ(Box->Font.Size, FontSize - 1);
  EXPECT_EQ(Box->Font.Color, ValueColor);
  ASSERT_NE(Box->List, nullptr);
  EXPECT_FALSE(Box->List->IsOpen());
  EXPECT_EQ(Box->List->Owner(), Binder);
  // A combo built with true and no owner gets no list, and DropDown on it does nothing.
  XCombo noList(nullptr, true);
  EXPECT_EQ(noList.List, nullptr);
  noList.DropDown();  // nothing
}

TEST_F(ComboTest, ShowValue) {
  Box->ShowValue(105);
  EXPECT_EQ(Box->ItemIndex, 5);
  EXPECT_EQ(Box->Text, "Item5");
  // A value with no item gives index 0 and an empty text.
  Box->ShowValue(7);
  EXPECT_EQ(Box->ItemIndex, 0);
  EXPECT_EQ(Box->Text, "");
}

// Each notch moves one item, and a negative delta moves down the list; with Shift one notch moves
// 8 (1 to 9). Steps stop at the ends: 9 + 5 stops at 11. Each of the seven wheel events calls
// SetIndex once, even the one that stayed on 11; Step on an empty list adds no call.
TEST_F(ComboTest, WheelSteps) {
  WheelOver(Box, -1);  // down: toward the last item
  EXPECT_EQ(Box->ItemIndex, 1);
  WheelOver(Box, -1, ssShift);
  EXPECT_EQ(Box->ItemIndex, 9);
  WheelOver(Box, -5);
  EXPECT_EQ(Box->ItemIndex, 11);
  WheelOver(Box, -1);
  EXPECT_EQ(Box->ItemIndex, 11);
  EXPECT_EQ(Binder->Value, 111);
  WheelOver(Box, 3);
  EXPECT_EQ(Box->ItemIndex, 8);
  EXPECT_EQ(Box->Text, "Item8");
  // All steps came within WheelBounce: one undo entry.
  EXPECT_EQ(Binder->Pushes, 1);
  // A wheel turn exactly WheelBounce after the last one starts a new undo entry, and one a
  // millisecond sooner does not.
  Headless->AdvanceClock(WheelBounce);
  WheelOver(Box, 1);
  EXPECT_EQ(Binder->Pushes, 2);
  Headless->AdvanceClock(WheelBounce - 1);
  WheelOver(Box, 1);
  EXPECT_EQ(Binder->Pushes, 2);

  Box->Items.clear();
  Box->Step(0, 1);  // nothing
  EXPECT_EQ(Binder->SetCalls.size(), 7u);
}

// Clicking opens the shared list on the combo's page with focus, a copy of the items and a
// back-pointer to the combo. Clicking item 3 closes it, calls OnChoose with index 3, and hands
// value 103 to the binder with one history push.
TEST_F(ComboTest, ChooseFromList) {
  Press(Box, TMouseButton::mbLeft);
  Release(Box, TMouseButton::mbLeft);
  XListBox* list = Box->List;
  ASSERT_TRUE(list->IsOpen());
  EXPECT_EQ(list->Panel->Parent(), Page);
  EXPECT_EQ(Form->ActiveControl(), list);
  EXPECT_EQ(list->ItemIndex, 0);
  EXPECT_EQ(list->Items, Box->Items);
  EXPECT_EQ(list->Combo, Box);
  int chosen = -1;
  Box->OnChoose = [&](XCombo*, int32_t index) { chosen = index; };
  const TRect item3 = list->ItemRect(3);
  ClickOn(list, TMouseButton::mbLeft, item3.Left + 5, item3.Top + 3);
  EXPECT_FALSE(list->IsOpen());
  EXPECT_EQ(chosen, 3);
  EXPECT_EQ(Box->ItemIndex, 3);
  EXPECT_EQ(Binder->SetCalls, (std::vector<int32_t>{103}));
  EXPECT_EQ(Binder->Pushes, 1);
}

// The drop-down list outlives or predeceases the combos that show it: a
// combo freed alone unhooks the list, a combo freed after its list (its
// owner frees the list first, as every form teardown does) leaves it
// alone.  The AddressSanitizer run of this test reads no freed memory.
TEST_F(ComboTest, ListAndCombosFreedInEitherOrder) {
  // A sharing combo is freed while it is the list's combo: the list forgets it. Then the binder is
  // freed, which frees the list before Box, and the late combo is freed after its list is gone.
  XListBox* list = Box->List;
  auto* sharer = new XCombo(Form, Page, 0, 60, true);
  sharer->UseList(list);
  sharer->Items = Box->Items;
  ClickOn(sharer);
  ASSERT_EQ(list->Combo, sharer);
  list->Close();
  delete sharer;
  EXPECT_EQ(list->Combo, nullptr);
  auto* late = new XCombo(Form, Page, 0, 90, true);
  late->UseList(list);
  delete Binder;  // frees the list, then Box
  Binder = nullptr;
  Box = nullptr;
  delete late;
}

// A second click only closes the list and hands nothing to the binder; a third one opens it again.
TEST_F(ComboTest, SecondPressClosesWithoutChoosing) {
  ClickOn(Box);
  ASSERT_TRUE(Box->List->IsOpen());
  ClickOn(Box);
  EXPECT_FALSE(Box->List->IsOpen());
  EXPECT_TRUE(Binder->SetCalls.empty());
  ClickOn(Box);
  EXPECT_TRUE(Box->List->IsOpen());
}

// The right button goes to OnMouseDown and does not open the list.
TEST_F(ComboTest, OtherButtonsGoToHandler) {
  int presses = 0;
  Box->OnMouseDown = [&](TControl*, TMouseButton b, TShiftState, int, int) {
    EXPECT_EQ(b, TMouseButton::mbRight);
    presses++;
  };
  ClickOn(Box, TMouseButton::mbRight);
  EXPECT_EQ(presses, 1);
  EXPECT_FALSE(Box->List->IsOpen());
}

// The panel is count x row + 4 high, where row = ScaleSize(14). By default it opens below the
// combo at the combo's width. Near the page's right or bottom edge it moves in to end at 400 and
// 300. More rows than fit fill the page's whole height from the top.
TEST_F(ComboTest, DropDownGeometry) {
  const int row = ScaleSize(14);
  // Below the combo, the combo's width.
  Box->DropDownCount = 4;
  Box->DropDown();
  TPanel* panel = Box->List->Panel;
  EXPECT_EQ(panel->BoundsRect(), Bounds(20, 30 + Box->Height, Box->Width, 4 * row + 4));
  Box->DropDown();
  EXPECT_FALSE(panel->Visible);
  // Near the right and bottom edges: moved in.
  Box->SetBounds(350, 280, Box->Width, Box->Height);
  Box->DropWidth = 120;
  Box->DropDown();
  EXPECT_EQ(panel->BoundsRect(), Bounds(400 - 120, 300 - (4 * row + 4), 120, 4 * row + 4));
  Box->DropDown();
  // More rows than fit: the whole page height from the top.
  Box->DropDownCount = 0;
  for (int i = 0; i < 30; i++) Box->Items.push_back({"More", i});
  Box->DropDown();
  EXPECT_EQ(panel->BoundsRect(), Bounds(280, 0, 120, 300));
  Box->DropDown();
  // With the page's horizontal scroll bar showing, the rows must fit above
  // it, but a list that does not fills the whole client height.
  Page->BarHeight = 12;
  Box->DropDown();
  EXPECT_EQ(panel->BoundsRect(), Bounds(280, 0, 120, 300));
  Box->DropDown();
  // 21 rows fit in 300 px but not above the 12 px bar, so the list fills the whole client height
  // instead.
  Box->DropDownCount = 21;  // 21 rows + 4 < 300 but not < 288
  ASSERT_GE(21 * row + 4, 288);
  ASSERT_LT(21 * row + 4, 300);
  Box->DropDown();
  EXPECT_EQ(panel->BoundsRect(), Bounds(280, 0, 120, 300));
}

// The frame top row is split between the text part (up to w - h - 1) and the button part (from w -
// h). The button's inner square is inset by m = ScaleSize(4) and filled in FontColor. The
// KnobExternal mark draws both in FocusColor.
TEST_F(ComboTest, Paint) {
  Box->ShowValue(102);
  const THeadlessCanvas& canvas = Paint();
  const int w = Box->Width, h = Box->Height, m = ScaleSize(4);
  EXPECT_TRUE(HasFill(canvas, Abs(Box, TRect{0, 0, w - h - 1, 1}), FrameColor));
  EXPECT_TRUE(HasFill(canvas, Abs(Box, TRect{w - h, 0, w, 1}), FrameColor));
  EXPECT_TRUE(HasFill(canvas, Abs(Box, Bounds(w - h + m, m, h - 2 * m, h - 2 * m)), FontColor));
  const TCanvasCall* text = canvas.FindText("Item2");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->Rect.Left, Box->FormOffset().X + 4);
  EXPECT_EQ(text->Rect.Top, Box->FormOffset().Y + 1);
  EXPECT_EQ(text->Color, ValueColor);
  // The text (and its background) is clipped to the inside of the text
  // box, so a long text never reaches the drop-down button.
  const TRect textBox = Abs(Box, TRect{1, 1, w - h - 2, h - 1});
  const TCanvasCall* lastClip = nullptr;
  for (const TCanvasCall& call : canvas.Calls) {
    if (&call == text) break;
    if (call.Kind == TCanvasCall::ckClip) lastClip = &call;
  }
  ASSERT_NE(lastClip, nullptr);
  EXPECT_EQ(lastClip->Rect, textBox);
  Box->ExternalMarks.Include(KnobExternal);
  const THeadlessCanvas& marked = Paint();
  EXPECT_TRUE(HasFill(marked, Abs(Box, TRect{0, 0, w - h - 1, 1}), FocusColor));
  EXPECT_TRUE(HasFill(marked, Abs(Box, Bounds(w - h + m, m, h - 2 * m, h - 2 * m)), FocusColor));
}

// Ctrl+wheel and the arrow keys move the list selection one item at a time and stop at the last
// item. Enter chooses, which hands value 109 to the binder. Escape, losing focus and a right click
// all close the list without choosing.
TEST_F(ComboTest, ListKeysAndWheel) {
  ClickOn(Box);
  XListBox* list = Box->List;
  ASSERT_TRUE(list->IsOpen());
  WheelOver(list, -1, ssCtrl);
  EXPECT_EQ(list->ItemIndex, 1);
  for (int i = 0; i < 15; i++) WheelOver(list, -1, ssCtrl);
  EXPECT_EQ(list->ItemIndex, 11);  // stays on the last item
  WheelOver(list, 1, ssCtrl);
  EXPECT_EQ(list->ItemIndex, 10);
  KeyStroke(VK_UP);
  EXPECT_EQ(list->ItemIndex, 9);
  KeyStroke(VK_RETURN);
  EXPECT_FALSE(list->IsOpen());
  EXPECT_EQ(Box->ItemIndex, 9);
  EXPECT_EQ(Binder->Value, 109);

  ClickOn(Box);
  ASSERT_TRUE(list->IsOpen());
  KeyStroke(VK_DOWN);
  KeyStroke(VK_ESCAPE);
  EXPECT_FALSE(list->IsOpen());
  EXPECT_EQ(Box->ItemIndex, 9);

  ClickOn(Box);
  ASSERT_TRUE(list->IsOpen());
  Form->SetActiveControl(nullptr);  // losing the focus closes the list
  EXPECT_FALSE(list->IsOpen());

  ClickOn(Box);
  ClickOn(list, TMouseButton::mbRight, 5, 5);
  EXPECT_FALSE(list->IsOpen());
  EXPECT_EQ(Box->ItemIndex, 9);
}

// Moving the pointer makes the item under it hot and outlines it in FocusColor within the list's
// border clip. The selected item 0 keeps a FocusColor fill. With MouseAutoFocus off, pointer moves
// no longer change the hot item.
TEST_F(ComboTest, ListHotItemFollowsPointer) {
  ClickOn(Box);
  XListBox* list = Box->List;
  const TRect item2 = list->ItemRect(2);
  MoveOver(list, 5, item2.Top + 1);
  EXPECT_EQ(list->HotIndex, 2);
  const THeadlessCanvas& canvas = Paint();
  // The outline lies inside the item: all four sides within the list's
  // clip.
  const TRect sides[] = {
      {item2.Left, item2.Top, item2.Right, item2.Top + 1},
      {item2.Left, item2.Bottom - 1, item2.Right, item2.Bottom},
      {item2.Left, item2.Top, item2.Left + 1, item2.Bottom},
      {item2.Right - 1, item2.Top, item2.Right, item2.Bottom},
  };
  const TRect clip{list->Border, list->Border, list->Width - list->Border,
                   list->Height - list->Border};
  for (const TRect& side : sides) {
    bool found = false;
    for (const TCanvasCall& call : canvas.Calls)
      if (call.Kind == TCanvasCall::ckFill && call.Color == FocusColor &&
          call.Rect.Left <= Abs(list, side).Left && call.Rect.Right >= Abs(list, side).Right &&
          call.Rect.Top <= Abs(list, side).Top && call.Rect.Bottom >= Abs(list, side).Bottom)
        found = true;
    EXPECT_TRUE(found) << side.Left << "," << side.Top;
    EXPECT_TRUE(side.Left >= clip.Left && side.Right <= clip.Right) << side.Left;
  }
  const TRect item0 = list->ItemRect(0);
  EXPECT_TRUE(HasFill(canvas, Abs(list, item0), FocusColor));  // selected background
  MouseAutoFocus = false;
  MoveOver(list, 5, list->ItemRect(4).Top + 1);
  EXPECT_EQ(list->HotIndex, 2);
}

// Typing searches without regard to case and selects the first item that starts with the
// upper-cased search text. After SearchTime a new search begins, and "." switches to matching
// anywhere in the item. Keys inside SearchBounce are dropped, backspace removes the last search
// character, and Left leaves contains mode.
TEST_F(ComboTest, IncrementalSearch) {
  Box->Items = {{"Alpha", 1}, {"bravo", 2}, {"Bass", 3}, {"Basic", 4}, {"Box", 5}, {"Delta", 6}};
  Box->ShowValue(1);
  ClickOn(Box);
  XListBox* list = Box->List;
  Type("ba");
  EXPECT_EQ(list->ItemIndex, 2);  // "Bass": the first starting with BA
  EXPECT_EQ(list->SearchText, "BA");
  Headless->AdvanceClock(uint32_t(SearchTime) + 1);
  Type("d");
  EXPECT_EQ(list->ItemIndex, 5);
  EXPECT_EQ(list->SearchText, "D");
  Headless->AdvanceClock(uint32_t(SearchTime) + 1);
  Type(".x");
  EXPECT_TRUE(list->ContainsMode);
  EXPECT_EQ(list->ItemIndex, 4);  // "Box" contains an x
  // Keys within SearchBounce are ignored.
  Headless->AdvanceClock(uint32_t(SearchTime) + 1);
  Type("br", 10);
  EXPECT_EQ(list->SearchText, "B");
  Headless->AdvanceClock(100);
  Type("\b");
  EXPECT_EQ(list->SearchText, "");
  KeyStroke(VK_LEFT);
  EXPECT_FALSE(list->ContainsMode);
}

// ---------------------------------------------------------------- edit

class EditTest : public PaintedControlsTest {
 protected:
  // Each edit test starts with a focused numeric edit limited to -1000..1000.
  void SetUp() override {
    PaintedControlsTest::SetUp();
    Edit = new XEdit(Form, Page, 10, 10);
    Edit->Min = -1000;
    Edit->Max = 1000;
    Edit->SetFocus();
  }
  // Puts the caret after the text with nothing selected, as typing would leave it.
  void SetText(const std::string& s) {
    Edit->SetText(s);
    Edit->SelStart = int(s.size());
    Edit->SelLength = 0;
  }
  XEdit* Edit = nullptr;
};

TEST_F(EditTest, Defaults) {
  EXPECT_TRUE(Edit->Numeric);
  EXPECT_TRUE(Edit->BorderNone);
  EXPECT_EQ(Edit->Width, EditWidth);
  EXPECT_EQ(Edit->Height, EditHeight);
  EXPECT_EQ(Edit->Font.Color, EditColor);
  EXPECT_EQ(Edit->Font.Style, uint32_t(EditFontStyle));
}

// Typed characters the kind does not take are dropped; integer kinds take hex letters. The signs
// #, $ (or *) and - toggle at the front instead of going in where typed, and - is refused when Min
// >= 0. The signs keep the order - then $ or #.
TEST_F(EditTest, TypedCharactersAreFiltered) {
  struct {
    const char* Name;
    TParamKind Kind;
    double Min;
    bool Hash;
    const char* Typed;
    const char* Text;
  } cases[] = {
      {"single drops $ and letters", SingleSingle, -10, false, "1$a2.5.B", "12.5"},
      {"minus dropped when Min >= 0", SingleSingle, 0, false, "-3x", "3"},
      {"integer takes hex letters", IntegerInteger, 0, false, "1fA.", "1fA"},
      {"hash only when allowed", SingleSingle, 0, false, "#5", "5"},
      {"hash toggles, caret after it", SingleSingle, 0, true, "6#9", "#96"},
      {"dollar toggles", IntegerInteger, 0, false, "$1$", "1"},
      {"star means dollar", IntegerByte, 0, false, "*f", "$f"},
      {"minus toggles in front", SingleInteger, -1, false, "5-", "-5"},
      {"minus removes again", SingleInteger, -1, false, "5--", "5"},
      {"minus before dollar", IntegerInteger, -1, false, "$1F-", "-$1F"},
      {"minus before dollar removed", IntegerInteger, -1, false, "$1F--", "$1F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Edit->Kind = c.Kind;
    Edit->Min = c.Min;
    Edit->HashAllowed = c.Hash;
    SetText("");
    Type(c.Typed);
    EXPECT_EQ(Edit->Text(), c.Text);
  }
}

// From "1F": $ puts the caret at 1 after the dollar, and - then puts it at 2. Removing the minus
// returns the caret to 0, and removing the dollar keeps it there.
TEST_F(EditTest, CaretAfterToggles) {
  Edit->Kind = IntegerInteger;
  Edit->Min = -1;
  SetText("1F");
  Type("$");
  EXPECT_EQ(Edit->Text(), "$1F");
  EXPECT_EQ(Edit->SelStart, 1);
  Type("-");
  EXPECT_EQ(Edit->Text(), "-$1F");
  EXPECT_EQ(Edit->SelStart, 2);
  Type("-");
  EXPECT_EQ(Edit->SelStart, 0);
  Type("$");
  EXPECT_EQ(Edit->Text(), "1F");
  EXPECT_EQ(Edit->SelStart, 0);
}

// A minus that meets a sign at the front removes the first character. Otherwise it goes in front
// of the sign. The caret ends after the minus, or at 0 when a character was removed.
TEST_F(EditTest, MinusAtTheSignPositionRemovesTheFirstCharacter) {
  Edit->Kind = IntegerInteger;
  Edit->Min = -100;
  Edit->HashAllowed = true;
  struct TCase {
    const char* Before;
    const char* After;
    int Caret;
  } cases[] = {{"$-5", "-5", 1}, {"#-5", "-5", 1}, {"-$5", "$5", 0}, {"$5", "-$5", 2}, {"-5", "5", 0}, {"5", "-5", 1}};
  for (const TCase& c : cases) {
    SetText(c.Before);
    // Each case is a second after the last key, past the bounce window.
    Headless->AdvanceClock(1000);
    Type("-");
    EXPECT_EQ(Edit->Text(), c.After) << c.Before;
    EXPECT_EQ(Edit->SelStart, c.Caret) << c.Before;
  }
}

// The selected "23" is dropped, and the dollar goes in front of what is left.
TEST_F(EditTest, ToggleWorksOnTextWithoutSelection) {
  Edit->Kind = IntegerInteger;
  SetText("1234");
  Edit->SelStart = 1;
  Edit->SelLength = 2;
  Type("$");
  EXPECT_EQ(Edit->Text(), "$14");
}

// A repeated action key within SearchBounce of the last accepted one is ignored. The second minus
// comes 1 ms too early, and the third comes 2 x (SearchBounce - 1) after the first, so it counts
// and removes the minus again.
TEST_F(EditTest, ActionKeysBounce) {
  Edit->Min = -1;
  SetText("5");
  Type("--", uint32_t(SearchBounce) - 1);
  EXPECT_EQ(Edit->Text(), "-5");
  Type("-", 0);
  EXPECT_EQ(Edit->Text(), "5");
}

// GetValue(true) reads the text without clamping. Empty, a lone sign or a lone $ read as 0. $ or
// Hex reads hex and drops a fraction. "#n" is note n as a frequency, so #69 reads 440. Integer
// kinds round ties to even.
TEST_F(EditTest, GetValueForms) {
  struct {
    const char* Text;
    TParamKind Kind;
    bool Hex;
    double Value;
  } cases[] = {
      {"", SingleSingle, false, 0},       {"  12.5 ", SingleSingle, false, 12.5},
      {".5", SingleSingle, false, 0.5},   {"-.5", SingleSingle, false, -0.5},
      {"-", SingleSingle, false, 0},      {"-", SingleInteger, false, 0},
      {"1F", IntegerInteger, true, 31},   {"-1F", IntegerInteger, true, -31},
      {"$1F", IntegerInteger, false, 31}, {"$1F.8", IntegerInteger, false, 31},
      {"$", IntegerInteger, false, 0},    {"-$", IntegerInteger, false, 0},
      {"#69", SingleSingle, false, 440},  {"2.5", IntegerInteger, false, 2},
      {"3.5", IntegerByte, false, 4},     {"5000", SingleSingle, false, 5000},  // no clamp here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    Edit->Kind = c.Kind;
    Edit->Hex = c.Hex;
    Edit->SetText(c.Text);
    EXPECT_NEAR(Edit->GetValue(true), c.Value, 1e-3);
  }
  Edit->Kind = SingleSingle;
  Edit->Hex = false;
  Edit->SetText("#");
  EXPECT_FLOAT_EQ(float(Edit->GetValue(true)), NoteToFrequency(0));
  // GetValue(false) clamps to Min and Max and throws EConvertError on text that is not a number.
  // For an integer kind that includes a lone minus, even though the unclamped read gives 0 for it.
  Edit->SetText("5000");
  EXPECT_EQ(Edit->GetValue(false), 1000);
  Edit->SetText("-5000");
  EXPECT_EQ(Edit->GetValue(false), -1000);
  for (const char* bad : {"abc", "1x", "#a", "$G", "--1"}) {
    SCOPED_TRACE(bad);
    Edit->SetText(bad);
    EXPECT_THROW(Edit->GetValue(false), EConvertError);
  }
  Edit->Kind = IntegerInteger;
  Edit->SetText("-");
  EXPECT_THROW(Edit->GetValue(false), EConvertError);
}

// OnHash turns the note number into the value, a leading minus negates the result, and setting
// OnHash lets # be typed without HashAllowed.
TEST_F(EditTest, HashUsesOnHash) {
  Edit->OnHash = [](XEdit*, double note) { return note * 2; };
  Edit->SetText("#12");
  EXPECT_EQ(Edit->GetValue(true), 24);
  Edit->SetText("-#12");
  EXPECT_EQ(Edit->GetValue(true), -24);
  SetText("3");
  Type("#");  // allowed because OnHash is set
  EXPECT_EQ(Edit->Text(), "#3");
}

// / replaces a float kind's text with its reciprocal; 0 stays 0, and integer kinds ignore the key.
TEST_F(EditTest, Reciprocal) {
  SetText("4");
  Type("/");
  EXPECT_EQ(Edit->Text(), "0.25");
  SetText("0");
  Type("/");
  EXPECT_EQ(Edit->Text(), "0");
  Edit->Kind = IntegerInteger;  // "/" only for the float kinds
  SetText("4");
  Type("/");
  EXPECT_EQ(Edit->Text(), "4");
}

// With a slider binder the reciprocal is handed over at once, with one history push.
TEST_F(EditTest, ReciprocalCommitsToBinder) {
  auto* binder = new TTestSliderBinder(Form);
  XEdit* e = new XEdit(binder, Page, 10, 40);
  e->Min = 0;
  e->Max = 10;
  e->SetFocus();
  e->SetText("4");
  Type("/");
  EXPECT_EQ(binder->Smooth, (std::vector<float>{0.25f}));
  EXPECT_EQ(binder->Pushes, 1);
}

// Pasting keeps only the characters the kind and Min take and selects the whole result. With Min
// 0, " -$1fz " keeps "$1f". A non-numeric edit pastes the text unchanged.
TEST_F(EditTest, Paste) {
  Headless->Clipboard = "12abc";
  SetText("");
  Type(std::string(1, char(22)));  // Ctrl+V
  EXPECT_EQ(Edit->Text(), "12");
  EXPECT_EQ(Edit->SelLength, 2);  // everything selected
  Edit->Kind = IntegerInteger;
  Edit->Min = 0;
  Headless->Clipboard = " -$1fz ";
  SetText("");
  Edit->PasteFromClipboard();
  EXPECT_EQ(Edit->Text(), "$1f");
  Edit->Numeric = false;
  Headless->Clipboard = "x#y";
  SetText("");
  Edit->PasteFromClipboard();
  EXPECT_EQ(Edit->Text(), "x#y");
}

TEST_F(EditTest, CopyAndSelectAll) {
  SetText("123");
  Type(std::string(1, char(1)));  // Ctrl+A
  EXPECT_EQ(Edit->SelLength, 3);
  Headless->AdvanceClock(100);
  Type(std::string(1, char(3)));  // Ctrl+C
  EXPECT_EQ(Headless->Clipboard, "123");
}

// Enter asks the binder for focus, clamps 12 to 10, hands it over with one push, shows "10" and
// selects it all. Text that is no number goes back to the binder's value with no push. Losing
// focus applies the same way, and NoSelectAll leaves nothing selected after Enter.
TEST_F(EditTest, EnterAppliesToSliderBinder) {
  auto* binder = new TTestSliderBinder(Form);
  binder->Value = 2;
  XEdit* e = new XEdit(binder, Page, 10, 40);
  e->Min = 0;
  e->Max = 10;
  e->SetFocus();
  e->SetText("12");
  KeyStroke(VK_RETURN);
  EXPECT_EQ(binder->Focus, 1);
  EXPECT_EQ(binder->Smooth, (std::vector<float>{10}));
  EXPECT_EQ(binder->Pushes, 1);
  EXPECT_EQ(e->Text(), "10");
  EXPECT_EQ(e->SelLength, 2);
  // A text that is no number goes back to the binder's value.
  e->SetText("1x");
  KeyStroke(VK_RETURN);
  EXPECT_EQ(e->Text(), "10");
  EXPECT_EQ(binder->Pushes, 1);
  // Losing the focus applies as well.
  e->SetText("7");
  Form->SetActiveControl(nullptr);
  EXPECT_EQ(binder->Value, 7);
  EXPECT_EQ(binder->Pushes, 2);
  e->NoSelectAll = true;
  e->SetFocus();
  e->SetText("3");
  KeyStroke(VK_RETURN);
  EXPECT_EQ(e->SelLength, 0);
}

// Without a binder, Enter clamps the text to Max and clears text that is no number.
TEST_F(EditTest, ApplyWithoutBinder) {
  SetText("5000");
  KeyStroke(VK_RETURN);
  EXPECT_EQ(Edit->Text(), "1000");
  SetText("zz");
  KeyStroke(VK_RETURN);
  EXPECT_EQ(Edit->Text(), "");
}

// Only Alt+C without Ctrl reaches the hook, and the hook is cleared afterwards because it is
// global.
TEST_F(EditTest, AltCOpensCalculator) {
  TControl* target = nullptr;
  ShowCalculatorHook = [&](TControl* c) { target = c; };
  KeyStroke('C', ssAlt | ssCtrl);
  EXPECT_EQ(target, nullptr);
  KeyStroke('C', ssAlt);
  EXPECT_EQ(target, Edit);
  ShowCalculatorHook = nullptr;
}

// A wheel turn over an edit owned by a slider binder goes to its SliderWheel with the delta
// unchanged.
TEST_F(EditTest, WheelGoesToSliderBinder) {
  auto* binder = new TTestSliderBinder(Form);
  XEdit* e = new XEdit(binder, Page, 10, 40);
  WheelOver(e, -2, ssCtrl);
  ASSERT_EQ(binder->Wheels.size(), 1u);
  EXPECT_EQ(binder->Wheels[0].Delta, -2);
}

}  // namespace
