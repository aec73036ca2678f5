// The built editor pages in a GTK window on a private Xvfb: every page in
// both layouts and page 0's randomizer panel painted, one screenshot each
// (EditorPage*.png in the build folder); every page walked in both layouts
// in and out of the randomizer view, its visible controls checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "editor/EditorUnit.h"
#include "embed/MorlixEmbed.h"
#include "engine/MultiUnit.h"
#include "tests/platform/GtkXvfbEnvironment.h"
#include "tests/platform/XvfbSupport.h"
#include "tests/support/TestHome.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/InterfaceUnit.h"
#include "toolkit/RandomEdit.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TGtkXvfbEnvironment);

std::string ShotPath(const std::string& name) {
  const char* binary = std::getenv("MORLIX_BINARY_DIR");
  return std::string(binary ? binary : TestHomeDir().c_str()) + "/" + name;
}

// Clicks a control of the form at (fx, fy) in its middle.
void ClickOn(const TControl* c, int fx, int fy) {
  const TPoint at = c->FormOffset();
  RunX("xdotool mousemove " + std::to_string(fx + at.X + c->Width / 2) + " " +
       std::to_string(fy + at.Y + c->Height / 2) + " click 1");
  PumpMessages(300);
}

// A screenshot; the window's part is kept as name in the build folder.
bool Snap(TScreenshot& shot, const std::string& name, int left, int top, int width, int height) {
  const std::string full = ShotPath("full-" + name);
  if (!TakeScreenshot(shot, full)) return false;
  RunX("convert " + full + " -crop " + std::to_string(width) + "x" + std::to_string(height) + "+" +
       std::to_string(left) + "+" + std::to_string(top) + " +repage " + ShotPath(name));
  std::remove(full.c_str());
  return true;
}

// Distinct colours inside the rectangle of the screenshot.
size_t ColourCount(const TScreenshot& shot, int left, int top, int width, int height) {
  std::set<uint32_t> colours;
  for (int y = top; y < top + height; y += 2)
    for (int x = left; x < left + width; x += 2) colours.insert(shot.Pixel(x, y));
  return colours.size();
}

// A control of a page and what it belongs to: the normal view (false) or
// the randomizer view (true).
using TViewControls = std::vector<std::pair<const TControl*, bool>>;

// The controls of one member of a page's lists in both views.
TViewControls ViewControls(TComponent* member) {
  TViewControls out;
  auto add = [&](const TControl* c, bool randomizer) {
    if (c) out.emplace_back(c, randomizer);
  };
  if (auto* s = dynamic_cast<XParamSlider*>(member)) {
    for (const TControl* c : {static_cast<TControl*>(s->CaptionLabel), static_cast<TControl*>(s->ValueText),
                              static_cast<TControl*>(s->Slider)})
      add(c, false);
    for (const TControl* c : {static_cast<TControl*>(s->MinEdit), static_cast<TControl*>(s->MaxEdit),
                              static_cast<TControl*>(s->RandomCaption)})
      add(c, true);
  } else if (auto* b = dynamic_cast<XParamCombo*>(member)) {
    add(b->CaptionLabel, false);
    add(b->Combo, false);
    for (const TControl* c : {static_cast<TControl*>(b->MinEdit), static_cast<TControl*>(b->MaxEdit),
                              static_cast<TControl*>(b->RandomCaption)})
      add(c, true);
  } else if (auto* button = dynamic_cast<XParamButton*>(member)) {
    add(button, false);
    add(button->Marker, true);
  } else if (auto* heading = dynamic_cast<XSection*>(member)) {
    add(heading, false);
    add(heading->Linked, true);
  }
  return out;
}

bool InList(const TControlList& list, const TComponent* c) {
  return std::find(list.begin(), list.end(), c) != list.end();
}

// Checks through the form that the shown page shows exactly the controls
// of its layout in the current view: primary-list members (and the ones
// in no list) in layout 0, alternate-list members (and the shared or
// unlisted ones) in layout 1; the randomizer companions only in the
// randomizer view, the normal controls only outside it; and that every
// page button's marker names the layout.  Returns the number of wrong
// controls (each reported).
int WrongControls(TEditorForm& form, const std::string& step) {
  const size_t page = size_t(form.ShownPage);
  const bool alternate = form.LayoutMode != 0;
  const bool randomizer = form.RandomizerShown;
  int wrong = 0;
  for (const XPageButton* b : form.PageButtons)
    if (b && b->Visibility != (alternate ? Hidden : Primary)) {
      ADD_FAILURE() << step << ": page button " << b->PageIndex << " shows the other layout's marker";
      ++wrong;
    }
  for (TComponent* member : form.PageControls[page]) {
    if (member == form.PatchNameField) continue;  // moves into the view it is in
    const bool primary = InList(form.PrimaryLists[page], member);
    const bool other = InList(form.WavetableLists[page], member) || InList(form.MultiLists[page], member);
    const bool inLayout = alternate ? (other || !primary) : (primary || !other);
    for (const auto& [control, companion] : ViewControls(member)) {
      const bool expected = inLayout && companion == randomizer;
      if (control->Showing() != expected) {
        const auto* binder = dynamic_cast<const TParamBinding*>(member);
        const auto* heading = dynamic_cast<const XSection*>(member);
        ADD_FAILURE() << step << ": page " << page << " layout " << int(form.LayoutMode)
                      << (randomizer ? " randomizer view: " : " normal view: ")
                      << (companion ? "companion" : "control") << " of "
                      << (binder ? binder->Key : heading ? "*" + heading->Key : std::string("?")) << " at "
                      << control->Left << "," << control->Top << (expected ? " hidden" : " shown");
        ++wrong;
      }
    }
  }
  return wrong;
}

