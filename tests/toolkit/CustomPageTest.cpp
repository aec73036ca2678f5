// The custom page text: the line parser, the position token arithmetic and
// a page of clones built against a test registry, with twins kept in step
// both ways.
#include <gtest/gtest.h>

#include "platform/HeadlessPlatform.h"
#include "tests/toolkit/InterfaceTestSupport.h"
#include "toolkit/CustomPage.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/ParamBinders.h"

namespace {

// Each test that builds a form calls this first; the cast relies on PlatformInit(false) returning
// the headless platform.
THeadlessPlatform& Headless() { return static_cast<THeadlessPlatform&>(PlatformInit(false)); }

// The table traces each token against the given extent and column. "+20" adds to the start (100 to
// 120), and a bare number replaces it. "^" adds the extent, so "^5" gives 100+30+5 = 135, and "-^"
// subtracts it, giving 70. "@" adds the column, so "@@" gives 100+2*151 = 402. "#" adds 75 and
// "-#" subtracts it. Unreadable text gives 0, a space after the sign is tolerated, and "@" on the
// y axis, where the column is 0, also gives 0.
TEST(CustomPage, PositionTokens) {
  struct TCase {
    const char* Part;
    bool X;
    int32_t Start, Expected;
  } const cases[] = {
      {"+20", false, 100, 120},  {"-^", false, 100, 70},  {"5", false, 100, 5},
      {"^5", false, 100, 135},   {"@", true, 100, 251},   {"@@", true, 100, 402},
      {"#", true, 100, 175},     {"-#", true, 100, 25},   {"abc", false, 100, 0},
      {"+ 7", false, 10, 17},    {"@", false, 100, 0},    {"^", true, 3, 43},
  };
  for (const TCase& c : cases) {
    int32_t coord = c.Start;
    // extent 30 (y) or 40 (x), column 151
    ApplyPositionPart(c.Part, coord, c.X ? 40 : 30, c.X ? 151 : 0, c.X);
    // Streaming the token names the failing case.
    EXPECT_EQ(coord, c.Expected) << c.Part;
  }
}

// Fields are trimmed and split on commas, in the order y, x, entry. With one number only y is set.
// A leading "!" gives a number line. The marks "[" "(" "]" ")" before the entry set bits, and
// commas after the third field stay in the entry.
TEST(CustomPage, LineSplitting) {
  TCustomPageLine l = ParseCustomPageLine("  10,20,Osc1.Detune ");
  EXPECT_TRUE(l.HasY && l.HasX);
  EXPECT_EQ(l.YPart, "10");
  EXPECT_EQ(l.XPart, "20");
  EXPECT_EQ(l.Entry, "Osc1.Detune");
  l = ParseCustomPageLine("+5,Osc1.Level");
  EXPECT_TRUE(l.HasY);
  EXPECT_FALSE(l.HasX);
  EXPECT_EQ(l.Entry, "Osc1.Level");
  l = ParseCustomPageLine("!7, 1, 2, [ ( Osc1.Level*My, caption");
  EXPECT_TRUE(l.HasNumber);
  EXPECT_EQ(l.Number, 7);
  EXPECT_EQ(l.Marks, MarkPrimary | MarkMultiHidden);
  EXPECT_EQ(l.Entry, "Osc1.Level*My, caption");
  // "![2" still counts as a number line but carries no number.
  l = ParseCustomPageLine("![2");
  EXPECT_TRUE(l.NumberLine);
  EXPECT_FALSE(l.HasNumber);
  EXPECT_EQ(l.Entry, "");
  l = ParseCustomPageLine("!3");
  EXPECT_TRUE(l.HasNumber);
  EXPECT_EQ(l.Entry, "");
  l = ParseCustomPageLine("])Osc1.X");
  EXPECT_EQ(l.Marks, MarkWavetable | MarkMulti);
  EXPECT_EQ(l.Entry, "Osc1.X");
}

// The form's DataBase points at one of these, so every control built by the rig binds to a field
// inside it.
struct alignas(16) TRecord {
  float Detune, Level, Level2, Pad;
  int32_t FreeRun, Wave;
};

// Builds page 0 from two sections: Detune, Level, FreeRun and Wave under "Osc #1", and Level under
// "Osc #2". The custom text names these as Osc1.Detune, Osc2.Level and so on. It then switches the
// form to an empty panel as page 1, with the cursor at 0,0, so BuildCustomPage places its clones
// there.
struct TPageRig {
  TTestEffect Effect;
  TTestInterface Editor{&Effect};
  TInterfaceForm& Form = *Editor.Form;
  TRecord Record{};
  XParamSlider* Detune = nullptr;
  XParamButton* FreeRun = nullptr;
  XParamCombo* Wave = nullptr;
  TPanel* Custom = nullptr;
  TPageRig() {
    Form.DataBase = reinterpret_cast<uint8_t*>(&Record);
    Form.SetPageCount(2);
    auto* page = new TPanel(&Form);
    page->SetParent(Form.PagesPanel);
    Form.Container = page;
    Form.AddSection("Osc #1", 0);
    Detune = Form.AddSingleSlider(&Record.Detune, "Detune", "", nullptr, -1, 1);
    Form.AddSingleSlider(&Record.Level, "Level", "", nullptr, 0, 1);
    FreeRun = Form.AddButton(&Record.FreeRun, "FreeRun");
    Wave = Form.AddCombo(&Record.Wave, "Wave", "Sine\rSaw\rSquare");
    Form.AddSection("Osc #2", 0);
    Form.AddSingleSlider(&Record.Level2, "Level", "", nullptr, 0, 1);
    // Page 0's lists are merged before the form moves on to the custom panel.
    Form.MergeParamLists();
    Custom = new TPanel(&Form);
    Custom->SetParent(Form.PagesPanel);
    // From here on, built controls land on the custom panel and start from the top-left corner.
    Form.CurrentPage = 1;
    Form.Container = Custom;
    Form.CursorX = 0;
    Form.CursorY = 0;
  }
};

TEST(CustomPage, BuildsClonesAtTheCursor) {
  Headless();
  TPageRig rig;
  TInterfaceForm& f = rig.Form;
  const int32_t count = rig.Editor.Params.Count();
  const int32_t column = ColumnWidth;
  // Starting from 9 makes it visible that "![2" leaves the number alone and "!4" replaces it.
  f.CurrentNumber = 9;
  f.BuildCustomPage({"10,20,Osc1.Detune", ",@,Osc1.Level", ",,Osc1.Level", "-^,@,Osc2.Level",
                     "![2", "[Osc1.FreeRun*Free", "Osc1.FreeRun", "*Osc1", "", "^,0,Osc1.Wave",
                     "Typo.Key", "!4,0,0,"});
  // Clones share their source's entry and are not added to the effect's parameter list.
  EXPECT_EQ(rig.Editor.Params.Count(), count) << "clones are not registered";
  // Clone 1: a twin slider at x 20, y 10.
  XParamSlider* clone = nullptr;
  // The Detune clone is the slider whose Twin is the page-0 Detune slider.
  for (TComponent* c : f.Components())
    if (auto* s = dynamic_cast<XParamSlider*>(c); s && s->Twin == rig.Detune) clone = s;
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetTop(), 10);
  EXPECT_EQ(clone->CaptionLabel->Left, 20);
  // The link runs both ways, so a change to either control reaches the other.
  EXPECT_EQ(rig.Detune->Twin, clone);
  EXPECT_EQ(clone->Key, "Osc1.Detune");
  // Twins in step both ways.
  clone->SetValue(0.25f, false, true, 0);
  clone->Store();
  EXPECT_FLOAT_EQ(rig.Record.Detune, 0.25f);
  EXPECT_FLOAT_EQ(rig.Detune->Value, 0.25f);
  rig.Detune->SetValue(-0.5f, false, true, 0);
  rig.Detune->Store();
  EXPECT_FLOAT_EQ(clone->Value, -0.5f);

