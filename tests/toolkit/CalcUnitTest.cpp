// The calculator driven by keystroke scripts on the headless back end:
// evaluation, the entry and display rules, memory, the control keys, the
// mouse keys, the layout, and ShowCalculator on value displays and edits.
#include "toolkit/CalcUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/CommonUnit.h"
#include "platform/HeadlessPlatform.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/RandomEdit.h"

namespace {

class TTestSliderBinder : public TComponent, public ISliderBinder {
 public:
  explicit TTestSliderBinder(TComponent* owner) : TComponent(owner) {}
  float SliderValue() const override { return Value; }
  void PushHistory() override { Pushes++; }
  void SetValueSmooth(float value, bool, bool, float) override { Value = value; }
  void TakeSliderFocus() override {}
  void SliderWheel(TShiftState, int32_t) override {}
  float Value = 0;
  int Pushes = 0;
};

// A page scroll box scrolled sideways, its bar showing.
class TScrolledPanel : public TPanel, public IScrollInfo {
 public:
  using TPanel::TPanel;
  int32_t HorzScrollPosition() const override { return 50; }
  int32_t HorzScrollBarHeight() const override { return BarHeight; }
  int32_t BarHeight = 12;
};

class CalcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto platform = std::make_unique<THeadlessPlatform>();
    Headless = platform.get();
    SetPlatform(std::move(platform));
    ResetInterfaceSettings();
    for (double& m : CalcMemory) m = 0;
    Calc = std::make_unique<TCalculator>(nullptr);
  }
  void TearDown() override {
    Calc.reset();
    for (double& m : CalcMemory) m = 0;
    PlatformShutdown();
  }

  // Types every character of keys as the window system delivers it.
  std::string Type(const std::string& keys) { return TypeOn(*Calc, keys); }
  static std::string TypeOn(TCalculator& calc, const std::string& keys) {
    for (char c : keys) {
      std::string ch(1, c);
      calc.WindowKeyPress(ch);
    }
    return calc.DisplayLabel->Caption();
  }
  // A key-down; true when the calculator swallowed it.
  bool Key(uint16_t key, TShiftState shift = 0) {
    Calc->WindowKeyDown(key, shift);
    return key == 0;
  }
  std::string Shown() const { return Calc->DisplayLabel->Caption(); }
  std::string Status() const { return Calc->StatusLabel->Caption(); }
  void MouseDown(TControl* c, TShiftState shift = 0) {
    Calc->WindowMouseDown(TMouseButton::mbLeft, shift, c->Left + 5, c->Top + 5);
  }
  void MouseUp(TControl* c) { Calc->WindowMouseUp(TMouseButton::mbLeft, 0, c->Left + 5, c->Top + 5); }
  void Click(TControl* c) {
    MouseDown(c);
    MouseUp(c);
  }

  THeadlessPlatform* Headless = nullptr;
  std::unique_ptr<TCalculator> Calc;
};

struct TScript {
  const char* Keys;
  const char* Shown;
};

TEST_F(CalcTest, PrecedenceBracketsAndImmediateOperations) {
  const TScript cases[] = {
      {"2+3*4=", "14."},
      {"(2+3)*4=", "20."},
      {"2*3+4=", "10."},
      {"8-3-2=", "3."},
      {"8/4/2=", "1."},
      {"2*(3+4)=", "14."},
      {"[1+2]*{3+4}=", "21."},
      {"2*(3+4*(5-1))-6/3=", "36."},
      {"1+2)*3=", "9."},  // a ")" with no "(" closes everything
      {"2+3=*4=", "20."},
      {"2-5=", "-3."},
      {"1/8=", "0.125"},
      {"9k", "3."},
      {"4x", "0.25"},
      {"50%", "0.5"},
      {"7p", "-7."},
      {"2+9K=", "5."},  // immediate operations act on X only
      {"2+", "2. +"},
      {"2*(", "2. ("},
      {"2*(3", "3. ("},
      {"2*(3+", "3. +"},
      {"2*(3+4)", "7. *"},
  };
  for (const TScript& c : cases) {
    Calc->Clear();
    EXPECT_EQ(Type(c.Keys), c.Shown) << c.Keys;
  }
  Calc->Clear();
  Type("2*(3");
  EXPECT_EQ(Status(), "(");
  Type(")");
  EXPECT_EQ(Status(), "");
}

