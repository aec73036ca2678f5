// Knob operations and the external MIDI controller of TInterfaceForm.
//
// Controller protocol (control changes; the status byte is not examined):
//   0..31   endless knobs, relative: value 1..39 turns up by that many
//           steps, 40..127 turns down by 128 - value.  Knob = number mod 8
//           + 1, row (target slot) = number div 8.  The first message after
//           a pause longer than KnobSensitivity only opens a gesture.
//   32..39  knob push buttons (knob = number - 31): 127 pressed, 0 released;
//           a press and release without turning moves the knob to its next
//           candidate (previous with shift); turning a held knob scrolls
//           its candidates.
//   40..    function keys: modes, fine steps, acceleration, smoothing and
//           the lock that turns them into a numeric keypad (LockedKey).
// Messages arrive through the ring (KnobRing.h) and are run by the knob
// timer on the GUI thread.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "toolkit/EditorSettings.h"
#include "toolkit/InterfaceForm.h"
#include "toolkit/InterfaceUnit.h"
#include "toolkit/MsgBoxUnit.h"
#include "toolkit/ParamBinders.h"

// Turns controller messages from an external MIDI device into actions on the form's controls.
// QueueMidiData packs each message into the knob ring, and the knob timer drains that ring on the
// GUI thread. ExternalControlData then sends each message by controller number to a knob turn, a
// knob push button, a function key or, while locked, the keypad of LockedKey. A knob turn reaches
// one of the controls that AssignExternalKnob has put into KnobTargets, and ExternalTarget handles
// it according to the control's type. The mode flags set by the function keys (list, context,
// edit, shift, lock, range, step) and the per-number GestureStart flags are state shared by all of
// these paths.
float KnobSmoothing = 0.0f;
// Multiplier of the slider step when no fixed step is set; a shifted function key 64..67 sets it
// to 1..4.
float KnobAcceleration = 1.0f;
// Indexed by function key number minus 56; the chosen value is the share of the old slider value
// kept by each step, so 0 means no smoothing.
const float SmoothingTable[4] = {0.0f, 0.2f, 0.5f, 0.8f};

// ---------------------------------------------------------------- ring

void TInterfaceForm::QueueKnobOperation(TKnobKind kind, int32_t value, TComponent* target,
                                        int32_t dataLength, const void* data) {
  KnobRing.Push(kind, value, target, dataLength, data);  // a full ring drops it
}

void TInterfaceForm::QueueMidiData(const uint8_t* message) {
  if (!message) return;
  // Four bytes are read, so the caller must supply four; byte 0 lands in the low byte, e.g. B0 05
  // 03 00 packs to 0x000305B0, and KnobMidiData later unpacks bytes 0..2 from it again.
  const int32_t packed = int32_t(uint32_t(message[0]) | (uint32_t(message[1]) << 8) |
                                 (uint32_t(message[2]) << 16) | (uint32_t(message[3]) << 24));
  QueueKnobOperation(KnobMidiData, packed, nullptr, 0, nullptr);
}

// Builds the operation on the stack and runs it at once, without the ring, so it must be called on
// the GUI thread.
void TInterfaceForm::RunKnobOperationNow(TKnobKind kind, int32_t value, TComponent* target,
                                         int32_t dataLength, const void* data) {
  TKnobOperation op;
  FillKnobOperation(op, kind, value, target, dataLength, data);
  RunKnobOperation(&op);
}

void TInterfaceForm::StartKnobTimer() {
  // The timer is made only once, and only when ModMatrix is 1 or more; that value becomes its
  // interval.
  if (ModMatrix < 1 || KnobTimer) return;
  KnobTimer = new TTimer(nullptr);
  KnobTimer->SetInterval(uint32_t(ModMatrix));
  KnobTimer->OnTimer = [this](TComponent*) { KnobTimerTick(); };
  KnobTimer->SetEnabled(true);
}

