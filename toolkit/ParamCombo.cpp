// The combo binder and its item-text parser.
#include <algorithm>
#include <cctype>
#include <optional>

#include "common/CommonUnit.h"
#include "toolkit/ParamBinders.h"
#include "toolkit/RandomEdit.h"

// ---------------------------------------------------------------- item text

namespace {

// Box color that ShowAlarm uses when the value matches no item of the list.
constexpr TColor AlarmColor = 255;

// Callers rely on this never returning, so the parse loops can go on after a check without an else
// branch.
[[noreturn]] void BadNumber(const std::string& text) {
  throw EConvertError("\"" + text + "\" is an invalid integer");
}

// A whole decimal number: digits only (an optional "-" when signed), within
// the 32-bit range.
int32_t ParseWhole(const std::string& text, bool allowSign) {
  // A leading "-" counts only with allowSign; an empty text or a lone "-" throws at the size check
  // below.
  std::size_t i = 0;
  bool negative = false;
  if (allowSign && !text.empty() && text[0] == '-') {
    negative = true;
    i = 1;
  }
  if (i >= text.size()) BadNumber(text);
  int64_t v = 0;
  for (; i < text.size(); i++) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) BadNumber(text);
    v = v * 10 + (text[i] - '0');
    // The cap keeps the int64 far from overflow and still admits 2147483648 so that "-2147483648"
    // parses; a positive 2147483648 is rejected after the sign is applied.
    if (v > 2147483648LL) BadNumber(text);
  }
  if (negative) v = -v;
  if (v > 2147483647LL) BadNumber(text);
  return int32_t(v);
}

// Splits at the first "#" that no "\" precedes; every "\#" before it
// becomes "#" in the text part.  False when there is no value part.
bool SplitValuePart(const std::string& line, std::string& text, std::string& value) {
  // value is only assigned when true is returned. A "\" before anything but "#" stays in the text.
  // For example, "a\#b#3" gives text "a#b" and value "3".
  text.clear();
  for (std::size_t i = 0; i < line.size(); i++) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '#') {
      text += '#';
      i++;
    } else if (line[i] == '#') {
      value = line.substr(i + 1);
      return true;
    } else {
      text += line[i];
    }
  }
  return false;
}

// "+n", "-n" or "n" relative to base; a sign with nothing behind it gives
// nothing (nullopt).  sign tells whether a sign was there.
std::optional<int32_t> SignedStep(const std::string& part, int32_t base, bool& sign) {
  // The sum is done in uint32 so it wraps rather than overflowing. With base 5, "-7" gives -2 and
  // "+" alone gives nullopt. An empty part is unsigned, and ParseWhole throws on it.
  sign = !part.empty() && (part[0] == '+' || part[0] == '-');
  if (!sign) return ParseWhole(part, false);
  if (part.size() == 1) return std::nullopt;
  const int32_t n = ParseWhole(part.substr(1), false);
  return part[0] == '+' ? int32_t(uint32_t(base) + uint32_t(n)) : int32_t(uint32_t(base) - uint32_t(n));
}

// Items sort by text without case; a backquote sorts before every other
// character, so numbers padded in front with backquotes (ComboItemText)
// sort in numeric order.
std::string SortKey(const std::string& text) {
  // '\x01' sorts below every printable character, so a backquote stays ahead of any letter or
  // digit.
  std::string key = UpperCase(text);
  for (char& c : key)
    if (c == '`') c = '\x01';
  return key;
}

}  // namespace

// An item's default value is its line number n, which also counts dropped and empty lines. Once L
// is set, a line without a value part takes L+1. B persists across lines: a later "#+n" without
// "@" is taken relative to the last B. For example, "Off", "Low#4", "Mid", "High#^+2" give 0, 4, 5
// and 7.
TListItems ParseComboItems(const std::string& text, bool dropTilde, bool sort) {
  const std::vector<std::string> lines = SplitTextLines(text);
  TListItems items;
  std::optional<int32_t> last;  // L
  int32_t base = 0;             // B
  for (std::size_t n = 0; n < lines.size(); n++) {
    std::string line = lines[n];
    int32_t value = int32_t(n);
    if (line.empty() || line[0] == '_') continue;
    // A line that is just "~" is kept with "~" as its text.
    if (line[0] == '~' && line != "~") {
      if (dropTilde) continue;
      line.erase(0, 1);
    }
    std::string itemText, part;
    if (SplitValuePart(line, itemText, part)) {
      bool sign = false;
      const std::size_t caret = part.find('^');
      const std::size_t at = part.find('@');
      // Text before "^" is ignored. B is L, or this line's number before any L exists. Signed or
      // not, the result becomes the new L. A bare sign leaves L unchanged.
      if (caret != std::string::npos) {
        base = last ? *last : value;
        part.erase(0, caret + 1);
        if (part.empty()) BadNumber(line);
        if (const auto v = SignedStep(part, base, sign)) last = *v;
        if (last) value = *last;
      } else {
        if (at != std::string::npos) {
          // "@" in front makes the base the line number minus one; otherwise the base is the
          // signed number before "@".
          base = at == 0 ? value - 1 : ParseWhole(part.substr(0, at), true);
          part.erase(0, at + 1);
        }
        const auto v = SignedStep(part, base, sign);
        // A signed result is used only for this item and does not move L. A bare sign keeps the
        // line number as the value.
        if (v && sign) {
          value = *v;
        } else if (v) {
          last = *v;
          value = *v;
        }
      }
    } else if (last) {
      last = int32_t(uint32_t(*last) + 1u);  // values are 32-bit patterns
      value = *last;
    }
    items.push_back(TListItem{itemText, value});
  }
  if (sort) {
    // stable_sort keeps lines with equal keys in their text order.
    std::stable_sort(items.begin(), items.end(),
                     [](const TListItem& a, const TListItem& b) { return SortKey(a.Text) < SortKey(b.Text); });
    // Backquotes are removed only after sorting, so they can still act as padding in the sort
    // keys.
    if (text.find('`') != std::string::npos)
      for (TListItem& item : items) item.Text.erase(std::remove(item.Text.begin(), item.Text.end(), '`'), item.Text.end());
  }
  return items;
}