TEST_F(CalcTest, ErrorsClearTheWholeExpression) {
  const TScript cases[] = {
      {"1/0=", "Division by zero"},
      {"2+1/0)", "Division by zero"},
      {"0x", "Division by zero"},
      {"4pk", "Invalid argument"},
  };
  for (const TScript& c : cases) {
    Calc->Clear();
    EXPECT_EQ(Type(c.Keys), c.Shown) << c.Keys;
    EXPECT_EQ(Calc->Operators, "") << c.Keys;
    EXPECT_EQ(Calc->Depth, 0) << c.Keys;
    EXPECT_EQ(Calc->X(), 0) << c.Keys;
    // The next expression starts afresh.
    EXPECT_EQ(Type("+2="), "2.") << c.Keys;
  }
}

TEST_F(CalcTest, NoteNumberToHertzOnlyWhileTheHashKeyShows) {
  EXPECT_EQ(Type("69#"), "69.");  // hidden in the resource: no conversion
  Calc->HashButton->Show();
  Calc->Clear();
  EXPECT_EQ(Type("69#"), "440.");
  Calc->Clear();
  EXPECT_EQ(Type("81#"), "880.");
  Calc->Clear();
  EXPECT_EQ(Type("60+9=#"), "440.");
  Calc->Clear();
  Type("57#");
  EXPECT_DOUBLE_EQ(Calc->X(), double(NoteToFrequency(57)));
  EXPECT_NEAR(Calc->X(), 220.0, 1e-3);
}

TEST_F(CalcTest, OperandStackHoldsSixteen) {
  // 2*(2*(...(2 with 17 multiplications: the 17th operand is not stacked,
  // so its "*" finds no operand and one factor is lost.
  std::string keys;
  for (int i = 0; i < 17; i++) keys += "2*(";
  Type(keys + "2");
  EXPECT_EQ(Calc->Depth, 16);
  EXPECT_EQ(Type("="), "131072.");
  // Sixteen fit.
  Calc->Clear();
  keys.clear();
  for (int i = 0; i < 16; i++) keys += "2*(";
  EXPECT_EQ(Type(keys + "2="), "131072.");
}

TEST_F(CalcTest, EntryRules) {
  const TScript cases[] = {
      {"007", "7."},
      {".", "0."},
      {",5", "0.5"},
      {"1.2.3", "1.23"},
      {"0p", "-0."},
      {"0p5", "-5."},
      {"0p.5", "-0.5"},
      {"5p", "-5."},
      {"5pp", "5."},
      {"12\b", "1."},
      {"1\b", "0."},
      {"1\b7", "7."},
      {"12345678901234567", "1234567890123456."},  // the 17th is ignored
      {"1.000", "1.000"},
      {"p", "0."},  // -0 without an entry
  };
  for (const TScript& c : cases) {
    Calc->Clear();
    EXPECT_EQ(Type(c.Keys), c.Shown) << c.Keys;
  }
  // The entry is what "=" takes: 5 * 0 is 0, not 5 * 5.
  Calc->Clear();
  EXPECT_EQ(Type("5*0="), "0.");
  // A backspace on a result starts a new entry of 0.
  Calc->Clear();
  Type("2+3=\b");
  EXPECT_EQ(Type("+1="), "1.");
  // Unknown keys are not consumed.
  std::string ch = "q";
  Calc->WindowKeyPress(ch);
  EXPECT_EQ(ch, "q");
  ch = "7";
  Calc->WindowKeyPress(ch);
  EXPECT_EQ(ch, "");
}

