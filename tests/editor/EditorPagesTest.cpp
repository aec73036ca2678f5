// The editor pages built on a form with a real engine (headless): the
// parameter key list, the item lists, reset targets, ranges, layouts and
// the page containers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "editor/EditorPages.h"
#include "editor/EditorUnit.h"
#include "embed/MorlixEmbed.h"
#include "engine/MultiUnit.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/InterfaceUnit.h"

namespace {

// A built form over the engine's part 1, bound to its patch.
class TPagesRig {
 public:
  TPagesRig() {
    Handle = EmbedCreate("MorlixPagesTest");
    // A failed EmbedCreate throws from the constructor, so SetUp fails before any test body runs,
    // and the destructor below is never called for that rig.
    if (!Handle) throw std::runtime_error("no engine");
    Synth = static_cast<XSynthesizer*>(Handle);
    Editor = std::make_unique<XInterface>(nullptr);
    Form = std::make_unique<TEditorForm>(nullptr, Synth);
    Form->EditorObject = Editor.get();
    Form->Part = Synth->Part(1);
    Form->Patch = Form->Part->Patch;
    Form->BuildPages();
    // The steps run in a fixed order. The engine comes first. Then the form gets its editor
    // object, part 1 and that part's patch. Only then are the pages built and bound to the patch.
    Form->BindPatch(Form->Patch);
  }
  // Teardown undoes the setup in reverse. The form goes first, then the editor object the form
  // points to. The engine handle is closed last, after every control bound to its patch is gone.
  ~TPagesRig() {
    Form.reset();
    Editor.reset();
    EmbedClose(Handle);
  }

  // Looks a key up in the editor object and casts it to the wanted control type. A missing key and
  // a control of another type both give null and add a non-fatal failure, so callers that need the
  // control still assert on null.
  template <typename T>
  T* Find(const std::string& key) const {
    T* control = dynamic_cast<T*>(Editor->FindParameter(key));
    if (!control) ADD_FAILURE() << "no control " << key;
    return control;
  }
  // Copies the editor's parameter keys in index order, the same order ParameterKeysKeepTheirOrder
  // compares line by line.
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (int32_t i = 0; i < Editor->Params.Count(); ++i) keys.push_back(Editor->Params[i].Key);
    return keys;
  }

  // Owned by the rig and released only through EmbedClose in the destructor; Synth is the same
  // pointer seen as the synthesizer and owns nothing.
  TMorlixHandle Handle = nullptr;
  XSynthesizer* Synth = nullptr;
  std::unique_ptr<XInterface> Editor;
  std::unique_ptr<TEditorForm> Form;
};

class EditorPagesTest : public ::testing::Test {
 protected:
  // Settings are reset and Randomizer is set before the rig exists, because the form builds its
  // pages inside the rig's constructor; RandomizerCompanions relies on the randomizer panels this
  // produces.
  void SetUp() override {
    ResetInterfaceSettings();
    Randomizer = true;  // the editor's default: range edits on the randomizer panels
    Rig = std::make_unique<TPagesRig>();
  }
  // The rig is destroyed before the settings are reset again, so no setting a test changed reaches
  // the next test.
  void TearDown() override {
    Rig.reset();
    ResetInterfaceSettings();
  }
  std::unique_ptr<TPagesRig> Rig;
};

std::vector<std::string> ItemTexts(const XParamCombo* combo) {
  std::vector<std::string> texts;
  for (const TListItem& item : combo->Items()) texts.push_back(item.Text);
  return texts;
}

// Returns the first item whose text matches exactly, or null; callers that chain ->Value expect
// the text to be present.
const TListItem* FindItem(const XParamCombo* combo, const std::string& text) {
  for (const TListItem& item : combo->Items())
    if (item.Text == text) return &item;
  return nullptr;
}

// What a control of a page is called in a message.
std::string Describe(const TComponent* c) {
  // A binder is named by its key, labels and buttons by their caption, and any other control by
  // its component name. The overlap messages use this for both rectangles.
  if (auto* binder = dynamic_cast<const TFieldParam*>(c)) return binder->Key;
  if (auto* label = dynamic_cast<const XLabel*>(c)) return "label \"" + label->Caption + "\"";
  if (auto* button = dynamic_cast<const XButton*>(c)) return "button \"" + button->Caption + "\"";
  return c->Name;
}

// Formats as "(Left,Top)-(Right,Bottom)"; a rect with Left 2, Top 3, Right 12, Bottom 8 gives
// "(2,3)-(12,8)".
std::string RectText(const TRect& r) {
  return "(" + std::to_string(r.Left) + "," + std::to_string(r.Top) + ")-(" + std::to_string(r.Right) + "," +
         std::to_string(r.Bottom) + ")";
}

