// Parameter binders: the objects that tie one parameter to its on-screen
// controls and to its field in a data record.
//
// Binding.  A binder knows its record only as an address (Data) and a byte
// offset (Offset, -1 = not bound to a field); it never sees the record's
// type.  The field is read and written by the binder's Kind:
//   SingleSingle, SingleInteger   a Single
//   IntegerInteger                32 bits
//   IntegerByte, IntegerShort     8 or 16 bits, read unsigned
// With DualStore the value goes into lane 0 of the 4-lane vector at the
// field and into lane 0 of the vector 16 bytes further (SetDualWord,
// SetDualSingle), so a parameter kept in two consecutive vectors changes
// in both.  Nothing outside the field's own bytes (and its dual twin's) is
// written.
//
// Directions.  Load copies the stored value into the binder and its
// controls: no modified mark, no engine notification.  Store copies the
// binder's value into the field(s), then runs the store callbacks and
// reloads the twin.  A user change goes through the binder's set-value
// operation, which applies the change rule first:
//   unless Silent: Modified (the part's flag) := true unless KeepUnmodified;
//                  Engine->Changed() when an engine is set;
// then runs OnChange with the new value by reference (the callback may
// replace it), takes the value and stores.
//
// What the toolkit cannot know of the bound record (its oversampling
// exponent, its randomize depth, its randomizer range list) and of the
// engine's rate scaling it asks through ParamRecordHooks, which the
// program that knows the record sets at start-up.
//
// Everything here runs on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/Controls.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/PaintedControls.h"
#include "toolkit/ParamTypes.h"
#include "toolkit/SliderControl.h"

class XParamButton;
class XParamCombo;
class XParamSlider;
class XParamEdit;
class XParamInteger;
class XParamSingle;
class XRandomEdit;

// ---------------------------------------------------------------- hooks

// The engine object that a user change notifies (XSynthesizer.Changed).
class IEngineChanged {
 public:
  virtual ~IEngineChanged() = default;
  virtual void Changed() = 0;
};

// The three values every bound record offers besides its parameters, and
// the engine's rate scaling of a slider's second target.  Each hook gets
// the binder's Data.  Unset hooks answer: exponent 0, depth 1.0, no range
// list (the randomizer operations then do nothing), scaling = identity.
struct TParamRecordHooks {
  int32_t (*OversampleExponent)(const void* data) = nullptr;
  float (*RandomizeDepth)(const void* data) = nullptr;
  std::vector<std::string>* (*RandomRanges)(void* data) = nullptr;
  // x * RealSampleBase / SampleRate (ScaleType SampleRate).
  float (*ScaleToRealSampleBase)(float x) = nullptr;
  // x * OversampleBase / (2^n * SampleRate) (ScaleType OversampleRate).
  float (*ScaleToOversampleBase)(int32_t n, float x) = nullptr;
};
extern TParamRecordHooks ParamRecordHooks;

// ---------------------------------------------------------------- callbacks

using TButtonParamProc = std::function<void(XParamButton* button)>;
using TButtonValueProc = std::function<void(XParamButton* button, bool& value)>;
using TComboParamProc = std::function<void(XParamCombo* combo)>;
using TComboValueProc = std::function<void(XParamCombo* combo, uint32_t& value)>;
using TSliderParamProc = std::function<void(XParamSlider* slider)>;
using TSliderValueProc = std::function<void(XParamSlider* slider, float& value)>;
using TEditParamProc = std::function<void(XParamEdit* edit)>;
using TIntegerParamProc = std::function<void(XParamInteger* param)>;
using TSingleParamProc = std::function<void(XParamSingle* param)>;

// What builders pass to share a combo's item list: a pointer to a combo
// variable (pointing at a combo: take its list; at null: receive this one).
using PXParamCombo = XParamCombo**;
using PXParamInteger = XParamInteger**;

// ---------------------------------------------------------------- binding