TEST_F(CalcTest, DisplayWithExponentsAndRounding) {
  // 1e20 rounded to 7 digits overflows: shown unrounded with its exponent.
  EXPECT_EQ(Type("10000000000*10000000000="), "1.  20");
  Calc->Clear();
  EXPECT_EQ(Type("1234567890123456="), "1.23456789012346  15");
  Calc->Clear();
  Type("f9");
  EXPECT_EQ(Calc->Digits, 9);
  EXPECT_EQ(Type("0.00000123="), "1.23 -6");
  Calc->Clear();
  Type("f2");
  EXPECT_EQ(Type("2/3="), "0.67");
  EXPECT_DOUBLE_EQ(Calc->RoundValue(Calc->X()), 0.67);
  // Half to even at the last digit.
  Calc->Digits = 0;
  EXPECT_EQ(Calc->RoundValue(2.5), 2);
  EXPECT_EQ(Calc->RoundValue(3.5), 4);
  EXPECT_EQ(Calc->RoundValue(-2.5), -2);
  EXPECT_EQ(Calc->RoundValue(1e300), 1e300);
  Calc->Digits = 7;
  EXPECT_EQ(Calc->RoundValue(1.5e-10), 0);
  // A pasted big value.
  Headless->Clipboard = "-1.5E20";
  EXPECT_TRUE(Key('V', ssCtrl));
  EXPECT_EQ(Shown(), "-1.5  20");
}

TEST_F(CalcTest, MemoryRegistersAreSharedByTheProcess) {
  Type("5m");
  EXPECT_EQ(CalcMemory[0], 5);
  EXPECT_EQ(Status(), "M");
  Type("c");
  EXPECT_EQ(Shown(), "0.");
  EXPECT_EQ(Type("r"), "5.");
  // "S" and a digit choose the register of the memory keys.
  Type("s");
  EXPECT_EQ(Calc->PendingKey, 'S');
  EXPECT_EQ(Status(), "?M");
  Type("3");
  EXPECT_EQ(Calc->DefaultRegister, 3);
  Type("7m");
  EXPECT_EQ(CalcMemory[3], 7);
  EXPECT_EQ(CalcMemory[0], 5);
  Type("2+3d");  // M+ evaluates first
  EXPECT_EQ(CalcMemory[3], 12);
  EXPECT_EQ(Shown(), "5.");
  Type("4o");
  EXPECT_EQ(CalcMemory[3], 8);
  // Another calculator of the process sees the registers.
  {
    TCalculator other(nullptr);
    EXPECT_EQ(other.StatusLabel->Caption(), "M");
    EXPECT_EQ(TypeOn(other, "r"), "5.");
    TypeOn(other, "s3r");
    EXPECT_EQ(other.DisplayLabel->Caption(), "8.");
  }
  Type("b");
  EXPECT_EQ(CalcMemory[3], 0);
  Type("s0b");
  EXPECT_EQ(Status(), "");
  // A key other than a digit cancels a waiting "S" or "F" and is consumed.
  Type("s+");
  EXPECT_EQ(Calc->PendingKey, 0);
  EXPECT_EQ(Calc->Operators, "");
  EXPECT_EQ(Calc->DefaultRegister, 0);
  Type("f");
  EXPECT_EQ(Status(), "?");
  Type("x");
  EXPECT_EQ(Calc->Digits, 7);
  EXPECT_EQ(Status(), "");
}

TEST_F(CalcTest, EnterEvaluatesFirstAndClosesSecond) {
  Type("2+3");
  EXPECT_TRUE(Key(VK_RETURN));
  EXPECT_EQ(Shown(), "5.");
  EXPECT_EQ(Calc->ModalResult, mrNone);
  EXPECT_TRUE(Key(VK_RETURN));
  EXPECT_EQ(Calc->ModalResult, mrOk);
  // Alt+X is OK too; Ctrl+X is not.
  Calc->ModalResult = mrNone;
  EXPECT_FALSE(Key('X', ssCtrl));
  EXPECT_EQ(Calc->ModalResult, mrNone);
  EXPECT_TRUE(Key('X', ssAlt));
  EXPECT_EQ(Calc->ModalResult, mrOk);
}

