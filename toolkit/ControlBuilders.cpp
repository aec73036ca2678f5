// The builders of TInterfaceForm: each call creates one control at the
// layout cursor, binds it, registers its key, files it in the page's layout
// lists and makes its randomizer companions.
//
// Binding.  A field at address Data inside the record at DataBase gets
// offset = Data - DataBase and lane = ((offset and 15) shr 2) + 1, the
// 1-based lane of the field inside its 16-byte four-lane vector; no Data
// gives offset -1 and lane 4 (an unbound control).
//
// Rows.  Builders never move CursorX.  After a control CursorY grows by its
// row height (a heading's, label's or button's height, a combo's or a
// slider's RowHeight) and CursorBottom keeps the largest CursorY; the
// Beside variants put CursorY back, so the next control shares the row.
//
// The variants (Beside, Wavetable, WavetableBeside, Shared, Multi) are one
// body, BuildVariant, driven by the rule table below.
#include <algorithm>
#include <cmath>

#include "common/CommonUnit.h"
#include "toolkit/CustomPage.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/InterfaceForm.h"
#include "toolkit/InterfaceUnit.h"
#include "toolkit/ParamBinders.h"
#include "toolkit/RandomEdit.h"

namespace {

// One row of VariantRules: the key group, row handling, initial visibility and page lists that
// BuildVariant applies to the control made by a variant builder.
struct TVariantRule {
  uint8_t Group;  // KeyGroup during the call
  bool KeepRow;   // CursorY as before the call
  bool Hidden;    // invisible at creation
  // A control may go into several lists at once; Shared, for example, goes into the Primary,
  // Wavetable and MultiHidden lists.
  bool Primary, Wavetable, MultiHidden, Multi;  // lists of CurrentPage
};

// Indexed by TBuildVariant.  Visibility after UpdatePageLayout in modes
// 0 / 1 / 2: Base always; Beside shown / hidden / hidden; Wavetable hidden
// / shown / shown; WavetableBeside hidden / shown / hidden; Shared shown /
// shown / hidden; Multi hidden / unchanged / shown.
constexpr TVariantRule VariantRules[] = {
    /* Base            */ {0, false, false, false, false, false, false},
    /* Beside          */ {0, true, false, true, false, false, false},
    /* Wavetable       */ {1, false, true, false, true, false, false},
    /* WavetableBeside */ {1, true, true, false, true, true, false},
    /* Shared          */ {0, true, false, true, true, true, false},
    /* Multi           */ {2, false, true, false, false, false, true},
};

// The range of a randomizer caption: whole numbers with plain, else
// rounded to 7 decimals in the shortest form.
std::string RangeText(double v, bool plain) {
  // Whole numbers come from nearbyint, which under the default rounding mode sends halves to even,
  // so 2.5 gives "2".
  if (plain) return std::to_string(int64_t(std::nearbyint(v)));
  // Rounds to 7 decimals before formatting, e.g. 0.123456789 becomes 1234567.89, then 1234568,
  // then 0.1234568.
  return FloatToStr(std::round(v * 1e7) / 1e7);
}

}  // namespace

// Gives nullptr unless Randomizer and RandomizerOn are both set and Container is an XScrollBox
// with a panel; the builders read nullptr as "make no randomizer companions".
TPanel* TInterfaceForm::RandomizerPanel() const {
  if (!Randomizer || !RandomizerOn) return nullptr;
  auto* box = dynamic_cast<XScrollBox*>(Container);
  return box ? box->RandomizerPanel : nullptr;
}

// The type checks run in this order, so a heading or a button takes its own branch and also hides
// its randomizer twin or marker; its plain TControl visibility is set directly rather than through
// the class's own SetVisible.
void TInterfaceForm::HideAtCreation(TComponent* control) {
  if (auto* heading = dynamic_cast<XSection*>(control)) {
    heading->TControl::SetVisible(false);
    if (heading->Linked) heading->Linked->SetVisible(false);
  } else if (auto* button = dynamic_cast<XParamButton*>(control)) {
    button->TControl::SetVisible(false);
    if (button->Marker) button->Marker->SetVisible(false);
  } else if (auto* param = dynamic_cast<IParam*>(control)) {
    // Other parameter controls are hidden in both views at once.
    SetVisibleInBothViews(*param, false);
  } else if (auto* plain = dynamic_cast<TControl*>(control)) {
    plain->SetVisible(false);
  }
}