// The timer edge: an error of an operation (the rest of the ring is dropped
// with it) must not reach the window system's main loop; it is shown in an
// error box from a later pass of the loop.
void TInterfaceForm::KnobTimerTick() {
  // Ticks during Building or Destroying do nothing, so queued operations wait in the ring for a
  // later tick.
  if (Building || Destroying) return;
  try {
    ProcessKnobOperations();
  } catch (const std::exception& e) {
    // The text is copied because the exception object ends with the catch block, before the posted
    // call runs.
    const std::string message = e.what();
    Platform().PostToGuiThread([message] { ShowError(message); });
  }
}

void TInterfaceForm::ProcessKnobOperations() {
  KnobRing.Drain([this](TKnobOperation& op) { RunKnobOperation(&op); });
}

// ---------------------------------------------------------------- decoding

void TInterfaceForm::ExternalControlData(const uint8_t* midi) {
  // A data byte of 0x80 or more is no MIDI data: the message is dropped.
  if (!midi || midi[1] >= 0x80 || midi[2] >= 0x80) return;
  // midi[0], the status byte, is never read, so any channel and message type is accepted.
  const int32_t number = midi[1];
  const int32_t value = midi[2];
  const bool shift = ExtShift;
  if (number < 32) {
    KnobControllerMessage(number, value, shift);
  } else if (number < 40) {
    // Only a release (value 0) after a press without a turn steps the candidate; any other value
    // counts as released too, but without a step.
    if (value == 0 && ExtKnobPressed && !ExtKnobTurned)
      StepExternalKnob(BankIndex(), number - 31, shift ? -1 : 1);
    ExtKnobPressed = value == 127;
    ExtKnobTurned = false;
  } else if (ExternalLocked) {
    // LockedKey receives the key relative to 40 and adds 40 back itself.
    LockedKey(number - 40, value);
  } else {
    FunctionKey(number, value, shift);
  }
}

void TInterfaceForm::KnobControllerMessage(int32_t number, int32_t value, bool /*shift*/) {
  const int32_t now = int32_t(Platform().TickCount());
  // The difference is taken in unsigned arithmetic so a wrapping tick counter still gives the
  // right gap, e.g. last 0xFFFFFFF0 and now 0x10 give 32.
  const int32_t gap = int32_t(uint32_t(now) - uint32_t(LastKnobTime[size_t(number)]));
  LastKnobTime[size_t(number)] = now;
  // The delta of this opening message is dropped; GestureStart stays set until a handler or the
  // end of this method clears it.
  if (gap > KnobSensitivity) {
    GestureStart[size_t(number)] = true;  // the first message only opens a gesture
    return;
  }
  // While a push button is held, a message closer than ScrollSensitivity to the previous one on
  // the same number is ignored; LastKnobTime has already been updated, so each gap is measured
  // from the message just before.
  if (ExtKnobPressed && gap < ScrollSensitivity) return;
  // Two's-complement style relative value: 3 gives +3, 125 gives -3, 39 gives +39, 40 gives -88,
  // and 0 gives 0.
  const int32_t delta = value < 40 ? value : value - 128;
  // For example, number 13 gives knob 6 and row 1; the knob index is 1-based.
  const int32_t knob = number % 8 + 1;
  const int32_t row = number / 8;
  CurrentNumber = knob;
  ExtKnobTurned = true;
  const uint8_t bank = BankIndex();
  if (ExtKnobPressed) {
    // StepExternalKnob uses only the sign of delta, so each accepted message moves one candidate,
    // however large the turn.
    StepExternalKnob(bank, knob, delta);
    return;
  }
  TComponent* target = KnobTargets[bank % KnobBankCount][size_t(knob)][size_t(row)];
  if (!target) return;
  ExternalTarget(target, number, delta);
  // Clearing here makes one-shot actions (right click, double click) run only on the first counted
  // message of a gesture.
  GestureStart[size_t(number)] = false;
}

