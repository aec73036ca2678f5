// TInterfaceForm: creation, pages and layouts, the key registry, closing,
// focus, the glide timer and the small operations.  The position file is
// in FormPosition.cpp, the builders in ControlBuilders.cpp, the custom page
// in CustomPage.cpp and the external control in KnobControl.cpp.
#include "toolkit/InterfaceForm.h"

#include <algorithm>
#include <fstream>
#include <map>

#include "common/CommonUnit.h"
#include "common/IniFile.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/InterfaceUnit.h"
#include "toolkit/MsgBoxUnit.h"
#include "toolkit/ParamBinders.h"
#include "toolkit/SliderControl.h"

// Stored as 1 by FormClose of a form with MainWindow set; nothing in this file clears it again.
std::atomic<uint8_t> MainFormClosed{0};
// The constructor derives the custom page file from this path, so it must be set before the first
// form is built; an empty path gives an empty page file name and no page text.
std::string InterfaceIniPath;

namespace {

// Live forms by id, so that a posted message finds its form or nothing.
std::map<uint32_t, TInterfaceForm*>& LiveForms() {
  // A function-local static, built on first use, so a form constructed at any point registers into
  // an initialized map keyed by FFormId.
  static std::map<uint32_t, TInterfaceForm*> forms;
  return forms;
}
// Each constructed form takes the next value, so a form built after another was destroyed gets a
// new id and a message posted for the old one finds nothing.
uint32_t NextFormId = 1;

// Reads the lines of a text file (CR LF, LF or CR ends); false when it
// cannot be read.
bool LoadTextLines(const std::string& name, std::vector<std::string>& lines) {
  // Opened in binary mode so CR LF, LF and CR ends all reach SplitTextLines untranslated.
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The end of input is not an error here; only a failed read returns false.
  if (in.bad()) return false;
  lines = SplitTextLines(text);
  // A final empty line, such as the one after a closing line end, is dropped, so a file holding
  // only line ends counts as empty.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return true;
}

// Searches the owned components of root (recursively) for c.
bool OwnsComponent(const TComponent* root, const TComponent* c) {
  // Depth-first over the ownership tree; the recursion is as deep as the nesting of owners.
  for (const TComponent* child : root->Components()) {
    if (child == c || OwnsComponent(child, c)) return true;
  }
  return false;
}

}  // namespace

std::string CustomPageFileName(const std::string& iniPath) {
  if (iniPath.empty()) return std::string();
  const size_t slash = iniPath.find_last_of('/');
  const size_t dot = iniPath.find_last_of('.');
  // No dot, or a dot only in a directory name, appends the extension: "/cfg.d/synth" gives
  // "/cfg.d/synth.cp", while "/cfg/synth.ini" gives "/cfg/synth.cp".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return iniPath + ".cp";
  return iniPath.substr(0, dot) + ".cp";
}

std::string MakeParamIdent(const std::string& caption) {
  size_t b = 0, e = caption.size();
  while (b < e && uint8_t(caption[b]) < 33) ++b;
  while (e > b && uint8_t(caption[e - 1]) < 33) --e;
  std::string ident;
  for (size_t i = b; i < e; ++i) {
    const char c = caption[i];
    // Worked example: "  Cutoff (Hz) " trims to "Cutoff (Hz)", the space and ")" are dropped and
    // "(" becomes "_", giving "Cutoff_Hz"; a caption of only punctuation gives "", which
    // RegisterParam treats as no key.
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')
      ident += c;
    else if (c == '(')
      ident += '_';
  }
  return ident;
}

// ---------------------------------------------------------------- creation

