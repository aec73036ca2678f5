// The editor's pages: TEditorForm::BuildPages makes the page buttons, the
// page containers and every section and parameter control of pages 0..3,
// and hands page 4 to the browser.
//
// Binding.  The builders bind against a zeroed local patch record: a
// binder keeps only the byte offset of its field (lane n of a per-layer
// field lies 4 (n - 1) bytes after lane 1).  BindPatch later points every
// binder at the part's real patch; until then the binders hold no record.
//
// Parameter order.  Keys are registered in building order, the alternate
// group of a section is appended by MergeParamLists where the section
// ends; the resulting list is the automation index order and must not
// change by accident.
#include "editor/EditorPages.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "common/CommonUnit.h"
#include "editor/EditorUnit.h"
#include "engine/PatchUnit.h"
#include "toolkit/EditorSettings.h"

namespace {

// Indexed by page number; Buttons reads the captions only for the pages before BrowserPage, which
// get a page button.
const char* const PageCaptions[5] = {"Oscillators / Sound", "Filters / LFOs", "Envelopes",
                                     "Modulation / Delay", "Browser"};

// Scaled font sizes from this one up are drawn plain: a large bold text
// outgrows its column.
constexpr int32_t BoldFontLimit = 18;

// The about text, scrambled (ScrambleWithKey).
const char AboutTextScrambled[] = "F8AE7FFAAD28B93CB30EE2D9B4AB8615C2C5FB4905F00F526BA6BBB62DB0AFB15E07703F9B1974431ECFC3CE73C565A83F92C9740AED";

// Decimal text of n, used in captions, in control names and for the codes written after '#' in the
// item lists.
std::string Num(int32_t n) { return std::to_string(n); }

}  // namespace

// ---------------------------------------------------------------- item lists

std::string LogExpCurveItems() {
  // Gives twenty items: Log1..Log9, Log10, then Exp1..Exp9, Exp10. The one-digit items carry
  // ComboPad between name and digit and the tens none. LfoShapes puts them after four items
  // (indices 4..23, Tanh 24) and EnvCurves after one (1..20, Tanh 21), matching the hooks' limits
  // LastLfoShape 24 and LastEnvCurve 21.
  std::string s;
  for (const std::string name : {"Log", "Exp"}) {
    // The separator goes only between the two runs, so the text has no empty item and no trailing
    // '\r'.
    if (!s.empty()) s += "\r";
    for (int32_t d = 1; d <= 9; ++d) s += name + ComboPad + Num(d) + "\r";
    s += name + "10";
  }
  return s;
}

std::string ModulationSourceItems() {
  // Each item carries its code after '#'. The literal ends in a bare "ModMatrix" that the loop
  // below completes.
  std::string s =
      "LFO1#1\rLFO2#2\rLFO3#3\rLFO4#4\rEnv1#5\rEnv2#6\rEnv3#7\rEnv4 [AmpEG]#8\rLFO1*MW#9\rLFO2*MW#10\r"
      "LFO3*MW#11\rLFO4*MW#12\rLFO1*Pressure#13\rLFO2*Pressure#14\rLFO3*Pressure#15\r"
      "LFO4*Pressure#16\rEnv1*MW#17\rEnv2*MW#18\rEnv3*MW#19\rEnv4*MW#20\rEnv1*Pressure#21\r"
      "Env2*Pressure#22\rEnv3*Pressure#23\rEnv4*Pressure#24\rKeyFollow#25\rKeyTrack#26\r"
      "PitchFollow#27\r_Reserved#28\rVelocity#29\rReleaseVel#30\rModMatrix";
  // For d = 1 the prefix is empty, so the literal's trailing "ModMatrix" is continued.
  // ModMatrix1..ModMatrix9 get codes 31..39 with ComboPad before the digit; for example d = 4 adds
  // "ModMatrix" + ComboPad + "4#34".
  for (int32_t d = 1; d <= 9; ++d) s += (d > 1 ? "ModMatrix" : "") + ComboPad + Num(d) + "#" + Num(30 + d) + "\r";
  // ModMatrix10..16 take codes 40..46 and, having two digits, no pad.
  for (int32_t d = 10; d <= 16; ++d) s += "ModMatrix" + Num(d) + "#" + Num(30 + d) + "\r";
  // The AutoMod items carry no '#' code of their own.
  for (int32_t k = 1; k <= 16; ++k) s += std::string("AutoMod1-") + (k < 10 ? "0" : "") + Num(k) + "\r";
  s += "Constant#65535";
  std::string number;
  // CC000 carries code 64. The source hooks treat shown codes from 64 up to below
  // ModSourceConstant as controllers and store them as 63 - code, so CC000 is stored as -1.
  for (int32_t c = 0; c < 128; ++c) {
    ComboItemText(number, c, 3);
    s += "\rCC" + number;
    if (c == 0) s += "#64";
    if (c == 1) s += " ModWheel";
  }
  // Pitch bend and pressure close the list; the hooks' range puts pressure at the far end, stored
  // as -130.
  return s + "\rPitchBend\rAftertouch/Pressure";
}

std::string ModulationDestinationItems() {
  std::string s;
  // Appends "name#value", putting '\r' before every item but the first.
  auto item = [&s](const std::string& name, int32_t value) {
    if (!s.empty()) s += "\r";
    s += name + "#" + Num(value);
  };
  // Four items for lanes 1..4 with codes first..first+3; for example four("Osc", "Pitch", 1) gives
  // Osc1Pitch#1 .. Osc4Pitch#4.
  auto four = [&item](const std::string& head, const std::string& tail, int32_t first) {
    for (int32_t n = 1; n <= 4; ++n) item(head + Num(n) + tail, first + n - 1);
  };
  item("None", 0);
  four("Osc", "Pitch", 1);
  four("Osc", "Level", 5);
  item("Osc1Mix12", 9);
  item("Osc2Mix12", 10);
  item("Osc3Mix34", 11);
  item("Osc4Mix34", 12);
  int32_t value = 13;
  // Six filter runs of four from 13: Cutoff 13..16, Resonance 17..20, and so on up to Pan 33..36.
  for (const char* tail : {"Cutoff", "Resonance", "Gain", "Qompensate", "Level", "Pan"}) {
    four("Filter", tail, value);
    value += 4;
  }
  four("Noise", "Mix", 37);
  four("LFO", "Rate", 41);
  four("Env", "Rate", 45);
  value = 49;
  // Six oscillator runs from 49: PW 49..52, up to SawSigma2 69..72.
  for (const char* tail : {"PW", "Sync", "Morph", "SawShape", "SawSigma1", "SawSigma2"}) {
    four("Osc", tail, value);
    value += 4;
  }
  item("Pitch", 73);
  item("Volume", 74);
  // The codes do not follow display order: 79 and 80 come before the SampleOsc levels 75..78. Each
  // item carries its own code, so moving an item does not change what it stores.
  item("FiltersCutoff", 79);
  item("FiltersResonance", 80);
  four("SampleOsc", "Level", 75);
  item("Void", 65535);
  return s;
}

