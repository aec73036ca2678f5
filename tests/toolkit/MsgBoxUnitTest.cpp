// The message boxes on the headless back end: sizing rules, keys and
// clicks that close them, questions, the busy box, the text-file box, the
// input boxes, and calls from other threads.
//
// Headless text metrics: a 9-point font is 12 px, so a character is 7 px
// wide and a line 15 px high; at FontScale 2 (18 points, 24 px) 14 and 30.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/HeadlessPlatform.h"
#include "tests/support/TestHome.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/MsgBoxUnit.h"
#include "toolkit/PaintedControls.h"

namespace {

// Each test starts from reset interface settings and a new headless platform. SetPlatform takes
// the unique_ptr, so P is only a view of it that stays usable until PlatformShutdown.
class MsgBoxTest : public ::testing::Test {
 protected:
  // Set in SetUp; the tests use it to queue answers and to inspect the dialogs and windows it
  // recorded.
  THeadlessPlatform* P = nullptr;
  void SetUp() override {
    ResetInterfaceSettings();
    P = new THeadlessPlatform;
    SetPlatform(std::unique_ptr<TPlatform>(P));
  }
  void TearDown() override {
    // HideBusy runs before PlatformShutdown, so a busy box a test left open is freed while its
    // platform still exists.
    HideBusy();
    PlatformShutdown();
    // Resets again so settings a test changed, such as FontScale, do not carry into the next test.
    ResetInterfaceSettings();
  }
  // Answers the next modal window with fn (given the form it shows).
  void OnModal(std::function<void(TForm&)> fn) {
    // The handler stays installed, so it answers every later modal window until OnModal is called
    // again; the three-wrapper test relies on this. A window whose events are not a TForm reaches
    // fn not at all.
    P->ModalHandler = [fn](THeadlessWindow& w) {
      TForm* form = dynamic_cast<TForm*>(w.Events());
      if (form) fn(*form);
      return true;
    };
  }
};

// Looks only at the direct children of parent, in their order, and keeps those whose dynamic type
// is T.
template <typename T>
std::vector<T*> ControlsOf(TWinControl& parent) {
  std::vector<T*> out;
  for (TControl* c : parent.Controls())
    if (T* t = dynamic_cast<T*>(c)) out.push_back(t);
  return out;
}

// Sends only a key-down with no shift state; no key-up follows.
void PressKey(TForm& form, uint16_t key) {
  uint16_t k = key;
  form.WindowKeyDown(k, 0);
}

// A left press and release at the same form coordinates, with no shift state.
void ClickAt(TForm& form, int x, int y) {
  form.WindowMouseDown(TMouseButton::mbLeft, 0, x, y);
  form.WindowMouseUp(TMouseButton::mbLeft, 0, x, y);
}

}  // namespace

// Each case sets the global FontScale and checks BuildMessageBox against the sizing rule the
// numbers follow. Height is max(128, (line height + 2) x (lines + 1) + 40); the extra line matches
// the leading carriage return the label's caption gets. Width stays 320 unless the widest line
// passes 304, and then it is that line + 16. For example, "short" is one 15 px line: 17 x 2 + 40 =
// 74, so 128 is kept.
TEST_F(MsgBoxTest, MessageBoxSizesFollowTheTextAndTheFont) {
  struct TCase {
    const char* Name;
    std::string Text;
    float FontScale;
    int Width, Height;
  } cases[] = {
      // Small texts keep ScaleSize(320) x ScaleSize(128).
      {"short", "Done", 1.0f, 320, 128},
      // Three lines at 30 px: (30 + 2) x 4 + 40 = 168.
      {"three lines", "one\rtwo\rthree", 2.0f, 320, 168},
      // Seven lines at 15 px: (15 + 2) x 8 + 40 = 176.
      {"seven lines", "1\r2\r3\r4\r5\r6\r7", 1.0f, 320, 176},
      // 50 characters of 7 px = 350 > 304: width 350 + 16.
      {"wide line", std::string(50, 'w'), 1.0f, 366, 128},
      // The widest line counts, not the first: 44 x 7 = 308.
      {"wide second line", "short\r" + std::string(44, 'm'), 1.0f, 324, 128},
      // Line feeds break lines as carriage returns do.
      {"line feeds", "1\n2\n3\n4\n5\n6\n7", 1.0f, 320, 176},
  };
  for (const TCase& c : cases) {
    // FontScale is global; TearDown's ResetInterfaceSettings restores it after the loop.
    FontScale = c.FontScale;
    std::unique_ptr<TMsgBox> box(BuildMessageBox("Error", c.Text));
    EXPECT_EQ(box->Width, c.Width) << c.Name;
    EXPECT_EQ(box->Height, c.Height) << c.Name;
    // The OK button: ScaleSize(80) x ScaleSize(24), centred, 6 px above
    // the bottom; the label fills the space above it.
    std::vector<XButton*> buttons = ControlsOf<XButton>(*box);
    ASSERT_EQ(buttons.size(), 1u) << c.Name;
    XButton* ok = buttons[0];
    EXPECT_EQ(ok->Caption, "OK");
    EXPECT_EQ(ok->Width, 80);
    EXPECT_EQ(ok->Height, 24);
    // For the 320 px box: (320 - 80) / 2 = 120 left, 128 - 24 - 6 = 98 top.
    EXPECT_EQ(ok->Left, (c.Width - 80) / 2) << c.Name;
    EXPECT_EQ(ok->Top, c.Height - 24 - 6) << c.Name;
    TLabel* label = box->TextLabel;
    EXPECT_EQ(label->Caption(), "\r" + c.Text);
    // With the OK button at top 98, the label is 92 high, leaving a 6 px gap.
    EXPECT_EQ(label->Height, ok->Top - 6);
    EXPECT_EQ(label->Left, (c.Width - label->Width) / 2) << c.Name;
  }
}