// Empty lines are dropped, so a trailing newline or blank line in the kept key file adds no empty
// key. A missing file gives an empty vector, which the caller's ASSERT_FALSE stops on.
std::vector<std::string> ReadLines(const std::string& fileName) {
  std::ifstream in(fileName);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

// The parameter index order: index 0 "Extended", then every key in
// building order with each section's alternate group after it.  Checked
// against the list kept beside this test; a change there is deliberate.
TEST_F(EditorPagesTest, ParameterKeysKeepTheirOrder) {
  // The kept list is found in the source tree through MORLIX_SOURCE_DIR; without that variable the
  // test fails instead of comparing against nothing.
  const char* source = std::getenv("MORLIX_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::vector<std::string> expected = ReadLines(std::string(source) + "/tests/editor/EditorPagesKeys.txt");
  ASSERT_FALSE(expected.empty());
  const std::vector<std::string> keys = Rig->Keys();
  if (keys != expected) {
    // The list as built, for a deliberate update of the kept one.
    const char* binary = std::getenv("MORLIX_BINARY_DIR");
    // Written before any assertion, so the actual list exists even when the size check below stops
    // the test. It goes to MORLIX_BINARY_DIR, or to the current directory when that is unset.
    std::ofstream out(std::string(binary ? binary : ".") + "/EditorPagesKeys.actual.txt");
    for (const std::string& key : keys) out << key << "\n";
  }
  // The size check is fatal so the index loop never reads past either list. After it, each index
  // reports on its own, so one inserted key shows as a run of mismatches from its index on.
  ASSERT_EQ(keys.size(), expected.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], expected[i]) << "index " << i;
  // Every group list was merged into the index list.
  EXPECT_EQ(Rig->Editor->WavetableParams.Count(), 0);
  EXPECT_EQ(Rig->Editor->MultiParams.Count(), 0);
}

// The same source list is checked on three controls: a matrix source, a MIDI matrix source and the
// voice amp source.
TEST_F(EditorPagesTest, ModulationSourceList) {
  for (const char* key : {"ModMatrix1.Source", "MIDIModMatrix16.Source", "Voice.AmpSource"}) {
    const auto* combo = Rig->Find<XParamCombo>(key);
    ASSERT_NE(combo, nullptr);
    // Item values are not list positions. The 128 controller entries run from value 64 ("CC0") to
    // 191 ("CC127"), and "Constant" carries 65535.
    EXPECT_EQ(combo->Items().size(), 193u) << key;
    EXPECT_EQ(combo->Items().front(), (TListItem{"None", 0}));
    const TListItem* wheel = FindItem(combo, "CC1 ModWheel");
    ASSERT_NE(wheel, nullptr);
    EXPECT_EQ(wheel->Value, 65);
    EXPECT_EQ(FindItem(combo, "CC0")->Value, 64);
    EXPECT_EQ(FindItem(combo, "CC127")->Value, 191);
    EXPECT_EQ(FindItem(combo, "PitchBend")->Value, 192);
    EXPECT_EQ(FindItem(combo, "Aftertouch/Pressure")->Value, 193);
    EXPECT_EQ(FindItem(combo, "Constant")->Value, 65535);
    EXPECT_EQ(FindItem(combo, "_Reserved"), nullptr);
    EXPECT_EQ(FindItem(combo, "Velocity")->Value, 29);
    EXPECT_EQ(FindItem(combo, "ModMatrix1")->Value, 31);
    EXPECT_EQ(FindItem(combo, "ModMatrix16")->Value, 46);
    EXPECT_EQ(FindItem(combo, "AutoMod1-01")->Value, 47);
    EXPECT_EQ(FindItem(combo, "AutoMod1-16")->Value, 62);
  }
  // The default value is checked only on the amp source; the two matrix controls are not checked
  // for it.
  EXPECT_EQ(Rig->Find<XParamCombo>("Voice.AmpSource")->DefaultValue, 8);
}

TEST_F(EditorPagesTest, ModulationDestinationList) {
  const auto* combo = Rig->Find<XParamCombo>("ModMatrix7.Destination");
  ASSERT_NE(combo, nullptr);
  const std::vector<std::string> texts = ItemTexts(combo);
  // Returns the index of the first match, or texts.size() when the text is absent, so a missing
  // text compares as the list's end.
  auto position = [&](const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) - texts.begin();
  };
  // 82 items. List order differs from value order: SampleOsc1Level (75) comes after FiltersCutoff
  // (79) and FiltersResonance (80), as the EXPECT_LT checks below confirm.
  EXPECT_EQ(texts.size(), 82u);  // None .. SampleOsc4Level and Void
  EXPECT_EQ(combo->Items()[0], (TListItem{"None", 0}));
  EXPECT_EQ(combo->Items()[1], (TListItem{"Osc1Pitch", 1}));
  EXPECT_EQ(FindItem(combo, "FiltersCutoff")->Value, 79);
  EXPECT_EQ(FindItem(combo, "FiltersResonance")->Value, 80);
  EXPECT_EQ(FindItem(combo, "SampleOsc1Level")->Value, 75);
  EXPECT_EQ(FindItem(combo, "Osc4SawSigma2")->Value, 72);
  EXPECT_EQ(FindItem(combo, "Osc3Mix34")->Value, 11);
  EXPECT_EQ(combo->Items().back(), (TListItem{"Void", 65535}));
  EXPECT_LT(position("FiltersCutoff"), position("FiltersResonance"));
  EXPECT_LT(position("FiltersResonance"), position("SampleOsc1Level"));
  // Every value once.
  std::map<int32_t, int> seen;
  for (const TListItem& item : combo->Items()) ++seen[item.Value];
  for (const auto& [value, count] : seen) EXPECT_EQ(count, 1) << value;
}

