// The built editor pages in a GTK window on a private Xvfb: every page in
// both layouts and page 0's randomizer panel painted, one screenshot each
// (EditorPage*.png in the build folder).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "editor/EditorUnit.h"
#include "engine/MorlixEmbed.h"
#include "engine/MultiUnit.h"
#include "tests/platform/GtkXvfbEnvironment.h"
#include "tests/platform/XvfbSupport.h"
#include "tests/support/TestHome.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/InterfaceUnit.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TGtkXvfbEnvironment);

std::string ShotPath(const std::string& name) {
  const char* binary = std::getenv("MORLIX_BINARY_DIR");
  return std::string(binary ? binary : TestHomeDir().c_str()) + "/" + name;
}

// Shows page p (or its randomizer panel) in the current layout, as the
// page buttons do.
void ShowPage(TEditorForm& form, int p, bool randomizer) {
  for (size_t i = 0; i < form.PageBoxes.size(); ++i) {
    form.PageBoxes[i]->Hide();
    if (form.PageBoxes[i]->RandomizerPanel) form.PageBoxes[i]->RandomizerPanel->Hide();
    if (form.PageButtons[i]) {
      form.PageButtons[i]->Down = int(i) == p;
      form.PageButtons[i]->Invalidate();
    }
  }
  form.ShownPage = TPage(p);
  form.Container = form.PageBoxes[size_t(p)];
  form.RandomizerShown = randomizer;
  if (randomizer)
    form.PageBoxes[size_t(p)]->RandomizerPanel->Show();
  else
    form.PageBoxes[size_t(p)]->Show();
  form.UpdatePageLayout(p);
  form.Invalidate();
}

// Distinct colours inside the rectangle of the screenshot.
size_t ColourCount(const TScreenshot& shot, int left, int top, int width, int height) {
  std::set<uint32_t> colours;
  for (int y = top; y < top + height; y += 2)
    for (int x = left; x < left + width; x += 2) colours.insert(shot.Pixel(x, y));
  return colours.size();
}

TEST(EditorPagesGui, EveryPagePainted) {
  ResetInterfaceSettings();
  Randomizer = true;
  TMorlixHandle handle = EmbedCreate("MorlixPagesGuiTest");
  ASSERT_NE(handle, nullptr);
  auto* synth = static_cast<XSynthesizer*>(handle);
  {
    XInterface editor(nullptr);
    TEditorForm form(nullptr, synth);
    form.EditorObject = &editor;
    form.Part = synth->Part(1);
    form.Patch = form.Part->Patch;
    form.BuildPages();
    for (TComponent* c : form.Components()) {
      if (auto* binder = dynamic_cast<TFieldParam*>(c)) binder->Data = form.Patch;
      if (auto* s = dynamic_cast<XParamSlider*>(c)) {
        s->Load();
        s->LoadRandom();
      }
      if (auto* b = dynamic_cast<XParamButton*>(c)) b->Load();
      if (auto* l = dynamic_cast<XParamCombo*>(c)) {
        l->Load();
        l->LoadRandom();
      }
    }
    form.PatchNameField->Caption = "Morlix.nv";
    const int fx = 40, fy = 30;
    const int width = 4 * ColumnWidth + 20;
    const int height = form.PagePanel->Height + form.CursorBottom + 3;
    form.SetCaption("Morlix Pages");
    form.SetBounds(fx, fy, width, height);
    form.ShowForm();
    PumpMessages(300);
    ASSERT_FALSE(WaitForWindow("^Morlix Pages$").empty());

    struct TView {
      int Page;
      uint8_t Mode;
      bool Randomizer;
      const char* Name;
    } views[] = {{0, 0, false, "EditorPage0.png"},       {0, 1, false, "EditorPage0Alternate.png"},
                 {0, 0, true, "EditorPage0Randomizer.png"}, {1, 0, false, "EditorPage1.png"},
                 {1, 1, false, "EditorPage1Alternate.png"}, {2, 0, false, "EditorPage2.png"},
                 {2, 1, false, "EditorPage2Alternate.png"}, {3, 0, false, "EditorPage3.png"},
                 {3, 1, false, "EditorPage3Alternate.png"}};
    for (const TView& view : views) {
      form.LayoutMode = view.Mode;
      ShowPage(form, view.Page, view.Randomizer);
      PumpMessages(300);
      TScreenshot shot;
      const std::string full = ShotPath(std::string("full-") + view.Name);
      ASSERT_TRUE(TakeScreenshot(shot, full));
      RunX("convert " + full + " -crop " + std::to_string(width) + "x" + std::to_string(height) + "+" +
           std::to_string(fx) + "+" + std::to_string(fy) + " +repage " + ShotPath(view.Name));
      std::remove(full.c_str());
      // The page is drawn: its first heading in the section colour, and
      // many colours (texts, bars, lists) over the page's area.
      const XSection* first = nullptr;
      TWinControl* page = view.Randomizer ? static_cast<TWinControl*>(form.PageBoxes[size_t(view.Page)]->RandomizerPanel)
                                          : form.PageBoxes[size_t(view.Page)];
      for (TControl* c : page->Controls())
        if ((first = dynamic_cast<const XSection*>(c)) && first->Visible) break;
      ASSERT_NE(first, nullptr) << view.Name;
      const TPoint at = first->FormOffset();
      EXPECT_EQ(shot.Pixel(fx + at.X + first->Width - 3, fy + at.Y + 2), SectionColor & 0xFFFFFF) << view.Name;
      EXPECT_GT(ColourCount(shot, fx, fy + form.PagePanel->Height, width, height - form.PagePanel->Height), 8u)
          << view.Name;
    }
    form.Hide();
    PumpMessages(100);
  }
  EmbedClose(handle);
}

}  // namespace
