// The form base, headless: key identifiers, the key registry with headings,
// prefixes and groups, binding offsets and lanes, the builder variants'
// visibility in the three layouts, section collapsing and list merging.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/HeadlessPlatform.h"
#include "tests/toolkit/InterfaceTestSupport.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/ParamBinders.h"

namespace {

// Shared headless platform, as in the other files.
THeadlessPlatform& Headless() { return static_cast<THeadlessPlatform&>(PlatformInit(false)); }

// Aligned to 16 so the byte offsets are fixed: Vector 0, Switch 16, Choice 20, Small 24, Level 28,
// More 32..63; the lane follows from the offset modulo 16.
struct alignas(16) TRecord {
  float Vector[4];  // one four-lane field
  int32_t Switch;
  int32_t Choice;
  uint8_t Small;
  uint8_t Pad[3];
  float Level;
  float More[8];
};

// An editor with a form and one page container, ready for the builders.
struct TBuildRig {
  TTestEffect Effect;
  TTestInterface Editor{&Effect};
  TRecord Record{};
  TInterfaceForm& Form = *Editor.Form;
  TPanel* Page[2] = {};
  explicit TBuildRig(int pages = 2) {
    // Binding offsets are measured from this base, that is, from the start of Record.
    Form.DataBase = reinterpret_cast<uint8_t*>(&Record);
    // SetPageCount starts the build; at most two panels are made here, whatever the page count.
    Form.SetPageCount(pages);
    for (int p = 0; p < pages && p < 2; ++p) {
      Page[p] = new TPanel(&Form);
      Page[p]->SetParent(Form.PagesPanel);
      Page[p]->SetBounds(0, 0, 700, 500);
    }
    UsePage(0);
  }
  void UsePage(int p) {
    Form.CurrentPage = p;
    Form.Container = Page[p];
  }
  // The keys of the registered parameters, in registration order, as MergeParamLists leaves them.
  std::vector<std::string> Keys() const {
    std::vector<std::string> k;
    for (int i = 0; i < Editor.Params.Count(); ++i) k.push_back(Editor.Params[i].Key);
    return k;
  }
};

TEST(InterfaceForm, MakeParamIdent) {
  struct TCase {
    const char* Caption;
    const char* Ident;
  } const cases[] = {
      {"Osc #1", "Osc1"},       {"Cutoff (Hz)", "Cutoff_Hz"}, {"  Detune\t", "Detune"},
      {"a-b.c", "abc"},         {"!!!", ""},                  {"x_y", "x_y"},
      {"\x01 Env 2 \x02", "Env2"}, {"(", "_"},
  };
  for (const TCase& c : cases) EXPECT_EQ(MakeParamIdent(c.Caption), c.Ident) << c.Caption;
}

TEST(InterfaceForm, HeadingsPrefixesAndGroups) {
  Headless();
  TBuildRig rig;
  rig.Form.AddSection("Osc #1", 0);
  // The heading "Osc #1" gives the key prefix Osc1 and section number 1.
  XParamSlider* detune = rig.Form.AddSingleSlider(&rig.Record.Level, "Detune", "", nullptr, -1, 1);
  EXPECT_EQ(detune->Key, "Osc1.Detune");
  EXPECT_EQ(detune->Section, 1);
  // A group-1 parameter before any group-1 heading is numbered with the
  // patch section and keyed under group element 1 (still the Osc1 heading).
  XParamSlider* low = rig.Form.AddSingleIntSliderWavetable(nullptr, "NoteLow", "", nullptr, 0, 127);
  EXPECT_EQ(low->Key, "Osc1.NoteLow");
  EXPECT_EQ(low->Section, 1);
  EXPECT_TRUE(low->LayoutHidden);
  // A wavetable heading replaces elements 1 and 2, not 0.
  rig.Form.AddSectionWavetable("WT #1", 0);
  XParamButton* wt = rig.Form.AddButtonWavetable(nullptr, "Sync");
  EXPECT_EQ(wt->Key, "WT1.Sync");
  EXPECT_EQ(wt->Section, 2);
  XParamButton* patch = rig.Form.AddButton(nullptr, "Free Run");
  EXPECT_EQ(patch->Key, "Osc1.FreeRun");
  EXPECT_EQ(patch->Section, 1) << "group 0 keeps the patch section";
  XParamCombo* multi = rig.Form.AddComboMulti(nullptr, "Mode", "A\rB");
  EXPECT_EQ(multi->Key, "WT1.Mode");
  EXPECT_EQ(multi->Section, 2);
  // A hidden registered heading: invisible, disabled, current, no room.
  const int32_t y = rig.Form.CursorY;
  XSection* hidden = rig.Form.AddSection("Env #2", 2);
  EXPECT_FALSE(hidden->Visible);
  EXPECT_FALSE(hidden->Enabled);
  EXPECT_EQ(rig.Form.CursorY, y);
  EXPECT_EQ(rig.Form.AddButton(nullptr, "Loop")->Key, "Env2.Loop");
  // A plain heading (mode 1) is neither registered nor current.
  rig.Form.AddSection("Plain", 1);
  EXPECT_EQ(rig.Form.AddButton(nullptr, "Hold")->Key, "Env2.Hold");
  // A fixed prefix replaces the heading's key.
  rig.Form.SetSectionPrefixes("Part 1", "", "");
  EXPECT_EQ(rig.Form.AddSingleSlider(nullptr, "Detune", "", nullptr, 0, 1)->Key, "Part1.Detune");
  EXPECT_EQ(rig.Form.SectionPrefixes[1], "Part1");
  EXPECT_EQ(rig.Form.SectionPrefixes[2], "Part1");
  // Punctuation only: a working control without a key.
  const int count = rig.Editor.Params.Count();
  XParamButton* none = rig.Form.AddButton(nullptr, "!?");
  EXPECT_EQ(none->Key, "");
  EXPECT_EQ(rig.Editor.Params.Count(), count);

  rig.Form.MergeParamLists();
  const std::vector<std::string> keys = rig.Keys();
  // "Extended" comes first, then the group-0 keys in build order with headings marked by '*', then
  // the group-1 keys; the mode-1 heading "Plain" and the empty key do not appear.
  const std::vector<std::string> expected = {"Extended", "*Osc1", "Osc1.Detune", "Osc1.FreeRun", "*Env2",
                                             "Env2.Loop", "Env2.Hold", "Part1.Detune", "Osc1.NoteLow",
                                             "*WT1", "WT1.Sync", "WT1.Mode"};
  EXPECT_EQ(keys, expected);
  rig.Form.MergeParamLists();
  EXPECT_EQ(rig.Keys(), expected) << "a second merge appends nothing";
  // Index 1 is "*Osc1", a heading entry.
  EXPECT_EQ(rig.Editor.Params[1].Object, nullptr) << "headings have no object";
}

TEST(InterfaceForm, BindingOffsetAndLane) {
  Headless();
  TBuildRig rig;
  struct TCase {
    void* Data;
    int32_t Offset, Lane;
  } const cases[] = {
      {&rig.Record.Vector[0], 0, 1}, {&rig.Record.Vector[2], 8, 3},  {&rig.Record.Switch, 16, 1},
      {&rig.Record.Level, 28, 4},     {&rig.Record.More[2], 40, 3}, {nullptr, -1, 4},
  };
  for (const TCase& c : cases) {
    XParamSlider* s = rig.Form.AddSingleSlider(c.Data, "S", "", nullptr, 0, 1);
    EXPECT_EQ(s->Offset, c.Offset);
    EXPECT_EQ(s->Lane, c.Lane);
  }
  // 16 bytes plus 8 past the base: offset 24, lane 3.
  XParamButton* b = rig.Form.AddButton(reinterpret_cast<uint8_t*>(&rig.Record) + 24, "B");
  EXPECT_EQ(b->Offset, 24);
  EXPECT_EQ(b->Lane, 3);
  // The second binding is measured from the same base: More[0] is at 32.
  XParamSlider* second = rig.Form.AddSingleSlider(&rig.Record.Level, "Two", "", &rig.Record.More[0], 0, 1);
  EXPECT_EQ(second->SecondOffset, 32);
  // The byte, short and integer builder variants set Kind, whatever their data pointer.
  EXPECT_EQ(rig.Form.AddByteSlider(&rig.Record.Small, "Small", 0, 255)->Kind, IntegerByte);
  EXPECT_EQ(rig.Form.AddShortCombo(nullptr, "Short", "a\rb")->Kind, IntegerShort);
  EXPECT_EQ(rig.Form.AddByteButton(nullptr, "Byte")->Kind, IntegerByte);
  EXPECT_EQ(rig.Form.AddSingleIntSlider(nullptr, "Int", "", nullptr, 0, 9)->Kind, SingleInteger);
}

TEST(InterfaceForm, BesideKeepsTheRow) {
  Headless();
  TBuildRig rig;
  rig.Form.CursorY = 10;
  // Beside builders leave the cursor on the row, so the following ordinary slider also lands at 10
  // and only then advances the cursor by its RowHeight.
  XParamButton* a = rig.Form.AddButtonBeside(nullptr, "A");
  XParamButton* b = rig.Form.AddButtonBeside(nullptr, "B");
  XParamSlider* c = rig.Form.AddSingleSlider(nullptr, "C", "", nullptr, 0, 1);
  EXPECT_EQ(a->Top, 10);
  EXPECT_EQ(b->Top, 10);
  EXPECT_EQ(c->GetTop(), 10);
  EXPECT_EQ(rig.Form.CursorY, 10 + c->RowHeight);
  EXPECT_EQ(rig.Form.CursorBottom, rig.Form.CursorY);
  EXPECT_EQ(rig.Form.CursorX, 0) << "builders never move the cursor sideways";
}

// Visible state of a list member as the layout code sees it.
bool Showing(TComponent* c) {
  if (auto* p = dynamic_cast<IParam*>(c)) return p->GetVisible();
  return static_cast<TControl*>(c)->Visible;
}

TEST(InterfaceForm, VariantVisibilityInTheThreeLayouts) {
  Headless();
  TBuildRig rig;
  struct TBuilt {
    std::string What;
    TComponent* Control;
    int Expected[3];  // mode 0, 1, 2 after the switch: 1 shown, 0 hidden
  };
  std::vector<TBuilt> built;
  TInterfaceForm& f = rig.Form;
  // Every builder variant once, on both pages.
  for (int page = 0; page < 2; ++page) {
    rig.UsePage(page);
    const std::string p = std::to_string(page);
    // The Expected triples encode the layouts: plain {1,1,1}, beside {1,0,0}, wavetable {0,1,1},
    // wavetable beside {0,1,0}, shared {1,1,0}, multi {0,0,1}.
    built.push_back({"section" + p, f.AddSection("Sec" + p, 0), {1, 1, 1}});
    built.push_back({"section beside" + p, f.AddSectionBeside("SecB" + p, 0), {1, 0, 0}});
    built.push_back({"section wavetable" + p, f.AddSectionWavetable("SecW" + p, 0), {0, 1, 1}});
    built.push_back({"section wt beside" + p, f.AddSectionWavetableBeside("SecWB" + p, 0), {0, 1, 0}});
    built.push_back({"section shared" + p, f.AddSectionShared("SecS" + p, 0), {1, 1, 0}});
    built.push_back({"section multi" + p, f.AddSectionMulti("SecM" + p, 0), {0, 0, 1}});
    built.push_back({"button" + p, f.AddButton(nullptr, "B"), {1, 1, 1}});
    built.push_back({"button beside" + p, f.AddButtonBeside(nullptr, "BB"), {1, 0, 0}});
    built.push_back({"byte button beside" + p, f.AddByteButtonBeside(nullptr, "BBB"), {1, 0, 0}});
    built.push_back({"short button beside" + p, f.AddShortButtonBeside(nullptr, "SBB"), {1, 0, 0}});
    built.push_back({"button wavetable" + p, f.AddButtonWavetable(nullptr, "BW"), {0, 1, 1}});
    built.push_back({"byte button wavetable" + p, f.AddByteButtonWavetable(nullptr, "BBW"), {0, 1, 1}});
    built.push_back({"short button wavetable" + p, f.AddShortButtonWavetable(nullptr, "SBW"), {0, 1, 1}});
    built.push_back({"button wt beside" + p, f.AddButtonWavetableBeside(nullptr, "BWB"), {0, 1, 0}});
    built.push_back({"button shared" + p, f.AddButtonShared(nullptr, "BS"), {1, 1, 0}});
    built.push_back({"button multi" + p, f.AddButtonMulti(nullptr, "BM"), {0, 0, 1}});
    built.push_back({"combo" + p, f.AddCombo(nullptr, "C", "a\rb"), {1, 1, 1}});
    built.push_back({"combo beside" + p, f.AddComboBeside(nullptr, "CB", "a\rb"), {1, 0, 0}});
    built.push_back({"byte combo beside" + p, f.AddByteComboBeside(nullptr, "BCB", "a"), {1, 0, 0}});
    built.push_back({"short combo beside" + p, f.AddShortComboBeside(nullptr, "SCB", "a"), {1, 0, 0}});
    built.push_back({"combo wavetable" + p, f.AddComboWavetable(nullptr, "CW", "a"), {0, 1, 1}});
    built.push_back({"byte combo wavetable" + p, f.AddByteComboWavetable(nullptr, "BCW", "a"), {0, 1, 1}});
    built.push_back({"short combo wavetable" + p, f.AddShortComboWavetable(nullptr, "SCW", "a"), {0, 1, 1}});
    built.push_back({"combo wt beside" + p, f.AddComboWavetableBeside(nullptr, "CWB", "a"), {0, 1, 0}});
    built.push_back({"byte combo wt beside" + p, f.AddByteComboWavetableBeside(nullptr, "BCWB", "a"), {0, 1, 0}});
    built.push_back({"short combo wt beside" + p, f.AddShortComboWavetableBeside(nullptr, "SCWB", "a"), {0, 1, 0}});
    built.push_back({"combo shared" + p, f.AddComboShared(nullptr, "CS", "a"), {1, 1, 0}});
    built.push_back({"combo multi" + p, f.AddComboMulti(nullptr, "CM", "a"), {0, 0, 1}});
    built.push_back({"byte combo multi" + p, f.AddByteComboMulti(nullptr, "BCM", "a"), {0, 0, 1}});
    built.push_back({"short combo multi" + p, f.AddShortComboMulti(nullptr, "SCM", "a"), {0, 0, 1}});
    built.push_back({"single" + p, f.AddSingleSlider(nullptr, "S", "", nullptr, 0, 1), {1, 1, 1}});
    built.push_back({"single beside" + p, f.AddSingleSliderBeside(nullptr, "SB", "", nullptr, 0, 1), {1, 0, 0}});
    built.push_back({"single int beside" + p, f.AddSingleIntSliderBeside(nullptr, "SIB", "", nullptr, 0, 1), {1, 0, 0}});
    built.push_back({"integer beside" + p, f.AddIntegerSliderBeside(nullptr, "IB", 0, 9), {1, 0, 0}});
    built.push_back({"byte beside" + p, f.AddByteSliderBeside(nullptr, "YB", 0, 9), {1, 0, 0}});
    built.push_back({"short beside" + p, f.AddShortSliderBeside(nullptr, "HB", 0, 9), {1, 0, 0}});
    built.push_back({"single wavetable" + p, f.AddSingleSliderWavetable(nullptr, "SW", "", nullptr, 0, 1), {0, 1, 1}});
    built.push_back({"single wt beside" + p, f.AddSingleSliderWavetableBeside(nullptr, "SWB", "", nullptr, 0, 1), {0, 1, 0}});
    built.push_back({"single shared" + p, f.AddSingleSliderShared(nullptr, "SS", "", nullptr, 0, 1), {1, 1, 0}});
    built.push_back({"single multi" + p, f.AddSingleSliderMulti(nullptr, "SM", "", nullptr, 0, 1), {0, 0, 1}});
    built.push_back({"single int wavetable" + p, f.AddSingleIntSliderWavetable(nullptr, "SIW", "", nullptr, 0, 1), {0, 1, 1}});
    built.push_back({"single int wt beside" + p, f.AddSingleIntSliderWavetableBeside(nullptr, "SIWB", "", nullptr, 0, 1), {0, 1, 0}});
    built.push_back({"single int multi" + p, f.AddSingleIntSliderMulti(nullptr, "SIM", "", nullptr, 0, 1), {0, 0, 1}});
    built.push_back({"integer wavetable" + p, f.AddIntegerSliderWavetable(nullptr, "IW", 0, 9), {0, 1, 1}});
    built.push_back({"integer wt beside" + p, f.AddIntegerSliderWavetableBeside(nullptr, "IWB", 0, 9), {0, 1, 0}});
    built.push_back({"integer shared" + p, f.AddIntegerSliderShared(nullptr, "IS", 0, 9), {1, 1, 0}});
    built.push_back({"integer multi" + p, f.AddIntegerSliderMulti(nullptr, "IM", 0, 9), {0, 0, 1}});
    built.push_back({"byte wavetable" + p, f.AddByteSliderWavetable(nullptr, "YW", 0, 9), {0, 1, 1}});
    built.push_back({"short wavetable" + p, f.AddShortSliderWavetable(nullptr, "HW", 0, 9), {0, 1, 1}});
    // Merged once per page, so each page's lists hold only that page's controls before the layouts
    // are switched.
    f.MergeParamLists();
  }
  // At creation: the group variants start hidden, the others shown.
  for (const TBuilt& b : built) EXPECT_EQ(Showing(b.Control), b.Expected[0] == 1) << "created " << b.What;
  // Layout 1, then 2, then back to 0; a Multi control keeps its state in
  // mode 1, so the order 0 -> 2 -> 1 is checked as well.
  const int order[] = {1, 2, 0, 2, 1};
  bool multiShown = false;
  for (int mode : order) {
    f.LayoutMode = uint8_t(mode);
    for (int page = 0; page < 2; ++page) f.UpdatePageLayout(page);
    for (const TBuilt& b : built) {
      bool expected = b.Expected[mode] == 1;
      const bool isMulti = b.Expected[0] == 0 && b.Expected[1] == 0 && b.Expected[2] == 1;
      // In mode 1 a Multi control keeps whatever state it had: hidden after creation, then shown
      // after mode 2, hidden after mode 0, and shown again after the second mode 2.
      if (isMulti && mode == 1) expected = multiShown;  // unchanged by mode 1
      EXPECT_EQ(Showing(b.Control), expected) << b.What << " in mode " << mode;
    }
    // Only modes 0 and 2 change the remembered state of the Multi controls.
    if (mode != 1) multiShown = mode == 2;
  }
}

TEST(InterfaceForm, CollapsedSectionStaysHiddenAcrossLayouts) {
  Headless();
  TBuildRig rig;
  TInterfaceForm& f = rig.Form;
  XSection* heading = f.AddSection("Filter", 0);
  XParamSlider* cutoff = f.AddSingleSlider(nullptr, "Cutoff", "", nullptr, 0, 1);
  XParamSlider* beside = f.AddSingleSliderBeside(nullptr, "Res", "", nullptr, 0, 1);
  XParamSlider* alt = f.AddSingleSliderWavetable(nullptr, "Drive", "", nullptr, 0, 1);
  f.MergeParamLists();
  // Collapsing hides the section's members, including the beside slider.
  f.SectionToggled(heading, true);  // collapse
  EXPECT_FALSE(heading->Open);
  EXPECT_FALSE(cutoff->GetVisible());
  EXPECT_FALSE(beside->GetVisible());
  // The loop ends in mode 0, so reopening below happens in the primary layout.
  for (int mode : {1, 0, 2, 0}) {
    f.LayoutMode = uint8_t(mode);
    f.UpdatePageLayout(0);
    EXPECT_FALSE(cutoff->GetVisible()) << mode;
    EXPECT_FALSE(beside->GetVisible()) << mode;
    EXPECT_FALSE(alt->GetVisible()) << mode;
  }
  f.SectionToggled(heading, true);  // open again in the primary layout
  EXPECT_TRUE(cutoff->GetVisible());
  EXPECT_TRUE(beside->GetVisible());
  // Reopening shows only what the current layout allows; the wavetable variant stays hidden in
  // mode 0.
  EXPECT_FALSE(alt->GetVisible()) << "hidden by the layout";
  // Switching to the layout the page already shows does nothing.
  alt->SetVisible(true, false);
  f.UpdatePageLayout(0);
  EXPECT_TRUE(alt->GetVisible());
}

TEST(InterfaceForm, SecondSetPageCountReplacesTheLists) {
  Headless();
  TBuildRig rig;
  rig.Form.AddButtonBeside(nullptr, "A");
  ASSERT_EQ(rig.Form.PrimaryLists[0].size(), 1u);
  // A second SetPageCount sets LastPage to count - 1 and replaces the lists with empty ones.
  rig.Form.SetPageCount(3);
  EXPECT_EQ(rig.Form.LastPage, 2);
  EXPECT_EQ(rig.Form.PrimaryLists.size(), 3u);
  EXPECT_TRUE(rig.Form.PrimaryLists[0].empty());
}

TEST(InterfaceForm, CloseRules) {
  THeadlessPlatform& p = Headless();
  MainFormClosed = 0;
  TBuildRig rig;
  rig.Form.MergeParamLists();
  rig.Form.ShowForm();
  // The test editor's form starts inside a host window, so a plain Close is refused until
  // ForceClose is set.
  rig.Form.Close();  // inside a host window: refused
  EXPECT_TRUE(rig.Form.IsShown());
  rig.Form.ForceClose = true;
  rig.Form.Close();
  EXPECT_FALSE(rig.Form.IsShown());
  rig.Form.ForceClose = false;
  rig.Form.ForeignWindow = false;
  rig.Form.CloseQuestion = "Close?";
  rig.Form.ShowForm();
  // MessageAnswers is consumed in order: the first question is answered No and the form stays
  // open, the second Yes.
  p.MessageAnswers.push_back(mrNo);
  rig.Form.Close();
  EXPECT_TRUE(rig.Form.IsShown());
  p.MessageAnswers.push_back(mrYes);
  // Closing the main window also counts in MainFormClosed, which the test resets afterwards
  // because it is global.
  rig.Form.MainWindow = true;
  rig.Form.Shown = true;
  rig.Form.Close();
  EXPECT_FALSE(rig.Form.IsShown());
  EXPECT_FALSE(rig.Form.Shown);
  EXPECT_EQ(MainFormClosed.load(), 1) << "the main window ends the main loop";
  MainFormClosed = 0;
}

TEST(InterfaceForm, BuildingGuardIgnoresInputAndTimers) {
  Headless();
  TBuildRig rig;  // SetPageCount starts the build
  EXPECT_TRUE(rig.Form.Building);
  int keys = 0;
  // keys counts the deliveries: the press during the build must not reach OnKeyDown, and only the
  // one after EndBuild does.
  rig.Form.OnKeyDown = [&](TControl*, uint16_t&, TShiftState) { ++keys; };
  uint16_t key = 'A';
  rig.Form.WindowKeyDown(key, 0);
  rig.Form.ForeignWindow = false;
  EXPECT_FALSE(rig.Form.CloseQuery()) << "a half-built form cannot be closed";
  ModMatrix = 1;
  rig.Form.StartKnobTimer();
  // A shift-press message (controller 63, value 127) is queued while building; the knob timer must
  // not process it until EndBuild.
  const uint8_t shift[4] = {0xB0, 63, 127, 0};
  rig.Form.QueueMidiData(shift);
  static_cast<THeadlessPlatform&>(Platform()).AdvanceClock(5);
  EXPECT_FALSE(rig.Form.ExtShift) << "the knob timer waits for the build";
  // A merge does not end the build, so the queued message is still not processed.
  rig.Form.MergeParamLists();
  EXPECT_TRUE(rig.Form.Building) << "more columns may follow a merge";
  rig.Form.EndBuild();
  static_cast<THeadlessPlatform&>(Platform()).AdvanceClock(5);
  EXPECT_TRUE(rig.Form.ExtShift);
  ModMatrix = 0;
  rig.Form.WindowKeyDown(key, 0);
  EXPECT_EQ(keys, 1);
  EXPECT_TRUE(rig.Form.CloseQuery());
  // ShowForm ends a build that BeginBuild has started again.
  rig.Form.BeginBuild();
  rig.Form.ShowForm();
  EXPECT_FALSE(rig.Form.Building) << "a shown form is built";
}

}  // namespace