// ---------------------------------------------------------------- combo

XParamCombo::XParamCombo(TComponent* owner, const std::string& name, TWinControl* parent, int left, int top,
                         const std::string& items, bool noLabel, const std::string& labelText,
                         PXParamCombo shared, bool dropTilde)
    : XParam(owner) {
  InitBinding(IntegerInteger);
  DropTilde = dropTilde;
  // When shared points at a combo that has a box, the new box reuses its items and list. Otherwise
  // this combo parses its own text and, when shared is given, becomes the source for later
  // builders.
  XParamCombo* source = shared ? *shared : nullptr;
  if (!noLabel) {
    CaptionLabel = new XLabel(this, parent, left, top);
    CaptionLabel->Caption = labelText.empty() ? name : labelText;
    CaptionLabel->SetBounds(left, top, ColumnWidth, CaptionLabel->Height + 1);
  }
  const bool takeList = source && source->Combo;
  Combo = new XCombo(this, parent, left, SaturateInt32(int64_t(top) + 1), takeList);
  // The box goes under the label, or 2 pixels below top without one; RowHeight below adds the same
  // 2. SaturateInt32 keeps the sums in range.
  const int64_t comboTop = CaptionLabel ? int64_t(CaptionLabel->Top) + CaptionLabel->Height : int64_t(top) + 2;
  Combo->SetBounds(left, SaturateInt32(comboTop), Combo->Width, Combo->Height);
  // The label and the box share the reset and undo handlers; a missing label is skipped.
  for (TControl* c : {static_cast<TControl*>(CaptionLabel), static_cast<TControl*>(Combo)}) {
    if (!c) continue;
    c->OnMouseDown = [this](TControl* sender, TMouseButton b, TShiftState s, int x, int y) {
      ResetMouseDown(sender, b, s, x, y);
    };
    c->OnDblClick = [this](TComponent*) { Undo(); };
  }
  if (takeList) {
    Combo->Items = source->Combo->Items;
    Combo->UseList(source->Combo->List);
  } else {
    if (shared) *shared = this;
    SetItemsText(items);
  }
  // The first item is shown, but Value stays 0 until Load reads the field.
  Combo->ItemIndex = 0;
  Combo->Text = Combo->Items.empty() ? std::string() : Combo->Items[0].Text;
  RowWidth = Combo->Width;
  RowHeight = Combo->Height + (CaptionLabel ? CaptionLabel->Height : 2);
}

// Without a box, Load only reads the field and runs OnLoad, and Items is empty.
XParamCombo::XParamCombo(TComponent* owner, void* data) : XParam(owner) {
  InitBinding(IntegerInteger);
  Data = data;
}

// Leaving the twin ring keeps the other members from reloading a destroyed binder.
XParamCombo::~XParamCombo() { UnlinkTwin(this); }

void XParamCombo::LinkTwin(XParamCombo* twin) { LinkTwins(this, twin); }

const TListItems& XParamCombo::Items() const {
  // A static empty list lets callers take a reference even when there is no box.
  static const TListItems none;
  return Combo ? Combo->Items : none;
}

bool XParamCombo::HasItemValue(int32_t value) const {
  const TListItems& items = Items();
  return std::any_of(items.begin(), items.end(), [value](const TListItem& i) { return i.Value == value; });
}

void XParamCombo::ShowAlarm(bool alarm) {
  if (Combo) Combo->Color = alarm && !NoAlarm ? AlarmColor : WindowColor;
}

// For Single kinds, or with Data null, Value keeps what it had. A value that OnLoad leaves and
// that no item holds turns the box to the alarm color and resets Value to 0 in memory only.
void XParamCombo::Load() {
  if (IsUnbound())
    Value = 0;
  else if (Data && IsIntegerKind(Kind))
    Value = int32_t(ReadInteger());
  if (OnLoad) OnLoad(this);
  if (!Combo) return;
  const bool known = HasItemValue(Value);
  ShowAlarm(!known);
  if (!known) Value = 0;
  Combo->ShowValue(Value);
}

