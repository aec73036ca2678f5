// Shared stand-ins of the toolkit's form and editor tests: an effect with a
// name and a modal flag, and an editor object that makes a plain form.
#pragma once

#include <string>

#include "toolkit/InterfaceForm.h"
#include "toolkit/InterfaceUnit.h"

class TTestEffect : public IInterfaceEffect {
 public:
  std::string Name = "Morlix";
  std::string Vendor = "Nurvamont";
  int32_t ModalDialogOpen = 0;
  int32_t ModalSeen = -1;  // the flag while the last modal loop ran
  XInterface* Editor = nullptr;
  std::string InterfaceEffectName() override { return Name; }
  std::string InterfaceVendor() override { return Vendor; }
  void SetModalDialogOpen(int32_t value) override { ModalDialogOpen = value; }
  void SetInterfaceEditor(XInterface* editor) override { Editor = editor; }
};

// An editor object with its form (the descendant's part of the creation).
class TTestInterface : public XInterface {
 public:
  explicit TTestInterface(IInterfaceEffect* effect) : XInterface(effect) {
    Form = new TInterfaceForm(nullptr);
    Form->Name = "EditorForm";
    Form->EditorObject = this;
    Form->Effect = effect;
    Rect.right = int16_t(Form->Width);
    Rect.bottom = int16_t(Form->Height);
  }
  // The descendant's open shows the form at the rectangle's corner.
  int32_t Open(void* parentWindow) override {
    XInterface::Open(parentWindow);
    if (!parentWindow) Form->SetBounds(Rect.left, Rect.top, Form->Width, Form->Height);
    Form->ShowForm();
    Form->Shown = true;
    return 1;
  }
};

// Test support (InterfaceTestSupport.cpp): a fresh configuration file name
// in a new folder, set as the toolkit's InterfaceIniPath.
std::string UseTestIniPath(const std::string& folder);
std::string ReadWholeFile(const std::string& name);
void WriteWholeFile(const std::string& name, const std::string& text);