TInterfaceForm::TInterfaceForm(TComponent* owner) : TForm(owner) {
  Name = "InterfaceForm";
  BorderStyle = TBorderStyle::bsNone;
  SetBounds(0, 0, 766, 592);
  KeyPreview = true;
  // While set, PositionPermitted refuses the position file and FormCloseQuery refuses closing
  // unless ForceClose, so owners clear it for windows of their own.
  ForeignWindow = true;
  RegisterKeys = true;
  ExtResolution = 1.0f;
  LastPage = -1;
  RandomizerOn = Randomizer;
  Color = WindowColor;
  Font = TFontSpec{::Font, FontSize, 0, FontColor};

  PagePanel = new TPanel(this);
  PagePanel->SetParent(this);
  PagePanel->Name = "PagePanel";
  PagePanel->Height = 19;
  PagePanel->Align = TAlign::alTop;
  // The page panel moves to the bottom and grows by one pixel.
  if (BottomButtons) {
    PagePanel->Height += 1;
    PagePanel->Align = TAlign::alBottom;
  }
  PagePanel->Color = Color;
  PagePanel->Font = Font;
  PagesPanel = new TPanel(this);
  PagesPanel->SetParent(this);
  PagesPanel->Name = "PagesPanel";
  PagesPanel->Align = TAlign::alClient;
  PagesPanel->Color = Color;
  PagesPanel->Font = Font;
  // Realigned after both panels are set, so PagesPanel fills what the page panel leaves.
  Realign();

  OnCloseQuery = [this](TForm*, bool& canClose) { FormCloseQuery(canClose); };
  OnClose = [this](TForm*, TCloseAction& action) { FormClose(action); };

  // Created without owner, so the form's children do not free it; the destructor deletes it
  // explicitly.
  GlideTimer = new TTimer(nullptr);
  GlideTimer->SetInterval(5);
  GlideTimer->OnTimer = [this](TComponent*) { CheckPending(); };

  const std::string pageFile = CustomPageFileName(InterfaceIniPath);
  if (FileExists(pageFile)) {
    auto lines = std::make_unique<std::vector<std::string>>();
    // PageText stays null unless the file exists, reads without error and yields at least one
    // line.
    if (LoadTextLines(pageFile, *lines) && !lines->empty()) PageText = std::move(lines);
  }

  FFormId = NextFormId++;
  // Registered last, so PostFocusParameter messages can find this form by id.
  LiveForms()[FFormId] = this;
}

TInterfaceForm::~TInterfaceForm() {
  // Set first, so CheckPending and ExternalFocusMessage do nothing while the form is torn down.
  Destroying = true;
  // Erased before anything else, so a message already posted and run later finds no form.
  LiveForms().erase(FFormId);
  try {
    // A descendant whose PositionSaved hook writes values of its own calls
    // SavePosition in its destructor (its hook cannot run from here).
    if (!PositionWritten) SavePosition();
  } catch (const std::exception& e) {
    // A destructor cannot pass the error on; the old file stays intact.
    const std::string text = FileErrorReport(e);
    // Printed only when FileErrorReport gives a text; an empty report is dropped silently.
    if (!text.empty()) fprintf(stderr, "%s\n", text.c_str());
  }
  PageText.reset();
  delete KnobTimer;
  KnobTimer = nullptr;
  delete GlideTimer;  // before the binders it steps are destroyed
  GlideTimer = nullptr;
  GlidingSlider = nullptr;
  ActiveSlider = nullptr;
  // Every slot, the unused index 0 included, is deleted and nulled; deleting a null slot does
  // nothing.
  for (auto& bank : KnobCandidates)
    for (auto*& list : bank) {
      delete list;
      list = nullptr;
    }
  PageModes.clear();
  PrimaryLists.clear();
  WavetableLists.clear();
  MultiHiddenLists.clear();
  MultiLists.clear();
  // The page lists above hold pointers they do not own; the controls themselves go with the
  // children here.
  DestroyChildren();
}

// ---------------------------------------------------------------- hooks

void TInterfaceForm::ControlAdded(TComponent*, int32_t) {}

bool TInterfaceForm::KeyDownHook(const XKeyCode&) { return false; }
bool TInterfaceForm::KeyUpHook(const XKeyCode&) { return false; }

void TInterfaceForm::SetFocus() {
  if (Visible && IsShown()) TForm::SetFocus();
}

void TInterfaceForm::ShowForm() {
  Building = false;  // a form on screen is built
  TForm::ShowForm();
  // Only after showing is a negative corner raised to 0, for example (-20, 40) becomes (0, 40),
  // and the new bounds are pushed to the window.
  if (Left < 0 || Top < 0) {
    SetBounds(std::max(Left, 0), std::max(Top, 0), Width, Height);
    UpdateBounds();
  }
}

// ---------------------------------------------------------------- pages

