// Field access, range lists, the button and edit binders, the page scroll
// box and the browse button.  The combo binder is in ParamCombo.cpp, the
// slider binder in ParamSlider.cpp, the randomizer in RandomEdit.cpp.
#include "toolkit/ParamBinders.h"

#include <cstring>

#include "common/CommonUnit.h"

// Hooks into the record type; RandomRanges reads them.
TParamRecordHooks ParamRecordHooks;

// ---------------------------------------------------------------- binding

namespace {

uint8_t* FieldAddress(void* data, int32_t offset) { return static_cast<uint8_t*>(data) + offset; }

// memcpy reads fields at any byte offset without alignment or aliasing trouble.
template <typename T>
T ReadAt(const void* data, int32_t offset) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(data) + offset, sizeof(T));
  return v;
}

template <typename T>
void WriteAt(void* data, int32_t offset, T v) {
  std::memcpy(FieldAddress(data, offset), &v, sizeof(T));
}

}  // namespace

void TParamBinding::InitBinding(TParamKind kind) {
  Kind = kind;
  DualStore = DualStoreDefault;
  Shown = true;
}

// An unbound binding reads 0, as does any non-integer kind; byte and short fields are
// zero-extended.
uint32_t TParamBinding::ReadInteger() const {
  if (!HasField()) return 0;
  switch (Kind) {
    case IntegerInteger:
      return ReadAt<uint32_t>(Data, Offset);
    case IntegerByte:
      return ReadAt<uint8_t>(Data, Offset);
    case IntegerShort:
      return ReadAt<uint16_t>(Data, Offset);
    default:
      return 0;
  }
}

float TParamBinding::ReadSingle() const { return HasField() ? ReadAt<float>(Data, Offset) : 0.0f; }

// Byte and short fields keep only the low bits, so 300 stored as IntegerByte becomes 44. DualStore
// applies only to IntegerInteger.
void TParamBinding::WriteInteger(uint32_t v) const {
  if (!HasField()) return;
  switch (Kind) {
    case IntegerInteger:
      if (DualStore)
        SetDualWord(FieldAddress(Data, Offset), v);
      else
        WriteAt<uint32_t>(Data, Offset, v);
      break;
    case IntegerByte:
      WriteAt<uint8_t>(Data, Offset, uint8_t(v));
      break;
    case IntegerShort:
      WriteAt<uint16_t>(Data, Offset, uint16_t(v));
      break;
    default:
      break;
  }
}

void TParamBinding::WriteSingle(float v) const {
  // Kind is not checked, so any bound binding writes a float here.
  if (!HasField()) return;
  if (DualStore)
    SetDualSingle(FieldAddress(Data, Offset), v);
  else
    WriteAt<float>(Data, Offset, v);
}

void TParamBinding::WriteSingleAt(int32_t offset, float v) const {
  // Bypasses DualStore and Kind; no data or a negative offset writes nothing.
  if (Data && offset >= 0) WriteAt<float>(Data, offset, v);
}

void TParamBinding::ApplyChangeRule() const {
  // Silent skips both the modified mark and the engine notice; KeepUnmodified skips only the mark.
  if (Silent) return;
  if (Modified && !KeepUnmodified) *Modified = true;
  if (Engine) Engine->Changed();
}

std::vector<std::string>* TParamBinding::RandomRanges() const {
  return Data && ParamRecordHooks.RandomRanges ? ParamRecordHooks.RandomRanges(Data) : nullptr;
}

// ---------------------------------------------------------------- range lists

namespace {

// The line of key, or end.
std::vector<std::string>::iterator FindRange(std::vector<std::string>& list, const std::string& key) {
  // Lines take the form "key=value". The text before the first "=" is compared without case and
  // the first match wins; lines without "=" are skipped.
  for (auto it = list.begin(); it != list.end(); ++it) {
    const std::size_t eq = it->find('=');
    if (eq != std::string::npos && SameText(it->substr(0, eq), key)) return it;
  }
  return list.end();
}

}  // namespace

