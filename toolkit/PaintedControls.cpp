// Shared helpers, the button, the labels and the section heading.
#include "toolkit/PaintedControls.h"

#include <cmath>

#include "common/CommonUnit.h"

TShowCalculatorFunc ShowCalculatorHook;

void ShowCalculator(TControl* target) {
  if (ShowCalculatorHook)
    ShowCalculatorHook(target);
  else
    ShowCalculatorForControl(target);
}

uint32_t TickNow() { return Platform().TickCount(); }

TForm* FocusForExternal(TControl* container, TComponent* param) {
  if (!container || !container->Visible) return nullptr;
  TForm* form = dynamic_cast<TForm*>(container);
  if (!form) form = container->ParentForm();
  if (!form) return nullptr;
  if (form->IsShown()) container->SetFocus();
  auto* focusForm = dynamic_cast<IExternalFocusForm*>(form);
  if (ExternalAutoFocus && param && focusForm) focusForm->PostFocusParameter(param);
  return focusForm ? form : nullptr;
}

// ---------------------------------------------------------------- button

namespace {

// The inside of a button's frame (style 1 a rectangle, 2 two side lines,
// 0 none): where its caption may paint.
// With a frame style (the FrameStyle field: a focus mark that draws style
// 0 as 1 keeps the whole face) the face inset by 2 pixels at the sides and
// by 1 at top and bottom, else the whole face.  One row, not two: a
// caption is centred on its extent (ascent plus descent), and with the
// platform's fonts the glyphs of a 9-point caption fill 12 of the 16 rows
// of a button from row 1, so a second row would cut the tops of its tall
// letters; one row still keeps the text off the frame.
TRect ButtonTextClip(int32_t frameStyle, int width, int height) {
  const TRect face{0, 0, width, height};
  return frameStyle != 0 ? InflateRect(face, -2, -1) : face;
}

}  // namespace

XButton::XButton(TComponent* owner) : TPaintBox(owner) {
  Color = WindowColor;
  Font = TFontSpec{::Font, FontSize, fsBold, FontColor};
  Width = ColumnWidth2;
  Height = ButtonHeight;
}

XButton::XButton(TComponent* owner, TWinControl* parent, int left, int top) : XButton(owner) {
  SetParent(parent);
  SetBounds(left, top, Width, Height);
}

void XButton::Click() {
  if (OnClick) {
    TPaintBox::Click();
    FocusForExternal(Parent(), ExternalParam());
    return;
  }
  FocusForExternal(Parent(), ExternalParam());
  Down = !Down;
  Invalidate();
  ParamSetValue(Down);
}

void XButton::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TPaintBox::MouseDown(button, shift, x, y);
  Pressing = true;
}

void XButton::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (!Pressing) return;
  Pressing = false;
  RightClick = button == TMouseButton::mbRight;
  struct TClearRightClick {
    bool& Flag;
    ~TClearRightClick() { Flag = false; }
  } clear{RightClick};
  // The form clicks a control after a left-button release inside it.
  if (RightClick)
    Click();
  else
    TPaintBox::MouseUp(button, shift, x, y);
}

void XButton::Paint(TCanvas& canvas) {
  const TRect face{0, 0, Width, Height};
  canvas.BrushColor = Color;
  canvas.FillRect(face);
  const bool focusMark = ExternalMarks.Has(FocusExternal);
  const bool knobMark = ExternalMarks.Has(KnobExternal);
  canvas.PenColor = ExternalMarks.Any() ? FocusColor : FrameColor;
  const int32_t style = FrameStyle == 0 && focusMark ? 1 : FrameStyle;
  if (style == 1) {
    canvas.FrameRect(face);
  } else if (style == 2) {
    canvas.Line(0, 0, 0, Height);
    canvas.Line(Width - 1, 0, Width - 1, Height);
  }
  TColor textColor;
  if (Down) {
    canvas.BrushColor = ParamLook ? (knobMark ? FocusColor : EditColor) : Font.Color;
    canvas.FillRect(focusMark ? InflateRect(face, -1, -1) : face);
    if (ParamLook && knobMark)
      textColor = EditColor;
    else if (Visibility == Hidden)
      textColor = HiddenColor;
    else if (Visibility == AltHidden)
      textColor = AltHiddenColor;
    else
      textColor = Color;  // inverse look
  } else {
    textColor = ParamLook ? EditColor : Font.Color;
  }
  canvas.Font = Font;
  canvas.Font.Color = textColor;
  canvas.BrushClear = true;
  const std::string text = " " + Caption + " ";
  const TPoint extent = canvas.TextExtent(text);
  canvas.PushClip(ButtonTextClip(FrameStyle, Width, Height));
  canvas.TextOut((Width - extent.X) / 2, (Height - extent.Y) / 2, text);
  canvas.PopClip();
  canvas.BrushClear = false;
}

void XButton::Wheel(TShiftState, int32_t delta) {
  if (delta != 0 && !OnClick) Click();
}

// ---------------------------------------------------------------- label

XLabel::XLabel(TComponent* owner) : TPaintBox(owner) {
  Width = LabelWidth;
  Height = LabelHeight;
  Color = WindowColor;
  Font = TFontSpec{::Font, FontSize, 0, FontColor};
}

XLabel::XLabel(TComponent* owner, TWinControl* parent, int left, int top) : XLabel(owner) {
  SetParent(parent);
  SetBounds(left, top, Width, Height);
}

void XLabel::Click() {
  FocusForExternal(Parent(), Owner());
  TPaintBox::Click();
}

