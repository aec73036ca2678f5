// The control tree on the headless back end, driven by raw window events:
// painting order and clipping, mouse capture and clicks, wheel, keys and
// focus, modal loops and their stop request, edits, labels, ownership and
// alignment.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/Controls.h"
#include "platform/HeadlessPlatform.h"

namespace {

class ControlsTest : public ::testing::Test {
 protected:
  THeadlessPlatform* P = nullptr;
  void SetUp() override {
    P = new THeadlessPlatform;
    SetPlatform(std::unique_ptr<TPlatform>(P));
  }
  void TearDown() override { PlatformShutdown(); }
};

// A control that logs what reaches it.
class TProbe : public TControl {
 public:
  TProbe(TComponent* owner, std::vector<std::string>& log, const std::string& name)
      : TControl(owner), Log(log), Id(name) {}
  std::vector<std::string>& Log;
  std::string Id;
  bool TakesWheel = false;
  void Paint(TCanvas& c) override {
    c.BrushColor = Color;
    c.FillRect(TRect{0, 0, Width, Height});
    Log.push_back(Id + " paint");
  }
  void MouseDown(TMouseButton, TShiftState, int x, int y) override {
    Log.push_back(Id + " down " + std::to_string(x) + "," + std::to_string(y));
  }
  void MouseUp(TMouseButton, TShiftState, int x, int y) override {
    Log.push_back(Id + " up " + std::to_string(x) + "," + std::to_string(y));
  }
  void MouseMove(TShiftState, int x, int y) override {
    Log.push_back(Id + " move " + std::to_string(x) + "," + std::to_string(y));
  }
  void Click() override { Log.push_back(Id + " click"); }
  bool MouseWheel(TShiftState shift, int delta, int x, int y) override {
    if (!TakesWheel) return TControl::MouseWheel(shift, delta, x, y);
    Log.push_back(Id + " wheel " + std::to_string(delta) + " at " + std::to_string(x) + "," + std::to_string(y));
    return true;
  }
  void KeyDown(uint16_t& key, TShiftState) override { Log.push_back(Id + " key " + std::to_string(key)); }
  void KeyPress(std::string& ch) override { Log.push_back(Id + " char " + ch); }
  void DoEnter() override { Log.push_back(Id + " enter"); }
  void DoExit() override { Log.push_back(Id + " exit"); }
};

class TProbePanel : public TPanel {
 public:
  using TPanel::TPanel;
  std::vector<std::string>* Log = nullptr;
  bool MouseWheel(TShiftState, int delta, int x, int y) override {
    Log->push_back("panel wheel " + std::to_string(delta) + " at " + std::to_string(x) + "," + std::to_string(y));
    return true;
  }
};

class TPreviewForm : public TForm {
 public:
  using TForm::TForm;
  std::vector<std::string>* Log = nullptr;
  bool Swallow = false;
  void KeyDown(uint16_t& key, TShiftState) override {
    Log->push_back("form key " + std::to_string(key));
    if (Swallow) key = 0;
  }
};

}  // namespace