// KeyGroup holds the rule's group only while base() runs, so that RegisterParam inside the builder
// files the key in that group; outside any variant call it is 0.
TComponent* TInterfaceForm::BuildVariant(TBuildVariant variant,
                                         const std::function<TComponent*()>& base) {
  const TVariantRule& rule = VariantRules[size_t(variant)];
  const int32_t rowBefore = CursorY;
  KeyGroup = rule.Group;
  TComponent* control = nullptr;
  // If the builder throws, KeyGroup is put back to 0 before rethrowing, so later plain builders do
  // not inherit the variant's group.
  try {
    control = base();
  } catch (...) {
    KeyGroup = 0;
    throw;
  }
  KeyGroup = 0;
  // The row is restored even when the builder returned nothing, so a Beside call never moves
  // CursorY.
  if (rule.KeepRow) CursorY = rowBefore;
  if (!control) return nullptr;
  if (rule.Hidden) HideAtCreation(control);
  // With CurrentPage outside 0..LastPage the control is still made and returned, but it lands in
  // no page list, so UpdatePageLayout never shows or hides it.
  if (CurrentPage >= 0 && CurrentPage <= LastPage) {
    const size_t p = size_t(CurrentPage);
    if (rule.Primary) PrimaryLists[p].push_back(control);
    if (rule.Wavetable) WavetableLists[p].push_back(control);
    if (rule.MultiHidden) MultiHiddenLists[p].push_back(control);
    if (rule.Multi) MultiLists[p].push_back(control);
  }
  return control;
}

// ---------------------------------------------------------------- binding

namespace {

// Worked case: data at dataBase + 36 gives Offset 36, 36 & 15 = 4, 4 >> 2 = 1, Lane 2; a null data
// or a null dataBase gives Offset -1 and Lane 4.
void Bind(TParamBinding& b, uint8_t* dataBase, void* data, bool* modified, IEngineChanged* engine) {
  b.Data = dataBase;
  b.Offset = data && dataBase ? int32_t(static_cast<uint8_t*>(data) - dataBase) : -1;
  b.Lane = b.Offset >= 0 ? ((b.Offset & 15) >> 2) + 1 : 4;
  b.Modified = modified;
  b.Engine = engine;
}

}  // namespace

// ---------------------------------------------------------------- headings

XSection* TInterfaceForm::AddSection(const std::string& caption, uint8_t mode) {
  auto* heading = new XSection(this);
  heading->SetParent(Container);
  heading->SetBounds(CursorX, CursorY, heading->Width, heading->Height);
  // Mode 2 makes a heading that is disabled and hidden, and it also skips the caption, the toggle
  // handler, ControlAdded and the row advance below.
  heading->Enabled = mode != 2;
  const bool visible = mode != 2;
  if (!visible) heading->TControl::SetVisible(false);
  std::string text = caption;
  std::replace(text.begin(), text.end(), '\t', ' ');
  // The identity is the caption with tabs turned into spaces and the ends trimmed; it serves both
  // for the current-section slots and as the registered name.
  const std::string ident = TrimEntry(text);
  // Starting from KeyGroup (capped at 2) up to 2, e.g. KeyGroup 1 sets slots 1 and 2, and KeyGroup
  // 0 sets all three; an empty identity, or any mode other than 0 and 2, leaves the slots
  // unchanged.
  if (!ident.empty() && (mode == 0 || mode == 2))
    for (size_t g = KeyGroup > 2 ? 2 : KeyGroup; g < 3; ++g) CurrentSections[g] = heading;
  if (visible) {
    ControlAdded(heading, 0);
    heading->OnToggle = [this](XSection* s, bool toggle) { SectionToggled(s, toggle); };
    // The leading space is only added to the displayed caption; the identity above comes from the
    // caption without it.
    heading->Caption = " " + caption;
  }
  // Registration happens in modes 0 and 2 even when the identity is empty; the key filled in by
  // RegisterParam is not kept.
  if (mode == 0 || mode == 2) {
    std::string key;
    RegisterParam(key, KeyGroup, ident, heading, true);
  }
  if (visible) {
    // The twin copies the heading's bounds and its spaced caption and is reachable through Linked,
    // which HideAtCreation uses to hide both.
    if (TPanel* panel = RandomizerPanel()) {
      auto* twin = new XSection(this);
      twin->SetParent(panel);
      twin->SetBounds(heading->Left, heading->Top, heading->Width, heading->Height);
      twin->Caption = heading->Caption;
      heading->Linked = twin;
    }
    AdvanceRow(heading->Height);
    if (!Destroying) ProcessGuiMessages();  // a long build keeps the window responsive
  }
  return heading;
}