TEST_F(MsgBoxTest, MessageBoxIsABorderlessFramedCentredBox) {
  std::unique_ptr<TMsgBox> box(BuildMessageBox("Warning", "Careful"));
  EXPECT_EQ(box->Caption(), "Warning");
  EXPECT_EQ(box->BorderStyle, TBorderStyle::bsNone);
  EXPECT_EQ(box->Position, TFormPosition::poScreenCenter);
  EXPECT_TRUE(box->KeyPreview);
  std::vector<TShape*> shapes = ControlsOf<TShape>(*box);
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0]->Align, TAlign::alClient);
  EXPECT_EQ(shapes[0]->BrushColor, WindowColor);
  EXPECT_EQ(shapes[0]->PenColor, FrameColor);
  EXPECT_EQ(box->TextLabel->Font.Size, 9);
  EXPECT_EQ(box->TextLabel->Font.Color, FontColor);
  // Painted: the frame, then the text in FontColor.
  box->ShowForm();
  auto& window = static_cast<THeadlessWindow&>(box->Window());
  const THeadlessCanvas& paint = window.PaintNow();
  const TCanvasCall* text = paint.FindText("Careful");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->Color, FontColor);
  // The headless screen is 1280 x 1024, so the 320 x 128 box sits at (480, 448).
  EXPECT_EQ(window.GetBounds(), Bounds((1280 - 320) / 2, (1024 - 128) / 2, 320, 128));
}

// Each case shows a real TMsgBox through ShowError and answers it inside the modal handler. The
// handler also records whether the form was modal and what ModalResult the action left.
TEST_F(MsgBoxTest, EnterEscapeAndTheOkButtonCloseTheBox) {
  struct TCase {
    const char* Name;
    std::function<void(TForm&)> Act;
    int Result;
  } cases[] = {
      {"enter", [](TForm& f) { PressKey(f, VK_RETURN); }, mrOk},
      {"escape", [](TForm& f) { PressKey(f, VK_ESCAPE); }, mrCancel},
      {"click OK", [](TForm& f) { ClickAt(f, 160, 128 - 6 - 12); }, mrOk},
  };
  for (const TCase& c : cases) {
    // Starts at -1, so a handler that never ran fails the result check.
    int result = -1;
    bool modal = false;
    OnModal([&](TForm& f) {
      modal = f.IsModal();
      c.Act(f);
      result = f.ModalResult;
    });
    testing::internal::CaptureStderr();
    ShowError("Something failed");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(modal) << c.Name;
    EXPECT_EQ(result, c.Result) << c.Name;
    // Besides the box, ShowError writes "Error: " and the text to stderr; CaptureStderr keeps that
    // output out of the test log.
    EXPECT_NE(err.find("Error: Something failed"), std::string::npos);
  }
  // Every box is freed when its call ends.
  EXPECT_TRUE(P->Windows.empty());
}

