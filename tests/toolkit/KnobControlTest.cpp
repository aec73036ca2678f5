// The knob ring and the external controller decoding, headless: ring
// capacity, the drain, a producer thread against the draining timer (also
// built under ThreadSanitizer), the controller table and the candidate
// fill order.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/HeadlessPlatform.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/InterfaceForm.h"

namespace {

// Casts the platform from PlatformInit(false) to the headless one, whose clock the tests advance
// by hand.
THeadlessPlatform& Headless() { return static_cast<THeadlessPlatform&>(PlatformInit(false)); }

// Records what the decoding hands on.
class TKnobForm : public TInterfaceForm {
 public:
  TKnobForm() : TInterfaceForm(nullptr) {}
  struct TTurn {
    TComponent* Target;
    int32_t Number, Delta;
  };
  // One entry per ExternalTarget call: the controller number and its decoded step.
  std::vector<TTurn> Turns;
  // Each key code is paired with the ExtShift state at the moment the key arrived.
  std::vector<std::pair<uint16_t, bool>> Keys;
  std::vector<TKnobOperation> Ran;
  // When set, the operation with value 13 throws before it is recorded, so it never appears in
  // Ran.
  bool Throw = false;

  void ExternalTarget(TComponent* target, int32_t number, int32_t delta) override {
    Turns.push_back({target, number, delta});
  }
  void ExternalKeyCode(uint16_t key, TShiftState) override { Keys.push_back({key, ExtShift}); }
  // Records a copy of the operation, then lets the base run it.
  void RunKnobOperation(PKnobOperation op) override {
    if (Throw && op->Value == 13) throw std::runtime_error("knob");
    Ran.push_back(*op);
    TInterfaceForm::RunKnobOperation(op);
  }
  // Sends a three-byte control change with status 0xB0; uint8_t keeps a value such as 200 as a
  // data byte of 0x80 or more.
  void Cc(int32_t number, int32_t value) {
    const uint8_t m[3] = {0xB0, uint8_t(number), uint8_t(value)};
    ExternalControlData(m);
  }
};

// A visible candidate control (section headings carry IParam).
XSection* Candidate(TInterfaceForm& form, int top, bool visible = true) {
  // Tests use Top for the MinTop filter and Visible for candidate skipping.
  auto* s = new XSection(&form);
  s->SetParent(&form);
  s->Top = top;
  s->Visible = visible;
  return s;
}

// 255 pushes succeed and the 256th fails; Drain hands operations out oldest first and leaves the
// ring empty, after which pushing works again.
TEST(KnobRing, HoldsAtMost255) {
  auto ring = std::make_unique<TKnobRing>();
  for (int i = 0; i < 255; ++i) EXPECT_TRUE(ring->Push(KnobNone, i, nullptr, 0, nullptr)) << i;
  EXPECT_FALSE(ring->Push(KnobNone, 255, nullptr, 0, nullptr));
  EXPECT_EQ(ring->Count(), 255);
  std::vector<int32_t> values;
  ring->Drain([&](TKnobOperation& op) { values.push_back(op.Value); });
  ASSERT_EQ(values.size(), 255u);
  EXPECT_EQ(values.front(), 0);
  EXPECT_EQ(values.back(), 254);
  EXPECT_EQ(ring->Count(), 0);
  EXPECT_TRUE(ring->Push(KnobNone, 1, nullptr, 0, nullptr));
}

TEST(KnobRing, DataIsCopiedAndBoundedAndAnErrorDropsTheRest) {
  Headless();
  TKnobForm form;
  uint8_t bytes[80];
  for (int i = 0; i < 80; ++i) bytes[i] = uint8_t(i);
  // 80 bytes are offered but 64 are kept, copied when queued, as DataLength and Data[63] show.
  form.QueueKnobOperation(KnobSysex, 12, &form, 80, bytes);
  form.QueueKnobOperation(KnobSysex, 13, nullptr, 4, nullptr);
  form.QueueKnobOperation(KnobSysex, 14, nullptr, 0, bytes);
  form.Throw = true;
  // Operation 12 runs, 13 throws out of the drain, and 14 is dropped with the ring instead of
  // waiting for the next drain.
  EXPECT_THROW(form.ProcessKnobOperations(), std::runtime_error);
  ASSERT_EQ(form.Ran.size(), 1u);
  EXPECT_EQ(form.Ran[0].DataLength, 64);
  EXPECT_EQ(form.Ran[0].Data[63], 63);
  EXPECT_EQ(form.Ran[0].Target, &form);
  EXPECT_EQ(form.KnobRing.Count(), 0) << "the rest of the ring is dropped";
  form.ProcessKnobOperations();
  EXPECT_EQ(form.Ran.size(), 1u) << "never run twice";
}

// The timer edge catches the error of an operation and shows it in an
// error box; the ring goes on working.
TEST(KnobRing, AnErrorOnTheTimerIsShownNotPassedOn) {
  THeadlessPlatform& p = Headless();
  // ModMatrix is a global, set before the timer starts and put back to 0 at the end so later tests
  // find it cleared.
  ModMatrix = 2;
  TKnobForm form;
  form.StartKnobTimer();
  form.Throw = true;
  form.QueueKnobOperation(KnobSysex, 13, nullptr, 0, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW({
    p.AdvanceClock(2);
    p.ProcessMessages();
  });
  const std::string err = testing::internal::GetCapturedStderr();
  // The exception's message reaches stderr behind "Error: ".
  EXPECT_NE(err.find("Error: knob"), std::string::npos) << err;
  form.QueueKnobOperation(KnobSysex, 14, nullptr, 0, nullptr);
  // This drain runs on the clock advance alone; Ran holds only 14, because 13 threw before being
  // recorded.
  p.AdvanceClock(2);
  ModMatrix = 0;
  ASSERT_EQ(form.Ran.size(), 1u);
  EXPECT_EQ(form.Ran[0].Value, 14);
}

// A second thread pushes 5000 operations, each carrying its number in four data bytes and retrying
// with a yield while the ring is full; each one must arrive once, in order, with its own payload.
TEST(KnobRing, ProducerThreadAgainstTheDrainingTimer) {
  THeadlessPlatform& p = Headless();
  ModMatrix = 2;
  TKnobForm form;
  form.StartKnobTimer();
  ASSERT_NE(form.KnobTimer, nullptr);
  constexpr int Total = 5000;
  std::atomic<bool> done{false};
  int dropped = 0;
  std::thread producer([&] {
    for (int i = 0; i < Total; ++i) {
      const uint32_t seq = uint32_t(i);
      while (!form.KnobRing.Push(KnobSysex, i, nullptr, 4, &seq)) {
        ++dropped;
        std::this_thread::yield();
      }
    }
    done = true;
  });
  // done is set only after the last push, so once it reads true, an empty ring means everything
  // has been drained.
  while (!done || form.KnobRing.Count() > 0) {
    p.AdvanceClock(2);
    p.ProcessMessages();
  }
  producer.join();
  ModMatrix = 0;
  ASSERT_EQ(form.Ran.size(), size_t(Total));
  for (int i = 0; i < Total; ++i) {
    uint32_t seq = 0;
    std::memcpy(&seq, form.Ran[size_t(i)].Data, 4);
    ASSERT_EQ(form.Ran[size_t(i)].Value, i);
    ASSERT_EQ(seq, uint32_t(i));
  }
}

TEST(KnobRing, MidiDataIsPackedAndDecoded) {
  Headless();
  TKnobForm form;
  const uint8_t message[4] = {0xB0, 63, 127, 0};
  form.QueueMidiData(message);
  form.ProcessKnobOperations();
  ASSERT_EQ(form.Ran.size(), 1u);
  EXPECT_EQ(form.Ran[0].Kind, KnobMidiData);
  // The first three bytes are packed low byte first into Value; controller 63 at 127 is shift, so
  // ExtShift gets set.
  EXPECT_EQ(form.Ran[0].Value, 0xB0 | (63 << 8) | (127 << 16));
  EXPECT_TRUE(form.ExtShift);
}

// Controller 9 reaches the target stored at KnobTargets[0][2][1]; its first message after a long
// pause only opens a gesture.
TEST(ExternalControl, KnobGestureAndRelativeSteps) {
  THeadlessPlatform& p = Headless();
  ResetInterfaceSettings();
  TKnobForm form;
  XSection* target = Candidate(form, 0);
  form.KnobTargets[0][2][1] = target;
  p.Clock = 10000;
  form.Cc(9, 3);  // after a long pause: only opens a gesture
  EXPECT_TRUE(form.Turns.empty());
  EXPECT_TRUE(form.GestureStart[9]);
  struct TCase {
    int32_t Value, Delta;
  } const steps[] = {{3, 3}, {127, -1}, {64, -64}, {39, 39}, {40, -88}, {1, 1}};
  for (const TCase& c : steps) {
    p.Clock += 100;
    form.Cc(9, c.Value);
    ASSERT_FALSE(form.Turns.empty());
    EXPECT_EQ(form.Turns.back().Target, target);
    EXPECT_EQ(form.Turns.back().Number, 9);
    EXPECT_EQ(form.Turns.back().Delta, c.Delta) << c.Value;
  }
  EXPECT_EQ(form.Turns.size(), 6u);
  // The knob that turned becomes CurrentNumber, and the gesture flag clears at its first step.
  EXPECT_EQ(form.CurrentNumber, 2);
  EXPECT_FALSE(form.GestureStart[9]);
  p.Clock += 100;
  form.Cc(9, 200);  // a data byte of 0x80 or more: the message is dropped
  EXPECT_EQ(form.Turns.size(), 6u);
  p.Clock += 100;
  form.Cc(17, 5);  // knob 2, row 2: first message of its own controller
  p.Clock += 100;
  form.Cc(17, 5);  // no target in row 2: ignored
  EXPECT_EQ(form.Turns.size(), 6u);
}

// Turning knob 2 while its button is held scrolls its candidate list instead of turning a control.
// Pressing and releasing without a turn steps once, back if shift is held, and only the current
// target keeps the KnobExternal mark.
TEST(ExternalControl, PressedKnobScrollsItsCandidates) {
  THeadlessPlatform& p = Headless();
  ResetInterfaceSettings();
  TKnobForm form;
  auto* list = new std::vector<TComponent*>{Candidate(form, 0), Candidate(form, 10), Candidate(form, 20),
                                            Candidate(form, 30), Candidate(form, 40)};
  form.KnobCandidates[0][2] = list;
  form.AssignExternalKnob(0, 2, 0);
  EXPECT_EQ(form.KnobTargets[0][2][0], (*list)[0]);
  p.Clock = 5000;
  form.Cc(33, 127);  // knob 2's button held
  EXPECT_TRUE(form.ExtKnobPressed);
  form.Cc(1, 1);  // opens the gesture of controller 1
  p.Clock += 100;
  form.Cc(1, 1);  // turning the held knob scrolls
  EXPECT_TRUE(form.Turns.empty());
  // The turn moves the index from 0 to 1 and makes candidate 1 the target, with no ExternalTarget
  // call.
  EXPECT_EQ(form.KnobIndex[0][2], 1);
  EXPECT_EQ(form.KnobTargets[0][2][0], (*list)[1]);
  form.Cc(33, 0);  // released after turning: no further step
  EXPECT_EQ(form.KnobIndex[0][2], 1);
  form.Cc(33, 127);
  form.Cc(33, 0);  // press and release without turning: next candidate
  EXPECT_EQ(form.KnobIndex[0][2], 2);
  form.ExtShift = true;
  form.Cc(33, 127);
  form.Cc(33, 0);  // with shift: previous
  EXPECT_EQ(form.KnobIndex[0][2], 1);
  auto* marked = dynamic_cast<IParam*>((*list)[1]);
  EXPECT_TRUE(marked->GetExternal().Has(KnobExternal));
  EXPECT_FALSE(dynamic_cast<IParam*>((*list)[0])->GetExternal().Has(KnobExternal))
      << "the old targets lose their mark";
}

// With shift (63) held, 65 raises acceleration from 1 to 2, 57 sets smoothing to 0.2 and 61 turns
// the extended range on; without shift, 60 and 61 switch context and list modes.
TEST(ExternalControl, FunctionKeys) {
  Headless();
  ResetInterfaceSettings();
  KnobAcceleration = 1.0f;
  KnobSmoothing = 0.0f;
  TKnobForm form;
  form.Cc(63, 127);  // shift held
  form.Cc(65, 127);
  EXPECT_FLOAT_EQ(KnobAcceleration, 2.0f);
  form.Cc(57, 127);
  EXPECT_FLOAT_EQ(KnobSmoothing, 0.2f);
  form.Cc(61, 127);
  EXPECT_TRUE(form.ExtExtendedRange);
  form.Cc(61, 0);
  EXPECT_TRUE(form.ExtExtendedRange) << "shift + release does not toggle";
  form.Cc(63, 0);
  EXPECT_FALSE(form.ExtShift);
  form.Cc(62, 127);  // edit mode held
  form.Cc(66, 127);
  // With edit mode (62) held, 66 sets a fixed step of 0.01.
  EXPECT_FLOAT_EQ(form.ExtFixedStep, 0.01f);
  form.Cc(62, 0);
  form.Cc(65, 127);
  // Once edit mode is released, 65 clears the fixed step and sets the resolution to 0.1.
  EXPECT_FLOAT_EQ(form.ExtFixedStep, 0.0f);
  EXPECT_FLOAT_EQ(form.ExtResolution, 0.1f);
  form.Cc(60, 127);
  EXPECT_TRUE(form.ExtContextMode);
  form.Cc(61, 127);
  EXPECT_TRUE(form.ExtListMode);
  form.Cc(57, 127);  // without shift: smoothing unchanged
  EXPECT_FLOAT_EQ(KnobSmoothing, 0.2f);
  // These globals are put back so later tests start from 1 and 0.
  KnobAcceleration = 1.0f;
  KnobSmoothing = 0.0f;
}

// Shift plus 62 locks. While locked, the keypad controllers still reach ExternalKeyCode: 40 gives
// 'A' under shift and '1' without.
TEST(ExternalControl, LockAndKeypad) {
  Headless();
  ResetInterfaceSettings();
  TKnobForm form;
  form.Cc(63, 127);
  form.Cc(62, 127);  // shift + 62 locks
  EXPECT_TRUE(form.ExternalLocked);
  form.Cc(40, 127);  // shift: letter A
  form.Cc(63, 0);
  struct TKey {
    int32_t Number;
    uint16_t Code;
  } const keys[] = {{40, '1'}, {45, '6'}, {46, '7'}, {49, '0'}, {50, VK_DECIMAL}, {51, VK_SUBTRACT},
                    {52, VK_BACK}, {53, VK_LEFT}, {54, VK_RIGHT}, {56, VK_UP}, {57, VK_TAB}, {58, VK_DOWN}};
  for (const TKey& k : keys) form.Cc(k.Number, 127);
  // 'A' plus the twelve keypad keys.
  ASSERT_EQ(form.Keys.size(), 13u);
  EXPECT_EQ(form.Keys[0].first, 'A');
  for (size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(form.Keys[i + 1].first, keys[i].Code) << keys[i].Number;
  EXPECT_TRUE(form.ExternalLocked);
  form.Cc(55, 127);  // Return without shift unlocks
  EXPECT_EQ(form.Keys.back().first, VK_RETURN);
  EXPECT_FALSE(form.ExternalLocked);

  // A lock taken by LockRefresh survives Return and ends only with UnlockRefresh.
  form.LockRefresh();
  form.Cc(55, 127);
  EXPECT_TRUE(form.ExternalLocked) << "a lock of LockRefresh stays";
  form.UnlockRefresh();
  EXPECT_FALSE(form.ExternalLocked);
}

// Hidden candidates are skipped, and the four target slots repeat the visible ones: a, b, a, b.
TEST(ExternalControl, CandidateFillOrder) {
  Headless();
  TKnobForm form;
  XSection* a = Candidate(form, 0);
  XSection* hidden = Candidate(form, 5, false);
  XSection* b = Candidate(form, 10);
  form.KnobCandidates[0][1] = new std::vector<TComponent*>{a, hidden, b};
  form.AssignExternalKnob(0, 1, 0);
  const auto& t = form.KnobTargets[0][1];
  EXPECT_EQ(t[0], a);
  EXPECT_EQ(t[1], b);
  EXPECT_EQ(t[2], a);
  EXPECT_EQ(t[3], b);

  // Five visible candidates from index 2: four found, so the fill starts
  // at the current index; MinTop applies before the first hit only.
  std::vector<XSection*> c;
  for (int i = 0; i < 5; ++i) c.push_back(Candidate(form, i * 10));
  form.KnobCandidates[0][3] = new std::vector<TComponent*>(c.begin(), c.end());
  form.KnobIndex[0][3] = 2;
  form.AssignExternalKnob(0, 3, 0);
  const auto& u = form.KnobTargets[0][3];
  EXPECT_EQ(u[0], c[2]);
  EXPECT_EQ(u[1], c[3]);
  EXPECT_EQ(u[2], c[4]);
  EXPECT_EQ(u[3], c[0]);
  form.KnobIndex[0][3] = 0;
  // Of tops 0 to 40, only c[3] and c[4] reach 25; after c[3] the filter stops applying, so the
  // fill wraps to c[0] and c[1], and the index moves to the first hit, 3.
  form.AssignExternalKnob(0, 3, 25);  // only tops >= 25 qualify: two found, start at 0
  EXPECT_EQ(u[0], c[3]);
  EXPECT_EQ(u[1], c[4]);
  EXPECT_EQ(u[2], c[0]);
  EXPECT_EQ(u[3], c[1]);
  EXPECT_EQ(form.KnobIndex[0][3], 3);

  // Next and previous skip invisible candidates and wrap.
  EXPECT_EQ(form.NextExternalCandidate(0, 1, 0), 2);
  EXPECT_EQ(form.NextExternalCandidate(0, 1, 2), 0);
  EXPECT_EQ(form.PrevExternalCandidate(0, 1, 0), 2);
  EXPECT_EQ(form.PrevExternalCandidate(0, 1, 2), 0);
  EXPECT_EQ(form.NextExternalCandidate(0, 9, 4), 4) << "no list: unchanged";

  // The target is found in knob 3's list, becomes its current index and fills slot 0.
  form.SelectExternalTarget(c[4]);
  EXPECT_EQ(form.KnobIndex[0][3], 4);
  EXPECT_EQ(u[0], c[4]);
}

}  // namespace
