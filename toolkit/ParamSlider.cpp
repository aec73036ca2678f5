// The slider binder: load and store with mask, fixed bits, display scale
// and second target; the curves; reset, undo and the glide.
//
// Curves map a slider position x in lo..hi to a value and back through the
// fraction d = (x - lo) / (hi - lo):
//   1..20  (strength c)      value 1 - ln(1 - (e^c - 1)(d - 1)) / c,  position 1 - (e^((1-d)c) - 1) / (e^c - 1)
//   21..40 (strength k=c-20) value ln((e^k - 1) d + 1) / k,           position (e^(k d) - 1) / (e^k - 1)
//   41                       value sin(d pi / 2),                     position (2 / pi) asin(d)
// and the result is lo + (hi - lo) x fraction.  Each pair is a pair of
// inverse functions on [0, 1].  With Bipolar, negative values use 0..|lo|
// and are mirrored.  Values outside lo..hi pass through unchanged.
#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "common/CommonUnit.h"
#include "toolkit/ParamBinders.h"
#include "toolkit/RandomEdit.h"

// ---------------------------------------------------------------- curves

namespace {

// Picks what MapCurve returns: the curve value for a slider position, the slider position for a
// value, or a slope factor.
enum class TCurveWay { ToValue, ToPosition, Slope };

double CurveFraction(int32_t curve, double d, bool toValue) {
  if (curve >= 1 && curve <= 20) {
    const double c = curve, ec = std::exp(c) - 1;
    return toValue ? 1 - std::log(1 - ec * (d - 1)) / c : 1 - (std::exp((1 - d) * c) - 1) / ec;
  }
  if (curve >= 21 && curve <= 40) {
    const double k = curve - 20, ek = std::exp(k) - 1;
    return toValue ? std::log(ek * d + 1) / k : (std::exp(k * d) - 1) / ek;
  }
  if (curve == 41) return toValue ? std::sin(d * std::numbers::pi / 2) : (2 / std::numbers::pi) * std::asin(d);
  return d;
}

// The range arguments are taken by value, so the Bipolar narrowing below changes only this call's
// copy.
float MapCurve(TCurveWay way, int32_t curve, bool bipolar, double lo, double hi, float x) {
  double sign = 1;
  double v = x;
  // Negative input is mirrored into 0..|lo| and the sign is put back at the end. Example: lo -10,
  // hi 10, x -5 maps through 0..10 with d = 0.5, and the result is negated.
  if (bipolar && x < 0) {
    sign = -1;
    v = -v;
    hi = std::fabs(lo);
    lo = 0;
  } else if (bipolar) {
    lo = 0;
  }
  // Out-of-range input keeps its value for the two mapping ways but gets slope 0.
  if (v < lo || v > hi) return way == TCurveWay::Slope ? 0.0f : x;
  // An empty range maps its one value onto itself.
  if (hi == lo) return way == TCurveWay::Slope ? 1.0f : x;
  // The range check above guarantees that d lies in [0, 1] here.
  const double d = (v - lo) / (hi - lo);
  if (way == TCurveWay::Slope) {
    // The slope is the position-direction fraction for curves 1..40 and 1 for any other curve. It
    // is floored at 0.1 so the factor never reaches zero: curve 21 at d = 0 gives 0, which is
    // raised to 0.1.
    const double f = curve >= 1 && curve <= 40 ? CurveFraction(curve, d, false) : 1.0;
    return float(std::max(f, 0.1));
  }
  // Curve numbers outside 1..MaxCurve leave the value unchanged.
  if (curve < 1 || curve > XParamSlider::MaxCurve) return x;
  const double f = CurveFraction(curve, d, way == TCurveWay::ToValue);
  // Scales the fraction back into lo..hi and puts back the sign removed for bipolar negatives.
  return float(sign * (lo + (hi - lo) * f));
}

}  // namespace

float CurvePositionToValue(int32_t curve, bool bipolar, double lo, double hi, float x) {
  return MapCurve(TCurveWay::ToValue, curve, bipolar, lo, hi, x);
}

float CurveValueToPosition(int32_t curve, bool bipolar, double lo, double hi, float x) {
  return MapCurve(TCurveWay::ToPosition, curve, bipolar, lo, hi, x);
}

float CurveSlopeFactor(int32_t curve, bool bipolar, double lo, double hi, float x) {
  return MapCurve(TCurveWay::Slope, curve, bipolar, lo, hi, x);
}

