/*
 * Implements the editor window's patch actions, page switching, keyboard shortcuts and engine-load
 * display, plus the editor object the engine drives and the font-fitting probe. Every change to
 * the patch, part or voices runs under TFormLock, which nests the form's lock over the engine
 * lock; engine messages raised meanwhile are kept until the outermost unlock. BindPatch points
 * every bound control at a patch and reloads it, so it follows each load, init, part switch and
 * reopen. Saving goes through SavePatchFile, which either writes straight to the current patch
 * file or loops on a dialog until a name is accepted or the user cancels.
 */
#include "editor/EditorUnit.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "common/CommonUnit.h"
#include "editor/PatchBrowser.h"
#include "engine/DspUnit.h"
#include "engine/PatchFile.h"
#include "engine/VoiceOscillator.h"
#include "platform/Platform.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/MsgBoxUnit.h"

// Zero-initialised program hooks; a hook left null counts as absent.
TEditorProgramHooks EditorProgramHooks;

namespace {

// Indexed by page number 0..4, matching TPage; XPageButton uses it only for indices in that range.
const char* const PageCaptions[5] = {"Oscillators / Sound", "Filters / LFOs", "Envelopes", "Modulation / Delay",
                                     "Browser"};
const std::string JumpRefusal =
    "That name is not allowed!\rDo you really want to name a patch \"Jump\"?!?\rCome on ...";

// A path holding "\\" (or a line break) is refused for loading and saving
// with an error box: the path helpers take "\\" for a folder separator, so
// the name field and the browser's folder scan would read another path.
bool RefusedPatchPath(const std::string& path) {
  if (!HasUnlistedCharacter(path)) return false;
  ShowError("The patch file name \"" + path + "\" holds \"\\\" or a line break: please rename it.");
  return true;
}

// A negative key state counts as held, so a key that is merely toggled is not reported.
bool Held(int virtualKey) { return KeyState(virtualKey) < 0; }
bool AltHeld() { return Held(VK_MENU); }
bool CtrlHeld() { return Held(VK_CONTROL); }
bool ShiftHeld() { return Held(VK_SHIFT); }

// The sender is a button released with the right mouse button.
bool RightClicked(TComponent* sender) {
  // Senders that are not buttons never count as right-clicked.
  auto* button = dynamic_cast<XButton*>(sender);
  return button && button->RightClick;
}

// A save without a dialog goes only to a patch file: a name taken from a
// chunk or a file with another extension would let it overwrite anything.
bool IsPatchFileName(const std::string& name) {
  const std::string ext = ExtractFileExt(name);
  return SameText(ext, ".nv") || SameText(ext, ".mx");
}

// The load or save dialog of a patch file, starting at name.
TFileDialogRequest PatchDialog(bool save, const std::string& name) {
  // A save dialog asks before overwriting and a load dialog accepts only existing files; both
  // start in the folder of the given name.
  TFileDialogRequest dialog;
  dialog.Save = save;
  dialog.Title = save ? "Save Patch" : "Load Patch";
  dialog.DefaultExt = "nv";
  dialog.Filter = PatchFilter;
  dialog.FilterIndex = 1;
  dialog.Options = save ? ofOverwritePrompt : ofFileMustExist;
  dialog.FileName = name;
  dialog.InitialDir = ExtractFilePath(name);
  return dialog;
}

// Takes the form's lock for a scope (released also when the work raises).
class TFormLock {
 public:
  explicit TFormLock(TEditorForm& form) : Form(form) { Form.Lock(); }
  ~TFormLock() { Form.Unlock(); }
  TFormLock(const TFormLock&) = delete;
  TFormLock& operator=(const TFormLock&) = delete;

 private:
  TEditorForm& Form;
};

// Runs fn on every bound control of the pages (buttons, combos, sliders),
// the randomizer slider first.
template <typename Fn>
void ForEachBinder(TEditorForm& form, Fn fn) {
  // Each control goes to the first binder type it matches; controls that match none are skipped.
  auto visit = [&](TComponent* c) {
    if (auto* b = dynamic_cast<XParamButton*>(c))
      fn(b);
    else if (auto* k = dynamic_cast<XParamCombo*>(c))
      fn(k);
    else if (auto* s = dynamic_cast<XParamSlider*>(c))
      fn(s);
  };
  // The randomizer slider is visited first and then skipped in the page lists, so it is never
  // visited twice.
  if (form.RandomizatorSlider) visit(form.RandomizatorSlider);
  for (const TControlList& list : form.PageControls)
    for (TComponent* c : list)
      if (c != form.RandomizatorSlider) visit(c);
}

void RepaintBinder(XParamButton* b) { b->Invalidate(); }
void RepaintBinder(XParamCombo* k) {
  // Only repaints when the combo's box is a TControl; otherwise nothing is invalidated.
  if (auto* control = dynamic_cast<TControl*>(k->ComboBox())) control->Invalidate();
}
void RepaintBinder(XParamSlider* s) {
  if (s->Slider) s->Slider->Invalidate();
  if (s->ValueText) s->ValueText->Invalidate();
}

bool PageButtonBusy = false;  // a page-button click is being handled

}  // namespace

