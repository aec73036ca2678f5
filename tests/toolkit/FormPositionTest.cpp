// Stored form positions on a temporary configuration, headless: the
// permission rule, the clamp, window states, KeepSize, CenterOnScreen and
// the modal flag.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "common/IniFile.h"
#include "platform/HeadlessPlatform.h"
#include "tests/toolkit/InterfaceTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Same helper as in the other files: the shared platform, cast to the headless one.
THeadlessPlatform& Headless() { return static_cast<THeadlessPlatform&>(PlatformInit(false)); }

// A form of the user's own with an effect, as SetCaption leaves it.
struct TFormRig {
  TTestEffect Effect;
  // Held in a unique_ptr so a test can destroy the form at a chosen point, since the destructor
  // writes the stored position.
  std::unique_ptr<TInterfaceForm> Form{new TInterfaceForm(nullptr)};
  TFormRig() {
    Form->Name = "EditorForm";
    Form->Effect = &Effect;
    Form->ForeignWindow = false;
    // These starting bounds are the values expected later wherever nothing is read from the file.
    Form->SetBounds(100, 80, 400, 300);
  }
};

TEST(FormPosition, PermissionMatrix) {
  Headless();
  struct TCase {
    bool Foreign, Embedded, HasEffect;
    std::string Name;
    bool Permitted;
  } const cases[] = {
      {false, false, true, "Morlix", true},  {true, false, true, "Morlix", false},
      {false, true, true, "Morlix", false},  {false, false, false, "Morlix", false},
      {false, false, true, "", false},
  };
  for (const TCase& c : cases) {
    // Each case gets a fresh configuration path, so one case's writes cannot affect the next.
    const std::string ini = UseTestIniPath("perm");
    WriteWholeFile(ini, "[EditorForm]\r\nLeft=10\r\nTop=20\r\n");
    TTestEffect effect;
    effect.Name = c.Name;
    TTestInterface editor(c.HasEffect ? &effect : nullptr);
    editor.Embedded = c.Embedded;
    TInterfaceForm& form = *editor.Form;
    form.Effect = c.HasEffect ? &effect : nullptr;
    form.ForeignWindow = c.Foreign;
    EXPECT_EQ(form.LoadPosition(), c.Permitted) << c.Foreign << c.Embedded << c.HasEffect << c.Name;
    EXPECT_EQ(form.PositionRead, c.Permitted);
    if (c.Permitted) {
      EXPECT_EQ(form.Left, 10);
      EXPECT_EQ(form.Top, 20);
      EXPECT_FALSE(form.LoadPosition()) << "read at most once";
    }
    // The form is moved to 30,40 so a permitted save visibly differs from the stored 10,20.
    form.SetBounds(30, 40, form.Width, form.Height);
    EXPECT_EQ(form.SavePosition(), c.Permitted);
    const std::string text = ReadWholeFile(ini);
    if (c.Permitted)
      EXPECT_NE(text.find("Left=30\r\nTop=40\r\n"), std::string::npos) << text;
    else
      EXPECT_EQ(text, "[EditorForm]\r\nLeft=10\r\nTop=20\r\n");
  }
}

TEST(FormPosition, NeverReadMeansNeverWritten) {
  Headless();
  const std::string ini = UseTestIniPath("unread");
  {
    TFormRig rig;
    // SavePosition refuses when no position was read; neither it nor the destructor creates the
    // file.
    EXPECT_FALSE(rig.Form->SavePosition());
  }  // destroyed before it was shown
  EXPECT_FALSE(fs::exists(ini));
}

