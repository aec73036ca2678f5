// The custom page line parser and TInterfaceForm.BuildCustomPage.
// AddClone, which copies a parameter control, is in CloneControls.cpp.
#include "toolkit/CustomPage.h"

#include <algorithm>
#include <cctype>

#include "toolkit/EditorSettings.h"
#include "toolkit/InterfaceForm.h"
#include "toolkit/InterfaceUnit.h"
#include "toolkit/ParamBinders.h"

// Strips bytes below 33 (space and control characters) at both ends; because of the unsigned cast,
// bytes 128 and above are kept; an all-blank text gives "".
std::string TrimEntry(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && uint8_t(s[b]) < 33) ++b;
  while (e > b && uint8_t(s[e - 1]) < 33) --e;
  return s.substr(b, e - b);
}

namespace {

// Decimal integer with an optional sign; false when the text is none.
bool ParseDecimal(const std::string& text, int32_t& value) {
  const std::string t = TrimEntry(text);
  if (t.empty()) return false;
  size_t i = 0;
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    i = 1;
  }
  // A sign with no digits after it is not a number.
  if (i >= t.size()) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    // Inner blanks fail too, so "1 2" is no number.
    if (!std::isdigit(uint8_t(t[i]))) return false;
    v = v * 10 + (t[i] - '0');
    // The magnitude is checked after each digit, so the accepted range is -2147483647..2147483647
    // and longer digit runs stop early.
    if (v > INT32_MAX) return false;
  }
  value = int32_t(negative ? -v : v);
  return true;
}

}  // namespace

// Worked line: "!3, +5, #, [ Cutoff" gives Number 3, YPart "+5", XPart "#", Marks MarkPrimary and
// Entry "Cutoff".
TCustomPageLine ParseCustomPageLine(const std::string& line) {
  TCustomPageLine r;
  std::string entry = TrimEntry(line);
  if (!entry.empty() && entry[0] == '!') {
    r.NumberLine = true;
    const size_t comma = entry.find(',');
    // A "!" line with no comma is all number and leaves an empty entry; a bad number keeps
    // NumberLine but leaves HasNumber false.
    const std::string number = entry.substr(1, comma == std::string::npos ? std::string::npos : comma - 1);
    r.HasNumber = ParseDecimal(number, r.Number);
    entry = comma == std::string::npos ? std::string() : entry.substr(comma + 1);
  }
  // One comma gives only a Y part; two give Y and X; any further commas stay in the entry.
  const size_t first = entry.find(',');
  if (first != std::string::npos) {
    r.HasY = true;
    r.YPart = TrimEntry(entry.substr(0, first));
    const size_t second = entry.find(',', first + 1);
    if (second != std::string::npos) {
      r.HasX = true;
      r.XPart = TrimEntry(entry.substr(first + 1, second - first - 1));
      entry = entry.substr(second + 1);
    } else {
      entry = entry.substr(first + 1);
    }
  }
  entry = TrimEntry(entry);
  // Marks may come in any order, repeated and separated by blanks; the first other character ends
  // them and starts the entry.
  for (;;) {
    if (entry.empty()) break;
    const char c = entry[0];
    uint8_t mark = c == '[' ? MarkPrimary : c == ']' ? MarkWavetable : c == '(' ? MarkMultiHidden
                 : c == ')' ? MarkMulti : 0;
    if (!mark) break;
    r.Marks |= mark;
    entry = TrimEntry(entry.substr(1));
  }
  r.Entry = entry;
  return r;
}