TEST_F(EditorPagesTest, SmallListsAndTheirValues) {
  // Most of these lists run from 0 to Count-1. Patch.Channel, for example, has 16 items ending
  // with "16" at value 15. Osc3.FMInput is the exception: its 5 items end at value 8.
  const struct {
    const char* Key;
    size_t Count;
    const char* First;
    const char* Last;
    int32_t LastValue;
  } cases[] = {
      {"Filter2.Type", 9, "LowPass4", "Bypass", 8},
      {"Osc3.FMInput", 5, "None", "Osc4", 8},
      {"Patch.SampleFilter", 4, "Single", "Quad", 3},
      {"Patch.Channel", 16, "1", "16", 15},
      {"Voice.Declicker", 5, "Off", "Always", 4},
      {"LFO1.Shape", 25, "Sine", "Tanh", 24},
      {"Env2.Curve3", 22, "Linear", "Tanh", 21},
      {"Env1.Step4", 6, "Stage0 [A]", "Stop/End", 5},
  };
  for (const auto& c : cases) {
    const auto* combo = Rig->Find<XParamCombo>(c.Key);
    ASSERT_NE(combo, nullptr);
    // The size check is fatal so front() and back() are never taken on a list of the wrong length.
    ASSERT_EQ(combo->Items().size(), c.Count) << c.Key;
    EXPECT_EQ(combo->Items().front().Text, c.First) << c.Key;
    EXPECT_EQ(combo->Items().back(), (TListItem{c.Last, c.LastValue})) << c.Key;
  }
  // Outside the table: Osc1.FMInput lists "Osc1" at value 5, and three envelope combos have
  // non-zero defaults.
  EXPECT_EQ(FindItem(Rig->Find<XParamCombo>("Osc1.FMInput"), "Osc1")->Value, 5);
  EXPECT_EQ(Rig->Find<XParamCombo>("Env1.Curve0")->DefaultValue, 5);
  EXPECT_EQ(Rig->Find<XParamCombo>("Env1.Step2")->DefaultValue, 2);
  EXPECT_EQ(Rig->Find<XParamCombo>("Env1.Step3")->DefaultValue, 4);
}

