// The toolkit's painted controls: the button XButton, the label XLabel with
// its value display XText and the section heading XSection, the list box
// XCombo with its drop-down list XListBox, and the numeric edit XEdit.
//
// Every control paints itself on its form's canvas (platform/Controls.h) in
// the colours, fonts and sizes of the editor settings (EditorSettings.h).
// The controls know only a little of the parameter binders that own them:
// a binder that owns a control implements one of the small interfaces below
// (ISliderBinder, IComboBinder), and the control hands user changes to it
// through that interface.  A control whose owner is no binder only repaints.
//
// External MIDI control: every control carries the marks of TExternalMarks
// that the binders set, and a click calls FocusForExternal with the
// control's parent and owner.
//
// "Now" is Platform().TickCount(), in milliseconds.  Tick comparisons are
// plain unsigned comparisons (the tick wraps after 49 days).  Everything
// here runs on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Controls.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/ParamTypes.h"

class XCombo;
class XListBox;
class XEdit;

// ---------------------------------------------------------------- owners

// A form that makes a parameter the target of external control: the form
// base implements it and posts its focus-parameter message.
class IExternalFocusForm {
 public:
  virtual ~IExternalFocusForm() = default;
  // Queues the message; the form handles it in a later application pass.
  virtual void PostFocusParameter(TComponent* param) = 0;
};

// What a slider binder (XParamSlider) offers the caption, value display and
// edit that it owns.  Values are in display units.
class ISliderBinder {
 public:
  virtual ~ISliderBinder() = default;
  virtual float SliderValue() const = 0;
  virtual void PushHistory() = 0;
  virtual void SetValueSmooth(float value, bool roundFloatInteger, bool doStore, float step) = 0;
  // XSlider.TakeFocus (false) and XSlider.Wheel on the binder's slider.
  virtual void TakeSliderFocus() = 0;
  virtual void SliderWheel(TShiftState shift, int32_t delta) = 0;
};

// What a combo binder (XParamCombo) offers the box and caption it owns.
// Values are the items' stored values, not list positions.
class IComboBinder {
 public:
  virtual ~IComboBinder() = default;
  virtual int32_t ComboValue() const = 0;
  virtual void PushHistory() = 0;
  virtual void SetIndex(int32_t value) = 0;
  virtual XCombo* ComboBox() const = 0;
};

// A control that takes whole wheel steps (positive = up) from the page's
// scroll box, which calls it for the control under the pointer.
class IWheelStep {
 public:
  virtual ~IWheelStep() = default;
  virtual void Wheel(TShiftState shift, int32_t delta) = 0;
};

// The horizontal scroll state of a page scroll box, which places the
// drop-down lists of the combos inside it.
class IScrollInfo {
 public:
  virtual ~IScrollInfo() = default;
  virtual int32_t HorzScrollPosition() const = 0;
  // Height of the horizontal scroll bar while it is visible, else 0.
  virtual int32_t HorzScrollBarHeight() const = 0;
};

// Opens the calculator for a value display or an edit (CalcUnit.h); a hook
// set here (tests) takes the requests instead.
using TShowCalculatorFunc = std::function<void(TControl* target)>;
extern TShowCalculatorFunc ShowCalculatorHook;
void ShowCalculator(TControl* target);
// The calculator's dispatch by control type (CalcUnit.cpp).
void ShowCalculatorForControl(TControl* target);

// Nothing when container is null or hidden.  Else finds its form (none:
// stop); when the form is shown, container takes the keyboard focus; when
// ExternalAutoFocus is on and param is given, the form's focus-parameter
// message is posted with param.  Returns the form when it is an
// IExternalFocusForm, else null.
TForm* FocusForExternal(TControl* container, TComponent* param);

// The current millisecond tick.
uint32_t TickNow();

// ---------------------------------------------------------------- button

enum TVisibility : int32_t { Primary = 0, Hidden = 1, AltHidden = 2 };

// A painted push or toggle button.  With a click handler it is a push
// button; without one a click toggles Down.
class XButton : public TPaintBox, public IWheelStep {
 public:
  explicit XButton(TComponent* owner);
  XButton(TComponent* owner, TWinControl* parent, int left, int top);

  bool Pressing = false;    // a mouse button went down here, not released
  bool RightClick = false;  // the release being handled is of the right button
  bool Down = false;        // toggle state (pressed look)
  bool ParamLook = false;   // drawn as a parameter button (EditColor)
  std::string Caption;
  TExternalMarks ExternalMarks;
  int32_t FrameStyle = 1;  // 0 none, 1 rectangle, 2 two vertical side lines
  TVisibility Visibility = Primary;

  void Click() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  void Paint(TCanvas& canvas) override;
  // A non-zero delta clicks a button that has no click handler.
  void Wheel(TShiftState shift, int32_t delta) override;