TEST(EditorPagesGui, EveryPagePainted) {
  ResetInterfaceSettings();
  Randomizer = true;
  Shortcuts = true;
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
    form.BindPatch(form.Patch);
    form.PatchNameField->Caption = "Morlix.nv";
    const int fx = 40, fy = 30;
    const int width = 4 * ColumnWidth + 20;
    const int height = form.PagePanel->Height + form.CursorBottom + 3;
    form.SetCaption("Morlix Pages");
    form.SetBounds(fx, fy, width, height);
    form.ShowForm();
    PumpMessages(300);
    ASSERT_FALSE(WaitForWindow("^Morlix Pages$").empty());

    // What the user does before each picture: click a page button (-1:
    // none), or switch the randomizer view; the page and layout expected.
    struct TView {
      int Click;
      bool Randomizer;
      int Page;
      uint8_t Mode;
      const char* Name;
    } views[] = {{-1, false, 0, 0, "EditorPage0.png"},          {0, false, 0, 1, "EditorPage0Alternate.png"},
                 {0, false, 0, 0, "EditorPage0Again.png"},      {-1, true, 0, 0, "EditorPage0Randomizer.png"},
                 {1, false, 1, 0, "EditorPage1.png"},           {1, false, 1, 1, "EditorPage1Alternate.png"},
                 {2, false, 2, 1, "EditorPage2Alternate.png"},  {2, false, 2, 0, "EditorPage2.png"},
                 {3, false, 3, 0, "EditorPage3.png"},           {3, false, 3, 1, "EditorPage3Alternate.png"}};
    for (const TView& view : views) {
      if (view.Randomizer != form.RandomizerShown) {
        form.RandomizerShown = view.Randomizer;
        form.SelectPage(form.PageButtons[size_t(form.ShownPage)]);
        PumpMessages(300);
      }
      if (view.Click >= 0) ClickOn(form.PageButtons[size_t(view.Click)], fx, fy);
      ASSERT_EQ(form.ShownPage, TPage(view.Page)) << view.Name;
      ASSERT_EQ(form.LayoutMode, view.Mode) << view.Name;
      TScreenshot shot;
      ASSERT_TRUE(Snap(shot, view.Name, fx, fy, width, height));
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
    // Every page in both layouts, in and out of the randomizer view (Alt+F9)
    // and back, switching the layout inside the view too.
    const std::string window = WaitForWindow("^Morlix Pages$");
    auto altF9 = [&] {
      RunX("xdotool windowfocus --sync " + window + " key alt+F9");
      PumpMessages(300);
    };
    for (int p : {0, 1, 2, 3}) {
      const std::string page = "page " + std::to_string(p);
      if (form.ShownPage != TPage(p)) ClickOn(form.PageButtons[size_t(p)], fx, fy);
      ASSERT_EQ(form.ShownPage, TPage(p));
      ASSERT_FALSE(form.RandomizerShown);
      EXPECT_EQ(WrongControls(form, page + " shown"), 0);
      ClickOn(form.PageButtons[size_t(p)], fx, fy);
      EXPECT_EQ(WrongControls(form, page + " layout switched"), 0);
      altF9();
      ASSERT_TRUE(form.RandomizerShown) << page;
      EXPECT_EQ(WrongControls(form, page + " randomizer view entered"), 0);
      TScreenshot shot;
      EXPECT_TRUE(Snap(shot,
                       "EditorPage" + std::to_string(p) + "Randomizer" +
                           (form.LayoutMode == 0 ? "Primary" : "Alternate") + ".png",
                       fx, fy, width, height));
      ClickOn(form.PageButtons[size_t(p)], fx, fy);
      EXPECT_EQ(WrongControls(form, page + " layout switched in the randomizer view"), 0);
      altF9();
      ASSERT_FALSE(form.RandomizerShown) << page;
      EXPECT_EQ(WrongControls(form, page + " randomizer view left"), 0);
    }
    // The "Browser" button of page 0 shows the browser page, which has no
    // page button.
    ClickOn(form.PageButtons[0], fx, fy);
    ClickOn(form.BrowseButton, fx, fy);
    EXPECT_EQ(form.ShownPage, BrowserPage);
    EXPECT_TRUE(form.PageBoxes[BrowserPage]->Visible);
    TScreenshot shot;
    ASSERT_TRUE(Snap(shot, "EditorPage4.png", fx, fy, width, height));
    form.Hide();
    PumpMessages(100);
  }
  EmbedClose(handle);
}

}  // namespace
