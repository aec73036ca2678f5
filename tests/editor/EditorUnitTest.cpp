// The editor object and its window actions on the headless platform: the
// save question per AutoPatchSave, the save dialog loop, the function keys,
// the engine-load display and the server-mode caption.  The tests do not
// depend on the page contents: the patch buttons and headings they use are
// made here when the pages have none.
#include <gtest/gtest.h>

#include <filesystem>

#include <memory>
#include <string>
#include <vector>

#include "common/CommonUnit.h"
#include "editor/EditorUnit.h"
#include "embed/MorlixEmbed.h"
#include "engine/PatchFile.h"
#include "platform/HeadlessPlatform.h"
#include "tests/support/TestHome.h"
#include "toolkit/EditorSettings.h"

namespace {

// Builds one engine with its editor on a fresh headless platform and exposes the synth, editor,
// form and a private test folder; each test makes its own rig, so the queued answers and recorded
// dialogs start empty.
class EditorRig {
 public:
  explicit EditorRig(bool serverMode = false) {
    // P stays a non-owning pointer after ownership passes to SetPlatform; tests use it to queue
    // answers and read the recorded dialogs and file requests until PlatformShutdown in the
    // destructor.
    P = new THeadlessPlatform;
    SetPlatform(std::unique_ptr<TPlatform>(P));
    ResetInterfaceSettings();
    EditorUnitInit();
    EditorProgramHooks = TEditorProgramHooks{};
    EditorProgramHooks.ServerMode = serverMode;
    // EditorClass is set only around EmbedCreate, so the engine made here gets its editor through
    // CreateEditor.
    EditorClass = CreateEditor;
    Handle = EmbedCreate("MorlixEditorTest");
    EditorClass = nullptr;
    Synth = static_cast<XSynthesizer*>(Handle);
    Editor = dynamic_cast<XEditor*>(Synth->Editor);
    Form = Editor->EditorForm();
    // At 44100 Hz, the 44100 rendered frames that EngineLoadColours sets count as one second of
    // audio.
    EmbedSetSampleRate(Handle, 44100.0f);
    MakeButton(Form->SaveButton, "Save", [this](TComponent* s) { Form->SaveClick(s); });
    MakeButton(Form->LoadButton, "Load", [this](TComponent* s) { Form->LoadClick(s); });
    MakeButton(Form->InitButton, "Init", [this](TComponent* s) { Form->InitClick(s); });
    MakeButton(Form->BrowseButton, "Browser", nullptr);
    // The load display and the saved name need these sections, so empty ones are made when the
    // pages lack them.
    if (!Form->PatchHeading) Form->PatchHeading = new XSection(Form);
    if (!Form->PatchNameField) Form->PatchNameField = new XSection(Form);
    Dir = MakeTestDir("editor");
  }
  // Resetting the hooks keeps server mode from one rig out of the next; P must not be used after
  // PlatformShutdown.
  ~EditorRig() {
    EmbedClose(Handle);
    EditorProgramHooks = TEditorProgramHooks{};
    PlatformShutdown();
  }

  // Part 1 is the part the form edits, as CreatedByTheEngineWithItsForm checks.
  XMulti& Part() const { return *Synth->Part(1); }
  // Returns a reference, so Modify can write the patch's file name in place.
  std::string& FileName() const { return Part().Patch->Strings->FileName; }
  // A modified patch named file in the test folder.
  void Modify(const std::string& file) {
    FileName() = Dir + "/" + file;
    Part().Modified = true;
  }
  // The form tracks held keys, so a second press without a Release counts as a repeat (see
  // FunctionKeys).
  void Key(uint16_t key, TShiftState shift = 0) { Form->WindowKeyDown(key, shift); }
  void Release(uint16_t key) { Form->WindowKeyUp(key, 0); }

  THeadlessPlatform* P = nullptr;
  TMorlixHandle Handle = nullptr;
  XSynthesizer* Synth = nullptr;
  XEditor* Editor = nullptr;
  TEditorForm* Form = nullptr;
  std::string Dir;