 protected:
  // The new state of a toggle click, for a parameter button's binder.
  virtual void ParamSetValue(bool /*value*/) {}
  // The parameter that a click makes the external-control target: the
  // owner; a button that is its own binder answers itself.
  virtual TComponent* ExternalParam() { return Owner(); }
};

// ---------------------------------------------------------------- labels

// A painted one-line text: Caption + Suffix; a tab splits it into a main
// text (placed by Alignment) and a right-aligned text.
class XLabel : public TPaintBox, public IWheelStep {
 public:
  explicit XLabel(TComponent* owner);
  XLabel(TComponent* owner, TWinControl* parent, int left, int top);

  std::string Caption;
  std::string Suffix;
  int32_t Alignment = 0;  // 0 left, 1 right, 2 centred
  int32_t Margin = 1;

  void Click() override;
  void Paint(TCanvas& canvas) override;
  // Owner a combo binder: a step of its box; a slider binder: a wheel step
  // of its slider; else nothing.
  void Wheel(TShiftState shift, int32_t delta) override;
};

// The value display of a slider binder.
class XText : public XLabel {
 public:
  XText(TComponent* owner, TWinControl* parent, int left, int top);

  bool Hex = false;  // whole values in hexadecimal
  float Value = 0;
  TParamKind Kind = SingleSingle;
  std::string EditMask;
  std::string ShownText;
  double Min = 0;  // the owning slider's extended range
  double Max = 0;

  // Integer kinds round to whole (ties to even); shows the value.
  void SetValue(float value);
  // Value, clamped to Min..Max unless raw.
  float GetValue(bool raw) const;
  // After the calculator has put a value in: hands it to the binder.
  void Apply();
  // A click on the display opens the calculator for it.
  void UseCalculatorClick();

 private:
  std::string Format(float value) const;
};

using TSectionEvent = std::function<void(class XSection* sender, bool toggle)>;

// A section heading of a page.  A left press with Ctrl held toggles the
// heading's section (OnToggle); the click that follows is swallowed.
class XSection : public XLabel, public IParam {
 public:
  explicit XSection(TComponent* owner);

  bool Pressing = false;
  TExternalMarks ExternalMarks;
  bool Open = true;  // the heading's section is open (changed by OnToggle)
  bool RightClick = false;
  bool Toggled = false;  // swallow the next click
  bool LayoutHidden = false;
  bool DoubleClicked = false;
  int32_t Section = 0;
  std::string Key;
  TControl* Linked = nullptr;  // the twin on the randomizer panel
  TSectionEvent OnToggle;

  void Click() override;
  void DblClick() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  void Paint(TCanvas& canvas) override;

  // IParam
  bool GetShown() override { return true; }
  void SetShown(bool) override {}
  TExternalMarks GetExternal() override { return ExternalMarks; }
  void IncludeExternal(TExternalType t) override;
  void ExcludeExternal(TExternalType t) override;
  bool GetLayoutHidden() override { return LayoutHidden; }
  void SetLayoutHidden(bool value) override { LayoutHidden = value; }
  void SetKeyHint(const std::string& hint) override;
  int32_t GetSection() override { return Section; }
  void SetSection(int32_t value) override { Section = value; }
  int32_t GetTop() override { return Top; }
  bool GetVisible() override { return Visible; }
  using XLabel::SetVisible;
  void SetVisible(bool value, bool randomizer) override;
  void Invalidate() override { TControl::Invalidate(); }
};

// ---------------------------------------------------------------- lists

// One list entry: its text and its stored value (a 32-bit integer).
struct TListItem {
  std::string Text;
  int32_t Value = 0;
  bool operator==(const TListItem&) const = default;
};
using TListItems = std::vector<TListItem>;

// An owner-drawn list box with a fixed item height.  Items are drawn inside
// a border of two pixels; the selected item follows a left press, a drag
// with the left button and the arrow, page, home and end keys; the wheel
// scrolls.
class TListBox : public TControl {
 public:
  explicit TListBox(TComponent* owner);

  TListItems Items;
  int32_t ItemIndex = -1;
  int32_t TopIndex = 0;
  int32_t ItemHeight = 14;
  static constexpr int32_t Border = 2;

  int32_t Count() const { return int32_t(Items.size()); }
  // Selects the item (clamped to the list, -1 for an empty list) and
  // scrolls it into view.
  void SetItemIndex(int32_t index);
  // The item at y of the control, -1 when none.
  int32_t ItemAtPos(int y) const;
  TRect ItemRect(int32_t index) const;
  int32_t VisibleRows() const;

  void Paint(TCanvas& canvas) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  bool MouseWheel(TShiftState shift, int delta, int x, int y) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;

 protected:
  virtual void DrawItem(TCanvas& canvas, int32_t index, const TRect& rect, bool selected);
  // The platform part of a press or a drag: the item under y is selected.
  void SelectAt(int y);
};

