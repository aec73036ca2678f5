/*
 * Exercises the parameter binders (button, combo, slider, edit and the code-only integer and
 * single binders) against the rig record supplied by BinderRig. Each test binds a binder to an
 * offset with Bind, sets fields such as kind, dual, scale or mask, then calls Store, Load or a
 * user-change setter. It then compares the record bytes, the Modified flag and Engine.Count with
 * what that case should produce. Later groups cover combo item text parsing, slider curves, timed
 * glides driven by the headless clock, reset and undo by mouse modifiers, the IParam interface and
 * wheel routing.
 */
#include <bit>
#include <cmath>
#include <numbers>

#include "common/CommonUnit.h"
#include "tests/support/TestHome.h"
#include "tests/toolkit/BinderRig.h"

namespace {

// Adds nothing to the rig; gtest builds a new fixture object for each TEST_F, so the rig's members
// start afresh per test.
class ParamBindersTest : public BinderRig {};

// A dual copy lands at Field + 16 = 32, so a 4-byte field and its copy both stay inside the 64
// bytes that ExpectRecord compares.
constexpr int Field = 16;  // the bound field's offset in the rig record

// The record after the binder wrote value with size bytes at Field (and,
// with dual, again 16 bytes further); every other byte keeps the pattern.
TRigRecord Expected(uint32_t value, int size, bool dual) {
  // A default-built record carries the rig's fill pattern, so only the bytes copied below differ
  // from it.
  TRigRecord r;
  // memcpy takes the value's first size bytes, which are its low-order bytes on a little-endian
  // host: size 1 with 0xFF writes one byte, size 2 with 0xFFFF writes two.
  std::memcpy(r.Bytes + Field, &value, std::size_t(size));
  if (dual) std::memcpy(r.Bytes + Field + 16, &value, std::size_t(size));
  return r;
}

// Checks byte by byte, so a failure names the exact offset and the case label rather than one
// opaque record mismatch.
void ExpectRecord(const TRigRecord& actual, const TRigRecord& expected, const std::string& label) {
  for (int i = 0; i < 64; i++)
    EXPECT_EQ(actual.Bytes[i], expected.Bytes[i]) << label << ": byte " << i;
}

// ---------------------------------------------------------------- store tables

struct TButtonStoreCase {
  // Kind sets the written width: IntegerInteger 4 bytes, IntegerShort 2, IntegerByte 1, and the
  // table shows the Single kinds writing nothing for a button.
  TParamKind Kind;
  bool Dual;
  bool Inverted;
  bool On;
  int Size;         // bytes written; 0 = nothing
  uint32_t Stored;  // value written
};

TEST_F(ParamBindersTest, ButtonStoreWritesExactlyItsField) {
  // Rows trace the store rule: on writes all ones of the field's width and off writes 0, with
  // Inverted swapping the two. Dual adds a copy at Field + 16 only for 4-byte fields, so the byte
  // row with Dual set still writes one byte.
  const TButtonStoreCase cases[] = {
      {IntegerInteger, false, false, true, 4, 0xFFFFFFFF},
      {IntegerInteger, false, false, false, 4, 0},
      {IntegerInteger, true, false, true, 4, 0xFFFFFFFF},
      {IntegerInteger, false, true, true, 4, 0},  // inverted "on" with the defaults writes 0
      {IntegerInteger, false, true, false, 4, 0xFFFFFFFF},
      {IntegerByte, false, false, true, 1, 0xFF},
      {IntegerByte, true, false, true, 1, 0xFF},  // 8 bits never dual
      {IntegerShort, false, false, true, 2, 0xFFFF},
      {IntegerShort, false, true, false, 2, 0xFFFF},
      {SingleSingle, false, false, true, 0, 0},
      {SingleInteger, true, false, true, 0, 0},
  };
  for (const TButtonStoreCase& c : cases) {
    // Resetting to the pattern each round keeps bytes from the previous case from passing this
    // one.
    Record = TRigRecord();
    auto* b = new XParamButton(Form, "B", Page, 0, 0);
    Bind(b, Field);
    b->Kind = c.Kind;
    b->DualStore = c.Dual;
    b->Inverted = c.Inverted;
    b->IsOn = c.On;
    b->Store();
    const std::string label = "kind " + std::to_string(c.Kind) + (c.Dual ? " dual" : "") +
                              (c.Inverted ? " inverted" : "") + (c.On ? " on" : " off");
    // Size 0 expects the untouched pattern; the dual copy is expected only when Dual is set and
    // the field is 4 bytes wide.
    ExpectRecord(Record, c.Size ? Expected(c.Stored, c.Size, c.Dual && c.Size == 4) : TRigRecord(), label);
    // Store also brings the visible Down state in line with IsOn, whatever bytes it wrote.
    EXPECT_EQ(b->Down, c.On) << label;
    delete b;
  }
}

TEST_F(ParamBindersTest, ButtonLoadByOffValueAndInversion) {
  auto* b = new XParamButton(Form, "B", Page, 0, 0);
  Bind(b, Field);
  const struct {
    TParamKind Kind;
    uint32_t Stored;
    uint32_t OffValue;
    bool Inverted;
    bool On;
  } cases[] = {
      {IntegerInteger, 5, 0, false, true},  {IntegerInteger, 5, 0, true, false},
      {IntegerInteger, 0, 0, true, true},   {IntegerInteger, 7, 7, false, false},
      {IntegerByte, 0xA500, 0, false, false},  // only the low byte counts
      {IntegerShort, 0xA5A50000, 0, false, false}, {IntegerShort, 0x10000 | 3, 0, false, true},
      {SingleSingle, 5, 0, false, false},  // no integer field: d = 0
  };
  // Each row rewrites the whole 4-byte word, while Load reads only the kind's width, compares it
  // with OffValue and then applies Inverted: 0xA500 read as a byte is 0, equal to OffValue, so
  // off; 0x10003 read as a short is 3, so on.
  for (const auto& c : cases) {
    Record.Put<uint32_t>(Field, c.Stored);
    b->Kind = c.Kind;
    b->OffValue = c.OffValue;
    b->Inverted = c.Inverted;
    // Clearing the flag before each load lets the checks after the loop show that no Load marks
    // the record or notifies the engine.
    Modified = false;
    b->Load();
    EXPECT_EQ(b->IsOn, c.On) << c.Stored << " kind " << c.Kind;
    EXPECT_EQ(b->Down, c.On);
  }
  EXPECT_FALSE(Modified);
  EXPECT_EQ(Engine.Count, 0);
}

TEST_F(ParamBindersTest, UnboundBindersLoadNeutralValuesStoreNothingRunCallbacks) {
  // Each of the three binders gets one Load and one Store, so both counters must end at 3.
  int loads = 0, stores = 0;
  auto* b = new XParamButton(Form, "B", Page, 0, 0);
  b->Data = Record.Bytes;  // data but no field
  b->IsOn = true;
  b->OnLoad = [&](XParamButton*) { loads++; };
  b->OnStore = [&](XParamButton*) { stores++; };
  // With Data set but no field bound, Load falls back to the neutral value (off here, index 0 and
  // 0.0 below) and still runs OnLoad.
  b->Load();
  EXPECT_FALSE(b->IsOn);
  b->IsOn = true;
  // Store with no field writes nothing but still runs OnStore.
  b->Store();
  auto* combo = new XParamCombo(Form, "C", Page, 0, 40, "A\nB", false, "", nullptr, false);
  combo->Data = Record.Bytes;
  combo->Value = 1;
  combo->OnLoad = [&](XParamCombo*) { loads++; };
  combo->OnStore = [&](XParamCombo*) { stores++; };
  combo->Load();
  EXPECT_EQ(combo->Value, 0);
  combo->Value = 1;
  combo->Store();
  XParamSlider* s = MakeSlider(0, 10);
  s->Data = Record.Bytes;
  s->Value = 3;
  s->OnLoad = [&](XParamSlider*) { loads++; };
  s->OnStore = [&](XParamSlider*) { stores++; };
  s->Load();
  EXPECT_EQ(s->Value, 0.0f);
  s->Value = 3;
  s->Store();
  EXPECT_EQ(loads, 3);
  EXPECT_EQ(stores, 3);
  // Comparing with a fresh pattern proves none of the three Stores wrote anywhere in the record.
  ExpectRecord(Record, TRigRecord(), "unbound");
}

TEST_F(ParamBindersTest, ComboStoreAndLoadByKind) {
  const struct {
    TParamKind Kind;
    bool Dual;
    int Size;
  } cases[] = {{IntegerInteger, false, 4}, {IntegerInteger, true, 4}, {IntegerByte, false, 1},
               {IntegerShort, true, 2},    {SingleSingle, false, 0},  {SingleInteger, false, 0}};
  for (const auto& c : cases) {
    Record = TRigRecord();
    // Item text "A#3\nB#7\nC#9" gives the values 3, 7 and 9, so Value 7 belongs to the item shown
    // as B.
    auto* combo = new XParamCombo(Form, "C", Page, 0, 0, "A#3\nB#7\nC#9", true, "", nullptr, false);
    Bind(combo, Field);
    combo->Kind = c.Kind;
    combo->DualStore = c.Dual;
    combo->Value = 7;
    combo->Store();
    const std::string label = "kind " + std::to_string(c.Kind);
    ExpectRecord(Record, c.Size ? Expected(7, c.Size, c.Dual && c.Size == 4) : TRigRecord(), label);
    // Moving Value to 3 first means a read back of 7 proves the field was read; text A is what
    // value 3 displays.
    combo->Value = 3;
    combo->Load();
    EXPECT_EQ(combo->Value, c.Size ? 7 : 3) << label;  // the Single kinds keep Value
    EXPECT_EQ(combo->Combo->Text, c.Size ? "B" : "A") << label;
    delete combo;
  }
}

TEST_F(ParamBindersTest, ComboUnknownStoredValueAlarmsAndIsNotWrittenBack) {
  auto* combo = new XParamCombo(Form, "C", Page, 0, 0, "Low#5\nHigh#9", false, "", nullptr, false);
  Bind(combo, Field);
  // 6 matches neither item value, 5 or 9.
  Record.Put<uint32_t>(Field, 6);
  // An unknown stored value loads as index 0 and paints the combo 255, while the record keeps 6
  // because Load does not write back.
  combo->Load();
  EXPECT_EQ(combo->Value, 0);
  EXPECT_EQ(combo->Combo->Color, 255u);
  EXPECT_EQ(Record.Get<uint32_t>(Field), 6u);
  // NoAlarm keeps the alarm colour off when the same unknown value loads again.
  combo->NoAlarm = true;
  combo->Load();
  EXPECT_EQ(combo->Combo->Color, WindowColor);
  // A known value clears the alarm and selects its item's text.
  Record.Put<uint32_t>(Field, 9);
  combo->NoAlarm = false;
  combo->Load();
  EXPECT_EQ(combo->Value, 9);
  EXPECT_EQ(combo->Combo->Color, WindowColor);
  EXPECT_EQ(combo->Combo->Text, "High");
  // A user change to an unknown value keeps the value and alarms.
  combo->SetIndex(42);
  EXPECT_EQ(combo->Value, 42);
  EXPECT_EQ(combo->Combo->Color, 255u);
  // SetIndex stores as well, so the record now holds 42.
  EXPECT_EQ(Record.Get<uint32_t>(Field), 42u);
}

struct TSliderStoreCase {
  TParamKind Kind;
  bool Dual;
  // Bits ORed into integer stores only; e.g. 0x12 with OrBits 0x80 gives 0x92.
  uint32_t OrBits;
  float Value;
  float DisplayScale;
  int Size;
  uint32_t Stored;  // bits written
};

TEST_F(ParamBindersTest, SliderStoreByKindWithOrBitsScaleAndDual) {
  // Integer kinds truncate toward zero: -3.7 stores -3, and 0x12 + 0.9 drops to 0x12 before OrBits
  // makes 0x92. The 2-byte row with Dual set writes no copy.
  const TSliderStoreCase cases[] = {
      {SingleSingle, false, 0, 1.5f, 1.0f, 4, std::bit_cast<uint32_t>(1.5f)},
      {SingleSingle, true, 0, 3.0f, 2.0f, 4, std::bit_cast<uint32_t>(1.5f)},  // stored = shown / scale
      {SingleInteger, false, 0xF0, 4.0f, 1.0f, 4, std::bit_cast<uint32_t>(4.0f)},  // OrBits: integers only
      {IntegerInteger, false, 0, -3.7f, 1.0f, 4, uint32_t(-3)},
      {IntegerInteger, true, 0x100, 5.0f, 1.0f, 4, 0x105},
      {IntegerByte, false, 0x80, 0x12 + 0.9f, 1.0f, 1, 0x92},
      {IntegerShort, true, 0, 300.0f, 1.0f, 2, 300},  // 16 bits never dual
  };
  for (const TSliderStoreCase& c : cases) {
    Record = TRigRecord();
    XParamSlider* s = MakeSlider(-1000, 1000);
    Bind(s, Field);
    s->Kind = c.Kind;
    s->DualStore = c.Dual;
    s->OrBits = c.OrBits;
    s->DisplayScale = c.DisplayScale;
    s->Value = c.Value;
    s->Store();
    const std::string label = "kind " + std::to_string(c.Kind) + (c.Dual ? " dual" : "");
    ExpectRecord(Record, Expected(c.Stored, c.Size, c.Dual && c.Size == 4), label);
    // Store leaves Value as set; scaling, truncation and OrBits shape only the written bits.
    EXPECT_EQ(s->Value, c.Value) << label;
    delete s;
  }
}

TEST_F(ParamBindersTest, SliderLoadByKindMaskAndScale) {
  XParamSlider* s = MakeSlider(0, 1000);
  Bind(s, Field);
  const struct {
    TParamKind Kind;
    uint32_t Stored;
    uint32_t Mask;
    float Scale;
    float Value;
  } cases[] = {
      {IntegerInteger, 0x1F, 0x0F, 1, 15.0f},  {IntegerInteger, uint32_t(-5), 0, 1, -5.0f},
      {IntegerByte, 0xA5A5A5C8, 0, 1, 200.0f}, {IntegerShort, 0xA5A5FFFF, 0, 1, 65535.0f},
      {IntegerShort, 0x1234, 0xFF, 1, 0x34},   {SingleSingle, std::bit_cast<uint32_t>(0.25f), 0xF, 4, 1.0f},
  };
  // Rows show the load rule. A nonzero Mask is ANDed with the field (0x1F & 0x0F = 15), and
  // IntegerInteger reads signed (-5). Byte and short read unsigned from the low bytes (0xC8 = 200,
  // 0xFFFF = 65535). The result is multiplied by DisplayScale (0.25 * 4 = 1.0), and the
  // SingleSingle row shows the mask left unapplied.
  for (const auto& c : cases) {
    Record.Put<uint32_t>(Field, c.Stored);
    s->Kind = c.Kind;
    s->Mask = c.Mask;
    s->DisplayScale = c.Scale;
    s->Load();
    EXPECT_EQ(s->Value, c.Value) << std::hex << c.Stored;
  }
  EXPECT_FALSE(Modified);
  EXPECT_EQ(Engine.Count, 0);
}

TEST_F(ParamBindersTest, SliderSecondTargetIsScaledBySampleRateOrOversampling) {
  // The hooks replace the record's rate conversions with plain arithmetic so the expected numbers
  // can be worked by hand.
  ParamRecordHooks.ScaleToRealSampleBase = [](float x) { return x * 0.5f; };
  ParamRecordHooks.ScaleToOversampleBase = [](int32_t n, float x) { return x / float(1 << n) * 3.0f; };
  // Bit 0 of the record's first byte serves as the exponent, so the test switches it by rewriting
  // byte 0.
  ParamRecordHooks.OversampleExponent = [](const void* data) {
    return int32_t(static_cast<const uint8_t*>(data)[0] & 1);
  };
  XParamSlider* s = MakeSlider(0, 100);
  Bind(s, Field);
  // The second target at offset 48 gets the value converted by the hook that ScaleType picks; the
  // field and its dual copy keep the plain value.
  s->SecondOffset = 48;
  s->DualStore = true;
  s->Value = 8.0f;
  s->ScaleType = TScaleType::SampleRate;
  s->Store();
  EXPECT_EQ(Record.Get<float>(Field), 8.0f);
  EXPECT_EQ(Record.Get<float>(Field + 16), 8.0f);
  // SampleRate: 8 * 0.5 = 4.
  EXPECT_EQ(Record.Get<float>(48), 4.0f);
  EXPECT_EQ(Record.Get<uint32_t>(52), 0xA5A5A5A5u);  // the second target is not dual
  s->ScaleType = TScaleType::OversampleRate;
  Record.Bytes[0] = 0xA5;  // exponent 1
  s->Store();
  // OversampleRate with exponent 1: 8 / 2 * 3 = 12.
  EXPECT_EQ(Record.Get<float>(48), 12.0f);
  Record.Bytes[0] = 0xA4;  // exponent 0
  s->Store();
  // Exponent 0: 8 / 1 * 3 = 24.
  EXPECT_EQ(Record.Get<float>(48), 24.0f);
}

// ---------------------------------------------------------------- change rule

TEST_F(ParamBindersTest, ChangeRuleMarksModifiedAndNotifiesOncePerUserChange) {
  // The three binders sit at offsets 0, 16 and 32, so their stores never overlap.
  auto* b = new XParamButton(Form, "B", Page, 0, 0);
  auto* combo = new XParamCombo(Form, "C", Page, 0, 40, "A\nB", false, "", nullptr, false);
  XParamSlider* s = MakeSlider(0, 10);
  Bind(b, 0);
  Bind(combo, 16);
  Bind(s, 32);
  // Each row is Silent, KeepUnmodified, expected Modified, expected notifications: Silent
  // suppresses both the mark and the notification, while KeepUnmodified suppresses only the mark.
  const struct {
    bool Silent;
    bool KeepUnmodified;
    bool Modified;
    int Changed;
  } modes[] = {{false, false, true, 1}, {true, false, false, 0}, {false, true, false, 1}, {true, true, false, 0}};
  for (const auto& m : modes) {
    // Every setter here passes the user-change argument, so each must apply the row's rule exactly
    // once.
    const std::vector<std::function<void()>> changes = {
        [&] { b->SetValue(true); }, [&] { combo->SetIndex(1); }, [&] { combo->SetItemIndex(0); },
        [&] { s->SetValueSmooth(4, false, true, 0); }, [&] { s->SetValue(5, false, true, 0); }};
    for (const auto& change : changes) {
      b->Silent = combo->Silent = s->Silent = m.Silent;
      b->KeepUnmodified = combo->KeepUnmodified = s->KeepUnmodified = m.KeepUnmodified;
      // Resetting flag and count before every call isolates that single change's effect.
      Modified = false;
      Engine.Count = 0;
      change();
      EXPECT_EQ(Modified, m.Modified) << m.Silent << m.KeepUnmodified;
      EXPECT_EQ(Engine.Count, m.Changed) << m.Silent << m.KeepUnmodified;
    }
  }
  // Shown without the mark: no rule.
  Modified = false;
  Engine.Count = 0;
  s->Silent = false;
  // With the third argument false the change is not treated as a user change, so even with Silent
  // off no mark or notification follows, nor from the Loads after it.
  s->SetValue(6, false, false, 0);
  b->Load();
  combo->Load();
  s->Load();
  EXPECT_FALSE(Modified);
  EXPECT_EQ(Engine.Count, 0);
}

TEST_F(ParamBindersTest, ValueCallbacksGetTheValueByReference) {
  auto* b = new XParamButton(Form, "B", Page, 0, 0);
  auto* combo = new XParamCombo(Form, "C", Page, 0, 40, "A\nB\nC", false, "", nullptr, false);
  XParamSlider* s = MakeSlider(0, 10);
  Bind(b, 0);
  Bind(combo, 16);
  Bind(s, 32);
  // Each OnChange edits the value before it is applied: the button flips true to false, the combo
  // forces value 2 and the slider doubles.
  b->OnChange = [](XParamButton*, bool& v) { v = !v; };
  combo->OnChange = [](XParamCombo*, uint32_t& v) { v = 2; };
  s->OnChange = [](XParamSlider*, float& v) { v *= 2; };
  b->SetValue(true);
  EXPECT_FALSE(b->IsOn);
  // The rewritten value is the one stored: an off button writes 0.
  EXPECT_EQ(Record.Get<uint32_t>(0), 0u);
  combo->SetIndex(0);
  EXPECT_EQ(combo->Value, 2);
  // Unmarked items number 0, 1, 2, so the forced value 2 shows the third item, C.
  EXPECT_EQ(combo->Combo->Text, "C");
  EXPECT_EQ(Record.Get<uint32_t>(16), 2u);
  s->SetValueSmooth(3, false, true, 0);
  EXPECT_EQ(s->Value, 6.0f);
  EXPECT_EQ(Record.Get<float>(32), 6.0f);
}

TEST_F(ParamBindersTest, TwinsReloadEachOtherAndUnlinkOnDestruction) {
  XParamSlider* a = MakeSlider(0, 10);
  XParamSlider* b = MakeSlider(0, 10);
  Bind(a, Field);
  Bind(b, Field);
  // The twins share one field; a Store on one reloads the other, updating its value text as well.
  a->LinkTwin(b);
  a->Value = 7;
  a->Store();
  EXPECT_EQ(b->Value, 7.0f);
  EXPECT_EQ(b->ValueText->Value, 7.0f);
  // Destroying a twin clears its partner's Twin pointer, so the next Store has no twin to reload.
  delete b;
  EXPECT_EQ(a->Twin, nullptr);
  a->Store();  // no dangling twin
}

TEST_F(ParamBindersTest, SliderStoreCallbackExceptionRestoresValue) {
  XParamSlider* s = MakeSlider(0, 10);
  Bind(s, Field);
  // The callback changes Value and then throws. The binder puts Value back to 4, and the record
  // already holds 4.0, so the field write is not undone by the failure.
  s->OnStore = [](XParamSlider* p) {
    p->Value = -1;
    throw std::runtime_error("store failed");
  };
  s->Value = 4;
  EXPECT_THROW(s->Store(), std::runtime_error);
  EXPECT_EQ(s->Value, 4.0f);
  EXPECT_EQ(Record.Get<float>(Field), 4.0f);
}

TEST_F(ParamBindersTest, EditLoadingFlagAndStoreByChangeEvent) {
  // An edit has no field: OnStore reads the text, OnLoad sets it, and Modified points at the rig's
  // flag.
  auto* e = new XParamEdit(Form, "Name", Page, 0, 0, "");
  e->Modified = &Modified;
  std::string stored;
  int stores = 0;
  e->OnStore = [&](XParamEdit* p) {
    stored = p->Edit->Text();
    stores++;
  };
  e->OnLoad = [&](XParamEdit* p) { p->Edit->SetText("loaded"); };
  // Text set inside OnLoad neither triggers a store nor marks the record.
  e->Load();
  EXPECT_EQ(stores, 0);
  EXPECT_FALSE(Modified);
  // A text change outside Load is a user change: one store, and Modified set.
  e->Edit->SetText("typed");
  EXPECT_EQ(stores, 1);
  EXPECT_EQ(stored, "typed");
  EXPECT_TRUE(Modified);
  // After two pushes of "typed", one Undo restores it, stores it once and leaves History empty.
  e->PushHistory();
  e->PushHistory();
  e->Edit->SetText("later");
  stores = 0;
  e->Undo();
  EXPECT_EQ(stored, "typed");
  EXPECT_EQ(stores, 1);
  EXPECT_TRUE(e->History.empty());
  // A throwing OnLoad still clears Loading, so later edits are not taken for loads.
  e->OnLoad = [](XParamEdit*) { throw std::runtime_error("load failed"); };
  EXPECT_THROW(e->Load(), std::runtime_error);
  EXPECT_FALSE(e->Loading);
}

TEST_F(ParamBindersTest, CodeValueBindersRunTheirCallbacks) {
  // These binders have no control; SetValue passes straight to OnStore with the new Value.
  auto* i = new XParamInteger(Form);
  auto* f = new XParamSingle(Form);
  int32_t seen = 0;
  float seenF = 0;
  i->OnStore = [&](XParamInteger* p) { seen = p->Value; };
  f->OnStore = [&](XParamSingle* p) { seenF = p->Value; };
  i->SetValue(12);
  f->SetValue(0.5f);
  EXPECT_EQ(seen, 12);
  EXPECT_EQ(seenF, 0.5f);
  // Through IParam a code binder reports shown, not visible, and top 0.
  IParam* p = i;
  EXPECT_TRUE(p->GetShown());
  EXPECT_FALSE(p->GetVisible());
  EXPECT_EQ(p->GetTop(), 0);
}

// ---------------------------------------------------------------- combo items

struct TItemCase {
  // Text is the combo item source; Items are the expected name and value pairs.
  std::string Text;
  TListItems Items;
};

TEST_F(ParamBindersTest, ComboItemTextMarks) {
  // Unmarked items count on from the previous value (Mid#10, then High 11), and #^n adds n to the
  // previous value (A 5, so B#^+2 is 7). Lines starting with _ and empty lines are left out yet
  // use up a value. A backslash makes # literal, and a leading ~ is stripped unless it is the
  // whole text.
  const TItemCase cases[] = {
      {"Low\r\nMid#10\r\nHigh", {{"Low", 0}, {"Mid", 10}, {"High", 11}}},
      {"A#5\nB#^+2\nC", {{"A", 5}, {"B", 7}, {"C", 8}}},
      {"A\n_x\nB", {{"A", 0}, {"B", 2}}},
      {"a\\#b", {{"a#b", 0}}},
      {"A\n\nB", {{"A", 0}, {"B", 2}}},
      {"~A\n~\nB", {{"A", 0}, {"~", 1}, {"B", 2}}},
      {"X#^3\nY", {{"X", 3}, {"Y", 4}}},
      {"P#^-1\nQ#^+5", {{"P", -1}, {"Q", 4}}},        // first ^ takes the line's own value 0
      // "@" first: the base is the line's value - 1; "-n" uses the kept base.
      {"A#100@+1\nB#@+5\nC#-2\nD", {{"A", 101}, {"B", 5}, {"C", -2}, {"D", 3}}},
      {"A#7\nB#+\nC", {{"A", 7}, {"B", 1}, {"C", 8}}},  // a sign alone changes nothing
      // Values are 32-bit patterns: the next one after the largest wraps.
      {"a#2147483647\nb", {{"a", INT32_MAX}, {"b", INT32_MIN}}},
  };
  for (const TItemCase& c : cases) EXPECT_EQ(ParseComboItems(c.Text, false, false), c.Items) << c.Text;
  // With the first flag set, items marked ~ are dropped and the rest keep their numbering: B stays
  // 1.
  EXPECT_EQ(ParseComboItems("~A\nB", true, false), (TListItems{{"B", 1}}));
}

TEST_F(ParamBindersTest, ComboItemTextConversionErrors) {
  // Each text carries a number after # that fails to convert: non-digits, a bare ^ or #, a
  // fraction, or a value too large for 32 bits.
  for (const char* text : {"A#x", "A#^", "A#", "A#1.5", "A#x@1", "A#99999999999"})
    EXPECT_THROW(ParseComboItems(text, false, false), EConvertError) << text;
}

// Sorting reorders the names but each keeps the value of its original line, so Alpha 3 comes
// before beta 2.
TEST_F(ParamBindersTest, ComboSortSortsFirstThenRemovesBackquotes) {
  // Backquote padding makes numbers sort in numeric order.
  EXPECT_EQ(ParseComboItems("`9\n10\nbeta\nAlpha", false, true),
            (TListItems{{"9", 0}, {"10", 1}, {"Alpha", 3}, {"beta", 2}}));
  // Without a backquote in the text nothing is removed; without sorting
  // backquotes stay.
  EXPECT_EQ(ParseComboItems("b\na", false, true), (TListItems{{"a", 1}, {"b", 0}}));
  EXPECT_EQ(ParseComboItems("`9\n10", false, false), (TListItems{{"`9", 0}, {"10", 1}}));
  // With ComboSort set, a combo built afterwards sorts its items; y keeps its mark value 2.
  ComboSort = true;
  auto* combo = new XParamCombo(Form, "C", Page, 0, 0, "z#1\ny#2", false, "", nullptr, false);
  EXPECT_EQ(combo->Items(), (TListItems{{"y", 2}, {"z", 1}}));
}

TEST_F(ParamBindersTest, ComboSharedItemsAndSaveItems) {
  XParamCombo* shared = nullptr;
  // A null shared pointer is filled with the first combo built through it; later combos given that
  // pointer take its items and list and ignore their own text.
  auto* first = new XParamCombo(Form, "C", Page, 0, 0, "One#1\nTwo#2", false, "", &shared, false);
  EXPECT_EQ(shared, first);
  // With the sixth argument true the combo has no caption label, so its row height is the combo
  // height plus 2 instead of combo plus caption.
  auto* second = new XParamCombo(Form, "D", Page, 0, 60, "ignored", true, "", &shared, false);
  EXPECT_EQ(second->Items(), first->Items());
  EXPECT_EQ(second->Combo->List, first->Combo->List);
  EXPECT_EQ(second->CaptionLabel, nullptr);
  EXPECT_EQ(second->RowHeight, second->Combo->Height + 2);
  EXPECT_EQ(first->RowHeight, first->Combo->Height + first->CaptionLabel->Height);
  // SaveItems writes each item as name#value with CRLF line ends.
  const std::string file = MakeTestDir("items") + "/items.txt";
  first->SaveItems(file);
  std::string text;
  ASSERT_TRUE(ReadFileText(file, text));
  EXPECT_EQ(text, "One#1\r\nTwo#2\r\n");
}

// ---------------------------------------------------------------- curves

TEST_F(ParamBindersTest, CurvesRoundTripValueToPositionAndBack) {
  // For each curve a position spread over [-2, 10] must map to a value inside the range, within a
  // small tolerance, and back to the same position within 2e-4.
  for (int32_t curve : {0, 1, 5, 20, 21, 30, 40, 41}) {
    for (double frac : {0.0, 0.1, 0.25, 0.5, 0.8, 1.0}) {
      const float x = float(-2 + 12 * frac);
      const float v = CurvePositionToValue(curve, false, -2, 10, x);
      EXPECT_GE(v, -2.0001f);
      EXPECT_LE(v, 10.0001f);
      EXPECT_NEAR(CurveValueToPosition(curve, false, -2, 10, v), x, 2e-4) << curve << " " << frac;
    }
  }
  // Outside the range values pass through; an empty range is safe.
  EXPECT_EQ(CurvePositionToValue(5, false, 0, 10, 12.0f), 12.0f);
  EXPECT_EQ(CurveValueToPosition(41, false, 3, 3, 3.0f), 3.0f);
}

TEST_F(ParamBindersTest, SineCurveAndBipolarMirror) {
  XParamSlider* s = MakeSlider(0, 1);
  // Curve 41 here maps position 0.5 on a 0..1 range to sin(pi/4), about 0.7071, and back.
  s->Curve = 41;
  const float v = s->PositionToValue(false, 0.5f);
  EXPECT_NEAR(v, std::sin(std::numbers::pi / 4), 1e-6);
  EXPECT_NEAR(s->ValueToPosition(false, v), 0.5f, 1e-6);
  XParamSlider* b = MakeSlider(-10, 10);
  b->Curve = 5;
  // Bipolar mirrors the curve about zero: -3 maps to the negative of 3's position, and with curve
  // 5 that position differs from 3 itself.
  b->Bipolar = true;
  EXPECT_NEAR(b->ValueToPosition(false, -3), -b->ValueToPosition(false, 3), 1e-6);
  EXPECT_NE(b->ValueToPosition(false, 3), 3.0f);
  EXPECT_NEAR(b->PositionToValue(false, b->ValueToPosition(false, -3)), -3, 1e-5);
}

TEST_F(ParamBindersTest, CurveFactor) {
  XParamSlider* s = MakeSlider(0, 10, 0, 20);
  EXPECT_EQ(s->CurveFactor(false, 5), 1.0f);  // linear
  EXPECT_EQ(s->CurveFactor(false, 15), 0.0f);  // outside the normal range
  // The first argument true admits the extended range up to 20, so 15 gets the linear factor 1.
  EXPECT_EQ(s->CurveFactor(true, 15), 1.0f);
  // Curve 25 follows (e^(k*x) - 1) / (e^k - 1) with k = 5: at 8 of 10 that is 53.6 / 147.4, about
  // 0.36.
  s->Curve = 25;
  const double k = 5;
  EXPECT_NEAR(s->CurveFactor(false, 8), (std::exp(k * 0.8) - 1) / (std::exp(k) - 1), 1e-6);
  EXPECT_NEAR(s->CurveFactor(false, 0), 0.1f, 1e-7);  // never below 0.1
  // Curve 41 reports the same factor 1 as the linear curve.
  s->Curve = 41;
  EXPECT_EQ(s->CurveFactor(false, 5), 1.0f);
}

TEST_F(ParamBindersTest, SetRangesAndOverflowBits) {
  XParamSlider* s = MakeSlider(0, 10);
  EXPECT_EQ(s->ExtMin(), 0);
  EXPECT_EQ(s->ExtMax(), 10);
  EXPECT_EQ(s->Slider->Overflow, 0);
  // Overflow becomes 1 with an extended min of -5. The value text takes that -5 as its Min and
  // keeps 10 as its Max.
  s->SetRanges(0, 10, -5, 1e9);
  EXPECT_EQ(s->Slider->Overflow, 1);
  EXPECT_EQ(s->ValueText->Min, -5);
  EXPECT_EQ(s->ValueText->Max, 10);
  // Swapping which extended argument is changed gives Overflow 2.
  s->SetRanges(0, 10, 1e9, 1000);
  EXPECT_EQ(s->Slider->Overflow, 2);
}

// ---------------------------------------------------------------- glide

TEST_F(ParamBindersTest, GlideStoresStepsAtMostEvery5msAndTheExactTargetAtTheEnd) {
  XParamSlider* s = MakeSlider(0, 100);
  Bind(s, Field);
  s->GlideTime = 100;
  std::vector<std::pair<uint32_t, float>> stores;
  // Each store logs the tick and value, so spacing and a steady rise can be checked.
  s->OnStore = [&](XParamSlider* p) { stores.push_back({TickNow(), p->Value}); };
  // A glide shows the target at once but stores nothing until the glide timer fires.
  s->SetValueSmooth(80, false, true, 0);
  EXPECT_EQ(s->ValueText->Value, 80.0f);  // the display jumps
  EXPECT_TRUE(stores.empty());
  // 30 steps of 5 ms make 150 ms, past the 100 ms glide, so it must have finished.
  for (int i = 0; i < 30; i++) Headless->AdvanceClock(5);
  ASSERT_GE(stores.size(), 10u);
  for (std::size_t i = 1; i < stores.size(); i++) {
    EXPECT_GE(stores[i].first - stores[i - 1].first, 5u);
    EXPECT_GE(stores[i].second, stores[i - 1].second);
  }
  EXPECT_EQ(stores.back().second, 80.0f);
  EXPECT_EQ(Record.Get<float>(Field), 80.0f);
  // A finished glide clears the form's gliding slider and stops its timer.
  EXPECT_EQ(Form->GlidingSlider, nullptr);
  EXPECT_FALSE(Form->GlideTimer->Enabled());
}

TEST_F(ParamBindersTest, GlideFollowsTheShapeTable) {
  XParamSlider* s = MakeSlider(0, 100);
  Bind(s, Field);
  s->GlideTime = 100;
  // Shape t^2 with 4 segments.
  static const float table[5] = {0, 0.0625f, 0.25f, 0.5625f, 1};
  s->ShapeTable = table;
  s->ShapeLength = 4;
  s->SetValueSmooth(100, false, true, 0);
  Headless->AdvanceClock(50);  // the timer steps at 5 ms; at 50 ms t = 0.5
  // At t = 0.5 the table's index 2 of 4 segments gives 0.25, so 0.25 * 100 = 25.
  EXPECT_NEAR(Record.Get<float>(Field), 25.0f, 1e-4);
}

TEST_F(ParamBindersTest, SecondGlideFinishesTheFirstWithItsTargetStored) {
  XParamSlider* a = MakeSlider(0, 100);
  XParamSlider* b = MakeSlider(0, 100);
  Bind(a, 0);
  Bind(b, Field);
  a->GlideTime = b->GlideTime = 100;
  a->SetValueSmooth(60, false, true, 0);
  Headless->AdvanceClock(20);
  // After 20 ms of a 100 ms glide, a's stored value has not reached 60.
  EXPECT_LT(Record.Get<float>(0), 60.0f);
  // Starting a glide on b finishes a's at once, storing its target 60 in a's field.
  b->SetValueSmooth(40, false, true, 0);
  EXPECT_EQ(Record.Get<float>(0), 60.0f);
  EXPECT_EQ(a->Value, 60.0f);
  Headless->AdvanceClock(200);
  EXPECT_EQ(Record.Get<float>(Field), 40.0f);
  EXPECT_EQ(a->GlideTick(), true);
}

TEST_F(ParamBindersTest, SliderWithoutFormNeverGlides) {
  // With a null form there is no glide timer, so SetValueSmooth stores the target at once despite
  // GlideTime.
  auto* s = new XParamSlider(nullptr, "Free", Page, 0, 0, 10, 1e9, 1e9, 0, "");
  s->Data = Record.Bytes;
  s->Offset = Field;
  s->GlideTime = 100;
  s->SetValueSmooth(3, false, true, 0);
  EXPECT_EQ(Record.Get<float>(Field), 3.0f);
  delete s;
}

// ---------------------------------------------------------------- reset and undo

TEST_F(ParamBindersTest, SliderResetTargetsByModifier) {
  XParamSlider* s = MakeSlider(-4, 12);
  Bind(s, Field);
  s->Default = 1.5f;
  s->DisplayScale = 2;
  const struct {
    TShiftState Shift;
    float Target;
  } cases[] = {{0, 3.0f}, {ssShift, -4.0f}, {ssAlt, 4.0f}, {ssShift | ssAlt, 12.0f}};
  // Right click resets by modifier: plain gives the default shown at scale 2 (1.5 * 2 = 3), Shift
  // gives min -4, Alt gives the midpoint (-4 + 12) / 2 = 4 and Shift+Alt gives max 12. Each reset
  // pushes one undo entry, resets the slider reference to its position and ends any drag.
  for (const auto& c : cases) {
    s->Value = 7;
    s->UndoList.clear();
    Press(s->Slider, TMouseButton::mbRight, 3, 2, c.Shift);
    Release(s->Slider, TMouseButton::mbRight, 3, 2, c.Shift);
    EXPECT_EQ(s->Value, c.Target) << c.Shift;
    EXPECT_EQ(s->UndoList.size(), 1u);
    EXPECT_EQ(s->Slider->Reference, s->Slider->Position);
    EXPECT_FALSE(s->Slider->Dragging);
  }
  // Min of magnitude at most 1e-6 counts as 0; Ctrl+right undoes.
  s->SetRanges(1e-7, 10, 1e9, 1e9);
  s->Value = 7;
  Press(s->CaptionLabel, TMouseButton::mbRight, 3, 2, ssShift);
  EXPECT_EQ(s->Value, 0.0f);
  Press(s->CaptionLabel, TMouseButton::mbRight, 3, 2, ssCtrl);
  EXPECT_EQ(s->Value, 7.0f);
  // Double click undoes too; an empty list does nothing.
  s->UndoList = {std::bit_cast<uint32_t>(2.0f)};
  s->Slider->DblClick();
  EXPECT_EQ(s->Value, 2.0f);
  // The list is now empty, so the second double click leaves 2.
  s->Slider->DblClick();
  EXPECT_EQ(s->Value, 2.0f);
}

TEST_F(ParamBindersTest, ComboResetAndUndo) {
  auto* combo = new XParamCombo(Form, "C", Page, 0, 0, "A\nB\nC", false, "", nullptr, false);
  Bind(combo, Field);
  combo->DefaultValue = 1;
  combo->SetIndex(2);
  // Right click resets to DefaultValue and pushes the old value 2 for undo; Ctrl with right click
  // on the caption pops it back.
  Press(combo->Combo, TMouseButton::mbRight, 3);
  EXPECT_EQ(combo->Value, 1);
  EXPECT_EQ(combo->Combo->Text, "B");
  EXPECT_EQ(combo->UndoList, (std::vector<uint32_t>{2}));
  Press(combo->CaptionLabel, TMouseButton::mbRight, 3, 2, ssCtrl);
  EXPECT_EQ(combo->Value, 2);
  EXPECT_TRUE(combo->UndoList.empty());
  // NoReset blocks the right-click reset.
  combo->NoReset = true;
  Press(combo->Combo, TMouseButton::mbRight, 3);
  EXPECT_EQ(combo->Value, 2);
  // Two pushes of the unchanged value 2 leave a single entry.
  combo->PushHistory();
  combo->PushHistory();
  EXPECT_EQ(combo->UndoList.size(), 1u);
}

// ---------------------------------------------------------------- IParam

TEST_F(ParamBindersTest, ParamInterfaceVisibilityMarksAndHints) {
  ParamHints = true;
  XParamSlider* s = MakeSlider(0, 1);
  s->MinEdit = new XRandomEdit(s, Page, 0, 0);
  s->MaxEdit = new XRandomEdit(s, Page, 40, 0);
  IParam* p = s;
  // The second argument selects the randomizer layer: false hides the slider's own controls but
  // not the min and max edits, and true hides those edits.
  p->SetVisible(false, false);
  EXPECT_FALSE(s->Slider->Visible);
  EXPECT_FALSE(s->CaptionLabel->Visible);
  EXPECT_FALSE(s->ValueText->Visible);
  EXPECT_TRUE(s->MinEdit->Visible);
  p->SetVisible(false, true);
  EXPECT_FALSE(s->MinEdit->Visible);
  EXPECT_FALSE(s->MaxEdit->Visible);
  // Including an external mark sets it on the slider and paints caption and value text FocusColor;
  // excluding it restores WindowColor.
  p->IncludeExternal(KnobExternal);
  EXPECT_TRUE(s->Slider->ExternalMarks.Has(KnobExternal));
  EXPECT_EQ(s->CaptionLabel->Color, FocusColor);
  EXPECT_EQ(s->ValueText->Color, FocusColor);
  p->ExcludeExternal(KnobExternal);
  EXPECT_EQ(s->CaptionLabel->Color, WindowColor);
  // The key hint lands on the slider, and the caption shows hints.
  p->SetKeyHint("Osc1.Level");
  EXPECT_EQ(s->Slider->Hint, "Osc1.Level");
  EXPECT_TRUE(s->CaptionLabel->ShowHint);
  EXPECT_EQ(p->GetTop(), s->CaptionLabel->Top);

  auto* b = new XParamButton(Form, "B", Page, 5, 70);
  b->Marker = new XButton(Form, Page, 0, 0);
  // SyncMarker gives the marker the button's bounds.
  b->SyncMarker();
  EXPECT_EQ(b->Marker->BoundsRect(), b->BoundsRect());
  IParam* pb = b;
  // The randomizer layer hides only the marker; the button itself stays visible.
  pb->SetVisible(false, true);
  EXPECT_FALSE(b->Marker->Visible);
  EXPECT_TRUE(b->Visible);
  pb->IncludeExternal(FocusExternal);
  EXPECT_TRUE(b->ExternalMarks.Has(FocusExternal));
  EXPECT_EQ(pb->GetTop(), 70);

  auto* e = new XParamEdit(Form, "E", Page, 0, 100, "");
  IParam* pe = e;
  pe->SetVisible(true, true);  // the randomizer layer hides an edit whatever the value
  EXPECT_FALSE(e->Edit->Visible);
  pe->SetVisible(true, false);
  EXPECT_TRUE(e->Edit->Visible);

  auto* browse = new XBrowseButton(Form, Page, 0, 200);
  IParam* pr = browse;
  // A browse button reports itself as not shown, yet still takes visibility and external marks.
  EXPECT_FALSE(pr->GetShown());
  pr->SetVisible(false, true);
  EXPECT_FALSE(browse->Visible);
  pr->IncludeExternal(KnobExternal);
  EXPECT_TRUE(pr->GetExternal().Has(KnobExternal));
}

TEST_F(ParamBindersTest, ButtonClickIsAUserChange) {
  auto* b = new XParamButton(Form, "B", Page, 5, 5);
  Bind(b, Field);
  // A full left click turns the button on, marks the record, notifies the engine once and stores
  // all ones in the 4-byte field.
  Press(b, TMouseButton::mbLeft, 3);
  Release(b, TMouseButton::mbLeft, 3);
  EXPECT_TRUE(b->IsOn);
  EXPECT_TRUE(Modified);
  EXPECT_EQ(Engine.Count, 1);
  EXPECT_EQ(Record.Get<uint32_t>(Field), 0xFFFFFFFFu);
}

TEST_F(ParamBindersTest, ScrollBoxRoutesTheWheelToTheControlUnderThePointer) {
  auto* combo = new XParamCombo(Form, "C", Page, 10, 100, "A\nB\nC", false, "", nullptr, false);
  combo->SetIndex(0);
  // A wheel notch of -1 over the combo or over its caption moves to the next item.
  WheelOver(combo->Combo, -1);
  EXPECT_EQ(combo->Value, 1);
  WheelOver(combo->CaptionLabel, -1);
  EXPECT_EQ(combo->Value, 2);
  XParamSlider* s = MakeSlider(0, 100);
  s->Kind = IntegerInteger;
  // An IntegerInteger slider steps by one per notch, over the slider or its value text alike.
  WheelOver(s->Slider, 3);
  EXPECT_EQ(s->Value, 3.0f);
  WheelOver(s->ValueText, 1);
  EXPECT_EQ(s->Value, 4.0f);
  // Another control holding the focus keeps the wheel from the page.
  auto* e = new XParamEdit(Form, "E", Page, 300, 100, "");
  e->Edit->SetFocus();
  WheelOver(s->Slider, 1);
  EXPECT_EQ(s->Value, 4.0f);
  // Once the page holds the focus again, the wheel reaches the slider.
  Page->SetFocus();
  WheelOver(s->Slider, 1);
  EXPECT_EQ(s->Value, 5.0f);
}

}  // namespace