TEST_F(MsgBoxTest, MessageBoxCaptionsOfTheThreeWrappers) {
  std::vector<std::string> captions;
  OnModal([&](TForm& f) {
    captions.push_back(f.Caption());
    PressKey(f, VK_RETURN);
  });
  testing::internal::CaptureStderr();
  ShowError("a");
  ShowInformation("b");
  ShowWarning("c");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(captions, (std::vector<std::string>{"Error", "Information", "Warning"}));
}

// Confirm does not build a TMsgBox; it goes to the platform's message dialog, which P records in
// Dialogs and answers from MessageAnswers. An empty answer queue reads as a No, the same as
// Cancel.
TEST_F(MsgBoxTest, ConfirmIsTrueOnlyForYes) {
  struct TCase {
    std::vector<int> Answers;
    bool Expected;
  } cases[] = {{{mrYes}, true}, {{mrNo}, false}, {{mrCancel}, false}, {{}, false}};
  for (const TCase& c : cases) {
    P->MessageAnswers.assign(c.Answers.begin(), c.Answers.end());
    P->Dialogs.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Confirm("Overwrite?"), c.Expected);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(P->Dialogs.size(), 1u);
    EXPECT_EQ(P->Dialogs[0].Text, "Overwrite?");
    EXPECT_EQ(P->Dialogs[0].Type, TMsgDlgType::mtWarning);
    EXPECT_EQ(P->Dialogs[0].Buttons, uint32_t(mbYes | mbNo));
  }
}

TEST_F(MsgBoxTest, AskYesNoCancelReturnsTheModalResult) {
  struct TCase {
    std::vector<int> Answers;
    int Expected;
  } cases[] = {{{mrYes}, 6}, {{mrNo}, 7}, {{mrCancel}, 2}, {{}, 2}};
  for (const TCase& c : cases) {
    P->MessageAnswers.assign(c.Answers.begin(), c.Answers.end());
    P->Dialogs.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(AskYesNoCancel("Save?"), c.Expected);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(P->Dialogs.size(), 1u);
    EXPECT_EQ(P->Dialogs[0].Buttons, uint32_t(mbYes | mbNo | mbCancel));
  }
}

// The busy box is shown without a modal loop and is kept in the global BusyBox. Its text is padded
// as "  text ...  " in a 12-point font.
TEST_F(MsgBoxTest, BusyBoxKeepsItsFirstSize) {
  TMsgBox* box = ShowBusy("Loading");
  ASSERT_EQ(box, BusyBox);
  EXPECT_TRUE(box->IsShown());
  EXPECT_EQ(box->Caption(), "Executing");
  EXPECT_FALSE(box->KeyPreview);
  EXPECT_EQ(box->Height, 128);
  EXPECT_EQ(box->Width, 256);
  EXPECT_EQ(box->TextLabel->Caption(), "  Loading ...  ");
  EXPECT_EQ(box->TextLabel->Font.Size, 12);
  // A text wider than the box cannot widen it any more.
  SetBusyText(box, std::string(60, 'x'));
  EXPECT_EQ(box->Width, 256);
  EXPECT_EQ(box->Height, 128);
  EXPECT_EQ(box->TextLabel->Caption(), "  " + std::string(60, 'x') + " ...  ");
  HideBusy();
  EXPECT_EQ(BusyBox, nullptr);
  EXPECT_TRUE(P->Windows.empty());
}

// A second ShowBusy moves BusyBox to the new box but leaves the first shown. HideBusy still frees
// both windows.
TEST_F(MsgBoxTest, ASecondBusyBoxReplacesTheFirstAndHideBusyFreesBoth) {
  TMsgBox* first = ShowBusy("One");
  TMsgBox* second = ShowBusy("Two");
  EXPECT_EQ(BusyBox, second);
  EXPECT_TRUE(first->IsShown());  // the first one's caller may still use it
  SetBusyText(first, "One more");
  EXPECT_EQ(P->Windows.size(), 2u);
  HideBusy();
  EXPECT_EQ(BusyBox, nullptr);
  EXPECT_TRUE(P->Windows.empty());
}

TEST_F(MsgBoxTest, BusyBoxWidensForItsFirstText) {
  // A 12-point font is 16 px, a character 9 px: "  " + 24 + " ...  " =
  // 32 characters = 288 px, and the box becomes 288 + 4 wide.
  TMsgBox* box = ShowBusy(std::string(24, 'b'));
  // The label is 292 px wide and the text 288, so the label sits at (292 - 288) / 2 = 2. MaxWidth
  // and MinHeight then pin the size reached here.
  int w = HeadlessCharWidth(box->TextLabel->Font) * 32;
  EXPECT_EQ(w, 288);
  EXPECT_EQ(box->Width, w + 4);
  EXPECT_EQ(box->TextLabel->Width, w);
  EXPECT_EQ(box->TextLabel->Left, (box->Width - w) / 2);
  EXPECT_EQ(box->TextLabel->Top, (box->Height - box->TextLabel->Height) / 2);
  EXPECT_EQ(box->MaxWidth, box->Width);
  EXPECT_EQ(box->MinHeight, box->Height);
}