void TInterfaceForm::SetPageCount(int32_t n) {
  if (n < 0) n = 0;
  // For example 40 gives 32 pages and LastPage 31; 0 gives LastPage -1, so every page method
  // returns at once.
  if (n > 32) n = 32;  // TInterfacePage is 0..31
  // A second call replaces the lists (the vectors own them, nothing leaks;
  // the controls stay with the form).
  LastPage = n - 1;
  PageModes.assign(size_t(n), 0);
  PrimaryLists.assign(size_t(n), TControlList());
  WavetableLists.assign(size_t(n), TControlList());
  MultiHiddenLists.assign(size_t(n), TControlList());
  MultiLists.assign(size_t(n), TControlList());
  // Cleared again by ShowForm or EndBuild.
  Building = true;
}

// Both layers follow: the page's controls and their randomizer companions
// always show the same layout, so switching the view (RandomizerShown)
// needs no new layout pass and the per-page mode stays true for both.  The
// randomizer layer goes first: a numeric edit hides its controls there and
// shows them again in the normal layer.
void SetVisibleInBothViews(IParam& param, bool value) {
  param.SetVisible(value, true);
  param.SetVisible(value, false);
}

void TInterfaceForm::ShowListMember(TComponent* control, bool hidden) {
  if (auto* param = dynamic_cast<IParam*>(control)) {
    // The layout flag is recorded even while the section is closed, so a later SectionToggled
    // keeps the control hidden; only a shown member changes visibility now.
    param->SetLayoutHidden(hidden);
    if (param->GetShown()) SetVisibleInBothViews(*param, !hidden);
  } else if (auto* plain = dynamic_cast<TControl*>(control)) {
    // Controls that are not parameters ignore section state and toggle directly.
    plain->SetVisible(!hidden);
  }
}

void TInterfaceForm::ShowList(const TControlList& list, bool hidden) {
  for (TComponent* c : list) ShowListMember(c, hidden);
}

void TInterfaceForm::ShowAltLayout(TInterfacePage page) {
  if (page < 0 || page > LastPage) return;
  const size_t p = size_t(page);
  // Order decides shared members: primary is hidden before wavetable is shown, so a control in
  // both lists ends visible.
  ShowList(PrimaryLists[p], true);
  ShowList(WavetableLists[p], false);
  // In mode 1 the two multi lists are left as they are.
  if (LayoutMode == 2) {
    ShowList(MultiHiddenLists[p], true);
    ShowList(MultiLists[p], false);
  }
  Invalidate();
}

void TInterfaceForm::ShowPrimaryLayout(TInterfacePage page) {
  if (page < 0 || page > LastPage) return;
  const size_t p = size_t(page);
  ShowList(WavetableLists[p], true);
  ShowList(MultiLists[p], true);
  // Primary is shown last, so a control also filed in a wavetable or multi list ends visible.
  ShowList(PrimaryLists[p], false);
  Invalidate();
}

void TInterfaceForm::UpdatePageLayout(TInterfacePage page) {
  if (page < 0 || page > LastPage) return;
  // PageModes starts at 0 for each page, so in mode 0 a page never switched is not touched.
  uint8_t& mode = PageModes[size_t(page)];
  if (mode == LayoutMode) return;
  if (LayoutMode != 0)
    ShowAltLayout(page);
  else
    ShowPrimaryLayout(page);
  mode = LayoutMode;
}

// ---------------------------------------------------------------- keys

void TInterfaceForm::RegisterParam(std::string& key, uint8_t group, const std::string& caption,
                                   TComponent* control, bool isSection) {
  // The key is overwritten with the bare identifier even on the early return, so the caller gets
  // it when no editor object exists or RegisterKeys is clear.
  key = MakeParamIdent(caption);
  if (key.empty() || !EditorObject || !RegisterKeys) return;
  if (isSection) {
    auto* heading = dynamic_cast<XSection*>(control);
    // The heading keeps its key without the "*", which parameters later use as their prefix.
    if (heading) heading->Key = key;
    key = "*" + key;
    if (heading && heading->Visible) heading->SetKeyHint(key);
    // Sections are numbered from 1 in build order; a patch heading also ends any group section.
    ++SectionCount;
    if (heading) heading->Section = SectionCount;
    if (group == 0) {
      PatchSection = SectionCount;
      GroupSection = 0;
    } else {
      GroupSection = SectionCount;
    }
  } else {
    auto* param = dynamic_cast<IParam*>(control);
    int32_t number = PatchSection;
    // A group parameter joins the group section if one exists, else the patch section.
    if (group != 0 && GroupSection != 0) number = GroupSection;
    if (param) param->SetSection(number);
    // Any group other than 1 or 2 is treated as the patch group.
    const size_t g = group == 1 ? 1 : (group == 2 ? 2 : 0);
    std::string prefix = SectionPrefixes[g];
    if (prefix.empty() && CurrentSections[g]) prefix = CurrentSections[g]->Key;
    // For example, no fixed prefix and current section key "Filter" give "Filter.Cutoff_Hz"; with
    // neither prefix nor section the key is ".Cutoff_Hz".
    key = prefix + "." + key;
    if (param) param->SetKeyHint(key);
  }
  // Headings are registered with a null object.
  TComponent* object = isSection ? nullptr : control;
  if (group == 0) {
    EditorObject->Params.Add(key, object);
  } else {
    // Group parameters start hidden from the layout until ShowAltLayout shows their list.
    if (!isSection)
      if (auto* param = dynamic_cast<IParam*>(control)) param->SetLayoutHidden(true);
    (group == 1 ? EditorObject->WavetableParams : EditorObject->MultiParams).Add(key, object);
  }
}