std::string RangeValue(const std::vector<std::string>& list, const std::string& key) {
  // The list is only searched here, never changed.
  auto& l = const_cast<std::vector<std::string>&>(list);
  const auto it = FindRange(l, key);
  // A missing key gives an empty string; the value starts after the first "=", so "a=b=c" gives
  // "b=c".
  return it == l.end() ? std::string() : it->substr(it->find('=') + 1);
}

void SetRangeValue(std::vector<std::string>& list, const std::string& key, const std::string& value) {
  // A match is replaced with key in the case given here; otherwise a new line is appended.
  const auto it = FindRange(list, key);
  if (it == list.end())
    list.push_back(key + "=" + value);
  else
    *it = key + "=" + value;
}

void RemoveRange(std::vector<std::string>& list, const std::string& key) {
  const auto it = FindRange(list, key);
  // Only the first matching line goes.
  if (it != list.end()) list.erase(it);
}

XParam::XParam(TComponent* owner) : TComponent(owner) {}

// ---------------------------------------------------------------- button

XParamButton::XParamButton(TComponent* owner, const std::string& caption, TWinControl* parent, int left,
                           int top)
    : XButton(owner, parent, left, top) {
  InitBinding(IntegerInteger);
  ParamLook = true;
  Font.Size = FontSize - 1;
  Caption = caption;
}

XParamButton::~XParamButton() { UnlinkTwin(this); }

void XParamButton::LinkTwin(XParamButton* twin) { LinkTwins(this, twin); }

// Unbound reads off. Otherwise Inverted is on when the field equals OffValue, else on when it
// differs. OnLoad runs before Down is set, so it can still change IsOn.
void XParamButton::Load() {
  if (IsUnbound()) {
    IsOn = false;
  } else {
    const uint32_t d = ReadInteger();
    IsOn = Inverted ? d == OffValue : d != OffValue;
  }
  if (OnLoad) OnLoad(this);
  Down = IsOn;
  TControl::Invalidate();
}

void XParamButton::Store() {
  uint32_t v = IsOn ? OnValue : OffValue;
  if (Inverted) v = ~v;
  WriteInteger(v);
  if (OnStore) OnStore(this);
  Down = IsOn;
  TControl::Invalidate();
  // Twins reload after the write so linked buttons show the new state.
  LoadTwins(this);
}

void XParamButton::SetValue(bool value) {
  // The change rule and OnChange run while IsOn still holds the old state.
  ApplyChangeRule();
  if (OnChange) OnChange(this, value);
  IsOn = value;
  Store();
  TControl::Invalidate();
}

void XParamButton::SyncMarker() {
  if (Marker) Marker->SetBounds(Left, Top, Width, Height);
}

void ChangeButtonMark(XButton& button, TExternalType t, bool include) {
  if (include)
    button.ExternalMarks.Include(t);
  else
    button.ExternalMarks.Exclude(t);
  button.Invalidate();
}

void SetKeyHints(std::initializer_list<TControl*> controls, const std::string& hint) {
  // Nothing when ParamHints is off or the hint is empty; null controls are skipped.
  if (!ParamHints || hint.empty()) return;
  for (TControl* c : controls) {
    if (!c) continue;
    c->Hint = hint;
    c->ShowHint = true;
  }
}

void SetControlsVisible(std::initializer_list<TControl*> controls, bool visible) {
  for (TControl* c : controls)
    if (c) c->SetVisible(visible);
}

void XParamButton::IncludeExternal(TExternalType t) { ChangeButtonMark(*this, t, true); }
void XParamButton::ExcludeExternal(TExternalType t) { ChangeButtonMark(*this, t, false); }
void XParamButton::SetKeyHint(const std::string& hint) { SetKeyHints({this}, hint); }

void XParamButton::SetVisible(bool value, bool randomizer) {
  // For the randomizer only the Marker shows or hides; the button stays as it is.
  if (!randomizer)
    TControl::SetVisible(value);
  else if (Marker)
    Marker->SetVisible(value);
}

// ---------------------------------------------------------------- edit

