// The editor base's parameter access and statistics, headless.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/HeadlessPlatform.h"
#include "tests/support/TestHome.h"
#include "tests/toolkit/InterfaceTestSupport.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/ParamBinders.h"

namespace {

// Casts the platform that PlatformInit(false) returns to THeadlessPlatform, so a test can set its
// screen size; the cast relies on that call having built the headless platform.
THeadlessPlatform& Headless() { return static_cast<THeadlessPlatform&>(PlatformInit(false)); }

// Overrides the automation hook so that each call is recorded instead of forwarded.
class TAutomateInterface : public TTestInterface {
 public:
  using TTestInterface::TTestInterface;
  std::vector<std::pair<int32_t, int32_t>> Calls;  // coded index, value bits
  void AutomateParameter(int32_t codedIndex, void* value) override {
    int32_t bits;
    // Four bytes are copied whatever the value's type, so an int arrives as itself and a float as
    // its bit pattern, which AutomateHooksGetCodedIndices turns back with another memcpy.
    std::memcpy(&bits, value, 4);
    Calls.push_back({codedIndex, bits});
  }
};

// Builds a one-page form whose entries get the indices in the trailing comments; index 0 is the
// editor's own Extended switch. Members are built in declaration order, so Effect exists before
// Editor takes its address, and Form binds only once Editor has made its form.
struct TParamRig {
  TTestEffect Effect;
  TAutomateInterface Editor{&Effect};
  TInterfaceForm& Form = *Editor.Form;
  XParamSlider* Semi = nullptr;
  XParamSlider* Level = nullptr;
  XParamSlider* Fixed = nullptr;
  XParamCombo* Wave = nullptr;
  XParamCombo* Single = nullptr;
  XParamButton* Sync = nullptr;
  XParamSlider* WtPos = nullptr;
  TParamRig() {
    Form.SetPageCount(1);
    auto* page = new TPanel(&Form);
    page->SetParent(Form.PagesPanel);
    Form.Container = page;
    Form.AddSection("Osc #1", 0);                                                  // 1
    Semi = Form.AddSingleSlider(nullptr, "Semi", "", nullptr, -48, 48, -120, 120);  // 2
    Level = Form.AddSingleSlider(nullptr, "Level", "", nullptr, 0, 10, -10, 10);    // 3
    Fixed = Form.AddIntegerSlider(nullptr, "Fixed", 3, 3);                          // 4
    Wave = Form.AddCombo(nullptr, "Wave", "Sine\rSaw\rSquare");                     // 5
    Single = Form.AddCombo(nullptr, "One", "Only");                                 // 6
    Sync = Form.AddButton(nullptr, "Sync");                                         // 7
    Form.AddSectionWavetable("WT #1", 0);                                           // 9
    WtPos = Form.AddSingleIntSliderWavetable(nullptr, "Pos", "", nullptr, -1.5, 7);  // 10
    // Added after the wavetable section yet expected at index 8, right after Sync: the merged list
    // puts every patch entry ahead of the wavetable ones, as the name list in OrderNamesAndLabels
    // shows.
    Form.AddButton(nullptr, "Free");                                                // 8
    // Runs after the last Add call; the indices and names the tests use come from the merged list.
    Form.MergeParamLists();
  }
};

// An editor without a form has Extended at index 0 as its only entry, yet its name list is empty,
// an unknown index is named "?", and its statistics hold only a zero total.
TEST(InterfaceParams, FreshEditorHasOnlyExtended) {
  Headless();
  TTestEffect effect;
  XInterface editor(&effect);
  EXPECT_EQ(effect.Editor, &editor);
  ASSERT_EQ(editor.Params.Count(), 1);
  EXPECT_EQ(editor.GetParameterName(0), "Extended");
  EXPECT_EQ(editor.GetParameterNames(), "");
  EXPECT_EQ(editor.GetParameterLabel(0), "[0]");
  EXPECT_EQ(editor.GetParameterName(1), "?");
  EXPECT_EQ(editor.GetParameterInfo(0), nullptr);
  EXPECT_EQ(editor.ParamStatisticsText(),
            "\r\n*Total:\r\nPatch Sections: 0, Patch Params: 0, Wavetable Sections: 0, Wavetable "
            "Params: 0, Multi Sections: 0, Multi Params: 0\r\n");
  // Without a form the window operations do nothing.
  editor.ShowAt(-1, -1, true);
  editor.Hide();
  editor.SetCaption();
  // Without a form the key hook reports the key as not handled.
  EXPECT_FALSE(editor.OnKeyDown(XKeyCode{}));
}

TEST(InterfaceParams, ExtendedSwitchRoundsTiesToEven) {
  Headless();
  TParamRig rig;
  struct TCase {
    float Value, Expected;
  } const cases[] = {{0.6f, 1.0f}, {0.4f, 0.0f}, {0.5f, 0.0f}, {1.7f, 1.0f}, {-3.0f, 0.0f}};
  for (const TCase& c : cases) {
    rig.Editor.SetParameter(0, c.Value);
    EXPECT_EQ(rig.Editor.GetParameter(0), c.Expected) << c.Value;
  }
  rig.Editor.SetParameter(0, 1);
  EXPECT_EQ(rig.Editor.GetParameterDisplay(0), "On");
}

// A name is its section heading with the space and '#' dropped ("Osc #1" becomes "Osc1"), a dot,
// then the caption; headings appear starred and have no label.
TEST(InterfaceParams, OrderNamesAndLabels) {
  Headless();
  TParamRig rig;
  EXPECT_EQ(rig.Editor.GetParameterNames(),
            "*Osc1\rOsc1.Semi\rOsc1.Level\rOsc1.Fixed\rOsc1.Wave\rOsc1.One\rOsc1.Sync\rOsc1.Free\r*WT1\rWT1.Pos");
  // Lookup ignores case, as "osc1.level" and "WT1.POS" show; a starred heading name finds no
  // control.
  EXPECT_EQ(rig.Editor.IndexOfParameter("osc1.level"), 3);
  EXPECT_EQ(rig.Editor.IndexOfParameter("Nope"), -1);
  EXPECT_EQ(rig.Editor.FindParameter("WT1.POS"), rig.WtPos);
  EXPECT_EQ(rig.Editor.FindParameter("*Osc1"), nullptr);
  EXPECT_EQ(rig.Editor.GetParameterLabel(2), "[2]");
  EXPECT_EQ(rig.Editor.GetParameterLabel(1), "") << "a heading has no object";
  // LegacyParams is a global that gives bare captions as names; it is set back to false so later
  // tests get prefixed names.
  LegacyParams = true;
  EXPECT_EQ(rig.Editor.GetParameterName(2), "Semi");
  EXPECT_EQ(rig.Editor.GetParameterName(0), "Extended");
  LegacyParams = false;
  EXPECT_EQ(rig.Editor.GetParameterName(2), "Osc1.Semi");
}

// Level's normal range is 0..10 and its extended range -10..10: 0.5 gives 5, and once Extended is
// on, 5 reads back as (5 + 10) / 20 = 0.75.
TEST(InterfaceParams, NormalizedValues) {
  Headless();
  TParamRig rig;
  XInterface& e = rig.Editor;
  e.SetParameter(3, 0.5f);
  EXPECT_FLOAT_EQ(rig.Level->Value, 5.0f);
  EXPECT_FLOAT_EQ(e.GetParameter(3), 0.5f);
  e.SetParameter(0, 1);  // the extended range changes the mapping
  EXPECT_FLOAT_EQ(e.GetParameter(3), 0.75f);
  // In the extended range 0.25 maps to -10 + 0.25 × 20 = -5.
  e.SetParameter(3, 0.25f);
  EXPECT_FLOAT_EQ(rig.Level->Value, -5.0f);
  e.SetParameter(3, 7.0f);  // clamped to 1
  EXPECT_FLOAT_EQ(rig.Level->Value, 10.0f);
  // Extended is switched off again so the later entries use their normal ranges.
  e.SetParameter(0, 0);
  EXPECT_FLOAT_EQ(e.GetParameter(4), rig.Fixed->Value) << "equal ends: the raw value";
  // Wave has three items, so normalized values span items 0..2: 1.0 selects item 2, and 0.3 × 2 =
  // 0.6 rounds to item 1.
  e.SetParameter(5, 1.0f);
  EXPECT_EQ(e.GetParameterInt(5), 2);
  EXPECT_FLOAT_EQ(e.GetParameter(5), 1.0f);
  EXPECT_EQ(e.GetParameterDisplay(5), "Square");
  e.SetParameter(5, 0.3f);
  EXPECT_EQ(e.GetParameterInt(5), 1);
  // A one-item combo has no span, so any value selects item 0 and reads back as 0.
  e.SetParameter(6, 1.0f);
  EXPECT_EQ(e.GetParameterInt(6), 0) << "one item: item 0";
  EXPECT_FLOAT_EQ(e.GetParameter(6), 0.0f);
  e.SetParameter(7, 0.7f);
  EXPECT_EQ(e.GetParameter(7), 1.0f);
  EXPECT_EQ(e.GetParameterDisplay(7), "On");
  // 0.5 is the tie and reads as off, as with the Extended switch.
  e.SetParameter(7, 0.5f);
  EXPECT_EQ(e.GetParameterDisplay(7), "Off");
  // Invalid indices and headings: refused quietly.
  e.SetParameter(99, 0.5f);
  // A negative index and the heading at index 1 are not written; an unknown index reads 0 and
  // gives empty strings.
  e.SetParameter(-1, 0.5f);
  e.SetParameter(1, 0.5f);
  EXPECT_EQ(e.GetParameter(99), 0.0f);
  EXPECT_EQ(e.GetParameterDisplay(99), "");
  EXPECT_EQ(e.GetParameterLabel(99), "");
}

// OR-ing IntegerValueFlag or NativeValueFlag into the index makes SetParameterEx read the
// pointed-to value as an int32 or as a float in the control's own units, not as a normalized
// float.
TEST(InterfaceParams, FlaggedSettersAndBounds) {
  Headless();
  TParamRig rig;
  XInterface& e = rig.Editor;
  auto setInt = [&](int32_t index, int32_t v) { e.SetParameterEx(index | IntegerValueFlag, &v); };
  auto setFloat = [&](int32_t index, float v) { e.SetParameterEx(index | NativeValueFlag, &v); };
  setInt(10, -5);  // below trunc(ExtMin) = trunc(-1.5) = -1
  EXPECT_FLOAT_EQ(rig.WtPos->Value, -1.0f);
  setInt(10, 99);
  EXPECT_FLOAT_EQ(rig.WtPos->Value, 7.0f);
  setFloat(2, -500.0f);
  EXPECT_FLOAT_EQ(rig.Semi->Value, -120.0f) << "native values clamp to the extended range";
  setFloat(2, 12.25f);
  EXPECT_FLOAT_EQ(rig.Semi->Value, 12.25f);
  // Integer reads truncate the stored 12.25 to 12.
  EXPECT_EQ(e.GetParameterInt(2), 12);
  EXPECT_FLOAT_EQ(e.GetParameterFloat(2), 12.25f);
  setFloat(2, -7.9f);
  EXPECT_EQ(e.GetParameterInt(2), -7) << "truncated toward zero";
  // Combo integers clamp to items 0..2, and a native float is truncated, so 1.9 selects item 1.
  setInt(5, 9);
  EXPECT_EQ(e.GetParameterInt(5), 2);
  setInt(5, -3);
  EXPECT_EQ(e.GetParameterInt(5), 0);
  setFloat(5, 1.9f);
  EXPECT_EQ(e.GetParameterInt(5), 1) << "trunc";
  setInt(7, 5);
  EXPECT_EQ(e.GetParameterInt(7), 1);
  setFloat(7, 0.4f);
  EXPECT_EQ(e.GetParameterInt(7), 0);
  // Entries without an object are ignored in the flagged forms.
  setInt(0, 1);
  // Index 0 has no control, so the flagged set leaves Extended false.
  EXPECT_FALSE(e.Extended);
  setInt(1, 1);
  setInt(0xFFFFFF, 1);
  // The unflagged form is SetParameter.
  float half = 0.5f;
  // Without a flag the value is normalized: 0.5 on Level's 0..10 gives 5.
  e.SetParameterEx(3, &half);
  EXPECT_FLOAT_EQ(rig.Level->Value, 5.0f);
  // The integer and float setters and their by-name twins.
  e.SetParameterInt(2, 30);
  EXPECT_FLOAT_EQ(rig.Semi->Value, 30.0f);
  e.SetParameterFloatByName("osc1.semi", 2.5f);
  EXPECT_FLOAT_EQ(rig.Semi->Value, 2.5f);
  e.SetParameterIntByName("Osc1.Wave", 1);
  EXPECT_EQ(e.GetParameterIntByName("Osc1.Wave"), 1);
  EXPECT_FLOAT_EQ(e.GetParameterFloatByName("Osc1.Semi"), 2.5f);
  // A heading name or an unknown name reads 0.
  EXPECT_EQ(e.GetParameterIntByName("*Osc1"), 0);
  EXPECT_EQ(e.GetParameterIntByName("Missing"), 0);
  e.SetParameterIntByName("Missing", 3);  // nothing
}

// Each hook passes the negated (index + 1) ORed with a kind bit, 0x2000000 for the integer calls
// here and 0x1000000 for the float call: Wave at 5 gives -(6 | 0x2000000).
TEST(InterfaceParams, AutomateHooksGetCodedIndices) {
  Headless();
  TParamRig rig;
  rig.Editor.AutomateParameterInt(5, 2);
  rig.Editor.AutomateParameterFloat(2, 1.5f);
  rig.Editor.AutomateParameterIntByName("Osc1.Sync", 1);
  // A heading, index 0 and an unknown name make no call, so three calls remain.
  rig.Editor.AutomateParameterInt(1, 1);  // a heading: nothing
  rig.Editor.AutomateParameterInt(0, 1);  // index 0 has no object
  rig.Editor.AutomateParameterFloatByName("nope", 1);
  ASSERT_EQ(rig.Editor.Calls.size(), 3u);
  EXPECT_EQ(rig.Editor.Calls[0].first, -(6 | 0x2000000));
  EXPECT_EQ(rig.Editor.Calls[0].second, 2);
  EXPECT_EQ(rig.Editor.Calls[1].first, -(3 | 0x1000000));
  float f;
  std::memcpy(&f, &rig.Editor.Calls[1].second, 4);
  EXPECT_FLOAT_EQ(f, 1.5f);
  EXPECT_EQ(rig.Editor.Calls[2].first, -(8 | 0x2000000));
}

// The record is filled from the control on the first request and kept, so a later SetRanges leaves
// it as it was.
TEST(InterfaceParams, InfoIsFilledOnFirstRequest) {
  Headless();
  TParamRig rig;
  const TParamProperties* s = rig.Editor.GetParameterInfo(2);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Kind, 3);
  EXPECT_FLOAT_EQ(s->RangeMin, -48);
  EXPECT_FLOAT_EQ(s->RangeExtMax, 120);
  EXPECT_EQ(s->IntRangeExtMin, -120);
  EXPECT_EQ(s->Text, nullptr);
  rig.Semi->SetRanges(-1, 1, -2, 2);
  EXPECT_FLOAT_EQ(rig.Editor.GetParameterInfo(2)->RangeMin, -48) << "not refreshed";
  // A combo gives kind 2, a range of 0 to items - 1, and its item text with each "\r" turned into
  // "\n" plus a closing "\n".
  const TParamProperties* w = rig.Editor.GetParameterInfoByName("Osc1.Wave");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Kind, 2);
  EXPECT_FLOAT_EQ(w->RangeMax, 2);
  EXPECT_EQ(w->IntRangeExtMax, 2);
  EXPECT_STREQ(w->Text, "Sine\nSaw\nSquare\n");
  const TParamProperties* fixedInt = rig.Editor.GetParameterInfo(10);
  EXPECT_EQ(fixedInt->IntRangeExtMin, -1) << "truncated toward zero";
  // Buttons share the one ButtonParamInfo record; headings and negative indices get none.
  EXPECT_EQ(rig.Editor.GetParameterInfo(7), &ButtonParamInfo);
  EXPECT_EQ(rig.Editor.GetParameterInfo(1), nullptr);
  EXPECT_EQ(rig.Editor.GetParameterInfo(-4), nullptr);
}

