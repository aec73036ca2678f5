// The slider control: drags, wheel steps and the paint styles.
#include "toolkit/SliderControl.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "common/CommonUnit.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/ParamBinders.h"

// Casts only the component it is given, so a caller with a binder passes the binder's owner
// itself; null when that component is not an IInterfaceForm.
IInterfaceForm* InterfaceFormOf(TComponent* owner) { return dynamic_cast<IInterfaceForm*>(owner); }

XSlider::XSlider(TComponent* owner) : TPaintBox(owner) {
  Width = ColumnWidth;
  Height = SliderHeight;
  Color = WindowColor;
}

// Sizes come from the one-argument constructor, so SetBounds only places the slider at left, top
// inside parent.
XSlider::XSlider(TComponent* owner, TWinControl* parent, int left, int top) : XSlider(owner) {
  SetParent(parent);
  SetBounds(left, top, Width, Height);
}

XParamSlider* XSlider::Binder() const { return dynamic_cast<XParamSlider*>(Owner()); }

// Alt picks the extended range; both bounds are narrowed to float, the type Position is kept in.
void XSlider::ActiveRange(TShiftState shift, float& lo, float& hi) const {
  const bool extended = (shift & ssAlt) != 0;
  lo = float(extended ? ExtMin : Min);
  hi = float(extended ? ExtMax : Max);
}

void XSlider::TakeFocus(bool repaint) {
  XParamSlider* binder = Binder();
  // A slider owned by a binder finds its form one level up (the binder's owner); with no form
  // found, nothing becomes active.
  if (IInterfaceForm* form = InterfaceFormOf(binder ? binder->Owner() : Owner()))
    form->SetActiveSlider(this);
  if (repaint) Invalidate();
}

void XSlider::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  // Every button takes focus first; only the left button starts a drag, the others go to
  // OnMouseDown.
  FocusForExternal(Parent(), Owner());
  TakeFocus(false);
  if (button != TMouseButton::mbLeft) {
    if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
    return;
  }
  Dragging = true;
  // The value before the drag is recorded before the first DragTo changes it, so MouseUp can tell
  // whether the drag changed anything.
  if (XParamSlider* binder = Binder()) binder->DragStartValue = binder->Value;
  DragTo(shift, x);
}

void XSlider::MouseMove(TShiftState shift, int x, int y) {
  if (Dragging) DragTo(shift, x);
  TPaintBox::MouseMove(shift, x, y);
}

// The span of pointer travel that covers the whole range; never 0, so a
// slider squeezed to 2 pixels or less cannot divide by zero.
static int TravelWidth(int width) { return std::max(width - 2, 1); }

// Absolute mode maps x over Width - 2 pixels: Width 102, lo 0, hi 10, x 25 gives 2.5. With Ctrl
// the move since the previous event, scaled by Microscope, is added to Reference instead.
void XSlider::DragTo(TShiftState shift, int x) {
  float lo, hi;
  ActiveRange(shift, lo, hi);
  // Reference still NoReference (1e9) means no gesture has set it yet, so the fine mode starts
  // from the current position.
  if (Reference == NoReference) Reference = Position;
  const int travel = TravelWidth(Width);
  if (hi == lo) {
    Position = lo;
  } else if (shift & ssCtrl) {
    Position = Reference + (hi - lo) * (float(x - LastX) * Microscope / float(travel));
  } else {
    Position = float(double(lo) + (double(hi) - double(lo)) * (double(x) / double(travel)));
  }
  // LastX is updated in both modes, so pressing Ctrl in the middle of a drag continues from the
  // pointer's last x instead of jumping.
  LastX = x;
  Position = std::clamp(Position, lo, hi);
  Reference = Position;
  if (XParamSlider* binder = Binder()) {
    // The value is converted with the same Alt choice that picked the range, so the binder reads
    // Position in the right units.
    binder->SetValueSmooth(binder->PositionToValue((shift & ssAlt) != 0, Position), true, true, 0);
  } else {
    Invalidate();
  }
}

void XSlider::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (button != TMouseButton::mbLeft) return;
  EndDrag();
  if (XParamSlider* binder = Binder()) {
    binder->SetValueSmooth(binder->PositionToValue((shift & ssAlt) != 0, Position), false, true, 0);
    if (binder->CaptionLabel) binder->CaptionLabel->Invalidate();
    // The undo entry holds the raw 32 bits of the value before the drag, and only when the drag
    // ended on a different value.
    if (binder->Value != binder->DragStartValue)
      binder->UndoList.push_back(std::bit_cast<uint32_t>(binder->DragStartValue));
    if (IInterfaceForm* form = InterfaceFormOf(binder->Owner())) form->SliderDragEnded(this);
  }
  TPaintBox::MouseUp(button, shift, x, y);
}