// The binding fields and the field access shared by every binder (and by
// XParamButton, which is an XButton).
struct TParamBinding {
  bool* Modified = nullptr;  // the part's Modified flag; null = none
  void* Data = nullptr;      // the bound record; null = none yet
  int32_t Offset = -1;       // byte offset of the field in Data; -1 = unbound
  int32_t Section = 0;       // section number given at registration
  std::string Key;           // registered key; names the randomizer range line
  int32_t Lane = 4;          // 1-based lane of the field in its vector (builders)
  IEngineChanged* Engine = nullptr;
  bool Shown = true;         // the binder's own wish to be visible
  bool LayoutHidden = false;  // the page layout hides it
  bool Silent = false;        // a change neither marks modified nor notifies
  bool KeepUnmodified = false;  // a change notifies but does not mark modified
  bool DualStore = false;       // from DualStoreDefault at construction
  TParamKind Kind = IntegerInteger;
  int32_t Group = 0;
  int32_t RowWidth = 0;
  int32_t RowHeight = 0;

  bool IsUnbound() const { return Offset < 0; }
  // Bound to a field of a record that is there.
  bool HasField() const { return Offset >= 0 && Data != nullptr; }
  bool IsInGroup(int32_t g) const { return g == 0 || g == Group; }
  // The integer field by Kind (32, 8 or 16 bits; 8 and 16 unsigned); 0 for
  // the Single kinds or without a field.
  uint32_t ReadInteger() const;
  float ReadSingle() const;  // 0 without a field
  // Writes v by Kind (32 bits dual when DualStore, low 8 or low 16 bits);
  // the Single kinds write nothing.  Nothing without a field.
  void WriteInteger(uint32_t v) const;
  // Writes a Single at Offset (dual when DualStore); nothing without a field.
  void WriteSingle(float v) const;
  // A Single at another offset of the record (no dual store).
  void WriteSingleAt(int32_t offset, float v) const;
  // The change rule's first half (modified mark, engine notification).
  void ApplyChangeRule() const;
  // The record's randomizer range list (ParamRecordHooks), or null.
  std::vector<std::string>* RandomRanges() const;

 protected:
  void InitBinding(TParamKind kind);
};

// The IParam answers that a binder takes from its binding fields.
class TFieldParam : public TParamBinding, public IParam {
 public:
  bool GetShown() override { return Shown; }
  void SetShown(bool value) override { Shown = value; }
  bool GetLayoutHidden() override { return LayoutHidden; }
  void SetLayoutHidden(bool value) override { LayoutHidden = value; }
  int32_t GetSection() override { return Section; }
  void SetSection(int32_t value) override { Section = value; }
};

// Twins: the binders bound to one field form a ring through Twin (each of
// two twins points at the other; a third joins the ring after the binder
// it is linked to).  A store reloads every other member; a binder going
// away leaves the ring.
template <typename T>
void UnlinkTwin(T* a) {
  if (!a->Twin) return;
  T* before = a->Twin;
  while (before->Twin && before->Twin != a) before = before->Twin;
  if (before->Twin == a) before->Twin = a->Twin == before ? nullptr : a->Twin;
  a->Twin = nullptr;
}
template <typename T>
void LinkTwins(T* a, T* b) {
  UnlinkTwin(a);
  if (!b || b == a) return;
  a->Twin = b->Twin ? b->Twin : b;
  b->Twin = a;
}
template <typename T>
void LoadTwins(T* a) {
  for (T* t = a->Twin; t && t != a; t = t->Twin) t->Load();
}

// Small helpers of the binders' IParam answers: the key hint (with
// [Editor] ParamHints and a non-empty hint) and the visibility of a group
// of controls (null entries skipped); a button's external mark.
void SetKeyHints(std::initializer_list<TControl*> controls, const std::string& hint);
void SetControlsVisible(std::initializer_list<TControl*> controls, bool visible);
void ChangeButtonMark(XButton& button, TExternalType t, bool include);

