#include "editor/EditorUnit.h"

// ---------------------------------------------------------------- page button

XPageButton::XPageButton(TComponent* owner, TEditorForm* form, int32_t pageIndex)
    : XButton(owner), PageIndex(pageIndex), EditorForm(form) {}

void XPageButton::Click() { XButton::Click(); }

// ---------------------------------------------------------------- form

TEditorForm::TEditorForm(TComponent* owner, XSynthesizer* engine)
    : TInterfaceForm(owner), Synth(engine) {}

TEditorForm::~TEditorForm() = default;

void TEditorForm::Lock() {
  if (Synth) Synth->Lock();
}

void TEditorForm::Unlock() {
  if (Synth) Synth->Unlock();
}

void TEditorForm::BindPatch(XPatch* patch) { Patch = patch; }
void TEditorForm::InitPart(XMulti*, const std::string&) {}
void TEditorForm::LoadPatchFile(XMulti*, const std::string&, bool, bool) {}
void TEditorForm::LoadSampleFile(XMulti*, int32_t, const std::string&) {}
bool TEditorForm::QuerySavePatch(TComponent*) { return true; }
void TEditorForm::ShowModified() {}
void TEditorForm::SelectPage(XPageButton*) {}
void TEditorForm::ShowSampleNames() {}
void TEditorForm::RandomizePatch(bool) {}
void TEditorForm::InitClick(TComponent*) {}
void TEditorForm::LoadClick(TComponent*) {}
void TEditorForm::SaveClick(TComponent*) {}
void TEditorForm::OscClick(TComponent*) {}
void TEditorForm::PatchSectionClick(TComponent*) {}

void TEditorForm::ControlAdded(TComponent* control, int32_t flag) {
  TInterfaceForm::ControlAdded(control, flag);
}

void TEditorForm::RegisterParam(std::string& key, uint8_t group, const std::string& caption,
                                TComponent* control, bool isSection) {
  TInterfaceForm::RegisterParam(key, group, caption, control, isSection);
}

void TEditorForm::WindowKeyDown(uint16_t& key, TShiftState shift) {
  TInterfaceForm::WindowKeyDown(key, shift);
}

void TEditorForm::WindowKeyUp(uint16_t& key, TShiftState shift) {
  TInterfaceForm::WindowKeyUp(key, shift);
}

// ---------------------------------------------------------------- editor object

XEditor::XEditor(XSynthesizer* effect) : XEngineEditor(effect), XInterface(nullptr), Synth(effect) {}

XEditor::~XEditor() = default;

XEngineEditor* CreateEditor(XSynthesizer* effect) { return new XEditor(effect); }

void EditorUnitInit() {}