// ---------------------------------------------------------------- engine load

double EngineLoad(int32_t frames, int64_t renderMicros, float sampleRate) {
  // With no frames there is no real time to divide by, so the load reads 0.
  if (frames == 0) return 0.0;
  // Render time times 100 in seconds; over the seconds of audio this yields percent, e.g. 44100
  // frames at 44100 Hz with 250000 µs gives 25.0 / 1.0 = 25%.
  const double busy = double(renderMicros * 100) / 1000000.0;
  const float seconds = float(frames) / sampleRate;
  return busy / double(seconds);
}

TColor EngineLoadColor(double load) {
  // The thresholds are strict: exactly 95.0 takes the next branch and exactly 80.0 the section
  // colour.
  if (load > 95.0) return 255;
  if (load > 80.0) return 0xFFFF;
  return SectionColor;
}

// ---------------------------------------------------------------- page button

XPageButton::XPageButton(TComponent* owner, TEditorForm* form, int32_t pageIndex)
    : XButton(owner), PageIndex(pageIndex), EditorForm(form) {
  // An index outside 0..4 keeps the button's default caption.
  if (pageIndex >= 0 && pageIndex < 5) Caption = PageCaptions[pageIndex];
}

void XPageButton::Click() {
  // The flag blocks re-entry while a click is being handled; the local struct's destructor clears
  // it on every exit, exceptions included.
  if (PageButtonBusy || !EditorForm) return;
  PageButtonBusy = true;
  struct TRelease {
    ~TRelease() { PageButtonBusy = false; }
  } release;
  TEditorForm& form = *EditorForm;
  // Down marks the button of the page already shown: clicking it flips LayoutMode between 0 and 1
  // and shows the page buttons only in layout 0.
  if (Down) {
    form.LayoutMode = form.LayoutMode == 0 ? 1 : 0;
    form.UpdatePageLayout(form.ShownPage);
    for (XPageButton* b : form.PageButtons) {
      if (!b) continue;
      b->Visibility = form.LayoutMode == 0 ? Primary : Hidden;
      b->Invalidate();
    }
    form.FocusParam();
    return;
  }
  XButton::Click();
  form.SelectPage(this);
}

// ---------------------------------------------------------------- form

void TEditorForm::TEngineChanged::Changed() {
  if (Form.Synth) Form.Synth->Changed();
}

// The editor always works on the engine's part 1, taking that part's patch and its Modified flag.
TEditorForm::TEditorForm(TComponent* owner, XSynthesizer* engine) : TInterfaceForm(owner), Synth(engine) {
  Name = "EditorForm";  // the section of its stored position
  Engine = &EngineChanged;
  if (Synth) {
    Part = Synth->Part(1);
    if (Part) {
      Patch = Part->Patch;
      ModifiedFlag = &Part->Modified;
    }
  }
}

TEditorForm::~TEditorForm() {
  // Clears the page lists before the base form destroys the controls, so nothing walks them
  // afterwards.
  for (TControlList& list : PageControls) list.clear();
  BrowserList.clear();
}

void TEditorForm::Lock() {
  // Only the outermost Lock creates the message keeper; the engine lock itself is taken on every
  // call, so the two nest together.
  if (LockDepth++ == 0) LockMessages = std::make_unique<TDeferredEngineMessages>();
  if (Synth) Synth->Lock();
}

void TEditorForm::Unlock() {
  if (Synth) Synth->Unlock();
  // The engine is unlocked before the keeper is released, so kept messages are shown while audio
  // runs again.
  if (LockDepth > 0 && --LockDepth == 0) LockMessages.reset();  // shows what was kept
}

void TEditorForm::BindPatch(XPatch* patch) {
  Patch = patch;
  TWinControl* container = Container;
  // The visible page box is hidden while every control reloads; the guard below shows it again
  // even if a load throws.
  const bool hide = container && container->Visible;
  if (hide) container->Hide();
  struct TShowAgain {
    TWinControl* C;
    bool Hidden;
    ~TShowAgain() {
      if (Hidden) C->Show();
    }
  } showAgain{container, hide};
  // Binders get the part's Modified flag, or null when the form has no part.
  bool* modified = Part ? &Part->Modified : nullptr;
  // Each binder is pointed at the patch, reloads its value, repaints, and then reloads its
  // randomizer range.
  ForEachBinder(*this, [&](auto* binder) {
    binder->Data = patch;
    binder->Modified = modified;
    binder->Load();
    RepaintBinder(binder);
    binder->LoadRandom();
  });
  ShowSampleNames();
  if (PatchNameField && patch && patch->Strings) {
    PatchNameField->Caption = ExtractFileName(patch->Strings->FileName);
    PatchNameField->Invalidate();
  }
}

