// The pop-up calculator: a borderless modal form that opens beside a value
// display (XText) or an edit with the control's value, evaluates typed
// expressions and on OK writes the rounded result back.
//
// Evaluation is an operator-precedence machine with an operand stack:
//   X (= Stack[0]) is the current value, Stack[1..Depth] the operands
//   waiting for an operator, Operators the pending operators, the most
//   recent first.  Classes: "#" "%" "K" "X" act at once on X (0); "*" "/"
//   bind first (1), "+" "-" next (2), "(" stops any reduction (3); ")" and
//   "=" reduce everything down to the matching "(" or to the bottom (4).
//   A binary operator first applies every pending operator whose class is
//   not above its own (so 8-3-2 is (8-3)-2), then pushes X.  At most 16
//   operands are stacked; a further one is not pushed (its operator still
//   is, and finds no operand when it is applied).
//
// Every key, typed or clicked, ends up in KeyPress(char&).  The number being
// typed is Entry (at most 16 characters, "." the decimal separator); it
// becomes X when an operator, a memory key or OK consumes it.  Memory keys
// act on DefaultRegister of the ten process-wide registers CalcMemory;
// "S" and a digit choose that register, "F" and a digit the fraction digits
// of the result (7 at creation).
//
// OK (Enter, Alt+X, the "OK" key) first evaluates with "="; it closes the
// form only when no operator was pending, so with 2+3 pending the first
// Enter shows 5 and the second one closes.  The result is RoundValue(X).
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Controls.h"
#include "toolkit/PaintedControls.h"

class XRandomEdit;

// The memory registers 0..9, shared by every calculator of the process and
// zero at start.
extern double CalcMemory[10];

// The display panel inside the calculator: a rectangle filled with
// WindowColor and outlined in FrameColor over its whole area.
class TCalcPanel : public TPanel {
 public:
  using TPanel::TPanel;
  void Paint(TCanvas& canvas) override;
};

// A label inside the calculator; the keys (top 32 or more) are outlined in
// FrameColor after the normal painting.
class TCalcLabel : public TLabel {
 public:
  using TLabel::TLabel;
  void Paint(TCanvas& canvas) override;
};

class TCalculator : public TForm {
 public:
  // The form of 205 x 265 pixels at scale 1, built and scaled (ScaleSize,
  // ScaleFontSize) in the editor colours; the "#" key starts hidden.
  explicit TCalculator(TComponent* owner);

  TCalcPanel* DisplayPanel = nullptr;
  TCalcLabel* DisplayLabel = nullptr;
  TCalcLabel* StatusLabel = nullptr;
  TCalcLabel *Button0 = nullptr, *Button1 = nullptr, *Button2 = nullptr, *Button3 = nullptr, *Button4 = nullptr,
             *Button5 = nullptr, *Button6 = nullptr, *Button7 = nullptr, *Button8 = nullptr, *Button9 = nullptr;
  TCalcLabel *CommaButton = nullptr, *SignButton = nullptr, *AddButton = nullptr, *SubButton = nullptr,
             *MulButton = nullptr, *DivButton = nullptr, *EqualButton = nullptr, *PercentButton = nullptr,
             *ReverseButton = nullptr, *RootButton = nullptr, *LeftBracketButton = nullptr,
             *RightBracketButton = nullptr, *BackButton = nullptr, *ClearButton = nullptr, *ClmButton = nullptr,
             *RclButton = nullptr, *StoButton = nullptr, *StoAddButton = nullptr, *StoSubButton = nullptr,
             *OKButton = nullptr, *CancelButton = nullptr, *HashButton = nullptr;

  TCalcLabel* PressedKey = nullptr;  // key shown pressed by keyboard feedback
  uint8_t Digits = 7;                // fraction digits of the result
  uint8_t DefaultRegister = 0;       // register of the memory keys
  uint8_t Depth = 0;                 // stacked operands, 0..16
  char LastOperator = '=';
  char PendingKey = 0;    // memory or setup key waiting for a digit
  std::string Entry;      // the number being typed; empty = none
  std::string Operators;  // pending operators, the most recent first
  bool CloseOnOK = false;
  double Stack[17] = {};  // Stack[0] is X

  static constexpr int MaxDepth = 16;
  static constexpr std::size_t MaxEntry = 16;

  double X() const { return Stack[0]; }
  void SetX(double value) { Stack[0] = value; }