// The curve lists in building order, and sorted with ComboSort (the
// backquote padding keeps Log10 after Log9 and is gone from the texts).
TEST(EditorPageItems, CurveOrderWithAndWithoutComboSort) {
  // This test has no fixture. It writes the globals ComboSort and ComboPad itself, so it resets
  // the settings at its start and again at its end.
  ResetInterfaceSettings();
  std::vector<std::string> plain;
  // plain holds Log1..Log10 followed by Exp1..Exp10, 20 names in building order.
  for (const char* head : {"Log", "Exp"})
    for (int d = 1; d <= 10; ++d) plain.push_back(head + std::to_string(d));
  // sorted holds the Exp half followed by the Log half, each in numeric order, so Log10 follows
  // Log9 instead of Log1.
  std::vector<std::string> sorted(plain.begin() + 10, plain.end());
  sorted.insert(sorted.end(), plain.begin(), plain.begin() + 10);  // Exp before Log

  // Each run pairs the sort flag with the padding: a backquote pad only when sorting, none
  // without.
  for (bool sort : {false, true}) {
    ComboSort = sort;
    ComboPad = sort ? "`" : "";
    // "Linear" and "Tanh" frame the curve items; the prefix filter below leaves them out of the
    // compared list.
    const TListItems items = ParseComboItems("Linear\r" + LogExpCurveItems() + "\rTanh", false, sort);
    std::vector<std::string> curves;
    for (const TListItem& item : items)
      if (item.Text.rfind("Log", 0) == 0 || item.Text.rfind("Exp", 0) == 0) curves.push_back(item.Text);
    EXPECT_EQ(curves, sort ? sorted : plain) << "ComboSort " << sort;
    for (const TListItem& item : items) {
      // The padding serves only for sorting; no item text may keep a backquote.
      EXPECT_EQ(item.Text.find('`'), std::string::npos);
      // Values come from building order, not sorted position: Log10 keeps 10 and Exp1 keeps 11 in
      // both runs.
      if (item.Text == "Log10") {
        EXPECT_EQ(item.Value, 10);
      }
      if (item.Text == "Exp1") {
        EXPECT_EQ(item.Value, 11);
      }
    }
  }
  // Padded controller numbers sort numerically and still carry 64 + c.
  ComboSort = true;
  ComboPad = "`";
  // "None#0" gives the first item an explicit value of 0 ahead of the source items; the list is
  // parsed sorted and padded.
  const TListItems sources = ParseComboItems("None#0\r" + ModulationSourceItems(), false, true);
  std::vector<int32_t> controllers;
  for (const TListItem& item : sources)
    if (item.Text.rfind("CC", 0) == 0) controllers.push_back(item.Value);
  // After sorting, the c-th controller still carries 64 + c. So CC2 stays before CC10, CC0 carries
  // 64 and CC127 carries 191.
  ASSERT_EQ(controllers.size(), 128u);
  for (size_t c = 0; c < controllers.size(); ++c) EXPECT_EQ(controllers[c], int32_t(64 + c));
  ResetInterfaceSettings();
}

// A right-click resets a slider to its reset target (stored in the patch).
TEST_F(EditorPagesTest, ResetTargets) {
  // Each target is checked twice: once on the slider and once as read back from the patch the
  // slider writes to.
  const struct {
    const char* Key;
    float Target;
  } cases[] = {
      {"Env1.Time2S", -1.0f},  {"Env3.Time0A", 0.001f},  {"Env2.Time1D", 0.0f},  {"Delay2.FeedbackL", 0.0f},
      {"Delay2.FeedbackR", 0.0f}, {"Delay1.FeedbackL", 0.5f}, {"Delay1.FeedbackR", 0.5f}, {"Osc2.SawShape", 0.993f},
      {"Osc1.NoteHigh", 127.0f}, {"Filter1.Center", 60.0f},  {"LFO1.Rate", 0.1f},   {"Patch.PlayNote", -1.0f},
  };
  for (const auto& c : cases) {
    auto* slider = Rig->Find<XParamSlider>(c.Key);
    ASSERT_NE(slider, nullptr);
    slider->SetValueSmooth(0.5f, false, true, 0);
    // Before the right mouse-down on the inner slider, the control is moved to 0.5 through
    // SetValueSmooth.
    slider->ResetMouseDown(slider->Slider, TMouseButton::mbRight, 0, 0, 0);
    EXPECT_FLOAT_EQ(slider->Value, c.Target) << c.Key;
    // Integer kinds are read back as whole numbers and converted to float, other kinds as singles.
    // A target of -1 (Env1.Time2S, Patch.PlayNote) comes back as -1 either way.
    const float stored =
        IsIntegerKind(slider->Kind) ? float(int32_t(slider->ReadInteger())) : slider->ReadSingle();
    EXPECT_FLOAT_EQ(stored, c.Target) << c.Key;
  }
}

