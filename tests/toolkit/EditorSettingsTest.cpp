/*
 * Checks how ReadInterfaceSettings fills the global editor settings from configuration text. Each
 * test writes its text to a fresh numbered file in a folder made for the suite, reads it back and
 * inspects the globals. The suite installs a headless platform whose Screen and WindowFrame feed
 * the scale rule. SetUp resets the settings and the screen width before every test, because once
 * settings have been read a later read changes nothing. Cases that should report a problem capture
 * standard error and check the warning line.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/CommonUnit.h"
#include "common/IniFile.h"
#include "platform/HeadlessPlatform.h"
#include "tests/support/TestHome.h"
#include "toolkit/EditorSettings.h"

namespace {

namespace fs = std::filesystem;

// Owned by the platform handed to SetPlatform; it stays valid from SetUpTestSuite until
// PlatformShutdown.
THeadlessPlatform* Headless = nullptr;

// The height leaves room for the editor at every scale the cases use.
void SetScreenWidth(int width) { Headless->Screen = TPoint{width, 1080}; }

class EditorSettingsTest : public ::testing::Test {
 protected:
  // The raw pointer is taken before the platform is moved into SetPlatform.
  static void SetUpTestSuite() {
    // HOME and XDG_CONFIG_HOME point into the test home (set before main).
    Folder = MakeTestDir("EditorSettingsTest");
    auto platform = std::make_unique<THeadlessPlatform>();
    Headless = platform.get();
    SetPlatform(std::move(platform));
  }
  // The platform is shut down before the folder goes. The error_code overload keeps a failed
  // removal from throwing.
  static void TearDownTestSuite() {
    PlatformShutdown();
    std::error_code ec;
    fs::remove_all(Folder, ec);
  }
  // Without the reset the first test's read would stick, because later reads are ignored.
  void SetUp() override {
    ResetInterfaceSettings();
    SetScreenWidth(1024);
  }

  // Writes the configuration text to a fresh file and reads the settings
  // from it, as the engine does with its opened configuration file.
  void ReadFrom(const std::string& text) {
    // The counter gives each read its own file: cfg1.ini, cfg2.ini, and so on.
    const std::string name = (Folder / ("cfg" + std::to_string(++Count) + ".ini")).string();
    WriteFileAtomic(name, text);
    XIniFile ini(name);
    ReadInterfaceSettings(ini);
  }

  static fs::path Folder;
  static int Count;
};
fs::path EditorSettingsTest::Folder;
int EditorSettingsTest::Count = 0;

// With no [Editor] section every setting keeps its default, and the settings still count as read.
TEST_F(EditorSettingsTest, DefaultsWithoutSection) {
  ReadFrom("[Engine]\r\nX=1\r\n");
  EXPECT_EQ(AutoPatchSave, 0);
  EXPECT_FALSE(ComboSort);
  EXPECT_EQ(ComboPad, "");
  EXPECT_FALSE(Detached);
  EXPECT_EQ(ModMatrix, 0);
  EXPECT_FALSE(ExternalControl);
  EXPECT_FALSE(ExternalAutoFocus);
  EXPECT_EQ(KnobSensitivity, 500);
  EXPECT_EQ(ScrollSensitivity, 10);
  EXPECT_FLOAT_EQ(Microscope, 0.01f);
  EXPECT_TRUE(MouseAutoFocus);
  EXPECT_EQ(SearchBounce, 50);
  EXPECT_EQ(SearchTime, 2000);
  EXPECT_EQ(WheelBounce, 200);
  EXPECT_EQ(EditMask, "####0.######");
  EXPECT_EQ(Font, "Arial");
  EXPECT_EQ(EditFont, "Arial");
  EXPECT_EQ(FixedFont, "Courier New");
  EXPECT_EQ(FontSize, 9);
  EXPECT_EQ(EditFontSize, 9);
  EXPECT_EQ(EditFontStyle, FontBold);
  EXPECT_EQ(EditColor, 0x22D6F6u);
  EXPECT_EQ(FontColor, 0x12EA40u);
  EXPECT_EQ(FrameColor, 0x505050u);
  EXPECT_EQ(FocusColor, 0xC02080u);
  EXPECT_EQ(WindowColor, 0u);
  EXPECT_FLOAT_EQ(Scale, 1.0f);
  EXPECT_EQ(ButtonHeight, 16);
  EXPECT_EQ(EditHeight, 14);
  EXPECT_EQ(EditWidth, 68);
  EXPECT_EQ(LabelWidth, 87);
  EXPECT_EQ(ColumnWidth, 151);
  EXPECT_EQ(ColumnWidth2, 75);
  EXPECT_EQ(PatchFilter, "Nurvamont Patch Files (*.nv)|*.nv|All Files (*.*)|*.*");
  EXPECT_TRUE(InterfaceSettingsRead());
}

// Even an empty file fills the note pitch table (index 69 is 440) and the shared Off/On button
// record.
TEST_F(EditorSettingsTest, FirstReadFillsNotePitchAndButtonRecord) {
  ReadFrom("");
  EXPECT_NEAR(NotePitch[69], 440.0f, 1e-3);
  ASSERT_NE(ButtonParamInfo.Text, nullptr);
  EXPECT_STREQ(ButtonParamInfo.Text, "Off\rOn");
  EXPECT_EQ(ButtonParamInfo.Kind, 1);
  EXPECT_EQ(ButtonParamInfo.RangeMax, 1.0f);
}

struct TScaleCase {
  const char* Text;
  int32_t Desktop;
  float Scale;
  float FontScale;
};

// Scale and FontScale are percentages. Scale=0 picks the scale from the desktop width: 1.5 at 1920
// and 1.0 at 1280. Values of 10 and below are held at 0.1, while 11 gives 0.11. Negative or
// unreadable values leave 1.0. FontScale=0 gives 0.1 and FontScale=200 gives 2.0.
TEST_F(EditorSettingsTest, ScaleRule) {
  const TScaleCase cases[] = {
      {"Scale=0", 1920, 1.5f, 1.0f},      {"Scale=0", 1280, 1.0f, 1.0f},
      {"Scale=5", 1920, 0.1f, 1.0f},      {"Scale=10", 1920, 0.1f, 1.0f},
      {"Scale=150", 1024, 1.5f, 1.0f},    {"Scale=-1", 1920, 1.0f, 1.0f},
      {"Scale=11", 1024, 0.11f, 1.0f},    {"FontScale=0", 1920, 1.0f, 0.1f},
      {"FontScale=-3", 1024, 1.0f, 1.0f}, {"FontScale=200", 1024, 1.0f, 2.0f},
      {"Scale=abc", 1920, 1.0f, 1.0f},
  };
  for (const TScaleCase& c : cases) {
    SCOPED_TRACE(c.Text);
    ResetInterfaceSettings();
    // The desktop width is set before reading because the automatic scale depends on it.
    SetScreenWidth(c.Desktop);
    ReadFrom(std::string("[Editor]\r\n") + c.Text + "\r\n");
    EXPECT_FLOAT_EQ(Scale, c.Scale);
    EXPECT_FLOAT_EQ(FontScale, c.FontScale);
  }
}

// Values that overflow or cannot be drawn: the nearest usable value, with
// one line on standard error; the values the scale rule gives stand.
TEST_F(EditorSettingsTest, ExtremeScaleAndFontSize) {
  // On a 1920 x 1080 desktop, Scale=1000 is held at 2.0, and FontSize follows the scale: 9*2 = 18.
  // FontSize values of 0 and below become 6, and large ones become 12. Fractional values are
  // reported and leave the default. The last case is held at 12 and then scaled by 1.5 to 18.
  struct TCase {
    const char* Text;
    float Scale;
    int32_t FontSize;
    bool Reported;
  } cases[] = {
      {"Scale=0", 1.5f, 13, false},           {"Scale=-7", 1.0f, 9, false},
      {"Scale=1.5", 1.0f, 9, true},           {"Scale=1000", 2.0f, 18, true},
      {"Scale=2147483647", 2.0f, 18, true},   {"Scale=-2147483648", 1.0f, 9, false},
      {"FontSize=0", 1.0f, 6, true},          {"FontSize=-4", 1.0f, 6, true},
      {"FontSize=1.5", 1.0f, 9, true},        {"FontSize=1000", 1.0f, 12, true},
      {"FontSize=2147483647", 1.0f, 12, true}, {"FontSize=12", 1.0f, 12, false},
      {"Scale=150\r\nFontSize=2147483647", 1.5f, 18, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    ResetInterfaceSettings();
    Headless->Screen = TPoint{1920, 1080};  // the editor fits up to Scale 200
    testing::internal::CaptureStderr();
    ReadFrom(std::string("[Editor]\r\n") + c.Text + "\r\n");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FLOAT_EQ(Scale, c.Scale);
    EXPECT_EQ(FontSize, c.FontSize);
    // Layout metrics follow the final scale; at 2.0 ColumnWidth is 302.
    EXPECT_EQ(ColumnWidth, int32_t(151 * c.Scale));
    EXPECT_EQ(ButtonHeight, int32_t(16 * c.Scale));
    if (c.Reported) {
      // Only the last key in the text is expected in the warning, so the combined case checks the
      // FontSize line, for example "Warning: [Editor] FontSize=".
      const std::string key = std::string(c.Text).substr(std::string(c.Text).rfind('\n') + 1);
      const std::string prefix = "Warning: [Editor] " + key.substr(0, key.find('=') + 1);
      EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

// The largest Scale holds the whole editor window within the work area,
// the window manager's frame included (a title bar of 20 pixels and
// one-pixel sides, as openbox gives): 540 pixels of layout height plus 21.
TEST_F(EditorSettingsTest, LargestScaleLeavesRoomForTheFrame) {
  // The largest scale is cut to hundredths, not rounded: 1024/540 = 1.896 gives 1.89, and 1003/540
  // = 1.857 gives 1.85. A value at or below the limit, such as 185, passes silently, and the
  // result never drops below 1.
  const TRect openbox{1, 20, 1, 1};
  struct TCase {
    TPoint Screen;
    TRect Frame;
    const char* Text;
    float Scale;
    bool Reported;
  } cases[] = {
      {{1280, 1024}, {}, "Scale=1000", 1.89f, true},       // 1024 / 540
      {{1280, 1024}, openbox, "Scale=1000", 1.85f, true},  // 1003 / 540
      {{1280, 1024}, openbox, "Scale=2147483647", 1.85f, true},
      {{1280, 1024}, openbox, "Scale=185", 1.85f, false},
      {{1280, 1024}, openbox, "Scale=186", 1.85f, true},
      {{800, 600}, openbox, "Scale=1000", 1.07f, true},    // 579 / 540
      {{800, 600}, openbox, "Scale=100", 1.0f, false},
      {{640, 480}, openbox, "Scale=1000", 1.0f, true},     // never below 1
      {{1920, 1080}, openbox, "Scale=0", 1.5f, false},     // the width rule stands
      {{1280, 2000}, TRect{20, 20, 20, 1}, "Scale=1000", 1.98f, true},  // 1240 / 624
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " on " + std::to_string(c.Screen.X) + " x " + std::to_string(c.Screen.Y));
    ResetInterfaceSettings();
    Headless->Screen = c.Screen;
    Headless->WindowFrame = c.Frame;
    testing::internal::CaptureStderr();
    ReadFrom(std::string("[Editor]\r\n") + c.Text + "\r\n");
    const std::string err = testing::internal::GetCapturedStderr();
    // SetUp does not reset the frame, so it is cleared here before later cases and tests run.
    Headless->WindowFrame = TRect{};
    EXPECT_FLOAT_EQ(Scale, c.Scale);
    if (c.Reported) {
      // The message gives the requested text, the desktop size and the scale used in percent, for
      // example "185 used".
      EXPECT_NE(err.find(std::string(c.Text) + " makes the editor window larger than the " +
                         std::to_string(c.Screen.X) + " x " + std::to_string(c.Screen.Y) + " desktop: " +
                         std::to_string(std::lround(c.Scale * 100)) + " used"),
                std::string::npos)
          << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

TEST_F(EditorSettingsTest, MetricsTruncateTowardZero) {
  ReadFrom("[Editor]\r\nScale=150\r\nFontSize=9\r\nEditFontSize=11\r\n");
  EXPECT_EQ(FontSize, 13);      // 13.5
  EXPECT_EQ(EditFontSize, 16);  // 16.5
  EXPECT_EQ(ColumnWidth, 226);  // 226.5
  EXPECT_EQ(ColumnWidth2, 113);
  EXPECT_EQ(ButtonHeight, 24);
  EXPECT_EQ(ComboHeight, 24);
  EXPECT_EQ(SectionHeight, 24);
  EXPECT_EQ(SliderHeight, 24);
  EXPECT_EQ(EditHeight, 21);
  EXPECT_EQ(LabelHeight, 21);
  EXPECT_EQ(EditWidth, 102);
  EXPECT_EQ(LabelWidth, 130);   // 130.5
  EXPECT_EQ(ScaleSize(7), 10);  // 10.5
  EXPECT_EQ(ScaleSize(-7), -10);
  EXPECT_EQ(ScaleSize2(3), 4);
}

// FontScale applies to font sizes only; ColumnWidth stays at 151*1.5 truncated to 226.
TEST_F(EditorSettingsTest, FontScaleMultipliesFontsOnly) {
  ReadFrom("[Editor]\r\nScale=150\r\nFontScale=50\r\nFontSize=10\r\n");
  EXPECT_EQ(FontSize, 7);          // 10 * 1.5 * 0.5 = 7.5
  EXPECT_EQ(ScaleFontSize(9), 6);  // 6.75
  EXPECT_EQ(ColumnWidth, 226);
}

// Once an [Editor.DAW] section exists, nothing from [Editor] is read, so keys missing from it keep
// their defaults.
TEST_F(EditorSettingsTest, DawSectionWinsWholly) {
  ReadFrom(
      "[Editor]\r\nAutoPatchSave=1\r\nFont=Sans\r\nShortcuts=1\r\n"
      "[Editor.DAW]\r\nFontSize=12\r\n");
  EXPECT_EQ(AutoPatchSave, 0);
  EXPECT_EQ(Font, "Arial");
  EXPECT_FALSE(Shortcuts);
  EXPECT_EQ(FontSize, 12);
}

// ComboSort=1 also sets ComboPad to a backtick, and EditFontStyle=3 gives bold and italic.
TEST_F(EditorSettingsTest, EditorSectionWithoutDaw) {
  ReadFrom(
      "[Editor]\r\nAutoPatchSave=-1\r\nBottomButtons=1\r\nComboSort=1\r\nFlatSliders=9\r\n"
      "LegacyParams=1\r\nMicroscope=0.25\r\nMouseAutoFocus=0\r\nParamHints=1\r\n"
      "Randomizer=1\r\nSearchBounce=7\r\nSearchTime=900\r\nShortcuts=1\r\nWheelBounce=33\r\n"
      "WheelResolution=100\r\nEditMask=0.00\r\nFont=Sans\r\nEditFontStyle=3\r\n"
      "FixedFont=Mono\r\nKnobSensitivity=300\r\nScrollSensitivity=20\r\n");
  EXPECT_EQ(AutoPatchSave, -1);
  EXPECT_TRUE(BottomButtons);
  EXPECT_TRUE(ComboSort);
  EXPECT_EQ(ComboPad, "`");
  EXPECT_EQ(FlatSliders, 9);
  EXPECT_TRUE(LegacyParams);
  EXPECT_FLOAT_EQ(Microscope, 0.25f);
  EXPECT_FALSE(MouseAutoFocus);
  EXPECT_TRUE(ParamHints);
  EXPECT_TRUE(Randomizer);
  EXPECT_EQ(SearchBounce, 7);
  EXPECT_EQ(SearchTime, 900);
  EXPECT_TRUE(Shortcuts);
  EXPECT_EQ(WheelBounce, 33);
  EXPECT_EQ(WheelResolution, 100);
  EXPECT_EQ(EditMask, "0.00");
  EXPECT_EQ(Font, "Sans");
  EXPECT_EQ(EditFont, "Sans");  // follows Font when not given
  EXPECT_EQ(EditFontStyle, FontBold | FontItalic);
  EXPECT_EQ(FixedFont, "Mono");
  EXPECT_EQ(KnobSensitivity, 300);
  EXPECT_EQ(ScrollSensitivity, 20);
}

TEST_F(EditorSettingsTest, EditFontStyleBits) {
  // An EditFont that is given replaces the default of following Font.
  ReadFrom("[Editor]\r\nEditFontStyle=0\r\nEditFont=Serif\r\n");
  EXPECT_EQ(EditFontStyle, 0);
  EXPECT_EQ(EditFont, "Serif");
  ResetInterfaceSettings();
  ReadFrom("[Editor]\r\nEditFontStyle=6\r\n");
  EXPECT_EQ(EditFontStyle, FontItalic);  // bit 2 ignored
}

// "#RRGGBB" is stored with its bytes swapped, so #FF0000 gives 255 and #FF8000 gives 0x0080FF.
// Plain decimal and "$" hex are taken as written. Bad hex gives 0, and an empty value keeps the
// default.
TEST_F(EditorSettingsTest, Colours) {
  ReadFrom(
      "[Editor]\r\nEditColor=#FF0000\r\nFontColor=255\r\nFrameColor=#FF8000\r\n"
      "WindowColor=#xyz\r\nValueColor=$00FF00\r\nFocusColor=\r\n");
  EXPECT_EQ(EditColor, 255u);
  EXPECT_EQ(FontColor, 255u);
  EXPECT_EQ(FrameColor, 0x0080FFu);
  EXPECT_EQ(WindowColor, 0u);
  EXPECT_EQ(ValueColor, 0x00FF00u);
  EXPECT_EQ(FocusColor, 0xC02080u);
}

// Detach=1 also sets Detached unless Detached is given, while Detached=1 alone leaves Detach off.
TEST_F(EditorSettingsTest, DetachAndDetached) {
  struct {
    const char* Text;
    bool Detach, Detached;
  } cases[] = {
      {"Detach=1\r\nDetached=0", true, false},
      {"Detach=1", true, true},
      {"Detached=1", false, true},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    ResetInterfaceSettings();
    ReadFrom(std::string("[Editor]\r\n") + c.Text + "\r\n");
    EXPECT_EQ(Detach, c.Detach);
    EXPECT_EQ(Detached, c.Detached);
  }
}

// The external-control keys are ignored unless ExternalControlEnabled is set before reading. Once
// it is set, a missing ModMatrix defaults to 10 and a missing ExternalAutoFocus to true.
TEST_F(EditorSettingsTest, ExternalControlKeysNeedTheSwitch) {
  const std::string text =
      "[Editor]\r\nModMatrix=25\r\nExternalControl=1\r\nExternalAutoFocus=0\r\n";
  ReadFrom(text);
  EXPECT_EQ(ModMatrix, 0);
  EXPECT_FALSE(ExternalControl);
  EXPECT_FALSE(ExternalAutoFocus);

  ResetInterfaceSettings();
  ExternalControlEnabled = true;
  ReadFrom(text);
  EXPECT_EQ(ModMatrix, 25);
  EXPECT_TRUE(ExternalControl);
  EXPECT_FALSE(ExternalAutoFocus);

  ResetInterfaceSettings();
  ExternalControlEnabled = true;
  ReadFrom("[Editor]\r\nExternalControl=1\r\n");
  EXPECT_EQ(ModMatrix, 10);
  EXPECT_TRUE(ExternalAutoFocus);
}

// A value set before reading survives when its key is absent.
TEST_F(EditorSettingsTest, PresetDefaultsStandWhenKeyMissing) {
  Randomizer = true;  // the editor's unit switches this on before reading
  ReadFrom("[Editor]\r\n");
  EXPECT_TRUE(Randomizer);
}

TEST_F(EditorSettingsTest, SecondReadChangesNothing) {
  ReadFrom("[Editor]\r\nScale=150\r\nFont=First\r\n");
  // Ignored, because settings are read only once until the next reset.
  ReadFrom("[Editor]\r\nScale=200\r\nFont=Second\r\n");
  EXPECT_EQ(Font, "First");
  EXPECT_FLOAT_EQ(Scale, 1.5f);
  EXPECT_EQ(ColumnWidth, 226);  // not scaled twice
}

// The file-name overload of a missing file still marks the settings read, keeps the default
// metrics and fills the pitch table.
TEST_F(EditorSettingsTest, ReadByMissingFileNameLeavesDefaults) {
  ReadInterfaceSettings((Folder / "missing" / "none.ini").string());
  EXPECT_TRUE(InterfaceSettingsRead());
  EXPECT_EQ(ColumnWidth, 151);
  EXPECT_NEAR(NotePitch[69], 440.0f, 1e-3);
}

// Padding happens only when ComboSort is on. Backticks pad to the given width, a minus sign counts
// toward it, and longer numbers are not cut.
TEST_F(EditorSettingsTest, ComboItemTextPadsOnlyWithComboSort) {
  std::string s;
  ComboItemText(s, 7, 3);
  EXPECT_EQ(s, "7");
  ComboSort = true;
  ComboItemText(s, 7, 3);
  EXPECT_EQ(s, "``7");
  ComboItemText(s, 1234, 3);
  EXPECT_EQ(s, "1234");
  ComboItemText(s, -5, 3);
  EXPECT_EQ(s, "`-5");
}

// SaveTextFile writes the text byte for byte and replaces any earlier content. It throws
// std::runtime_error when the folder does not exist.
TEST_F(EditorSettingsTest, SaveTextFileWritesTextUnchanged) {
  const std::string name = (Folder / "items.txt").string();
  SaveTextFile(name, "a#1\r\nb#2");
  std::string back;
  ASSERT_TRUE(ReadFileText(name, back));
  EXPECT_EQ(back, "a#1\r\nb#2");
  SaveTextFile(name, "x");
  ASSERT_TRUE(ReadFileText(name, back));
  EXPECT_EQ(back, "x");
  EXPECT_THROW(SaveTextFile((Folder / "no" / "such" / "dir.txt").string(), "x"),
               std::runtime_error);
}

}  // namespace