// Bounds are given as left, top, width and height, and rectangles as left, top, right and bottom.
// So each child's fill shows where it landed on the form and how its parent clipped it.
TEST_F(ControlsTest, PaintsParentsBeforeChildrenInZOrderClippedToEach) {
  std::vector<std::string> log;
  TForm form(nullptr);
  form.SetBounds(0, 0, 100, 80);
  form.Color = 0x111111;
  TPanel* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(10, 10, 50, 40);
  panel->Color = 0x222222;
  TProbe* a = new TProbe(&form, log, "a");
  a->SetParent(panel);
  a->SetBounds(30, 30, 40, 40);  // sticks out of the panel
  a->Color = 0x333333;
  TProbe* b = new TProbe(&form, log, "b");
  b->SetParent(&form);
  b->SetBounds(0, 0, 5, 5);
  b->Visible = false;
  form.ShowForm();
  auto& w = static_cast<THeadlessWindow&>(form.Window());
  // PaintNow records one paint pass. Only the fill calls are kept, since probes and panels both
  // fill their whole rectangle with their Color.
  const THeadlessCanvas& c = w.PaintNow();
  std::vector<TCanvasCall> fills;
  for (const TCanvasCall& call : c.Calls)
    if (call.Kind == TCanvasCall::ckFill) fills.push_back(call);
  // There are three fills: the form, the panel and a. The hidden b gives neither a fill nor a log
  // line.
  ASSERT_EQ(fills.size(), 3u);
  EXPECT_EQ(fills[0].Color, 0x111111u);
  // The panel at 10,10 with size 50 x 40 ends at 60,50. Child a sits at 30,30 inside the panel, so
  // it starts at 40,40 on the form. Its 40 x 40 box would reach 80,80, but it is cut at the
  // panel's 60,50.
  EXPECT_EQ(fills[1].Rect, (TRect{10, 10, 60, 50}));
  EXPECT_EQ(fills[2].Rect, (TRect{40, 40, 60, 50}));  // clipped by the panel
  EXPECT_EQ(log, (std::vector<std::string>{"a paint"}));  // hidden b not painted
  // Bringing a control to the front paints it last.
  log.clear();
  b->Visible = true;
  TProbe* c2 = new TProbe(&form, log, "c");
  c2->SetParent(&form);
  c2->SetBounds(0, 0, 5, 5);
  // c was added after b, so b would otherwise paint before c. Moving b to the front makes it paint
  // last.
  b->BringToFront();
  w.PaintNow();
  EXPECT_EQ(log, (std::vector<std::string>{"a paint", "c paint", "b paint"}));
}

TEST_F(ControlsTest, MouseIsCapturedAndClickFollowsAReleaseInside) {
  std::vector<std::string> log;
  TForm form(nullptr);
  form.SetBounds(0, 0, 200, 100);
  TPanel* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(20, 10, 100, 60);
  TProbe* p = new TProbe(&form, log, "p");
  p->SetParent(panel);
  p->SetBounds(5, 5, 30, 20);
  form.ShowForm();
  // The press lands on p at form point 30,20. p's origin is the panel's 20,10 plus 5,5, so p sees
  // 5,5.
  form.WindowMouseDown(TMouseButton::mbLeft, ssLeft, 30, 20);
  // Once pressed, p keeps the mouse. Form point 150,90 reaches p as 125,75, even though it is
  // outside both p and the panel.
  form.WindowMouseMove(ssLeft, 150, 90);  // outside, still captured
  // A left release inside p adds Click after MouseUp.
  form.WindowMouseUp(TMouseButton::mbLeft, 0, 30, 20);
  EXPECT_EQ(log, (std::vector<std::string>{"p down 5,5", "p move 125,75", "p up 5,5", "p click"}));
  log.clear();
  // Released outside: no click; the right button never clicks.
  form.WindowMouseDown(TMouseButton::mbLeft, ssLeft, 30, 20);
  form.WindowMouseUp(TMouseButton::mbLeft, 0, 150, 90);
  form.WindowMouseDown(TMouseButton::mbRight, ssRight, 30, 20);
  form.WindowMouseUp(TMouseButton::mbRight, 0, 30, 20);
  EXPECT_EQ(log, (std::vector<std::string>{"p down 5,5", "p up 125,75", "p down 5,5", "p up 5,5"}));
  // A disabled control passes nothing; its parent gets the press.
  log.clear();
  p->Enabled = false;
  form.WindowMouseDown(TMouseButton::mbLeft, ssLeft, 30, 20);
  form.WindowMouseUp(TMouseButton::mbLeft, 0, 30, 20);
  EXPECT_TRUE(log.empty());
}

TEST_F(ControlsTest, WheelGoesToTheControlUnderThePointerAndBubblesUp) {
  std::vector<std::string> log;
  TForm form(nullptr);
  form.SetBounds(0, 0, 200, 100);
  TProbePanel* panel = new TProbePanel(&form);
  panel->Log = &log;
  panel->SetParent(&form);
  panel->SetBounds(20, 10, 100, 60);
  TProbe* p = new TProbe(&form, log, "p");
  p->SetParent(panel);
  p->SetBounds(5, 5, 30, 20);
  // The panel at 20,10 gets form point 30,20 as 10,10. p's inherited MouseWheel does not take the
  // event, so it moves up to the parent.
  form.WindowMouseWheel(0, -2, 30, 20);  // p does not take it: the panel does
  p->TakesWheel = true;
  // The shift state does not stop delivery. p now logs the wheel at its own 5,5, and the panel
  // sees nothing.
  form.WindowMouseWheel(ssShift, 1, 30, 20);
  EXPECT_EQ(log, (std::vector<std::string>{"panel wheel -2 at 10,10", "p wheel 1 at 5,5"}));
}

