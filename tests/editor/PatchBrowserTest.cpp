// The patch browser: the folder list, the paging of the name buttons and
// the clicks that load a patch.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/CommonUnit.h"
#include "platform/HeadlessPlatform.h"
#include "editor/EditorUnit.h"
#include "editor/PatchBrowser.h"
#include "embed/MorlixEmbed.h"
#include "engine/MultiUnit.h"
#include "engine/PatchUnit.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/InterfaceUnit.h"
#include "tests/support/TestHome.h"

namespace {

THeadlessPlatform& Headless() { return static_cast<THeadlessPlatform&>(PlatformInit(false)); }

void Touch(const std::string& name) { WriteFileAtomic(name, "[Engine]\r\n"); }

std::string Numbered(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "p%03d", i);
  return text;
}

// A folder holding the patches p000 .. p<count - 1>.
std::string NumberedFolder(int count) {
  const std::string dir = MakeTestDir("numbered" + std::to_string(count));
  for (int i = 0; i < count; ++i) Touch(dir + "/" + Numbered(i) + ".nv");
  return dir;
}

// The editor form with its pages built, over part 1 of a real engine
// (headless).
struct TBrowserRig {
  TMorlixHandle Handle = EmbedCreate("MorlixBrowserTest");
  XSynthesizer* Synth = static_cast<XSynthesizer*>(Handle);
  XInterface Editor{nullptr};
  std::unique_ptr<TEditorForm> Owned;
  TEditorForm& Form;
  TBrowserRig() : Owned(std::make_unique<TEditorForm>(nullptr, Synth)), Form(*Owned) {
    Form.EditorObject = &Editor;
    Form.Part = Synth->Part(1);
    Form.Patch = Form.Part->Patch;
    Form.BuildPages();
    Form.BindPatch(Form.Patch);
  }
  ~TBrowserRig() {
    Owned.reset();
    EmbedClose(Handle);
  }
  void Scan(const std::string& fileName) {
    Form.Patch->Strings->FileName = fileName;
    Form.ScanPatchFolder();
  }
  // What the Browser button does.
  void Open() { Form.BrowseButton->Click(); }
  // The visible captions in page-position order.
  std::vector<std::string> Shown() {
    std::vector<std::string> names;
    for (int c = 0; c < BrowserColumns; ++c)
      for (int r = 0; r < BrowserRows; ++r)
        if (XBrowseButton* b = Form.BrowseButtons[r][c]; b && b->Visible) names.push_back(b->Caption);
    return names;
  }
  std::string Marked() { return Form.CurrentBrowseButton ? Form.CurrentBrowseButton->Caption : "(none)"; }
};

std::vector<std::string> Range(int from, int to) {
  std::vector<std::string> names;
  for (int i = from; i < to; ++i) names.push_back(Numbered(i));
  return names;
}

TEST(PatchBrowserPaging, OffsetsOfNextPriorAndRepositioning) {
  struct TCase {
    int Count, Offset, Next, Prior;
  };
  for (const TCase c : {TCase{111, 0, 0, 0}, TCase{112, 0, 111, 1}, TCase{112, 111, 0, 0},
                        TCase{250, 0, 111, 139}, TCase{250, 111, 222, 0}, TCase{250, 222, 0, 111},
                        TCase{5, 0, 0, 0}}) {
    EXPECT_EQ(NextPageOffset(c.Offset, c.Count), c.Next) << c.Count << " " << c.Offset;
    EXPECT_EQ(PriorPageOffset(c.Offset, c.Count), c.Prior) << c.Count << " " << c.Offset;
  }
  struct TMove {
    int Offset, Index, Result;
  };
  for (const TMove m : {TMove{0, 230, 222}, TMove{139, 230, 139}, TMove{139, 20, 0}, TMove{222, 110, 0},
                        TMove{222, 111, 111}, TMove{0, 0, 0}, TMove{0, -1, 0}})
    EXPECT_EQ(RepositionedOffset(m.Offset, m.Index), m.Result) << m.Offset << " " << m.Index;
}

