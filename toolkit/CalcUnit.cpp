/*
 * A calculator form whose label keys and keyboard feed the same character commands into KeyPress.
 * Digits build the Entry text. Memory commands wait for a register digit through PendingKey.
 * Operators go to Operator, which keeps a string of pending operators (newest first) and a value
 * stack Stack[1..Depth], applying stacked operations by precedence class. RunCalculator places the
 * form beside a control, seeds X from the control's text, shows it modally and passes a rounded,
 * finite result to the target's write-back callback. The ten CalcMemory registers live at file
 * level, so they persist between calculator runs.
 */
#include "toolkit/CalcUnit.h"

#include <cctype>
#include <cmath>
#include <memory>

#include "common/CommonUnit.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/RandomEdit.h"

// Registers are indexed by a digit key 0..9; any nonzero register shows M in the status label.
double CalcMemory[10] = {};

namespace {

// Precedence class of an operator; -1 for any other character.
int OperatorClass(char op) {
  // A lower class binds tighter. Operator applies a stacked operator while the new class is at
  // least the stacked one's, so a '+' applies a pending '*' but a '*' waits on a pending '+'. Only
  // ')' and '=' (class 4) get past a '(' (class 3); class 0 acts at once on X.
  switch (op) {
    case '#':
    case '%':
    case 'K':
    case 'X':
      return 0;
    case '*':
    case '/':
      return 1;
    case '+':
    case '-':
      return 2;
    case '(':
      return 3;
    case ')':
    case '=':
      return 4;
    default:
      return -1;
  }
}

// A decimal real, 0 when the text is no number.
double DecimalOrZero(const std::string& text) {
  double v = 0;
  return TryStrToFloat(text, v) ? v : 0;
}

// The start value of a control's text: hexadecimal (HexToInt) or decimal,
// 0 when it is no number.
double StartValue(const std::string& text, bool hex) {
  const std::string t = Trim(text);
  if (!hex) return DecimalOrZero(t);
  try {
    // HexToInt throws EConvertError on text that is not hexadecimal; the catch turns that into 0.
    return HexToInt(t);
  } catch (const EConvertError&) {
    return 0;
  }
}

TFontSpec CalcFont(int size, uint32_t style, TColor color) { return TFontSpec{::Font, size, style, color}; }

// Sizes of the form resource at scale 1.  The fonts are given in pixels
// there (13 bold for the form, 15 for the display); these are their point
// sizes at 96 dpi.
constexpr int FormWidth = 205;
constexpr int FormHeight = 265;
constexpr int FormFontSize = 10;
constexpr int DisplayFontSize = 11;
constexpr int KeyWidth = 33;
constexpr int KeyHeight = 25;

}  // namespace

// ---------------------------------------------------------------- interposers

void TCalcPanel::Paint(TCanvas& canvas) {
  canvas.BrushColor = WindowColor;
  canvas.PenColor = FrameColor;
  canvas.Rectangle(TRect{0, 0, Width, Height});
}

void TCalcLabel::Paint(TCanvas& canvas) {
  TLabel::Paint(canvas);
  // Keys start at top 42 and the display labels sit at top 6 in their panel, so only keys get the
  // one-pixel frame.
  if (Top >= 32) {
    canvas.PenColor = FrameColor;
    canvas.FrameRect(TRect{0, 0, Width, Height});
  }
}

// ---------------------------------------------------------------- creation

TCalcLabel* TCalculator::MakeKey(const std::string& caption, int left, int top, int width, int height) {
  auto* key = new TCalcLabel(this);
  key->SetParent(this);
  key->AutoSize = false;
  key->Alignment = TAlignment::taCenter;
  key->Layout = TTextLayout::tlCenter;
  key->SetBounds(left, top, width, height);
  key->SetCaption(caption);
  // A key acts on the button press through ButtonClick; the release only redraws it as not
  // pressed.
  key->OnMouseDown = [this](TControl* s, TMouseButton b, TShiftState, int, int) { ButtonClick(s, b); };
  key->OnMouseUp = [this](TControl* s, TMouseButton b, TShiftState, int, int) { ButtonUp(s, b); };
  return key;
}