TPageItems MakePageItems() {
  // Every combo's item text, made once per builder in its constructor.
  TPageItems items;
  items.FilterTypes =
      "LowPass4\rLowPass3\rLowPass2\rLowPass1\rHighPass4\rBandPass2+2\rBandStop2 (Notch2)\rLowPass4-1\rBypass";
  // None carries no '#' code; the oscillators are 5..8, the code FMInputChanged passes to
  // MultiParamOffset.
  items.FMInputs = "None\rOsc1#5\rOsc2#6\rOsc3#7\rOsc4#8";
  items.SampleFilters = "Single\rDual\rTriple\rQuad";
  // Sixteen items "1".."16" without codes. The list index 0..15 is the byte ChannelLoaded and
  // ChannelChanged exchange with Part->Channel.
  for (int32_t c = 1; c <= 16; ++c) items.Channels += (c > 1 ? "\r" : "") + Num(c);
  items.Declicker = "Off\rVoice-On/Release\rVoice-On Only\rVoice-Release Only\rAlways";
  const std::string curves = LogExpCurveItems();
  items.LfoShapes = "Sine\rSaw\rSquare\rTriangle\r" + curves + "\rTanh";
  items.EnvCurves = "Linear\r" + curves + "\rTanh";
  // Six stages with indices 0..5. The step lists show a target stage, which the EnvStep hooks turn
  // into s + jump / 16 and back.
  items.EnvStages = "Stage0 [A]\rStage1 [D]\rStage2 [S]\rStage3\rStage4 [R]\rStop/End";
  // None is source 0 and comes ahead of the generated sources.
  items.Sources = "None#0\r" + ModulationSourceItems();
  items.Destinations = ModulationDestinationItems();
  return items;
}

void AboutLines(std::string& first, std::string& second) {
  // The text before the first '/' goes to first and the rest to second. Without a '/', substr(0,
  // npos) puts the whole text in first and second stays empty.
  const std::string text = UnscrambleWithKey(AboutTextScrambled);
  const size_t slash = text.find('/');
  first = text.substr(0, slash);
  second = slash == std::string::npos ? std::string() : text.substr(slash + 1);
}

// ---------------------------------------------------------------- builder

namespace {

// What a slider takes besides its range.
struct TLook {
  float Default = 0;
  uint8_t Curve = 0;
  // An edit mask for the value text, applied only when the slider has a ValueText; null keeps the
  // slider's own.
  const char* Mask = nullptr;
  bool Bold = false;
};

// The delay fields of one delay, and its feedback reset target.
struct TDelayFields {
  // Each field points into the template record R, so, like every other binding, it ends up as a
  // byte offset into the patch.
  float *Wet, *Dry, *TimeL, *TimeR, *Input, *FeedbackL, *FeedbackR, *Damp, *StereoWidth, *Mix;
  // The default of both feedback sliders: 0.5 for delay 1 and 0 for delay 2.
  float FeedbackDefault;
};

// Each page method moves the form's cursor and adds controls into F.Container. The order in which
// BuildPages calls them and the order inside each method set the parameter key order. The builder
// lives only for one BuildPages call.
class TPageBuilder {
 public:
  TPageBuilder(TEditorForm& form, XPatch& record) : F(form), R(record), Items(MakePageItems()) {}

  void Buttons();
  void OscillatorPage();
  void FilterPage();
  void EnvelopePage();
  void ModulationPage();
  void PlaceCompanions();
  void FinishBinders();
  // Raised by EndPage to the largest CursorBottom any built page reached; BuildPages then folds in
  // the browser page.
  int32_t Bottom = 0;  // lowest row bottom over the pages built

 private:
  TEditorForm& F;
  XPatch& R;
  TPageItems Items;
  // Binders whose Group the page set itself; FinishBinders leaves these alone instead of writing
  // the lane.
  std::unordered_set<const TParamBinding*> ExplicitGroups;

  // Four columns with 4-pixel gaps: n = 1 gives 4, and n = 3 gives 4 + 2 * (ColumnWidth + 4).
  static int32_t Column(int32_t n) { return 4 + (n - 1) * (ColumnWidth + 4); }
  template <typename V>
  static void* Lane(V& vector, int32_t n) {
    // n is 1-based. The address of element n - 1 in the zeroed record is turned into a byte offset
    // through DataBase, so lane 3 lies 8 bytes after lane 1.
    return &vector[size_t(n - 1)];
  }

  void StartPage(TPage page);
  // CursorBottom is reset by StartPage, so each page adds only its own bottom.
  void EndPage() { Bottom = std::max(Bottom, F.CursorBottom); }
  void WithoutRandomizer(const std::function<void()>& build);

  // Callback attachment to the form's members.
  template <typename T>
  void OnStore(T* control, void (TEditorForm::*hook)(T*)) {
    // The callback captures the form pointer, not the builder: the builder ends with BuildPages,
    // while the controls keep calling their hooks afterwards.
    TEditorForm* form = &F;
    control->OnStore = [form, hook](T* sender) { (form->*hook)(sender); };
  }
  template <typename T>
  void OnLoad(T* control, void (TEditorForm::*hook)(T*)) {
    TEditorForm* form = &F;
    control->OnLoad = [form, hook](T* sender) { (form->*hook)(sender); };
  }
  void OnClick(TControl* control, void (TEditorForm::*handler)(TComponent*)) {
    TEditorForm* form = &F;
    control->OnClick = [form, handler](TComponent* sender) { (form->*handler)(sender); };
  }
  // Recorded in ExplicitGroups so FinishBinders does not overwrite the group with the field's
  // lane.
  void SetGroup(XParamCombo* combo, int32_t group, int32_t subGroup) {
    combo->Group = group;
    combo->SubGroup = subGroup;
    ExplicitGroups.insert(combo);
  }

  XParamSlider* Look(XParamSlider* slider, const TLook& look);
  XParamButton* Button(XParamButton* button) {
    // SyncMarker runs now and again in PlaceCompanions, after all sizes are final.
    button->SyncMarker();
    return button;
  }
  XParamButton* Inverted(XParamButton* button) {
    // With the values swapped, a field of 0 reads as on and all ones as off; VoiceLFO and
    // Retrigger use this.
    button->OffValue = 0xFFFFFFFF;
    button->OnValue = 0;
    return button;
  }
  // A half-column heading at (left, top) whose row takes buttons in the
  // column's right half; leaves the cursor there.
  XSection* HalfHeading(const std::string& caption, int32_t left, int32_t top);
  // The row below a heading row that began at top.
  void EndHeadingRow(XSection* heading, int32_t left, int32_t top);
  XButton* PatchButton(const std::string& caption, int32_t left, int32_t top, int32_t width,
                       void (TEditorForm::*handler)(TComponent*));
  XLabel* InfoLabel(const std::string& text, int32_t left, int32_t top, int32_t width, int32_t height,
                    int32_t fontSize);