// A missing file gives exactly one modal box, the error box, and ShowTextFile does not create the
// file.
TEST_F(MsgBoxTest, ShowTextFileOfAMissingFileShowsOnlyTheError) {
  std::string name = TestHomeDir() + "/missing.txt";
  std::vector<std::string> texts;
  int modals = 0;
  OnModal([&](TForm& f) {
    modals++;
    // Only message boxes with a text label are recorded; any other modal form would count in
    // modals alone.
    if (auto* box = dynamic_cast<TMsgBox*>(&f); box && box->TextLabel)
      texts.push_back(box->TextLabel->Caption());
    PressKey(f, VK_RETURN);
  });
  testing::internal::CaptureStderr();
  ShowTextFile(name);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(modals, 1);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "\rFile does not exist:\r\r" + name);
  EXPECT_FALSE(FileExists(name));
}

// Cancel runs first and OK second. The file is rewritten before each pass, so both start from the
// same two CRLF-ended lines; the memo holds them without their line ends.
TEST_F(MsgBoxTest, ShowTextFileWritesTheEditedLinesOnOkOnly) {
  std::string name = MakeTestDir("text") + "/notes.txt";
  for (bool ok : {false, true}) {
    WriteFileAtomic(name, "first\r\nsecond\r\n");
    OnModal([&](TForm& f) {
      EXPECT_EQ(f.Caption(), name);
      std::vector<TMemo*> memos = ControlsOf<TMemo>(f);
      ASSERT_EQ(memos.size(), 1u);
      EXPECT_EQ(memos[0]->Lines, (std::vector<std::string>{"first", "second"}));
      EXPECT_EQ(memos[0]->Font.Name, FixedFont);
      memos[0]->Lines.push_back("third");
      // Clicks 5 px inside the chosen button's top-left corner, which is within any button of at
      // least 6 x 6 px.
      for (XButton* b : ControlsOf<XButton>(f))
        if (b->Caption == (ok ? "OK" : "Cancel")) ClickAt(f, b->Left + 5, b->Top + 5);
    });
    ShowTextFile(name);
    std::string text;
    ASSERT_TRUE(ReadFileText(name, text));
    // On OK every memo line, including the added one, is written back with a CRLF ending; on
    // Cancel the file is left as written.
    EXPECT_EQ(text, ok ? "first\r\nsecond\r\nthird\r\n" : "first\r\nsecond\r\n") << ok;
  }
}

// Digits of 0 or less give 5, 1 to 10 give themselves, and more than 10 give 10.
TEST_F(MsgBoxTest, InputNumberLengthRule) {
  struct TCase {
    int Digits, Length;
  } cases[] = {{-3, 5}, {0, 5}, {1, 1}, {7, 7}, {10, 10}, {15, 10}};
  for (const TCase& c : cases) EXPECT_EQ(InputNumberLength(c.Digits), c.Length) << c.Digits;
}

namespace {

// Each character goes in as its own one-character key press, with no key-down or key-up.
void TypeText(TForm& f, const std::string& text) {
  for (char c : text) {
    std::string ch(1, c);
    f.WindowKeyPress(ch);
  }
}

}  // namespace