void XSlider::Wheel(TShiftState shift, int32_t delta) {
  TakeFocus(false);
  const uint32_t now = TickNow();
  if (Reference == NoReference) Reference = Position;
  float lo, hi;
  ActiveRange(shift, lo, hi);
  XParamSlider* binder = Binder();
  float step = 0;
  if (hi == lo) {
    Position = lo;
  } else {
    // Example: lo 0, hi 10, resolution 100, one notch moves 0.1; with Shift the notch counts 8 and
    // moves 0.8.
    const int32_t resolution = WheelResolution > 0 ? WheelResolution : TravelWidth(Width);
    if (shift & ssShift) delta *= 8;
    if (binder && binder->Kind != SingleSingle) {
      // Binders of any kind but SingleSingle move by whole notches in position units, ignoring the
      // range size, Ctrl and Reference.
      Position = Position + float(delta);
    } else {
      if (shift & ssCtrl)
        Position = Reference + (hi - lo) * (float(delta) * Microscope / float(resolution));
      else
        Position = float(double(Reference) + (double(hi) - double(lo)) * (double(delta) / resolution));
      if (WheelResolution > 0) step = 100000.0f;
    }
  }
  Position = std::clamp(Position, lo, hi);
  const float oldReference = Reference;
  Reference = Position;
  if (binder) {
    // NextStepTime is pushed forward on every notch, so only the first notch of a burst adds
    // history: with WheelBounce 200, a notch at tick 1000 pushes, one at 1100 does not. A notch
    // that leaves the position unchanged pushes nothing.
    if (oldReference != Position && now >= NextStepTime) binder->PushHistory();
    binder->SetValueSmooth(binder->PositionToValue((shift & ssAlt) != 0, Position), true, true, step);
  } else {
    Invalidate();
  }
  NextStepTime = now + uint32_t(WheelBounce);
}

// ---------------------------------------------------------------- paint

TColor XSlider::HandleColor() const {
  // The 1e-7 margin keeps a position that sits on Min or Max after float rounding in the normal
  // colour.
  const bool below = (Overflow & 1) && Position < Min - 1e-7;
  const bool above = (Overflow & 2) && Position > Max + 1e-7;
  return below || above ? OverflowColor : SliderColor;
}

namespace {

void Fill(TCanvas& canvas, int left, int top, int right, int bottom, TColor color) {
  canvas.BrushColor = color;
  canvas.FillRect(TRect{left, top, right, bottom});
}

// Bar position of Position in 0..span pixels of the normal range (0 for an
// empty range).
int BarPixel(double position, double min, double max, int span) {
  if (min == max) return 0;
  // Example: position 2.5 in 0..10 over 100 pixels gives 25; truncation and the clamp keep the
  // pixel within 0..span.
  const double p = std::trunc((position - min) * span / (max - min));
  return int(std::clamp(p, 0.0, double(span)));
}

// The bar from the zero point (or the left end) to p, between x = 2 and
// the right edge r, rows top..bottom; the rest in the window colour.
void PaintBar(TCanvas& canvas, bool spansZero, int z, int p, int r, int top, int bottom, TColor bar,
              bool centreLine, int height) {
  // With the zero point inside the range the bar runs between z and p in either direction; p equal
  // to z leaves no bar, only the optional centre line at z.
  if (spansZero) {
    if (p == z) {
      Fill(canvas, 2, top, r, bottom, WindowColor);
      if (centreLine) {
        canvas.PenColor = bar;
        canvas.Line(z, 2, z, height - 2);
      }
    } else if (p < z) {
      Fill(canvas, 2, top, p - 1, bottom, WindowColor);
      Fill(canvas, p, top, z, bottom, bar);
      Fill(canvas, z + 1, top, r, bottom, WindowColor);
    } else {
      Fill(canvas, 2, top, z - 1, bottom, WindowColor);
      Fill(canvas, z, top, p, bottom, bar);
      Fill(canvas, p + 1, top, r, bottom, WindowColor);
    }
  } else {
    Fill(canvas, 2, top, p, bottom, bar);
    Fill(canvas, p + 1, top, r, bottom, WindowColor);
  }
}

// A rectangle with elliptic corners of ew x eh: rows of the pen colour for
// the outline, the brush colour inside.
void RoundRect(TCanvas& canvas, const TRect& r, int ew, int eh, TColor brush, TColor pen) {
  // ry is at least 0.5 so a corner height of 0 or 1 cannot divide by zero below.
  const double rx = ew / 2.0, ry = std::max(eh / 2.0, 0.5);
  const int h = r.Height();
  for (int row = 0; row < h; row++) {
    // Distance of the row's centre from the corner ellipses' centre line.
    const double dy = std::max(0.0, std::max(ry - (row + 0.5), (row + 0.5) - (h - ry)));
    const double k = std::min(dy / ry, 1.0);
    // The inset follows the ellipse x = rx * sqrt(1 - k^2): rows at the middle get 0, the top and
    // bottom rows the most; rows with nothing left between the insets are skipped.
    const int inset = int(std::ceil(rx - rx * std::sqrt(1.0 - k * k)));
    const int left = r.Left + inset, right = r.Right - inset;
    if (right <= left) continue;
    const bool edgeRow = row == 0 || row == h - 1;
    Fill(canvas, left, r.Top + row, right, r.Top + row + 1, edgeRow ? pen : brush);
    if (!edgeRow) {
      Fill(canvas, left, r.Top + row, left + 1, r.Top + row + 1, pen);
      Fill(canvas, right - 1, r.Top + row, right, r.Top + row + 1, pen);
    }
  }
}

}  // namespace

