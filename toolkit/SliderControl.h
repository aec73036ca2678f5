// The painted horizontal slider XSlider and the toolkit's view of the form
// base (IInterfaceForm).
//
// A slider turns left-button drags and wheel steps into a Position inside
// one of two ranges: the normal range Min..Max, or with Alt held the
// extended range ExtMin..ExtMax (both used as Single, lo..hi).  Positions
// are in the units of the ranges.
//
//   absolute drag:  Position = lo + (hi - lo) * X / (Width - 2)   (double)
//   fine drag:      Position = Reference + (hi - lo) * (X - LastX) * Microscope / (Width - 2)
//                   (Ctrl held, single precision)
//   wheel:          Position = Reference + (hi - lo) * Delta / R, R = WheelResolution
//                   when above 0, else Width - 2; Ctrl multiplies by Microscope,
//                   Shift multiplies Delta by 8; a slider of a whole-number
//                   binder moves by Delta units instead.
//
// Every result is clamped to lo..hi and becomes the new Reference.  When
// the owner is a slider binder (XParamSlider) the slider hands each new
// position to it (PositionToValue, SetValueSmooth); a slider that stands
// alone only repaints.  A wheel gesture (notches less than WheelBounce ms
// apart) makes one undo entry; a drag makes one at its end when the value
// changed.
//
// Paint styles ([Editor] FlatSliders s; s >= 8 is style s - 8 with the
// inset look): 0 bar only on the form's active slider, 1 bar always, 2 bar
// while externally marked or external control is off, 3 zero-centred bar
// without handle, 4 handle only, 5..7 rounded handle only.  The handle
// takes OverflowColor while the position lies outside the normal range on
// a side that the extended range reaches (Overflow bits).
//
// GUI thread only.
#pragma once

#include <cstdint>

#include "platform/Controls.h"
#include "toolkit/PaintedControls.h"
#include "toolkit/ParamTypes.h"

class XSlider;
class XParamSlider;

// What the toolkit's controls ask of the form base (TInterfaceForm).  A
// control reaches it by a dynamic cast of its form (the binder's owner, or
// the slider's owner when it stands alone); a form without it gets none of
// these calls.
class IInterfaceForm {
 public:
  virtual ~IInterfaceForm() = default;
  // Only while the form is Shown: the previously active slider (another
  // one) gets EndDrag, loses Active and is repainted; then, when
  // FlatSliders has none of its three low bits set and slider->ShowBar,
  // slider becomes the active slider and gets Active.
  virtual void SetActiveSlider(XSlider* slider) = 0;
  // The slider has a pending glide: it becomes the form's gliding slider
  // and the 5 ms glide timer runs, calling slider->GlideTick() until it
  // answers true.  A different slider still gliding is finished first
  // (XParamSlider::FinishGlide), so its field keeps its target.
  virtual void StartGlide(XParamSlider* slider) = 0;
  // End of a left-button drag on a slider of a binder owned by this form
  // (does nothing in the toolkit itself).
  virtual void SliderDragEnded(XSlider* /*slider*/) {}
  // The external controller's modifier is held (for the range edits'
  // fill-in keys).
  virtual bool ExternalModifierHeld() const { return false; }
};

// The form of a control: its owner (or its owner's owner when the owner is
// a binder component) when that is an IInterfaceForm, else null.
IInterfaceForm* InterfaceFormOf(TComponent* owner);

class XSlider : public TPaintBox, public IWheelStep {
 public:
  // Width ColumnWidth, height SliderHeight, ShowBar on, Reference 1e9.
  explicit XSlider(TComponent* owner);
  XSlider(TComponent* owner, TWinControl* parent, int left, int top);

  static constexpr float NoReference = 1e9f;

  TExternalMarks ExternalMarks;  // set by the binder
  TParamProperties Info;         // filled by the editor base on first request
  bool Dragging = false;
  int32_t LastX = 0;          // x of the previous move event (kept across drags)
  uint32_t NextStepTime = 0;  // wheel steps before this tick add no undo entry
  bool ShowBar = true;
  bool Active = false;  // the form's active slider
  // Style 3 and bar styles: with a range spanning 0 the bar starts at the
  // position of 0; cleared, it starts at the left end.
  bool ZeroOrigin = true;
  float Reference = NoReference;
  float Position = 0;
  double Min = 0, Max = 0;        // normal range
  double ExtMin = 0, ExtMax = 0;  // extended range
  // Bit 0: the extended range reaches below Min; bit 1: above Max.
  uint8_t Overflow = 0;

  // Makes the slider its form's active slider; with repaint it repaints.
  void TakeFocus(bool repaint);
  void EndDrag() { Dragging = false; }
  // One wheel step of delta notches (positive = up) with the shift state.
  void Wheel(TShiftState shift, int32_t delta) override;

  // Buttons other than the left one go to OnMouseDown (the binder's reset
  // and undo actions); a double click runs OnDblClick (the binder's undo).
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  void Paint(TCanvas& canvas) override;

 private:
  XParamSlider* Binder() const;
  // lo..hi of the active range (Alt: extended).
  void ActiveRange(TShiftState shift, float& lo, float& hi) const;
  void DragTo(TShiftState shift, int x);
  TColor HandleColor() const;
};