TCalculator::TCalculator(TComponent* owner) : TForm(owner) {
  SetCaption("Calculator");
  SetBorderStyle(TBorderStyle::bsNone);
  // KeyPreview makes the form's KeyPress and KeyDown see typed keys before any focused control
  // does.
  KeyPreview = true;
  Color = WindowColor;
  Font = CalcFont(FormFontSize, fsBold, FontColor);
  SetBounds(Left, Top, FormWidth, FormHeight);

  DisplayPanel = new TCalcPanel(this);
  DisplayPanel->SetParent(this);
  DisplayPanel->SetBounds(6, 6, 193, 29);
  DisplayPanel->Color = WindowColor;
  // Builds the two transparent labels inside the display panel: the right-aligned number and the
  // left-aligned status flags.
  auto displayText = [this](int left, int width, TAlignment alignment) {
    auto* label = new TCalcLabel(this);
    label->SetParent(DisplayPanel);
    label->AutoSize = false;
    label->Transparent = true;
    label->Alignment = alignment;
    label->Font = CalcFont(DisplayFontSize, 0, EditColor);
    label->SetBounds(left, 6, width, 17);
    return label;
  };
  DisplayLabel = displayText(26, 159, TAlignment::taRightJustify);
  StatusLabel = displayText(6, 21, TAlignment::taLeftJustify);

  // The decimal key's caption is the locale separator, so that CaptionKey and DigitKey recognise
  // it.
  const std::string separator(1, NumberFormat.DecimalSeparator);
  struct TKeyRow {
    TCalcLabel** Field;
    const char* Caption;  // nullptr: the decimal separator
    int Left, Top, Width, Height;
  };
  // The grid has columns 40 pixels apart and rows 32 apart; '=' is 57 high and covers two rows.
  const TKeyRow keys[] = {
      {&PercentButton, "%", 6, 42, KeyWidth, KeyHeight},
      {&ReverseButton, "1/x", 46, 42, KeyWidth, KeyHeight},
      {&RootButton, "SQR", 86, 42, KeyWidth, KeyHeight},
      {&BackButton, "<", 126, 42, KeyWidth, KeyHeight},
      {&ClearButton, "C", 166, 42, KeyWidth, KeyHeight},
      {&ClmButton, "CM", 6, 74, KeyWidth, KeyHeight},
      {&LeftBracketButton, "(", 46, 74, KeyWidth, KeyHeight},
      {&RightBracketButton, ")", 86, 74, KeyWidth, KeyHeight},
      {&DivButton, "/", 126, 74, KeyWidth, KeyHeight},
      {&MulButton, "*", 166, 74, KeyWidth, KeyHeight},
      {&StoButton, "M", 6, 106, KeyWidth, KeyHeight},
      {&Button7, "7", 46, 106, KeyWidth, KeyHeight},
      {&Button8, "8", 86, 106, KeyWidth, KeyHeight},
      {&Button9, "9", 126, 106, KeyWidth, KeyHeight},
      {&SubButton, "-", 166, 106, KeyWidth, KeyHeight},
      {&RclButton, "RM", 6, 138, KeyWidth, KeyHeight},
      {&Button4, "4", 46, 138, KeyWidth, KeyHeight},
      {&Button5, "5", 86, 138, KeyWidth, KeyHeight},
      {&Button6, "6", 126, 138, KeyWidth, KeyHeight},
      {&AddButton, "+", 166, 138, KeyWidth, KeyHeight},
      {&StoAddButton, "M+", 6, 170, KeyWidth, KeyHeight},
      {&Button1, "1", 46, 170, KeyWidth, KeyHeight},
      {&Button2, "2", 86, 170, KeyWidth, KeyHeight},
      {&Button3, "3", 126, 170, KeyWidth, KeyHeight},
      {&EqualButton, "=", 166, 170, KeyWidth, 57},
      {&StoSubButton, "M-", 6, 202, KeyWidth, KeyHeight},
      {&Button0, "0", 46, 202, KeyWidth, KeyHeight},
      {&CommaButton, nullptr, 86, 202, KeyWidth, KeyHeight},
      {&SignButton, "+/-", 126, 202, KeyWidth, KeyHeight},
      {&HashButton, "#", 6, 234, KeyWidth, KeyHeight},
      {&CancelButton, "Cancel", 46, 234, 73, KeyHeight},
      {&OKButton, "OK", 126, 234, 73, KeyHeight},
  };
  for (const TKeyRow& k : keys) {
    *k.Field = MakeKey(k.Caption ? k.Caption : separator, k.Left, k.Top, k.Width, k.Height);
    Keys.push_back(*k.Field);
  }
  // Hidden until RunCalculator shows it; the '#' operator does nothing while the key is hidden.
  HashButton->Visible = false;
  // OK and Cancel replace the handlers MakeKey gave them, so their captions never reach
  // CaptionKey.
  OKButton->OnMouseDown = [this](TControl* s, TMouseButton, TShiftState, int, int) { OKButtonDown(s); };
  OKButton->OnMouseUp = [this](TControl* s, TMouseButton, TShiftState, int, int) { OKButtonUp(s); };
  OKButton->OnClick = [this](TComponent*) { OKClick(); };
  CancelButton->OnMouseDown = [this](TControl* s, TMouseButton b, TShiftState, int, int) { ButtonDown(s, b); };
  // Cancel's release goes through OKButtonUp, which also releases whichever key is still drawn
  // pressed.
  CancelButton->OnMouseUp = [this](TControl* s, TMouseButton, TShiftState, int, int) { OKButtonUp(s); };
  CancelButton->OnClick = [this](TComponent*) { CancelClick(); };

  // Scaling runs once, on the unscaled resource sizes; calling it again would scale them twice.
  ScaleLayout();
  Clear();
  // Results are rounded to 7 decimals until an 'F' command followed by a digit changes this.
  Digits = 7;
}