void TEditorForm::ShowSampleNames() {
  // OscSections is indexed 1..4 while SampleOscFile is 0..3, hence n - 1.
  if (!Patch || !Patch->Strings) return;
  for (int n = 1; n <= 4; ++n) {
    XSection* heading = OscSections[size_t(n)];
    if (!heading) continue;
    const std::string sample = ExtractFileName(Patch->Strings->SampleOscFile[size_t(n - 1)]);
    // The && binds before ?:, so the key hint is shown only when hints are on and no sample is
    // set; otherwise the hint is the sample name, possibly empty.
    heading->Hint = ParamHints && sample.empty() ? "*" + heading->Key : sample;
    // A loaded sample turns the caption " Osc #2" into " *Osc #2" (the number comes from the
    // section's Tag).
    heading->Caption = std::string(sample.empty() ? " " : " *") + "Osc #" + std::to_string(heading->Tag);
    heading->Invalidate();
  }
}

void TEditorForm::ShowModified() {
  if (!Part || !PatchNameField) return;
  std::string& caption = PatchNameField->Caption;
  // A leading '*' marks an unsaved patch, e.g. "Bass.nv" becomes "*Bass.nv"; the field repaints
  // only when the mark actually changes.
  const bool marked = !caption.empty() && caption[0] == '*';
  if (Part->Modified && !marked)
    caption.insert(caption.begin(), '*');
  else if (!Part->Modified && marked)
    caption.erase(0, 1);
  else
    return;
  PatchNameField->Invalidate();
}

void TEditorForm::InitPart(XMulti* part, const std::string& fileName) {
  if (!part) return;
  // The whole reset of the patch, its rates, coefficients, delay and voices happens under one lock
  // so audio never sees a half-initialised patch.
  TFormLock lock(*this);
  PXPatch patch = part->Patch;
  patch->Strings->FileName = fileName;
  InitPatch(patch, true);
  FinishPatchLoad(patch);
  PreparePatchRate(patch);
  PreparePatchCoefficients(patch);
  ResetPatchDelay(patch, true);
  part->ResetVoices();
  // Rebinds to the form's Patch member rather than part->Patch.
  BindPatch(Patch);
  part->Modified = true;
  // An initialised patch counts as modified and unsaved; Initialized forces the next save through
  // the dialog instead of writing to the Init.nv name.
  Initialized = true;
  if (Synth) Synth->Changed();
}

void TEditorForm::LoadPatchFile(XMulti* part, const std::string& fileName, bool withRandomizer, bool refresh) {
  if (!part) return;
  try {
    // The lock lives inside the try, so it is released before the catch rebinds the controls and
    // shows the reader's defaults.
    TFormLock lock(*this);
    LoadPatch(part->Patch, fileName, withRandomizer);
    part->ResetVoices();
  } catch (...) {
    BindPatch(Patch);  // the reader left its defaults: show them
    throw;
  }
  BindPatch(Patch);
  // A freshly loaded patch matches its file, so it is not modified and a later save may go
  // straight to that file.
  part->Modified = false;
  Initialized = false;
  if (Synth) Synth->Changed();
  part->PlayNote();
  if (refresh) ScanPatchFolder();
}

void TEditorForm::LoadSampleFile(XMulti* part, int32_t oscillator, const std::string& fileName) {
  // Oscillators are numbered 1..4; an empty fileName stores an empty sample name before
  // LoadPatchSample (OscClick uses this to drop a sample).
  if (!part || !Synth || oscillator < 1 || oscillator > 4) return;
  {
    TFormLock lock(*this);
    part->Patch->Strings->SampleOscFile[size_t(oscillator - 1)] = fileName;
    LoadPatchSample(*Synth, part->Patch, oscillator);
    part->Modified = true;
    Initialized = true;
    Synth->Changed();
  }
  // Called after the lock is released, so the section captions repaint without holding the engine.
  ShowSampleNames();
}

// Returns true when the caller may go on and discard the patch; false when the user cancelled or a
// save dialog was cancelled.
bool TEditorForm::QuerySavePatch(TComponent* sender) {
  if (!Part || !Part->Modified) return true;
  // A negative AutoPatchSave silently drops the unsaved changes and a positive one saves without
  // asking; only 0 asks.
  if (AutoPatchSave < 0) {
    Part->Modified = false;
    ShowModified();
    return true;
  }
  if (AutoPatchSave > 0) return SavePatchFile(sender);
  bool goOn = true;
  switch (AskYesNoCancel("Do you want to save patch " + ExtractFileName(Patch->Strings->FileName) + "?")) {
    case mrYes:
      goOn = SavePatchFile(sender);
      break;
    case mrNo:
      break;
    // Cancel or a closed box stops the caller.
    default:
      goOn = false;
      break;
  }
  // Hands the keyboard focus back to the shown page, or its randomizer panel when that is showing,
  // since the message box took it.
  if (Shortcuts && Visible && IsShown()) {
    const auto page = size_t(ShownPage);
    TControl* target = PageBoxes[page];
    if (RandomizerShown && PageBoxes[page] && PageBoxes[page]->RandomizerPanel) target = PageBoxes[page]->RandomizerPanel;
    if (target && target->Showing()) {
      SetActiveControl(target);
      target->SetFocus();
    }
  }
  return goOn;
}

