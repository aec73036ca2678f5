// Placeholder: the operations of the form base that act on the parameter
// binders.
#include "toolkit/InterfaceForm.h"
#include "toolkit/InterfaceUnit.h"

void TInterfaceForm::RunKnobOperation(PKnobOperation op) {
  // A null op does nothing. KnobScroll with a Value from 1 to KnobCount releases and reassigns
  // that knob in the current bank, BankIndex modulo KnobBankCount.
  if (!op) return;
  if (op->Kind == KnobScroll) {
    const uint8_t bank = BankIndex() % KnobBankCount;
    if (op->Value >= 1 && op->Value <= KnobCount) {
      ReleaseExternalKnob(bank, op->Value);
      AssignExternalKnob(bank, op->Value, 0);
    }
  } else if (op->Kind == KnobMidiData) {
    // Value is unpacked low byte first, so 0x030201 gives the bytes 1, 2 and 3.
    const uint8_t m[3] = {uint8_t(op->Value), uint8_t(op->Value >> 8), uint8_t(op->Value >> 16)};
    ExternalControlData(m);
  }
}
void TInterfaceForm::ExternalTarget(TComponent*, int32_t, int32_t) {}
void TInterfaceForm::CloseDropDown() {}
void TInterfaceForm::ExternalFocusMessage(TComponent* control) { SelectExternalTarget(control); }
void TInterfaceForm::CheckPending() {}
void TInterfaceForm::SetActiveSlider(XSlider*) {}
void TInterfaceForm::FocusParam() {}
// Hidden through IParam with the form's RandomizerShown, so the param decides what a randomizer
// hide means.
void TInterfaceForm::HideParamAtCreation(TControl*, IParam* param) { param->SetVisible(false, RandomizerShown); }
void TInterfaceForm::MakeSectionTwin(XSection*) {}
// A null control counts as 0 high and 0 wide.
int32_t LastControlHeight(TControl* c) { return c ? c->Height : 0; }
int32_t LastControlWidth(TControl* c) { return c ? c->Width : 0; }
TControl* TInterfaceForm::AddClone(const std::string&) { return nullptr; }
