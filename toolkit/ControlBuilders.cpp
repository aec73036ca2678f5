// The builders of TInterfaceForm: each call creates one control at the
// layout cursor, binds it, registers its key, files it in the page's layout
// lists and makes its randomizer companions.
//
// The variants (Beside, Wavetable, WavetableBeside, Shared, Multi) are one
// body, BuildVariant, driven by the rule table below; each public variant
// is that body around its base builder.
#include <algorithm>

#include "toolkit/EditorSettings.h"
#include "toolkit/InterfaceForm.h"
#include "toolkit/CustomPage.h"
#include "toolkit/InterfaceUnit.h"

namespace {

struct TVariantRule {
  uint8_t Group;     // KeyGroup during the call
  bool KeepRow;      // CursorY as before the call
  bool Hidden;       // invisible at creation
  bool Primary, Wavetable, MultiHidden, Multi;  // lists of CurrentPage
};

// Indexed by TBuildVariant.
constexpr TVariantRule VariantRules[] = {
    /* Base            */ {0, false, false, false, false, false, false},
    /* Beside          */ {0, true, false, true, false, false, false},
    /* Wavetable       */ {1, false, true, false, true, false, false},
    /* WavetableBeside */ {1, true, true, false, true, true, false},
    /* Shared          */ {0, true, false, true, true, true, false},
    /* Multi           */ {2, false, true, false, false, false, true},
};

}  // namespace

static const TVariantRule& RuleOf(TBuildVariant variant) { return VariantRules[size_t(variant)]; }

void TInterfaceForm::HideAtCreation(TControl* control) {
  if (!control) return;
  if (auto* param = dynamic_cast<IParam*>(control)) {
    if (dynamic_cast<XSection*>(control)) {
      auto* heading = static_cast<XSection*>(control);
      heading->TControl::SetVisible(false);
      if (heading->Linked) heading->Linked->SetVisible(false);
    } else {
      HideParamAtCreation(control, param);
    }
  } else {
    control->SetVisible(false);
  }
}

TControl* TInterfaceForm::BuildVariant(TBuildVariant variant, const std::function<TControl*()>& base) {
  const TVariantRule& rule = RuleOf(variant);
  const int32_t rowBefore = CursorY;
  KeyGroup = rule.Group;
  TControl* control = nullptr;
  try {
    control = base();
  } catch (...) {
    KeyGroup = 0;
    throw;
  }
  KeyGroup = 0;
  if (rule.KeepRow) CursorY = rowBefore;
  if (!control) return nullptr;
  if (rule.Hidden) HideAtCreation(control);
  if (CurrentPage >= 0 && CurrentPage <= LastPage) {
    const size_t p = size_t(CurrentPage);
    if (rule.Primary) PrimaryLists[p].push_back(control);
    if (rule.Wavetable) WavetableLists[p].push_back(control);
    if (rule.MultiHidden) MultiHiddenLists[p].push_back(control);
    if (rule.Multi) MultiLists[p].push_back(control);
  }
  return control;
}

// ---------------------------------------------------------------- headings

XSection* TInterfaceForm::AddSection(const std::string& caption, uint8_t mode) {
  auto* heading = new XSection(this);
  heading->SetParent(Container);
  heading->SetBounds(CursorX, CursorY, heading->Width, heading->Height);
  heading->Enabled = mode != 2;
  if (mode == 2) heading->TControl::SetVisible(false);
  std::string text = caption;
  std::replace(text.begin(), text.end(), '\t', ' ');
  const std::string ident = TrimEntry(text);
  if (!ident.empty() && (mode == 0 || mode == 2)) {
    for (uint8_t g = KeyGroup > 2 ? 2 : KeyGroup; g < 3; ++g) CurrentSections[g] = heading;
  }
  const bool visible = mode != 2;
  if (visible) {
    ControlAdded(heading, 0);
    heading->OnToggle = [this](XSection* s, bool toggle) { SectionToggled(s, toggle); };
    heading->Caption = " " + caption;
  }
  if (mode == 0 || mode == 2) {
    std::string key;
    RegisterParam(key, KeyGroup, ident, heading, true);
  }
  if (visible) {
    MakeSectionTwin(heading);
    AdvanceRow(heading->Height);
    ProcessGuiMessages();  // a long build keeps the window responsive
  }
  return heading;
}

XLabel* TInterfaceForm::AddLabel(const std::string& text) {
  auto* label = new XLabel(this, Container, CursorX, CursorY);
  label->Caption = text;
  AdvanceRow(label->Height);
  return label;
}

XSection* TInterfaceForm::AddSectionBeside(const std::string& c, uint8_t m) {
  return static_cast<XSection*>(BuildVariant(TBuildVariant::Beside, [&] { return AddSection(c, m); }));
}
XSection* TInterfaceForm::AddSectionWavetable(const std::string& c, uint8_t m) {
  return static_cast<XSection*>(BuildVariant(TBuildVariant::Wavetable, [&] { return AddSection(c, m); }));
}
XSection* TInterfaceForm::AddSectionWavetableBeside(const std::string& c, uint8_t m) {
  return static_cast<XSection*>(
      BuildVariant(TBuildVariant::WavetableBeside, [&] { return AddSection(c, m); }));
}
XSection* TInterfaceForm::AddSectionShared(const std::string& c, uint8_t m) {
  return static_cast<XSection*>(BuildVariant(TBuildVariant::Shared, [&] { return AddSection(c, m); }));
}
XSection* TInterfaceForm::AddSectionMulti(const std::string& c, uint8_t m) {
  return static_cast<XSection*>(BuildVariant(TBuildVariant::Multi, [&] { return AddSection(c, m); }));
}