XParamEdit::XParamEdit(TComponent* owner, const std::string& name, TWinControl* parent, int left, int top,
                       const std::string& labelText)
    : XParam(owner) {
  InitBinding(SingleSingle);
  CaptionLabel = new XLabel(this, parent, left, top);
  CaptionLabel->Caption = labelText.empty() ? name : labelText;
  Edit = new XEdit(this, parent, left, top + CaptionLabel->Height + 2);
  Edit->UseCalculatorClick();  // a click on the numeric edit opens the calculator
  Edit->OnChange = [this](TComponent*) {
    // Loads and Undo set Loading, so their text changes store at most once.
    if (!Loading) Store();
  };
  const auto undoPress = [this](TControl*, TMouseButton button, TShiftState shift, int, int) {
    // Ctrl with the right button, or a double click, on the caption or the edit undoes.
    if (button == TMouseButton::mbRight && (shift & ssCtrl)) Undo();
  };
  CaptionLabel->OnMouseDown = undoPress;
  Edit->OnMouseDown = undoPress;
  CaptionLabel->OnDblClick = [this](TComponent*) { Undo(); };
  Edit->OnDblClick = [this](TComponent*) { Undo(); };
}

namespace {

// Sets a flag for a scope; cleared also when the scope raises.
struct TFlagScope {
  bool& Flag;
  explicit TFlagScope(bool& flag) : Flag(flag) { Flag = true; }
  ~TFlagScope() { Flag = false; }
};

}  // namespace

void XParamEdit::Load() {
  if (!OnLoad) return;
  // TFlagScope clears Loading even when OnLoad throws.
  TFlagScope loading(Loading);
  OnLoad(this);
}

void XParamEdit::Store() {
  ApplyChangeRule();
  if (OnStore) OnStore(this);
}

void XParamEdit::PushHistory() {
  const std::string& text = Edit->Text();
  // A text equal to the last entry is not pushed again.
  if (History.empty() || History.back() != text) History.push_back(text);
}

void XParamEdit::Undo() {
  // The last entry is restored and stored once, then popped, so each Undo goes one step back.
  if (History.empty()) return;
  {
    // The text goes in without the change event's store; Store follows.
    TFlagScope loading(Loading);
    Edit->SetText(History.back());
  }
  Store();
  History.pop_back();
}

void XParamEdit::SetBold() {
  CaptionLabel->Font.Style |= fsBold;
  CaptionLabel->Invalidate();
}

void XParamEdit::SetVisible(bool value, bool randomizer) {
  // Showing for the randomizer hides both controls.
  SetControlsVisible({CaptionLabel, Edit}, value && !randomizer);
}

void XParamEdit::Invalidate() {
  CaptionLabel->Invalidate();
  Edit->Invalidate();
}

// ---------------------------------------------------------------- page box

XScrollBox::XScrollBox(TComponent* owner) : TWinControl(owner) { Color = WindowColor; }

void XScrollBox::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  // A press on the box takes the focus, so the next wheel goes to the control under the pointer.
  if (CanFocus()) SetFocus();
  TWinControl::MouseDown(button, shift, x, y);
}

bool XScrollBox::MouseWheel(TShiftState shift, int delta, int x, int y) {
  TForm* form = ParentForm();
  TControl* active = form ? form->ActiveControl() : nullptr;
  // When another control has the focus it keeps the normal wheel. Otherwise the IWheelStep under
  // the pointer gets the step, and anything else scrolls the box.
  if (active && active != this) return TWinControl::MouseWheel(shift, delta, x, y);
  if (auto* target = dynamic_cast<IWheelStep*>(ControlAtPos(x, y))) {
    target->Wheel(shift, delta);
    return true;
  }
  return TWinControl::MouseWheel(shift, delta, x, y);
}

// ---------------------------------------------------------------- browse button

void XBrowseButton::IncludeExternal(TExternalType t) { ChangeButtonMark(*this, t, true); }
// ChangeButtonMark also repaints the button.
void XBrowseButton::ExcludeExternal(TExternalType t) { ChangeButtonMark(*this, t, false); }