// The twins' Load does not store, so reloading them cannot recurse back here.
void XParamCombo::Store() {
  WriteInteger(uint32_t(Value));
  if (OnStore) OnStore(this);
  LoadTwins(this);
}

// This takes a value, not a position. Unlike Load, a value that no item holds is kept and stored;
// the box then shows the item for 0 and the alarm color.
void XParamCombo::SetIndex(int32_t value) {
  ApplyChangeRule();
  uint32_t v = uint32_t(value);
  if (OnChange) OnChange(this, v);
  Value = int32_t(v);
  if (Combo) {
    const bool known = HasItemValue(Value);
    ShowAlarm(!known);
    Combo->ShowValue(known ? Value : 0);
  }
  Store();
  Invalidate();
}

void XParamCombo::SetItemIndex(int32_t index) {
  // An out-of-range index or a missing box does nothing and marks nothing modified.
  if (!Combo || index < 0 || index >= int32_t(Combo->Items.size())) return;
  const TListItem& item = Combo->Items[std::size_t(index)];
  // The box shows the chosen item even if OnChange then replaces the value.
  Combo->ItemIndex = index;
  Combo->Text = item.Text;
  uint32_t v = uint32_t(item.Value);
  ApplyChangeRule();
  if (OnChange) OnChange(this, v);
  Value = int32_t(v);
  Store();
  Invalidate();
}

void XParamCombo::PushHistory() {
  const uint32_t v = uint32_t(Value);
  // A value equal to the last entry is not pushed again, so repeated resets cost a single undo
  // step.
  if (UndoList.empty() || UndoList.back() != v) UndoList.push_back(v);
}

void XParamCombo::Undo() {
  if (UndoList.empty()) return;
  // The value is restored as a user change (change rule, OnChange, store) before the entry is
  // dropped.
  SetIndex(int32_t(UndoList.back()));
  UndoList.pop_back();
}

void XParamCombo::ResetMouseDown(TControl*, TMouseButton button, TShiftState shift, int, int) {
  // NoReset turns off both the reset and the Ctrl-undo; a double-click undo still works.
  if (button != TMouseButton::mbRight || NoReset) return;
  if (shift & ssCtrl) {
    Undo();
    return;
  }
  // History is pushed only when the value changes, but SetIndex runs in both cases and so applies
  // the change rule.
  if (Value != DefaultValue) PushHistory();
  SetIndex(DefaultValue);
}

void XParamCombo::SetBold() {
  if (!CaptionLabel) return;
  CaptionLabel->Font.Style |= fsBold;
  CaptionLabel->Invalidate();
}

void XParamCombo::SetItemsText(const std::string& items) {
  // Without a box the item text is ignored; a malformed number throws EConvertError from the
  // parser.
  if (Combo) Combo->Items = ParseComboItems(items, DropTilde, ComboSort);
}

void XParamCombo::SaveItems(const std::string& fileName) const {
  std::string text;
  for (const TListItem& item : Items()) text += item.Text + "#" + std::to_string(item.Value) + "\r\n";
  SaveTextFile(fileName, text);
}

void XParamCombo::SetCaptionLabel(XLabel* label) {
  // InsertComponent makes the binder the label's owner.
  InsertComponent(label);
  CaptionLabel = label;
  if (!label) return;
  label->OnMouseDown = [this](TControl* sender, TMouseButton b, TShiftState s, int x, int y) {
    ResetMouseDown(sender, b, s, x, y);
  };
  label->OnDblClick = [this](TComponent*) { Undo(); };
}

void XParamCombo::SetRandomCaption(XLabel* label) {
  InsertComponent(label);
  RandomCaption = label;
}

void XParamCombo::MarksChanged() {
  if (Combo) Combo->ExternalMarks = External;
  // Any external mark highlights the label with FocusColor.
  if (CaptionLabel) CaptionLabel->Color = External.Any() ? FocusColor : WindowColor;
  Invalidate();
}

void XParamCombo::IncludeExternal(TExternalType t) {
  External.Include(t);
  MarksChanged();
}

void XParamCombo::ExcludeExternal(TExternalType t) {
  External.Exclude(t);
  MarksChanged();
}

void XParamCombo::SetKeyHint(const std::string& hint) { SetKeyHints({Combo, CaptionLabel}, hint); }

int32_t XParamCombo::GetTop() {
  if (CaptionLabel) return CaptionLabel->Top;
  return Combo ? Combo->Top : 0;
}

bool XParamCombo::GetVisible() { return Combo && Combo->Visible; }

void XParamCombo::SetVisible(bool value, bool randomizer) {
  // The randomizer flag selects the minimum and maximum edits and their caption instead of the
  // combo's own controls; null entries are skipped.
  if (randomizer) {
    SetControlsVisible({MinEdit, MaxEdit, RandomCaption}, value);
    return;
  }
  SetControlsVisible({Combo, CaptionLabel}, value);
}

void XParamCombo::Invalidate() {
  if (CaptionLabel) CaptionLabel->Invalidate();
  if (Combo) Combo->Invalidate();
}