// ---------------------------------------------------------------- slider binder

XParamSlider::XParamSlider(TComponent* owner, const std::string& name, TWinControl* parent, int left,
                           double min, double max, double extMin, double extMax, int top,
                           const std::string& labelText)
    : XParam(owner) {
  // Builds the caption label and the value text on one row, with the slider placed one pixel below
  // the value text.
  InitBinding(SingleSingle);
  ScaleType = ScaleTypeDefault;
  CaptionLabel = new XLabel(this, parent, left, top);
  CaptionLabel->Caption = labelText.empty() ? name : labelText;
  ValueText = new XText(this, parent, left + LabelWidth, top);
  ValueText->UseCalculatorClick();  // a click on the value opens the calculator beside it
  Slider = new XSlider(this, parent, left, top + ValueText->Height + 1);
  SetRanges(min, max, extMin, extMax);
  // The caption spans the slider's width. It is sized after SetRanges, and RowWidth and RowHeight
  // follow from the same controls.
  CaptionLabel->SetBounds(left, top, Slider->Width, CaptionLabel->Height + 1);
  RowWidth = Slider->Width;
  RowHeight = ValueText->Height + Slider->Height + 1;
  // A mouse-down on the caption or the slider goes to ResetMouseDown, and a double-click on either
  // one undoes the last reset.
  for (TControl* c : {static_cast<TControl*>(CaptionLabel), static_cast<TControl*>(Slider)}) {
    c->OnMouseDown = [this](TControl* sender, TMouseButton b, TShiftState s, int x, int y) {
      ResetMouseDown(sender, b, s, x, y);
    };
    c->OnDblClick = [this](TComponent*) { Undo(); };
  }
}

// Unlinks the twin so that LoadTwins in a later Store no longer reaches this binder.
XParamSlider::~XParamSlider() { UnlinkTwin(this); }

void XParamSlider::LinkTwin(XParamSlider* twin) { LinkTwins(this, twin); }

// An extended bound of 1e9 means "same as the normal bound". The Overflow bits are 1 when the
// extended minimum lies below min and 2 when the extended maximum lies above max. Example: min 0,
// max 100, extMin -50, extMax 1e9 gives extMax 100 and Overflow 1.
void XParamSlider::SetRanges(double min, double max, double extMin, double extMax) {
  if (extMin == 1e9) extMin = min;
  if (extMax == 1e9) extMax = max;
  ValueText->Min = extMin;
  ValueText->Max = extMax;
  Slider->Min = min;
  Slider->Max = max;
  Slider->ExtMin = extMin;
  Slider->ExtMax = extMax;
  Slider->Overflow = uint8_t((extMin < min ? 1 : 0) | (extMax > max ? 2 : 0));
}

// extended selects the ExtMin..ExtMax range instead of Min..Max, with the same curve and Bipolar
// setting.
float XParamSlider::PositionToValue(bool extended, float x) const {
  return extended ? CurvePositionToValue(Curve, Bipolar, ExtMin(), ExtMax(), x)
                  : CurvePositionToValue(Curve, Bipolar, Min(), Max(), x);
}

float XParamSlider::ValueToPosition(bool extended, float x) const {
  return extended ? CurveValueToPosition(Curve, Bipolar, ExtMin(), ExtMax(), x)
                  : CurveValueToPosition(Curve, Bipolar, Min(), Max(), x);
}

float XParamSlider::CurveFactor(bool extended, float x) const {
  return extended ? CurveSlopeFactor(Curve, Bipolar, ExtMin(), ExtMax(), x)
                  : CurveSlopeFactor(Curve, Bipolar, Min(), Max(), x);
}

// The position is computed on the normal range, so values in the extended part pass through
// MapCurve unchanged.
void XParamSlider::ShowPosition(float shownValue) {
  ValueText->SetValue(shownValue);
  Slider->Position = ValueToPosition(false, shownValue);
}