  void Oscillator(int32_t n);
  void PatchColumns();
  void Filter(int32_t n, int32_t top);
  void Lfo(int32_t n, int32_t top);
  void Envelope(int32_t n, int32_t left, int32_t top);
  void MatrixSlot(int32_t i, int32_t j, int32_t top);
  void DelaySliders(int32_t left, int32_t top, const TDelayFields& d);
};

// Each page starts at (4, 4) in its own box. CurrentPage must be set before any control is added,
// because the builders file layout lists by it.
void TPageBuilder::StartPage(TPage page) {
  F.ShownPage = page;
  F.CurrentPage = page;  // the builders file the layout lists by it
  F.Container = F.PageBoxes[page];
  F.CursorX = 4;
  F.CursorY = 4;
  F.CursorBottom = 4;
}

// Clears RandomizerOn while build runs and restores the previous setting afterwards. Polyphony,
// Channel, Randomizator, PlayNote and the name section are made this way.
void TPageBuilder::WithoutRandomizer(const std::function<void()>& build) {
  const bool was = F.RandomizerOn;
  F.RandomizerOn = false;
  build();
  F.RandomizerOn = was;
}

// Sets Default and Curve unconditionally; mask and bold only when given.
XParamSlider* TPageBuilder::Look(XParamSlider* slider, const TLook& look) {
  slider->Default = look.Default;
  slider->Curve = look.Curve;
  if (look.Mask && slider->ValueText) slider->ValueText->EditMask = look.Mask;
  if (look.Bold) slider->SetBold();
  return slider;
}

XSection* TPageBuilder::HalfHeading(const std::string& caption, int32_t left, int32_t top) {
  F.CursorX = left;
  F.CursorY = top;
  XSection* heading = F.AddSection(caption, 0);
  heading->Width = ColumnWidth2;
  // The heading is ColumnWidth2 wide, and the buttons begin ColumnWidth2 before the column's right
  // edge, so heading and buttons share one column.
  F.CursorX = left + ColumnWidth - ColumnWidth2;
  F.CursorY = top;
  return heading;
}

void TPageBuilder::EndHeadingRow(XSection* heading, int32_t left, int32_t top) {
  F.CursorX = left;
  // The next row begins under the taller of the heading and a button.
  F.CursorY = top + std::max(heading->Height, ButtonHeight);
  F.CursorBottom = std::max(F.CursorBottom, F.CursorY);
}

XButton* TPageBuilder::PatchButton(const std::string& caption, int32_t left, int32_t top, int32_t width,
                                   void (TEditorForm::*handler)(TComponent*)) {
  // Placed in the current page's container; the click goes to a form member through OnClick.
  auto* button = new XButton(&F, F.Container, left, top);
  button->Caption = caption;
  button->Down = true;
  button->SetBounds(left, top, width, ButtonHeight);
  OnClick(button, handler);
  return button;
}

XLabel* TPageBuilder::InfoLabel(const std::string& text, int32_t left, int32_t top, int32_t width,
                                int32_t height, int32_t fontSize) {
  auto* label = new XLabel(&F, F.Container, left, top);
  label->Caption = text;
  label->Alignment = 1;
  label->SetBounds(left, top, width, height);
  label->Font.Size = fontSize;
  // Bold only below BoldFontLimit: a label scaled to 10 is bold, while one of 18 or more is plain.
  label->Font.Style = fontSize < BoldFontLimit ? uint32_t(fsBold) : 0u;
  return label;
}

// ---------------------------------------------------------------- buttons and containers

void TPageBuilder::Buttons() {
  F.CursorX = 4;
  // The loop includes BrowserPage. That page gets a scroll box but no page button and no
  // randomizer panel.
  for (int32_t p = 0; p <= BrowserPage; ++p) {
    if (p < BrowserPage) {
      auto* button = new XPageButton(&F, &F, p);
      button->SetParent(F.PagePanel);
      button->SetBounds(F.CursorX, 2, ColumnWidth, ScaleSize2(17));
      button->Caption = PageCaptions[p];
      // Page buttons run left to right, each starting 4 pixels after the previous one's right
      // edge.
      F.CursorX += button->Width + 4;
      F.PageButtons[size_t(p)] = button;
    }
    // Every box fills PagesPanel and starts hidden; BuildPages ends by clicking the first page
    // button.
    auto settle = [this](TWinControl* box) {
      box->SetParent(F.PagesPanel);
      box->Align = TAlign::alClient;
      box->SetVisible(false);
      box->Color = F.PagesPanel->Color;
      box->Font = F.PagesPanel->Font;
    };
    auto* box = new XScrollBox(&F);
    box->Name = "Page" + Num(p);
    settle(box);
    box->AutoScroll = Detached;
    F.PageBoxes[size_t(p)] = box;
    if (p < BrowserPage) {
      auto* panel = new TPanel(&F);
      panel->Name = "RandomizerPage" + Num(p);
      settle(panel);
      // Envelope later reaches this panel through the container to place the randomizer captions
      // of its step lists.
      box->RandomizerPanel = panel;
    }
  }
  F.PagesPanel->Realign();
}

// ---------------------------------------------------------------- page 0

void TPageBuilder::Oscillator(int32_t n) {
  const int32_t left = Column(n), top = 4;
  XSection* heading = HalfHeading("Osc #" + Num(n), left, top);
  heading->Tag = n;
  // Tag carries the oscillator number to OscClick; OscSections is indexed by n, that is 1..4.
  OnClick(heading, &TEditorForm::OscClick);
  F.OscSections[size_t(n)] = heading;
  Button(F.AddButtonBeside(Lane(R.AuxOscStartPhase, n), "FreeRun"));
  XParamButton* exp = Button(F.AddButtonWavetable(Lane(R.AuxOscPitchExp, n), "PitchExp"));
  exp->OffValue = 0x3F800000;  // 1.0: linear pitch modulation
  exp->OnValue = 0x3F3504F3;   // 0.70710677: exponential
  // The stored value is 1.0 or 0.70710677; UpdateOscFlags rebuilds the oscillator flags from it.
  OnStore(exp, &TEditorForm::PitchExpChanged);
  EndHeadingRow(heading, left, top);

  XParamSlider* s =
      Look(F.AddSingleIntSlider(Lane(R.AuxOscSemitone, n), "Semitone", "", nullptr, -48, 48, -120, 120),
           {.Bold = true});
  // Semitone, Detune and Tracking all go to PitchChanged, which recomputes OscPitchOffset as
  // semitone + detune - center and OscPitchScale as tracking / 12.
  OnStore(s, &TEditorForm::PitchChanged);
  s = Look(F.AddSingleSlider(Lane(R.AuxOscDetune, n), "Detune", "", nullptr, -1, 1), {.Curve = 10});
  s->Bipolar = true;
  OnStore(s, &TEditorForm::PitchChanged);
  s = Look(F.AddSingleSliderBeside(Lane(R.AuxOscFixedFreq, n), "FixedFreq", "", nullptr, 0, 12543.854),
           {.Curve = 1, .Mask = "####0.###"});
  // FixedFreqChanged first sets the lane's key mask to all ones when the frequency is 0, then
  // redoes the pitch.
  OnStore(s, &TEditorForm::FixedFreqChanged);
  F.AddSingleIntSliderWavetable(Lane(R.NoteLow, n), "NoteLow", "", nullptr, 0, 127);
  Look(F.AddSingleSliderBeside(Lane(R.AuxOscPW, n), "PulseWidth", "", nullptr, -1, 1), {.Bold = true});
  Look(F.AddSingleIntSliderWavetable(Lane(R.NoteHigh, n), "NoteHigh", "", nullptr, 0, 127), {.Default = 127});
  Look(F.AddSingleSliderBeside(Lane(R.AuxOscSync, n), "SyncOsc", "", nullptr, 0, 1, 0, 8),
       {.Default = 1, .Bold = true});
  F.AddSingleIntSliderWavetable(Lane(R.VelocityLow, n), "VelocityLow", "", nullptr, 0, 127);
  s = Look(F.AddSingleSliderBeside(Lane(R.AuxOscRange, n), "OscRange", "", nullptr, 0, 12543.854, 0, 12543.854),
           {.Default = 12543.854f, .Curve = 1, .Mask = "####0.###"});
  OnStore(s, &TEditorForm::OscRangeChanged);
  Look(F.AddSingleIntSliderWavetable(Lane(R.VelocityHigh, n), "VelocityHigh", "", nullptr, 0, 127),
       {.Default = 127});
  Look(F.AddSingleSliderBeside(Lane(R.AuxOscSawShape, n), "SawShape", "", nullptr, 0, 0.999, 0, 1),
       {.Default = 0.993f, .Curve = 30});
  F.AddSingleSliderWavetable(Lane(R.AuxOscModAmount, n), "Env" + Num(n) + "Mod", "", nullptr, -1, 1, -8, 8);
  Look(F.AddSingleSliderBeside(Lane(R.AuxOscSawSigma1, n), "SawSigma1", "", nullptr, -1, 1, -8, 8),
       {.Default = 1});
  s = F.AddSingleSliderWavetable(Lane(R.AuxOscTracking, n), "Tracking", "", nullptr, -1, 1);
  OnStore(s, &TEditorForm::PitchChanged);
  F.AddSingleSliderBeside(Lane(R.AuxOscSawSigma2, n), "SawSigma2", "", nullptr, -1, 1, -8, 8);
  s = Look(F.AddSingleIntSliderWavetable(Lane(R.AuxOscCenter, n), "Center", "", nullptr, 0, 127), {.Default = 60});
  // Default key 60. OscCenterChanged reads NotePitch at the truncated and clamped key, updates the
  // sample slot n and redoes the pitch.
  OnStore(s, &TEditorForm::OscCenterChanged);
  Look(F.AddSingleSlider(Lane(R.AuxOscMorph, n), "Morph", "", nullptr, -1, 1, -2, 2), {.Default = 0.8f, .Bold = true});
  Look(F.AddSingleSliderBeside(Lane(R.SampleOscLevel, n), "SampleLevel", "", nullptr, 0, 1, -8, 8),
       {.Default = 0.25f});
  // Bound with a second field, OscDCCoef, beside the DCFilter value.
  s = Look(F.AddSingleSliderWavetable(Lane(R.AuxOscDCFilter, n), "DCFilter", "", Lane(R.OscDCCoef, n), 0, 0.001,
                                      0, 0.1),
           {.Default = 0.0001f, .Curve = 10});
  s->ScaleType = TScaleType::SampleRate;  // the coefficient is kept at the real sample base
  Look(F.AddSingleSliderBeside(Lane(R.AuxOscLevel, n), "Level", "", nullptr, 0, 1, -8, 8),
       {.Default = 0.25f, .Bold = true});
  Look(F.AddSingleSliderWavetable(Lane(R.AuxOscFMLevel1, n), "FMLevel", "", nullptr, 0, 1, -8, 8),
       {.Default = 0.5f, .Bold = true});
  Look(F.AddSingleSliderBeside(Lane(R.AuxOscMix, n), n <= 2 ? "Balance1-2" : "Balance3-4", "", nullptr, -1, 1),
       {.Bold = true});
  XParamCombo* fm = F.AddComboWavetable(Lane(R.AuxOscFMInput1, n), "FMInput", Items.FMInputs);
  // The routing field of this lane in every voice, 4 bytes per lane: oscillator 3 writes
  // offsetof(OscFMSource) + 8, a multiple of 4 as SetVoiceSlot requires.
  fm->VoiceSlot = int32_t(offsetof(XPatchWork, OscFMSource) + 4 * size_t(n - 1));
  OnStore(fm, &TEditorForm::FMInputChanged);
  // Where the section ends, MergeParamLists appends the section's alternate group, fixing the key
  // order.
  F.MergeParamLists();
}

void TPageBuilder::PatchColumns() {
  // The part, voice and patch columns start 3 pixels below the lowest oscillator section.
  const int32_t top = F.CursorBottom + 3;
  // Column 1: the part.
  F.CursorX = Column(1);
  F.CursorY = top;
  F.PatchHeading = F.AddSection("Patch", 0);
  OnClick(F.PatchHeading, &TEditorForm::PatchSectionClick);
  XParamSlider* polyphony = nullptr;
  // Unbound: PolyphonyLoaded shows LastVoice + 1 and PolyphonyChanged clamps the value to
  // 0..PatchVoiceCount and resets the voices.
  WithoutRandomizer([&] { polyphony = F.AddIntegerSliderBeside(nullptr, "Polyphony", 0, 16); });
  polyphony->SetBold();
  polyphony->KeepUnmodified = true;
  OnLoad(polyphony, &TEditorForm::PolyphonyLoaded);
  OnStore(polyphony, &TEditorForm::PolyphonyChanged);
  OnStore(F.AddComboWavetable(&R.SampleFilter, "SampleFilter", Items.SampleFilters),
          &TEditorForm::SampleFilterChanged);
  XParamCombo* channel = nullptr;
  // Unbound as well: the value lives in Part->Channel, not in the patch.
  WithoutRandomizer([&] { channel = F.AddCombo(nullptr, "Channel", Items.Channels); });
  channel->SetBold();
  channel->KeepUnmodified = true;
  OnLoad(channel, &TEditorForm::ChannelLoaded);
  OnStore(channel, &TEditorForm::ChannelChanged);
  const int32_t row = F.CursorY;
  WithoutRandomizer([&] {
    F.RandomizatorSlider = F.AddPanelSlider(&R.Randomizator, "Randomizator", "", nullptr, -1, 1, 1e9, 1e9);
  });
  F.CursorY = row;  // the panel slider shares its row with the next control
  XParamSlider* playNote = nullptr;
  WithoutRandomizer([&] { playNote = F.AddIntegerSlider(&R.PlayNote, "PlayNote", -1, 127); });
  // -1 is the rest position; PlayNoteChanged turns any negative value into AllNotesOff and other
  // values into PlayNote.
  playNote->Default = -1;
  playNote->Slider->ZeroOrigin = false;  // the bar grows from the left end
  OnStore(playNote, &TEditorForm::PlayNoteChanged);

  // Column 2: the voice.
  int32_t left = Column(2);
  XSection* voice = HalfHeading("Voice", left, top);
  XParamButton* oversample = Button(F.AddButton(&R.Oversample, "Oversample"));
  // Stored as 1 when on; OversampleChanged then recomputes the patch rate and coefficients.
  oversample->OnValue = 1;
  OnStore(oversample, &TEditorForm::OversampleChanged);
  EndHeadingRow(voice, left, top);
  Look(F.AddSingleSliderBeside(&R.Volume, "Amp/Volume", "", nullptr, 0, 1, -8, 8), {.Default = 0.5f, .Bold = true});
  XParamSlider* upsample = F.AddIntegerSliderWavetable(&R.Upsample, "Upsample", 1, 32);
  upsample->Default = 8;
  OnStore(upsample, &TEditorForm::UpsampleChanged);
  XParamCombo* ampSource = F.AddComboBeside(&R.VolumeModSource, "AmpSource", Items.Sources);
  // Code 8, the Env4 [AmpEG] source. SourceLoaded shows stored negative controller codes as 64 and
  // up.
  ampSource->DefaultValue = 8;
  OnLoad(ampSource, &TEditorForm::SourceLoaded);
  OnStore(ampSource, &TEditorForm::AmpSourceChanged);
  F.AddComboWavetable(&R.Declicker, "Declicker", Items.Declicker);
  F.AddSingleSliderBeside(&R.VolumeModAmount, "AmpAmount", "", nullptr, -1, 1, -8, 8);
  F.AddSingleSliderWavetable(&R.VolumeVelocity, "Velocity", "", nullptr, -1, 1, -8, 8);
  F.MergeParamLists();

  // Column 3: the patch name and the browser and init buttons.
  left = Column(3);
  F.CursorX = left;
  F.CursorY = top;
  XSection* name = nullptr;
  // An empty section that shows the patch name; a click on it goes to LoadClick, as the Load
  // button's does.
  WithoutRandomizer([&] { name = F.AddSection("", 0); });
  name->Alignment = 2;
  OnClick(name, &TEditorForm::LoadClick);
  F.PatchNameField = name;
  F.NameControl = name;
  F.CursorY += 4;
  F.BrowseButton = PatchButton("Browser", left, F.CursorY, ColumnWidth2, &TEditorForm::ShowBrowser);
  // Browser and Init split column 3: Browser at its left edge, Init ending at its right edge.
  F.InitButton =
      PatchButton("Init", left + ColumnWidth - ColumnWidth2, F.CursorY, ColumnWidth2, &TEditorForm::InitClick);

  // Column 4: load and save, the program name and the about text.
  left = Column(4);
  F.LoadButton = PatchButton("Load", left, top, ColumnWidth, &TEditorForm::LoadClick);
  // Save sits directly under Load, one button height lower.
  F.SaveButton = PatchButton("Save", left, top + ButtonHeight, ColumnWidth, &TEditorForm::SaveClick);
  std::string about1, about2;
  AboutLines(about1, about2);
  const struct {
    std::string Text;
    int32_t Height, FontSize;
  } lines[] = {{"Morlix v1/64", ScaleSize(19), 16},
               {"Virtual Software Synthesizer", ScaleSize(16), 10},
               {about1, ScaleSize(15), 9},
               {about2, ScaleSize(15), 9}};
  // Right-aligned with the column's right edge, under the buttons of
  // both columns: the larger texts need more than one column.
  const int32_t width = 2 * ColumnWidth + 4;
  // The labels start 4 pixels under the lower of the Save and Init buttons.
  int32_t y = std::max(F.SaveButton->Top, F.InitButton->Top) + ButtonHeight + 4;
  for (const auto& line : lines) {
    // left + ColumnWidth - width comes to Column(3), so each label spans columns 3 and 4 and ends
    // at column 4's right edge.
    InfoLabel(line.Text, left + ColumnWidth - width, y, width, line.Height, ScaleFontSize(line.FontSize));
    y += line.Height;
  }
  F.CursorY = y;
  // CursorBottom takes the last label's bottom, which sets the page's bottom in EndPage.
  F.CursorBottom = std::max(F.CursorBottom, y);
}

void TPageBuilder::OscillatorPage() {
  StartPage(OscPage);
  for (int32_t n = 1; n <= 4; ++n) Oscillator(n);
  PatchColumns();
  EndPage();
}

// ---------------------------------------------------------------- page 1

void TPageBuilder::Filter(int32_t n, int32_t top) {
  const int32_t left = Column(n);
  XSection* heading = HalfHeading("Filter #" + Num(n), left, top);
  Button(F.AddButtonBeside(Lane(R.FilterPostFeed, n), "PostFeed"));
  Button(F.AddButtonWavetable(Lane(R.FilterDeclick, n), "Declick"));
  EndHeadingRow(heading, left, top);
  // FilterTypeChanged copies the type's preset into the five pole weights and Pole1Init, then
  // reloads the Pole1Init slider kept below.
  OnStore(F.AddCombo(Lane(R.FilterType, n), "Type", Items.FilterTypes, true), &TEditorForm::FilterTypeChanged);
  Look(F.AddSingleSlider(Lane(R.FilterCutoff, n), "Cutoff", "", nullptr, 0, 12543.854, 0, 20000),
       {.Curve = 5, .Mask = "####0.###", .Bold = true});
  Look(F.AddSingleSliderBeside(Lane(R.FilterReso, n), "Resonance", "", nullptr, 0, 1), {.Bold = true});
  F.AddSingleSliderWavetable(Lane(R.FilterModAmount, n), "Env" + Num(n) + "Mod", "", nullptr, -1, 1, -8, 8);
  Look(F.AddSingleSliderBeside(Lane(R.FilterGain, n), "Gain", "", nullptr, 0, 1, -8, 8), {.Default = 1});
  F.AddSingleSliderWavetable(Lane(R.FilterVelocity, n), "Velocity", "", nullptr, -1, 1, -8, 8);
  Look(F.AddSingleSliderBeside(Lane(R.FilterQompensate, n), "Qompensate", "", nullptr, 0, 1), {.Curve = 10});
  OnStore(F.AddSingleSliderWavetable(Lane(R.FilterTracking, n), "Tracking", "", nullptr, -1, 1),
          &TEditorForm::FilterTrackChanged);
  XParamSlider* s =
      Look(F.AddSingleSliderBeside(Lane(R.FilterRange, n), "FilterRange", "", nullptr, 0, 12543.854, 0, 20000),
           {.Default = 12543.854f, .Curve = 1, .Mask = "####0.###"});
  OnStore(s, &TEditorForm::FilterRangeChanged);
  s = Look(F.AddSingleIntSliderWavetable(Lane(R.FilterCenter, n), "Center", "", nullptr, 0, 127), {.Default = 60});
  // Center and Tracking share FilterTrackChanged, which recomputes the track scale and the
  // sounding voices' key tracking.
  OnStore(s, &TEditorForm::FilterTrackChanged);
  F.AddSingleSliderBeside(Lane(R.NoiseMix, n), "NoiseMix", "", nullptr, 0, 1, -8, 8);
  // Kept by filter number so that FilterTypeChanged can push its history before overwriting it and
  // reload it afterwards.
  F.Pole1InitSliders[size_t(n)] =
      F.AddSingleSliderWavetable(Lane(R.FilterPole1Init, n), "Pole1Init", "", nullptr, -1, 1, -8, 8);
  Look(F.AddSingleSlider(Lane(R.FilterPan, n), "Pan", "", nullptr, -1, 1), {.Bold = true});
  Look(F.AddSingleSlider(Lane(R.FilterLevel, n), "Level", "", nullptr, 0, 1, -8, 8), {.Default = 1, .Bold = true});
  F.MergeParamLists();
}

void TPageBuilder::Lfo(int32_t n, int32_t top) {
  const int32_t left = Column(n);
  XSection* heading = HalfHeading("LFO #" + Num(n), left, top);
  // Clocked and Rate both lead to UpdateLfoSpeeds, which recomputes all four lanes' speeds.
  OnStore(Button(F.AddButtonBeside(Lane(R.LfoClocked, n), "Clocked")), &TEditorForm::LfoClockedChanged);
  OnStore(Button(F.AddButtonWavetable(Lane(R.SampleOscLoop, n), "SampleLoop")), &TEditorForm::SampleLoopChanged);
  EndHeadingRow(heading, left, top);
  XParamCombo* shape = F.AddCombo(Lane(R.LfoShape, n), "Shape", Items.LfoShapes);
  shape->SetBold();
  // LfoShapeChanged looks up the arena table for the shape, under the engine lock.
  OnStore(shape, &TEditorForm::LfoShapeChanged);
  XParamSlider* rate = Look(F.AddSingleSlider(Lane(R.LfoRate, n), "Rate", "", nullptr, 0, 10, 0, 1000),
                            {.Default = 0.1f, .Curve = 3, .Mask = "####0.#####", .Bold = true});
  OnStore(rate, &TEditorForm::LfoRateChanged);
  Look(F.AddSingleSlider(Lane(R.LfoLevel, n), "Level", "", nullptr, 0, 1, -8, 8), {.Default = 1});
  F.AddSingleSlider(Lane(R.LfoRandom, n), "Random", "", nullptr, 0, 1);
  F.AddSingleSlider(Lane(R.LfoOffset, n), "Offset", "", nullptr, -1, 1, -8, 8);
  F.AddSingleSliderBeside(Lane(R.LfoFadeIn, n), "FadeIn", "", nullptr, 0, 10, 0, 100);
  Look(F.AddSingleSliderWavetable(Lane(R.LfoSmooth, n), "Smooth", "", nullptr, 0, 0.99999),
       {.Default = 0.999f, .Curve = 25});
  // The stored value is inverted for display: QuantizeLoaded shows 8191 - kept, and
  // QuantizeChanged stores it back with the mask kept >> 3.
  XParamSlider* quantize = F.AddIntegerSlider(Lane(R.LfoQuantize, n), "Quantize", 0, 8191);
  OnLoad(quantize, &TEditorForm::QuantizeLoaded);
  OnStore(quantize, &TEditorForm::QuantizeChanged);
  F.MergeParamLists();
}

void TPageBuilder::FilterPage() {
  StartPage(TPage::FilterPage);
  for (int32_t n = 1; n <= 4; ++n) Filter(n, 4);
  F.CursorX = 4 + 3;
  // The build label sits between the filter row and the LFO row, at column 1's left edge moved in
  // by 3.
  F.CursorY = F.CursorBottom + 3;
  XLabel* build = F.AddLabel("Build " + std::string(BuildText));
  build->Alignment = 1;
  build->Font.Size = ScaleFontSize(8);
  // 3 pixels narrower to keep its right edge at the column's right edge.
  build->SetBounds(build->Left, build->Top, ColumnWidth - 3, ScaleSize2(15));
  F.CursorY = build->Top + build->Height;
  F.CursorBottom = std::max(F.CursorBottom, F.CursorY);
  const int32_t top = F.CursorY;
  for (int32_t n = 1; n <= 4; ++n) Lfo(n, top);
  EndPage();
}

// ---------------------------------------------------------------- page 2

void TPageBuilder::Envelope(int32_t n, int32_t left, int32_t top) {
  // Suffixes for stages 0..4 only. Stage 5, the end, gets no controls; EnvTimeChanged gives it
  // rate 0 in any case.
  static const char* const StageSuffix[5] = {" [A]", " [D]", " [S]", "", " [R]"};
  F.CursorX = left;
  F.CursorY = top;
  XSection* heading = F.AddSection("Env #" + Num(n) + (n == 4 ? " Amp" : ""), 0);
  const int32_t second = left + ColumnWidth + 4;  // the section's second column
  F.CursorX = second;
  F.CursorY = top;
  Button(F.AddButtonBeside(Lane(R.LfoStartPhase, n), "FreeLFO" + Num(n)));
  // VoiceLFO and Retrigger read on when their field is 0.
  Inverted(Button(F.AddButtonWavetable(Lane(R.VoiceLfo, n), "VoiceLFO" + Num(n))));
  F.CursorX = second + ColumnWidth - ColumnWidth2;
  F.CursorY = top;
  Inverted(Button(F.AddButtonBeside(Lane(R.EnvRetrigger, n), "Retrigger")));
  Button(F.AddButtonWavetable(Lane(R.EnvDeclick, n), "Declick"));
  EndHeadingRow(heading, left, top);

  // Times above the stage lists in the first column, levels above the
  // curve lists in the second; the controls are made stage by stage.
  const int32_t rows = F.CursorY;
  const int32_t numberWidth = ScaleSize(16);
  // Both are 0 for stage 0, so the first time slider and first list start exactly at rows and
  // listTop. Later stages step by the height of the row made before, which assumes equal row
  // heights.
  int32_t sliderRow = 0, comboRow = 0;
  for (int32_t s = 0; s <= 4; ++s) {
    const bool bold = s != 3;
    F.CursorX = left;
    F.CursorY = rows + s * sliderRow;
    XParamSlider* time =
        Look(F.AddSingleSlider(Lane(R.EnvTime[s], n), "Time" + Num(s) + StageSuffix[s], "", nullptr, 0, 10, 0, 1000),
             {.Default = s == 0 ? 0.001f : (s == 2 ? -1.0f : 0.0f), .Curve = 7, .Mask = "####0.#####", .Bold = bold});
    time->Slider->Overflow |= 2;  // values above the normal maximum are allowed
    OnStore(time, &TEditorForm::EnvTimeChanged);
    sliderRow = time->RowHeight;
    // The lists start below all five time rows: with rows at 100 and rows 20 high, listTop is 200.
    const int32_t listTop = rows + 5 * sliderRow;

    F.CursorX = left + numberWidth;
    F.CursorY = listTop + s * comboRow;
    XParamCombo* step =
        F.AddCombo(Lane(R.EnvStep[s], n), "Step" + Num(s), Items.EnvStages, true, "", ColumnWidth - numberWidth);
    comboRow = step->RowHeight;
    step->Tag = s;
    // Each stage goes to the next by default, the sustain stage 2 stays on itself, and stage 4
    // goes to 5 (Stop/End). EnvStepChanged stores (value - s) * 16, so stage 2 keeps a jump of 0
    // and stage 0 a jump of 16.
    step->DefaultValue = s == 2 ? 2 : s + 1;
    OnLoad(step, &TEditorForm::EnvStepLoaded);
    OnStore(step, &TEditorForm::EnvStepChanged);
    auto number = [&](TWinControl* parent) {
      auto* label = new XLabel(&F, parent, left, step->Combo->Top);
      label->Caption = Num(s);
      label->SetBounds(left, step->Combo->Top, numberWidth, step->Combo->Height);
      return label;
    };
    // The stage number is a separate label left of the list; the list itself is numberWidth
    // narrower.
    step->SetCaptionLabel(number(F.Container));
    if (step->MinEdit)  // the list has randomizer companions
      step->SetRandomCaption(number(static_cast<XScrollBox*>(F.Container)->RandomizerPanel));

    F.CursorX = second;
    F.CursorY = rows + s * sliderRow;
    // Env 4 drives the amplitude, so its levels start at 0 instead of -1.
    Look(F.AddSingleSlider(Lane(R.EnvLevel[s], n), "Level" + Num(s), "", nullptr, n == 4 ? 0 : -1, 1, -8, 8),
         {.Bold = bold});
    F.CursorY = listTop + s * comboRow;
    XParamCombo* curve = F.AddCombo(Lane(R.EnvCurve[s], n), "Curve" + Num(s), Items.EnvCurves, true);
    curve->DefaultValue = 5;
    // Group is the stage and SubGroup the envelope. Through ExplicitGroups this survives
    // FinishBinders, which would otherwise write the lane.
    SetGroup(curve, s, n);
    OnStore(curve, &TEditorForm::EnvCurveChanged);
  }
  F.CursorX = left;
  F.MergeParamLists();
}

void TPageBuilder::EnvelopePage() {
  StartPage(EnvPage);
  int32_t top = 4;
  for (int32_t n = 1; n <= 4; ++n) {
    // Envelopes 3 and 4 start 3 pixels below the lowest point of 1 and 2.
    if (n == 3) top = F.CursorBottom + 3;
    // Each envelope takes two columns: envelopes 1 and 3 in columns 1 and 2, envelopes 2 and 4 in
    // columns 3 and 4.
    Envelope(n, Column(n % 2 == 1 ? 1 : 3), top);
  }
  EndPage();
}

// ---------------------------------------------------------------- page 3

void TPageBuilder::MatrixSlot(int32_t i, int32_t j, int32_t top) {
  // Slot number in row-major order: i = 2 and j = 3 give k = 7 and array index 6.
  const int32_t k = 4 * (i - 1) + j;
  const size_t slot = size_t(k - 1);
  F.CursorX = Column(j);
  F.CursorY = top;
  F.AddSectionBeside("ModMatrix #" + Num(k), 0);
  F.AddSectionWavetable("MIDI ModMatrix #" + Num(k), 0);
  auto list = [&](XParamCombo* combo) {
    combo->SetBold();
    // Group is the matrix row and SubGroup the column; ExplicitGroups keeps them past
    // FinishBinders.
    SetGroup(combo, i, j);
    return combo;
  };
  XParamCombo* source = list(F.AddComboBeside(&R.ModSource[slot], "Source", Items.Sources, true));
  // For index 6 this is offsetof(ModSrcOffset) + 24. The source hooks write the voice's routing
  // field there.
  source->VoiceSlot = int32_t(offsetof(XPatchWork, ModSrcOffset) + 4 * slot);
  XParamCombo* midiSource = list(F.AddComboWavetable(&R.MidiModSource[slot], "Source", Items.Sources, true));
  midiSource->VoiceSlot = int32_t(offsetof(XPatchWork, MidiSrcOffset) + 4 * slot);
  for (XParamCombo* c : {source, midiSource}) {
    OnLoad(c, &TEditorForm::SourceLoaded);
    OnStore(c, &TEditorForm::SourceChanged);
  }
  // The destination hooks reroute the slot in every voice and recompute which rows of four run.
  OnStore(list(F.AddComboBeside(&R.ModDest[slot], "Destination", Items.Destinations, true)), &TEditorForm::DestChanged);
  OnStore(list(F.AddComboWavetable(&R.MidiModDest[slot], "Destination", Items.Destinations, true)),
          &TEditorForm::MidiDestChanged);
  Look(F.AddSingleSliderBeside(&R.ModAmount[slot], "Amount", "", nullptr, -1, 1, -8, 8), {.Bold = true});
  Look(F.AddSingleSliderWavetable(&R.MidiModAmount[slot], "Amount", "", nullptr, -1, 1, -8, 8), {.Bold = true});
}

void TPageBuilder::DelaySliders(int32_t left, int32_t top, const TDelayFields& d) {
  auto slider = [&](float* field, const char* caption, double min, double max, double extMin, double extMax,
                    const TLook& look) {
    // Every delay slider goes to DelayChanged, which updates the delay's parameters and reselects
    // the delay routines.
    OnStore(Look(F.AddSingleSlider(field, caption, "", nullptr, min, max, extMin, extMax), look),
            &TEditorForm::DelayChanged);
  };
  constexpr double Same = 1e9;
  F.CursorX = left;
  F.CursorY = top;
  slider(d.Wet, "Wet", 0, 1, -8, 8, {.Default = 0.5f, .Bold = true});
  slider(d.Dry, "Dry", 0, 1, -8, 8, {.Default = 0.5f, .Bold = true});
  slider(d.TimeL, "TimeL", 0, 1, 0, 1, {.Default = 0.25f, .Mask = "####0.#####", .Bold = true});
  slider(d.TimeR, "TimeR", 0, 1, 0, 1, {.Default = 0.25f, .Mask = "####0.#####", .Bold = true});
  slider(d.Input, "Input", 0, 1, -8, 8, {});
  // Feedback, damping, width and mix fill the section's second column, level with the first.
  F.CursorX = left + ColumnWidth + 4;
  F.CursorY = top;
  slider(d.FeedbackL, "FeedbackL", 0, 0.99, Same, Same, {.Default = d.FeedbackDefault});
  slider(d.FeedbackR, "FeedbackR", 0, 0.99, Same, Same, {.Default = d.FeedbackDefault});
  slider(d.Damp, "Damp", 0, 1, Same, Same, {});
  slider(d.StereoWidth, "StereoWidth", 0, 1, Same, Same, {.Bold = true});
  slider(d.Mix, "Mix", 0, 1, -8, 8, {});
}

void TPageBuilder::ModulationPage() {
  StartPage(ModPage);
  int32_t top = 4;
  for (int32_t i = 1; i <= 4; ++i) {
    for (int32_t j = 1; j <= 4; ++j) MatrixSlot(i, j, top);
    // Each matrix row starts 3 pixels below the lowest section of the row above.
    top = F.CursorBottom + 3;
  }
  // All sixteen slots share one MergeParamLists call, made before the delay controls.
  F.MergeParamLists();

  top = F.CursorBottom + ScaleSize2(12);
  // The delay sliders start under the taller of a section heading and a button.
  const int32_t rows = top + std::max(SectionHeight, ButtonHeight);
  auto heading = [&](const char* caption, int32_t left, int32_t width) {
    F.CursorX = left;
    F.CursorY = top;
    XSection* h = F.AddSection(caption, 0);
    h->Width = width;
    OnClick(h, &TEditorForm::DelaySectionClick);
  };
  auto clocked = [&](int32_t left, int32_t lane) {
    F.CursorX = left;
    F.CursorY = top;
    OnStore(Button(F.AddButton(&R.DelayClocked[size_t(lane)], "Clocked")), &TEditorForm::DelayClockedChanged);
  };
  // Delay 1's heading runs into column 2; its Clocked button sits at the right end of column 2.
  heading("Delay #1", Column(1), ColumnWidth + ColumnWidth2 + 4);
  // Lane 0; DelayClockedChanged copies it into lane 1, as it copies lane 2 into lane 3.
  clocked(Column(2) + ColumnWidth - ColumnWidth2, 0);
  DelaySliders(Column(1), rows,
               {&R.DelayWet, &R.DelayDry, &R.DelayTimeL, &R.DelayTimeR, &R.DelayInput, &R.DelayFeedbackL,
                &R.DelayFeedbackR, &R.DelayDamp, &R.DelayStereoWidth, &R.DelayMix, 0.5f});
  heading("Delay #2", Column(3), ColumnWidth);
  F.CursorX = Column(4);
  F.CursorY = top;
  // Serial sits at the left of column 4; its hooks keep DelayRouting at exactly 1.0 or 0.0.
  XParamButton* serial = Button(F.AddButton(&R.DelayRouting, "Serial"));
  OnLoad(serial, &TEditorForm::SerialLoaded);
  OnStore(serial, &TEditorForm::SerialChanged);
  clocked(Column(4) + ColumnWidth - ColumnWidth2, 2);
  DelaySliders(Column(3), rows,
               {&R.AuxDelayWet, &R.AuxDelayDry, &R.AuxDelayTimeL, &R.AuxDelayTimeR, &R.AuxDelayInput,
                &R.AuxDelayFeedbackL, &R.AuxDelayFeedbackR, &R.AuxDelayDamp, &R.AuxDelayStereoWidth, &R.AuxDelayMix,
                0.0f});
  EndPage();
}

// ---------------------------------------------------------------- after the pages

// The headings and buttons were sized after their randomizer twins and
// markers were made: the companions take their final bounds.  (The form
// owns every heading and button the builders made.)
void TPageBuilder::PlaceCompanions() {
  // Without a randomizer there are no twins to place.
  if (!Randomizer) return;
  for (TComponent* c : F.Components()) {
    if (auto* heading = dynamic_cast<XSection*>(c)) {
      // A heading's linked twin takes the heading's final bounds.
      if (heading->Linked) heading->Linked->SetBounds(heading->Left, heading->Top, heading->Width, heading->Height);
    } else if (auto* button = dynamic_cast<XParamButton*>(c)) {
      button->SyncMarker();
    }
  }
}

// Every bound binder's group is its field's lane unless the page gave it
// another one; no binder keeps the template record, which ends with the
// build.
void TPageBuilder::FinishBinders() {
  for (TComponent* c : F.Components()) {
    auto* binder = dynamic_cast<TFieldParam*>(c);
    // Only binders bound into this build's template record are touched.
    if (!binder || binder->Data != &R) continue;
    // For example, filter 3's Cutoff gets Group = its Lane, while matrix lists keep row i and
    // envelope curves keep stage s.
    if (!binder->IsUnbound() && !ExplicitGroups.count(binder)) binder->Group = binder->Lane;
    // Cleared so that no binder keeps the address of the local record once BuildPages returns;
    // BindPatch later attaches the real patch.
    binder->Data = nullptr;
  }
}

}  // namespace

