// The editor's texts in GTK's real font metrics on a private Xvfb: the
// text-fit check finds a cut caption, a caption running into its value and
// a combo text without its bottom; at the default font and at the font
// size the settings hold a too-large FontSize to, every caption, value and
// combo text of pages 0..3 lies within its control, and one point more
// does not fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/IniFile.h"
#include "editor/EditorUnit.h"
#include "tests/platform/GtkXvfbEnvironment.h"
#include "tests/support/TestHome.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/TextFit.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TGtkXvfbEnvironment);

std::string Describe(const std::vector<TTextMisfit>& misfits) {
  std::string text;
  for (const TTextMisfit& m : misfits) text += "  " + DescribeMisfit(m) + "\n";
  return text;
}

class EditorTextFitGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetInterfaceSettings();
    EditorUnitInit();
  }
  void TearDown() override { ResetInterfaceSettings(); }

  // Reads the [Editor] lines as the program does; the warning it writes.
  std::string Read(const std::string& lines) {
    const std::string name = MakeTestDir("text-fit") + "/Morlix.ini";
    WriteFileAtomic(name, "[Editor]\r\n" + lines + "\r\n");
    XIniFile ini(name);
    testing::internal::CaptureStderr();
    ReadInterfaceSettings(ini);
    return testing::internal::GetCapturedStderr();
  }
};

// A form with the three kinds of misfit and their fitting twins.
TEST_F(EditorTextFitGuiTest, CheckFindsCutAndOverlappingTexts) {
  Read("");
  TPanel panel(nullptr);
  panel.SetBounds(0, 0, 600, 200);
  auto label = [&panel](const std::string& caption, int left, int top, int width, int height) {
    auto* l = new XLabel(&panel, &panel, left, top);
    l->SetBounds(left, top, width, height);
    l->Caption = caption;
    return l;
  };
  label("Fits", 0, 0, 80, LabelHeight);
  XLabel* cut = label("AmpAmountAmpAmount", 100, 0, 40, LabelHeight);
  XLabel* caption = label("PulseWidthPulseWidth", 0, 40, ColumnWidth, LabelHeight);
  auto* value = new XText(&panel, &panel, LabelWidth, 40);
  value->SetValue(1);
  label("Low", 300, 0, 40, 4);  // no line fits in 4 pixels
  auto* combo = new XCombo(&panel, &panel, 0, 100, true);
  combo->Text = "Env4 [AmpEG]";
  auto* low = new XCombo(&panel, &panel, 300, 100, true);
  low->SetBounds(300, 100, low->Width, 6);
  low->Text = "Env4 [AmpEG]";

  const std::vector<TTextMisfit> misfits = TextMisfits(panel);
  std::vector<TControl*> found;
  for (const TTextMisfit& m : misfits) found.push_back(m.Control);
  const std::string all = Describe(misfits);
  EXPECT_EQ(misfits.size(), 4u) << all;
  EXPECT_NE(std::find(found.begin(), found.end(), cut), found.end()) << all;
  EXPECT_NE(std::find(found.begin(), found.end(), caption), found.end()) << all;
  EXPECT_NE(std::find(found.begin(), found.end(), low), found.end()) << all;
  EXPECT_EQ(std::find(found.begin(), found.end(), combo), found.end()) << all;
  for (const TTextMisfit& m : misfits)
    if (m.Control == caption) {
      EXPECT_EQ(m.Into, value) << all;
    }
}

TEST_F(EditorTextFitGuiTest, DefaultFontFitsEveryPage) {
  EXPECT_EQ(Read(""), "");
  const std::vector<TTextMisfit> misfits = EditorTextMisfits();
  EXPECT_TRUE(misfits.empty()) << Describe(misfits);
}

// The largest FontSize at each scale: held to the largest size at which
// every text fits, told in the warning; one point more cuts a text.
TEST_F(EditorTextFitGuiTest, LargestFontFitsEveryPage) {
  for (const char* scale : {"100", "150"}) {
    SCOPED_TRACE(scale);
    ResetInterfaceSettings();
    const std::string err = Read(std::string("Scale=") + scale + "\r\nFontSize=100000\r\nEditFontSize=100000");
    std::printf("%s", err.c_str());
    const int32_t held = FontSize, heldEdit = EditFontSize;
    EXPECT_GE(held, ScaleFontSize(9));
    EXPECT_LT(held, ScaleSize2(16) * 3 / 4 + 1);
    EXPECT_NE(err.find("FontSize=100000 gives text larger than the editor's controls at Scale " +
                       std::string(scale) + ": font size " + std::to_string(held) + " used"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("EditFontSize=100000"), std::string::npos) << err;
    const std::vector<TTextMisfit> misfits = EditorTextMisfits();
    EXPECT_TRUE(misfits.empty()) << "at " << held << "/" << heldEdit << " points\n" << Describe(misfits);

    FontSize = held + 1;
    EXPECT_FALSE(EditorTextMisfits().empty()) << "font size " << held + 1 << " fits too";
    FontSize = held;
    EditFontSize = heldEdit + 1;
    EXPECT_FALSE(EditorTextMisfits().empty()) << "edit font size " << heldEdit + 1 << " fits too";
  }
}

}  // namespace