TEST(PatchBrowserPage, ButtonsInTheirColumns) {
  TBrowserRig rig;
  const int h = ScaleSize2(16), t = ScaleSize2(15), w = ColumnWidth;
  int count = 0;
  for (int c = 0; c < BrowserColumns; ++c)
    for (int r = 0; r < BrowserRows; ++r) {
      XBrowseButton* b = rig.Form.BrowseButtons[r][c];
      if (c == 3 && r == 27) {
        EXPECT_EQ(b, nullptr);
        continue;
      }
      ASSERT_NE(b, nullptr);
      ++count;
      EXPECT_EQ(b->Left, 4 + c * (w + 4));
      EXPECT_EQ(b->Top, t + r * (h + 2));
      EXPECT_EQ(b->Width, w);
      EXPECT_EQ(b->Height, h);
      EXPECT_EQ(b->Parent(), rig.Form.PageBoxes[BrowserPage]);
    }
  EXPECT_EQ(count, BrowserPageSize);
  EXPECT_EQ(rig.Form.PageControls[BrowserPage].size(), size_t(BrowserPageSize));
  XBrowseButton* first = rig.Form.BrowseButtons[0][0];
  rig.Form.BuildBrowserPage();  // once only
  EXPECT_EQ(rig.Form.BrowseButtons[0][0], first);
}

TEST(PatchBrowserPage, OneHundredElevenPatchesFillOnePage) {
  TBrowserRig rig;
  rig.Scan(NumberedFolder(111) + "/p005.nv");
  EXPECT_EQ(rig.Form.BrowserIndex, 5);
  rig.Open();
  EXPECT_EQ(rig.Form.ShownPage, BrowserPage);
  EXPECT_EQ(rig.Form.Container, rig.Form.PageBoxes[BrowserPage]);
  EXPECT_TRUE(rig.Form.PageBoxes[BrowserPage]->Visible);
  for (int p = OscPage; p < BrowserPage; ++p) {
    EXPECT_FALSE(rig.Form.PageBoxes[p]->Visible) << p;
    EXPECT_FALSE(rig.Form.PageButtons[p]->Down) << p;
  }
  EXPECT_EQ(rig.Shown(), Range(0, 111));
  EXPECT_EQ(rig.Marked(), "p005");
  ASSERT_NE(rig.Form.BrowserTitle, nullptr);
  EXPECT_EQ(rig.Form.BrowserTitle->Caption(), "Patch Browser");
  rig.Form.NextClick(nullptr);  // wraps to the same page
  EXPECT_EQ(rig.Form.BrowserOffset, 0);
  EXPECT_EQ(rig.Shown(), Range(0, 111));
  rig.Form.PriorClick(nullptr);
  EXPECT_EQ(rig.Shown(), Range(0, 111));
}

TEST(PatchBrowserPage, OneHundredTwelvePatchesPageToTheLastAlone) {
  TBrowserRig rig;
  rig.Scan(NumberedFolder(112) + "/p000.nv");
  rig.Open();
  EXPECT_EQ(rig.Shown(), Range(0, 111));
  rig.Form.NextClick(nullptr);
  EXPECT_EQ(rig.Shown(), Range(111, 112));
  EXPECT_EQ(rig.Form.BrowseButtons[0][0]->Tag, 111);
  // The current patch is not on this page: nothing is marked, so every
  // shown name takes a click.
  EXPECT_EQ(rig.Marked(), "(none)");
  rig.Form.NextClick(nullptr);
  EXPECT_EQ(rig.Shown(), Range(0, 111));
  EXPECT_EQ(rig.Marked(), "p000");
}

TEST(PatchBrowserPage, TwoHundredFiftyPatchesRepositionAndWrapBack) {
  TBrowserRig rig;
  const std::string dir = NumberedFolder(250);
  rig.Scan(dir + "/p230.nv");
  rig.Open();
  EXPECT_EQ(rig.Form.BrowserOffset, 222);
  EXPECT_EQ(rig.Shown(), Range(222, 250));
  EXPECT_EQ(rig.Marked(), "p230");
  EXPECT_EQ(rig.Form.BrowseButtons[8][0], rig.Form.CurrentBrowseButton);
  for (int r = 0; r < BrowserRows; ++r) EXPECT_FALSE(rig.Form.BrowseButtons[r][1]->Visible);

  // From the first page Prior shows the last 111 names.
  rig.Scan(dir + "/p010.nv");
  rig.Open();
  EXPECT_EQ(rig.Form.BrowserOffset, 0);
  rig.Form.PriorClick(nullptr);
  EXPECT_EQ(rig.Shown(), Range(139, 250));
  // A showing from the Browser button moves back to the current patch; a
  // rescan while the page is shown does the same.
  rig.Open();
  EXPECT_EQ(rig.Shown(), Range(0, 111));
  rig.Form.NextClick(nullptr);
  rig.Form.NextClick(nullptr);
  EXPECT_EQ(rig.Form.BrowserOffset, 222);
  rig.Scan(dir + "/p120.nv");
  EXPECT_EQ(rig.Form.BrowserOffset, 111);
  EXPECT_EQ(rig.Marked(), "p120");
}

