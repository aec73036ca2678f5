#include "toolkit/TextFit.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "platform/Platform.h"
#include "toolkit/PaintedControls.h"
#include "toolkit/RandomEdit.h"

namespace {

// One text as painted: its extent and the clip it was painted under, in
// absolute canvas coordinates.
struct TPaintedText {
  std::string Text;
  TFontSpec Font;
  TRect Extent;
  TRect Clip;
};

// Draws nothing; keeps every text with the extent the platform's measuring
// canvas gives it.
class TMeasuringCanvas : public TCanvas {
 public:
  std::vector<TPaintedText> Texts;

 protected:
  void DoFillRect(const TRect&, TColor) override {}
  void DoLine(int, int, int, int, TColor) override {}
  // Blanks round a text (a button's padding) draw no ink: the extent is
  // the one of the text between them.
  void DoTextOut(int x, int y, const std::string& text, const TFontSpec& font) override {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return;
    const std::size_t last = text.find_last_not_of(' ');
    const std::string inked = text.substr(first, last - first + 1);
    const int lead = first > 0 ? DoTextExtent(text.substr(0, first), font).X : 0;
    const TPoint e = DoTextExtent(inked, font);
    Texts.push_back(TPaintedText{inked, font, Bounds(x + lead, y, e.X, e.Y), Clip});
  }
  TPoint DoTextExtent(const std::string& text, const TFontSpec& font) override {
    TCanvas& measure = Platform().MeasureCanvas();
    measure.Font = font;
    return measure.TextExtent(text);
  }
  void DoSetClip(const TRect&) override {}
};

bool Inside(const TRect& inner, const TRect& outer) {
  return inner.Left >= outer.Left && inner.Top >= outer.Top && inner.Right <= outer.Right &&
         inner.Bottom <= outer.Bottom;
}

// The control's position in the root's coordinates.
TPoint OffsetIn(const TControl& control, const TWinControl& root) {
  TPoint p;
  for (const TControl* c = &control; c && c != &root; c = c->Parent()) {
    p.X += c->Left;
    p.Y += c->Top;
  }
  return p;
}

// The texts the control itself paints (not its children), in the root's
// coordinates.
std::vector<TPaintedText> PaintedTexts(TControl& control, const TWinControl& root) {
  TMeasuringCanvas canvas;
  const TPoint at = OffsetIn(control, root);
  canvas.SetOrigin(at.X, at.Y);
  canvas.PushClip(TRect{0, 0, control.Width, control.Height});
  TCanvas* before = control.PaintCanvas;
  control.PaintCanvas = &canvas;
  control.Paint(canvas);
  control.PaintCanvas = before;
  canvas.PopClip();
  return canvas.Texts;
}

bool Blank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

bool PaintsText(TControl& control, const TWinControl& root) {
  if (dynamic_cast<TWinControl*>(&control)) return false;
  for (const TPaintedText& t : PaintedTexts(control, root))
    if (!Blank(t.Text)) return true;
  return false;
}

// The misfits of one control's texts; siblings are the text controls of
// its parent in z-order (last on top).  A text may run under a control
// below it (a value over the caption line), not into one above it; a
// hidden control (the variant of a place that is not shown) is checked
// against its own box only.
void CheckControl(TControl& control, const TWinControl& root, const std::vector<TControl*>& siblings,
                  std::vector<TTextMisfit>& misfits) {
  for (const TPaintedText& t : PaintedTexts(control, root)) {
    if (Blank(t.Text)) continue;
    TTextMisfit m{&control, t.Text, t.Font, t.Extent, t.Clip, nullptr, TRect{}};
    if (!Inside(t.Extent, t.Clip)) {
      misfits.push_back(m);
      continue;
    }
    const auto self = std::find(siblings.begin(), siblings.end(), &control);
    for (auto it = self == siblings.end() ? self : self + 1; it != siblings.end(); ++it) {
      TControl* other = *it;
      // Of the variants that share a place only one is shown at a time.
      if (!other->Visible || !control.Visible) continue;
      const TPoint at = OffsetIn(*other, root);
      const TRect box = Bounds(at.X, at.Y, other->Width, other->Height);
      if (!IntersectRect(box, t.Extent).IsEmpty()) {
        m.Into = other;
        m.IntoRect = box;
        misfits.push_back(m);
        break;
      }
    }
  }
}

// The children of parent that paint a text, in z-order.
std::vector<TControl*> TextControlsOf(const TWinControl& parent, const TWinControl& root) {
  std::vector<TControl*> texts;
  for (TControl* c : parent.Controls())
    if (PaintsText(*c, root)) texts.push_back(c);
  return texts;
}

void CheckTree(TWinControl& parent, const TWinControl& root, std::vector<TTextMisfit>& misfits) {
  const std::vector<TControl*> texts = TextControlsOf(parent, root);
  for (TControl* c : texts) CheckControl(*c, root, texts, misfits);
  for (TControl* c : parent.Controls())
    if (auto* w = dynamic_cast<TWinControl*>(c)) CheckTree(*w, root, misfits);
}

bool DrawnInEditFont(const TControl& control) {
  return dynamic_cast<const XText*>(&control) || dynamic_cast<const XEdit*>(&control) ||
         dynamic_cast<const XRandomEdit*>(&control);
}

bool ControlFits(TControl& control, const TWinControl& root, const std::vector<TControl*>& siblings) {
  std::vector<TTextMisfit> misfits;
  CheckControl(control, root, siblings, misfits);
  return misfits.empty();
}

// Points by which the control's font must come down before its texts fit.
int32_t CutFor(TControl& control, const TWinControl& root, const std::vector<TControl*>& siblings,
               int32_t minSize) {
  const int32_t size = control.Font.Size;
  int32_t cut = std::max(size - minSize, 0);
  for (int32_t s = size - 1; s >= minSize; --s) {
    control.Font.Size = s;
    if (ControlFits(control, root, siblings)) {
      cut = size - s;
      break;
    }
  }
  control.Font.Size = size;
  return cut;
}

// Widths of item texts, kept for the lists that many combos share.
class TWidthCache {
 public:
  int Width(const TFontSpec& font, const std::string& text) {
    const std::string key =
        font.Name + '\n' + std::to_string(font.Size) + '\n' + std::to_string(font.Style) + '\n' + text;
    const auto found = Widths.find(key);
    if (found != Widths.end()) return found->second;
    TCanvas& measure = Platform().MeasureCanvas();
    measure.Font = font;
    return Widths[key] = measure.TextExtent(text).X;
  }