TEST_F(EditorPagesTest, RangesAndLooks) {
  for (int n = 1; n <= 4; ++n) {
    // Envelope 4 uses the key "Env4Amp.Level0". It alone has a minimum of 0 instead of -1; all
    // four share the extended minimum of -8.
    const auto* level = Rig->Find<XParamSlider>(n == 4 ? "Env4Amp.Level0" : "Env" + std::to_string(n) + ".Level0");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->Min(), n == 4 ? 0.0 : -1.0) << n;
    EXPECT_EQ(level->ExtMin(), -8.0);
  }
  const auto* time = Rig->Find<XParamSlider>("Env1.Time4R");
  EXPECT_EQ(time->Max(), 10.0);
  EXPECT_EQ(time->ExtMax(), 1000.0);
  EXPECT_EQ(time->Curve, 7);
  // Tests only bit 2 of the slider's Overflow flags.
  EXPECT_TRUE(time->Slider->Overflow & 2);
  EXPECT_EQ(time->ValueText->EditMask, "####0.#####");
  const auto* cutoff = Rig->Find<XParamSlider>("Filter3.Cutoff");
  EXPECT_EQ(cutoff->Curve, 5);
  EXPECT_EQ(cutoff->ExtMax(), 20000.0);
  EXPECT_TRUE(cutoff->CaptionLabel->Font.Style & fsBold);
  EXPECT_FALSE(Rig->Find<XParamSlider>("Filter3.NoiseMix")->CaptionLabel->Font.Style & fsBold);
  EXPECT_TRUE(Rig->Find<XParamSlider>("Osc1.Detune")->Bipolar);
  EXPECT_FALSE(Rig->Find<XParamSlider>("Patch.PlayNote")->Slider->ZeroOrigin);
  // The second offset lies 4 bytes past the start of OscDCCoef in the patch.
  EXPECT_EQ(Rig->Find<XParamSlider>("Osc2.DCFilter")->SecondOffset,
            int32_t(offsetof(XPatch, OscDCCoef) + 4));
  // Buttons: the stated on and off values.
  const auto* exp = Rig->Find<XParamButton>("Osc1.PitchExp");
  // The stated on and off values are compared as raw 32-bit words, not as floats.
  EXPECT_EQ(exp->OffValue, 0x3F800000u);
  EXPECT_EQ(exp->OnValue, 0x3F3504F3u);
  EXPECT_EQ(Rig->Find<XParamButton>("Env2.VoiceLFO2")->OnValue, 0u);
  EXPECT_EQ(Rig->Find<XParamButton>("Env2.Retrigger")->OffValue, 0xFFFFFFFFu);
  EXPECT_EQ(Rig->Find<XParamButton>("Voice.Oversample")->OnValue, 1u);
  EXPECT_EQ(Rig->Find<XParamButton>("Delay2.Clocked")->Offset, int32_t(offsetof(XPatch, DelayClocked) + 8));
}

// Lanes, groups, routing slots and the kept controls.
TEST_F(EditorPagesTest, BindingByOffset) {
  const auto* semitone = Rig->Find<XParamSlider>("Osc3.Semitone");
  // Osc3.Semitone binds 8 bytes past AuxOscSemitone, belongs to group 3 and points at the form's
  // patch, which BindPatch set.
  EXPECT_EQ(semitone->Offset, int32_t(offsetof(XPatch, AuxOscSemitone) + 8));
  EXPECT_EQ(semitone->Group, 3);
  EXPECT_EQ(semitone->Data, Rig->Form->Patch);
  const auto* curve = Rig->Find<XParamCombo>("Env3.Curve2");
  EXPECT_EQ(curve->Group, 2);
  EXPECT_EQ(curve->SubGroup, 3);
  EXPECT_EQ(Rig->Find<XParamCombo>("Env2.Curve0")->Group, 0);
  const auto* source = Rig->Find<XParamCombo>("ModMatrix7.Source");
  EXPECT_EQ(source->Group, 2);
  EXPECT_EQ(source->SubGroup, 3);
  // ModMatrix7 is entry index 6, so its slot lies 6 * 4 = 24 bytes past ModSrcOffset. Osc2.FMInput
  // likewise sits one 4-byte step past OscFMSource.
  EXPECT_EQ(source->VoiceSlot, int32_t(offsetof(XPatchWork, ModSrcOffset) + 6 * 4));
  EXPECT_EQ(Rig->Find<XParamCombo>("MIDIModMatrix7.Source")->VoiceSlot,
            int32_t(offsetof(XPatchWork, MidiSrcOffset) + 6 * 4));
  EXPECT_EQ(Rig->Find<XParamCombo>("Osc2.FMInput")->VoiceSlot, int32_t(offsetof(XPatchWork, OscFMSource) + 4));
  EXPECT_EQ(Rig->Find<XParamCombo>("Env1.Step3")->Tag, 3);
  EXPECT_EQ(Rig->Find<XParamCombo>("Env1.Step3")->CaptionLabel->Caption, "3");
  // These form arrays are read at indices 1..4; index 0 is not checked.
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(Rig->Form->Pole1InitSliders[size_t(n)],
              Rig->Editor->FindParameter("Filter" + std::to_string(n) + ".Pole1Init"));
    ASSERT_NE(Rig->Form->OscSections[size_t(n)], nullptr);
    EXPECT_EQ(Rig->Form->OscSections[size_t(n)]->Tag, n);
  }
  // Unbound part controls and the kept fields.
  EXPECT_TRUE(Rig->Find<XParamSlider>("Patch.Polyphony")->IsUnbound());
  EXPECT_TRUE(Rig->Find<XParamSlider>("Patch.Polyphony")->KeepUnmodified);
  EXPECT_TRUE(Rig->Find<XParamCombo>("Patch.Channel")->IsUnbound());
  ASSERT_NE(Rig->Form->RandomizatorSlider, nullptr);
  EXPECT_EQ(Rig->Form->RandomizatorSlider->Offset, int32_t(offsetof(XPatch, Randomizator)));
  // The randomizator slider sits on page 0's randomizer panel but has no entry in the parameter
  // index.
  EXPECT_EQ(Rig->Form->RandomizatorSlider->Slider->Parent(), Rig->Form->PageBoxes[0]->RandomizerPanel);
  EXPECT_EQ(Rig->Editor->FindParameter("Patch.Randomizator"), nullptr);
  EXPECT_EQ(Rig->Form->PatchHeading->Caption, " Patch");
  EXPECT_EQ(Rig->Form->NameControl, Rig->Form->PatchNameField);
  // All four patch buttons report Down and sit directly on page box 0.
  for (XButton* b : {Rig->Form->BrowseButton, Rig->Form->InitButton, Rig->Form->LoadButton, Rig->Form->SaveButton}) {
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->Down);
    EXPECT_EQ(b->Parent(), Rig->Form->PageBoxes[0]);
  }
  EXPECT_EQ(Rig->Form->BrowseButton->Caption, "Browser");
}

