// The randomizer's range edits (XRandomEdit) and the random generator that
// randomizing draws from.
//
// With [Editor] Randomizer on, every combo and slider binder has a pair of
// range edits on its page's randomizer panel (MinEdit, MaxEdit) and every
// button binder a marker button.  The ranges live in the bound record's
// randomizer range list, one "key=lower/upper" line per parameter (a
// button's line is "key=1"); the binders' LoadRandom and ApplyRandom move
// them between the list and the edits and draw values (ParamBinders.h).
//
// Range edit typing: digits, Backspace, Enter, Ctrl+A/C/V always; "-" when
// RangeMin or LimitMin is negative; "." for the Single kinds (one only);
// "$", "*" and A-F, a-f for every kind but SingleSingle.  "$" or "*"
// toggles a leading "$", "-" a leading "-".  Ctrl+Tab or Ctrl+Enter (or
// the same keys with the form's external modifier) fill in the default
// bound (RangeMax for the upper edit, RangeMin for the lower one).  Alt+C
// and a double click open the calculator.  Finishing an edit (Enter,
// leaving it) normalizes the text: decimal or "$" hexadecimal, integer
// kinds rounded to whole (ties to even), clamped to LimitMin..LimitMax.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Controls.h"
#include "toolkit/ParamTypes.h"

class IInterfaceForm;

class XRandomEdit : public TEdit {
 public:
  // No border, no auto size, WindowColor, EditFont / EditFontSize /
  // EditFontStyle in EditColor, EditWidth x EditHeight, empty text.
  explicit XRandomEdit(TComponent* owner);
  XRandomEdit(TComponent* owner, TWinControl* parent, int left, int top);

  bool HexMode = false;  // integers written with a "$" prefix
  bool IsMax = false;    // the upper edit of the pair
  TParamKind Kind = SingleSingle;
  double RangeMin = 0, RangeMax = 0;  // the bounds that the fill-in keys write
  double LimitMin = 0, LimitMax = 0;  // clamping limits
  IInterfaceForm* Form = nullptr;
  TControl* NextControl = nullptr;  // focus moves to the tab stop after it

  // Parses and tidies the text (see the unit's header); throws
  // EConvertError when it is no number.  Unless keepOutside the value is
  // clamped to LimitMin..LimitMax and the text rewritten from it.
  float Normalize(bool keepOutside);
  // v held to LimitMin..LimitMax.
  double Clamped(double v) const;
  // The text this edit writes for v: in HexMode "$" (after the sign) and
  // the hexadecimal digits of v truncated and held to 32 bits; for the
  // Single kinds the shortest decimal text that reads back to the same
  // Single; else the shortest decimal text of v.
  std::string ValueText(double v) const;
  // Normalize(false); a text that cannot be converted is cleared and the
  // conversion error passed on.
  void FinishEditing();

  void KeyPress(std::string& character) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyUp(uint16_t& key, TShiftState shift) override;
  void PasteFromClipboard() override;
  void DblClick() override;
  void DoExit() override;

 private:
  bool CharAllowed(char c) const;
  bool PasteCharAllowed(char c) const;
  bool SingleKind() const { return Kind == SingleSingle || Kind == SingleInteger; }
  void ToggleLead(char lead, const std::string& text);
  void ToggleMinus(const std::string& text);
  void FillIn(bool moveFocus);
  // FinishEditing for key and focus events: a conversion error is shown in
  // an error box (posted) instead of passing on; false then.
  bool FinishEditingReported();
};

// The process's general random generator (seeded from the clock at start-up).
// RandomInt(n): uniform 0..n-1 (0 for n < 1); RandomReal: uniform [0, 1).
int32_t RandomInt(int32_t n);
double RandomReal();
// Restarts the generator from a seed (tests, reproducible randomizing).
void SeedRandom(uint32_t seed);