void TEditorForm::BuildPages() {
  // Four built pages plus the browser page.
  SetPageCount(5);
  PagePanel->Height = ScaleSize2(BottomButtons ? 20 : 19);
  BrowserList.clear();

  XPatch record;
  // Only the field addresses matter; zeroing makes every value the builders read from the record
  // 0.
  std::memset(&record, 0, sizeof(record));
  TPageBuilder builder(*this, record);
  builder.Buttons();
  // Set after the page buttons, so only the controls of pages 0..3 bind relative to the record.
  DataBase = reinterpret_cast<uint8_t*>(&record);
  ShownPage = OscPage;
  Container = PageBoxes[OscPage];
  try {
    builder.OscillatorPage();
    builder.FilterPage();
    builder.EnvelopePage();
    builder.ModulationPage();
  } catch (...) {
    // On an exception the binders are released from the local record before rethrowing, as on the
    // normal path.
    DataBase = nullptr;
    builder.FinishBinders();
    throw;
  }
  DataBase = nullptr;
  builder.FinishBinders();

  // The browser page is built without the template record.
  ShownPage = BrowserPage;
  CurrentPage = BrowserPage;
  Container = PageBoxes[BrowserPage];
  CursorX = 4;
  CursorY = 4;
  BuildBrowserPage();
  int32_t bottom = builder.Bottom;
  // The lowest control of any page, browser included, becomes CursorBottom.
  for (const TControl* c : PageBoxes[BrowserPage]->Controls()) bottom = std::max(bottom, c->Top + c->Height);
  CursorBottom = bottom;  // the lowest row of all pages sizes the window

  // Runs after every page exists, because the headings and buttons reach their final sizes only
  // then.
  builder.PlaceCompanions();
  Realign();
  EndBuild();  // built: input and timers reach the form again
  // Clicking the first page button shows page 0.
  PageButtons[OscPage]->Click();
}