 private:
  // An existing button keeps its caption and handler; only a null slot is filled.
  void MakeButton(XButton*& button, const std::string& caption, TNotifyEvent click) {
    if (button) return;
    button = new XButton(Form);
    button->Caption = caption;
    button->OnClick = std::move(click);
  }
};

TEST(EditorUnit, CreatedByTheEngineWithItsForm) {
  EditorRig rig;
  ASSERT_NE(rig.Editor, nullptr);
  EXPECT_EQ(rig.Synth->EngineEditor(), rig.Editor);
  EXPECT_TRUE(rig.Editor->SetUp);  // normal mode: built at once
  EXPECT_EQ(rig.Form->Part, rig.Synth->Part(1));
  EXPECT_EQ(rig.Form->Patch, rig.Synth->Part(1)->Patch);
  // The embedded editor is four columns wide plus 20, for example 4 * ColumnWidth + 20.
  EXPECT_EQ(rig.Editor->XInterface::Rect.right, 4 * ColumnWidth + 20);
  EXPECT_TRUE(rig.Editor->XEngineEditor::Embedded);
  EXPECT_NE(PatchFilter.find("*.nv|Morlix Patch Files (*.mx)|*.mx|"), std::string::npos);
  // find equal to rfind shows that "Morlix Patch Files" occurs only once after the second init.
  EditorUnitInit();  // a second run extends the filter no further
  EXPECT_EQ(PatchFilter.find("Morlix Patch Files"), PatchFilter.rfind("Morlix Patch Files"));
  EXPECT_TRUE(Randomizer);
}

// AutoSave follows AutoPatchSave: -1 discards, 1 saves without asking, 0 asks. Files holds the
// queued save dialog answers as {accepted, name}.
struct TQueryCase {
  const char* Name;
  int32_t AutoSave;
  const char* File;
  std::vector<int> Answers;  // message dialog answers
  std::vector<THeadlessPlatform::TFileAnswer> Files;
  bool Result;
  bool ModifiedAfter;
  bool Saved;  // the patch file exists afterwards
};

// Traced cases: with AutoSave 1 and "c.txt", the name is not a patch file, so a dialog opens and
// its cancel returns false with the patch still modified. "ask, no" returns true but leaves
// Modified set and writes nothing.
TEST(EditorUnit, QuerySavePatchFollowsAutoPatchSave) {
  const std::vector<TQueryCase> cases = {
      {"discard", -1, "a.nv", {}, {}, true, false, false},
      {"save silently", 1, "b.nv", {}, {}, true, false, true},
      {"save to a foreign name asks for a file, cancelled", 1, "c.txt", {}, {{false, ""}}, false, true, false},
      {"ask, cancel", 0, "d.nv", {mrCancel}, {}, false, true, false},
      {"ask, no", 0, "e.nv", {mrNo}, {}, true, true, false},
      {"ask, yes", 0, "f.nv", {mrYes}, {}, true, false, true},
  };
  for (const TQueryCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EditorRig rig;
    // AutoPatchSave is global and is set after the rig is built.
    AutoPatchSave = c.AutoSave;
    rig.Modify(c.File);
    rig.P->MessageAnswers.assign(c.Answers.begin(), c.Answers.end());
    rig.P->FileAnswers.assign(c.Files.begin(), c.Files.end());
    EXPECT_EQ(rig.Form->QuerySavePatch(nullptr), c.Result);
    EXPECT_EQ(rig.Part().Modified, c.ModifiedAfter);
    EXPECT_EQ(FileExists(rig.Dir + "/" + c.File), c.Saved);
    // Only the foreign-name case queues a file answer, so it is the only one that opens a file
    // dialog.
    EXPECT_EQ(rig.P->FileRequests.size(), c.Files.size());
    // Only ask mode shows a message box, and its text holds the bare file name without the folder.
    if (c.AutoSave == 0) {
      ASSERT_EQ(rig.P->Dialogs.size(), 1u);
      EXPECT_EQ(rig.P->Dialogs[0].Text, std::string("Do you want to save patch ") + c.File + "?");
    } else {
      EXPECT_TRUE(rig.P->Dialogs.empty());
    }
  }
  EditorRig rig;
  EXPECT_TRUE(rig.Form->QuerySavePatch(nullptr));  // unmodified: no question
  EXPECT_TRUE(rig.P->Dialogs.empty());
}

TEST(EditorUnit, CancelledSaveStopsTheInitialize) {
  EditorRig rig;
  rig.Modify("Keep.nv");
  // With Initialized set, the save cannot reuse the current name and must go through the file
  // dialog.
  rig.Form->Initialized = true;  // so the save goes through the dialog
  // The first answer confirms the initialize and the second asks to save first. The cancelled file
  // dialog then stops the initialize, so the name and the Modified flag stay.
  rig.P->MessageAnswers = {mrYes, mrYes};  // initialize? save?
  rig.P->FileAnswers = {{false, ""}};
  rig.Form->InitClick(rig.Form->InitButton);
  EXPECT_EQ(rig.FileName(), rig.Dir + "/Keep.nv");
  EXPECT_TRUE(rig.Part().Modified);

  // Answering no to the save lets the initialize run; the new patch is named Init.nv in the same
  // folder.
  rig.P->MessageAnswers = {mrYes, mrNo};
  rig.Form->InitClick(rig.Form->InitButton);
  EXPECT_EQ(rig.FileName(), rig.Dir + "/Init.nv");
  EXPECT_TRUE(rig.Form->Initialized);
}

TEST(EditorUnit, SaveLoopRefusesJump) {
  EditorRig rig;
  rig.Modify("Start.nv");
  rig.Form->Initialized = true;  // just initialized: always the dialog
  // Three dialog rounds: "jump.nv" and "JUMP.NV" are both refused, so the name test ignores case,
  // and only "Jumpy.nv" is written.
  rig.P->FileAnswers = {{true, rig.Dir + "/jump.nv"}, {true, rig.Dir + "/JUMP.NV"}, {true, rig.Dir + "/Jumpy.nv"}};
  // The headless platform's error box text is read back from stderr.
  testing::internal::CaptureStderr();
  rig.Form->SaveClick(rig.Form->SaveButton);
  const std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rig.P->FileRequests.size(), 3u);
  EXPECT_NE(shown.find("That name is not allowed!"), std::string::npos);
  EXPECT_FALSE(FileExists(rig.Dir + "/jump.nv"));
  EXPECT_TRUE(FileExists(rig.Dir + "/Jumpy.nv"));
  EXPECT_EQ(rig.FileName(), rig.Dir + "/Jumpy.nv");
  // The name field shows only the file name, while FileName keeps the full path.
  EXPECT_EQ(rig.Form->PatchNameField->Caption, "Jumpy.nv");
  EXPECT_FALSE(rig.Part().Modified);
  EXPECT_FALSE(rig.Form->Initialized);
  // The first request is a save dialog titled "Save Patch" with the default extension "nv",
  // prefilled with the current file.
  const TFileDialogRequest& first = rig.P->FileRequests[0];
  EXPECT_TRUE(first.Save);
  EXPECT_EQ(first.Title, "Save Patch");
  EXPECT_EQ(first.DefaultExt, "nv");
  EXPECT_EQ(first.FileName, rig.Dir + "/Start.nv");
}