TEST_F(CalcTest, EscapeCancelsOrClears) {
  EXPECT_TRUE(Key(VK_ESCAPE));
  EXPECT_EQ(Calc->ModalResult, mrCancel);
  Calc->ModalResult = mrNone;
  for (const char* keys : {"2+", "5", "s"}) {
    Type(keys);
    EXPECT_TRUE(Key(VK_ESCAPE)) << keys;
    EXPECT_EQ(Calc->ModalResult, mrNone) << keys;
    EXPECT_EQ(Shown(), "0.") << keys;
    EXPECT_EQ(Calc->PendingKey, 0) << keys;
  }
  EXPECT_TRUE(Key(VK_ESCAPE));
  EXPECT_EQ(Calc->ModalResult, mrCancel);
}

TEST_F(CalcTest, ClearCopyAndPasteKeysNeedTheirExactShiftState) {
  Type("2+3");
  EXPECT_TRUE(Key(VK_DELETE));
  EXPECT_EQ(Shown(), "0.");
  Type("2+3");
  EXPECT_FALSE(Key('Y', ssCtrl | ssShift));
  EXPECT_EQ(Shown(), "3. +");
  EXPECT_TRUE(Key('Y', ssCtrl));
  EXPECT_EQ(Shown(), "0.");

  Type("2+3*4=");
  EXPECT_FALSE(Key('C', ssCtrl | ssShift));
  EXPECT_EQ(Headless->Clipboard, "");
  EXPECT_TRUE(Key('C', ssCtrl));
  EXPECT_EQ(Headless->Clipboard, "14.");
  Headless->Clipboard.clear();
  EXPECT_TRUE(Key(VK_INSERT, ssCtrl));
  EXPECT_EQ(Headless->Clipboard, "14.");

  Headless->Clipboard = " 2.5 ";
  Type("1+7");
  EXPECT_TRUE(Key(VK_INSERT, ssShift));
  EXPECT_EQ(Shown(), "2.5 +");  // the pasted value replaces the entry
  EXPECT_EQ(Type("="), "3.5");
  Headless->Clipboard = "no number";
  EXPECT_TRUE(Key('V', ssCtrl));
  EXPECT_EQ(Shown(), "0.");
  EXPECT_FALSE(Key('V', ssCtrl | ssAlt));

  // A plain "C" is no control key: its character clears.
  Type("9");
  EXPECT_FALSE(Key('C'));
  EXPECT_EQ(Type("c"), "0.");
}

TEST_F(CalcTest, KeysReactToTheMouse) {
  MouseDown(Calc->Button7);
  EXPECT_EQ(Calc->Button7->Color, EditColor);
  EXPECT_EQ(Calc->Button7->Font.Color, WindowColor);
  MouseUp(Calc->Button7);
  EXPECT_EQ(Calc->Button7->Color, WindowColor);
  EXPECT_EQ(Calc->Button7->Font.Color, FontColor);
  for (TCalcLabel* key : {Calc->AddButton, Calc->Button3, Calc->MulButton, Calc->Button2, Calc->EqualButton})
    Click(key);
  EXPECT_EQ(Shown(), "13.");
  Click(Calc->ClearButton);
  for (TCalcLabel* key : {Calc->Button9, Calc->RootButton, Calc->SignButton, Calc->ReverseButton})
    Click(key);
  EXPECT_EQ(Shown(), "-0.3333333");
  Click(Calc->StoButton);
  EXPECT_EQ(CalcMemory[0], -1.0 / 3);
  Click(Calc->ClmButton);
  EXPECT_EQ(CalcMemory[0], 0);
  Click(Calc->Button4);
  Click(Calc->Button2);
  Click(Calc->BackButton);
  Click(Calc->CommaButton);
  Click(Calc->Button5);
  Click(Calc->PercentButton);
  EXPECT_EQ(Shown(), "0.045");
  // The right button does nothing.
  Calc->WindowMouseDown(TMouseButton::mbRight, 0, Calc->Button1->Left + 5, Calc->Button1->Top + 5);
  Calc->WindowMouseUp(TMouseButton::mbRight, 0, Calc->Button1->Left + 5, Calc->Button1->Top + 5);
  EXPECT_EQ(Shown(), "0.045");
  // Keyboard feedback: the typed key is drawn pressed until the key-up.
  Calc->Clear();
  Type("8");
  EXPECT_EQ(Calc->PressedKey, Calc->Button8);
  EXPECT_EQ(Calc->Button8->Color, EditColor);
  uint16_t up = '8';
  Calc->WindowKeyUp(up, 0);
  EXPECT_EQ(Calc->Button8->Color, WindowColor);
}