// Sizes through ScaleSize, fonts through ScaleFontSize; the keys take the
// form's font ("SQR" and "<" included, in FontColor).
void TCalculator::ScaleLayout() {
  SetBounds(Left, Top, ScaleSize(Width), ScaleSize(Height));
  Font.Size = ScaleFontSize(Font.Size);
  for (TCalcLabel* label : {DisplayLabel, StatusLabel}) label->Font.Size = ScaleFontSize(label->Font.Size);
  auto scale = [](TControl* c) {
    c->SetBounds(ScaleSize(c->Left), ScaleSize(c->Top), ScaleSize(c->Width), ScaleSize(c->Height));
  };
  // The form's own controls include the display panel and the keys; the panel's labels are scaled
  // separately on the next line.
  for (TControl* c : Controls()) scale(c);
  for (TControl* c : DisplayPanel->Controls()) scale(c);
  // Keys copy the already scaled form font, so their font size follows the form's.
  for (TCalcLabel* key : Keys) {
    key->Font = Font;
    key->Color = Color;
  }
}

// ---------------------------------------------------------------- state

void TCalculator::Clear() {
  Entry.clear();
  Operators.clear();
  PendingKey = 0;
  Depth = 0;
  SetX(0);
  LastOperator = '=';
  UpdateDisplay();
}

void TCalculator::ShowStatus(const std::string& text) {
  // Clear runs first so the message replaces all state; the next UpdateDisplay overwrites the
  // message.
  Clear();
  DisplayLabel->SetCaption(text);
}

// Every command except 'F' is completed at once: the digit of DefaultRegister is fed back into
// KeyPress, which now routes it to PendingDigit. So M, RM, M+, M- and CM act on that register. 'F'
// instead waits for a typed digit.
void TCalculator::SetPending(char key) {
  PendingKey = key;
  UpdateDisplay();
  if (key != 'F') {
    char digit = char('0' + DefaultRegister);
    KeyPress(digit);
  }
}

double TCalculator::RoundValue(double value) const {
  // With Digits at 7 the unit is 1e-7, so 0.123456789 is 1234567.89 units, which rounds to
  // 1234568, giving 0.1234568.
  const double unit = std::pow(10.0, -double(Digits));
  const double units = value / unit;
  // The largest magnitude a 64-bit integer holds (NaN fails as well).
  if (!(std::fabs(units) < 9223372036854775807.0)) return value;
  return std::nearbyint(units) * unit;
}

void TCalculator::TakeEntry() {
  // An empty Entry means X already holds the current value.
  if (Entry.empty()) return;
  SetX(DecimalOrZero(Entry));
  Entry.clear();
}

void TCalculator::Push(double value) {
  // Once Depth reaches MaxDepth, the value is not stored.
  if (Depth >= MaxDepth) return;
  // Stack[1] is the top; older values move one slot up to make room.
  for (int i = Depth; i >= 1; i--) Stack[i + 1] = Stack[i];
  Stack[1] = value;
  Depth++;
}