XSection* TInterfaceForm::AddSectionAs(TBuildVariant variant, const std::string& caption, uint8_t mode) {
  return static_cast<XSection*>(BuildVariant(variant, [&] { return AddSection(caption, mode); }));
}

// A label is not bound, not registered, not passed to ControlAdded and not filed in any page list;
// it only takes up a row.
XLabel* TInterfaceForm::AddLabel(const std::string& text) {
  auto* label = new XLabel(this, Container, CursorX, CursorY);
  label->Caption = text;
  AdvanceRow(label->Height);
  return label;
}

// ---------------------------------------------------------------- buttons

XParamButton* TInterfaceForm::AddButtonAs(TBuildVariant variant, TParamKind kind, void* data,
                                          const std::string& caption, int32_t width, int32_t height) {
  return static_cast<XParamButton*>(BuildVariant(variant, [&]() -> TComponent* {
    auto* button = new XParamButton(this, caption, Container, CursorX, CursorY);
    // LastButton is set first, so it points to the new button while the steps below run.
    LastButton = button;
    if (width > 0) button->Width = width;
    if (height > 0) button->Height = height;
    ControlAdded(button, 0);
    Bind(*button, DataBase, data, ModifiedFlag, Engine);
    std::string key;
    // RegisterParam fills key; the button keeps it as its Key.
    RegisterParam(key, KeyGroup, caption, button, false);
    button->Key = key;
    // The marker copies the button onto the randomizer panel with the same bounds and caption in a
    // non-bold font, and is linked as Marker so it can be hidden with the button.
    if (TPanel* panel = RandomizerPanel()) {
      auto* marker = new XButton(this, panel, button->Left, button->Top);
      marker->Font = button->Font;
      marker->Font.Style = 0;
      marker->SetBounds(button->Left, button->Top, button->Width, button->Height);
      marker->Caption = button->Caption;
      button->Marker = marker;
    }
    AdvanceRow(button->Height);
    // The kind is set last, after the row advance.
    button->Kind = kind;  // the byte and short buttons differ only here
    return button;
  }));
}

// ---------------------------------------------------------------- combos

XParamCombo* TInterfaceForm::AddComboAs(TBuildVariant variant, TParamKind kind, void* data,
                                        const std::string& caption, const std::string& items,
                                        bool noCaption, const std::string& labelText, int32_t width,
                                        PXParamCombo shared, bool listMode) {
  return static_cast<XParamCombo*>(BuildVariant(variant, [&]() -> TComponent* {
    auto* combo = new XParamCombo(this, caption, Container, CursorX, CursorY, items, noCaption,
                                  labelText, shared, listMode);
    LastCombo = combo;
    // A positive width sets both the row width used by LastControlWidth and the width of the
    // drop-down itself.
    if (width > 0) {
      combo->RowWidth = width;
      if (combo->Combo) combo->Combo->Width = width;
    }
    ControlAdded(combo, 0);
    Bind(*combo, DataBase, data, ModifiedFlag, Engine);
    std::string key;
    RegisterParam(key, KeyGroup, caption, combo, false);
    combo->Key = key;
    if (combo->Combo) {
      // The randomizer range is the item indices, e.g. 4 items give 0..3 both as the range and as
      // the limits; with no items last is -1.
      const double last = double(combo->Items().size()) - 1;
      AddRandomEdits(combo, RandomizerPanel(), combo->Combo, combo->CaptionLabel, combo->RandomCaption,
                     0, last, 0, last, combo->MinEdit, combo->MaxEdit, IntegerInteger, false);
    }
    AdvanceRow(combo->RowHeight);
    combo->Kind = kind;
    return combo;
  }));
}