TEST_F(ControlsTest, KeysGoThroughPreviewThenTheFocusedControlAndTabMoves) {
  std::vector<std::string> log;
  TPreviewForm form(nullptr);
  form.Log = &log;
  // With KeyPreview, the form's KeyDown runs before the focused control's for every key, Tab
  // included.
  form.KeyPreview = true;
  TProbe* a = new TProbe(&form, log, "a");
  a->SetParent(&form);
  a->TabStop = true;
  a->TabOrder = 1;
  TProbe* b = new TProbe(&form, log, "b");
  b->SetParent(&form);
  b->TabStop = true;
  b->TabOrder = 0;
  // b has TabOrder 0, so it takes the first focus ahead of a (TabOrder 1), even though a was
  // created first.
  form.ShowForm();  // the first tab stop takes the focus
  EXPECT_EQ(form.ActiveControl(), b);
  log.clear();
  uint16_t key = 'Q';
  form.WindowKeyDown(key, 0);
  std::string ch = "q";
  form.WindowKeyPress(ch);
  key = VK_TAB;
  // Tab first reaches the preview and then b's KeyDown. Only after that does the focus move,
  // logged as b exit and then a enter. Shift+Tab steps back the same way.
  form.WindowKeyDown(key, 0);
  EXPECT_EQ(form.ActiveControl(), a);
  key = VK_TAB;
  form.WindowKeyDown(key, ssShift);
  EXPECT_EQ(form.ActiveControl(), b);
  EXPECT_EQ(log, (std::vector<std::string>{"form key 81", "b key 81", "b char q", "form key 9", "b key 9",
                                           "b exit", "a enter", "form key 9", "a key 9", "a exit", "b enter"}));
  // A swallowed key does not reach the control.
  log.clear();
  // 'W' is 87. The form zeroes it in the preview, so no control line follows.
  form.Swallow = true;
  key = 'W';
  form.WindowKeyDown(key, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"form key 87"}));
  // A click on a tab stop focuses it.
  a->SetBounds(50, 0, 10, 10);
  // This is a plain left press at 55,5, inside a's new rectangle 50..60 by 0..10. It moves the
  // focus even though Swallow is still set, because the form's override touches only KeyDown.
  form.WindowMouseDown(TMouseButton::mbLeft, 0, 55, 5);
  EXPECT_EQ(form.ActiveControl(), a);
}

// A focused control that hides itself when the window loses the focus (a
// drop-down list closing) leaves the form without a focused control.
TEST_F(ControlsTest, ControlHidingOnFocusLoss) {
  // DoExit hides the control instead of logging.
  class THidingProbe : public TProbe {
   public:
    using TProbe::TProbe;
    void DoExit() override { SetVisible(false); }
  };
  std::vector<std::string> log;
  TForm form(nullptr);
  auto* list = new THidingProbe(&form, log, "list");
  list->SetParent(&form);
  list->TabStop = true;
  form.ShowForm();
  ASSERT_EQ(form.ActiveControl(), list);
  // Losing the window focus runs DoExit on the focused control. Hiding it there also clears
  // ActiveControl.
  form.WindowFocus(false);
  EXPECT_FALSE(list->Visible);
  EXPECT_EQ(form.ActiveControl(), nullptr);
  // This gives the window its focus back after the checks; nothing is asserted on it.
  form.WindowFocus(true);
}