// A name holding "\\" is refused with an error box: saving asks again,
// loading leaves the patch as it is.
TEST(EditorUnit, BackslashNamesAreRefusedForSaveAndLoad) {
  EditorRig rig;
  rig.Modify("Start.nv");
  rig.Form->Initialized = true;
  const std::string bad = rig.Dir + "/back\\slash.nv";
  rig.P->FileAnswers = {{true, bad}, {true, rig.Dir + "/Fine.nv"}};
  testing::internal::CaptureStderr();
  rig.Form->SaveClick(rig.Form->SaveButton);
  std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rig.P->FileRequests.size(), 2u);
  EXPECT_NE(shown.find("holds \"\\\""), std::string::npos) << shown;
  EXPECT_FALSE(FileExists(bad));
  EXPECT_EQ(rig.FileName(), rig.Dir + "/Fine.nv");
  // Copying a real file to the refused name makes the load fail on the name itself, not on a
  // missing file.
  std::filesystem::copy_file(rig.Dir + "/Fine.nv", bad);
  rig.P->FileAnswers = {{true, bad}};
  testing::internal::CaptureStderr();
  rig.Form->LoadClick(nullptr);
  shown = testing::internal::GetCapturedStderr();
  EXPECT_NE(shown.find("holds \"\\\""), std::string::npos) << shown;
  EXPECT_EQ(rig.FileName(), rig.Dir + "/Fine.nv");
}

