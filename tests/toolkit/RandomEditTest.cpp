/*
 * Tests the randomizer range edits: reading and writing the per-key range lines, drawing random
 * values for sliders, combos and buttons, and how XRandomEdit filters typing, fills in bounds and
 * normalizes its text. The fixture points the file-level Current at its own record in SetUp, and
 * the captureless hook lambdas reach the range list and depth only through that pointer, so SetUp
 * must run before any binder call. Each test drives the controls through the rig's headless form
 * with the Type, KeyDown and KeyUp helpers, and reseeds the generator where it must predict a draw
 * exactly.
 */
#include <algorithm>
#include <cmath>
#include <set>

#include "common/CommonUnit.h"
#include "tests/toolkit/BinderRig.h"

namespace {

// A bound record whose randomizer fields the hooks find: the range list
// and the depth live beside the rig's bytes.
struct TRandomRecord {
  TRigRecord Bytes;
  // Range lines of the form "Key=min/max"; a line without "/" holds only the upper text, and a
  // line is removed when both edits are empty.
  std::vector<std::string> Ranges;
  // Scales the width of a draw; a negative depth draws upward from the current value instead of
  // from the lower bound.
  float Depth = 1.0f;
};
// Global because the hook lambdas cannot capture the fixture; cleared in TearDown so no hook can
// reach a destroyed record.
TRandomRecord* Current = nullptr;

class RandomEditTest : public BinderRig {
 protected:
  void SetUp() override {
    BinderRig::SetUp();
    // Without this flag LoadRandom loads nothing, as the first test checks.
    Randomizer = true;
    Current = &Rec;
    ParamRecordHooks.RandomRanges = [](void*) { return &Current->Ranges; };
    ParamRecordHooks.RandomizeDepth = [](const void*) { return Current->Depth; };
  }
  void TearDown() override {
    Current = nullptr;
    BinderRig::TearDown();
  }
  template <typename T>
  void BindRandom(T* binder, const std::string& key) {
    binder->Data = Rec.Bytes.Bytes;
    binder->Offset = 16;
    binder->Key = key;
  }
  // A range-edit pair for a combo or slider binder.
  template <typename T>
  void AddEdits(T* binder, double min, double max) {
    // Lower and upper edits sit side by side; only the upper one is marked IsMax, which decides
    // which bound Ctrl+Enter fills in.
    binder->MinEdit = new XRandomEdit(binder, Page, 300, 10);
    binder->MaxEdit = new XRandomEdit(binder, Page, 360, 10);
    binder->MaxEdit->IsMax = true;
    // Range and limits start equal for both edits, so a filled-in bound is also a clamped value.
    for (XRandomEdit* e : {binder->MinEdit, binder->MaxEdit}) {
      e->Kind = binder->Kind;
      e->RangeMin = e->LimitMin = min;
      e->RangeMax = e->LimitMax = max;
      e->Form = Form;
    }
  }
  XRandomEdit* MakeEdit(TParamKind kind, double min, double max) {
    auto* e = new XRandomEdit(Form, Page, 300, 200);
    e->Kind = kind;
    e->RangeMin = e->LimitMin = min;
    e->RangeMax = e->LimitMax = max;
    e->Form = Form;
    // Focused so that the Type and key helpers reach this edit.
    e->SetFocus();
    return e;
  }
  TRandomRecord Rec;
};

// ---------------------------------------------------------------- load and apply

TEST_F(RandomEditTest, LoadRandomSplitsTheRangeAndReadsTheMarker) {
  // Spaces around the numbers are trimmed; "x" is not read as on, so the marker stays up.
  Rec.Ranges = {"Osc1.Level= 2 / 7 ", "osc1.pan=5", "Osc1.On= 1", "Osc1.Off=x"};
  XParamSlider* s = MakeSlider(0, 10);
  BindRandom(s, "Osc1.Level");
  AddEdits(s, 0, 10);
  s->LoadRandom();
  EXPECT_EQ(s->MinEdit->Text(), "2");
  EXPECT_EQ(s->MaxEdit->Text(), "7");
  s->Key = "Osc1.Pan";  // keys compare without case; no "/" fills only the upper edit
  s->LoadRandom();
  EXPECT_EQ(s->MinEdit->Text(), "");
  EXPECT_EQ(s->MaxEdit->Text(), "5");
  auto* b = new XParamButton(Form, "On", Page, 0, 100);
  BindRandom(b, "Osc1.On");
  b->Marker = new XButton(Form, Page, 0, 150);
  b->LoadRandom();
  EXPECT_TRUE(b->Marker->Down);
  b->Key = "Osc1.Off";
  b->LoadRandom();
  EXPECT_FALSE(b->Marker->Down);
  // With the randomizer off nothing is loaded.
  Randomizer = false;
  b->Key = "Osc1.On";
  b->LoadRandom();
  EXPECT_FALSE(b->Marker->Down);
}

TEST_F(RandomEditTest, SliderWithEmptyTextsRemovesItsLineAndKeepsItsValue) {
  Rec.Ranges = {"A=1/2", "Osc1.Level=0/10", "B=3"};
  XParamSlider* s = MakeSlider(0, 10);
  BindRandom(s, "Osc1.Level");
  AddEdits(s, 0, 10);
  s->Value = 4;
  // Both edits are empty, so the line is dropped and no value is drawn.
  s->ApplyRandom(false);
  EXPECT_EQ(Rec.Ranges, (std::vector<std::string>{"A=1/2", "B=3"}));
  EXPECT_EQ(s->Value, 4.0f);
}

TEST_F(RandomEditTest, SliderDrawsInsideItsRangeScaledByTheDepth) {
  XParamSlider* s = MakeSlider(0, 100);
  BindRandom(s, "Level");
  AddEdits(s, 0, 100);
  s->MinEdit->SetText("20");
  s->MaxEdit->SetText("10");  // swapped to 10..20
  Rec.Depth = 0.5f;
  for (int i = 0; i < 50; i++) {
    SeedRandom(uint32_t(1000 + i));
    // Same seed as the slider's draw: with bounds 10..20 and depth 0.5, a draw of 0.6 gives 10 +
    // 0.6 * 10 * 0.5 = 13, always within 10..15.
    const double expected = 10 + RandomReal() * (10 + 1e-7) * 0.5;
    SeedRandom(uint32_t(1000 + i));
    s->ApplyRandom(false);
    EXPECT_FLOAT_EQ(s->Value, float(expected));
    EXPECT_GE(s->Value, 10.0f);
    EXPECT_LE(s->Value, 15.0f + 1e-5f);
  }
  // The stored line keeps the texts as typed, not as swapped.
  EXPECT_EQ(Rec.Ranges, (std::vector<std::string>{"Level=20/10"}));
  // StoreOnly keeps the value.
  s->Value = 50;
  s->ApplyRandom(true);
  EXPECT_EQ(s->Value, 50.0f);
}

TEST_F(RandomEditTest, NegativeDepthMovesUpFromTheValueAndWrapsOnce) {
  XParamSlider* s = MakeSlider(0, 10);
  BindRandom(s, "Level");
  AddEdits(s, 0, 10);
  s->MinEdit->SetText("0");
  s->MaxEdit->SetText("10");
  Rec.Depth = -0.5f;
  bool wrapped = false;
  for (int i = 0; i < 40; i++) {
    const float start = 8;
    s->SetValue(start, false, false, 0);
    SeedRandom(uint32_t(77 + i));
    // Starting at 8 with width 10 and depth 0.5, a draw of 0.6 gives 8 + 3 = 11, which wraps once
    // by the width to 1.
    double expected = start + RandomReal() * (10 + 1e-7) * 0.5;
    if (expected > 10) {
      expected -= 10;
      wrapped = true;
    }
    SeedRandom(uint32_t(77 + i));
    s->ApplyRandom(false);
    EXPECT_FLOAT_EQ(s->Value, float(expected)) << i;
    EXPECT_GE(s->Value, 0.0f);
    EXPECT_LE(s->Value, 10.0f);
  }
  EXPECT_TRUE(wrapped);
}

TEST_F(RandomEditTest, WholeNumberSliderDrawsTruncatedValuesAndHexBounds) {
  XParamSlider* s = MakeSlider(0, 255);
  s->Kind = IntegerInteger;
  BindRandom(s, "Level");
  AddEdits(s, 0, 255);
  s->MinEdit->HexMode = s->MaxEdit->HexMode = true;
  // Hexadecimal bounds $10 and $1F give the whole range 16..31.
  s->MinEdit->SetText("$10");
  s->MaxEdit->SetText("$1F");
  std::set<float> seen;
  for (int i = 0; i < 200; i++) {
    s->ApplyRandom(false);
    EXPECT_EQ(s->Value, std::trunc(s->Value));
    EXPECT_GE(s->Value, 16.0f);
    EXPECT_LE(s->Value, 31.0f);
    seen.insert(s->Value);
  }
  // More than 8 of the 16 possible values shows the draws spread, not just that they stay in
  // range.
  EXPECT_GT(seen.size(), 8u);
  // Texts that are no numbers fall back to the slider's bounds.
  s->MinEdit->HexMode = s->MaxEdit->HexMode = false;
  s->MinEdit->SetText("abc");
  s->MaxEdit->SetText("");
  for (int i = 0; i < 50; i++) {
    s->ApplyRandom(false);
    EXPECT_GE(s->Value, 0.0f);
    EXPECT_LE(s->Value, 255.0f);
  }
}

TEST_F(RandomEditTest, ComboDrawsListPositions) {
  auto* c = new XParamCombo(Form, "Wave", Page, 0, 0, "A#10\nB#20\nC#30\nD#40", false, "", nullptr, false);
  BindRandom(c, "Osc1.Wave");
  AddEdits(c, 0, 3);
  c->MinEdit->SetText("2");
  c->MaxEdit->SetText("");  // empty counts as 1: positions 1..2
  std::set<int32_t> seen;
  for (int i = 0; i < 100; i++) {
    c->ApplyRandom(false);
    seen.insert(c->Value);
  }
  // Positions 1 and 2 hold items B and C, whose values follow the "#".
  EXPECT_EQ(seen, (std::set<int32_t>{20, 30}));
  EXPECT_EQ(Rec.Ranges, (std::vector<std::string>{"Osc1.Wave=2/"}));
  // A text that is no integer counts as the item count: position 4 does
  // not exist, so those draws change nothing.
  c->SetIndex(10);
  c->MinEdit->SetText("x");
  c->MaxEdit->SetText("x");
  c->ApplyRandom(false);
  EXPECT_EQ(c->Value, 10);
  c->MinEdit->SetText("");
  c->MaxEdit->SetText("");
  c->ApplyRandom(false);
  // With both texts empty the combo's line is removed.
  EXPECT_TRUE(Rec.Ranges.empty());
}

TEST_F(RandomEditTest, ButtonMarkerKeepsItsLineAndDrawsOnOrOff) {
  auto* b = new XParamButton(Form, "On", Page, 0, 100);
  BindRandom(b, "Osc1.On");
  b->Marker = new XButton(Form, Page, 0, 150);
  b->Marker->Down = true;
  std::set<bool> seen;
  for (int i = 0; i < 40; i++) {
    b->ApplyRandom(false);
    seen.insert(b->IsOn);
  }
  // With the marker down, 40 draws produce both on and off.
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(Rec.Ranges, (std::vector<std::string>{"Osc1.On=1"}));
  b->Marker->Down = false;
  b->ApplyRandom(false);
  // With the marker up the button's line is dropped.
  EXPECT_TRUE(Rec.Ranges.empty());
}

TEST_F(RandomEditTest, SeededGeneratorIsReproducible) {
  // Drawn one at a time, so the order of the draws is fixed.
  const auto draw = [] {
    std::vector<double> v;
    for (int i = 0; i < 5; i++) {
      v.push_back(RandomReal());
      v.push_back(RandomInt(10));
    }
    return v;
  };
  SeedRandom(5);
  const std::vector<double> a = draw();
  SeedRandom(5);
  EXPECT_EQ(draw(), a);
  // A bound of 0 or 1 leaves only 0 as a result.
  EXPECT_EQ(RandomInt(0), 0);
  EXPECT_EQ(RandomInt(1), 0);
}

// ---------------------------------------------------------------- typing

TEST_F(RandomEditTest, TypingFiltersByKindAndRange) {
  XRandomEdit* e = MakeEdit(SingleSingle, 0, 10);
  Type("1.2.3$AF-x");
  EXPECT_EQ(e->Text(), "1.23");  // a second "." is dropped, so are "$", letters and "-"
  e = MakeEdit(IntegerInteger, -5, 10);
  // The lower limit of -5 is what allows "-" here.
  Type("$5");
  EXPECT_EQ(e->Text(), "$5");
  Type("-");
  // "-" toggles a leading minus and moves the caret past it.
  EXPECT_EQ(e->Text(), "-$5");
  EXPECT_EQ(e->SelStart, 2);
  Type("-");
  EXPECT_EQ(e->Text(), "$5");
  Type("$");
  // "$" toggles the hexadecimal prefix off again.
  EXPECT_EQ(e->Text(), "5");
  Type("*");
  // "*" also puts the "$" back, with the caret after it.
  EXPECT_EQ(e->Text(), "$5");
  EXPECT_EQ(e->SelStart, 1);
  Type(".");
  EXPECT_EQ(e->Text(), "$5");  // no "." for the integer kinds
  e = MakeEdit(SingleInteger, 0, 10);
  e->LimitMin = -1;  // "-" also allowed through the limit
  Type("-3");
  EXPECT_EQ(e->Text(), "-3");
}

TEST_F(RandomEditTest, SelectionIsTakenOutBeforeTheSpecialKeys) {
  XRandomEdit* e = MakeEdit(SingleSingle, -10, 10);
  e->SetText("1.5");
  e->SelStart = 1;
  e->SelLength = 2;  // ".5" selected
  Type(".");
  // The selected ".5" is deleted first, so the "." is no longer a second one.
  EXPECT_EQ(e->Text(), "1.");
  e->SetText("12");
  e->SelectAll();
  Type("-");
  EXPECT_EQ(e->Text(), "-");
}

TEST_F(RandomEditTest, PasteIsFiltered) {
  XRandomEdit* e = MakeEdit(SingleSingle, 0, 10);
  Headless->Clipboard = "-1x2.5$F";
  e->SetText("");
  // Character 22 is Ctrl+V.
  std::string ctrlV(1, char(22));
  Events().WindowKeyPress(ctrlV);
  // Pasted text goes through the typing filter: "-" is refused at a lower limit of 0, and "x", "$"
  // and "F" are refused for a decimal kind.
  EXPECT_EQ(e->Text(), "12.5");
  EXPECT_EQ(e->SelLength, 4);  // selected after the paste
}

TEST_F(RandomEditTest, CtrlEnterFillsInTheBoundAndMovesTheFocus) {
  XParamSlider* s = MakeSlider(0, 127);
  s->Kind = IntegerInteger;
  AddEdits(s, 0, 127);
  auto* after = new XRandomEdit(Form, Page, 420, 10);
  // NextControl pointing at itself shows that focus then moves by tab order, to the edit with
  // TabOrder 5.
  s->MaxEdit->NextControl = s->MaxEdit;
  after->TabOrder = 5;
  s->MaxEdit->TabOrder = 4;
  s->MinEdit->TabOrder = 3;
  s->MaxEdit->SetFocus();
  KeyDown(VK_RETURN, ssCtrl);
  // The upper edit fills in RangeMax.
  EXPECT_EQ(s->MaxEdit->Text(), "127");
  EXPECT_EQ(Form->ActiveControl(), after);
  // Lower edit: RangeMin; with the external modifier the focus stays.
  s->MinEdit->SetFocus();
  s->MinEdit->NextControl = s->MinEdit;
  s->MinEdit->RangeMin = -3.25;
  s->MinEdit->Kind = SingleSingle;
  s->MinEdit->LimitMin = -10;
  Form->ExternalModifier = true;
  // The external modifier acts as Ctrl, so Tab fills in the bound; the focus stays and the text is
  // selected.
  KeyDown(VK_TAB);
  EXPECT_EQ(s->MinEdit->Text(), "-3.25");
  EXPECT_EQ(Form->ActiveControl(), s->MinEdit);
  EXPECT_EQ(s->MinEdit->SelLength, 5);
  // Hexadecimal mode fills in hexadecimal.
  Form->ExternalModifier = false;
  s->MaxEdit->HexMode = true;
  s->MaxEdit->SetFocus();
  KeyDown(VK_TAB, ssCtrl);
  // 127 written in hexadecimal.
  EXPECT_EQ(s->MaxEdit->Text(), "$7F");
}

TEST_F(RandomEditTest, LeavingOrEnterClampsToTheLimits) {
  XRandomEdit* e = MakeEdit(IntegerInteger, 0, 100);
  Type("250");
  auto* other = new XRandomEdit(Form, Page, 10, 300);
  other->SetFocus();
  // Losing focus clamps 250 to the upper limit of 100.
  EXPECT_EQ(e->Text(), "100");
  e->SetFocus();
  e->SetText(" 2.5 ");
  KeyUp(VK_RETURN);
  EXPECT_EQ(e->Normalize(false), 2.0f);  // whole, ties to even; the text is only trimmed
  EXPECT_EQ(e->Text(), "2.5");
  EXPECT_EQ(e->SelLength, 3);
}

TEST_F(RandomEditTest, BadTextIsClearedAndReported) {
  XRandomEdit* e = MakeEdit(SingleSingle, 0, 100);
  e->SetText("1e");
  // Called directly, FinishEditing clears the text and throws EConvertError.
  EXPECT_THROW(e->FinishEditing(), EConvertError);
  EXPECT_EQ(e->Text(), "");
  std::vector<std::string> boxes;
  Headless->ModalHandler = [&](THeadlessWindow& w) {
    boxes.push_back(w.Caption);
    return false;
  };
  e->SetText("--");
  KeyUp(VK_RETURN);  // from a key the error goes to an error box, later
  EXPECT_EQ(e->Text(), "");
  EXPECT_TRUE(boxes.empty());
  // The error box appears only once queued messages are processed, captioned "Error".
  Headless->ProcessMessages();
  EXPECT_EQ(boxes, (std::vector<std::string>{"Error"}));
}

struct TNormalizeCase {
  TParamKind Kind;
  bool Hex;
  std::string In;
  float Value;
  std::string Out;
};

TEST_F(RandomEditTest, NormalizeForms) {
  // Limits are -500..500, so out-of-range inputs clamp to ±500; integer kinds round "3.5" to 4 but
  // keep the text, and a lone "$" stays as typed with value 0.
  const TNormalizeCase cases[] = {
      {SingleSingle, false, "", 0, ""},          {SingleSingle, false, "  7 ", 7, "7"},
      {SingleSingle, false, ".5", 0.5f, "0.5"},  {SingleSingle, false, "-.5", -0.5f, "-0.5"},
      {SingleSingle, false, "-", 0, "0"},        {IntegerInteger, false, "$1F", 31, "$1F"},
      {IntegerInteger, false, "-$1F", -31, "-$1F"}, {IntegerInteger, false, "$", 0, "$"},
      {IntegerInteger, false, "$10.7", 16, "$10"}, {IntegerInteger, true, "1F", 31, "$1F"},
      {IntegerInteger, true, "-1F", -31, "-$1F"}, {IntegerInteger, false, "3.5", 4, "3.5"},
      {IntegerInteger, false, "1000", 500, "500"}, {SingleSingle, false, "-1000", -500, "-500"},
      // A hexadecimal edit keeps its "$" when the value is held to a limit.
      {IntegerInteger, true, "$3E8", 500, "$1F4"}, {IntegerInteger, true, "-$3E8", -500, "-$1F4"},
  };
  for (const TNormalizeCase& c : cases) {
    XRandomEdit* e = MakeEdit(c.Kind, -500, 500);
    e->HexMode = c.Hex;
    e->SetText(c.In);
    EXPECT_EQ(e->Normalize(false), c.Value) << c.In;
    EXPECT_EQ(e->Text(), c.Out) << c.In;
    // Deleted so the focus returns to a fresh edit on each pass.
    delete e;
  }
  XRandomEdit* e = MakeEdit(SingleSingle, 0, 1);
  e->SetText("5");
  EXPECT_EQ(e->Normalize(true), 5.0f);  // kept outside the limits
  EXPECT_EQ(e->Text(), "5");
}

TEST_F(RandomEditTest, AltCAndDoubleClickOpenTheCalculator) {
  std::vector<TControl*> opened;
  ShowCalculatorHook = [&](TControl* target) { opened.push_back(target); };
  XRandomEdit* e = MakeEdit(SingleSingle, 0, 1);
  KeyDown('C', ssAlt);
  e->DblClick();
  // Cleared before the checks, so no later test calls a hook that captures this test's locals.
  ShowCalculatorHook = nullptr;
  // Alt+C and a double click each open the calculator on the edit.
  EXPECT_EQ(opened, (std::vector<TControl*>{e, e}));
}

}  // namespace