void TEditorForm::SelectPage(XPageButton* button) {
  if (!button) return;
  // Exactly one page button stays down; every page box and randomizer panel is hidden before the
  // chosen one is shown.
  for (XPageButton* b : PageButtons) {
    if (!b) continue;
    b->Down = b == button;
    b->Invalidate();
  }
  for (XScrollBox* box : PageBoxes) {
    if (!box) continue;
    box->Hide();
    if (box->RandomizerPanel) box->RandomizerPanel->Hide();
  }
  const int32_t page = button->PageIndex;
  // PageButtons has no entry for page 4, so an index outside 0..4 leaves every box hidden.
  if (page < 0 || page > 4) return;
  ShownPage = TPage(page);
  XScrollBox* box = PageBoxes[size_t(page)];
  // Container is the box BindPatch hides while it reloads.
  Container = box;
  if (box) {
    if (RandomizerShown && box->RandomizerPanel) {
      box->Hide();
      box->RandomizerPanel->Show();
      SetActiveControl(box->RandomizerPanel);
    } else {
      box->Show();
      if (box->RandomizerPanel) box->RandomizerPanel->Hide();
      SetActiveControl(box);
    }
  }
  UpdatePageLayout(ShownPage);
  FocusParam();
}

void TEditorForm::RandomizePatch(bool storeOnly) {
  if (!Randomizer || !Part) return;
  // A store-only pass only stores the randomizer settings: it takes no lock and leaves Initialized
  // unchanged.
  std::unique_ptr<TFormLock> lock;
  if (!storeOnly) lock = std::make_unique<TFormLock>(*this);
  Part->Modified = true;
  if (!storeOnly) Initialized = true;
  if (Synth) Synth->Changed();
  ForEachBinder(*this, [&](auto* binder) { binder->ApplyRandom(storeOnly); });
}

void TEditorForm::InitClick(TComponent* sender) {
  const bool alternate = RightClicked(sender) || AltHeld();
  const bool modify = CtrlHeld() || ShiftHeld();
  // A right click, Alt, or the randomizer already showing switches the randomizer view; leaving it
  // first stores the randomizer settings.
  if (alternate || RandomizerShown) {
    if (!Randomizer) return;
    TWinControl* target = nullptr;
    if (RandomizerShown) {
      RandomizePatch(true);
      RandomizerShown = false;
      SelectPage(PageButtons[size_t(ShownPage)]);
      target = PageBoxes[0];
      if (BrowseButton) BrowseButton->Caption = "Browse";
      if (InitButton) InitButton->Caption = "Init";
    } else {
      RandomizerShown = true;
      SelectPage(PageButtons[size_t(ShownPage)]);
      target = PageBoxes[0] ? PageBoxes[0]->RandomizerPanel : nullptr;
      if (BrowseButton) BrowseButton->Caption = "Randomize";
      if (InitButton) InitButton->Caption = "Back";
    }
    // The patch name field and the action buttons are moved onto page 0's box or its randomizer
    // panel, whichever the view now shows.
    if (target)
      for (TControl* c : std::initializer_list<TControl*>{PatchNameField, BrowseButton, InitButton, LoadButton, SaveButton})
        if (c) c->SetParent(target);
    for (XButton* b : {BrowseButton, InitButton})
      if (b) b->Invalidate();
    return;
  }
  // Ctrl or Shift applies the randomizer to the patch instead of initialising it.
  if (modify) {
    if (Randomizer) RandomizePatch(false);
    return;
  }
  if (Confirm("Do you really want to initialize patch?") && QuerySavePatch(sender))
    InitPart(Part, ExtractFilePath(Patch->Strings->FileName) + "Init.nv");
}

void TEditorForm::LoadClick(TComponent* sender) {
  if (!Patch || !QuerySavePatch(sender)) return;
  // A right click or Alt loads the patch without its randomizer settings.
  const bool withRandomizer = !(RightClicked(sender) || AltHeld());
  const std::string name = Patch->Strings->FileName;
  TFileDialogRequest dialog = PatchDialog(false, name);
  // The destructor refocuses the page on every exit, including a throwing load.
  struct TFocusAfter {
    TEditorForm& F;
    ~TFocusAfter() { F.FocusParam(); }
  } focus{*this};
  if (Platform().FileDialog(dialog) && !RefusedPatchPath(dialog.FileName))
    LoadPatchFile(Part, dialog.FileName, withRandomizer, true);
}

