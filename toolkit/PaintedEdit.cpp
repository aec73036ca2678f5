// The numeric edit.
//
// Text forms read by XEdit::GetValue (after trimming):
//   ""                 0
//   "$1F", "-$1F"      hexadecimal, signed (31, -31); text from a "." on is
//                      ignored; "$" or "-$" alone is 0.  With Hex set a
//                      plain "1F" or "-1F" is read as if it had the "$".
//   "#69", "-#69"      a note number, turned into a value by OnHash, else
//                      by NoteToFrequency (so "#69" is 440); "#" alone is
//                      note 0.
//   "1.5", ".5", "-.5" decimal with "." as separator; for the Single kinds a
//                      lone "-" is 0.
// Anything else throws EConvertError.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/CommonUnit.h"
#include "toolkit/PaintedControls.h"

namespace {

// True only when prefix sits at position 0, because rfind starting from 0 cannot match anywhere
// later.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The two float-typed kinds; only these take "." and "/", and only for them does a lone "-" read
// as 0.
bool IsSingleKind(TParamKind kind) { return kind == SingleSingle || kind == SingleInteger; }

bool IsHexLetter(char c) { return (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Control characters as they arrive in KeyPress: Ctrl+A, Ctrl+C, Ctrl+V, Backspace and Enter.
constexpr char CtrlA = 1, CtrlC = 3, CtrlV = 22, BackSpace = 8, Enter = 13;

// Characters that act on the text and so are not repeated faster than
// SearchBounce.
bool IsActionChar(char c) {
  return c == CtrlA || c == CtrlC || c == CtrlV || c == '#' || c == '$' || c == '*' || c == '-' ||
         c == '/';
}

// Turns a failed TryStrToFloat into EConvertError, which Apply and Reciprocal catch to fall back.
double ParseDecimal(const std::string& text) {
  double v = 0;
  if (!TryStrToFloat(text, v)) throw EConvertError("\"" + text + "\" is an invalid number");
  return v;
}

// A NaN fails the first test and gives the int32 minimum; values at or above the maximum give the
// maximum; the rest truncate toward zero, so 3e9 gives 2147483647 and -7.9 gives -7.
int32_t ClampToInt32(double v) {
  if (!(v > -2147483648.0)) return std::numeric_limits<int32_t>::min();
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return int32_t(v);
}

}  // namespace

// Size, colours, font and edit mask all come from the editor settings.
XEdit::XEdit(TComponent* owner) : TEdit(owner) {
  Width = EditWidth;
  Height = EditHeight;
  BorderNone = true;
  Color = WindowColor;
  Font = TFontSpec{::EditFont, EditFontSize, EditFontStyle, EditColor};
  EditMask = ::EditMask;
}

XEdit::XEdit(TComponent* owner, TWinControl* parent, int left, int top) : XEdit(owner) {
  SetParent(parent);
  SetBounds(left, top, Width, Height);
}

double XEdit::GetValue(bool noClamp) {
  std::string s = Trim(Text());
  double v = 0;
  if (!s.empty()) {
    // With Hex set, "$" goes after a leading "-", so "-1F" becomes "-$1F" and takes the
    // hexadecimal branch below.
    if (Hex && !StartsWith(s, "$") && !StartsWith(s, "-$")) s.insert(s[0] == '-' ? 1 : 0, "$");
    if (StartsWith(s, "$") || StartsWith(s, "-$")) {
      // Everything from the first "." is dropped, so "$1F.8" reads as "$1F", that is 31.
      const std::size_t dot = s.find('.');
      if (dot != std::string::npos) s.resize(dot);
      v = HexToInt(Trim(s));
    } else if (StartsWith(s, "#") || StartsWith(s, "-#")) {
      double note = 0;
      // The first "#" is erased, so "-#69" parses as note -69; a bare "#" or "-#" stays note 0.
      if (s != "#" && s != "-#") {
        s.erase(s.find('#'), 1);
        note = ParseDecimal(s);
      }
      v = OnHash ? OnHash(this, note) : NoteToFrequency(float(note));
    } else {
      // A zero goes in before a leading point: ".5" becomes "0.5", "-.5" becomes "-0.5".
      if (StartsWith(s, "-."))
        s.insert(1, "0");
      else if (StartsWith(s, "."))
        s.insert(0, "0");
      v = IsSingleKind(Kind) && s == "-" ? 0 : ParseDecimal(s);
    }
  }
  // Rounding comes before the clamp, so the clamped result is exactly Min or Max; nearbyint in the
  // default mode ties to even, 2.5 giving 2.
  if (IsIntegerKind(Kind)) v = std::nearbyint(v);
  if (!noClamp) {
    // Max is tested first, so when Min exceeds Max the result is Min.
    if (v > Max) v = Max;
    if (v < Min) v = Min;
  }
  return v;
}

void XEdit::SetValue(double value) {
  // Hex shows the truncated whole value (31.9 shows as 31 in hexadecimal); otherwise EditMask
  // formats the number.
  SetText(Hex ? IntToHexShort(ClampToInt32(std::trunc(value))) : DoubleToStr(EditMask, value));
}

// For a slider binder the text is rewritten in its clamped form; unreadable text is replaced by
// the binder's current value. History is pushed and the value set only when the float differs from
// the slider. Without a binder a numeric edit normalises its text, or clears it when unreadable.
void XEdit::Apply() {
  if (auto* binder = dynamic_cast<ISliderBinder*>(Owner())) {
    binder->TakeSliderFocus();
    double v = 0;
    try {
      v = GetValue(false);
      SetValue(v);
    } catch (const EConvertError&) {
      SetValue(binder->SliderValue());
      return;
    }
    if (float(v) != binder->SliderValue()) {
      binder->PushHistory();
      binder->SetValueSmooth(float(v), false, true, 0);
    }
  } else if (Numeric) {
    try {
      SetValue(GetValue(false));
    } catch (const EConvertError&) {
      SetText("");
    }
  }
}

void XEdit::UseCalculatorClick() {
  // Numeric is tested at click time, so a later switch to non-numeric turns the calculator off.
  OnClick = [this](TComponent*) {
    if (Numeric) ShowCalculator(this);
  };
}

void XEdit::Wheel(TShiftState shift, int32_t delta) {
  if (auto* binder = dynamic_cast<ISliderBinder*>(Owner())) binder->SliderWheel(shift, delta);
}

void XEdit::DoExit() {
  // Apply runs before the base exit, so losing the focus commits the text.
  Apply();
  TEdit::DoExit();
}

void XEdit::KeyDown(uint16_t& key, TShiftState shift) {
  // Only Alt alone with C counts; Shift or Ctrl held passes the key on. The key is zeroed so the
  // base edit never sees it.
  if (key == 'C' && (shift & (ssShift | ssAlt | ssCtrl)) == ssAlt && Numeric) {
    key = 0;
    ShowCalculator(this);
    return;
  }
  TEdit::KeyDown(key, shift);
}

void XEdit::KeyUp(uint16_t& key, TShiftState shift) {
  // Enter commits on release rather than on press, then selects all unless NoSelectAll.
  if (key == VK_RETURN) {
    key = 0;
    Apply();
    if (!NoSelectAll) SelectAll();
    return;
  }
  TEdit::KeyUp(key, shift);
}

// An action character arriving before NextKeyTime is swallowed. Every character let through
// restarts the SearchBounce window, whatever kind it is.
bool XEdit::KeyMessage(std::string& character) {
  const uint32_t now = TickNow();
  if (character.size() == 1 && IsActionChar(character[0]) && now < NextKeyTime) {
    character.clear();
    return false;
  }
  NextKeyTime = now + uint32_t(SearchBounce);
  return true;
}

// "-" only when the range reaches below 0; "." and "/" only for float kinds; "$", "*" and hex
// letters for every kind except SingleSingle; "#" when HashAllowed or OnHash is set.
bool XEdit::CharAllowed(char key) const {
  if (key == CtrlA || key == CtrlC || key == CtrlV || key == BackSpace || key == Enter) return true;
  if (key >= '0' && key <= '9') return true;
  if (key == '-') return Min < 0;
  if (key == '.' || key == '/') return IsSingleKind(Kind);
  if (key == '$' || key == '*' || IsHexLetter(key)) return Kind != SingleSingle;
  if (key == '#') return HashAllowed || bool(OnHash);
  return false;
}

// Narrower than CharAllowed: no "#", "*", "/" or control characters survive a paste.
bool XEdit::PasteCharAllowed(char c) const {
  if (c >= '0' && c <= '9') return true;
  if (c == '-') return Min < 0;
  if (c == '.') return IsSingleKind(Kind);
  if (c == '$' || IsHexLetter(c)) return Kind != SingleSingle;
  return false;
}

// Ends are clamped to the text and ordered. For example "12345" with SelStart 1 and SelLength 2
// gives "145" with caret 1.
std::string XEdit::TextWithoutSelection(int& caret) const {
  const std::string& text = Text();
  int a = std::clamp(SelStart, 0, int(text.size()));
  int b = std::clamp(SelStart + SelLength, 0, int(text.size()));
  if (b < a) std::swap(a, b);
  caret = a;
  return text.substr(0, std::size_t(a)) + text.substr(std::size_t(b));
}

// The selection is removed first. A text already led by lead loses it (caret 0), so "$1F" becomes
// "1F"; otherwise lead is prefixed (caret 1).
void XEdit::ToggleLead(char lead) {
  int caret = 0;
  std::string s = TextWithoutSelection(caret);
  if (!s.empty() && s[0] == lead) {
    s.erase(0, 1);
    caret = 0;
  } else {
    s.insert(s.begin(), lead);
    caret = 1;
  }
  SetText(s);
  SelStart = caret;
  SelLength = 0;
}

// P = 2 when S begins with "$" or "#", else 1.  A "-" at position P
// removes the first character of S, caret at P - 1 ("-$5" gives "$5", and
// "$-5" gives "-5"); otherwise "-" goes in front of S, caret at P ("$5"
// gives "-$5").
void XEdit::ToggleMinus() {
  int caret = 0;
  std::string s = TextWithoutSelection(caret);
  const std::size_t p = !s.empty() && (s[0] == '$' || s[0] == '#') ? 2 : 1;
  if (s.size() >= p && s[p - 1] == '-') {
    s.erase(0, 1);
    caret = int(p) - 1;
  } else {
    s.insert(s.begin(), '-');
    caret = int(p);
  }
  SetText(s);
  SelStart = caret;
  SelLength = 0;
}

// Reads unclamped; unreadable text or 0 leaves the text alone. "4" becomes "0.25", then Apply
// clamps and commits it.
void XEdit::Reciprocal() {
  double v = 0;
  try {
    v = GetValue(true);
  } catch (const EConvertError&) {
    return;
  }
  if (v == 0) return;
  SetValue(1 / v);
  Apply();
}

// True when the character goes on to the common handling.
bool XEdit::NumericKeyPress(char key, std::string& character) {
  // Characters not allowed are cleared. "#", "$", "*" and "-" rewrite the text themselves and are
  // swallowed. A "." passes only while none remains outside the selection, and "/" is swallowed
  // after running the reciprocal.
  if (!CharAllowed(key)) {
    character.clear();
    return false;
  }
  switch (key) {
    case '#':
      ToggleLead('#');
      break;
    case '$':
    case '*':
      ToggleLead('$');
      break;
    case '-':
      ToggleMinus();
      break;
    case '.': {
      int caret = 0;
      if (TextWithoutSelection(caret).find('.') == std::string::npos) return true;
      break;
    }
    case '/':
      character.clear();
      Reciprocal();
      return false;
    default:
      return true;
  }
  character.clear();
  return false;
}

// Multi-byte characters are dropped while Numeric and passed to the base otherwise.
void XEdit::KeyPress(std::string& character) {
  if (!KeyMessage(character)) return;
  if (character.size() != 1) {
    if (Numeric) character.clear();
    if (!character.empty()) TEdit::KeyPress(character);
    return;
  }
  const char key = character[0];
  // In numeric mode only characters NumericKeyPress lets through reach this switch; the others
  // were already handled or cleared.
  if (Numeric && !NumericKeyPress(key, character)) return;
  switch (key) {
    case CtrlA:
      SelectAll();
      break;
    case CtrlC:
      CopyToClipboard();
      break;
    case CtrlV:
      PasteFromClipboard();
      SelectAll();
      break;
    default:
      TEdit::KeyPress(character);
      return;
  }
  character.clear();
}

void XEdit::PasteFromClipboard() {
  // The base pastes first. The filter then runs over the whole text, not only the pasted part, and
  // rewrites it trimmed only when a character was dropped.
  TEdit::PasteFromClipboard();
  if (!Numeric) return;
  const std::string& text = Text();
  std::string kept;
  for (char c : text)
    if (PasteCharAllowed(c)) kept += c;
  if (kept.size() != text.size()) SetText(Trim(kept));
}