// Name-value access to a range list ("key=value" lines, key compared
// without case).
std::string RangeValue(const std::vector<std::string>& list, const std::string& key);
void SetRangeValue(std::vector<std::string>& list, const std::string& key, const std::string& value);
void RemoveRange(std::vector<std::string>& list, const std::string& key);

// The base of the binders that are not controls themselves.
class XParam : public TComponent, public TFieldParam {
 public:
  explicit XParam(TComponent* owner);
};

// ---------------------------------------------------------------- button

class XParamButton : public XButton, public TFieldParam {
 public:
  // XButton at (left, top) in parent; ParamLook; kind IntegerInteger; font
  // size FontSize - 1; caption.
  XParamButton(TComponent* owner, const std::string& caption, TWinControl* parent, int left, int top);
  ~XParamButton() override;

  uint32_t OffValue = 0;
  uint32_t OnValue = 0xFFFFFFFF;
  bool Inverted = false;
  bool IsOn = false;  // the binder's value; Down mirrors it
  XButton* Marker = nullptr;  // randomizer-panel marker, or none
  XParamButton* Twin = nullptr;
  TButtonParamProc OnLoad;
  TButtonParamProc OnStore;
  TButtonValueProc OnChange;

  void Load();
  void Store();
  // User change: the change rule, OnChange, IsOn := value, Store, repaint.
  void SetValue(bool value);
  void SyncMarker();  // Marker gets the button's bounds
  void LoadRandom();
  void ApplyRandom(bool storeOnly);
  // Makes twin and this one each other's twins.
  void LinkTwin(XParamButton* twin);

  // IParam
  TExternalMarks GetExternal() override { return ExternalMarks; }
  void IncludeExternal(TExternalType t) override;
  void ExcludeExternal(TExternalType t) override;
  void SetKeyHint(const std::string& hint) override;
  int32_t GetTop() override { return Top; }
  bool GetVisible() override { return Visible; }
  using XButton::SetVisible;
  void SetVisible(bool value, bool randomizer) override;
  void Invalidate() override { TControl::Invalidate(); }

 protected:
  void ParamSetValue(bool value) override { SetValue(value); }
  TComponent* ExternalParam() override { return this; }
};

// ---------------------------------------------------------------- combo

// Parses combo item text (lines split at CR LF, CR or LF) into items, by
// the marks "_" (line dropped), "~" (dropped with dropTilde, else cut),
// "#" (value part; "\#" keeps a "#" in the text), "^" (value relative to
// the last value), "@" (value relative to a base) and sorting with
// ComboSort (backquotes removed after sorting).  Malformed numbers throw
// EConvertError.
TListItems ParseComboItems(const std::string& text, bool dropTilde, bool sort);

class XParamCombo : public XParam, public IComboBinder {
 public:
  // The full constructor of a combo with its caption label and box.
  XParamCombo(TComponent* owner, const std::string& name, TWinControl* parent, int left, int top,
              const std::string& items, bool noLabel, const std::string& labelText,
              PXParamCombo shared, bool dropTilde);
  // A combo binder without controls, bound to the record data.
  XParamCombo(TComponent* owner, void* data);
  ~XParamCombo() override;

  int32_t Value = 0;  // the stored value, not the list position
  int32_t DefaultValue = 0;
  XCombo* Combo = nullptr;  // the box (owns the item list); none without controls
  bool NoAlarm = false;
  bool NoReset = false;
  bool DropTilde = false;
  // Byte offset of the voice-record field that the editor's hook fills for
  // this list's slot; -1 = none (used by the editor only).
  int32_t VoiceSlot = -1;
  // A second group number beside Group (the editor's slot and envelope
  // numbers of a list); 0 = none.
  int32_t SubGroup = 0;
  TExternalMarks External;
  XParamCombo* Twin = nullptr;
  XRandomEdit* MinEdit = nullptr;
  XRandomEdit* MaxEdit = nullptr;
  XLabel* RandomCaption = nullptr;
  XLabel* CaptionLabel = nullptr;
  std::vector<uint32_t> UndoList;
  TComboParamProc OnLoad;
  TComboParamProc OnStore;
  TComboValueProc OnChange;