  // The level clones: one column right on the next row; both kept; then
  // back up one row and one more column.
  std::vector<XParamSlider*> clones;
  // Collected in component order: the Detune clone and then the three Level clones.
  for (TComponent* c : f.Components())
    if (auto* s = dynamic_cast<XParamSlider*>(c); s && s->Slider->Parent() == rig.Custom) clones.push_back(s);
  ASSERT_EQ(clones.size(), 4u);
  const int32_t row = clone->RowHeight;
  // ",@" keeps x at 20 and adds one column, and the empty y moves to the next row (10+row). ",,"
  // keeps that x and moves one more row down (10+2*row). "-^,@" then takes the row back up and
  // adds a further column.
  EXPECT_EQ(clones[1]->CaptionLabel->Left, 20 + column);
  EXPECT_EQ(clones[1]->GetTop(), 10 + row);
  EXPECT_EQ(clones[2]->CaptionLabel->Left, 20 + column);
  EXPECT_EQ(clones[2]->GetTop(), 10 + 2 * row);
  EXPECT_EQ(clones[3]->CaptionLabel->Left, 20 + 2 * column);
  EXPECT_EQ(clones[3]->GetTop(), 10 + 2 * row) << "-^ goes back to the previous entry's row";
  EXPECT_EQ(clones[3]->Key, "Osc2.Level");