// Terms are applied left to right as they are read: a bare number sets coord, a signed term moves
// it, and the sign carries over to later terms; each result is clamped to ±CursorLimit. Trace with
// coord 10, column 200 and part "@+4": '@' gives 210, then +4 gives 214.
void ApplyPositionPart(const std::string& part, int32_t& coord, int32_t extent, int32_t column,
                       bool xPart) {
  constexpr int32_t limit = TInterfaceForm::CursorLimit;
  int32_t sign = 0;
  size_t i = 0;
  auto apply = [&](int32_t v) {
    if (sign == 0)
      coord = std::clamp(v, -limit, limit);
    else
      coord = int32_t(std::clamp<int64_t>(int64_t(coord) + int64_t(sign) * v, -limit, limit));
  };
  auto skipBlanks = [&] {
    while (i < part.size() && uint8_t(part[i]) < 33) ++i;
  };
  skipBlanks();
  while (i < part.size()) {
    const char c = part[i];
    if (c == '+' || c == '-') {
      sign = c == '+' ? 1 : -1;
      ++i;
    } else if (c == '^' || (xPart && (c == '#' || c == '@'))) {
      if (sign == 0) sign = 1;
      apply(c == '^' ? extent : (c == '#' ? column / 2 : column));
      ++i;
    } else {
      int32_t v = 0;
      // A number ends the part; text that is no number counts as 0, so "5x" sets coord to 0 and
      // "+5x" leaves it where it was.
      if (!ParseDecimal(part.substr(i), v)) v = 0;
      apply(v);
      return;
    }
    skipBlanks();
  }
}

void TInterfaceForm::BuildCustomPage(const std::vector<std::string>& lines) {
  BeforeCustomPage();
  // Numbering starts at 1 on each custom page until a "!" line changes it.
  CurrentNumber = 1;
  TComponent* last = nullptr;
  const bool wasBuilding = Building;
  Building = true;
  for (const std::string& line : lines) {
    const TCustomPageLine entry = ParseCustomPageLine(line);
    if (entry.HasNumber) CurrentNumber = entry.Number;
    // On the first line, or after a line that made nothing, last is null, so "^" adds 0.
    if (entry.HasY) ApplyPositionPart(entry.YPart, CursorY, LastControlHeight(last), 0, false);
    if (entry.HasX) ApplyPositionPart(entry.XPart, CursorX, LastControlWidth(last), ColumnWidth, true);
    last = AddClone(entry.Entry);
    // A made control still takes its place on the page, but it is filed and hidden only when
    // CustomPageIndex is a valid page.
    if (!last || CustomPageIndex < 0 || CustomPageIndex > LastPage) continue;
    const size_t page = size_t(CustomPageIndex);
    struct {
      uint8_t Mark;
      std::vector<TControlList>* Lists;
    } const marks[] = {{MarkPrimary, &PrimaryLists},
                       {MarkWavetable, &WavetableLists},
                       {MarkMultiHidden, &MultiHiddenLists},
                       {MarkMulti, &MultiLists}};
    for (const auto& m : marks)
      if (entry.Marks & m.Mark) (*m.Lists)[page].push_back(last);
    // Controls with any mark other than "[" start hidden, so a control marked only "[" stays
    // visible until the layout is updated.
    if (entry.Marks & (MarkWavetable | MarkMultiHidden | MarkMulti)) {
      if (auto* p = dynamic_cast<IParam*>(last))
        p->SetVisible(false, false);
      else if (auto* c = dynamic_cast<TControl*>(last))
        c->SetVisible(false);
    }
  }
  Building = wasBuilding;
}

// ---------------------------------------------------------------- clones

namespace {

// The binding of a clone: every field of the source's, but a clone is its
// own control (shown, not layout-hidden).
void CopyBinding(TParamBinding& clone, const TParamBinding& source) {
  // The copy includes Offset, Lane and Data, so the clone reads and writes the same field as its
  // source.
  clone = source;
  clone.Shown = true;
  clone.LayoutHidden = false;
}

// The callbacks, the twin link both ways, the key hint and the first load
// of every kind of clone.
template <class TBinder>
void FinishClone(TBinder* clone, TBinder* source, const std::string& key) {
  // The callbacks are shared with the source, so a change made through the clone runs the same
  // store and change handlers.
  clone->OnLoad = source->OnLoad;
  clone->OnStore = source->OnStore;
  clone->OnChange = source->OnChange;
  clone->LinkTwin(source);
  if (ParamHints) clone->SetKeyHint(key);
  // Loading runs last, once the callbacks and the twin link are in place.
  clone->Load();
}

// The clone's control takes the source control's size, where both exist.
void CopySize(TControl* clone, const TControl* source) {
  if (clone && source) clone->SetBounds(clone->Left, clone->Top, source->Width, source->Height);
}

}  // namespace