TEST(EditorUnit, SaveWithoutDialogOnlyToPatchFiles) {
  // Both "nv" and "MX" save without a dialog, so the extension check ignores case.
  for (const char* name : {"Plain.nv", "Other.MX"}) {
    EditorRig rig;
    rig.Modify(name);
    rig.Form->SaveClick(nullptr);
    EXPECT_TRUE(rig.P->FileRequests.empty()) << name;
    EXPECT_TRUE(FileExists(rig.Dir + "/" + name)) << name;
  }
  EditorRig rig;
  // A ".conf" name is not a patch file, so the save opens a dialog; cancelling it writes nothing
  // and leaves Modified set.
  rig.Modify("settings.conf");
  rig.P->FileAnswers = {{false, ""}};
  rig.Form->SaveClick(nullptr);
  EXPECT_EQ(rig.P->FileRequests.size(), 1u);
  EXPECT_FALSE(FileExists(rig.Dir + "/settings.conf"));
  EXPECT_TRUE(rig.Part().Modified);
}

TEST(EditorUnit, FunctionKeys) {
  EditorRig rig;
  // The form is shown first, because the keys act only on a built and shown form.
  rig.Editor->ShowAt(-1, -1, false);  // keys reach a built, shown form only
  Shortcuts = true;
  rig.Modify("Keys.nv");
  // VK_F1 + 1 is F2, VK_F1 + 2 is F3 and VK_F1 + 8 is F9.
  rig.Key(VK_F1 + 1);  // F2 saves
  EXPECT_FALSE(rig.Part().Modified);
  rig.Part().Modified = true;
  rig.Key(VK_F1 + 1);  // held: the repeat saves nothing
  EXPECT_TRUE(rig.Part().Modified);
  rig.Release(VK_F1 + 1);
  rig.Key(VK_F1 + 1);
  EXPECT_FALSE(rig.Part().Modified);
  // The release went to another window (the save dialog): losing the
  // focus forgot the key, so the next press saves.
  rig.Part().Modified = true;
  // Losing the focus clears the held key, so this press counts as new and saves.
  rig.Form->WindowFocus(false);
  rig.Key(VK_F1 + 1);
  EXPECT_FALSE(rig.Part().Modified);
  rig.Release(VK_F1 + 1);

  rig.P->FileAnswers = {{false, ""}};
  rig.Key(VK_F1 + 2);  // F3 loads
  ASSERT_EQ(rig.P->FileRequests.size(), 1u);
  EXPECT_EQ(rig.P->FileRequests[0].Title, "Load Patch");
  rig.Release(VK_F1 + 2);

  rig.Key(VK_F1 + 8);  // plain F9: nothing
  EXPECT_FALSE(rig.Part().Modified);
  EXPECT_TRUE(rig.P->Dialogs.empty());
  rig.Release(VK_F1 + 8);

  // Shift is marked down in the platform key table with the high bit (int8_t -128), as well as
  // through ssShift in the shift argument.
  rig.P->Keys[VK_SHIFT] = int8_t(-128);
  rig.Key(VK_F1 + 8, ssShift);  // Shift+F9 randomizes
  rig.P->Keys[VK_SHIFT] = 0;
  EXPECT_TRUE(rig.Part().Modified);
  // The randomized patch is modified and flagged as initialized, so its next save goes through the
  // dialog.
  EXPECT_TRUE(rig.Form->Initialized);
  rig.Release(VK_F1 + 8);

  rig.P->Keys[VK_MENU] = int8_t(-128);
  rig.Key(VK_F1 + 8, ssAlt);  // Alt+F9: the randomizer view
  rig.P->Keys[VK_MENU] = 0;
  EXPECT_TRUE(rig.Form->RandomizerShown);
  EXPECT_EQ(rig.Form->BrowseButton->Caption, "Randomize");
  EXPECT_EQ(rig.Form->InitButton->Caption, "Back");
  rig.Release(VK_F1 + 8);
  // Ctrl+F9 here switches back from the randomizer view and restores the "Browse" and "Init"
  // captions.
  rig.Key(VK_F1 + 8, ssCtrl);  // back again
  EXPECT_FALSE(rig.Form->RandomizerShown);
  EXPECT_EQ(rig.Form->BrowseButton->Caption, "Browse");
  EXPECT_EQ(rig.Form->InitButton->Caption, "Init");

  Shortcuts = false;
  // The release comes before the next press, so the F2 below is not taken as a held repeat.
  rig.Release(VK_F1 + 8);
  rig.Part().Modified = true;
  rig.Key(VK_F1 + 1);  // shortcuts off: F2 is an ordinary key
  EXPECT_TRUE(rig.Part().Modified);
}