  void Load();
  void Store();
  // User change by value.
  void SetIndex(int32_t value) override;
  // User change by list position.
  void SetItemIndex(int32_t index);
  void PushHistory() override;
  void Undo();
  void SetBold();
  void LoadRandom();
  void ApplyRandom(bool storeOnly);
  void SetItemsText(const std::string& items);
  // Every item as its text, "#", its value and CR LF (SaveTextFile).
  void SaveItems(const std::string& fileName) const;
  // Takes over a label made elsewhere (the binder becomes its owner).
  void SetCaptionLabel(XLabel* label);
  void SetRandomCaption(XLabel* label);
  void LinkTwin(XParamCombo* twin);
  // The items of the box (empty without a box).
  const TListItems& Items() const;
  // Mouse-down (right button: reset, Ctrl: undo) and double-click (undo)
  // handlers of the label and the box.
  void ResetMouseDown(TControl* sender, TMouseButton button, TShiftState shift, int x, int y);

  // IComboBinder
  int32_t ComboValue() const override { return Value; }
  XCombo* ComboBox() const override { return Combo; }

  // IParam
  TExternalMarks GetExternal() override { return External; }
  void IncludeExternal(TExternalType t) override;
  void ExcludeExternal(TExternalType t) override;
  void SetKeyHint(const std::string& hint) override;
  int32_t GetTop() override;
  bool GetVisible() override;
  void SetVisible(bool value, bool randomizer) override;
  void Invalidate() override;

 private:
  bool HasItemValue(int32_t value) const;
  void ShowAlarm(bool alarm);
  void MarksChanged();
};

// ---------------------------------------------------------------- slider

class XParamSlider : public XParam, public ISliderBinder {
 public:
  // Caption label at (left, top), value display at (left + LabelWidth,
  // top), slider below the value display; SetRanges(min, max, extMin,
  // extMax).  An extMin or extMax of exactly 1e9 stands for min or max.
  XParamSlider(TComponent* owner, const std::string& name, TWinControl* parent, int left, double min,
               double max, double extMin, double extMax, int top, const std::string& labelText);
  ~XParamSlider() override;

  static constexpr int32_t MaxCurve = 41;

  float Value = 0;       // in display units
  float LastValue = 0;   // the value last loaded or requested
  float Default = 0;     // in stored units
  float DisplayScale = 1.0f;  // display = stored x DisplayScale (Single kinds)
  uint32_t Mask = 0;     // integer kinds: loaded value and Mask; 0 = none
  uint32_t OrBits = 0;   // integer kinds: stored value or OrBits
  int32_t SecondOffset = 0;  // byte offset of a second Single target; 0 = none
  TScaleType ScaleType = TScaleType::OversampleRate;
  uint8_t Curve = 0;     // 0 linear, 1..20 log, 21..40 exp, 41 sine
  bool Bipolar = false;
  int32_t GlideTime = 0;  // ms; 0 = off
  uint32_t GlideStart = 0, GlideEnd = 0, GlideNext = 0;
  float GlideFrom = 0, GlideTo = 0;
  const float* ShapeTable = nullptr;  // ShapeLength + 1 entries; null = linear
  int32_t ShapeLength = 8192;
  float DragStartValue = 0;  // the value when the current drag began
  TExternalMarks External;
  XText* ValueText = nullptr;
  XSlider* Slider = nullptr;
  XLabel* CaptionLabel = nullptr;
  XParamSlider* Twin = nullptr;
  XRandomEdit* MinEdit = nullptr;
  XRandomEdit* MaxEdit = nullptr;
  XLabel* RandomCaption = nullptr;
  std::vector<uint32_t> UndoList;  // Singles kept by their bits
  TSliderParamProc OnLoad;
  TSliderParamProc OnStore;
  TSliderParamProc OnStoreAfter;
  TSliderValueProc OnChange;