void TEditorForm::SaveClick(TComponent* sender) { SavePatchFile(sender); }

bool TEditorForm::SavePatchFile(TComponent* sender) {
  if (!Part || !Patch) return false;
  if (RandomizerShown) RandomizePatch(true);
  const std::string name = Patch->Strings->FileName;
  const bool alternate = RightClicked(sender) || AltHeld();
  // Compact saving is the default; Ctrl, Shift, or the ExtShift/ExtListMode flags select the other
  // format.
  const bool compact = !(CtrlHeld() || ShiftHeld() || ExtShift || ExtListMode);
  // A direct save needs a known, unreserved patch-file name, no alternate click and no unsaved
  // init; anything else goes to the dialog.
  if (!name.empty() && !alternate && !Initialized && IsPatchFileName(name) && !HasUnlistedCharacter(name)) {
    {
      TFormLock lock(*this);
      SavePatch(Patch, name, compact);
    }
    Part->Modified = false;
    Initialized = false;
    ShowModified();
    return true;
  }
  // The dialog repeats after each refused name and returns false only when the user cancels it.
  for (;;) {
    TFileDialogRequest dialog = PatchDialog(true, name);
    const bool confirmed = Platform().FileDialog(dialog);
    FocusParam();
    if (!confirmed) return false;
    std::string chosen = dialog.FileName;
    // Compares the bare name without extension case-insensitively, so "jump.mx" is refused too.
    if (SameText(ChangeFileExt(ExtractFileName(chosen), ""), "Jump")) {
      ShowError(JumpRefusal);
      continue;
    }
    if (RefusedPatchPath(chosen)) continue;
    // A name without a folder is placed in the current patch's folder.
    if (ExtractFilePath(chosen).empty()) chosen = ExtractFilePath(name) + chosen;
    {
      TFormLock lock(*this);
      SavePatch(Patch, chosen, compact);
      if (Synth) Synth->Changed();
      // The patch now belongs to the chosen file, so the name field and later direct saves use it.
      Patch->Strings->FileName = chosen;
      Part->Modified = false;
      Initialized = false;
      if (PatchNameField) {
        PatchNameField->Caption = ExtractFileName(chosen);
        PatchNameField->Invalidate();
      }
    }
    ScanPatchFolder();
    return true;
  }
}

void TEditorForm::OscClick(TComponent* sender) {
  if (!sender || !Patch) return;
  // The sender's Tag holds the oscillator number 1..4; other tags are ignored.
  const auto n = int32_t(sender->Tag);
  if (n < 1 || n > 4) return;
  // Ctrl or ExtEditMode drops the sample instead of opening a dialog.
  if (CtrlHeld() || ExtEditMode) {
    LoadSampleFile(Part, n, "");
    return;
  }
  TFileDialogRequest dialog;
  dialog.Title = "Load Sample #" + std::to_string(n);
  dialog.DefaultExt = "wav";
  dialog.Filter = "WAV Files (*.wav)|*.wav|All Files (*.*)|*.*";
  dialog.FilterIndex = 1;
  dialog.Options = ofFileMustExist;
  dialog.FileName = Patch->Strings->SampleOscFile[size_t(n - 1)];
  dialog.InitialDir = ExtractFilePath(dialog.FileName);
  // Refreshing is held off while the dialog is open; the catch releases it again before
  // rethrowing, so it is never left held.
  LockRefresh();
  bool confirmed = false;
  try {
    confirmed = Platform().FileDialog(dialog);
  } catch (...) {
    UnlockRefresh();
    throw;
  }
  UnlockRefresh();
  struct TFocusAfter {
    TEditorForm& F;
    ~TFocusAfter() { F.FocusParam(); }
  } focus{*this};
  if (confirmed) LoadSampleFile(Part, n, dialog.FileName);
}

void TEditorForm::PatchSectionClick(TComponent* sender) {
  auto* heading = dynamic_cast<XSection*>(sender);
  if (!heading || !heading->DoubleClicked) return;
  // Acts only on a double click when the program reports the audio back end in use; otherwise the
  // click does nothing.
  if (!EditorProgramHooks.PortAudioInUse || !EditorProgramHooks.PortAudioInUse()) return;
  if (EditorProgramHooks.ResetPortAudio) EditorProgramHooks.ResetPortAudio();
  ShowInformation("Restart Morlix to configure devices!");
}

void TEditorForm::ShowEngineLoad(double load) {
  if (!PatchHeading) return;
  char text[32];
  // One decimal place, e.g. 12.34 shows as " Patch [ 12.3 ]"; the buffer holds any such value with
  // room to spare.
  std::snprintf(text, sizeof(text), "%.1f", load);
  PatchHeading->Caption = std::string(" Patch [ ") + text + " ]";
  PatchHeading->Color = EngineLoadColor(load);
  PatchHeading->Invalidate();
}