// An unbound binder loads 0. With no Data, Value keeps what it held. Integer kinds read the raw
// word: IntegerInteger reads it as signed, the narrow kinds as unsigned. Single kinds are scaled
// by DisplayScale.
void XParamSlider::Load() {
  if (IsUnbound()) {
    Value = 0;
  } else if (Data) {
    const uint32_t raw = ReadInteger();
    if (Kind == IntegerInteger)
      Value = float(int32_t(raw));
    else if (IsIntegerKind(Kind))
      Value = float(raw);
    else
      Value = ReadSingle() * DisplayScale;
  }
  // LastValue keeps the loaded value before the mask is applied.
  LastValue = Value;
  // Only integer kinds with a nonzero Mask are masked. Example: 300 with Mask 0xFF gives 44.
  if (IsIntegerKind(Kind) && Mask != 0) Value = float(uint32_t(TruncSingle(Value)) & Mask);
  if (OnLoad) OnLoad(this);
  ShowPosition(Value);
  Slider->Invalidate();
}

// Integer kinds are written truncated and ORed with OrBits. Singles are divided by DisplayScale,
// which undoes the scaling done in Load.
void XParamSlider::Store() {
  const float v = Value;
  {
    // Value is given back also when a store callback raises.
    struct TRestore {
      float& Target;
      float Saved;
      ~TRestore() { Target = Saved; }
    } restore{Value, v};
    if (HasField()) {
      if (IsIntegerKind(Kind)) {
        WriteInteger(uint32_t(TruncSingle(v)) | OrBits);
      } else {
        const float w = v / DisplayScale;
        WriteSingle(w);
        // The second target gets w converted by the sample-rate hook or by the oversample hook
        // with the exponent read from Data. When the needed hook is missing, w is written as it
        // is.
        if (SecondOffset != 0) {
          float second = w;
          if (ScaleType == TScaleType::SampleRate) {
            if (ParamRecordHooks.ScaleToRealSampleBase) second = ParamRecordHooks.ScaleToRealSampleBase(w);
          } else if (ParamRecordHooks.ScaleToOversampleBase) {
            const int32_t n = ParamRecordHooks.OversampleExponent ? ParamRecordHooks.OversampleExponent(Data) : 0;
            second = ParamRecordHooks.ScaleToOversampleBase(n, w);
          }
          WriteSingleAt(SecondOffset, second);
        }
      }
    }
    if (OnStore) OnStore(this);
    if (OnStoreAfter) OnStoreAfter(this);
  }
  // Runs after Value is restored, so twins reload from the data just written.
  LoadTwins(this);
}

void XParamSlider::SetValue(float value, bool roundFloatInteger, bool markModified, float step) {
  // LastValue gets the input before any rounding.
  LastValue = value;
  // Integer kinds are always rounded to whole numbers. SingleInteger is rounded only when
  // roundFloatInteger is set.
  if (IsIntegerKind(Kind) || (Kind == SingleInteger && roundFloatInteger)) value = std::nearbyint(value);
  if (markModified) ApplyChangeRule();
  // OnChange runs before Value is assigned, so it still sees the old Value next to the new one.
  if (OnChange) OnChange(this, value);
  Value = value;
  // Only the display is rounded to multiples of 1/step. Example: step 10 and value 3.14159 show
  // 3.1, while Value keeps 3.14159.
  const float shown = step != 0 ? float(std::nearbyint(double(value) * step) / step) : value;
  ShowPosition(shown);
  Slider->Repaint();
}

void XParamSlider::SetValueSmooth(float value, bool roundFloatInteger, bool doStore, float step) {
  IInterfaceForm* form = InterfaceFormOf(Owner());
  // Without a glide time or an interface form, the value is set at once and stored only when
  // doStore is set. The glide path ignores doStore, because its ticks store each step.
  if (GlideTime <= 0 || !form) {
    SetValue(value, roundFloatInteger, true, step);
    if (doStore) Store();
    return;
  }
  form->StartGlide(this);
  const uint32_t now = TickNow();
  GlideEnd = now + uint32_t(GlideTime);
  GlideStart = now;
  // The glide's start point must be taken before SetValue overwrites Value with the target.
  GlideFrom = Value;
  GlideTo = value;
  GlideNext = now + 5;
  SetValue(value, roundFloatInteger, true, step);
}