  void Load();
  void Store();
  // Shows a value without storing it (with markModified: the change rule
  // and OnChange).  Step <> 0 rounds the shown number to a multiple of
  // 1 / step without changing Value.
  void SetValue(float value, bool roundFloatInteger, bool markModified, float step);
  // User change; glides when GlideTime is set and the owner is a form.
  void SetValueSmooth(float value, bool roundFloatInteger, bool doStore, float step) override;
  // One glide step; true when no glide is left.
  bool GlideTick();
  // Ends a running glide at once with its target stored.
  void FinishGlide();
  void SetRanges(double min, double max, double extMin, double extMax);
  double Min() const { return Slider->Min; }
  double Max() const { return Slider->Max; }
  double ExtMin() const { return Slider->ExtMin; }
  double ExtMax() const { return Slider->ExtMax; }
  float PositionToValue(bool extended, float x) const;
  float ValueToPosition(bool extended, float x) const;
  float CurveFactor(bool extended, float x) const;
  void PushHistory() override;
  void Undo();
  void SetBold();
  void LoadRandom();
  void ApplyRandom(bool storeOnly);
  void LinkTwin(XParamSlider* twin);
  // Mouse-down handler of the label and the slider (right button: reset
  // to Default, Min, Max or the middle by modifiers; Ctrl: undo) and the
  // double-click handler (undo).
  void ResetMouseDown(TControl* sender, TMouseButton button, TShiftState shift, int x, int y);

  // ISliderBinder
  float SliderValue() const override { return Value; }
  void TakeSliderFocus() override { Slider->TakeFocus(false); }
  void SliderWheel(TShiftState shift, int32_t delta) override { Slider->Wheel(shift, delta); }

  // IParam
  TExternalMarks GetExternal() override { return External; }
  void IncludeExternal(TExternalType t) override;
  void ExcludeExternal(TExternalType t) override;
  void SetKeyHint(const std::string& hint) override;
  int32_t GetTop() override { return CaptionLabel->Top; }
  bool GetVisible() override { return Slider->Visible; }
  void SetVisible(bool value, bool randomizer) override;
  void Invalidate() override;

 private:
  void MarksChanged();
  void ShowPosition(float shownValue);
};

// The curve mapping of a slider on its own, for lo..hi (used by
// XParamSlider; curve 0..41, bipolar mirrors negative values).
float CurvePositionToValue(int32_t curve, bool bipolar, double lo, double hi, float x);
float CurveValueToPosition(int32_t curve, bool bipolar, double lo, double hi, float x);
float CurveSlopeFactor(int32_t curve, bool bipolar, double lo, double hi, float x);

// ---------------------------------------------------------------- edit

class XParamEdit : public XParam {
 public:
  XParamEdit(TComponent* owner, const std::string& name, TWinControl* parent, int left, int top,
             const std::string& labelText);

  XEdit* Edit = nullptr;
  XLabel* CaptionLabel = nullptr;
  bool Loading = false;
  std::vector<std::string> History;
  TEditParamProc OnLoad;
  TEditParamProc OnStore;

  void Load();
  // The change rule, then OnStore (the callback moves the text to the data).
  void Store();
  void PushHistory();
  void Undo();
  void SetBold();

  // IParam
  TExternalMarks GetExternal() override { return TExternalMarks{}; }
  void IncludeExternal(TExternalType) override {}
  void ExcludeExternal(TExternalType) override {}
  void SetKeyHint(const std::string&) override {}
  int32_t GetTop() override { return CaptionLabel->Top; }
  bool GetVisible() override { return Edit->Visible; }
  void SetVisible(bool value, bool randomizer) override;
  void Invalidate() override;
};

// ---------------------------------------------------------------- code values