void TCalculator::Pop() {
  // Operator calls this only when Depth is above 0.
  for (int i = 1; i < Depth; i++) Stack[i] = Stack[i + 1];
  Depth--;
}

// ---------------------------------------------------------------- display

void TCalculator::UpdateDisplay() {
  const char sep = NumberFormat.DecimalSeparator;
  std::string text;
  if (!Entry.empty()) {
    // Typed zeros without a separator collapse: "000" becomes "" and "-00" becomes "-", shown as 0
    // and -0.
    if (DecimalOrZero(Entry) == 0 && Entry.find(sep) == std::string::npos) Entry = Entry[0] == '-' ? "-" : "";
    if (Entry.empty()) {
      text = "0";
    } else if (Entry == "-") {
      text = "-0";
    } else {
      text = Entry;
      const std::size_t lead = text[0] == '-' ? 1 : 0;
      // A leading separator gets a zero in front: ".5" becomes "0.5" and "-.5" becomes "-0.5".
      if (lead < text.size() && text[lead] == sep) text.insert(lead, "0");
    }
    // Entry is replaced by the normalised text, so the next digits extend the normalised form.
    Entry = text;
  } else {
    text = FloatToStr(RoundValue(X()));
  }
  // The exponent: "E-" becomes " -", "E+" two spaces.
  std::size_t exponent = text.find('E');
  if (exponent != std::string::npos) {
    text[exponent] = ' ';
    if (exponent + 1 < text.size() && text[exponent + 1] == '+') text[exponent + 1] = ' ';
  }
  // A separator is always shown, so 12 is displayed as "12.".
  if (text.find(sep) == std::string::npos) {
    if (exponent != std::string::npos)
      text.insert(exponent, 1, sep);
    else
      text += sep;
  }
  // Only the newest pending operator is shown after the number.
  if (!Operators.empty()) {
    text += ' ';
    text += Operators[0];
  }
  DisplayLabel->SetCaption(text);

  std::string status;
  // The status shows '?' while a command waits for its digit, '(' while a bracket is open, and 'M'
  // when any register is nonzero.
  if (PendingKey) status += '?';
  if (Operators.find('(') != std::string::npos) status += '(';
  for (double m : CalcMemory)
    if (m != 0) {
      status += 'M';
      break;
    }
  StatusLabel->SetCaption(status);
}

void TCalculator::CopyDisplay() { Platform().SetClipboardText(DisplayLabel->Caption()); }

void TCalculator::PasteValue() {
  std::string text;
  // A clipboard read that fails is treated as empty text, which gives 0.
  if (!Platform().GetClipboardText(text)) text.clear();
  SetX(DecimalOrZero(text));
  Entry.clear();
  UpdateDisplay();
}

// ---------------------------------------------------------------- keys

TCalcLabel* TCalculator::FindKey(const std::string& caption) const {
  for (TCalcLabel* key : Keys)
    if (key->Caption() == caption) return key;
  return nullptr;
}

void TCalculator::DrawPressed(TCalcLabel* key, bool pressed) {
  if (!key) return;
  // A key that is not pressed takes its parent's colour, or the form's colour when it has no
  // parent.
  key->Color = pressed ? EditColor : (key->Parent() ? key->Parent()->Color : Color);
  key->Font.Color = pressed ? WindowColor : FontColor;
  key->Invalidate();
}

void TCalculator::PressKey(const std::string& caption) {
  DrawPressed(PressedKey, false);
  PressedKey = nullptr;
  // While CloseOnOK is set, no key is highlighted.
  if (CloseOnOK) return;
  PressedKey = FindKey(caption);
  DrawPressed(PressedKey, true);
}

// Maps a key caption to the character KeyPress expects. '<' becomes backspace, and named captions
// become the letters KeyPress handles. Captions such as OK or Cancel map to 0 and are ignored.
char TCalculator::CaptionKey(const std::string& caption) {
  if (caption.size() == 1) {
    const char c = caption[0];
    if (std::isdigit(static_cast<unsigned char>(c)) || c == NumberFormat.DecimalSeparator) return c;
    static const std::string plain = ".,+-*/()=%#CM";
    return plain.find(c) != std::string::npos ? c : (c == '<' ? '\b' : 0);
  }
  static const struct {
    const char* Caption;
    char Key;
  } named[] = {{"1/x", 'X'}, {"SQR", 'K'}, {"CM", 'B'}, {"RM", 'R'}, {"M+", 'D'}, {"M-", 'O'}, {"+/-", 'P'}};
  for (const auto& n : named)
    if (caption == n.Caption) return n.Key;
  return 0;
}