void TEditorForm::ControlAdded(TComponent* control, int32_t flag) {
  TInterfaceForm::ControlAdded(control, flag);
  // Controls go to the list of ShownPage, so the builder must set ShownPage before adding a page's
  // controls.
  if (control) PageControls[size_t(ShownPage)].push_back(control);
}

void TEditorForm::RegisterParam(std::string& key, uint8_t group, const std::string& caption, TComponent* control,
                                bool isSection) {
  // Parameters are registered on the page being built, taken from ShownPage like ControlAdded.
  CurrentPage = ShownPage;
  TInterfaceForm::RegisterParam(key, group, caption, control, isSection);
}

void TEditorForm::WindowKeyDown(uint16_t& key, TShiftState shift) {
  // A key equal to LastKey is a repeat of a held key and goes to the base handler, so holding F2
  // opens one dialog only.
  if (key == LastKey || !Shortcuts) {
    TInterfaceForm::WindowKeyDown(key, shift);
    return;
  }
  LastKey = key;
  XButton* target = nullptr;
  switch (key) {
    case VK_F1 + 1:  // F2
      target = SaveButton;
      break;
    case VK_F1 + 2:  // F3
      target = LoadButton;
      break;
    // F9 without Shift, Alt or Ctrl is still consumed below but clicks nothing.
    case VK_F1 + 8:  // F9: only with Shift, Alt or Ctrl
      if (shift & (ssShift | ssAlt | ssCtrl)) target = InitButton;
      break;
    default:
      TInterfaceForm::WindowKeyDown(key, shift);
      return;
  }
  // Consumes the shortcut; no click happens while the pages are being built.
  key = 0;
  if (target && !Building) target->Click();
}

void TEditorForm::WindowKeyUp(uint16_t& key, TShiftState shift) {
  // Releasing any key lets the next press of the same key act again.
  LastKey = 0;
  TInterfaceForm::WindowKeyUp(key, shift);
}

void TEditorForm::WindowFocus(bool focused) {
  if (!focused) LastKey = 0;
  TInterfaceForm::WindowFocus(focused);
}

// ---------------------------------------------------------------- editor object

std::string XEditor::TEffectLink::InterfaceEffectName() {
  if (!Synth) return std::string();
  // Zeroed buffers with room for the terminator; a failed query yields an empty string.
  char text[Reduced::kMaxEffectNameLength + 1] = {};
  return Synth->GetEffectName(text) ? std::string(text) : std::string();
}

std::string XEditor::TEffectLink::InterfaceVendor() {
  if (!Synth) return std::string();
  char text[Reduced::kMaxVendorLength + 1] = {};
  return Synth->GetVendorString(text) ? std::string(text) : std::string();
}

XEditor::XEditor(XSynthesizer* effect)
    : XEngineEditor(effect), XInterface(nullptr), Synth(effect), EffectLink(effect) {
  XInterface::Effect = &EffectLink;
  if (Synth) Synth->Editor = this;
  // The width is four columns plus a margin; the height is filled in by Setup once the pages
  // exist.
  XInterface::Rect = XEditorRect{0, 0, 0, int16_t(4 * ColumnWidth + 20)};
  // The form is created without an owner; in server mode building it is deferred to the first Open
  // or ShowAt.
  auto* form = new TEditorForm(nullptr, Synth);
  Form = form;
  form->Effect = &EffectLink;
  form->EditorObject = this;
  if (!EditorProgramHooks.ServerMode) Setup();
}

XEditor::~XEditor() = default;

void XEditor::TakeEmbedded() {
  if (XEngineEditor::Embedded) XInterface::Embedded = true;
}

void XEditor::ShowForm() {
  TEditorForm* form = EditorForm();
  if (XInterface::Embedded)
    form->ShowForm();
  else
    form->ShowWithPosition();
}

int32_t XEditor::Open(void* parentWindow) {
  // A detached editor opens as its own window rather than inside the host's window.
  if (Detached) parentWindow = nullptr;
  TakeEmbedded();
  TEditorForm* form = EditorForm();
  // The destructor marks the form shown after whichever return runs.
  struct TMarkShown {
    TEditorForm* F;
    ~TMarkShown() {
      if (F) F->Shown = true;
    }
  } markShown{form};
  const int32_t result = XInterface::Open(parentWindow);
  if (!form) return result;
  // On a reopen, the name field and each slider are refreshed from stored values instead of
  // rebinding the whole patch.
  if (Opened) {
    if (form->PatchNameField && form->Patch) {
      form->PatchNameField->Caption = ExtractFileName(form->Patch->Strings->FileName);
      form->PatchNameField->Invalidate();
    }
    for (const TControlList& list : form->PageControls)
      for (TComponent* c : list)
        if (auto* s = dynamic_cast<XParamSlider*>(c); s && s->Slider) {
          s->Slider->Position = s->Value;
          s->Slider->Invalidate();
        }
    ShowForm();
    form->FocusParam();
    return result;
  }
  Opened = true;
  // Server mode builds the pages only now, on the first Open.
  if (EditorProgramHooks.ServerMode) Setup();
  if (Detached) {
    form->ForeignWindow = false;
    form->SetBorderStyle(TBorderStyle::bsSizeable);
    form->StayOnTop = true;
  }
  // The first Open binds, sizes the form to the editor rect and scans the patch folder before
  // showing it.
  form->BindPatch(form->Patch);
  form->SetBounds(XInterface::Rect.left, XInterface::Rect.top, XInterface::Rect.right, XInterface::Rect.bottom);
  form->ScanPatchFolder();
  ShowForm();
  form->FocusParam();
  return result;
}