TEST_F(CalcTest, OKAndCancelKeys) {
  Type("2+3");
  MouseDown(Calc->OKButton);
  EXPECT_EQ(Shown(), "5.");
  EXPECT_EQ(Calc->OKButton->Color, EditColor);
  MouseUp(Calc->OKButton);
  EXPECT_EQ(Calc->OKButton->Color, WindowColor);
  EXPECT_EQ(Calc->ModalResult, mrOk);
  Calc->ModalResult = mrNone;
  Type("2+");
  Click(Calc->CancelButton);
  EXPECT_EQ(Calc->ModalResult, mrNone);
  EXPECT_EQ(Shown(), "0.");
  Click(Calc->CancelButton);
  EXPECT_EQ(Calc->ModalResult, mrCancel);
}

TEST_F(CalcTest, PressAboveTheKeysDragsTheWindow) {
  Calc->ShowForm();
  auto* window = static_cast<THeadlessWindow*>(&Calc->Window());
  Calc->WindowMouseDown(TMouseButton::mbLeft, ssLeft, 100, 15);  // the display
  Calc->WindowMouseUp(TMouseButton::mbLeft, 0, 100, 15);
  Calc->WindowMouseDown(TMouseButton::mbLeft, ssLeft, 3, 3);  // the frame
  EXPECT_EQ(window->MoveDrags, 2);
  Calc->WindowMouseDown(TMouseButton::mbLeft, ssLeft | ssCtrl, 100, 15);
  Calc->WindowMouseDown(TMouseButton::mbRight, 0, 100, 15);
  Calc->WindowMouseDown(TMouseButton::mbLeft, 0, 100, Calc->ClearButton->Top);
  EXPECT_EQ(window->MoveDrags, 2);
  Calc->HideForm();
}

TEST_F(CalcTest, LayoutColoursAndPainting) {
  EXPECT_EQ(Calc->BorderStyle, TBorderStyle::bsNone);
  EXPECT_TRUE(Calc->KeyPreview);
  EXPECT_EQ(Calc->BoundsRect().Width(), 205);
  EXPECT_EQ(Calc->BoundsRect().Height(), 265);
  EXPECT_EQ(Calc->ClearButton->BoundsRect(), Bounds(166, 42, 33, 25));
  EXPECT_EQ(Calc->EqualButton->BoundsRect(), Bounds(166, 170, 33, 57));
  EXPECT_EQ(Calc->OKButton->BoundsRect(), Bounds(126, 234, 73, 25));
  EXPECT_EQ(Calc->DisplayLabel->BoundsRect(), Bounds(26, 6, 159, 17));
  EXPECT_FALSE(Calc->HashButton->Visible);
  EXPECT_EQ(Calc->CommaButton->Caption(), ".");
  EXPECT_EQ(Calc->DisplayLabel->Font.Color, EditColor);
  EXPECT_EQ(Calc->StatusLabel->Font.Color, EditColor);
  EXPECT_EQ(Shown(), "0.");

  Calc->ShowForm();
  EXPECT_EQ(Calc->ActiveControl(), nullptr);
  Type("2+3*4=");
  auto* window = static_cast<THeadlessWindow*>(&Calc->Window());
  const THeadlessCanvas& paint = window->PaintNow();
  // Outer frame line in WindowColor, the inner one in FrameColor.
  bool outer = false, inner = false;
  for (const TCanvasCall& c : paint.Calls) {
    if (c.Kind != TCanvasCall::ckFill) continue;
    outer |= c.Rect == TRect{0, 0, 205, 1} && c.Color == WindowColor;
    inner |= c.Rect == TRect{1, 1, 204, 2} && c.Color == FrameColor;
  }
  EXPECT_TRUE(outer);
  EXPECT_TRUE(inner);
  // The display text is right-aligned in its label; keys are outlined,
  // the display labels are not.
  const TCanvasCall* shown = paint.FindText("14.");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->Rect.Right, 6 + 26 + 159);
  EXPECT_EQ(shown->Font.Color, EditColor);
  bool keyFrame = false, labelFrame = false;
  for (const TCanvasCall& c : paint.Calls) {
    if (c.Kind != TCanvasCall::ckFill || c.Color != FrameColor) continue;
    keyFrame |= c.Rect == TRect{166, 42, 199, 43};
    labelFrame |= c.Rect == TRect{32, 12, 191, 13};
  }
  EXPECT_TRUE(keyFrame);
  EXPECT_FALSE(labelFrame);
  ASSERT_NE(paint.FindText("OK"), nullptr);
  EXPECT_EQ(paint.FindText("#"), nullptr);  // hidden
  Calc->HideForm();
}