void XLabel::Paint(TCanvas& canvas) {
  std::string text = Caption + Suffix;
  std::string right;
  const std::size_t tab = text.find('\t');
  const bool hasRight = tab != std::string::npos;
  if (hasRight) {
    right = text.substr(tab + 1);
    text.resize(tab);
  }
  canvas.BrushColor = Color;
  canvas.FillRect(TRect{0, 0, Width, Height});
  canvas.Font = Font;
  canvas.BrushClear = true;
  const TPoint extent = canvas.TextExtent(text);
  int x = Margin;
  if (Alignment == 1) x = Width - Margin - extent.X - 1;
  if (Alignment == 2) x = (Width - extent.X) / 2;
  const int y = (Height - extent.Y) / 2;
  canvas.TextOut(x, y, text);
  if (hasRight) canvas.TextOut(Width - Margin - canvas.TextWidth(right) - 1, y, right);
  canvas.BrushClear = false;
}

void XLabel::Wheel(TShiftState shift, int32_t delta) {
  if (auto* combo = dynamic_cast<IComboBinder*>(Owner())) {
    if (XCombo* box = combo->ComboBox()) box->Step(shift, delta);
  } else if (auto* slider = dynamic_cast<ISliderBinder*>(Owner())) {
    slider->SliderWheel(shift, delta);
  }
}

// ---------------------------------------------------------------- value text

XText::XText(TComponent* owner, TWinControl* parent, int left, int top) : XLabel(owner) {
  Width = EditWidth;
  Height = EditHeight;
  Color = WindowColor;
  Font = TFontSpec{::EditFont, EditFontSize, EditFontStyle, EditColor};
  EditMask = ::EditMask;
  SetParent(parent);
  SetBounds(left, top, Width, Height);
}

std::string XText::Format(float value) const {
  return Hex ? IntToHexShort(TruncSingle(value)) : SingleToStr(EditMask, value);
}

void XText::SetValue(float value) {
  if (IsIntegerKind(Kind)) value = std::nearbyint(value);
  Value = value;
  ShownText = Format(value);
  Caption = ShownText;
  TControl::Invalidate();
}

float XText::GetValue(bool raw) const {
  if (raw) return Value;
  double v = Value;
  if (v > Max) v = Max;
  if (v < Min) v = Min;
  return float(v);
}

void XText::Apply() {
  auto* binder = dynamic_cast<ISliderBinder*>(Owner());
  try {
    const float v = GetValue(false);
    ShownText = Format(v);
    if (binder && v != binder->SliderValue()) {
      binder->PushHistory();
      binder->SetValueSmooth(v, false, true, 0);
    }
  } catch (const EConvertError&) {
    ShownText = binder ? Format(binder->SliderValue()) : std::string();
  }
  Caption = ShownText;
  TControl::Invalidate();
}

void XText::UseCalculatorClick() {
  OnClick = [this](TComponent*) { ShowCalculator(this); };
}

// ---------------------------------------------------------------- section

XSection::XSection(TComponent* owner) : XLabel(owner) {
  Width = ColumnWidth;
  Height = SectionHeight;
  Color = SectionColor;
  Font.Color = WindowColor;
  Font.Style = fsBold;
}

void XSection::Click() {
  Pressing = false;
  // The double-click flag belongs to this click (OnClick reads it).
  struct TClearDouble {
    XSection& S;
    ~TClearDouble() { S.DoubleClicked = false; }
  } clearDouble{*this};
  FocusForExternal(Parent(), Owner());
  if (Toggled) {
    Toggled = false;
    return;
  }
  TPaintBox::Click();
}

// The platform reports a double click after the mouse-down of its second
// press, and clicks after every left-button release, the second one of a
// double click included; so the release that follows a double click
// already produces its click here, and Pressing stays set for it.  The
// flag lives until that click has run (a press starts without it).
// A second press of the middle button is a toggle of its own, no double
// click (its press cleared Pressing).
void XSection::DblClick() {
  if (Pressing && !RightClick && !DoubleClicked) DoubleClicked = true;
}

// The middle button opens and closes the heading's section: the left
// button with or without Ctrl, the right button and the double click
// belong to the heading's own click handler (an oscillator heading loads
// or, with Ctrl, clears its sample).  No click follows the middle
// button's release, so the swallow mark of its press goes with it.
void XSection::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  DoubleClicked = false;
  TPaintBox::MouseDown(button, shift, x, y);
  Pressing = true;
  if (button == TMouseButton::mbMiddle && OnToggle) {
    Toggled = true;
    Pressing = false;
    OnToggle(this, true);
  }
}

void XSection::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::mbMiddle) Toggled = false;
  if (!Pressing) return;
  Pressing = false;
  RightClick = button == TMouseButton::mbRight;
  struct TClearFlags {
    XSection& S;
    ~TClearFlags() { S.RightClick = false; }
  } clear{*this};
  if (RightClick)
    Click();
  else
    TPaintBox::MouseUp(button, shift, x, y);
}

void XSection::Paint(TCanvas& canvas) {
  XLabel::Paint(canvas);
  if (OnClick && ExternalMarks.Has(FocusExternal)) {
    canvas.PenColor = FocusColor;
    canvas.FrameRect(TRect{0, 0, Width, Height});
  }
}

void XSection::IncludeExternal(TExternalType t) {
  ExternalMarks.Include(t);
  TControl::Invalidate();
}

void XSection::ExcludeExternal(TExternalType t) {
  ExternalMarks.Exclude(t);
  TControl::Invalidate();
}

void XSection::SetKeyHint(const std::string& hint) {
  if (!ParamHints || hint.empty()) return;
  Hint = hint;
  ShowHint = true;
}

void XSection::SetVisible(bool value, bool randomizer) {
  if (!randomizer)
    TControl::SetVisible(value && Enabled);
  else if (Linked)
    Linked->SetVisible(value);
}