// Semi and Level, built with extended ranges, show them in parentheses; the total counts seven
// patch controls and one wavetable control.
TEST(InterfaceParams, StatisticsText) {
  Headless();
  TParamRig rig;
  const std::string file = MakeTestDir("stats") + "/Params.txt";
  rig.Editor.WriteParamStatistics(file);
  EXPECT_EQ(ReadWholeFile(file),
            "*Osc1\r\n"
            "Osc1.Semi: FloatSlider, -48..48 (-120..120)\r\n"
            "Osc1.Level: FloatSlider, 0..10 (-10..10)\r\n"
            "Osc1.Fixed: IntegerSlider, 3..3\r\n"
            "Osc1.Wave: Combo, 0..2\r\n"
            "Osc1.One: Combo, 0..0\r\n"
            "Osc1.Sync: Button, 0..1\r\n"
            "Osc1.Free: Button, 0..1\r\n"
            "*WT1\r\n"
            "WT1.Pos: FloatIntegerSlider, -1.5..7\r\n"
            "*Total:\r\n"
            "Patch Sections: 1, Patch Params: 7, Wavetable Sections: 1, Wavetable Params: 1, "
            "Multi Sections: 0, Multi Params: 0\r\n");
  EXPECT_THROW(rig.Editor.WriteParamStatistics("/nonexistent-folder/x.txt"), std::exception);
}