TEST(PatchBrowserList, OnlyRegularPatchFilesWithOneLineNames) {
  const std::string dir = MakeTestDir("mixed");
  for (const char* name : {"b.nv", "B.nv", "a.nv", "x.nv.nv", "note.txt", "upper.NV", "evil\nb.nv",
                           "cr\rreturn.nv", ".nv", "c.nv", "back\\slash.nv", "\xc3\xa4" "b.nv", "Zz.nv"})
    Touch(dir + "/" + name);
  ASSERT_EQ(::mkdir((dir + "/folder.nv").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir + "/pipe.nv").c_str(), 0644), 0);
  ASSERT_EQ(::symlink((dir + "/a.nv").c_str(), (dir + "/link.nv").c_str()), 0);
  ASSERT_EQ(::symlink((dir + "/gone").c_str(), (dir + "/dangling.nv").c_str()), 0);
  // Non-ASCII bytes sort after ASCII ones; "\\" names are left out.
  const std::vector<std::string> expected{"a", "B", "b", "c", "link", "x.nv", "Zz", "\xc3\xa4" "b"};
  EXPECT_EQ(BrowserNames(dir), expected);
  EXPECT_EQ(FindBrowserName(expected, "b"), 2);
  EXPECT_EQ(FindBrowserName(expected, "B"), 1);
  EXPECT_EQ(FindBrowserName(expected, "bb"), -1);
}

TEST(PatchBrowserList, EmptyAndUnreadableFolders) {
  const std::string empty = MakeTestDir("empty");
  Touch(empty + "/readme.txt");
  EXPECT_EQ(BrowserNames(empty), std::vector<std::string>{"?"});
  EXPECT_TRUE(BrowserNames(empty + "/missing/").empty());
  EXPECT_TRUE(BrowserNames(empty + "/readme.txt/").empty());

  TBrowserRig rig;
  rig.Scan(empty + "/Init.nv");
  rig.Open();
  EXPECT_EQ(rig.Shown(), std::vector<std::string>{"?"});
  // A folder that cannot be read: no names, and paging has nothing to do.
  rig.Scan(empty + "/readme.txt/x.nv");
  EXPECT_TRUE(rig.Form.BrowserList.empty());
  rig.Open();
  EXPECT_TRUE(rig.Shown().empty());
  rig.Form.NextClick(nullptr);
  rig.Form.PriorClick(nullptr);
  EXPECT_EQ(rig.Form.BrowserOffset, 0);
  // A patch without a folder keeps the list with the folder it came from.
  rig.Scan(empty + "/Init.nv");
  rig.Scan("");
  EXPECT_EQ(rig.Form.BrowseFolder, empty + "/");
  EXPECT_EQ(rig.Form.BrowserList, std::vector<std::string>{"?"});
}