TEST_F(ControlsTest, ModalLoopEndsOnAResultAndDefaultAndCancelButtonsAnswerKeys) {
  TForm form(nullptr);
  TButton* ok = new TButton(&form);
  ok->SetParent(&form);
  ok->Default = true;
  ok->ModalResult = mrOk;
  TButton* cancel = new TButton(&form);
  cancel->SetParent(&form);
  cancel->Cancel = true;
  cancel->ModalResult = mrCancel;
  TEdit* edit = new TEdit(&form);
  edit->SetParent(&form);
  edit->TabOrder = -1;
  // Nobody to answer: the loop ends at once with cancel.
  EXPECT_EQ(form.ShowModal(), mrCancel);
  EXPECT_FALSE(form.IsShown());
  // Return must reach the Default button and Escape the Cancel button. Each sets the form's
  // ModalResult from its button, which ends the loop.
  struct TCase {
    uint16_t Key;
    int Result;
  } cases[] = {{VK_RETURN, mrOk}, {VK_ESCAPE, mrCancel}};
  for (const TCase& c : cases) {
    // The handler finds the window already shown and modal. The key it sends decides the result,
    // and the form is hidden again afterwards.
    P->ModalHandler = [&](THeadlessWindow& w) {
      EXPECT_TRUE(w.Modal);
      EXPECT_TRUE(w.Visible);
      uint16_t key = c.Key;
      w.Events()->WindowKeyDown(key, 0);  // the edit has the focus
      return true;
    };
    EXPECT_EQ(form.ShowModal(), c.Result);
    EXPECT_FALSE(form.IsShown());
  }
  // The window's close button asks CloseQuery; refused, the loop goes on.
  int asked = 0;
  // can turns true only from the second call: asked 1 refuses and asked 2 accepts.
  form.OnCloseQuery = [&](TForm*, bool& can) { can = ++asked > 1; };
  P->ModalHandler = [&](THeadlessWindow& w) {
    // The refused query returns false and leaves ModalResult at mrNone. The accepted second query
    // ends the loop with mrCancel.
    EXPECT_FALSE(w.Events()->WindowCloseQuery());
    EXPECT_EQ(form.ModalResult, mrNone);
    w.Events()->WindowCloseQuery();
    return true;
  };
  EXPECT_EQ(form.ShowModal(), mrCancel);
  EXPECT_EQ(asked, 2);
}

TEST_F(ControlsTest, ModalLoopRunsTimersUntilTheAnswer) {
  TForm form(nullptr);
  TTimer* timer = new TTimer(&form);
  // With interval 50, ticks come at 50, 100 and 150 on the headless clock. The third tick sets
  // mrYes, hence a tick count of at least 150.
  timer->SetInterval(50);
  int ticks = 0;
  timer->OnTimer = [&](TComponent*) {
    if (++ticks == 3) form.ModalResult = mrYes;
  };
  timer->SetEnabled(true);
  // The handler itself does nothing. The loop keeps running the timers until ModalResult is set.
  P->ModalHandler = [](THeadlessWindow&) { return true; };
  EXPECT_EQ(form.ShowModal(), mrYes);
  EXPECT_EQ(ticks, 3);
  EXPECT_GE(P->TickCount(), 150u);
}

namespace {
// The timer callback sets this flag and the installed predicate reads it.
std::atomic<bool> StopAsked{false};
bool StopAskedPredicate() { return StopAsked.load(); }
// The constructor clears the flag and installs the predicate for one test. The destructor removes
// it, so modal loops in later tests are not stopped.
struct TStopPredicateScope {
  TStopPredicateScope() {
    StopAsked = false;
    SetModalStopPredicate(StopAskedPredicate);
  }
  ~TStopPredicateScope() { SetModalStopPredicate(nullptr); }
};
}  // namespace

// The stop request ends a modal loop that is up as its Cancel would, keeps
// one from waiting at all when it already holds, and answers the message
// and file dialogs without taking their scripted answers.
TEST_F(ControlsTest, StopRequestCancelsModalLoopsAndDialogs) {
  TStopPredicateScope scope;
  TForm form(nullptr);
  TTimer* timer = new TTimer(&form);
  timer->SetInterval(50);
  int ticks = 0;
  timer->OnTimer = [&](TComponent*) {
    if (++ticks == 3) StopAsked = true;
  };
  timer->SetEnabled(true);
  int entered = 0;
  // The handler always returns true and counts how often the modal loop hands over to it.
  P->ModalHandler = [&](THeadlessWindow&) { return ++entered > 0; };
  // The third tick, at 150, sets the stop request, and the loop returns mrCancel as a cancel
  // would.
  EXPECT_EQ(form.ShowModal(), mrCancel);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(form.IsShown());
  // The request still holds, so the second ShowModal returns at once. The handler is not entered
  // again and no timer ticks.
  EXPECT_EQ(form.ShowModal(), mrCancel);
  EXPECT_EQ(entered, 1);
  EXPECT_EQ(ticks, 3);

  const struct {
    uint32_t Buttons;
    int Answer;
  } cases[] = {{mbYes | mbNo, mrNo}, {mbYes | mbNo | mbCancel, mrCancel}, {mbOK, mrOk}, {0, mrOk}, {mbYes, mrYes}};
  for (const auto& c : cases) {
    P->MessageAnswers = {mrYes};
    EXPECT_EQ(P->MessageDialog("Warning", "Sure?", TMsgDlgType::mtWarning, c.Buttons), c.Answer) << c.Buttons;
  }
  P->FileAnswers = {{true, "/tmp"}};
  TFileDialogRequest request;
  // The scripted accepted path is ignored and the dialog reports a cancel.
  EXPECT_FALSE(P->FileDialog(request));
}