// The controls without randomizer range have no range edits; the
// companions of headings and buttons sit where their controls are.
TEST_F(EditorPagesTest, RandomizerCompanions) {
  // RandomizerOn follows the fixture's Randomizer = true. Without it, the non-null range edits
  // below could not exist.
  ASSERT_TRUE(Rig->Form->RandomizerOn);
  EXPECT_EQ(Rig->Find<XParamSlider>("Patch.Polyphony")->MinEdit, nullptr);
  EXPECT_EQ(Rig->Find<XParamSlider>("Patch.PlayNote")->MinEdit, nullptr);
  EXPECT_EQ(Rig->Find<XParamCombo>("Patch.Channel")->MinEdit, nullptr);
  EXPECT_NE(Rig->Find<XParamCombo>("Patch.SampleFilter")->MinEdit, nullptr);
  EXPECT_NE(Rig->Find<XParamSlider>("Osc1.Semitone")->MinEdit, nullptr);
  const XParamCombo* step = Rig->Find<XParamCombo>("Env1.Step0");
  ASSERT_NE(step->RandomCaption, nullptr);
  EXPECT_EQ(step->RandomCaption->Caption, "0");
  EXPECT_EQ(step->RandomCaption->Parent(), Rig->Form->PageBoxes[EnvPage]->RandomizerPanel);
  // Compares left, top, width and height. The ASSERT_NE returns only from the lambda, so a null
  // companion skips the comparisons while the test goes on.
  auto sameBounds = [](const TControl* a, const TControl* b) {
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->BoundsRect().Left, b->BoundsRect().Left);
    EXPECT_EQ(a->BoundsRect().Top, b->BoundsRect().Top);
    EXPECT_EQ(a->Width, b->Width);
    EXPECT_EQ(a->Height, b->Height);
  };
  // The oscillator section and its linked companion share bounds, and the companion sits on the
  // oscillator page's randomizer panel.
  const XSection* osc = Rig->Form->OscSections[2];
  EXPECT_EQ(osc->Width, ColumnWidth2);
  sameBounds(osc, osc->Linked);
  EXPECT_EQ(osc->Linked->Parent(), Rig->Form->PageBoxes[OscPage]->RandomizerPanel);
  // Each button's Marker has the same bounds as the button itself.
  for (const char* key : {"Osc2.FreeRun", "Env4Amp.Retrigger", "Delay2.Serial"}) {
    const auto* button = Rig->Find<XParamButton>(key);
    sameBounds(button, button->Marker);
  }
}

TEST_F(EditorPagesTest, PageButtonsAndContainers) {
  const char* captions[] = {"Oscillators / Sound", "Filters / LFOs", "Envelopes", "Modulation / Delay"};
  for (size_t p = 0; p < 4; ++p) {
    XPageButton* button = Rig->Form->PageButtons[p];
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->Width, 151);
    // Buttons are 151 wide and step by 155, so their left edges are 4, 159, 314 and 469, with a
    // 4-pixel gap between neighbours.
    EXPECT_EQ(button->Left, 4 + int(p) * 155);
    EXPECT_EQ(button->Caption, captions[p]);
    EXPECT_EQ(button->PageIndex, int32_t(p));
    EXPECT_EQ(button->Parent(), Rig->Form->PagePanel);
    ASSERT_NE(Rig->Form->PageBoxes[p]->RandomizerPanel, nullptr);
  }
  // There is a fifth page box, index 4, with no button and no randomizer panel; the loop over
  // PageBoxes below includes it.
  EXPECT_EQ(Rig->Form->PageButtons[4], nullptr);
  ASSERT_NE(Rig->Form->PageBoxes[4], nullptr);
  EXPECT_EQ(Rig->Form->PageBoxes[4]->RandomizerPanel, nullptr);
  for (XScrollBox* box : Rig->Form->PageBoxes) EXPECT_EQ(box->Parent(), Rig->Form->PagesPanel);
  EXPECT_EQ(Rig->Form->PagePanel->Height, 19);
  EXPECT_EQ(Rig->Form->DataBase, nullptr);
  EXPECT_GT(Rig->Form->CursorBottom, 400);
}