void XSlider::Paint(TCanvas& canvas) {
  const int w = Width, h = Height;
  const int32_t s = FlatSliders;
  // FlatSliders 8 and above select the same styles 0..7 with a 4-pixel inset instead of 2.
  const int32_t style = s >= 8 ? s - 8 : s;
  const int inset = s >= 8 ? 4 : 2;
  const int bottom = s >= 8 ? h - 4 : h - 2;
  const bool spansZero = Min < 0 && 0 < Max && ZeroOrigin;
  if (style == 3 && ShowBar) {
    canvas.PenColor = WindowColor;
    canvas.FrameRect(TRect{1, 1, w - 1, h - 1});
    const int span = w - 4;
    // Style 3 leaves 2 pixels each side: Min -1, Max 1, span 96 puts zero at trunc(48) + 2 = 50.
    // It draws no handle, hence the early return.
    const int z = spansZero ? int(std::trunc(-Min * span / (Max - Min))) + 2 : 2;
    const int p = BarPixel(Position, Min, Max, span) + 2;
    PaintBar(canvas, spansZero, z, p, w - 2, inset, bottom, SliderColor, true, h);
    return;
  }
  const int span = w - 2;
  const int z = spansZero ? int(std::trunc(-Min * span / (Max - Min))) : 0;
  const int p = BarPixel(Position, Min, Max, span);
  // The bar is drawn when ShowBar is set and the slider is active, the style is 1, or the style is
  // 2 with external marks present or external control off; otherwise the inside is cleared.
  const bool bar = ShowBar && (Active || style == 1 || (style == 2 && (ExternalMarks.Any() || !ExternalControl)));
  if (bar) {
    canvas.PenColor = WindowColor;
    canvas.FrameRect(TRect{1, 1, w - 1, h - 1});
    PaintBar(canvas, spansZero, z, p, span, inset, bottom, SlideColor, false, h);
  } else {
    Fill(canvas, 1, 1, w - 1, h - 1, WindowColor);
  }
  const TColor frame = ExternalMarks.Any() ? FocusColor : FrameColor;
  canvas.PenColor = frame;
  canvas.FrameRect(s >= 8 ? TRect{1, inset - 1, w - 1, h - 3} : TRect{0, 0, w, h});
  const int handle = ScaleSize(7);
  // The handle is centred on p and slid back inside 0..w: handle 7 at p 0 gives -3..4, moved to
  // 0..7.
  int left = p - handle / 2, right = p + handle - handle / 2;
  if (left < 0) {
    right -= left;
    left = 0;
  }
  if (right > w) {
    left -= right - w;
    right = w;
  }
  // Styles up to 4 draw a plain rectangle; styles from 5 draw rounded corners outlined in the
  // frame colour.
  if (style <= 4) {
    canvas.BrushColor = HandleColor();
    canvas.PenColor = WindowColor;
    canvas.Rectangle(TRect{left, 0, right, h});
  } else {
    RoundRect(canvas, TRect{left, 0, right, h}, handle, h - 1, HandleColor(), frame);
  }
}