namespace {
// Type sends one KeyPress per byte, so control characters such as "\b" or "\x03" arrive as single
// characters.
void Type(TForm& f, const std::string& s) {
  for (char c : s) {
    std::string ch(1, c);
    f.WindowKeyPress(ch);
  }
}
// k is a local copy, so a handler that changes or zeroes the key does not affect the caller.
void Key(TForm& f, uint16_t k, TShiftState shift = 0) { f.WindowKeyDown(k, shift); }
}  // namespace

TEST_F(ControlsTest, EditTypesSelectsCopiesAndPastes) {
  TForm form(nullptr);
  TEdit* e = new TEdit(&form);
  e->SetParent(&form);
  // At most six characters are kept, so typing eight leaves "abcdef".
  e->MaxLength = 6;
  form.ShowForm();
  ASSERT_EQ(form.ActiveControl(), e);
  Type(form, "abcdefgh");
  EXPECT_EQ(e->Text(), "abcdef");  // MaxLength
  Type(form, "\b\b");
  EXPECT_EQ(e->Text(), "abcd");
  // From Home, two Shift+Right presses select the first two characters, "ab".
  Key(form, VK_HOME);
  Key(form, VK_RIGHT, ssShift);
  Key(form, VK_RIGHT, ssShift);
  EXPECT_EQ(e->SelText(), "ab");
  Type(form, "\x03");  // Ctrl+C
  EXPECT_EQ(P->Clipboard, "ab");
  // End moves the caret after "abcd" and drops the selection, so the paste appends "ab" to give
  // "abcdab".
  Key(form, VK_END);
  Type(form, "\x16");  // Ctrl+V
  EXPECT_EQ(e->Text(), "abcdab");
  Type(form, "\x01Z");  // Ctrl+A, then a letter replaces all
  EXPECT_EQ(e->Text(), "Z");
  // Left puts the caret before "Z", so Delete removes it and leaves the edit empty.
  Key(form, VK_LEFT);
  Key(form, VK_DELETE);
  EXPECT_EQ(e->Text(), "");
}

TEST_F(ControlsTest, DigitMaskEditTakesDigitsUpToTheMaskLength) {
  TForm form(nullptr);
  TMaskEdit* e = new TMaskEdit(&form);
  e->SetParent(&form);
  // With three digit places only digits pass, and a fourth digit is dropped: "1a2-3 4" gives
  // "123".
  e->EditMask = "999";
  form.ShowForm();
  Type(form, "1a2-3 4");
  EXPECT_EQ(e->Text(), "123");
  e->SetText("");
  // Pasting filters the same way: "x98y76" gives "987", and the 6 is dropped for lack of room.
  P->Clipboard = "x98y76";
  Type(form, "\x16");
  EXPECT_EQ(e->Text(), "987");
}

TEST_F(ControlsTest, MemoEditsLinesAndKeepsReturns) {
  TForm form(nullptr);
  TMemo* m = new TMemo(&form);
  m->SetParent(&form);
  // The trailing CRLF ends the last line without adding an empty one, so Lines holds two entries.
  m->SetText("one\r\ntwo\r\n");
  EXPECT_EQ(m->Lines, (std::vector<std::string>{"one", "two"}));
  form.ShowForm();
  // The caret goes to the end of "one". Return then inserts an empty line that "new" fills. Down
  // and Home put the caret at the start of "two", and the backspace joins "two" onto "new".
  Key(form, VK_END);
  Key(form, VK_RETURN);  // swallowed by the memo: no default button
  Type(form, "new");
  Key(form, VK_DOWN);
  Key(form, VK_HOME);
  Type(form, "\b");  // joins the line to the one above
  EXPECT_EQ(m->Text(), "one\r\nnewtwo\r\n");
}