void TInterfaceForm::FunctionKey(int32_t number, int32_t value, bool shift) {
  const bool pressed = value == 127;
  if (number >= 56 && number <= 59) {
    if (shift) KnobSmoothing = SmoothingTable[number - 56];
  } else if (number == 60) {
    ExtContextMode = pressed;
  } else if (number == 61) {
    // Unshifted key 61 holds list mode; both its press and its release close any open drop-down
    // list first.
    if (!shift) {
      ExtListMode = pressed;
      CloseDropDown();
    } else if (pressed) {
      ExtExtendedRange = !ExtExtendedRange;
    }
  } else if (number == 62) {
    if (!shift)
      ExtEditMode = pressed;
    else if (pressed)
      ExternalLocked = !ExternalLocked;
  } else if (number == 63) {
    ExtShift = pressed;
  } else if (number >= 64 && number <= 67) {
    // A shifted key sets acceleration 1..4; in edit mode it sets a fixed step; otherwise it sets
    // the resolution and clears the fixed step, e.g. an unshifted key 66 outside edit mode gives
    // resolution 0.01.
    static const float Steps[4] = {1.0f, 0.1f, 0.01f, 0.001f};
    if (shift) {
      KnobAcceleration = float(number - 63);
    } else if (ExtEditMode) {
      ExtFixedStep = Steps[number - 64];
    } else {
      ExtFixedStep = 0;
      ExtResolution = Steps[number - 64];
    }
  }
}

void TInterfaceForm::LockedKey(int32_t key, int32_t value) {
  const bool shift = ExtShift;
  const int32_t number = key + 40;
  auto send = [this](uint16_t code, TShiftState state) { ExternalKeyCode(code, state); };
  // Keys 40..45 give '1'..'6', or 'A'..'F' with shift, and together with 46..49 they form a
  // hexadecimal keypad; a key code is sent for every message of these numbers, whatever its value.
  if (number >= 40 && number <= 45) {
    send(shift ? uint16_t('A' + (number - 40)) : uint16_t('1' + (number - 40)), 0);
  } else if (number >= 46 && number <= 48) {
    send(uint16_t('7' + (number - 46)), 0);
  } else if (number == 49) {
    send(uint16_t('0'), 0);
  } else if (number == 50) {
    send(shift ? VK_MULTIPLY : VK_DECIMAL, 0);
  } else if (number == 51) {
    send(shift ? VK_DIVIDE : VK_SUBTRACT, 0);
  } else if (number == 52) {
    send(shift ? VK_DELETE : VK_BACK, 0);
  } else if (number == 53) {
    send(shift ? VK_HOME : VK_LEFT, 0);
  } else if (number == 54) {
    send(shift ? VK_END : VK_RIGHT, 0);
  } else if (number == 55 || number == 59 || number == 67) {
    send(VK_RETURN, 0);
    if (!shift) ExternalLocked = RefreshLocked;  // a lock of LockRefresh stays
  } else if (number == 56 || number == 64) {
    send(shift ? VK_PRIOR : VK_UP, 0);
  } else if (number == 57 || number == 65) {
    send(VK_TAB, 0);
  } else if (number == 58 || number == 66) {
    send(shift ? VK_NEXT : VK_DOWN, 0);
  } else if (number == 60) {
    // Keys 60, 61 and 63 keep their mode meaning while locked, and key 62 unlocks only when
    // shifted.
    ExtContextMode = value == 127;
  } else if (number == 61) {
    ExtListMode = value == 127;
  } else if (number == 62) {
    if (shift && value == 127) ExternalLocked = !ExternalLocked;
  } else if (number == 63) {
    ExtShift = value == 127;
  }
}

// ---------------------------------------------------------------- targets