TEST(EditorUnit, EngineLoadColours) {
  struct TCase {
    int64_t Busy;  // microseconds for one second of frames
    const char* Caption;
    TColor Color;
  };
  // The load is RenderTime in microseconds over one second of frames. 950000 gives 95.0 and
  // 0xFFFF; 951000 gives 95.1 and 255; 800000 gives 80.0 and SectionColor; 801000 gives 80.1 and
  // 0xFFFF. So above 95 takes 255, above 80 takes 0xFFFF, and 80 or less takes the section colour.
  const std::vector<TCase> cases = {{950000, " Patch [ 95.0 ]", 0xFFFF},
                                    {951000, " Patch [ 95.1 ]", 255},
                                    {800000, " Patch [ 80.0 ]", SectionColor},
                                    {801000, " Patch [ 80.1 ]", 0xFFFF}};
  EditorRig rig;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Caption);
    rig.Synth->RenderedFrames = 44100;
    rig.Synth->RenderTime = c.Busy;
    // With LastLoadTime at 0, Idle treats a full second as past and updates the heading, then
    // zeroes both counters.
    rig.Editor->LastLoadTime = 0;
    rig.Editor->Idle();
    EXPECT_EQ(rig.Form->PatchHeading->Caption, c.Caption);
    EXPECT_EQ(rig.Form->PatchHeading->Color, c.Color);
    EXPECT_EQ(rig.Synth->RenderedFrames.load(), 0);
    EXPECT_EQ(rig.Synth->RenderTime.load(), 0);
  }
  // A second without frames: 0.0 in the section colour, counters kept.
  rig.Synth->RenderedFrames = 0;
  // With no frames the load shows 0.0, and RenderTime is left as it was.
  rig.Synth->RenderTime = 1234;
  rig.Editor->LastLoadTime = 0;
  rig.Editor->Idle();
  EXPECT_EQ(rig.Form->PatchHeading->Caption, " Patch [ 0.0 ]");
  EXPECT_EQ(rig.Form->PatchHeading->Color, SectionColor);
  EXPECT_EQ(rig.Synth->RenderTime.load(), 1234);
  // Within the second nothing changes.
  rig.Synth->RenderedFrames = 44100;
  rig.Synth->RenderTime = 990000;
  // LastLoadTime was not reset, so this Idle falls within the same second and leaves the heading
  // and counters untouched.
  rig.Editor->Idle();
  EXPECT_EQ(rig.Form->PatchHeading->Caption, " Patch [ 0.0 ]");
  EXPECT_EQ(rig.Synth->RenderedFrames.load(), 44100);
}