void XEditor::Idle() {
  XInterface::Idle();
  TEditorForm* form = EditorForm();
  if (!SetUp || !form) return;
  // The first idle pass after setup moves the focus to a parameter once.
  if (!form->FocusDone) {
    form->FocusParam();
    form->FocusDone = true;
  }
  int64_t now = 0;
  GetMicroseconds(now);
  // The load display is updated at most once per second of the microsecond clock.
  if (now - LastLoadTime < 1000000) return;
  LastLoadTime = now;
  double load = 0.0;
  if (Synth) {
    const int32_t frames = Synth->RenderedFrames.load();
    const int64_t busy = Synth->RenderTime.load();
    // Counters are reset only after a reading; with no frames they are kept and the display shows
    // 0.
    if (frames != 0) {
      load = EngineLoad(frames, busy, SampleRate);
      Synth->RenderedFrames.store(0);
      Synth->RenderTime.store(0);
    }
  }
  form->ShowEngineLoad(load);
}

void XEditor::Update() {
  TEditorForm* form = EditorForm();
  if (!SetUp || !form) return;
  form->BindPatch(form->Patch);
  form->ScanPatchFolder();
  form->FocusParam();
}

void XEditor::Setup() {
  // Returns at once when SetUp is already set, so Open, ShowAt and the constructor may all call
  // it.
  if (SetUp) return;
  TakeEmbedded();
  XInterface::Setup();
  TEditorForm* form = EditorForm();
  if (!form) return;
  form->BuildPages();
  // Bound from the start, so that parameters set before the first open
  // (the embedding functions) reach the part's patch, not the template.
  form->BindPatch(form->Patch);
  // Height is the page panel plus the form's lowest cursor position plus a margin of 3.
  XInterface::Rect.bottom =
      int16_t((form->PagePanel ? form->PagePanel->Height : 0) + form->CursorBottom + 3);
  if (EditorProgramHooks.ServerMode) {
    // Server-mode windows carry their instance in the caption and ask before closing.
    form->SetCaption(form->Caption() + " [Instance #" + Instance + "]");
    form->CloseQuestion = "Do you really want to close this instance?";
  }
}

void XEditor::ShowAt(int32_t x, int32_t y, bool mainWindow) {
  Setup();
  XInterface::ShowAt(x, y, mainWindow);
}

int32_t XEditor::GetRect(Reduced::ERect** rect) {
  static_assert(sizeof(Reduced::ERect) == sizeof(XEditorRect));
  // The two rect types are asserted to be the same size; the pointer gives the caller direct
  // access to XInterface::Rect. Always returns 1.
  if (rect) *rect = reinterpret_cast<Reduced::ERect*>(&(this->XInterface::Rect));
  return 1;
}

void XEditor::SetEditorRect(const Reduced::ERect& rect) {
  XInterface::Rect = XEditorRect{rect.top, rect.left, rect.bottom, rect.right};
}

void XEditor::ShowModified() {
  if (TEditorForm* form = EditorForm()) form->ShowModified();
}

void XEditor::SelectPart(int32_t n) {
  CurrentPart = n;
  // Rebinds the controls to the form's Patch so they show current values.
  if (TEditorForm* form = EditorForm()) form->BindPatch(form->Patch);
}

void XEditor::InitPart(int32_t n, const std::string& fileName) {
  TEditorForm* form = EditorForm();
  if (form && Synth) form->InitPart(Synth->Part(n), fileName);
}

void XEditor::LoadPatchFile(int32_t n, const std::string& fileName, bool randomizer, bool refresh) {
  TEditorForm* form = EditorForm();
  if (form && Synth) form->LoadPatchFile(Synth->Part(n), fileName, randomizer, refresh);
}

void XEditor::LoadSampleFile(int32_t n, int32_t oscillator, const std::string& fileName) {
  TEditorForm* form = EditorForm();
  if (form && Synth) form->LoadSampleFile(Synth->Part(n), oscillator, fileName);
}

void XEditor::EditorHook() {
  if (TEditorForm* form = EditorForm()) form->EditorHook();
}

XEngineEditor* CreateEditor(XSynthesizer* effect) { return new XEditor(effect); }

// ---------------------------------------------------------------- unit