using TChooseEvent = std::function<void(XCombo* combo, int32_t index)>;

// The drop-down list of one or more combos, in a borderless panel that
// belongs to the combo's owner.  Typing searches the list incrementally.
class XListBox : public TListBox {
 public:
  explicit XListBox(TComponent* owner);

  bool LeftDown = false;
  bool ContainsMode = false;
  int32_t HotIndex = -1;
  uint32_t SearchEnd = 0;
  uint32_t NextKeyTime = 0;
  std::string SearchText;
  XCombo* Combo = nullptr;
  TPanel* Panel = nullptr;
  TChooseEvent OnChoose;
  // Expires when the list is destroyed: a combo that shares the list
  // tells from it whether the list still stands.
  const std::shared_ptr<const bool> Life = std::make_shared<const bool>(true);

  // OnChoose with (Combo, ItemIndex), then closes the list.
  void Choose();
  void Close();
  bool IsOpen() const { return Panel->Visible; }

  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  bool MouseWheel(TShiftState shift, int delta, int x, int y) override;
  void DoExit() override;
  void KeyPress(std::string& character) override;  // the incremental search
  void KeyUp(uint16_t& key, TShiftState shift) override;

 protected:
  void DrawItem(TCanvas& canvas, int32_t index, const TRect& rect, bool selected) override;
};

// A painted one-line list box; a left press opens its drop-down list.
class XCombo : public TPaintBox, public IWheelStep {
 public:
  XCombo(TComponent* owner, bool noList);
  XCombo(TComponent* owner, TWinControl* parent, int left, int top, bool noList);
  ~XCombo() override;

  uint32_t NextStepTime = 0;
  TExternalMarks ExternalMarks;
  TParamProperties Info;
  std::string InfoText;  // the text Info.Text points into
  int32_t ItemIndex = 0;
  int32_t DropDownCount = 0;  // rows of the list; below 1 all items
  int32_t DropWidth = 0;      // width of the list; 0 the combo's width
  int32_t ButtonOffset = 0;   // shifts the left edge of the button box
  TListItems Items;
  XListBox* List = nullptr;  // none for a choose-only combo
  // Shows list as this combo's drop-down list (the list may belong to
  // another combo's owner).
  void UseList(XListBox* list);
  std::string Text;
  TChooseEvent OnChoose;

  // Shows the item carrying the value; none: item 0 with an empty text.
  void ShowValue(int32_t value);
  // Wheel step: up moves toward the first item, Shift 8 items a notch.
  void Step(TShiftState shift, int32_t delta);
  void Wheel(TShiftState shift, int32_t delta) override { Step(shift, delta); }
  // Opens the list, or closes it when it is open.
  void DropDown();
  // The user picked the item at index from the list.
  void Choose(int32_t index);

  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void Paint(TCanvas& canvas) override;

 private:
  // Item index, text and stored value of item i; false when out of range.
  bool TakeItem(int32_t index, int32_t& value);
  std::weak_ptr<const bool> ListLife;  // List's Life, when set by UseList
};

// ---------------------------------------------------------------- edit

using TOnHash = std::function<double(XEdit* edit, double note)>;

// A borderless numeric edit.  While Numeric, typed characters are
// filtered by the value kind and the range, and "#", "$", "-" and "/"
// act on the text (note input, hexadecimal, sign, reciprocal).
class XEdit : public TEdit, public IWheelStep {
 public:
  explicit XEdit(TComponent* owner);
  XEdit(TComponent* owner, TWinControl* parent, int left, int top);

  uint32_t NextKeyTime = 0;
  bool HashAllowed = false;
  bool Hex = false;
  bool NoSelectAll = false;
  bool Numeric = true;
  TParamKind Kind = SingleSingle;
  std::string EditMask;
  double Min = 0;
  double Max = 0;
  TOnHash OnHash;  // none: NoteToFrequency

  // Parses the text (see the unit's source for the forms); throws
  // EConvertError when it is no number.  Integer kinds round (ties to
  // even); the result is clamped to Min..Max unless noClamp.
  double GetValue(bool noClamp);
  void SetValue(double value);
  // Commits the text (Enter, losing the focus, "/").
  void Apply();
  void UseCalculatorClick();
  void Wheel(TShiftState shift, int32_t delta) override;

  void DoExit() override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyUp(uint16_t& key, TShiftState shift) override;
  void KeyPress(std::string& character) override;
  void PasteFromClipboard() override;

 private:
  // The character-message hook: false when the character is swallowed.
  bool KeyMessage(std::string& character);
  bool NumericKeyPress(char key, std::string& character);
  bool CharAllowed(char key) const;
  bool PasteCharAllowed(char c) const;
  // The text without its selection, and the selection's start.
  std::string TextWithoutSelection(int& caret) const;
  void ToggleLead(char lead);
  void ToggleMinus();
  void Reciprocal();
};