void TInterfaceForm::AssignExternalKnob(int32_t bank, int32_t knob, int32_t minTop) {
  if (bank < 0 || bank >= KnobBankCount || knob < 1 || knob > KnobCount) return;
  std::vector<TComponent*>* list = KnobCandidates[size_t(bank)][size_t(knob)];
  // Without candidates, the knob's targets are left as they were.
  if (!list || list->empty()) return;
  const int32_t count = int32_t(list->size());
  int32_t& index = KnobIndex[size_t(bank)][size_t(knob)];
  if (index < 0 || index >= count) index = 0;
  // A candidate qualifies when it is a visible IParam; when useMinTop is set and minTop is not 0,
  // its top must also be at least minTop.
  auto qualifies = [&](int32_t i, bool useMinTop) {
    auto* p = dynamic_cast<IParam*>((*list)[size_t(i)]);
    return p && p->GetVisible() && (!useMinTop || minTop == 0 || p->GetTop() >= minTop);
  };
  int32_t found = 0;
  // Counts at most four qualifying candidates, starting at index and wrapping over the whole list.
  for (int32_t n = 0, i = index; n < count && found < 4; ++n, i = (i + 1) % count)
    if (qualifies(i, true)) ++found;
  // When four qualify, the slots fill from index on; otherwise they fill from the start of the
  // list, e.g. with three visible candidates slot 0 always gets the first of them.
  int32_t running = found == 4 ? index : 0;
  bool hit = false;
  auto& targets = KnobTargets[size_t(bank)][size_t(knob)];
  for (int32_t slot = 0; slot < 4; ++slot) {
    int32_t chosen = -1;
    for (int32_t n = 0; n < count; ++n) {
      const int32_t i = (running + n) % count;
      // Only slot 0 applies minTop; once it is filled, later slots need only a visible IParam.
      if (qualifies(i, !hit)) {
        chosen = i;
        break;
      }
    }
    if (chosen < 0) break;  // nothing qualifies: the remaining slots keep their contents
    hit = true;
    TComponent* c = (*list)[size_t(chosen)];
    if (auto* p = dynamic_cast<IParam*>(c)) p->IncludeExternal(KnobExternal);
    targets[size_t(slot)] = c;
    if (slot == 0) index = chosen;
    // Each search starts after the last chosen candidate and wraps, so with fewer than four
    // qualifying candidates the same control fills several slots; a single visible candidate fills
    // all four.
    running = (chosen + 1) % count;
  }
}

void TInterfaceForm::ReleaseExternalKnob(int32_t bank, int32_t knob) {
  if (bank < 0 || bank >= KnobBankCount || knob < 1 || knob > KnobCount) return;
  // Targets are only excluded and are not cleared; AssignExternalKnob overwrites the slots it
  // fills.
  for (TComponent* c : KnobTargets[size_t(bank)][size_t(knob)])
    if (auto* p = dynamic_cast<IParam*>(c)) p->ExcludeExternal(KnobExternal);
}

// The first visible candidate from index + step on (step +1 or -1),
// wrapping; index itself when none is visible or there is no list.
int32_t TInterfaceForm::VisibleCandidate(int32_t bank, int32_t knob, int32_t index, int32_t step) {
  if (bank < 0 || bank >= KnobBankCount || knob < 1 || knob > KnobCount) return index;
  std::vector<TComponent*>* list = KnobCandidates[size_t(bank)][size_t(knob)];
  if (!list || list->empty()) return index;
  const int32_t count = int32_t(list->size());
  for (int32_t n = 1; n <= count; ++n) {
    // The double modulo keeps negative steps in range, e.g. count 5, index 0, step -1 gives 4; the
    // last pass, n = count, checks index itself.
    const int32_t i = ((index + step * n) % count + count) % count;
    auto* p = dynamic_cast<IParam*>((*list)[size_t(i)]);
    if (p && p->GetVisible()) return i;
  }
  return index;
}

int32_t TInterfaceForm::NextExternalCandidate(int32_t bank, int32_t knob, int32_t index) {
  return VisibleCandidate(bank, knob, index, 1);
}

int32_t TInterfaceForm::PrevExternalCandidate(int32_t bank, int32_t knob, int32_t index) {
  return VisibleCandidate(bank, knob, index, -1);
}

void TInterfaceForm::StepExternalKnob(int32_t bank, int32_t knob, int32_t direction) {
  if (bank < 0 || bank >= KnobBankCount || knob < 1 || knob > KnobCount) return;
  int32_t& index = KnobIndex[size_t(bank)][size_t(knob)];
  // After the index moves, KnobScroll releases the knob's targets and assigns them again from the
  // new index in the current bank.
  index = direction > 0 ? NextExternalCandidate(bank, knob, index)
                        : PrevExternalCandidate(bank, knob, index);
  RunKnobOperationNow(KnobScroll, knob, nullptr, 0, nullptr);
}