void TCalculator::DigitKey(char key) {
  const char sep = NumberFormat.DecimalSeparator;
  // Either ',' or '.' stands for the locale separator.
  if (key == ',' || key == '.') key = sep;
  PressKey(std::string(1, key));
  // Entry stops growing at MaxEntry characters, and a second separator is ignored.
  if (Entry.size() < MaxEntry && !(key == sep && Entry.find(sep) != std::string::npos)) {
    // A lone "0" or "-0", as left by backspace or the sign key, is replaced rather than extended:
    // "0" followed by 5 gives "5".
    if (Entry == "0")
      Entry.clear();
    else if (Entry == "-0")
      Entry = "-";
    Entry += key;
  }
  UpdateDisplay();
}

// Any key completes or cancels the waiting command; the key is consumed even when it is not a
// digit. TakeEntry first makes the typed number the one stored.
void TCalculator::PendingDigit(char& key) {
  if (key >= '0' && key <= '9') {
    const int d = key - '0';
    TakeEntry();
    switch (PendingKey) {
      case 'B':
        CalcMemory[d] = 0;
        break;
      case 'D':
        CalcMemory[d] += X();
        break;
      case 'F':
        Digits = uint8_t(d);
        break;
      case 'M':
        CalcMemory[d] = X();
        break;
      case 'O':
        CalcMemory[d] -= X();
        break;
      case 'R':
        SetX(CalcMemory[d]);
        break;
      case 'S':
        DefaultRegister = uint8_t(d);
        break;
      default:
        break;
    }
  }
  PendingKey = 0;
  key = 0;
  UpdateDisplay();
}

// While a command waits for a register digit, every key goes to PendingDigit.
void TCalculator::KeyPress(char& key) {
  if (PendingKey) {
    PendingDigit(key);
    return;
  }
  // Upper-casing lets letter commands work in either case.
  const char k = char(std::toupper(static_cast<unsigned char>(key)));
  switch (k) {
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
    case ',':
    case '.':
      DigitKey(k);
      break;
    case '\b':
      PressKey("<");
      // Backspace on a one-character entry leaves "0", which the next digit replaces.
      if (!Entry.empty()) Entry.pop_back();
      if (Entry.empty()) Entry = "0";
      UpdateDisplay();
      break;
    case '#':
    case '%':
    case '*':
    case '+':
    case '-':
    case '/':
      PressKey(std::string(1, k));
      Operator(k);
      break;
    case '(':
    case '[':
    case '{':
      PressKey("(");
      Operator('(');
      break;
    case ')':
    case ']':
    case '}':
      PressKey(")");
      Operator(')');
      break;
    case '=':
      // Records whether '=' came with no operator pending; PressKey and OKClick read this flag.
      CloseOnOK = Operators.empty();
      PressKey("=");
      Operator('=');
      break;
    case 'C':
      Clear();
      PressKey("C");
      break;
    case 'K':
      PressKey("SQR");
      Operator('K');
      break;
    case 'X':
      PressKey("1/x");
      Operator('X');
      break;
    case 'P':
      PressKey("+/-");
      // While a number is being typed, the sign is toggled on the text; otherwise X itself is
      // negated.
      if (Entry.empty())
        SetX(-X());
      else if (Entry[0] == '-')
        Entry.erase(0, 1);
      else
        Entry.insert(0, 1, '-');
      UpdateDisplay();
      break;
    case 'B':
      PressKey("CM");
      SetPending('B');
      break;
    case 'M':
      PressKey("M");
      SetPending('M');
      break;
    case 'R':
      PressKey("RM");
      SetPending('R');
      break;
    case 'D':
      // M+ and M- first evaluate pending operators with '=', so the complete result reaches the
      // register.
      Operator('=');
      PressKey("M+");
      SetPending('D');
      break;
    case 'O':
      Operator('=');
      PressKey("M-");
      SetPending('O');
      break;
    case 'F':
      SetPending('F');
      break;
    case 'S':
      // S does not feed the default register; the next digit typed becomes the new
      // DefaultRegister.
      PendingKey = 'S';
      UpdateDisplay();
      break;
    default:
      // The key keeps its value, so the string overload passes it on to the form.
      return;  // ignored, not consumed
  }
  // Setting key to 0 tells the caller that it was consumed.
  key = 0;
}