// With a 1280 × 1024 screen the centred form lands at (257, 216); the caption joins the effect's
// name and vendor with " by ".
TEST(InterfaceParams, WindowOperations) {
  THeadlessPlatform& p = Headless();
  p.Screen = TPoint{1280, 1024};
  UseTestIniPath("window");
  TParamRig rig;
  rig.Effect.Name = "Morlix64";
  rig.Editor.SetCaption();
  EXPECT_EQ(rig.Form.Caption(), "Morlix64 by Nurvamont");
  EXPECT_FALSE(rig.Form.ForeignWindow);
  EXPECT_EQ(rig.Form.BorderStyle, TBorderStyle::bsSingle);
  rig.Editor.ShowAt(-1, 100, true);  // X < 0 centres both axes
  EXPECT_EQ(rig.Editor.Rect.left, (1280 - 766) / 2);
  EXPECT_EQ(rig.Editor.Rect.top, (1024 - 592) / 2);
  EXPECT_TRUE(rig.Form.MainWindow);
  EXPECT_TRUE(rig.Form.IsShown());
  EXPECT_EQ(rig.Form.Left, 257);
  rig.Editor.ShowAt(20, 30, false);
  EXPECT_EQ(rig.Editor.Rect.left, 20);
  EXPECT_EQ(rig.Editor.Rect.top, 30);
  rig.Editor.Hide();
  EXPECT_FALSE(rig.Form.IsShown());
  // Open into a parent window, close with and without Detached.
  int parent = 0;
  rig.Editor.Open(&parent);
  EXPECT_TRUE(rig.Editor.IsOpen());
  // Detached is a global; with it set, Close leaves the form shown, and it is cleared before the
  // second open so that Close hides the form.
  Detached = true;
  rig.Editor.Close();
  EXPECT_TRUE(rig.Form.IsShown()) << "Detached leaves the form visible";
  Detached = false;
  rig.Editor.Open(&parent);
  rig.Editor.Close();
  EXPECT_FALSE(rig.Editor.IsOpen());
  EXPECT_FALSE(rig.Form.IsShown());
  // Key hooks reach the form unless performance mode is on.
  EXPECT_FALSE(rig.Editor.OnKeyDown(XKeyCode{}));
  XEditorRect* r = nullptr;
  // GetRect hands out the editor's own Rect and returns 1.
  EXPECT_EQ(rig.Editor.GetRect(&r), 1);
  EXPECT_EQ(r, &rig.Editor.Rect);
}

}  // namespace

namespace {

// The record reaches outside callers by pointer: its layout is fixed (the
// static_asserts beside its declaration hold it at compile time; this
// states it for the running architecture).
TEST(InterfaceParams, PropertiesLayout) {
  // Text sits at 40 on both pointer sizes, so TextStore follows at 48 with 8-byte pointers and at
  // 44 with 4-byte ones, for totals of 56 and 48.
  EXPECT_EQ(offsetof(TParamProperties, Kind), 0u);
  EXPECT_EQ(offsetof(TParamProperties, RangeExtMax), 16u);
  EXPECT_EQ(offsetof(TParamProperties, IntRangeExtMax), 32u);
  EXPECT_EQ(offsetof(TParamProperties, Text), 40u);
  EXPECT_EQ(sizeof(TParamProperties), sizeof(void*) == 8 ? 56u : 48u);
  EXPECT_EQ(offsetof(TParamProperties, TextStore), sizeof(void*) == 8 ? 48u : 44u);
  EXPECT_EQ(ButtonParamInfo.Kind, 1);
  EXPECT_EQ(ButtonParamInfo.RangeMax, 1.0f);
  EXPECT_EQ(ButtonParamInfo.IntRangeExtMax, 1);
}

}  // namespace