// The click path: each case clicks the name at a list position with the
// part modified or not and the answer given to the save question.
TEST(PatchBrowserClick, LoadsThroughTheSaveQuestion) {
  struct TCase {
    const char* What;
    bool Modified;
    int Answer;  // to "Do you want to save patch ...?"; 0 none asked
    bool Loads;
  };
  for (const TCase c : {TCase{"unmodified", false, 0, true}, TCase{"answered no", true, mrNo, true},
                        TCase{"cancelled", true, mrCancel, false}}) {
    SCOPED_TRACE(c.What);
    AutoPatchSave = 0;
    TBrowserRig rig;
    const std::string dir = NumberedFolder(4);
    rig.Scan(dir + "/p001.nv");
    rig.Open();
    XBrowseButton* current = rig.Form.CurrentBrowseButton;
    XBrowseButton* target = rig.Form.BrowseButtons[3][0];
    rig.Form.Part->Modified = c.Modified;
    Headless().Dialogs.clear();
    if (c.Answer) Headless().MessageAnswers.push_back(c.Answer);
    target->Click();
    EXPECT_EQ(Headless().Dialogs.size(), c.Answer ? 1u : 0u);
    Headless().MessageAnswers.clear();
    EXPECT_FALSE(rig.Form.BrowseBusy);
    if (c.Loads) {
      EXPECT_EQ(rig.Form.Patch->Strings->FileName, dir + "/p003.nv");
      EXPECT_EQ(rig.Form.CurrentBrowseButton, target);
      EXPECT_TRUE(target->Down);
      EXPECT_FALSE(current->Down);
      EXPECT_EQ(rig.Form.BrowserIndex, 3);
      EXPECT_FALSE(rig.Form.Part->Modified);
    } else {
      EXPECT_EQ(rig.Form.Patch->Strings->FileName, dir + "/p001.nv");
      EXPECT_EQ(rig.Form.CurrentBrowseButton, current);
      EXPECT_FALSE(target->Down);
      EXPECT_EQ(rig.Form.BrowserIndex, 1);
    }
  }
}

TEST(PatchBrowserClick, CurrentHiddenOrBusyButtonsDoNothing) {
  AutoPatchSave = 0;
  TBrowserRig rig;
  const std::string dir = NumberedFolder(3);
  rig.Scan(dir + "/p000.nv");
  rig.Open();
  rig.Form.Part->Modified = true;  // a load would ask first
  Headless().Dialogs.clear();
  rig.Form.CurrentBrowseButton->Click();
  rig.Form.BrowseButtons[5][0]->Click();  // beyond the list: hidden
  rig.Form.BrowseBusy = true;             // a load is running
  rig.Form.BrowseButtons[1][0]->Click();
  rig.Form.BrowseBusy = false;
  EXPECT_TRUE(Headless().Dialogs.empty());
  EXPECT_EQ(rig.Form.Patch->Strings->FileName, dir + "/p000.nv");
  EXPECT_EQ(rig.Marked(), "p000");
}

TEST(PatchBrowserClick, EveryShownNameLoadsItsOwnFile) {
  // Names with a line break would have been split into other names (here
  // "a" and "b", which exist) by a list read from one joined text.
  const std::string dir = MakeTestDir("linebreaks");
  for (const char* name : {"a\nb.nv", "a\rb.nv", "a.nv", "b.nv", "x.nv.nv"}) Touch(dir + "/" + name);
  TBrowserRig rig;
  rig.Scan(dir + "/a.nv");
  rig.Open();
  EXPECT_EQ(rig.Shown(), (std::vector<std::string>{"a", "b", "x.nv"}));
  for (int r : {1, 2, 0}) {
    XBrowseButton* button = rig.Form.BrowseButtons[r][0];
    button->Click();
    EXPECT_EQ(rig.Form.Patch->Strings->FileName, dir + "/" + button->Caption + ".nv");
    EXPECT_EQ(rig.Form.CurrentBrowseButton, button);
  }
}

TEST(PatchBrowserPage, RandomizerViewRandomizesOnlyFromTheButton) {
  TBrowserRig rig;
  const std::string dir = NumberedFolder(3);
  rig.Scan(dir + "/p000.nv");
  rig.Open();
  const bool randomizer = Randomizer;
  Randomizer = true;
  rig.Form.RandomizerShown = true;
  rig.Form.Part->Modified = false;
  // Refreshes and paging draw nothing random into the patch.
  rig.Scan(dir + "/p001.nv");
  rig.Form.NextClick(nullptr);
  EXPECT_FALSE(rig.Form.Part->Modified);
  EXPECT_EQ(rig.Marked(), "p000");
  // The button, which reads "Randomize" in this view, randomizes.
  rig.Form.BrowseButton->Click();
  EXPECT_TRUE(rig.Form.Part->Modified);
  rig.Form.RandomizerShown = false;
  Randomizer = randomizer;
}

}  // namespace