void TCalculator::KeyPress(std::string& character) {
  if (character.size() == 1) {
    char key = character[0];
    KeyPress(key);
    // A consumed key is cleared from the string so the form's base handler sees nothing.
    if (key == 0) {
      character.clear();
      return;
    }
  }
  TForm::KeyPress(character);
}

void TCalculator::KeyDown(uint16_t& key, TShiftState shift) {
  // Only Shift, Alt and Ctrl are compared, so other flags in the shift state do not block the
  // shortcuts.
  const TShiftState mods = shift & (ssShift | ssAlt | ssCtrl);
  const uint16_t k = key;
  // The key is consumed unless it reaches the final branch, which restores it for the base form.
  key = 0;
  if (k == VK_RETURN) {
    OKClick();
  } else if (k == VK_ESCAPE) {
    // Escape closes with Cancel only when nothing is typed, pending or waiting; otherwise it
    // clears first.
    if (Entry.empty() && Operators.empty() && !PendingKey) {
      ModalResult = mrCancel;
    } else {
      Clear();
      PressKey("C");
    }
  } else if (k == VK_DELETE || (k == 'Y' && mods == ssCtrl)) {
    Clear();
  } else if ((k == VK_INSERT || k == 'C') && mods == ssCtrl) {
    CopyDisplay();
  } else if ((k == VK_INSERT && mods == ssShift) || (k == 'V' && mods == ssCtrl)) {
    PasteValue();
  } else if (k == 'X' && mods == ssAlt) {
    OKClick();
  } else {
    key = k;
    TForm::KeyDown(key, shift);
  }
}

void TCalculator::KeyUp(uint16_t& key, TShiftState shift) {
  TForm::KeyUp(key, shift);
  // Any key release redraws the highlighted key as not pressed.
  DrawPressed(PressedKey, false);
  PressedKey = nullptr;
}

// ---------------------------------------------------------------- operators

bool TCalculator::ApplyPending(char op) {
  // Stack[1] is the left operand and X the right: for 8 - 3, Stack[1] is 8 and X is 3, and X
  // becomes 5.
  const double s = Stack[1];
  switch (op) {
    case '*':
      SetX(s * X());
      break;
    case '+':
      SetX(s + X());
      break;
    case '-':
      SetX(s - X());
      break;
    case '/':
      // Division by zero clears everything through ShowStatus and returns false, which stops
      // Operator's evaluation loop.
      if (X() == 0) {
        ShowStatus("Division by zero");
        return false;
      }
      SetX(s / X());
      break;
    default:
      break;
  }
  return true;
}

// For 2 + 3 * 4 =: '+' pushes 2 and stacks '+'. '*' (class 1) does not pop '+', so it pushes 3 and
// stacks '*'. '=' applies 3 * 4 = 12 and pops, then 2 + 12 = 14 and pops, leaving X at 14.
void TCalculator::Operator(char op) {
  const int cls = OperatorClass(op);
  if (cls < 0) return;
  if (LastOperator == ')') LastOperator = '=';
  TakeEntry();
  if (cls == 0) {
    switch (op) {
      case '#':
        // Converts X, taken as a note number, to a frequency; this happens only when RunCalculator
        // has shown the '#' key.
        if (HashButton->Visible) SetX(NoteToFrequency(float(X())));
        break;
      case '%':
        SetX(X() / 100);
        break;
      case 'K':
        if (X() < 0) {
          ShowStatus("Invalid argument");
          return;
        }
        SetX(std::sqrt(X()));
        break;
      case 'X':
        if (X() == 0) {
          ShowStatus("Division by zero");
          return;
        }
        SetX(1 / X());
        break;
      default:
        break;
    }
    LastOperator = '=';
    UpdateDisplay();
    return;
  }
  if (op != '(') {
    while (!Operators.empty() && cls >= OperatorClass(Operators[0])) {
      const char pending = Operators[0];
      // A '(' entry has no value on the stack, so only real operators apply and pop.
      if (pending != '(' && Depth > 0) {
        if (!ApplyPending(pending)) return;
        Pop();
      }
      Operators.erase(0, 1);
      // A ')' stops at its matching '(', leaving the operators outside the bracket pending.
      if (pending == '(' && op == ')') break;
    }
  }
  if (op == ')' || op == '=') {
    LastOperator = '=';
    UpdateDisplay();
    return;
  }
  // '(' stores no operand; any other binary operator pushes X as its left operand.
  if (op != '(') Push(X());
  Operators.insert(0, 1, op);
  LastOperator = op;
  UpdateDisplay();
}