TEST_F(CalcTest, LayoutScales) {
  Scale = 1.5f;
  TCalculator big(nullptr);
  EXPECT_EQ(big.Width, 307);
  EXPECT_EQ(big.Height, 397);
  EXPECT_EQ(big.ClearButton->BoundsRect(), Bounds(249, 63, 49, 37));
  EXPECT_EQ(big.DisplayLabel->BoundsRect(), Bounds(39, 9, 238, 25));
  EXPECT_EQ(big.DisplayLabel->Font.Size, ScaleFontSize(11));
  EXPECT_EQ(big.Font.Size, ScaleFontSize(10));
  EXPECT_EQ(big.Button5->Font.Size, big.Font.Size);
}

// ---------------------------------------------------------------- showing

class ShowCalcTest : public CalcTest {
 protected:
  void SetUp() override {
    CalcTest::SetUp();
    Host = std::make_unique<TForm>(nullptr);
    Host->SetBounds(100, 100, 1000, 500);
    Host->ShowForm();
  }
  void TearDown() override {
    Host.reset();
    Headless->ModalHandler = nullptr;
    CalcTest::TearDown();
  }
  // Answers the next calculator with keys (characters; "\r" is Enter,
  // "\x1b" Escape); notes where it opened and what it showed first.
  void Answer(const std::string& keys) {
    Headless->ModalHandler = [this, keys](THeadlessWindow& w) {
      auto* calc = dynamic_cast<TCalculator*>(w.Events());
      EXPECT_NE(calc, nullptr);
      if (!calc) return false;
      Opened = w.WindowBounds;
      FirstShown = calc->DisplayLabel->Caption();
      HashShown = calc->HashButton->Visible;
      for (char c : keys) {
        if (c == '\r' || c == '\x1b') {
          uint16_t k = c == '\r' ? VK_RETURN : VK_ESCAPE;
          calc->WindowKeyDown(k, 0);
        } else {
          std::string ch(1, c);
          calc->WindowKeyPress(ch);
        }
      }
      return true;
    };
  }
  XEdit* MakeEdit(TWinControl* parent, int left, int top) {
    auto* edit = new XEdit(Host.get(), parent, left, top);
    edit->Min = -1000;
    edit->Max = 1000;
    return edit;
  }

  std::unique_ptr<TForm> Host;
  TRect Opened;
  std::string FirstShown;
  bool HashShown = false;
};

TEST_F(ShowCalcTest, OpensAtTheControlsTopRightAndWritesTheEditBack) {
  XEdit* edit = MakeEdit(Host.get(), 20, 30);
  edit->SetText("12");
  Answer("*2+1\r\r");
  EXPECT_EQ(ShowCalculatorOn(edit), mrOk);
  EXPECT_EQ(Opened, Bounds(100 + 20 + 68 - 1, 100 + 30 - 1, 205, 265));
  EXPECT_EQ(FirstShown, "12.");
  EXPECT_TRUE(HashShown);
  EXPECT_DOUBLE_EQ(edit->GetValue(false), 25);
  EXPECT_EQ(edit->SelLength, int(edit->Text().size()));
  EXPECT_TRUE(edit->Focused());
  // Cancel leaves the text but still selects and focuses it.
  Answer("+100\x1b\x1b");
  EXPECT_EQ(ShowCalculatorOn(edit), mrCancel);
  EXPECT_DOUBLE_EQ(edit->GetValue(false), 25);
  // The edit's own clamping applies on the way back; Alt+C in the edit
  // opens the calculator.
  Answer("*1000\r\r");
  uint16_t key = 'C';
  edit->KeyDown(key, ssAlt);
  EXPECT_EQ(key, 0);
  EXPECT_DOUBLE_EQ(edit->GetValue(false), 1000);
}