void TInterfaceForm::MergeParamLists() {
  if (EditorObject) {
    for (TParamList* list : {&EditorObject->WavetableParams, &EditorObject->MultiParams}) {
      for (int32_t i = 0; i < list->Count(); ++i) EditorObject->Params.Add((*list)[i].Key, (*list)[i].Object);
      // Cleared after appending, so a second call adds no duplicates to Params.
      list->Clear();
    }
  }
}

void TInterfaceForm::SetSectionPrefixes(const std::string& patch, const std::string& wavetable,
                                        const std::string& multi) {
  SectionPrefixes[0] = MakeParamIdent(patch);
  // Empty names fall back down the chain: multi takes wavetable's prefix, which may itself be
  // patch's.
  SectionPrefixes[1] = wavetable.empty() ? SectionPrefixes[0] : MakeParamIdent(wavetable);
  SectionPrefixes[2] = multi.empty() ? SectionPrefixes[1] : MakeParamIdent(multi);
}

void TInterfaceForm::SectionToggled(XSection* section, bool toggle) {
  if (!section) return;
  if (!EditorObject) {
    // Without an editor object there is no section matching, and the heading's OnClick handles the
    // toggle.
    if (section->OnClick) section->OnClick(section);
    return;
  }
  if (section->Key.empty()) return;
  // With toggle false the current open state is only applied again.
  if (toggle) section->Open = !section->Open;
  const bool open = section->Open;
  const TParamList& params = EditorObject->Params;
  for (int32_t i = 0; i < params.Count(); ++i) {
    auto* param = dynamic_cast<IParam*>(params[i].Object);
    // Parameters are matched to the heading by the section number RegisterParam gave both.
    if (!param || param->GetSection() != section->Section) continue;
    param->SetShown(open);
    // A control hidden by the layout stays hidden even when its section opens.
    SetVisibleInBothViews(*param, param->GetLayoutHidden() ? false : open);
  }
  section->Invalidate();
}

// ---------------------------------------------------------------- close

bool TInterfaceForm::CloseQuery() {
  if (Building) return false;
  return TForm::CloseQuery();
}

// Input that reaches a half-built form is ignored.
void TInterfaceForm::WindowMouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (!Building) TForm::WindowMouseDown(button, shift, x, y);
}
void TInterfaceForm::WindowMouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (!Building) TForm::WindowMouseUp(button, shift, x, y);
}
void TInterfaceForm::WindowMouseMove(TShiftState shift, int x, int y) {
  if (!Building) TForm::WindowMouseMove(shift, x, y);
}
void TInterfaceForm::WindowDblClick(TShiftState shift, int x, int y) {
  if (!Building) TForm::WindowDblClick(shift, x, y);
}
void TInterfaceForm::WindowMouseWheel(TShiftState shift, int delta, int x, int y) {
  if (!Building) TForm::WindowMouseWheel(shift, delta, x, y);
}
void TInterfaceForm::WindowKeyDown(uint16_t& key, TShiftState shift) {
  if (!Building) TForm::WindowKeyDown(key, shift);
}
void TInterfaceForm::WindowKeyUp(uint16_t& key, TShiftState shift) {
  if (!Building) TForm::WindowKeyUp(key, shift);
}
void TInterfaceForm::WindowKeyPress(std::string& character) {
  if (!Building) TForm::WindowKeyPress(character);
}

