// The combo item text parser.  Byte 0 switches dropping of "~" items (bit
// 0) and sorting (bit 1); the rest is the item text.  Malformed numbers
// raise the conversion error and nothing else; a parse gives at most one
// item a line; dropping "~" items only removes items; sorting only
// reorders them (the values are the same set); and a combo box showing
// the items finds each value's first item.
#include <algorithm>
#include <string>
#include <vector>

#include "common/CommonUnit.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Platform.h"
#include "toolkit/ParamBinders.h"

namespace {

std::vector<int32_t> SortedValues(const TListItems& items) {
  std::vector<int32_t> values;
  for (const TListItem& item : items) values.push_back(item.Value);
  std::sort(values.begin(), values.end());
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const bool ready = [] {
    FuzzHome();
    PlatformInit(false);
    return true;
  }();
  (void)ready;
  const bool dropTilde = (data[0] & 1) != 0;
  const bool sort = (data[0] & 2) != 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  TListItems items, plain;
  try {
    items = ParseComboItems(text, dropTilde, sort);
    plain = ParseComboItems(text, false, false);
  } catch (const EConvertError&) {
    return 0;
  }
  FuzzCheck(plain.size() <= SplitTextLines(text).size(), "more items than lines");
  FuzzCheck(items.size() <= plain.size(), "dropping added items");
  if (!dropTilde) FuzzCheck(SortedValues(items) == SortedValues(plain), "sorting changed the values");

  XCombo box(nullptr, false);
  box.Items = items;
  for (const TListItem& item : items) {
    box.ShowValue(item.Value);
    FuzzCheck(box.ItemIndex >= 0 && size_t(box.ItemIndex) < items.size() &&
                  items[size_t(box.ItemIndex)].Value == item.Value,
              "the combo shows another item for a value");
  }
  return 0;
}