void TInterfaceForm::SelectExternalTarget(TComponent* control) {
  const uint8_t bank = BankIndex() % KnobBankCount;
  // Searches knobs 1..8 of the current bank; only the first knob whose list holds the control is
  // moved to it and reassigned.
  for (int32_t knob = 1; knob <= 8; ++knob) {
    std::vector<TComponent*>* list = KnobCandidates[bank][size_t(knob)];
    if (!list) continue;
    auto it = std::find(list->begin(), list->end(), control);
    if (it == list->end()) continue;
    KnobIndex[bank][size_t(knob)] = int32_t(it - list->begin());
    RunKnobOperationNow(KnobScroll, knob, nullptr, 0, nullptr);
    return;
  }
}

// ---------------------------------------------------------------- operations

void TInterfaceForm::RunKnobOperation(PKnobOperation op) {
  if (!op) return;
  // The combo, its box and its list are found only for a combo target; for any other target they
  // are null, so the list operations do nothing.
  auto* combo = dynamic_cast<XParamCombo*>(op->Target);
  XCombo* box = combo ? combo->Combo : nullptr;
  XListBox* list = box ? box->List : nullptr;
  switch (op->Kind) {
    case KnobChoose:
      if (list && list->IsOpen()) list->Choose();
      break;
    case KnobListBox:
      if (list && list->IsOpen() && list->Count() > 0)
        list->SetItemIndex(std::clamp(list->ItemIndex + op->Value, 0, list->Count() - 1));
      break;
    case KnobDropDown:
      if (box && !(list && list->IsOpen())) box->DropDown();
      break;
    case KnobScroll: {
      const uint8_t bank = BankIndex() % KnobBankCount;
      // For KnobScroll, Value holds the knob number.
      ReleaseExternalKnob(bank, op->Value);
      AssignExternalKnob(bank, op->Value, 0);
      break;
    }
    case KnobMidiData: {
      // Unpacks status, number and value from the low three bytes packed by QueueMidiData.
      const uint8_t m[3] = {uint8_t(op->Value), uint8_t(op->Value >> 8), uint8_t(op->Value >> 16)};
      ExternalControlData(m);
      break;
    }
    default:
      break;  // KnobNone, KnobButton, KnobPatch, KnobColumn, KnobProgram, KnobSysex
  }
}

void TInterfaceForm::ExternalTarget(TComponent* target, int32_t number, int32_t delta) {
  if (auto* button = dynamic_cast<XParamButton*>(target))
    ExternalButton(button, number, delta);
  else if (auto* combo = dynamic_cast<XParamCombo*>(target))
    ExternalCombo(combo, number, delta);
  else if (auto* slider = dynamic_cast<XParamSlider*>(target))
    ExternalSlider(slider, number, delta);
  else if (auto* browse = dynamic_cast<XBrowseButton*>(target))
    ExternalBrowse(browse, number, delta);
}

void TInterfaceForm::ExternalButton(XParamButton* button, int32_t number, int32_t delta) {
  if (ExternalLocked || !button) return;
  GestureStart[size_t(number)] = false;
  // Value 0 gives delta 0 and so switches on.
  button->SetValue(delta >= 0);  // turning up switches on, down off
}

void TInterfaceForm::ExternalBrowse(XBrowseButton* button, int32_t number, int32_t /*delta*/) {
  if (ExternalLocked || !button) return;
  GestureStart[size_t(number)] = false;
  RunKnobOperationNow(KnobPatch, CurrentNumber, button, 0, nullptr);
}

void TInterfaceForm::ExternalCombo(XParamCombo* combo, int32_t number, int32_t delta) {
  if (ExternalLocked || !combo || !combo->Combo) return;
  const bool gesture = GestureStart[size_t(number)];
  XCombo* box = combo->Combo;
  if (ExtListMode) {
    ComboListMode(combo, number, delta, gesture);
  } else if (ExtContextMode) {
    // The right click and the double click below fire only while GestureStart is set, i.e. once
    // per gesture.
    if (gesture) combo->ResetMouseDown(box, TMouseButton::mbRight, ssRight, 0, 0);
  } else if (ExtEditMode) {
    if (gesture) box->DblClick();
  } else {
    if (gesture) {
      combo->PushHistory();
      GestureStart[size_t(number)] = false;
    }
    const int32_t count = int32_t(box->Items.size());
    if (count == 0) return;
    // The new item index is clamped, e.g. item 1 of 4 with delta 5 gives item 3.
    combo->SetItemIndex(std::clamp(box->ItemIndex + delta, 0, count - 1));
  }
}