// Page 0: the Beside control and the Wavetable control of a row share its
// place; the primary layout shows the first, the alternate the second.
TEST_F(EditorPagesTest, PrimaryAndAlternateRowsOfTheOscillatorPage) {
  // Each pair holds two Osc1 rows that share one place: the first key shows in layout 0, the
  // second in layout 1.
  TEditorForm& form = *Rig->Form;
  const char* const pairs[][2] = {{"FixedFreq", "NoteLow"},     {"PulseWidth", "NoteHigh"},
                                  {"SyncOsc", "VelocityLow"},   {"OscRange", "VelocityHigh"},
                                  {"SawShape", "Env1Mod"},      {"SawSigma1", "Tracking"},
                                  {"SawSigma2", "Center"},      {"SampleLevel", "DCFilter"},
                                  {"Level", "FMLevel"},         {"Balance12", "FMInput"},
                                  {"FreeRun", "PitchExp"}};
  auto visible = [&](const std::string& key) { return dynamic_cast<IParam*>(Rig->Editor->FindParameter(key))->GetVisible(); };
  auto top = [&](const std::string& key) { return dynamic_cast<IParam*>(Rig->Editor->FindParameter(key))->GetTop(); };
  // The modes run 0, 1, 0, so switching back to layout 0 must restore the primary rows.
  for (int mode : {0, 1, 0}) {
    form.LayoutMode = uint8_t(mode);
    form.UpdatePageLayout(0);
    for (const auto& pair : pairs) {
      const std::string primary = std::string("Osc1.") + pair[0], alternate = std::string("Osc1.") + pair[1];
      EXPECT_EQ(top(primary), top(alternate)) << primary;
      EXPECT_EQ(visible(primary), mode == 0) << primary;
      EXPECT_EQ(visible(alternate), mode == 1) << alternate;
    }
    // These rows show in both layouts.
    for (const char* both : {"Osc1.Semitone", "Osc1.Detune", "Osc1.Morph", "Patch.Channel", "Patch.PlayNote"})
      EXPECT_TRUE(visible(both)) << both;
  }
  // Rows follow each other down the column.
  EXPECT_LT(top("Osc1.Semitone"), top("Osc1.Detune"));
  // These order checks run after the loop has ended in layout 0.
  EXPECT_LT(top("Osc1.Detune"), top("Osc1.FixedFreq"));
  EXPECT_LT(top("Osc1.SawSigma2"), top("Osc1.Morph"));
  EXPECT_LT(top("Osc1.Morph"), top("Osc1.SampleLevel"));
}