// ---------------------------------------------------------------- mouse

void TCalculator::ButtonClick(TControl* sender, TMouseButton button) {
  if (button != TMouseButton::mbLeft) return;
  auto* key = dynamic_cast<TCalcLabel*>(sender);
  if (!key) return;
  // The key is highlighted before its caption is translated; keys with no command stay highlighted
  // until released.
  DrawPressed(key, true);
  char k = CaptionKey(key->Caption());
  if (k) KeyPress(k);
}

void TCalculator::ButtonDown(TControl* sender, TMouseButton button) {
  if (button == TMouseButton::mbLeft) DrawPressed(dynamic_cast<TCalcLabel*>(sender), true);
}

void TCalculator::ButtonUp(TControl* sender, TMouseButton button) {
  if (button == TMouseButton::mbLeft) DrawPressed(dynamic_cast<TCalcLabel*>(sender), false);
}

void TCalculator::OKButtonDown(TControl* sender) {
  DrawPressed(dynamic_cast<TCalcLabel*>(sender), true);
  // Pressing OK evaluates with '=' on the button press; CloseOnOK records whether anything was
  // pending before that.
  CloseOnOK = Operators.empty();
  char k = '=';
  KeyPress(k);
}

void TCalculator::OKButtonUp(TControl* sender) {
  DrawPressed(PressedKey, false);
  PressedKey = nullptr;
  DrawPressed(dynamic_cast<TCalcLabel*>(sender), false);
}

void TCalculator::OKClick() {
  const bool pending = !Operators.empty();
  char k = '=';
  KeyPress(k);
  // With operators pending, '=' evaluates them and the form stays open, unless CloseOnOK was set
  // by an earlier '=' or OK press with none pending.
  if (!pending || CloseOnOK) ModalResult = mrOk;
}

void TCalculator::CancelClick() {
  // Cancel closes only when no operators are pending; otherwise it only clears the calculation.
  if (Operators.empty()) {
    ModalResult = mrCancel;
    return;
  }
  Clear();
  PressKey("C");
}

// ---------------------------------------------------------------- form

void TCalculator::Paint(TCanvas& canvas) {
  const TRect all{0, 0, Width, Height};
  canvas.BrushColor = Color;
  canvas.FillRect(all);
  canvas.PenColor = WindowColor;
  canvas.FrameRect(all);
  canvas.PenColor = FrameColor;
  // The outer edge gets a frame in the window colour, and a second frame in the frame colour sits
  // one pixel inside it.
  canvas.FrameRect(InflateRect(all, -1, -1));
}

void TCalculator::WindowMouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  // A plain left press above the top key row, that is on the display area, drags the borderless
  // window.
  if (button == TMouseButton::mbLeft && !(shift & (ssCtrl | ssShift | ssAlt)) && y < ClearButton->Top) {
    Window().BeginMoveDrag();
    return;
  }
  TForm::WindowMouseDown(button, shift, x, y);
}

void TCalculator::ShowForm() {
  TForm::ShowForm();
  // With no active control, typed keys reach the form's own handlers.
  SetActiveControl(nullptr);
  UpdateDisplay();
}

// ---------------------------------------------------------------- showing