TEST(FormPosition, ClampWindowStateAndKeepSize) {
  Headless();
  const std::string ini = UseTestIniPath("clamp");
  // The [Other] section checks that writing keeps foreign sections; Left=-50 checks the clamp to
  // 0.
  WriteWholeFile(ini, "[Other]\r\nX=1\r\n\r\n[EditorForm]\r\nLeft=-50\r\nTop=30\r\nWidth=500\r\n"
                      "Height=350\r\nWindowState=1\r\n");
  {
    TFormRig rig;
    ASSERT_TRUE(rig.Form->LoadPosition());
    EXPECT_EQ(rig.Form->Left, 0);
    EXPECT_EQ(rig.Form->Top, 30);
    EXPECT_EQ(rig.Form->Width, 400) << "Width ignored without KeepSize";
    EXPECT_EQ(rig.Form->Height, 300);
    EXPECT_EQ(rig.Form->WindowState, TWindowState::wsNormal) << "stored 1 opens normal";
  }  // the destructor writes: a normal window removes WindowState
  std::string text = ReadWholeFile(ini);
  EXPECT_EQ(text.find("WindowState"), std::string::npos) << text;
  EXPECT_NE(text.find("Width=500\r\nHeight=350"), std::string::npos) << "left untouched: " << text;
  EXPECT_NE(text.find("[Other]\r\nX=1"), std::string::npos);

  WriteWholeFile(ini, "[EditorForm]\r\nLeft=5\r\nTop=6\r\nWidth=500\r\nHeight=350\r\nWindowState=2\r\n");
  {
    TFormRig rig;
    // With KeepSize the stored size is applied, WindowState=2 maximizes, and Position becomes
    // poDesigned.
    rig.Form->KeepSize = true;
    ASSERT_TRUE(rig.Form->LoadPosition());
    EXPECT_EQ(rig.Form->Width, 500);
    EXPECT_EQ(rig.Form->Height, 350);
    EXPECT_EQ(rig.Form->WindowState, TWindowState::wsMaximized);
    EXPECT_EQ(rig.Form->Position, TFormPosition::poDesigned);
    rig.Form->SetBounds(7, 8, 520, 360);
  }
  text = ReadWholeFile(ini);
  EXPECT_NE(text.find("Left=7\r\nTop=8\r\nWidth=520\r\nHeight=360\r\nWindowState=2\r\n"), std::string::npos)
      << text;
  // Written through a temporary file that was renamed: nothing else is left.
  int files = 0;
  // The position is written through a renamed temporary file, so the ini file must be the only
  // entry in its directory.
  for (const auto& e : fs::directory_iterator(fs::path(ini).parent_path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(FormPosition, OffScreenPositionIsKeptOnScreen) {
  Headless();
  const std::string ini = UseTestIniPath("offscreen");
  WriteWholeFile(ini, "[EditorForm]\r\nLeft=5000\r\nTop=4000\r\n");
  TFormRig rig;
  ASSERT_TRUE(rig.Form->LoadPosition());
  // On the headless 1280 by 1024 screen, the 400 by 300 form is pulled back to 880,724, so its far
  // edges touch the screen border.
  EXPECT_EQ(rig.Form->Left, 1280 - 400);
  EXPECT_EQ(rig.Form->Top, 1024 - 300);
}

TEST(FormPosition, PositionSuffixNamesItsOwnFile) {
  Headless();
  const std::string ini = UseTestIniPath("suffix");
  TFormRig rig;
  rig.Form->PositionSuffix = ".2";
  // Loading succeeds without a file; reset then destroys the form, which saves the default bounds
  // to the suffixed path only.
  ASSERT_TRUE(rig.Form->LoadPosition());
  rig.Form.reset();
  EXPECT_FALSE(fs::exists(ini));
  EXPECT_NE(ReadWholeFile(ini + ".2").find("[EditorForm]\r\nLeft=100\r\nTop=80\r\n"), std::string::npos);
}

TEST(FormPosition, CenterOnScreen) {
  THeadlessPlatform& p = Headless();
  // The vertical centre is (1024 - 300) / 2 = 362.
  p.Screen = TPoint{1280, 1024};
  TForm form(nullptr);
  form.SetBounds(3, 4, 400, 300);
  CenterOnScreen(form);
  EXPECT_EQ(form.Left, 437);
  EXPECT_EQ(form.Top, 362);
  EXPECT_EQ(form.Width, 400);
  // A form wider than the screen yields a negative left, which is raised to 0.
  form.SetBounds(0, 0, 2000, 300);
  CenterOnScreen(form);
  EXPECT_EQ(form.Left, 0) << "raised to 0 when negative";
}

TEST(FormPosition, RememberAndRestoreBounds) {
  Headless();
  TFormRig rig;
  rig.Form->RememberBounds();
  rig.Form->WindowState = TWindowState::wsMaximized;
  rig.Form->SetBounds(1, 2, 3, 4);
  // RestoreBounds puts back the remembered rectangle and also leaves the maximized state.
  rig.Form->RestoreBounds();
  EXPECT_EQ(rig.Form->WindowState, TWindowState::wsNormal);
  EXPECT_EQ(rig.Form->BoundsRect(), Bounds(100, 80, 400, 300));
}

TEST(FormPosition, HooksReadAndWriteOwnValuesWhileTheFileIsOpen) {
  Headless();
  const std::string ini = UseTestIniPath("hooks");
  WriteWholeFile(ini, "[EditorForm]\r\nSplit=17\r\n");
  struct THookForm : TInterfaceForm {
    THookForm() : TInterfaceForm(nullptr) {}
    // Saves in the derived destructor so PositionSaved runs while the hook object is still
    // complete.
    ~THookForm() override { SavePosition(); }
    int32_t Split = -1;
    // The hooks may use ReadPositionValue and WritePositionValue only while LoadPosition or
    // SavePosition has the file open.
    void PositionLoaded() override { Split = ReadPositionValue("Split", 0); }
    void PositionSaved() override { WritePositionValue("Split", Split + 1); }
  };
  TTestEffect effect;
  {
    THookForm form;
    form.Name = "EditorForm";
    form.Effect = &effect;
    form.ForeignWindow = false;
    // With no file open the read returns 0, not the default 5 passed in.
    EXPECT_EQ(form.ReadPositionValue("Split", 5), 0) << "no file open: 0";
    ASSERT_TRUE(form.LoadPosition());
    EXPECT_EQ(form.Split, 17);
    EXPECT_EQ(form.PositionIni, nullptr);
  }
  // Split was read as 17 and saved as 17 + 1 = 18.
  EXPECT_NE(ReadWholeFile(ini).find("Split=18"), std::string::npos);
}

TEST(FormPosition, ShowModalSetsTheEffectsModalFlag) {
  THeadlessPlatform& p = Headless();
  UseTestIniPath("modal");
  TFormRig rig;
  int32_t seen = -1;
  bool shownInside = false;
  // Stands in for the modal loop: it records the modal flag and the shown state at that moment,
  // then ends the dialog with mrOk.
  p.ModalHandler = [&](THeadlessWindow&) {
    seen = rig.Effect.ModalDialogOpen;
    shownInside = rig.Form->Shown;
    rig.Form->ModalResult = mrOk;
    return true;
  };
  EXPECT_EQ(rig.Form->ShowModal(), mrOk);
  p.ModalHandler = nullptr;
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(shownInside);
  // After ShowModal the flag is back to 0, the form is hidden, and its position has been read.
  EXPECT_EQ(rig.Effect.ModalDialogOpen, 0);
  EXPECT_FALSE(rig.Form->Shown);
  EXPECT_TRUE(rig.Form->PositionRead);
}

}  // namespace