void TInterfaceForm::FormCloseQuery(bool& canClose) {
  // A foreign window closes only with ForceClose; a permitted close still needs a yes to
  // CloseQuestion when one is set.
  canClose = ForceClose || !ForeignWindow;
  if (canClose && !CloseQuestion.empty()) canClose = Confirm(CloseQuestion);
}

void TInterfaceForm::FormClose(TCloseAction& action) {
  // The form is hidden, not freed.
  action = TCloseAction::caHide;
  Shown = false;
  if (MainWindow) MainFormClosed.store(1);
}

// ---------------------------------------------------------------- focus, glide

void TInterfaceForm::StartGlide(XParamSlider* slider) {
  // A second glide finishes the first (its target stored) before it takes
  // the one glide slot.
  if (GlidingSlider && GlidingSlider != slider) GlidingSlider->FinishGlide();
  GlidingSlider = slider;
  // A null slider stops the timer.
  GlideTimer->SetEnabled(slider != nullptr);
}

void TInterfaceForm::CheckPending() {
  if (Building || Destroying) return;
  // GlideTick returning true ends the glide and frees the slot.
  if (GlidingSlider && GlidingSlider->GlideTick()) {
    GlidingSlider = nullptr;
    GlideTimer->SetEnabled(false);
  }
}

void TInterfaceForm::SetActiveSlider(XSlider* slider) {
  // Ignored while the form is not shown; the current slider again is a no-op.
  if (!Shown || slider == ActiveSlider) return;
  if (ActiveSlider) {
    ActiveSlider->EndDrag();
    ActiveSlider->Active = false;
    ActiveSlider->Invalidate();
    ActiveSlider = nullptr;
  }
  // The old slider is released even when the new one cannot become active: any of the low three
  // FlatSliders bits set, or no bar.
  if (slider && (FlatSliders & 7) == 0 && slider->ShowBar) {
    ActiveSlider = slider;
    slider->Active = true;
    slider->Invalidate();
  }
}

void TInterfaceForm::FocusParam() {
  if (!Visible || !IsShown() || !Container || !Container->Visible) return;
  TControl* target = Container;
  if (RandomizerShown)
    if (auto* box = dynamic_cast<XScrollBox*>(Container))
      if (box->RandomizerPanel) target = box->RandomizerPanel;
  SetActiveControl(target);
  target->SetFocus();
}

void TInterfaceForm::ExternalFocusMessage(TComponent* control) {
  if (Destroying || !control) return;
  auto* param = dynamic_cast<IParam*>(control);
  const bool bound = dynamic_cast<XParamButton*>(control) || dynamic_cast<XParamCombo*>(control) ||
                     dynamic_cast<XParamSlider*>(control);
  // Only a bound button, combo or slider with some external assignment is handed on.
  if (param && bound && param->GetExternal().Any()) SelectExternalTarget(control);
}

void TInterfaceForm::LockRefresh() {
  ExternalLocked = true;
  RefreshLocked = true;
}

void TInterfaceForm::UnlockRefresh() {
  ExternalLocked = false;
  RefreshLocked = false;
}

void TInterfaceForm::CopyToClipboard() {
  Repaint();
  Window().CopyClientToClipboard();
}

// ---------------------------------------------------------------- messages

void TInterfaceForm::PostFocusParameter(TComponent* param) {
  const uint32_t id = FFormId;
  // The lambda captures the id and the control's address, not the form, and looks the form up when
  // it runs.
  Platform().PostToGuiThread([id, param] {
    auto it = LiveForms().find(id);
    if (it == LiveForms().end()) return;
    TInterfaceForm* form = it->second;
    // The control may have gone since the message was posted: only a
    // control the form still owns is handed on.
    if (param && OwnsComponent(form, param)) form->ExternalFocusMessage(param);
  });
}

void TInterfaceForm::AdvanceRow(int32_t height) {
  // Summed in 64 bits before clamping: CursorY 16777200 plus 100 gives 16777216, the limit,
  // instead of overflowing.
  CursorY = int32_t(std::clamp<int64_t>(int64_t(CursorY) + height, -CursorLimit, CursorLimit));
  // CursorBottom keeps the lowest row reached.
  if (CursorY > CursorBottom) CursorBottom = CursorY;
}
