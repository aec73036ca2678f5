// The custom page line parser and TInterfaceForm.BuildCustomPage.
// AddClone, which copies a parameter control, is in CloneControls.cpp.
#include "toolkit/CustomPage.h"

#include <cctype>

#include "toolkit/EditorSettings.h"
#include "toolkit/InterfaceForm.h"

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
  if (i >= t.size()) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (!std::isdigit(uint8_t(t[i]))) return false;
    v = v * 10 + (t[i] - '0');
    if (v > INT32_MAX) return false;
  }
  value = int32_t(negative ? -v : v);
  return true;
}

}  // namespace

TCustomPageLine ParseCustomPageLine(const std::string& line) {
  TCustomPageLine r;
  std::string entry = TrimEntry(line);
  if (!entry.empty() && entry[0] == '!') {
    r.NumberLine = true;
    const size_t comma = entry.find(',');
    const std::string number = entry.substr(1, comma == std::string::npos ? std::string::npos : comma - 1);
    r.HasNumber = ParseDecimal(number, r.Number);
    entry = comma == std::string::npos ? std::string() : entry.substr(comma + 1);
  }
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

void ApplyPositionPart(const std::string& part, int32_t& coord, int32_t extent, int32_t column,
                       bool xPart) {
  int32_t sign = 0;
  size_t i = 0;
  auto apply = [&](int32_t v) {
    if (sign == 0)
      coord = v;
    else
      coord += sign * v;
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
      if (!ParseDecimal(part.substr(i), v)) v = 0;
      apply(v);
      return;
    }
    skipBlanks();
  }
}

void TInterfaceForm::BuildCustomPage(const std::vector<std::string>& lines) {
  BeforeCustomPage();
  CurrentNumber = 1;
  TControl* last = nullptr;
  const bool wasBuilding = Building;
  Building = true;
  for (const std::string& line : lines) {
    const TCustomPageLine entry = ParseCustomPageLine(line);
    if (entry.HasNumber) CurrentNumber = entry.Number;
    if (entry.HasY) ApplyPositionPart(entry.YPart, CursorY, LastControlHeight(last), 0, false);
    if (entry.HasX) ApplyPositionPart(entry.XPart, CursorX, LastControlWidth(last), ColumnWidth, true);
    last = AddClone(entry.Entry);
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
    if (entry.Marks & (MarkWavetable | MarkMultiHidden | MarkMulti)) {
      if (auto* p = dynamic_cast<IParam*>(last))
        p->SetVisible(false, false);
      else
        last->SetVisible(false);
    }
  }
  Building = wasBuilding;
}