TEST(EditorUnit, ServerModeCaptionAndCloseQuestion) {
  EditorRig rig(true);
  // In server mode the form is built on the first ShowAt and not at creation.
  EXPECT_FALSE(rig.Editor->SetUp);  // built on the first open
  rig.Editor->Instance = "2";
  rig.Editor->SetCaption();
  rig.Editor->ShowAt(-1, -1, false);
  EXPECT_TRUE(rig.Editor->SetUp);
  EXPECT_TRUE(rig.Editor->Opened);
  const std::string caption = rig.Form->Caption();
  ASSERT_GE(caption.size(), 14u);
  // " [Instance #2]" is 14 characters, the suffix added for Instance "2".
  EXPECT_EQ(caption.substr(caption.size() - 14), " [Instance #2]");
  EXPECT_EQ(rig.Form->CloseQuestion, "Do you really want to close this instance?");
  EXPECT_TRUE(rig.Form->IsShown());
  EXPECT_FALSE(rig.Form->MainWindow);
  const XEditorRect& r = rig.Editor->XInterface::Rect;  // centred with its built size
  EXPECT_GT(r.bottom, 0);
  // Rect's bottom serves as the height here, so centring gives top = (Screen.Y - bottom) / 2.
  EXPECT_EQ(r.top, (rig.P->Screen.Y - r.bottom) / 2);
  rig.P->MessageAnswers = {mrNo};
  // Answering mrNo to the close question keeps the window shown.
  rig.Form->Close();
  ASSERT_EQ(rig.P->Dialogs.size(), 1u);
  EXPECT_EQ(rig.P->Dialogs[0].Text, "Do you really want to close this instance?");
  EXPECT_TRUE(rig.Form->IsShown());
  rig.Editor->XInterface::Hide();
  EXPECT_FALSE(rig.Form->IsShown());
  rig.Editor->ShowAt(-1, -1, false);  // a later open shows it again
  EXPECT_TRUE(rig.Form->IsShown());
}

TEST(EditorUnit, NormalModeShowsCentredAsMainWindow) {
  EditorRig rig;
  rig.Editor->ShowAt(-1, -1, true);
  EXPECT_TRUE(rig.Form->IsShown());
  EXPECT_TRUE(rig.Form->MainWindow);
  const XEditorRect& r = rig.Editor->XInterface::Rect;
  // Rect's right serves as the width, matching Form->Width, so left = (Screen.X - right) / 2.
  EXPECT_EQ(r.left, (rig.P->Screen.X - r.right) / 2);
  EXPECT_EQ(r.top, (rig.P->Screen.Y - r.bottom) / 2);
  EXPECT_EQ(rig.Form->Left, r.left);
  EXPECT_EQ(rig.Form->Width, r.right);
}

// An engine message raised under the editor's lock (a sample that cannot
// be read) is shown after the lock is released.
std::vector<bool> ShownLocked;
// The hook lambda captures nothing, so it reaches the synth through this global and records, for
// each message, whether SuspendCount was nonzero.
XSynthesizer* LockedSynth = nullptr;

TEST(EditorUnit, ErrorsUnderTheLockAreShownAfterIt) {
  EditorRig rig;
  ShownLocked.clear();
  LockedSynth = rig.Synth;
  SetShowMessageHook([](const std::string&, const std::string&) {
    ShownLocked.push_back(LockedSynth->SuspendCount.load() != 0);
  });
  const std::string missing = rig.Dir + "/missing.wav";
  SaveTextFile(missing, "not a wave file");
  // Slot 2 is stored at SampleOscFile[1]. Even though the file cannot be read as a wave, the patch
  // keeps its name and is marked modified.
  rig.Form->LoadSampleFile(&rig.Part(), 2, missing);
  SetShowMessageHook(nullptr);
  ASSERT_EQ(ShownLocked.size(), 1u);
  EXPECT_FALSE(ShownLocked[0]);
  EXPECT_EQ(rig.Part().Patch->Strings->SampleOscFile[1], missing);
  EXPECT_TRUE(rig.Part().Modified);
}