 private:
  std::unordered_map<std::string, int> Widths;
};

void ShowWidest(TControl& control, TWidthCache& widths) {
  if (auto* value = dynamic_cast<XText*>(&control)) {
    value->SetValue(float(value->Min));
    const std::string low = value->Caption;
    value->SetValue(float(value->Max));
    if (widths.Width(value->Font, low) > widths.Width(value->Font, value->Caption)) value->SetValue(float(value->Min));
  } else if (auto* combo = dynamic_cast<XCombo*>(&control)) {
    int widest = -1;
    for (const TListItem& item : combo->Items) {
      const int w = widths.Width(combo->Font, item.Text);
      if (w > widest) {
        widest = w;
        combo->Text = item.Text;
      }
    }
  }
}

void ShowWidestIn(TWinControl& parent, TWidthCache& widths) {
  for (TControl* c : parent.Controls()) {
    ShowWidest(*c, widths);
    if (auto* w = dynamic_cast<TWinControl*>(c)) ShowWidestIn(*w, widths);
  }
}

}  // namespace

void ShowWidestTexts(TWinControl& root) {
  TWidthCache widths;
  ShowWidestIn(root, widths);
}

std::vector<TTextMisfit> TextMisfits(TWinControl& root) {
  std::vector<TTextMisfit> misfits;
  if (!PaintedTexts(root, root).empty()) {
    const std::vector<TControl*> none;
    CheckControl(root, root, none, misfits);
  }
  CheckTree(root, root, misfits);
  return misfits;
}

std::string DescribeMisfit(const TTextMisfit& m) {
  auto rect = [](const TRect& r) {
    return "(" + std::to_string(r.Left) + "," + std::to_string(r.Top) + ")-(" + std::to_string(r.Right) + "," +
           std::to_string(r.Bottom) + ")";
  };
  std::string line = "\"" + m.Text + "\" at " + std::to_string(m.Font.Size) + " points: " + rect(m.TextRect);
  if (!m.IntoRect.IsEmpty()) return line + " reaches into the text control at " + rect(m.IntoRect);
  return line + " leaves " + rect(m.Room);
}

bool FollowsFontSizes(const TTextMisfit& m, int32_t fontSize, int32_t editFontSize) {
  if (!m.Control) return false;
  if (DrawnInEditFont(*m.Control)) return m.Font.Size == editFontSize;
  return m.Font.Size == fontSize || m.Font.Size == fontSize - 1;
}

TFontCuts FontCutsFor(TWinControl& root, const std::vector<TTextMisfit>& misfits, int32_t minSize) {
  TFontCuts cuts;
  std::vector<TControl*> done;
  std::map<const TWinControl*, std::vector<TControl*>> siblings;
  for (const TTextMisfit& m : misfits) {
    if (std::find(done.begin(), done.end(), m.Control) != done.end()) continue;
    done.push_back(m.Control);
    const TWinControl* parent = m.Control->Parent();
    if (parent && !siblings.count(parent)) siblings[parent] = TextControlsOf(*parent, root);
    const int32_t cut = parent ? CutFor(*m.Control, root, siblings[parent], minSize) : 0;
    int32_t& role = DrawnInEditFont(*m.Control) ? cuts.Edit : cuts.Font;
    role = std::max(role, cut);
  }
  return cuts;
}