void TInterfaceForm::ComboListMode(XParamCombo* combo, int32_t number, int32_t delta, bool gesture) {
  // The open list was closed by the user meanwhile: no combo holds it.
  if (DropDownCombo && !(DropDownCombo->Combo && DropDownCombo->Combo->List &&
                         DropDownCombo->Combo->List->IsOpen()))
    DropDownCombo = nullptr;
  // Turning another combo while a list is open only closes that list; DropDownCombo is then null,
  // so the next counted message opens this combo's list.
  if (DropDownCombo && DropDownCombo != combo) {
    CloseDropDown();
    return;
  }
  if (gesture) {
    combo->PushHistory();
    GestureStart[size_t(number)] = false;
  }
  // The first counted turn opens the list, and later turns move its highlighted item by delta.
  if (DropDownCombo == combo) {
    RunKnobOperationNow(KnobListBox, delta, combo, 0, nullptr);
  } else {
    DropDownCombo = combo;
    RunKnobOperationNow(KnobDropDown, 0, combo, 0, nullptr);
  }
}

void TInterfaceForm::CloseDropDown() {
  if (!DropDownCombo) return;
  XParamCombo* combo = DropDownCombo;
  // DropDownCombo is cleared before KnobChoose runs, and KnobChoose takes the item only if the
  // list is still open.
  DropDownCombo = nullptr;
  RunKnobOperationNow(KnobChoose, 0, combo, 0, nullptr);
}

void TInterfaceForm::ExternalSlider(XParamSlider* slider, int32_t number, int32_t delta) {
  if (!slider || !slider->Slider) return;
  if (ExternalLocked) {
    // A left-button press and release on the form: no value changes.
    MouseDown(TMouseButton::mbLeft, 0, 0, 0);
    MouseUp(TMouseButton::mbLeft, 0, 0, 0);
    return;
  }
  const bool gesture = GestureStart[size_t(number)];
  XSlider* control = slider->Slider;
  SetActiveSlider(control);
  if (ExtListMode) {
    // List mode gives a right click with Alt, context mode a plain right click; both happen once
    // per gesture.
    if (gesture) slider->ResetMouseDown(control, TMouseButton::mbRight, ssRight | ssAlt, 0, 0);
    return;
  }
  if (ExtContextMode) {
    if (gesture) slider->ResetMouseDown(control, TMouseButton::mbRight, ssRight, 0, 0);
    return;
  }
  if (ExtEditMode) {
    if (gesture) control->DblClick();
    return;
  }
  if (gesture) {
    slider->PushHistory();
    GestureStart[size_t(number)] = false;
  }
  const bool extended = ExtExtendedRange;
  float lo = float(extended ? slider->ExtMin() : slider->Min());
  float hi = float(extended ? slider->ExtMax() : slider->Max());
  // The bounds are ordered so that the clamp below also works for an inverted range.
  if (lo > hi) std::swap(lo, hi);
  const float value = slider->Value;
  float target;
  // A fixed step moves by delta times the step, e.g. delta 3 and step 0.1 move by 0.3.
  if (ExtFixedStep != 0) {
    target = value + float(delta) * ExtFixedStep;
  } else {
    const float c = slider->CurveFactor(extended, value);
    // The span is always Max - Min, even in extended range; e.g. Min 0, Max 1024, delta 2, curve
    // factor 1, acceleration 1 and resolution 1 move by 2.
    target = value + float(slider->Max() - slider->Min()) * float(delta) * c * KnobAcceleration / 1024.0f *
                         ExtResolution;
  }
  // Smoothing blends the old value with the target, e.g. smoothing 0.5, value 10 and target 20
  // give 15.
  float next = value * KnobSmoothing + (1 - KnobSmoothing) * target;
  if (lo > next)
    next = lo;
  else if (hi < next)
    next = hi;
  slider->SetValue(next, false, true, 0);
  slider->Store();
}