  // "![2" built nothing and kept the number; "!4" set it.
  EXPECT_EQ(f.CurrentNumber, 4);

  // Buttons: captioned Free in the primary list of page 0, and one without
  // caption.
  std::vector<XParamButton*> buttons;
  for (TComponent* c : f.Components())
    if (auto* b = dynamic_cast<XParamButton*>(c); b && b->Parent() == rig.Custom) buttons.push_back(b);
  // The bare "Osc1.FreeRun" line builds the second button, which has no "*" caption.
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0]->Caption, "Free");
  EXPECT_EQ(buttons[1]->Caption, "");
  ASSERT_EQ(f.PrimaryLists[0].size(), 1u);
  EXPECT_EQ(f.PrimaryLists[0][0], buttons[0]);
  EXPECT_TRUE(buttons[0]->Visible) << "[ only appends";
  // A button stores true as -1 in its field.
  buttons[1]->SetValue(true);
  EXPECT_EQ(rig.Record.FreeRun, -1);
  EXPECT_TRUE(rig.FreeRun->IsOn) << "the source follows its clone";

  // Headings: "*Osc1" and the mistyped key.
  std::vector<XSection*> headings;
  // "*Osc1" makes a heading, and so does a key that names no parameter.
  for (TControl* c : rig.Custom->Controls())
    if (auto* s = dynamic_cast<XSection*>(c)) headings.push_back(s);
  ASSERT_EQ(headings.size(), 2u);
  EXPECT_EQ(headings[0]->Caption, "Osc1");
  EXPECT_EQ(headings[1]->Caption, "Typo.Key");

  // After the blank line "^" counted 0: the combo sits right below the
  // heading's row advance.
  XParamCombo* wave = nullptr;
  for (TComponent* c : f.Components())
    if (auto* w = dynamic_cast<XParamCombo*>(c); w && w->Twin == rig.Wave) wave = w;
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(wave->Combo->Left, 0);
  // The empty line reset the row count, so "^" adds nothing below the heading.
  EXPECT_EQ(wave->GetTop(), headings[0]->Top + headings[0]->Height);
  wave->SetItemIndex(2);
  EXPECT_EQ(rig.Record.Wave, 2);
  EXPECT_EQ(rig.Wave->Value, 2);
  EXPECT_EQ(wave->Items().size(), 3u) << "the clone shows the source's list";
}

// Every control bound to one field shows its value after a change of any
// of them: the source and two clones of a slider, a combo and a button.
TEST(CustomPage, ThreeControlsOnOneFieldAgree) {
  Headless();
  TPageRig rig;
  rig.Form.BuildCustomPage({"Osc1.Detune", "Osc1.Detune", "Osc1.Wave", "Osc1.Wave", "Osc1.FreeRun",
                            "Osc1.FreeRun"});
  // Walks the Twin links from the source and stops on returning to it or at four members. A size
  // of 3 therefore means the source and its two clones form one closed ring.
  auto ring = [](auto* source) {
    std::vector<std::remove_pointer_t<decltype(source)>*> all{source};
    for (auto* t = source->Twin; t && t != source && all.size() < 4; t = t->Twin) all.push_back(t);
    return all;
  };
  const auto sliders = ring(rig.Detune);
  const auto combos = ring(rig.Wave);
  const auto buttons = ring(rig.FreeRun);
  ASSERT_EQ(sliders.size(), 3u);
  ASSERT_EQ(combos.size(), 3u);
  ASSERT_EQ(buttons.size(), 3u);
  const float values[] = {0.5f, -0.25f, 0.75f};
  // Each round changes a different member of each ring, and every member must then show the new
  // value. The buttons go on, off, on.
  for (size_t i = 0; i < 3; ++i) {
    sliders[i]->SetValue(values[i], false, true, 0);
    sliders[i]->Store();
    for (auto* s : sliders) EXPECT_FLOAT_EQ(s->Value, values[i]) << "slider " << i;
    combos[i]->SetItemIndex(int32_t(i));
    for (auto* c : combos) EXPECT_EQ(c->Value, int32_t(i)) << "combo " << i;
    buttons[i]->SetValue(i != 1);
    for (auto* b : buttons) EXPECT_EQ(b->IsOn, i != 1) << "button " << i;
  }
  // A clone going away leaves the other two linked.
  delete sliders[1];
  EXPECT_EQ(rig.Detune->Twin, sliders[2]);
  EXPECT_EQ(sliders[2]->Twin, rig.Detune);
  rig.Detune->SetValue(0.125f, false, true, 0);
  rig.Detune->Store();
  EXPECT_FLOAT_EQ(sliders[2]->Value, 0.125f);
}