TEST_F(ShowCalcTest, HexadecimalEditStartsFromItsValue) {
  XEdit* edit = MakeEdit(Host.get(), 20, 30);
  edit->Hex = true;
  edit->Kind = IntegerInteger;
  edit->SetText("$1F");
  Answer("+1\r\r");
  ShowCalculatorOn(edit);
  EXPECT_EQ(FirstShown, "31.");
  EXPECT_EQ(edit->GetValue(false), 32);
  edit->SetText("$XYZ");
  Answer("\x1b");
  ShowCalculatorOn(edit);
  EXPECT_EQ(FirstShown, "0.");
}

TEST_F(ShowCalcTest, RoundsTheResultToTheChosenDigits) {
  XEdit* edit = MakeEdit(Host.get(), 20, 30);
  edit->SetText("2");
  Answer("f2/3\r\r");
  ShowCalculatorOn(edit);
  EXPECT_DOUBLE_EQ(edit->GetValue(false), 0.67);
  // A result that is no finite number is not written back.
  edit->SetText("2");
  Answer("c10000000000*=*=*=*=*=*=*=*=*=*=\r");
  EXPECT_EQ(ShowCalculatorOn(edit), mrOk);
  EXPECT_EQ(edit->Text(), "2");
}

TEST_F(ShowCalcTest, ValueDisplayHandsTheResultToItsBinder) {
  auto* binder = new TTestSliderBinder(Host.get());
  auto* text = new XText(binder, Host.get(), 300, 200);
  text->Min = 0;
  text->Max = 127;
  text->Kind = IntegerInteger;
  text->SetValue(64);
  binder->Value = 64;
  Answer("+0.6\r\r");
  // A click on the display opens it (the painted controls' request).
  text->UseCalculatorClick();
  Host->WindowMouseDown(TMouseButton::mbLeft, 0, 305, 205);
  Host->WindowMouseUp(TMouseButton::mbLeft, 0, 305, 205);
  EXPECT_EQ(FirstShown, "64.");
  EXPECT_EQ(Opened.Left, 100 + 300 + text->Width - 1);
  EXPECT_EQ(binder->Value, 65);  // whole kinds round
  EXPECT_EQ(binder->Pushes, 1);
  EXPECT_EQ(text->Caption, "65");
  EXPECT_FALSE(text->Focused());
  // Clamped to the slider's range.
  Answer("*10\r\r");
  ShowCalculatorOn(text);
  EXPECT_EQ(binder->Value, 127);
}

TEST_F(ShowCalcTest, StaysOnScreenAndFollowsTheScroll) {
  // Near the bottom-right corner of the 1280 x 1024 desktop.
  Host->SetBounds(1000, 900, 270, 100);
  Host->ShowForm();
  XEdit* edit = MakeEdit(Host.get(), 180, 40);
  Answer("\x1b");
  ShowCalculatorOn(edit);
  EXPECT_EQ(Opened, Bounds(1280 - 205, 1024 - 265, 205, 265));
  // In a page scrolled sideways by 50 with its bar showing.
  Host->SetBounds(100, 100, 1000, 500);
  auto* page = new TScrolledPanel(Host.get());
  page->SetParent(Host.get());
  page->SetBounds(10, 20, 800, 400);
  XEdit* inPage = MakeEdit(page, 300, 40);
  Answer("\x1b");
  ShowCalculatorOn(inPage);
  EXPECT_EQ(Opened.Left, 100 + 10 + 300 + 68 - 1 - 50);
  EXPECT_EQ(Opened.Top, 100 + 20 + 40 - 1);
  page->BarHeight = 0;
  Answer("\x1b");
  ShowCalculatorOn(inPage);
  EXPECT_EQ(Opened.Left, 100 + 10 + 300 + 68 - 1);
}

