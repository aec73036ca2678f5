// The range edits, the binders' randomizer operations and the random
// generator they draw from.
#include "toolkit/RandomEdit.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <random>

#include "common/CommonUnit.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/MsgBoxUnit.h"
#include "toolkit/PaintedControls.h"
#include "toolkit/ParamBinders.h"
#include "toolkit/SliderControl.h"

// ---------------------------------------------------------------- generator

namespace {

// One shared Mersenne Twister, seeded from the steady clock on first use. SeedRandom reseeds it so
// draws can be repeated.
std::mt19937& Generator() {
  static std::mt19937 gen(uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  return gen;
}

}  // namespace

// Uniform over 0..n-1. Example: n 2 gives 0 or 1. Any n below 1 returns 0 without drawing.
int32_t RandomInt(int32_t n) {
  if (n < 1) return 0;
  return std::uniform_int_distribution<int32_t>(0, n - 1)(Generator());
}

double RandomReal() {
  // 53 random bits scaled to [0, 1): never 1.0.
  const uint64_t bits = (uint64_t(Generator()()) << 21) ^ (uint64_t(Generator()()) >> 11);
  return double(bits & ((uint64_t(1) << 53) - 1)) / double(uint64_t(1) << 53);
}

void SeedRandom(uint32_t seed) { Generator().seed(seed); }

// ---------------------------------------------------------------- range edit

namespace {

// Control codes that KeyPress handles itself or passes on, alongside the printable characters.
constexpr char CtrlA = 1, CtrlC = 3, CtrlV = 22, BackSpace = 8, Enter = 13;

bool IsHexLetter(char c) { return (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A decimal integer with an optional sign; false for anything else.
bool TryDecimalInt(const std::string& text, int32_t& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  // The '+' is skipped because from_chars does not accept it.
  if (first != last && *first == '+') first++;
  const auto res = std::from_chars(first, last, value, 10);
  // The whole text must be consumed and must not be empty: "12x", "+" and "" all fail.
  return res.ec == std::errc() && res.ptr == last && first != last;
}

double ParseReal(const std::string& text) {
  double v = 0;
  // The error text quotes the input. FinishEditing and SliderBound depend on this exception type.
  if (!TryStrToFloat(text, v)) throw EConvertError("\"" + text + "\" is an invalid number");
  return v;
}

// The shortest decimal text of a real number.
std::string RealText(double v) { return FloatToStr(v); }

// The shortest decimal text that reads back to the Single x: its shortest
// round-trip digits (at most 9 significant), in the text form of RealText.
std::string ShortestSingleText(float x) {
  // Infinities and NaN skip the round trip.
  if (!std::isfinite(x)) return RealText(x);
  char buf[32];
  // to_chars on a float gives the shortest digits for that float. Reading them back as a double
  // lets 0.1f show as "0.1" instead of 0.100000001490116.
  const char* end = std::to_chars(buf, buf + sizeof buf, x).ptr;
  double shortest = x;
  std::from_chars(buf, end, shortest);
  return RealText(shortest);
}

}  // namespace

XRandomEdit::XRandomEdit(TComponent* owner) : TEdit(owner) {
  Width = EditWidth;
  Height = EditHeight;
  BorderNone = true;
  Color = WindowColor;
  Font = TFontSpec{::EditFont, EditFontSize, EditFontStyle, EditColor};
}

XRandomEdit::XRandomEdit(TComponent* owner, TWinControl* parent, int left, int top) : XRandomEdit(owner) {
  SetParent(parent);
  SetBounds(left, top, Width, Height);
}

// '-' is allowed when either the range or the limit reaches below zero. '.' is allowed only when
// SingleKind() is true. '$', '*' and hex letters are refused for SingleSingle.
bool XRandomEdit::CharAllowed(char c) const {
  if (c == CtrlA || c == CtrlC || c == BackSpace || c == Enter || c == CtrlV || IsDigit(c)) return true;
  if (c == '-') return RangeMin < 0 || LimitMin < 0;
  if (c == '.') return SingleKind();
  if (c == '$' || c == '*' || IsHexLetter(c)) return Kind != SingleSingle;
  return false;
}

// Pasted text is filtered more strictly than typed text: control codes and '*' are dropped, and
// '-' needs a negative RangeMin.
bool XRandomEdit::PasteCharAllowed(char c) const {
  if (IsDigit(c)) return true;
  if (c == '-') return RangeMin < 0;
  if (c == '.') return SingleKind();
  if (c == '$' || IsHexLetter(c)) return Kind != SingleSingle;
  return false;
}

// Adds lead at the start when it is absent and removes it when present. The caret goes after the
// lead when it is added and to the start when it is removed.
void XRandomEdit::ToggleLead(char lead, const std::string& text) {
  if (!text.empty() && text[0] == lead) {
    SetText(text.substr(1));
    SelStart = 0;
  } else {
    SetText(std::string(1, lead) + text);
    SelStart = 1;
  }
  SelLength = 0;
}

// After adding a minus to hex text, the caret goes after "-$".
void XRandomEdit::ToggleMinus(const std::string& text) {
  if (StartsWith(text, "-")) {
    SetText(text.substr(1));
    SelStart = 0;
  } else {
    SetText("-" + text);
    SelStart = StartsWith(text, "$") ? 2 : 1;
  }
  SelLength = 0;
}

void XRandomEdit::KeyPress(std::string& character) {
  // A cleared character tells the base edit that the key was consumed.
  if (character.size() != 1 || !CharAllowed(character[0])) {
    character.clear();
    return;
  }
  const char c = character[0];
  switch (c) {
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
    default: {
      // The special keys act on the text without its selected part.
      std::string rest = Text();
      rest.erase(std::size_t(std::clamp(SelStart, 0, int(rest.size()))),
                 std::size_t(std::max(SelLength, 0)));
      if (c == '$' || c == '*') {
        ToggleLead('$', rest);
      } else if (c == '-') {
        ToggleMinus(rest);
      } else if (c == '.' && rest.find('.') != std::string::npos) {
        break;
      } else {
        // Ordinary characters go to the base edit, which returns before the clear below.
        TEdit::KeyPress(character);
        return;
      }
      Invalidate();
    }
  }
  character.clear();
}

// After pasting, disallowed characters are removed. The caret moves to the end only when something
// was removed.
void XRandomEdit::PasteFromClipboard() {
  TEdit::PasteFromClipboard();
  std::string kept;
  for (char c : Text())
    if (PasteCharAllowed(c)) kept += c;
  if (kept != Text()) {
    SetText(kept);
    SelStart = int(kept.size());
    SelLength = 0;
  }
}

void XRandomEdit::KeyDown(uint16_t& key, TShiftState shift) {
  // Alt+C with neither Ctrl nor Shift opens the calculator.
  if (key == 'C' && (shift & (ssAlt | ssCtrl | ssShift)) == ssAlt) {
    ShowCalculator(this);
    key = 0;
    return;
  }
  const bool external = Form && Form->ExternalModifierHeld();
  // Ctrl+Tab/Enter, or Tab/Enter while an external modifier is held, fills in the bound. Focus
  // moves only in the Ctrl case.
  if ((key == VK_TAB || key == VK_RETURN) && ((shift & ssCtrl) || external)) {
    key = 0;
    FillIn(!external);
    return;
  }
  TEdit::KeyDown(key, shift);
}

void XRandomEdit::KeyUp(uint16_t& key, TShiftState shift) {
  // Enter finishes editing on key release and selects all only when the text converted.
  if (key == VK_RETURN) {
    key = 0;
    if (FinishEditingReported()) SelectAll();
    return;
  }
  TEdit::KeyUp(key, shift);
}

void XRandomEdit::DblClick() {
  TEdit::DblClick();
  ShowCalculator(this);
}

void XRandomEdit::DoExit() {
  FinishEditingReported();
  TEdit::DoExit();
}

// Writes RangeMax into an upper edit and RangeMin into a lower one, then finishes editing. Focus
// moves only after a successful finish.
void XRandomEdit::FillIn(bool moveFocus) {
  const double bound = IsMax ? RangeMax : RangeMin;
  SetText(ValueText(bound));
  if (!FinishEditingReported()) return;
  SelectAll();
  if (!moveFocus || !NextControl || !NextControl->Parent()) return;
  // The next tab stop after NextControl in its container.
  std::vector<TControl*> stops;
  for (TControl* c : NextControl->Parent()->Controls())
    if (c == NextControl || (c->TabStop && c->CanFocus() && c->Visible)) stops.push_back(c);
  // stable_sort keeps the container order among controls with equal TabOrder.
  std::stable_sort(stops.begin(), stops.end(),
                   [](const TControl* a, const TControl* b) { return a->TabOrder < b->TabOrder; });
  const auto it = std::find(stops.begin(), stops.end(), NextControl);
  // Walks the list cyclically, starting after NextControl, so NextControl itself is tried last.
  // This edit is skipped.
  for (std::size_t k = 1; k <= stops.size(); k++) {
    TControl* c = stops[(std::size_t(it - stops.begin()) + k) % stops.size()];
    if (c != this && c->TabStop && c->CanFocus()) {
      c->SetFocus();
      return;
    }
  }
}

float XRandomEdit::Normalize(bool keepOutside) {
  std::string s = Trim(Text());
  if (s != Text()) SetText(s);
  // An empty text reads as 0 and is left empty.
  if (s.empty()) return 0;
  if (HexMode && !StartsWith(s, "$") && !StartsWith(s, "-$")) s.insert(s[0] == '-' ? 1 : 0, "$");
  double v = 0;
  if (StartsWith(s, "$") || StartsWith(s, "-$")) {
    const std::size_t dot = s.find('.');
    // Hex text is cut at any '.'. A bare "$" or "-$" reads as 0.
    if (dot != std::string::npos) s.resize(dot);
    v = (s == "$" || s == "-$") ? 0 : HexToInt(s);
  } else {
    // A leading dot gets a zero, so "-.5" becomes "-0.5".
    if (StartsWith(s, "-."))
      s.insert(1, "0");
    else if (StartsWith(s, "."))
      s.insert(0, "0");
    if (SingleKind() && s == "-") s = "0";
    v = ParseReal(s);
  }
  if (s != Text()) SetText(s);
  // Integer kinds are rounded. The text is rewritten only when the value is clamped below.
  if (IsIntegerKind(Kind)) v = std::nearbyint(v);
  // With keepOutside set, values beyond LimitMin..LimitMax are returned unclamped.
  if (!keepOutside && (v < LimitMin || v > LimitMax)) {
    v = Clamped(v);
    SetText(ValueText(v));
  }
  return float(v);
}

double XRandomEdit::Clamped(double v) const { return v < LimitMin ? LimitMin : v > LimitMax ? LimitMax : v; }

// Hex text starts with "$", or with "-$" for negative values. Decimal text is the shortest Single
// text for SingleKind() and the shortest real text otherwise.
std::string XRandomEdit::ValueText(double v) const {
  if (HexMode) {
    const int32_t n = SaturateTrunc(v);
    const std::string digits = IntToHexShort(n);
    return n < 0 ? "-$" + digits.substr(1) : "$" + digits;
  }
  return SingleKind() ? ShortestSingleText(float(v)) : RealText(v);
}

// On a conversion error the text is emptied and the error is passed on.
void XRandomEdit::FinishEditing() {
  try {
    Normalize(false);
  } catch (const EConvertError&) {
    SetText("");
    throw;
  }
}

// Finishing from a key or a focus change: the event may not carry an
// exception back into the window system, so the conversion error is shown
// in an error box from a later application pass instead.
bool XRandomEdit::FinishEditingReported() {
  try {
    FinishEditing();
    return true;
  } catch (const EConvertError& e) {
    Invalidate();
    const std::string message = e.what();
    Platform().PostToGuiThread([message] { ShowError(message); });
    return false;
  }
}

// ---------------------------------------------------------------- binders

namespace {

// Lower and upper text of a range value: split at the first "/"; without
// one the lower text is empty and the upper text the whole value.
void SplitRange(const std::string& value, std::string& lower, std::string& upper) {
  // Example: "2 / 8" gives "2" and "8", while "8" alone gives "" and "8".
  const std::string v = Trim(value);
  const std::size_t slash = v.find('/');
  if (slash == std::string::npos) {
    lower.clear();
    upper = v;
  } else {
    lower = Trim(v.substr(0, slash));
    upper = Trim(v.substr(slash + 1));
  }
}

template <typename TBinder>
void LoadRangeEdits(TBinder& binder) {
  // Needs the Randomizer switch and both edits. Otherwise the edits keep their text.
  if (!Randomizer || !binder.MinEdit || !binder.MaxEdit) return;
  std::vector<std::string>* list = binder.RandomRanges();
  if (!list) return;
  std::string lower, upper;
  SplitRange(RangeValue(*list, binder.Key), lower, upper);
  binder.MinEdit->SetText(lower);
  binder.MaxEdit->SetText(upper);
}

// Stores the range texts of the binder's edits in the range list (an empty
// pair removes the line).  False when nothing is to be drawn.
template <typename TBinder>
bool StoreRangeEdits(TBinder& binder, std::string& lower, std::string& upper) {
  // Only MinEdit is required. A missing MaxEdit counts as an empty upper text. The pair is stored
  // as "lower/upper".
  if (!binder.MinEdit) return false;
  std::vector<std::string>* list = binder.RandomRanges();
  if (!list) return false;
  lower = Trim(binder.MinEdit->Text());
  upper = binder.MaxEdit ? Trim(binder.MaxEdit->Text()) : std::string();
  if (lower.empty() && upper.empty()) {
    RemoveRange(*list, binder.Key);
    return false;
  }
  SetRangeValue(*list, binder.Key, lower + "/" + upper);
  return true;
}

// A combo range bound: list position, 1 for an empty text, the item count
// for a text that is no integer.
int64_t ComboBound(const std::string& text, int64_t count) {
  // Example: with 5 items, "" gives 1, "3" gives 3 and "abc" gives 5.
  if (text.empty()) return 1;
  int32_t v = 0;
  return TryDecimalInt(text, v) ? v : count;
}

// A slider range bound: the slider bound for an empty text or one that is
// no number; hexadecimal in the edit's HexMode.
double SliderBound(const std::string& text, const XRandomEdit* edit, double fallback) {
  if (text.empty()) return fallback;
  if (edit && edit->HexMode) {
    try {
      return HexToInt(text);
    } catch (const EConvertError&) {
      return fallback;
    }
  }
  double v = 0;
  return TryStrToFloat(text, v) ? v : fallback;
}

}  // namespace

// The marker is down when the stored range is a nonzero integer.
void XParamButton::LoadRandom() {
  if (!Randomizer || !Marker) return;
  std::vector<std::string>* list = RandomRanges();
  if (!list) return;
  int32_t v = 0;
  Marker->Down = TryDecimalInt(Trim(RangeValue(*list, Key)), v) && v != 0;
  Marker->Invalidate();
}

// A marker that is up removes the line. When it is down, "1" is stored and, unless storeOnly is
// set, a random on or off is drawn.
void XParamButton::ApplyRandom(bool storeOnly) {
  if (!Marker) return;
  std::vector<std::string>* list = RandomRanges();
  if (!list) return;
  if (!Marker->Down) {
    RemoveRange(*list, Key);
    return;
  }
  SetRangeValue(*list, Key, "1");
  if (!storeOnly) SetValue(RandomInt(2) != 0);
}

void XParamCombo::LoadRandom() { LoadRangeEdits(*this); }

void XParamCombo::ApplyRandom(bool storeOnly) {
  std::string lower, upper;
  if (!StoreRangeEdits(*this, lower, upper) || storeOnly) return;
  const int64_t count = int64_t(Items().size());
  int64_t i = ComboBound(lower, count), j = ComboBound(upper, count);
  // Swapped bounds are accepted. Example: "" and "3" with 5 items give g in 1..3. Any g outside
  // 0..count-1 leaves the index unchanged.
  if (i > j) std::swap(i, j);
  const int64_t span = std::min<int64_t>(j - i + 1, INT32_MAX);
  const int64_t g = i + RandomInt(int32_t(span));
  if (g >= 0 && g < count) SetIndex(Items()[std::size_t(g)].Value);
}

void XParamSlider::LoadRandom() { LoadRangeEdits(*this); }

// Empty or unreadable bounds fall back to Min and Max, and swapped bounds are accepted.
void XParamSlider::ApplyRandom(bool storeOnly) {
  std::string lower, upper;
  if (!StoreRangeEdits(*this, lower, upper) || storeOnly) return;
  double lo = SliderBound(lower, MinEdit, Min()), hi = SliderBound(upper, MaxEdit, Max());
  if (lo > hi) std::swap(lo, hi);
  const double r = hi - lo;
  const double depth = ParamRecordHooks.RandomizeDepth ? ParamRecordHooks.RandomizeDepth(Data) : 1.0;
  // A non-negative depth draws from lo over depth times the span. A negative depth offsets the
  // current Value upward by up to |depth| spans. Example: lo 0, hi 10, depth -0.5 and Value 8 can
  // give 12, which the wrap below turns into 2.
  double v = depth >= 0 ? lo + RandomReal() * (r + 1e-7) * depth : Value - RandomReal() * (r + 1e-7) * depth;
  // Out-of-range results are wrapped back by one span.
  if (v < lo) v += r;
  if (v > hi) v -= r;
  float value = float(v);
  // All kinds except SingleSingle are truncated toward zero.
  if (Kind != SingleSingle) value = float(TruncSingle(value));
  SetValueSmooth(value, false, true, 0);
}