// ---------------------------------------------------------------- sliders

// The slider body of both families.  The Single kinds take their kind at
// once; the integer kinds are made as IntegerInteger and take their own
// kind (slider and value display) after the row advance.
XParamSlider* TInterfaceForm::AddSliderAs(TBuildVariant variant, TParamKind kind, void* data,
                                          const std::string& caption, const std::string& labelText,
                                          void* secondData, double min, double max, double extMin,
                                          double extMax, bool plain) {
  return static_cast<XParamSlider*>(BuildVariant(variant, [&]() -> TComponent* {
    const bool integer = IsIntegerKind(kind);
    auto* slider = new XParamSlider(this, caption, Container, CursorX, min, max, extMin, extMax,
                                    CursorY, labelText);
    LastSlider = slider;
    // Integer kinds run through ControlAdded, Bind, RegisterParam and AddRandomEdits as
    // IntegerInteger, while the randomizer edits get the real kind through uint8_t(kind).
    slider->Kind = integer ? IntegerInteger : kind;
    if (slider->ValueText) slider->ValueText->Kind = slider->Kind;
    ControlAdded(slider, 0);
    Bind(*slider, DataBase, data, ModifiedFlag, Engine);
    // The second offset is set only when both secondData and DataBase exist; otherwise the slider
    // keeps the value it was constructed with.
    if (secondData && DataBase) slider->SecondOffset = int32_t(static_cast<uint8_t*>(secondData) - DataBase);
    std::string key;
    RegisterParam(key, KeyGroup, caption, slider, false);
    slider->Key = key;
    AddRandomEdits(slider, RandomizerPanel(), slider->Slider, slider->CaptionLabel,
                   slider->RandomCaption, min, max, extMin, extMax, slider->MinEdit, slider->MaxEdit,
                   uint8_t(kind), plain);
    AdvanceRow(slider->RowHeight);
    // Only now does the slider take its own kind; for integer kinds plain turns the value display
    // to hex, matching HexMode and the whole-number range caption of the randomizer edits.
    slider->Kind = kind;
    if (slider->ValueText) {
      slider->ValueText->Kind = kind;
      if (integer) slider->ValueText->Hex = plain;
    }
    return slider;
  }));
}

XParamSlider* TInterfaceForm::AddSingleSliderAs(TBuildVariant variant, TParamKind kind, void* data,
                                                const std::string& caption,
                                                const std::string& labelText, void* secondData,
                                                double min, double max, double extMin, double extMax) {
  // Single sliders are never plain.
  return AddSliderAs(variant, kind, data, caption, labelText, secondData, min, max, extMin, extMax, false);
}

XParamSlider* TInterfaceForm::AddIntegerSliderAs(TBuildVariant variant, TParamKind kind, void* data,
                                                 const std::string& caption, int32_t min, int32_t max,
                                                 int32_t extMin, int32_t extMax,
                                                 const std::string& labelText, bool plain) {
  // Integer sliders have no second field, and their int32 bounds are passed on as doubles.
  return AddSliderAs(variant, kind, data, caption, labelText, nullptr, min, max, extMin, extMax, plain);
}

XParamSlider* TInterfaceForm::AddPanelSlider(void* data, const std::string& caption,
                                             const std::string& labelText, void* secondData,
                                             double min, double max, double extMin, double extMax) {
  // The panel is taken from the scroll box without checking Randomizer or RandomizerOn, unlike
  // RandomizerPanel(); otherwise the slider goes on Container.
  auto* box = dynamic_cast<XScrollBox*>(Container);
  TWinControl* parent = box && box->RandomizerPanel ? static_cast<TWinControl*>(box->RandomizerPanel)
                                                    : Container;
  // A panel slider is never announced, registered, given randomizer edits or filed in a page list,
  // but it still advances the main cursor.
  auto* slider = new XParamSlider(this, caption, parent, CursorX, min, max, extMin, extMax, CursorY,
                                  labelText);
  LastSlider = slider;
  slider->Kind = SingleSingle;
  Bind(*slider, DataBase, data, ModifiedFlag, Engine);
  if (secondData && DataBase) slider->SecondOffset = int32_t(static_cast<uint8_t*>(secondData) - DataBase);
  AdvanceRow(slider->RowHeight);
  return slider;
}