namespace {

// The parameter records pass the patch as an untyped pointer; these accessors cast it back to
// XPatch.
int32_t PatchOversample(const void* data) { return int32_t(static_cast<const XPatch*>(data)->Oversample); }
float PatchRandomizeDepth(const void* data) { return static_cast<const XPatch*>(data)->Randomizator; }
std::vector<std::string>* PatchRandomRanges(void* data) {
  auto* patch = static_cast<XPatch*>(data);
  // A patch without strings has no randomizer ranges, so null is returned.
  return patch->Strings ? &patch->Strings->Randomizer : nullptr;
}

}  // namespace

void EditorUnitInit() {
  Randomizer = true;
  ScaleTypeDefault = TScaleType::SampleRate;
  // The filter is extended once, also when this runs again.
  const std::string common = "*.nv|";
  const std::string own = "Morlix Patch Files (*.mx)";
  // Inserts the .mx entry after the first "*.nv|"; the second find skips the edit once it is
  // present, so repeated calls leave the filter unchanged.
  const std::string::size_type at = PatchFilter.find(common);
  if (at != std::string::npos && PatchFilter.find(own) == std::string::npos)
    PatchFilter.replace(at, common.size(), "*.nv|Morlix Patch Files (*.mx)|*.mx|");
  ParamRecordHooks.OversampleExponent = PatchOversample;
  ParamRecordHooks.RandomizeDepth = PatchRandomizeDepth;
  ParamRecordHooks.RandomRanges = PatchRandomRanges;
  ParamRecordHooks.ScaleToRealSampleBase = ScaleToRealSampleBase;
  ParamRecordHooks.ScaleToOversampleBase = ScaleToOversampleBase;
  FontFitCheck = FitEditorFonts;
}

namespace {

// The editor's pages on a form of their own, with no engine and no window,
// each control showing the widest text it can show.
class TProbePages {
 public:
  // Editor is declared before Form, so it is built first and outlives the form that points at it.
  TProbePages() : Editor(nullptr), Form(nullptr, nullptr) {
    Form.EditorObject = &Editor;
    Form.BuildPages();
    ForEachRoot([](TWinControl& root) { ShowWidestTexts(root); });
  }
  template <typename F>
  void ForEachRoot(F f) {
    if (Form.PagePanel) f(*Form.PagePanel);
    // Visits the page panel and the boxes of pages 0..3; the browser page is not measured.
    for (int32_t p = OscPage; p <= ModPage; ++p)
      if (Form.PageBoxes[size_t(p)]) f(*Form.PageBoxes[size_t(p)]);
  }

 private:
  XInterface Editor;
  TEditorForm Form;
};

}  // namespace

std::vector<TTextMisfit> EditorTextMisfits() {
  TProbePages pages;
  std::vector<TTextMisfit> all;
  pages.ForEachRoot([&all](TWinControl& root) {
    for (TTextMisfit m : TextMisfits(root)) {
      // Only texts drawn in the settings' font sizes are kept, since only those the sizes can fix.
      if (!FollowsFontSizes(m, FontSize, EditFontSize)) continue;
      m.Control = m.Into = nullptr;  // gone with the pages
      all.push_back(m);
    }
  });
  return all;
}

void FitEditorFonts(int32_t& fontSize, int32_t& editFontSize) {
  // The builds read the sizes from the settings; they get theirs back on
  // every path.
  struct TKeepSizes {
    // Captures the current sizes when the struct is built and restores them when it leaves scope.
    int32_t Font = FontSize, Edit = EditFontSize;
    ~TKeepSizes() {
      FontSize = Font;
      EditFontSize = Edit;
    }
  } keep;
  // Each round cuts by what the worst text needs and builds again: bold
  // looks and the combos' smaller font follow the sizes, so the new build
  // is measured too.
  for (int round = 0; round < 16; ++round) {
    FontSize = fontSize;
    EditFontSize = editFontSize;
    TProbePages pages;
    TFontCuts cuts;
    pages.ForEachRoot([&cuts](TWinControl& root) {
      std::vector<TTextMisfit> misfits = TextMisfits(root);
      std::erase_if(misfits, [](const TTextMisfit& m) { return !FollowsFontSizes(m, FontSize, EditFontSize); });
      const TFontCuts c = FontCutsFor(root, misfits, MinFontSize);
      cuts.Font = std::max(cuts.Font, c.Font);
      cuts.Edit = std::max(cuts.Edit, c.Edit);
    });
    // Sizes never go below MinFontSize; e.g. 12 with a cut of 2 gives 10, and a round that cuts
    // nothing ends the loop.
    const int32_t font = std::max(MinFontSize, fontSize - cuts.Font);
    const int32_t edit = std::max(MinFontSize, editFontSize - cuts.Edit);
    if (font == fontSize && edit == editFontSize) break;
    fontSize = font;
    editFontSize = edit;
  }
}