// The text is "key*caption": the key is trimmed, the caption is kept as written; without "*" the
// whole text is the key and the caption is taken from the source.
TComponent* TInterfaceForm::AddClone(const std::string& text) {
  if (text.empty()) return nullptr;
  std::string key = text;
  std::string caption;
  const size_t star = text.find('*');
  if (star != std::string::npos) {
    key = TrimEntry(text.substr(0, star));
    caption = text.substr(star + 1);
  }
  TComponent* source = EditorObject ? EditorObject->FindParameter(key) : nullptr;
  TComponent* made = nullptr;
  int32_t row = 0;
  // An unknown key, or no EditorObject, still gives a heading showing the caption or the key, with
  // a "*" hint when ParamHints is set; the heading is not registered.
  if (!source) {
    // A plain heading, so that a mistyped key shows on the page.
    auto* heading = new XSection(this);
    heading->SetParent(Container);
    heading->SetBounds(CursorX, CursorY, heading->Width, heading->Height);
    heading->Caption = caption.empty() ? key : caption;
    if (ParamHints) {
      heading->Hint = "*" + heading->Caption;
      heading->ShowHint = true;
    }
    made = heading;
    row = heading->Height;
  } else if (auto* s = dynamic_cast<XParamSlider*>(source)) {
    if (caption.empty() && s->CaptionLabel) caption = s->CaptionLabel->Caption;
    auto* c = new XParamSlider(this, caption, Container, CursorX, s->Min(), s->Max(), s->ExtMin(),
                               s->ExtMax(), CursorY, caption);
    CopyBinding(*c, *s);
    CopySize(c->Slider, s->Slider);
    CopySize(c->CaptionLabel, s->CaptionLabel);
    c->Mask = s->Mask;
    c->OrBits = s->OrBits;
    c->DisplayScale = s->DisplayScale;
    c->Default = s->Default;
    c->SecondOffset = s->SecondOffset;
    c->ScaleType = s->ScaleType;
    c->Curve = s->Curve;
    c->Bipolar = s->Bipolar;
    c->GlideTime = s->GlideTime;
    c->ShapeTable = s->ShapeTable;
    c->ShapeLength = s->ShapeLength;
    c->OnStoreAfter = s->OnStoreAfter;
    if (c->ValueText && s->ValueText) {
      c->ValueText->Hex = s->ValueText->Hex;
      c->ValueText->Kind = s->ValueText->Kind;
      c->ValueText->EditMask = s->ValueText->EditMask;
      c->ValueText->Min = s->ValueText->Min;
      c->ValueText->Max = s->ValueText->Max;
    }
    FinishClone(c, s, key);
    made = c;
    row = c->RowHeight;
  } else if (auto* s = dynamic_cast<XParamCombo*>(source)) {
    if (caption.empty() && s->CaptionLabel) caption = s->CaptionLabel->Caption;
    XParamCombo* shared = s;
    // No item text is passed; shared points at the source, and noCaption and DropTilde follow the
    // source.
    auto* c = new XParamCombo(this, caption, Container, CursorX, CursorY, std::string(),
                              s->CaptionLabel == nullptr, caption, &shared, s->DropTilde);
    CopyBinding(*c, *s);
    CopySize(c->Combo, s->Combo);
    CopySize(c->CaptionLabel, s->CaptionLabel);
    c->NoAlarm = s->NoAlarm;
    c->NoReset = s->NoReset;
    c->DefaultValue = s->DefaultValue;
    FinishClone(c, s, key);
    made = c;
    row = c->RowHeight;
  } else if (auto* s = dynamic_cast<XParamButton*>(source)) {
    auto* c = new XParamButton(this, caption, Container, CursorX, CursorY);
    CopyBinding(*c, *s);
    CopySize(c, s);
    c->OffValue = s->OffValue;
    c->OnValue = s->OnValue;
    c->Inverted = s->Inverted;
    // The randomizer marker is the source's own object, not a copy.
    c->Marker = s->Marker;
    FinishClone(c, s, key);
    made = c;
    row = c->Height;
  } else {
    // Nothing is made and the cursor does not move.
    return nullptr;  // edits, code values and browse buttons are not cloned
  }
  // The row advances by the clone's row height before the clone is announced through ControlAdded;
  // clones are not registered under a key of their own.
  AdvanceRow(row);
  ControlAdded(made, 0);
  return made;
}