XParamEdit* TInterfaceForm::AddEdit(void* data, const std::string& caption,
                                    const std::string& labelText, double min, double max) {
  auto* edit = new XParamEdit(this, caption, Container, CursorX, CursorY, labelText);
  ControlAdded(edit, 0);
  Bind(*edit, DataBase, data, ModifiedFlag, Engine);
  if (edit->Edit) {
    edit->Edit->Min = min;
    edit->Edit->Max = max;
    // The row ends at the bottom of the inner edit rather than going through AdvanceRow; without
    // an inner edit CursorY does not move.
    CursorY = edit->Edit->Top + edit->Edit->Height;
    if (CursorY > CursorBottom) CursorBottom = CursorY;
  }
  return edit;
}

void TInterfaceForm::AddRandomEdits(TComponent* param, TWinControl* panel, TControl* mainControl,
                                    XLabel* captionLabel, XLabel*& panelCaption, double min,
                                    double max, double extMin, double extMax,
                                    XRandomEdit*& minEdit, XRandomEdit*& maxEdit, uint8_t kind,
                                    bool plain) {
  // Nothing is made unless a panel, a main control and an active randomizer panel all exist.
  if (!panel || !mainControl || !RandomizerPanel()) return;
  // Near-zero lower bounds are snapped to 0 so that the caption does not show tiny residues; max
  // is left as given.
  if (std::fabs(min) < 1e-5) min = 0;
  if (std::fabs(extMin) < 1e-5) extMin = 0;
  // 1e9 means "no extended limit"; the limit then falls back to the normal range.
  if (extMin == 1e9) extMin = min;
  if (extMax == 1e9) extMax = max;
  // Each edit is w / 2 - 1 wide, with the max edit starting at w / 2 + 1, e.g. w 100 gives a min
  // edit at Left, 49 wide, and a max edit at Left + 51, 49 wide.
  const int32_t w = mainControl->Width;
  auto makeEdit = [&](int left, bool isMax) {
    // The edits and the caption are owned by the parameter control, not by the form.
    auto* e = new XRandomEdit(param, panel, left, mainControl->Top);
    e->SetBounds(left, mainControl->Top, w / 2 - 1, mainControl->Height);
    e->IsMax = isMax;
    e->Kind = TParamKind(kind);
    e->HexMode = plain;
    e->RangeMin = min;
    e->RangeMax = max;
    e->LimitMin = extMin;
    e->LimitMax = extMax;
    e->Form = this;
    return e;
  };
  minEdit = makeEdit(mainControl->Left, false);
  maxEdit = makeEdit(mainControl->Left + w / 2 + 1, true);
  // Reset first, so a parameter without a caption label never keeps a stale panel caption.
  panelCaption = nullptr;
  if (captionLabel) {
    auto* label = new XLabel(param, panel, captionLabel->Left, captionLabel->Top);
    label->Color = captionLabel->Color;
    label->Font = captionLabel->Font;
    label->SetBounds(captionLabel->Left, captionLabel->Top, w, captionLabel->Height);
    // Example: caption "Level", min 0, max 1.5, not plain gives "Level 0..1.5".
    label->Caption = captionLabel->Caption + " " + RangeText(min, plain) + ".." + RangeText(max, plain);
    panelCaption = label;
  }
}

// ---------------------------------------------------------------- extents

int32_t LastControlHeight(TComponent* control) {
  // Sliders and combos report their whole row height, other controls their own height, and
  // non-controls 0; BuildCustomPage uses this for "^".
  if (auto* slider = dynamic_cast<XParamSlider*>(control)) return slider->RowHeight;
  if (auto* combo = dynamic_cast<XParamCombo*>(control)) return combo->RowHeight;
  if (auto* c = dynamic_cast<TControl*>(control)) return c->Height;
  return 0;
}

// Same order as LastControlHeight, using the row width for sliders and combos.
int32_t LastControlWidth(TComponent* control) {
  if (auto* slider = dynamic_cast<XParamSlider*>(control)) return slider->RowWidth;
  if (auto* combo = dynamic_cast<XParamCombo*>(control)) return combo->RowWidth;
  if (auto* c = dynamic_cast<TControl*>(control)) return c->Width;
  return 0;
}
