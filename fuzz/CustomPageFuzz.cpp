// The custom page text (the user's ".cp" file) built on a form that holds
// every kind of parameter control: headings, Single and whole-number
// sliders (one plain), combos (one sharing its list, one dropping "~"
// items), a button, an edit and a code value, with the randomizer panel on
// or off (first byte).  The rest of the input is the page text.  After the
// build the page is switched through the three layouts, and every control
// is set in turn: all controls bound to one field must then show the value
// that the field holds.
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/HeadlessPlatform.h"
#include "platform/Platform.h"
#include "tests/toolkit/InterfaceTestSupport.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/ParamBinders.h"
#include "toolkit/SliderControl.h"

namespace {

struct alignas(16) TRecord {
  float Detune, Level, Level2, Cutoff;
  int32_t Steps, Bits, Wave, Shape, Mode, FreeRun, Count;
};

// The twins of b form a ring that comes back to b.
template <typename T>
void CheckRing(T* b, const char* what) {
  int n = 0;
  for (T* t = b->Twin; t && t != b; t = t->Twin)
    if (++n > 10000) FuzzFail(std::string(what) + ": twin ring does not close");
}

// Sets every control in turn; its twins then show the same value.
void SetEvery(TInterfaceForm& form, uint8_t seed) {
  int step = seed;
  for (TComponent* c : std::vector<TComponent*>(form.Components())) {
    ++step;
    if (auto* s = dynamic_cast<XParamSlider*>(c)) {
      CheckRing(s, "slider");
      s->SetValue(float(step % 7) - 3, false, true, 0);
      s->Store();
      for (XParamSlider* t = s->Twin; t && t != s; t = t->Twin)
        FuzzCheck(t->Value == s->Value, "a slider twin shows another value");
    } else if (auto* k = dynamic_cast<XParamCombo*>(c)) {
      CheckRing(k, "combo");
      k->SetItemIndex(step % 3);
      for (XParamCombo* t = k->Twin; t && t != k; t = t->Twin)
        FuzzCheck(t->Value == k->Value, "a combo twin shows another value");
    } else if (auto* b = dynamic_cast<XParamButton*>(c)) {
      CheckRing(b, "button");
      b->SetValue(step % 2 != 0);
      for (XParamButton* t = b->Twin; t && t != b; t = t->Twin)
        FuzzCheck(t->IsOn == b->IsOn, "a button twin shows another state");
    }
  }
}

std::vector<std::string> Lines(const uint8_t* data, size_t size) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size && lines.size() < 200; ++i) {
    const char c = char(data[i]);
    if (c == '\n')
      lines.emplace_back();
    else
      lines.back() += c;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    InterfaceIniPath = FuzzHome() + "/Morlix.ini";
    PlatformInit(false);
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  Randomizer = (flags & 1) != 0;
  ParamHints = (flags & 2) != 0;

  TTestEffect effect;
  TTestInterface editor(&effect);
  TInterfaceForm& form = *editor.Form;
  form.PositionWritten = true;  // no configuration file per input
  TRecord record{};
  form.DataBase = reinterpret_cast<uint8_t*>(&record);
  form.SetPageCount(2);
  auto* box = new XScrollBox(&form);
  box->SetParent(form.PagesPanel);
  box->RandomizerPanel = new TPanel(&form);
  box->RandomizerPanel->SetParent(form.PagesPanel);
  form.Container = box;
  form.CurrentPage = 0;
  form.AddSection("Osc #1", 0);
  form.AddSingleSlider(&record.Detune, "Detune", "", nullptr, -1, 1);
  form.AddSingleSlider(&record.Level, "Level", "", nullptr, 0, 1);
  form.AddIntegerSlider(&record.Steps, "Steps", -8, 8);
  form.AddIntegerSlider(&record.Bits, "Bits", 0, 255, 1000000000, 1000000000, "", true);
  XParamCombo* wave = nullptr;
  form.AddCombo(&record.Wave, "Wave", "Sine\rSaw\rSquare#7\r~Noise", false, "", 0, &wave);
  form.AddCombo(&record.Shape, "Shape", "", false, "", 0, &wave);
  form.AddCombo(&record.Mode, "Mode", "Poly\r~Mono\rLegato", false, "", 0, nullptr, true);
  form.AddButton(&record.FreeRun, "FreeRun");
  form.AddEdit(nullptr, "Name", "", 0, 0);
  form.AddSection("Osc #2", 0);
  form.AddSingleSlider(&record.Level2, "Level", "", nullptr, 0, 1);
  form.AddSingleSliderWavetable(&record.Cutoff, "Cutoff", "", nullptr, 0, 1);
  form.AddIntegerSliderMulti(&record.Count, "Count", 1, 16);
  form.MergeParamLists();

  auto* custom = new TPanel(&form);
  custom->SetParent(form.PagesPanel);
  form.CurrentPage = 1;
  form.Container = custom;
  form.CursorX = 0;
  form.CursorY = 0;
  form.BuildCustomPage(Lines(data + 1, size - 1));
  for (uint8_t mode : {uint8_t(1), uint8_t(2), uint8_t(0)}) {
    form.LayoutMode = mode;
    form.UpdatePageLayout(0);
    form.UpdatePageLayout(1);
  }
  SetEvery(form, flags);
  return 0;
}