TEST_F(ShowCalcTest, OtherEditsGetTheShortestDecimalText) {
  auto* edit = new TEdit(Host.get());
  edit->SetParent(Host.get());
  edit->SetBounds(10, 10, 60, 14);
  edit->SetText(" 1.25 ");
  Answer("/4\r\r");
  ShowCalculator(static_cast<TControl*>(edit));
  EXPECT_EQ(FirstShown, "1.25");
  EXPECT_EQ(edit->Text(), "0.3125");
  int tidied = 0;
  Answer("*2\r\r");
  ShowCalculatorOnEdit(edit, false, [&] { tidied++; });
  EXPECT_EQ(edit->Text(), "0.625");
  EXPECT_EQ(tidied, 1);
  // A hexadecimal edit is read and written in hexadecimal.
  edit->SetText("$1F");
  Answer("+1.9\r\r");
  ShowCalculatorOnEdit(edit, true);
  EXPECT_EQ(FirstShown, "31.");
  EXPECT_EQ(edit->Text(), "20");
}

TEST_F(ShowCalcTest, RangeEditGetsItsNormalizedResult) {
  auto* range = new XRandomEdit(Host.get(), Host.get(), 40, 60);
  range->Kind = IntegerInteger;
  range->LimitMin = 0;
  range->LimitMax = 100;
  range->SetText("40");
  Answer("*2.6\r\r");
  range->DblClick();  // the range edit's own request
  EXPECT_EQ(FirstShown, "40.");
  EXPECT_EQ(range->Text(), "100");  // 104 clamped to the limit
  EXPECT_TRUE(range->Focused());
  range->SetText("12");
  Answer("/8\r\r");
  ShowCalculatorOn(range);
  EXPECT_EQ(range->Text(), "2");  // 1.5 rounded half to even
  range->HexMode = true;
  range->SetText("$1F");
  Answer("+1\r\r");
  ShowCalculatorOn(range);
  EXPECT_EQ(FirstShown, "31.");
  EXPECT_EQ(range->Text(), "$20");
}

// The result is held to the range edit's limits before it becomes text (a
// result past 32 bits goes to the nearest limit), a hexadecimal edit keeps
// its "$", and a Single kind gets the shortest text that reads back to the
// same Single.
TEST_F(ShowCalcTest, RangeEditWriteBackIsHeldAndShortest) {
  struct TCase {
    TParamKind Kind;
    bool Hex;
    double Min, Max;
    const char* Start;
    const char* Keys;
    const char* Text;
  } const cases[] = {
      {IntegerInteger, true, 0, 127, "$7F", "*100000000\r\r", "$7F"},
      {IntegerInteger, true, -128, 127, "$7F", "*100000000P\r\r", "-$80"},
      {IntegerInteger, false, 0, 127, "100", "*100000000\r\r", "127"},
      {IntegerInteger, false, -5, 5, "100", "*100000000P\r\r", "-5"},
      {SingleSingle, false, -10, 10, "0", "0.1\r", "0.1"},
      {SingleSingle, false, -10, 10, "0", "0.333333\r", "0.333333"},
      {SingleSingle, false, -10, 10, "1", "/3\r\r", "0.3333333"},
      {SingleInteger, false, -10, 10, "2", "/10\r\r", "0.2"},
  };
  for (const TCase& c : cases) {
    auto* range = new XRandomEdit(Host.get(), Host.get(), 40, 60);
    range->Kind = c.Kind;
    range->HexMode = c.Hex;
    range->LimitMin = c.Min;
    range->LimitMax = c.Max;
    range->SetText(c.Start);
    Answer(c.Keys);
    ShowCalculatorOn(range);
    EXPECT_EQ(range->Text(), c.Text) << c.Start << " " << c.Keys;
    delete range;
  }
}

TEST_F(ShowCalcTest, RefusedModalLoopWritesNothing) {
  XEdit* edit = MakeEdit(Host.get(), 20, 30);
  edit->SetText("3");
  Headless->ModalHandler = nullptr;  // nobody answers: Cancel
  EXPECT_EQ(ShowCalculatorOn(edit), mrCancel);
  EXPECT_EQ(edit->Text(), "3");
}

}  // namespace