// Binders of values without a visible control: Load and Store only run
// their callbacks.
class XParamCodeValue : public XParam {
 public:
  explicit XParamCodeValue(TComponent* owner) : XParam(owner) {}
  bool GetShown() override { return true; }
  void SetShown(bool) override {}
  TExternalMarks GetExternal() override { return TExternalMarks{}; }
  void IncludeExternal(TExternalType) override {}
  void ExcludeExternal(TExternalType) override {}
  bool GetLayoutHidden() override { return false; }
  void SetLayoutHidden(bool) override {}
  void SetKeyHint(const std::string&) override {}
  int32_t GetSection() override { return 0; }
  void SetSection(int32_t) override {}
  int32_t GetTop() override { return 0; }
  bool GetVisible() override { return false; }
  void SetVisible(bool, bool) override {}
  void Invalidate() override {}
};

// A code-driven value of type TValue whose Load and Store run the
// callbacks; SetValue sets Value, then stores.
template <typename TSelf, typename TValue>
class XParamValue : public XParamCodeValue {
 public:
  explicit XParamValue(TComponent* owner) : XParamCodeValue(owner) {}
  TValue Value{};
  std::function<void(TSelf*)> OnLoad;
  std::function<void(TSelf*)> OnStore;
  void Load() {
    if (OnLoad) OnLoad(static_cast<TSelf*>(this));
  }
  void Store() {
    if (OnStore) OnStore(static_cast<TSelf*>(this));
  }
  void SetValue(TValue value) {
    Value = value;
    Store();
  }
};

class XParamInteger : public XParamValue<XParamInteger, int32_t> {
 public:
  using XParamValue::XParamValue;
};

class XParamSingle : public XParamValue<XParamSingle, float> {
 public:
  using XParamValue::XParamValue;
};

// ---------------------------------------------------------------- page box

// The scrolling container of a page.  A press on the box's own area gives
// it the keyboard focus.  A wheel turn (unless another control of the form
// has the focus) goes to the control under the pointer through its wheel
// operation: XButton, XCombo, XLabel, XEdit and XSlider, one notch one
// step.  The box does not scroll: its pages are laid out to fit, so its
// scroll position and scroll-bar height are 0.
class XScrollBox : public TWinControl, public IScrollInfo {
 public:
  explicit XScrollBox(TComponent* owner);

  bool AutoScroll = false;
  // The second panel that holds the randomizer controls (made and placed by
  // the page code); none by default.
  TPanel* RandomizerPanel = nullptr;

  int32_t HorzScrollPosition() const override { return 0; }
  int32_t HorzScrollBarHeight() const override { return 0; }
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  bool MouseWheel(TShiftState shift, int delta, int x, int y) override;
};

// ---------------------------------------------------------------- browse button

// A patch browser's button: an ordinary XButton that the page code shows,
// hides and marks like a parameter.
class XBrowseButton : public XButton, public IParam {
 public:
  explicit XBrowseButton(TComponent* owner) : XButton(owner) {}
  XBrowseButton(TComponent* owner, TWinControl* parent, int left, int top)
      : XButton(owner, parent, left, top) {}

  bool GetShown() override { return false; }
  void SetShown(bool) override {}
  TExternalMarks GetExternal() override { return ExternalMarks; }
  void IncludeExternal(TExternalType t) override;
  void ExcludeExternal(TExternalType t) override;
  bool GetLayoutHidden() override { return false; }
  void SetLayoutHidden(bool) override {}
  void SetKeyHint(const std::string&) override {}
  int32_t GetSection() override { return 0; }
  void SetSection(int32_t) override {}
  int32_t GetTop() override { return Top; }
  bool GetVisible() override { return Visible; }
  using XButton::SetVisible;
  void SetVisible(bool value, bool) override { TControl::SetVisible(value); }
  void Invalidate() override { TControl::Invalidate(); }

 protected:
  TComponent* ExternalParam() override { return this; }
};