// The number box shows the old value in an edit with a ten-digit mask, and the number of digits it
// accepts follows InputNumberLength. For example, Digits 0 gives 5 digits, so "1234567" becomes
// 12345. Without clearing, typing goes after "42", and 4 digits allow 429.
TEST_F(MsgBoxTest, InputNumberTakesDigitsUpToItsLengthAndZeroForEmpty) {
  struct TCase {
    int Digits;
    std::string Typed;
    bool Clear;
    int32_t Expected;
  } cases[] = {
      {0, "1234567", true, 12345},             // 5 digits at most
      {15, "123456789012", true, 1234567890},  // 10 at most
      {3, "", true, 0},                        // a cleared field gives 0
      {3, "7a-8", true, 78},                   // only digits get in
      {4, "9", false, 429},                    // typed after the old value 42
  };
  for (const TCase& c : cases) {
    // Reset for each case so every dialog opens showing "42".
    int32_t value = 42;
    OnModal([&](TForm& f) {
      std::vector<TMaskEdit*> edits = ControlsOf<TMaskEdit>(f);
      ASSERT_EQ(edits.size(), 1u);
      EXPECT_EQ(edits[0]->Text(), "42");
      EXPECT_EQ(edits[0]->EditMask, "9999999999");
      if (c.Clear) edits[0]->SetText("");
      TypeText(f, c.Typed);
      PressKey(f, VK_RETURN);  // the default button
    });
    EXPECT_TRUE(InputNumber("Number", {"Value"}, value, c.Digits));
    EXPECT_EQ(value, c.Expected) << c.Typed;
  }
  // Cancel leaves the value alone.
  int32_t value = 42;
  // Escape makes InputNumber return false, and value keeps 42.
  OnModal([](TForm& f) { PressKey(f, VK_ESCAPE); });
  EXPECT_FALSE(InputNumber("Number", {"Value"}, value, 3));
  EXPECT_EQ(value, 42);
}

// The trailing underscore of "Note_" puts the Velocity edit on the Note row to the right of the
// first edit, and the label shows "Note" without it. On OK each edited value comes back as a
// trimmed string, even the one that went in as an int32_t.
TEST_F(MsgBoxTest, PromptEndingInUnderscoreKeepsTheNextFieldOnTheRow) {
  std::vector<TInputValue> values{std::string("C4"), int32_t(100)};
  std::vector<TMaskEdit*> edits;
  std::vector<TLabel*> labels;
  int width = 0, height = 0;
  OnModal([&](TForm& f) {
    edits = ControlsOf<TMaskEdit>(f);
    labels = ControlsOf<TLabel>(f);
    width = f.Width;
    height = f.Height;
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0]->Top, edits[1]->Top);
    EXPECT_GT(edits[1]->Left, edits[0]->Left + edits[0]->Width);
    EXPECT_EQ(labels[0]->Caption(), "Note");
    EXPECT_EQ(labels[1]->Top, labels[0]->Top);
    edits[1]->SetText(" 120 ");
    PressKey(f, VK_RETURN);
  });
  EXPECT_TRUE(InputFields("Range", {"Note_", "Velocity"}, {}, {}, {}, values, 0));
  EXPECT_GE(width, 208);
  EXPECT_GE(height, 128);
  EXPECT_EQ(std::get<std::string>(values[0]), "C4");
  EXPECT_EQ(std::get<std::string>(values[1]), "120");
}

TEST_F(MsgBoxTest, InputValueBoxFieldWidthsMasksAndPromptsWithoutValues) {
  // A monostate value gets an empty edit and comes back as "", and the double 3.5 comes back as
  // the string "3.5". The third prompt has no value, so it gets a label but no edit.
  std::vector<TInputValue> values{std::monostate{}, 3.5};
  OnModal([&](TForm& f) {
    std::vector<TMaskEdit*> edits = ControlsOf<TMaskEdit>(f);
    ASSERT_EQ(edits.size(), 2u);
    // Width: "X" x (N + 1) with N the largest of text, mask and maximum
    // length, at least MinWidth, plus 2; an explicit width wins.
    const int cw = HeadlessCharWidth(f.Font);
    // Here N is 8, the maximum length, which beats the empty text and the two-character mask; 30
    // is the MinWidth argument given last.
    EXPECT_EQ(edits[0]->Width, std::max(cw * (8 + 1), 30) + 2);
    EXPECT_EQ(edits[0]->EditMask, "99");  // the override mask
    EXPECT_EQ(edits[0]->MaxLength, 8);
    EXPECT_EQ(edits[1]->Width, 77);
    EXPECT_EQ(edits[1]->Text(), "3.5");
    // The third prompt has no value: a label only.
    EXPECT_EQ(ControlsOf<TLabel>(f).size(), 3u);
    PressKey(f, VK_RETURN);
  });
  EXPECT_TRUE(InputValueBox("Box", {"A", "B", "Note"}, {"9999", ""}, {"99", ""}, {8, 0}, {0, 77},
                            values, 30));
  EXPECT_EQ(std::get<std::string>(values[0]), "");
  EXPECT_EQ(std::get<std::string>(values[1]), "3.5");
}