// Returns true when no glide is running (GlideNext 0) or when this call finishes it. Returns false
// while waiting for the next tick or mid-glide.
bool XParamSlider::GlideTick() {
  if (GlideNext == 0) return true;
  const uint32_t now = TickNow();
  const bool done = GlideEnd <= now;
  if (!done && GlideNext > now) return false;
  float x;
  if (done) {
    GlideNext = 0;
    x = GlideTo;
  } else {
    GlideNext = now + 5;
    // The elapsed fraction of the glide. Example: start 1000, end 1200, now 1050 gives t = 0.25.
    float t = float(now - GlideStart) / float(GlideEnd - GlideStart);
    // The shape table remaps t by linear interpolation between neighbouring entries. It is read at
    // i + 1 with i up to ShapeLength - 1, so it needs ShapeLength + 1 entries. Example: length 4
    // and t 0.3 give f 1.2 and i 1, blending entries 1 and 2 at 0.2.
    if (ShapeTable && ShapeLength > 0) {
      const float f = float(ShapeLength) * t;
      const int32_t i = std::clamp(TruncSingle(f), 0, ShapeLength - 1);
      t = ShapeTable[i] + (ShapeTable[i + 1] - ShapeTable[i]) * (f - float(i));
    }
    x = GlideFrom + (GlideTo - GlideFrom) * t;
  }
  Value = x;
  Store();
  return done;
}

// Jumps a running glide straight to its target and stores it. It does nothing when no glide is
// running.
void XParamSlider::FinishGlide() {
  if (GlideNext == 0) return;
  GlideNext = 0;
  Value = GlideTo;
  Store();
}

// Compares bit patterns, so pressing the same reset twice does not push the same value twice in a
// row.
void XParamSlider::PushHistory() {
  const uint32_t bits = std::bit_cast<uint32_t>(Value);
  if (UndoList.empty() || UndoList.back() != bits) UndoList.push_back(bits);
}

// Glides back to the most recent entry and then pops it. The slider's reference mark moves to the
// new position.
void XParamSlider::Undo() {
  if (UndoList.empty()) return;
  SetValueSmooth(std::bit_cast<float>(UndoList.back()), false, true, 0);
  UndoList.pop_back();
  Slider->Reference = Slider->Position;
}

// Any button makes this slider the active one. Only the right button resets: with Ctrl it undoes
// instead.
void XParamSlider::ResetMouseDown(TControl*, TMouseButton button, TShiftState shift, int, int) {
  if (IInterfaceForm* form = InterfaceFormOf(Owner())) form->SetActiveSlider(Slider);
  if (button != TMouseButton::mbRight) {
    Slider->Invalidate();
    return;
  }
  if (shift & ssCtrl) {
    Undo();
    return;
  }
  const bool withShift = (shift & ssShift) != 0, withAlt = (shift & ssAlt) != 0;
  // The base target is Min, or 0 when Min is within 1e-6 of zero. Shift+Alt gives Max, Alt gives
  // the midpoint of the base and Max, Shift alone gives the base, and no modifier gives the scaled
  // Default. Example: Min -1, Max 1 with Alt gives 0.
  float target = std::fabs(Min()) <= 1e-6 ? 0.0f : float(Min());
  if (withShift && withAlt)
    target = float(Max());
  else if (withAlt)
    target = float((double(target) + Max()) * 0.5);
  else if (!withShift)
    target = Default * DisplayScale;
  // History is pushed only when the value actually changes, so Undo returns to the value held
  // before the reset.
  if (target != Value) PushHistory();
  SetValueSmooth(target, false, true, 0);
  Slider->Reference = Slider->Position;
}

void XParamSlider::SetBold() {
  CaptionLabel->Font.Style |= fsBold;
  CaptionLabel->Invalidate();
}

void XParamSlider::MarksChanged() {
  Slider->ExternalMarks = External;
  // The caption and the value text take FocusColor while any external mark is set, and WindowColor
  // otherwise.
  const TColor c = External.Any() ? FocusColor : WindowColor;
  CaptionLabel->Color = c;
  ValueText->Color = c;
  Invalidate();
}

void XParamSlider::IncludeExternal(TExternalType t) {
  External.Include(t);
  MarksChanged();
}

void XParamSlider::ExcludeExternal(TExternalType t) {
  External.Exclude(t);
  MarksChanged();
}

void XParamSlider::SetKeyHint(const std::string& hint) { SetKeyHints({Slider, CaptionLabel}, hint); }

// With randomizer set, only the range edits and their caption are shown or hidden.
void XParamSlider::SetVisible(bool value, bool randomizer) {
  if (randomizer) {
    SetControlsVisible({MinEdit, MaxEdit, RandomCaption}, value);
    return;
  }
  SetControlsVisible({CaptionLabel, ValueText, Slider}, value);
}

void XParamSlider::Invalidate() {
  CaptionLabel->Invalidate();
  ValueText->Invalidate();
  Slider->Invalidate();
}