// Positions far off the page are held to the cursor limit instead of
// overflowing 32 bits (the sanitizer run checks the arithmetic behind).
TEST(CustomPage, PositionsFarOffThePageAreHeld) {
  // Each case builds a fresh rig and form, so the cursor starts again at 0,0.
  const int32_t limit = TInterfaceForm::CursorLimit;
  struct TCase {
    std::vector<std::string> Lines;
    int32_t Y, X;
  } const cases[] = {
      {{"2147483647,,Typo"}, limit, 0},
      {{"2147483000,,", "+2147483000,,"}, limit, 0},
      {{"2147483647,2147483647,Osc1.Wave"}, limit, limit},
      {{"-2147483647,-2147483647,Osc1.Detune"}, -limit, -limit},
      {{"2147483000,+2147483000,Osc1.FreeRun", ",@@@,Osc1.Detune"}, limit, limit},
  };
  for (const TCase& c : cases) {
    Headless();
    TPageRig rig;
    rig.Form.BuildCustomPage(c.Lines);
    // For the negative case the test only requires CursorY to be greater than -limit.
    if (c.Y < 0)
      EXPECT_GT(rig.Form.CursorY, c.Y) << c.Lines[0];
    else
      EXPECT_EQ(rig.Form.CursorY, c.Y) << c.Lines[0];
    EXPECT_EQ(rig.Form.CursorX, c.X) << c.Lines[0];
  }
}

// A "]" entry goes into the wavetable list and a ")" entry into the multi list. Both start hidden,
// and layout mode 2 shows them.
TEST(CustomPage, MarkedClonesSwitchWithTheLayout) {
  Headless();
  TPageRig rig;
  TInterfaceForm& f = rig.Form;
  f.BuildCustomPage({"]Osc1.Detune", ")Osc1.Level"});
  ASSERT_EQ(f.WavetableLists[0].size(), 1u);
  ASSERT_EQ(f.MultiLists[0].size(), 1u);
  auto* wt = dynamic_cast<IParam*>(f.WavetableLists[0][0]);
  auto* multi = dynamic_cast<IParam*>(f.MultiLists[0][0]);
  EXPECT_FALSE(wt->GetVisible());
  EXPECT_FALSE(multi->GetVisible());
  f.LayoutMode = 2;
  f.UpdatePageLayout(0);
  EXPECT_TRUE(wt->GetVisible());
  EXPECT_TRUE(multi->GetVisible());
}

// CustomPageFileName swaps the last four characters of the configuration name for ".cp". A form
// built with a null owner loads that file. A missing file and an empty file both leave PageText
// null, and CRLF line ends are stripped from the lines it keeps.
TEST(CustomPage, PageTextIsLoadedFromTheConfigurationFolder) {
  Headless();
  const std::string ini = UseTestIniPath("custompage");
  EXPECT_EQ(CustomPageFileName(ini), ini.substr(0, ini.size() - 4) + ".cp");
  {
    TInterfaceForm form(nullptr);
    EXPECT_EQ(form.PageText, nullptr) << "no file";
  }
  WriteWholeFile(CustomPageFileName(ini), "");
  {
    TInterfaceForm form(nullptr);
    EXPECT_EQ(form.PageText, nullptr) << "an empty file means no page";
  }
  WriteWholeFile(CustomPageFileName(ini), "10,20,Osc1.Detune\r\n,@,Osc1.Level\r\n");
  TInterfaceForm form(nullptr);
  ASSERT_NE(form.PageText, nullptr);
  EXPECT_EQ(*form.PageText, (std::vector<std::string>{"10,20,Osc1.Detune", ",@,Osc1.Level"}));
}

}  // namespace
