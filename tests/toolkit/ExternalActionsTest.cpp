// The external controller acting on real binders, the focus-parameter
// message, the glide slot and the randomizer companions of the builders;
// headless.
#include <gtest/gtest.h>

#include "platform/HeadlessPlatform.h"
#include "tests/toolkit/InterfaceTestSupport.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/ParamBinders.h"
#include "toolkit/RandomEdit.h"

namespace {

// PlatformInit(false) returns the shared platform object, cast here to the headless one so the
// tests can drive its clock, screen size, message queue and modal handler directly.
THeadlessPlatform& Headless() { return static_cast<THeadlessPlatform&>(PlatformInit(false)); }

// Builds a one-page form whose container is a scroll box, ends the build so the timers act, and
// starts the clock at a fixed value so every later Turn lands exactly 50 ticks after the previous
// message.
struct TActionRig {
  TTestEffect Effect;
  TTestInterface Editor{&Effect};
  TInterfaceForm& Form = *Editor.Form;
  XScrollBox* Box = nullptr;
  THeadlessPlatform& P = Headless();
  TActionRig() {
    ResetInterfaceSettings();
    Form.SetPageCount(1);
    Box = new XScrollBox(&Form);
    Box->SetParent(Form.PagesPanel);
    Box->SetBounds(0, 0, 700, 500);
    Form.Container = Box;
    Form.EndBuild();  // the timers act on a built form only
    P.Clock = 100000;
  }
  // One knob message within the gesture time of the last one.
  void Turn(int32_t number, int32_t value) {
    P.Clock += 50;
    // A three-byte control-change message: status 0xB0, the controller number, then the relative
    // value; in these tests 127 counts as -1 and 40 as -88.
    const uint8_t m[3] = {0xB0, uint8_t(number), uint8_t(value)};
    Form.ExternalControlData(m);
  }
  // The button controllers (61, 62, 63 and 65) travel as the same control-change message, with 127
  // meaning pressed and 0 meaning released.
  void Key(int32_t number, int32_t value) { Turn(number, value); }
};

TEST(ExternalActions, SliderSteps) {
  TActionRig rig;
  // Normal range 0..1024, so one step is 1.0; the last two bounds reach beyond it, so the
  // extended-range switch below has room to act.
  XParamSlider* s = rig.Form.AddSingleSlider(nullptr, "Level", "", nullptr, 0, 1024, -2048, 2048);
  rig.Form.MergeParamLists();
  // Controller 0 drives slot 1 of the first bank here; the button test below pairs controller 2
  // with slot 3.
  rig.Form.KnobTargets[0][1][0] = s;
  // The first message of a gesture only opens it, so the value is still 0 afterwards.
  rig.Turn(0, 1);  // opens the gesture
  EXPECT_FLOAT_EQ(s->Value, 0.0f);
  rig.Turn(0, 1);  // one step: 1/1024 of the normal range
  EXPECT_FLOAT_EQ(s->Value, 1.0f);
  rig.Turn(0, 3);
  EXPECT_FLOAT_EQ(s->Value, 4.0f);
  rig.Turn(0, 127);  // -1
  EXPECT_FLOAT_EQ(s->Value, 3.0f);
  // 3 - 88 = -85 lies below the normal minimum, so the value is clamped to 0.
  rig.Turn(0, 40);  // -88: clamped to the normal range
  EXPECT_FLOAT_EQ(s->Value, 0.0f);
  // Pressing and releasing 61 while 63 is held flips ExtExtendedRange; the order of the four key
  // messages matters.
  rig.Key(63, 127);
  rig.Key(61, 127);  // shift + 61: extended range
  rig.Key(61, 0);
  rig.Key(63, 0);
  EXPECT_TRUE(rig.Form.ExtExtendedRange);
  // In the extended range, 0 - 88 = -88 lies inside -2048..2048, so it is kept.
  rig.Turn(0, 40);
  EXPECT_FLOAT_EQ(s->Value, -88.0f);
  // Pressing 65 while 62 is held sets a fixed step of 0.1; five steps then give -88 + 0.5 = -87.5.
  rig.Key(62, 127);  // edit mode held: fixed step
  rig.Key(65, 127);
  rig.Key(62, 0);
  EXPECT_FLOAT_EQ(rig.Form.ExtFixedStep, 0.1f);
  rig.Turn(0, 5);
  EXPECT_NEAR(s->Value, -87.5f, 1e-4);
  // Acceleration and smoothing scale the proportional step.
  rig.Form.ExtFixedStep = 0;
  s->SetValue(0, false, false, 0);
  // With acceleration 2, a single step of 1 moves the value by 2.
  KnobAcceleration = 2.0f;
  rig.Turn(0, 1);
  EXPECT_FLOAT_EQ(s->Value, 2.0f);
  KnobSmoothing = 0.5f;
  rig.Turn(0, 2);  // target 2 + 4 = 6; 2 * 0.5 + 0.5 * 6
  EXPECT_FLOAT_EQ(s->Value, 4.0f);
  // These are globals, so they are set back before the lock check and for later tests.
  KnobAcceleration = 1.0f;
  KnobSmoothing = 0.0f;
  // Locked: no value changes.
  rig.Form.LockRefresh();
  rig.Turn(0, 5);
  EXPECT_FLOAT_EQ(s->Value, 4.0f);
  rig.Form.UnlockRefresh();
}

TEST(ExternalActions, ButtonFollowsTheTurnDirection) {
  TActionRig rig;
  XParamButton* b = rig.Form.AddButton(nullptr, "Sync");
  rig.Form.MergeParamLists();
  // One positive turn after the opening message switches the button on, and one negative turn
  // switches it off.
  rig.Form.KnobTargets[0][3][0] = b;
  rig.Turn(2, 1);
  rig.Turn(2, 1);
  EXPECT_TRUE(b->IsOn);
  rig.Turn(2, 127);
  EXPECT_FALSE(b->IsOn);
}

TEST(ExternalActions, ComboStepsAndListMode) {
  TActionRig rig;
  XParamCombo* c = rig.Form.AddCombo(nullptr, "Wave", "Sine\rSaw\rSquare\rNoise");
  rig.Form.MergeParamLists();
  rig.Form.ShowForm();
  rig.Form.KnobTargets[0][1][0] = c;
  rig.Turn(0, 1);
  // Starting from item 0, a step of +2 selects item 2; +39 would reach 41, which is clamped to the
  // last index, 3.
  rig.Turn(0, 2);
  EXPECT_EQ(c->Value, 2);
  rig.Turn(0, 39);
  EXPECT_EQ(c->Value, 3) << "clamped to the last item";
  // List mode: the first turn opens the list, further turns move the
  // highlight, releasing key 61 chooses.
  rig.Key(61, 127);
  rig.Turn(0, 127);
  ASSERT_NE(c->Combo->List, nullptr);
  EXPECT_TRUE(c->Combo->List->IsOpen());
  EXPECT_EQ(rig.Form.DropDownCombo, c);
  // The starting highlight is read rather than assumed, and each check is stated relative to it.
  const int32_t start = c->Combo->List->ItemIndex;
  rig.Turn(0, 127);
  EXPECT_EQ(c->Combo->List->ItemIndex, std::max(start - 1, 0));
  rig.Turn(0, 100);  // far down: clamped at the first item
  EXPECT_EQ(c->Combo->List->ItemIndex, 0);
  EXPECT_EQ(c->Value, 3) << "nothing chosen yet";
  rig.Key(61, 0);
  EXPECT_EQ(rig.Form.DropDownCombo, nullptr);
  EXPECT_FALSE(c->Combo->List->IsOpen());
  // Releasing 61 chooses the highlighted item 0 and closes the list.
  EXPECT_EQ(c->Value, 0);
}

TEST(ExternalActions, FocusMessageCarriesTheControlNotAPointerItTrusts) {
  TActionRig rig;
  // A global, switched on so that focus messages retarget the knob; it is switched off at the end.
  ExternalAutoFocus = true;
  std::vector<TComponent*> sliders;
  for (const char* name : {"A", "B", "C", "D", "E"})
    sliders.push_back(rig.Form.AddSingleSlider(nullptr, name, "", nullptr, 0, 1));
  rig.Form.MergeParamLists();
  // Knob slot 1 gets the five sliders as its candidates, and AssignExternalKnob then binds
  // candidate 0.
  rig.Form.KnobCandidates[0][1] = new std::vector<TComponent*>(sliders);
  rig.Form.AssignExternalKnob(0, 1, 0);
  EXPECT_EQ(rig.Form.KnobTargets[0][1][0], sliders[0]);
  rig.Form.PostFocusParameter(sliders[3]);  // a marked target of knob 1
  EXPECT_EQ(rig.Form.KnobIndex[0][1], 0) << "handled in a later pass";
  rig.P.ProcessMessages();
  EXPECT_EQ(rig.Form.KnobIndex[0][1], 3);
  EXPECT_EQ(rig.Form.KnobTargets[0][1][0], sliders[3]);
  // After the focus message moves slot 1 to candidate 3, the next position in the slot holds
  // candidate 4.
  EXPECT_EQ(rig.Form.KnobTargets[0][1][1], sliders[4]);
  // A control that went before its message ran gets nothing.
  XParamSlider* gone = rig.Form.AddSingleSlider(nullptr, "C", "", nullptr, 0, 1);
  rig.Form.PostFocusParameter(gone);
  delete gone;
  rig.P.ProcessMessages();
  EXPECT_EQ(rig.Form.KnobIndex[0][1], 3);
  ExternalAutoFocus = false;
}

TEST(ExternalActions, ActiveSliderAndGlideSlot) {
  TActionRig rig;
  XParamSlider* a = rig.Form.AddSingleSlider(nullptr, "A", "", nullptr, 0, 1);
  XParamSlider* b = rig.Form.AddSingleSlider(nullptr, "B", "", nullptr, 0, 1);
  rig.Form.MergeParamLists();
  rig.Form.SetActiveSlider(a->Slider);
  // SetActiveSlider is ignored until the form is shown.
  EXPECT_EQ(rig.Form.ActiveSlider, nullptr) << "only while Shown";
  rig.Form.Shown = true;
  rig.Form.SetActiveSlider(a->Slider);
  EXPECT_TRUE(a->Slider->Active);
  rig.Form.SetActiveSlider(b->Slider);
  EXPECT_FALSE(a->Slider->Active);
  EXPECT_TRUE(b->Slider->Active);
  // With a bar style selected, no slider is marked active; the global is reset right after.
  FlatSliders = 1;
  rig.Form.SetActiveSlider(a->Slider);
  EXPECT_EQ(rig.Form.ActiveSlider, nullptr) << "bar styles mark no active slider";
  FlatSliders = 0;

  // StartGlide records the slider and starts the timer; CheckPending then finds no pending glide,
  // so both are cleared.
  rig.Form.StartGlide(a);
  EXPECT_EQ(rig.Form.GlidingSlider, a);
  EXPECT_TRUE(rig.Form.GlideTimer->Enabled());
  rig.Form.CheckPending();  // no glide pending on a: finished at once
  EXPECT_EQ(rig.Form.GlidingSlider, nullptr);
  EXPECT_FALSE(rig.Form.GlideTimer->Enabled());
}

TEST(ExternalActions, RandomizerCompanions) {
  TActionRig rig;
  // The flag is set after the rig has reset the settings, and before the second editor is made,
  // because RandomizerOn is fixed when that form is built.
  Randomizer = true;
  TTestEffect effect;
  TTestInterface editor(&effect);
  TInterfaceForm& f = *editor.Form;
  ASSERT_TRUE(f.RandomizerOn);
  f.SetPageCount(1);
  auto* box = new XScrollBox(&f);
  box->SetParent(f.PagesPanel);
  box->RandomizerPanel = new TPanel(&f);
  box->RandomizerPanel->SetParent(f.PagesPanel);
  f.Container = box;
  // The heading gets a linked companion, placed on the randomizer panel.
  XSection* heading = f.AddSection("Osc #1", 0);
  ASSERT_NE(heading->Linked, nullptr);
  EXPECT_EQ(heading->Linked->Parent(), box->RandomizerPanel);
  XParamButton* button = f.AddButton(nullptr, "Sync");
  ASSERT_NE(button->Marker, nullptr);
  EXPECT_EQ(button->Marker->Caption, "Sync");
  EXPECT_EQ(button->Marker->Left, button->Left);
  // With an empty item list the range edits span 0..count-1, which is 0..-1.
  XParamCombo* empty = f.AddCombo(nullptr, "None", "");
  ASSERT_NE(empty->MinEdit, nullptr);
  EXPECT_DOUBLE_EQ(empty->MinEdit->RangeMin, 0);
  EXPECT_DOUBLE_EQ(empty->MaxEdit->RangeMax, -1) << "an empty list gives 0..-1";
  XParamSlider* s = f.AddSingleSlider(nullptr, "Detune", "", nullptr, -1, 1);
  ASSERT_NE(s->MinEdit, nullptr);
  EXPECT_DOUBLE_EQ(s->MinEdit->LimitMin, -1);
  EXPECT_DOUBLE_EQ(s->MaxEdit->LimitMax, 1);
  EXPECT_TRUE(s->MaxEdit->IsMax);
  // The two range edits split the slider width with a two-pixel gap: for a width of 200, the
  // minimum edit is 99 wide and the maximum edit starts at Left + 101.
  EXPECT_EQ(s->MinEdit->Width, s->Slider->Width / 2 - 1);
  EXPECT_EQ(s->MaxEdit->Left, s->Slider->Left + s->Slider->Width / 2 + 1);
  ASSERT_NE(s->RandomCaption, nullptr);
  EXPECT_EQ(s->RandomCaption->Caption, "Detune -1..1");
  XParamSlider* i = f.AddIntegerSlider(nullptr, "Note", 0, 127, 1000000000, 1000000000, "", true);
  EXPECT_EQ(i->RandomCaption->Caption, "Note 0..127");
  // Plain: the value display and both range edits show hexadecimal.
  XParamSlider* hex = f.AddIntegerSlider(nullptr, "Bits", 0, 255, 1000000000, 1000000000, "", true);
  XParamSlider* dec = f.AddIntegerSlider(nullptr, "Count", 0, 255);
  for (XParamSlider* p : {hex, dec}) {
    const bool plain = p == hex;
    ASSERT_NE(p->ValueText, nullptr);
    EXPECT_EQ(p->ValueText->Hex, plain);
    EXPECT_EQ(p->MinEdit->HexMode, plain);
    EXPECT_EQ(p->MaxEdit->HexMode, plain);
    p->ValueText->SetValue(255);
    EXPECT_EQ(p->ValueText->Caption, plain ? "FF" : "255");
  }
  // A panel slider sits on the randomizer panel, has no range edits, becomes LastSlider, and is
  // left out of the parameter list.
  XParamSlider* panel = f.AddPanelSlider(nullptr, "Depth", "", nullptr, 0, 1, 1e9, 1e9);
  EXPECT_EQ(panel->Slider->Parent(), box->RandomizerPanel);
  EXPECT_EQ(panel->MinEdit, nullptr);
  EXPECT_EQ(f.LastSlider, panel);
  f.MergeParamLists();
  EXPECT_EQ(editor.IndexOfParameter("Osc1.Depth"), -1) << "panel sliders are not registered";
  Randomizer = false;
}

}  // namespace