TEST_F(ControlsTest, LabelSizesToItsLines) {
  TForm form(nullptr);
  TLabel* l = new TLabel(&form);
  l->SetParent(&form);
  l->Font.Size = 9;  // 7 x 15 per character
  // The caption gives three lines: an empty one, "ab" and "abcd". The widest is 4 x 7 = 28 and the
  // height is 3 x 15 = 45.
  l->SetCaption("\rab\rabcd");
  EXPECT_EQ(l->Width, 28);
  EXPECT_EQ(l->Height, 45);
  l->ShowAccelChar = true;
  // A single & is dropped and && shows as one &, leaving nine characters.
  l->SetCaption("&Save && go");
  EXPECT_EQ(l->Width, 7 * 9);  // "Save & go"
}

TEST_F(ControlsTest, OwnersFreeTheirComponentsAndRemovedControlsLoseFocus) {
  std::vector<std::string> log;
  auto form = std::make_unique<TForm>(nullptr);
  TProbe* a = new TProbe(form.get(), log, "a");
  a->SetParent(form.get());
  a->TabStop = true;
  TPanel* panel = new TPanel(form.get());
  panel->SetParent(form.get());
  // The panel, not the form, owns inner. So the form's Components holds only a and the panel.
  TProbe* inner = new TProbe(panel, log, "inner");  // owned by the panel
  inner->SetParent(panel);
  form->ShowForm();
  EXPECT_EQ(form->ActiveControl(), a);
  // Deleting a removes it from its parent's Controls and its owner's Components, and clears the
  // form's ActiveControl. Only the panel remains in each.
  delete a;
  EXPECT_EQ(form->ActiveControl(), nullptr);
  EXPECT_EQ(form->Controls().size(), 1u);
  EXPECT_EQ(form->Components().size(), 1u);
  form.reset();  // frees the panel and, through it, inner
  // The platform lists no windows once the form is gone, so the form's window went with it.
  EXPECT_TRUE(P->Windows.empty());
}

TEST_F(ControlsTest, AlignedChildrenFollowTheParentSize) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 300, 200);
  TPanel* top = new TPanel(&form);
  top->Height = 19;
  // Height is set before Align. alTop keeps the 19 and stretches to the form's width, and alClient
  // then takes the rest, from 19 down to 200.
  top->Align = TAlign::alTop;
  top->SetParent(&form);
  TPanel* rest = new TPanel(&form);
  rest->Align = TAlign::alClient;
  rest->SetParent(&form);
  EXPECT_EQ(top->BoundsRect(), (TRect{0, 0, 300, 19}));
  EXPECT_EQ(rest->BoundsRect(), (TRect{0, 19, 300, 200}));
  // Bounds coming from the window update the form's own position and size and realign its
  // children, so rest now reaches 400 x 250.
  form.WindowBoundsChanged(Bounds(10, 10, 400, 250));  // the user resized it
  EXPECT_EQ(rest->BoundsRect(), (TRect{0, 19, 400, 250}));
  EXPECT_EQ(form.Left, 10);
}

TEST_F(ControlsTest, FormsCentreAndKeepTheirSizeLimits) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 400, 300);
  form.Position = TFormPosition::poScreenCenter;
  form.ShowForm();
  auto& w = static_cast<THeadlessWindow&>(form.Window());
  // The headless screen here is 1280 x 1024: (1280 - 400) / 2 = 440 and (1024 - 300) / 2 = 362.
  EXPECT_EQ(w.GetBounds(), Bounds(440, 362, 400, 300));
  form.MinWidth = form.MaxWidth = 400;
  // Equal MinWidth and MaxWidth fix the width. A later request for 900 is clamped to 400 on both
  // the form and its window.
  form.ApplySizeLimits();
  form.SetBounds(form.Left, form.Top, 900, 300);
  EXPECT_EQ(form.Width, 400);
  EXPECT_EQ(w.GetBounds().Width(), 400);
}