  // The calculator's input: digits and ".", ",", the operators, brackets
  // ("[" "{" and "]" "}" alike), Backspace (8) and the letter keys C, K,
  // X, P, B, M, R, D, O, F, S in either case.  A handled key is consumed
  // (set to 0).
  void KeyPress(char& key);
  void KeyPress(std::string& character) override;
  // Enter and Alt+X: OK; Escape: Cancel, or a clear while something is
  // entered or pending; Delete and Ctrl+Y: clear; Ctrl+C and Ctrl+Insert:
  // copy; Ctrl+V and Shift+Insert: paste.  Handled keys are swallowed.
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyUp(uint16_t& key, TShiftState shift) override;

  // Mouse handlers of the keys.
  void ButtonClick(TControl* sender, TMouseButton button);
  void ButtonDown(TControl* sender, TMouseButton button);
  void ButtonUp(TControl* sender, TMouseButton button);
  void OKButtonDown(TControl* sender);
  void OKButtonUp(TControl* sender);
  void OKClick();
  void CancelClick();

  void Operator(char op);
  // Empties Entry, Operators and PendingKey; Depth 0, X 0, LastOperator
  // "="; refreshes.
  void Clear();
  // Clear, then the display shows text (an error message).
  void ShowStatus(const std::string& text);
  // PendingKey := key; unless key is "F", completes at once with the digit
  // of DefaultRegister.
  void SetPending(char key);
  // value rounded to Digits fraction digits (half to even); unchanged when
  // value x 10^Digits does not fit a 64-bit integer.
  double RoundValue(double value) const;
  void UpdateDisplay();
  void CopyDisplay();
  void PasteValue();
  // Keyboard feedback: releases PressedKey; unless CloseOnOK, the first key
  // with that caption is drawn pressed and becomes PressedKey.
  void PressKey(const std::string& caption);

  void Paint(TCanvas& canvas) override;
  // A plain left press above the key rows drags the window (title-bar
  // press); every other press goes to the keys.
  void WindowMouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  // Shown with no active control and a fresh display.
  void ShowForm() override;

  // The key character of a key's caption (0 for "OK", "Cancel").
  static char CaptionKey(const std::string& caption);

 private:
  std::vector<TCalcLabel*> Keys;  // in declaration order of the resource
  TCalcLabel* MakeKey(const std::string& caption, int left, int top, int width, int height);
  void ScaleLayout();
  void DrawPressed(TCalcLabel* key, bool pressed);
  TCalcLabel* FindKey(const std::string& caption) const;
  // X := Entry (0 when it is no number) when an Entry is present, and the
  // Entry emptied.
  void TakeEntry();
  void DigitKey(char key);
  void PendingDigit(char& key);
  bool ApplyPending(char op);  // false after a division by zero
  void Push(double value);
  void Pop();
};

// ---------------------------------------------------------------- showing

// The control a calculator opens for: where it stands, the text it starts
// from, and how the rounded result goes back.
struct TCalcTarget {
  TControl* Control = nullptr;
  std::string StartText;  // trimmed; no number: 0
  bool Hex = false;       // StartText is hexadecimal (HexToInt)
  std::function<void(double result)> WriteBack;
  // An edit: selected and focused after the calculator closed (also on
  // Cancel).
  TEdit* Edit = nullptr;
};

// Screen position of a calculator for control: its top-left corner at the
// control's top-right corner (x = left + width - 1, y = top - 1, less the
// horizontal scroll of an IScrollInfo parent whose bar shows), moved back
// inside the desktop area.
TPoint CalculatorPlace(TControl* control, int width, int height);
// Places, shows modally, writes back on OK, frees.  Returns the modal result.
int RunCalculator(const TCalcTarget& target);
// The value display: SetValue(result) and Apply (hands it to its binder).
int ShowCalculatorOn(XText* text);
// The numeric edit: SetValue(result) and Apply.
int ShowCalculatorOn(XEdit* edit);
// Any other edit gets the result as the shortest decimal text (hex: read
// with HexToInt, written with IntToHexShort of the truncated value, held
// to 32 bits); afterWrite then tidies it.
int ShowCalculatorOnEdit(TEdit* edit, bool hex, std::function<void()> afterWrite = nullptr);
// The range edit: the result held to its limits, as the edit's own text
// (XRandomEdit.ValueText), then normalised.
int ShowCalculatorOn(XRandomEdit* edit);
// ShowCalculator(Control) of the painted controls (PaintedControls.h)
// comes to ShowCalculatorForControl, which picks the form above by the
// control's type; other controls are ignored.