TEST(EditorUnit, EmbeddingReachesTheEditor) {
  EditorRig rig;
  const std::string file = rig.Dir + "/Round.nv";
  EmbedSetPatchFile(rig.Handle, 1, file.c_str());
  // With an empty name, the save writes to the file set just before.
  EmbedSavePatch(rig.Handle, 1, "");
  ASSERT_TRUE(FileExists(file));
  EmbedInitPatch(rig.Handle, 1);
  EXPECT_EQ(rig.FileName(), rig.Dir + "/Init.nv");
  EXPECT_TRUE(rig.Part().Modified);
  EmbedLoadPatch(rig.Handle, 1, file.c_str());
  EXPECT_EQ(rig.FileName(), file);
  EXPECT_FALSE(rig.Part().Modified);
  // As read back, the third field is bottom and the fourth is right, so {0, 0, 300, 400} gives
  // bottom 300 and right 400.
  const TMorlixRect wanted = {0, 0, 300, 400};
  EmbedSetEditorRect(rig.Handle, &wanted);
  TMorlixRect* rect = nullptr;
  EmbedGetEditorRect(rig.Handle, &rect);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->bottom, 300);
  EXPECT_EQ(rect->right, 400);
  EXPECT_EQ(rig.Editor->XInterface::Rect.right, 400);
  EXPECT_NE(EmbedGetParameterNames(rig.Handle), nullptr);
}

}  // namespace

namespace {

TEST(EditorUnit, ParameterByNameReachesThePatch) {
  EditorRig rig;
  EmbedSetParameterFloatByName(rig.Handle, "Filter1.Cutoff", 60.0f);
  EXPECT_FLOAT_EQ(rig.Part().Patch->FilterCutoff[0], 60.0f);
  EXPECT_FLOAT_EQ(EmbedGetParameterFloatByName(rig.Handle, "Filter1.Cutoff"), 60.0f);
  // The names are separated by "\r", and matching with a "\r" on both sides finds the whole name
  // only.
  EXPECT_NE(std::string(EmbedGetParameterNames(rig.Handle)).find("\rFilter1.Cutoff\r"), std::string::npos);
}

// A list parameter set by integer or native value reads back the same list
// position, and the patch holds the value of the item at that position
// (lists whose values are not their positions included).
TEST(EditorUnit, ListParametersSetByNumberReadBack) {
  EditorRig rig;
  // Set is the number passed in; Position is the list index expected back.
  const struct {
    const char* Key;
    int32_t Set, Position;
  } cases[] = {{"ModMatrix1.Destination", 75, 75}, {"ModMatrix1.Destination", 79, 79},
               {"ModMatrix1.Destination", 81, 81}, {"ModMatrix1.Destination", 200, 81},
               {"ModMatrix1.Destination", -4, 0},  {"ModMatrix1.Destination", 1, 1},
               {"Osc1.FMInput", 1, 1},             {"Osc1.FMInput", 2, 2},
               {"Osc1.FMInput", 4, 4},             {"Filter2.Type", 8, 8},
               {"LFO1.Shape", 13, 13},             {"Env1.Step4", 5, 5}};
  // Worked cases: 200 on ModMatrix1.Destination reads back 81, and -4 reads back 0, so
  // out-of-range numbers settle on the list ends.
  for (const auto& c : cases) {
    auto* combo = dynamic_cast<XParamCombo*>(rig.Editor->FindParameter(c.Key));
    ASSERT_NE(combo, nullptr) << c.Key;
    // The expected patch value is the item's own value at Position, which can differ from the
    // position itself.
    const int32_t value = combo->Items()[std::size_t(c.Position)].Value;
    EmbedSetParameterIntByName(rig.Handle, c.Key, c.Set);
    EXPECT_EQ(EmbedGetParameterIntByName(rig.Handle, c.Key), c.Position) << c.Key << " " << c.Set;
    EXPECT_EQ(combo->Value, value) << c.Key << " " << c.Set;
    // Resetting to 0 makes the float set below change the value again instead of finding it
    // already in place.
    EmbedSetParameterIntByName(rig.Handle, c.Key, 0);
    // Set + 0.75 reads back as Position, so the fraction is dropped rather than rounded; for
    // example 75.75 reads 75.
    EmbedSetParameterFloatByName(rig.Handle, c.Key, float(c.Set) + 0.75f);
    EXPECT_EQ(EmbedGetParameterFloatByName(rig.Handle, c.Key), float(c.Position)) << c.Key << " " << c.Set;
    EXPECT_EQ(combo->Value, value) << c.Key << " " << c.Set;
  }
}

}  // namespace