// With one prompt only values[0] gets an edit. The values beyond the prompts keep both their
// contents and their types, so the double stays a double.
TEST_F(MsgBoxTest, InputValueBoxKeepsValuesWithoutAnEdit) {
  std::vector<TInputValue> values{int32_t(7), std::string("kept"), 2.5};
  OnModal([&](TForm& f) {
    std::vector<TMaskEdit*> edits = ControlsOf<TMaskEdit>(f);
    ASSERT_EQ(edits.size(), 1u);  // one prompt: one edit
    edits[0]->SetText(" 8 ");
    PressKey(f, VK_RETURN);
  });
  EXPECT_TRUE(InputFields("Box", {"Only"}, {}, {}, {}, values, 0));
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(std::get<std::string>(values[0]), "8");
  EXPECT_EQ(std::get<std::string>(values[1]), "kept");
  EXPECT_EQ(std::get<double>(values[2]), 2.5);
}

// The edit's MaxLength comes from the length argument, 12, and the result loses its surrounding
// spaces.
TEST_F(MsgBoxTest, InputStringReturnsTheTrimmedText) {
  std::string value = "old";
  OnModal([](TForm& f) {
    std::vector<TMaskEdit*> edits = ControlsOf<TMaskEdit>(f);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0]->MaxLength, 12);
    edits[0]->SetText("  new name ");
    PressKey(f, VK_RETURN);
  });
  EXPECT_TRUE(InputString("Name", {"Patch name"}, value, 12, 0));
  EXPECT_EQ(value, "new name");
}

// The load dialog is the platform's file dialog. P records each request and answers from
// FileAnswers. The title is "Load " plus the kind, the default extension is wav, and the file must
// exist.
TEST_F(MsgBoxTest, SelectLoadFileAsksForAnExistingWavFile) {
  std::string dir = MakeTestDir("wav");
  std::string path = dir + "/kick.wav";
  // Only the file's existence matters; the four bytes just give it content.
  std::ofstream(path) << "RIFF";
  P->FileAnswers.push_back({true, dir + "/kick"});  // the default extension is added
  std::string name = dir + "/start.wav";
  EXPECT_TRUE(SelectLoadFile(name, "Sample"));
  EXPECT_EQ(name, path);
  ASSERT_EQ(P->FileRequests.size(), 1u);
  const TFileDialogRequest& r = P->FileRequests[0];
  EXPECT_FALSE(r.Save);
  EXPECT_EQ(r.Title, "Load Sample");
  EXPECT_EQ(r.DefaultExt, "wav");
  EXPECT_EQ(r.Filter, "WAV Files (*.wav)|*.wav|All Files (*.*)|*.*");
  EXPECT_EQ(r.FilterIndex, 1);
  EXPECT_EQ(r.Options, uint32_t(ofFileMustExist));
  EXPECT_EQ(r.FileName, dir + "/start.wav");
  // Cancelled, or a file that does not exist: false and the name stays.
  P->FileAnswers.push_back({false, ""});
  P->FileAnswers.push_back({true, dir + "/none.wav"});
  EXPECT_FALSE(SelectLoadFile(name, "Sample"));
  EXPECT_FALSE(SelectLoadFile(name, "Sample"));
  EXPECT_EQ(name, path);
}

// A message box asked for from a worker thread does not run there. ShowError queues it and the
// worker goes on, and the box runs only when the GUI thread processes messages. Confirm from a
// worker blocks until the GUI thread has answered it.
TEST_F(MsgBoxTest, CallsFromAnotherThreadRunOnTheGuiThread) {
  std::atomic<bool> threadDone{false};
  int modalsOnGui = 0;
  OnModal([&](TForm& f) {
    if (P->IsGuiThread()) modalsOnGui++;
    PressKey(f, VK_RETURN);
  });
  testing::internal::CaptureStderr();
  std::thread worker([&] {
    ShowError("from the server thread");  // posted, returns at once
    threadDone = true;
  });
  worker.join();
  EXPECT_TRUE(threadDone);
  EXPECT_EQ(modalsOnGui, 0);  // nothing ran yet
  P->ProcessMessages();
  EXPECT_EQ(modalsOnGui, 1);
  // A question waits for its answer, which the GUI thread gives.
  P->MessageAnswers.push_back(mrYes);
  std::atomic<int> answer{-1};
  std::thread asker([&] { answer = Confirm("Go on?") ? 1 : 0; });
  // The main thread is the GUI thread, so it must keep pumping messages until the asker's Confirm
  // has run and written its answer; yield keeps the loop from hogging the CPU.
  while (answer == -1) {
    P->ProcessMessages();
    std::this_thread::yield();
  }
  asker.join();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, 1);
}