// In each layout the visible controls of a page do not overlap, on the
// page and on its randomizer panel.
TEST_F(EditorPagesTest, NoOverlapInEitherLayout) {
  TEditorForm& form = *Rig->Form;
  for (int mode : {0, 1}) {
    form.LayoutMode = uint8_t(mode);
    for (int p = 0; p < 4; ++p) {
      form.UpdatePageLayout(p);
      XScrollBox* box = form.PageBoxes[size_t(p)];
      // Both the page box and its randomizer panel are checked; a page without a panel skips the
      // null surface.
      for (TWinControl* surface : {static_cast<TWinControl*>(box), static_cast<TWinControl*>(box->RandomizerPanel)}) {
        if (!surface) continue;
        const std::string where = "page " + std::to_string(p) + " mode " + std::to_string(mode) +
                                  (surface == box ? "" : " randomizer panel");
        // One rectangle per binder (its controls together), or per control.
        std::map<const TComponent*, TRect> rects;
        for (TControl* c : surface->Controls()) {
          if (!c->Visible) continue;
          // Controls owned by a binder are merged under that owner, so a binder's caption and
          // value never count as overlapping each other.
          const TComponent* owner = dynamic_cast<TFieldParam*>(c->Owner()) ? c->Owner() : c;
          const TRect r = c->BoundsRect();
          // The first rect of an owner is inserted as it is; later ones widen it to the bounding
          // box. A caption at (0,0)-(80,14) and a value at (80,0)-(120,14) become (0,0)-(120,14).
          auto [it, fresh] = rects.try_emplace(owner, r);
          if (!fresh) {
            it->second.Left = std::min(it->second.Left, r.Left);
            it->second.Top = std::min(it->second.Top, r.Top);
            it->second.Right = std::max(it->second.Right, r.Right);
            it->second.Bottom = std::max(it->second.Bottom, r.Bottom);
          }
        }
        // More than 40 rectangles are required, so an empty or unbuilt surface cannot pass the
        // overlap check unnoticed.
        EXPECT_GT(rects.size(), 40u) << where;
        for (auto a = rects.begin(); a != rects.end(); ++a)
          for (auto b = std::next(a); b != rects.end(); ++b) {
            const TRect& x = a->second;
            const TRect& y = b->second;
            // The comparisons are strict, so rectangles that only touch (x.Right equal to y.Left)
            // do not count as overlapping.
            const bool overlap = x.Left < y.Right && y.Left < x.Right && x.Top < y.Bottom && y.Top < x.Bottom;
            EXPECT_FALSE(overlap) << where << ": " << Describe(a->first) << " " << RectText(x) << " and "
                                  << Describe(b->first) << " " << RectText(y);
          }
      }
    }
  }
}

// The page buttons show their pages; a click on the shown page's button
// switches its layout.  Every control lands in its page's list.
TEST_F(EditorPagesTest, PageButtonsSelectPagesAndLayouts) {
  TEditorForm& form = *Rig->Form;
  // A page counts as shown only when its box alone is visible and ShownPage and Container both
  // point at it.
  auto shown = [&](size_t page) {
    for (size_t p = 0; p < form.PageBoxes.size(); ++p)
      if (form.PageBoxes[p]->Visible != (p == page)) return false;
    return form.ShownPage == TPage(page) && form.Container == form.PageBoxes[page];
  };
  EXPECT_TRUE(shown(OscPage));
  EXPECT_TRUE(form.PageButtons[OscPage]->Down);
  auto visible = [&](const std::string& key) {
    return dynamic_cast<IParam*>(Rig->Editor->FindParameter(key))->GetVisible();
  };
  // Clicking another page's button switches the page and keeps layout 0: the matrix rows show and
  // the MIDI matrix rows do not.
  form.PageButtons[ModPage]->Click();
  EXPECT_TRUE(shown(ModPage));
  EXPECT_FALSE(form.PageButtons[OscPage]->Down);
  EXPECT_TRUE(visible("ModMatrix1.Amount"));
  EXPECT_FALSE(visible("MIDIModMatrix1.Amount"));
  // Clicking the button of the page already shown switches it to layout 1. Delay2.Mix stays
  // visible in both layouts.
  form.PageButtons[ModPage]->Click();
  EXPECT_EQ(form.LayoutMode, 1);
  EXPECT_TRUE(shown(ModPage));
  EXPECT_FALSE(visible("ModMatrix1.Amount"));
  EXPECT_TRUE(visible("MIDIModMatrix1.Amount"));
  EXPECT_TRUE(visible("Delay2.Mix"));
  // Switching to the envelope page keeps layout 1, so the envelope page shows its alternate rows.
  form.PageButtons[EnvPage]->Click();
  EXPECT_TRUE(shown(EnvPage));
  EXPECT_TRUE(visible("Env1.VoiceLFO1"));  // the other page in the current layout
  EXPECT_FALSE(visible("Env1.FreeLFO1"));

  // Checks by pointer whether the control bound to a key is in that page's control list.
  auto on = [&](size_t page, const std::string& key) {
    const TControlList& list = form.PageControls[page];
    return std::find(list.begin(), list.end(), Rig->Editor->FindParameter(key)) != list.end();
  };
  EXPECT_TRUE(on(OscPage, "Osc1.Semitone"));
  EXPECT_TRUE(on(OscPage, "Voice.Declicker"));
  EXPECT_TRUE(on(FilterPage, "LFO4.Quantize"));
  EXPECT_TRUE(on(EnvPage, "Env4Amp.Curve4"));
  EXPECT_TRUE(on(ModPage, "Delay2.Serial"));
  EXPECT_FALSE(on(OscPage, "Filter1.Cutoff"));
  // The browser page's list holds 111 browse buttons.
  EXPECT_EQ(std::count_if(form.PageControls[BrowserPage].begin(), form.PageControls[BrowserPage].end(),
                          [](TComponent* c) { return dynamic_cast<XBrowseButton*>(c) != nullptr; }),
            111);
}