TPoint CalculatorPlace(TControl* control, int width, int height) {
  // The calculator's top-left corner is placed at the control's right edge, one pixel above its
  // top.
  int x = control->Left + control->Width - 1;
  const int y = control->Top - 1;
  TWinControl* parent = control->Parent();
  // The horizontal scroll offset is subtracted only while the parent shows a horizontal scroll
  // bar.
  if (auto* scroll = dynamic_cast<IScrollInfo*>(parent))
    if (scroll->HorzScrollBarHeight() > 0) x -= scroll->HorzScrollPosition();
  // Parent client -> screen: through the parent's place on its form and
  // the form's client origin.
  TPoint origin;
  if (parent) {
    origin = parent->FormOffset();
    if (TForm* form = parent->ParentForm() ? parent->ParentForm() : dynamic_cast<TForm*>(parent)) {
      origin.X += form->Left;
      origin.Y += form->Top;
    }
  }
  TFormBounds bounds;
  bounds.Left = origin.X + x;
  bounds.Top = origin.Y + y;
  bounds.Width = width;
  bounds.Height = height;
  // KeepFormOnScreen may move the bounds; the returned point is the adjusted corner.
  KeepFormOnScreen(bounds);
  return TPoint{bounds.Left, bounds.Top};
}

int RunCalculator(const TCalcTarget& target) {
  // Without a control, nothing is shown and the result is Cancel.
  if (!target.Control) return mrCancel;
  // The form is owned here and freed when this function returns.
  auto calc = std::make_unique<TCalculator>(nullptr);
  const TPoint place = CalculatorPlace(target.Control, calc->Width, calc->Height);
  calc->SetBounds(place.X, place.Y, calc->Width, calc->Height);
  calc->SetX(StartValue(target.StartText, target.Hex));
  calc->HashButton->Show();
  calc->UpdateDisplay();
  const int result = calc->ShowModal();
  // An overflow (Inf) or an undefined result (NaN) would reach a
  // parameter field: it is not written back.
  const double v = calc->RoundValue(calc->X());
  if (result == mrOk && target.WriteBack && std::isfinite(v)) target.WriteBack(v);
  // Whatever the result, focus returns to the edit with its text selected.
  if (target.Edit) {
    target.Edit->SelectAll();
    target.Edit->SetFocus();
  }
  return result;
}

int ShowCalculatorOn(XText* text) {
  // A hexadecimal display is read like a hexadecimal edit.
  return RunCalculator(TCalcTarget{text, text->Caption, text->Hex,
                                   [text](double v) {
                                     // The result is narrowed to float for the text control's
                                     // value.
                                     text->SetValue(float(v));
                                     text->Apply();
                                   },
                                   nullptr});
}

int ShowCalculatorOn(XEdit* edit) {
  return RunCalculator(TCalcTarget{edit, edit->Text(), edit->Hex,
                                   [edit](double v) {
                                     edit->SetValue(v);
                                     edit->Apply();
                                   },
                                   edit});
}

int ShowCalculatorOnEdit(TEdit* edit, bool hex, std::function<void()> afterWrite) {
  // A hexadecimal edit is written back in hexadecimal, as it was read (a
  // result outside 32 bits goes to the nearest end).
  return RunCalculator(TCalcTarget{edit, edit->Text(), hex,
                                   [edit, hex, afterWrite](double v) {
                                     edit->SetText(hex ? IntToHexShort(SaturateTrunc(v)) : FloatToStr(v));
                                     // afterWrite runs only when a result was actually written.
                                     if (afterWrite) afterWrite();
                                   },
                                   edit});
}

int ShowCalculatorOn(XRandomEdit* edit) {
  // The result is held to the edit's limits before it becomes text, then
  // normalised; the text is that of the normalised value.
  return RunCalculator(TCalcTarget{edit, edit->Text(), edit->HexMode,
                                   [edit](double v) {
                                     edit->SetText(edit->ValueText(edit->Clamped(v)));
                                     const float normal = edit->Normalize(false);
                                     // In hex mode the text written before normalisation is kept.
                                     if (!edit->HexMode) edit->SetText(edit->ValueText(normal));
                                   },
                                   edit});
}

void ShowCalculatorForControl(TControl* control) {
  // The specific control classes are tried before TEdit; any other TEdit is treated as a decimal
  // edit, and any other control does nothing.
  if (auto* text = dynamic_cast<XText*>(control))
    ShowCalculatorOn(text);
  else if (auto* edit = dynamic_cast<XEdit*>(control))
    ShowCalculatorOn(edit);
  else if (auto* range = dynamic_cast<XRandomEdit*>(control))
    ShowCalculatorOn(range);
  else if (auto* other = dynamic_cast<TEdit*>(control))
    ShowCalculatorOnEdit(other, false);
}
