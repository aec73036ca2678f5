/*
 * Implements a small widget toolkit in which ownership and display are separate trees: a component
 * deletes the components it owns, while a control's parent keeps it in FControls, whose order sets
 * alignment, paint order and hit-testing. A form at the root creates the platform window lazily
 * and turns the window's paint, mouse, key, focus and bounds events into calls on the target
 * control, with coordinates translated by FormOffset. The form tracks the active, captured,
 * hovered and click-target controls, and ControlRemoved clears any of these that lie inside a
 * subtree being hidden or unparented. Text controls edit UTF-8 byte strings and move by code
 * point.
 */
#include "platform/Controls.h"

#include <algorithm>
#include <exception>

// Splits on CR, LF or CRLF and always returns at least one line: "a\r\nb\n" gives "a", "b" and a
// final empty line, and an empty text gives one empty line.
std::vector<std::string> SplitTextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') i++;
    } else {
      line += c;
    }
  }
  lines.push_back(line);
  return lines;
}

// ---------------------------------------------------------------- component

TComponent::TComponent(TComponent* owner) : FOwner(owner) {
  // Registering with the owner makes the owner's destructor delete this component.
  if (FOwner) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
  // Owned components go first; then the component leaves its owner's list, which is what lets the
  // owner's DestroyComponents loop end.
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::DestroyComponents() {
  // A while loop rather than a range loop, because every delete shrinks FComponents.
  while (!FComponents.empty()) {
    TComponent* c = FComponents.back();
    delete c;  // removes itself from FComponents
  }
}

void TComponent::InsertComponent(TComponent* c) {
  // Does nothing for null or when c already belongs here; otherwise c moves from its old owner.
  if (!c || c->FOwner == this) return;
  if (c->FOwner) c->FOwner->RemoveComponent(c);
  c->FOwner = this;
  FComponents.push_back(c);
}

void TComponent::RemoveComponent(TComponent* c) {
  FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), c), FComponents.end());
}

// ---------------------------------------------------------------- control

TControl::TControl(TComponent* owner) : TComponent(owner) {}

TControl::~TControl() { SetParent(nullptr); }

void TControl::SetBounds(int left, int top, int width, int height) {
  // Unchanged bounds cause no repaint and no BoundsChanged call.
  if (left == Left && top == Top && width == Width && height == Height) return;
  // Invalidating both before and after the change repaints the uncovered old area as well as the
  // new one; negative sizes become 0.
  Invalidate();
  Left = left;
  Top = top;
  Width = std::max(width, 0);
  Height = std::max(height, 0);
  Invalidate();
  BoundsChanged();
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == FParent) return;
  if (FParent) {
    // The old parent chain is still in place here, which Invalidate and ParentForm need to reach
    // the form.
    Invalidate();
    if (TForm* form = ParentForm()) form->ControlRemoved(this);
    auto& list = FParent->FControls;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  FParent = parent;
  if (FParent) {
    FParent->FControls.push_back(this);
    // Only aligned controls make the new parent lay out its children again.
    if (Align != TAlign::alNone) FParent->Realign();
    Invalidate();
  }
}

// Walks up to the root; the result is null when the root is not a form.
TForm* TControl::ParentForm() const {
  const TControl* c = this;
  while (c->FParent) c = c->FParent;
  return dynamic_cast<TForm*>(const_cast<TControl*>(c));
}

// The root's own Left and Top are not added, so the offset is relative to the form's client area:
// a control at (10,5) in a panel at (20,30) gives (30,35).
TPoint TControl::FormOffset() const {
  TPoint p;
  for (const TControl* c = this; c->FParent; c = c->FParent) {
    p.X += c->Left;
    p.Y += c->Top;
  }
  return p;
}

void TControl::SetVisible(bool visible) {
  if (Visible == visible) return;
  // Invalidate does nothing once a control is hidden, so a control being hidden invalidates before
  // the flag changes and one being shown after it.
  if (!visible) Invalidate();
  Visible = visible;
  if (visible) Invalidate();
  // Hiding a control makes the form drop focus, capture, hover and click target if they lie in its
  // subtree.
  if (!visible)
    if (TForm* form = ParentForm())
      if (form != this) form->ControlRemoved(this);
  if (FParent && Align != TAlign::alNone) FParent->Realign();
}

// Every control below the root must be Visible; the root's own flag is not consulted, only whether
// its form window is shown.
bool TControl::Showing() const {
  for (const TControl* c = this; c; c = c->FParent) {
    if (!c->FParent) {
      const TForm* f = dynamic_cast<const TForm*>(c);
      return f && f->IsShown();
    }
    if (!c->Visible) return false;
  }
  return false;
}

// Skipped without a form window or when this control or a non-root ancestor is hidden.
void TControl::Invalidate() {
  TForm* form = ParentForm();
  if (!form || !form->HasWindow()) return;
  for (const TControl* c = this; c->FParent; c = c->FParent)
    if (!c->Visible) return;
  TPoint p = FormOffset();
  form->InvalidateRect(Bounds(p.X, p.Y, Width, Height));
}

// Also forces the window to paint now instead of waiting.
void TControl::Repaint() {
  Invalidate();
  if (TForm* form = ParentForm()) form->UpdateWindow();
}

// The end of the list is painted last and hit-tested first, because ControlAtPos scans in reverse.
void TControl::BringToFront() {
  if (!FParent) {
    if (TForm* f = dynamic_cast<TForm*>(this)) f->BringFormToFront();
    return;
  }
  auto& list = FParent->FControls;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  list.push_back(this);
  Invalidate();
}

bool TControl::Focused() const {
  TForm* form = ParentForm();
  return form && form->ActiveControl() == this;
}

// Every level must be Enabled; Visible is required of all but the root.
bool TControl::CanFocus() const {
  for (const TControl* c = this; c; c = c->FParent)
    if (!c->Enabled || (c->FParent && !c->Visible)) return false;
  return true;
}

void TControl::SetFocus() {
  // Focusing the form itself clears the active control.
  if (TForm* form = ParentForm()) form->SetActiveControl(this == form ? nullptr : this);
}

void TControl::Paint(TCanvas&) {}

// Outside painting this returns the platform's shared measuring canvas with this control's font,
// so each call overwrites the font the previous caller set.
TCanvas& TControl::Canvas() {
  if (PaintCanvas) return *PaintCanvas;
  TCanvas& m = Platform().MeasureCanvas();
  m.Font = Font;
  return m;
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, int x, int y) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

bool TControl::MouseWheel(TShiftState shift, int delta, int x, int y) {
  // Passes the wheel up, with the point converted into the parent's client coordinates; the result
  // is false once it reaches the root.
  if (FParent) return FParent->MouseWheel(shift, delta, x + Left, y + Top);
  return false;
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

void TControl::KeyDown(uint16_t& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
}

void TControl::KeyUp(uint16_t& key, TShiftState shift) {
  if (OnKeyUp) OnKeyUp(this, key, shift);
}

void TControl::KeyPress(std::string& character) {
  if (OnKeyPress) OnKeyPress(this, character);
}

// ---------------------------------------------------------------- containers

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

TWinControl::~TWinControl() { DestroyChildren(); }

void TWinControl::DestroyChildren() {
  // Owned components are deleted first, and they unparent themselves; any children owned elsewhere
  // are then only detached, not deleted.
  DestroyComponents();
  while (!FControls.empty()) FControls.back()->SetParent(nullptr);
}

TControl* TWinControl::ControlAtPos(int x, int y) {
  // Scans topmost first; a disabled child swallows the point by returning this container, and
  // containers recurse with local coordinates; a point on no child returns this.
  for (auto it = FControls.rbegin(); it != FControls.rend(); ++it) {
    TControl* c = *it;
    if (!c->Visible || !c->BoundsRect().Contains(x, y)) continue;
    if (!c->Enabled) return this;
    if (TWinControl* w = dynamic_cast<TWinControl*>(c)) return w->ControlAtPos(x - c->Left, y - c->Top);
    return c;
  }
  return this;
}

void TWinControl::Realign() {
  // Side-aligned children cut strips from the free rectangle in list order, and alClient children
  // then get what is left: in a 300x200 client an alTop of height 30 and an alLeft of width 50
  // leave 250x170 at (50,30).
  TRect free{0, 0, ClientWidth(), ClientHeight()};
  for (TControl* c : FControls) {
    if (!c->Visible || c->Align == TAlign::alNone || c->Align == TAlign::alClient) continue;
    switch (c->Align) {
      case TAlign::alTop:
        c->SetBounds(free.Left, free.Top, free.Width(), c->Height);
        free.Top += c->Height;
        break;
      case TAlign::alBottom:
        c->SetBounds(free.Left, free.Bottom - c->Height, free.Width(), c->Height);
        free.Bottom -= c->Height;
        break;
      case TAlign::alLeft:
        c->SetBounds(free.Left, free.Top, c->Width, free.Height());
        free.Left += c->Width;
        break;
      case TAlign::alRight:
        c->SetBounds(free.Right - c->Width, free.Top, c->Width, free.Height());
        free.Right -= c->Width;
        break;
      default:
        break;
    }
  }
  for (TControl* c : FControls)
    if (c->Visible && c->Align == TAlign::alClient)
      c->SetBounds(free.Left, free.Top, std::max(free.Width(), 0), std::max(free.Height(), 0));
  // Every child is told, aligned or not.
  for (TControl* c : FControls) c->Resized();
}

void TWinControl::Paint(TCanvas& canvas) {
  canvas.BrushColor = Color;
  canvas.FillRect(TRect{0, 0, Width, Height});
}

bool TWinControl::MouseWheel(TShiftState shift, int delta, int x, int y) {
  return TControl::MouseWheel(shift, delta, x, y);
}

void TWinControl::PaintTree(TCanvas& canvas, const TRect& dirty, int originX, int originY) {
  canvas.SetOrigin(originX, originY);
  // The clip is intersected with this control's area; an empty result skips the control and its
  // whole subtree.
  canvas.PushClip(TRect{0, 0, Width, Height});
  if (!canvas.ClipRect().IsEmpty()) {
    PaintCanvas = &canvas;
    Paint(canvas);
    PaintCanvas = nullptr;
    // Iterates a copy so that a Paint handler adding or removing children does not disturb the
    // loop.
    std::vector<TControl*> children = FControls;
    for (TControl* c : children) {
      if (!c->Visible) continue;
      int cx = originX + c->Left, cy = originY + c->Top;
      if (TWinControl* w = dynamic_cast<TWinControl*>(c)) {
        w->PaintTree(canvas, dirty, cx, cy);
      } else {
        canvas.SetOrigin(cx, cy);
        canvas.PushClip(TRect{0, 0, c->Width, c->Height});
        if (!canvas.ClipRect().IsEmpty()) {
          c->PaintCanvas = &canvas;
          c->Paint(canvas);
          c->PaintCanvas = nullptr;
        }
        canvas.PopClip();
      }
      // Restored after each child because a nested PaintTree moves the origin.
      canvas.SetOrigin(originX, originY);
    }
  }
  canvas.PopClip();
}

TPanel::TPanel(TComponent* owner) : TWinControl(owner) {
  Width = 185;
  Height = 41;
}

TPaintBox::TPaintBox(TComponent* owner) : TControl(owner) {
  Width = 105;
  Height = 105;
}

void TPaintBox::Paint(TCanvas& canvas) {
  if (OnPaint) OnPaint(this, canvas);
}

// ---------------------------------------------------------------- label

TLabel::TLabel(TComponent* owner) : TControl(owner) {
  Width = 0;
  Height = 0;
}

void TLabel::SetCaption(const std::string& caption) {
  FCaption = caption;
  AdjustSize();
  Invalidate();
}

std::string TLabel::DisplayText(const std::string& line) const {
  // With ShowAccelChar "&&" becomes "&" and any other "&" is dropped: "&File && Edit" shows as
  // "File & Edit".
  if (!ShowAccelChar) return line;
  std::string s;
  for (std::size_t i = 0; i < line.size(); i++) {
    if (line[i] == '&') {
      if (i + 1 < line.size() && line[i + 1] == '&') {
        s += '&';
        i++;
      }
      continue;
    }
    s += line[i];
  }
  return s;
}

// Measures with the label's font and restores the shared canvas font afterwards; width is the
// widest line, height the sum of line heights.
TPoint TLabel::NaturalSize() {
  TCanvas& c = Canvas();
  TFontSpec saved = c.Font;
  c.Font = Font;
  TPoint size;
  std::vector<std::string> lines = SplitTextLines(FCaption);
  for (const std::string& line : lines) {
    TPoint e = c.TextExtent(DisplayText(line));
    size.X = std::max(size.X, e.X);
    size.Y += e.Y;
  }
  c.Font = saved;
  return size;
}

void TLabel::AdjustSize() {
  if (!AutoSize) return;
  TPoint n = NaturalSize();
  SetBounds(Left, Top, n.X, n.Y);
}

void TLabel::Paint(TCanvas& canvas) {
  if (!Transparent) {
    canvas.BrushColor = Color;
    canvas.FillRect(TRect{0, 0, Width, Height});
  }
  canvas.Font = Font;
  canvas.BrushClear = true;
  std::vector<std::string> lines = SplitTextLines(FCaption);
  // Every line is given the height of "X", and the block is placed as a whole.
  int lineHeight = canvas.TextHeight("X");
  int total = lineHeight * int(lines.size());
  int y = 0;
  // For example Height 40 with two lines of 13 gives total 26 and, centred, y = 7.
  if (Layout == TTextLayout::tlCenter) y = (Height - total) / 2;
  if (Layout == TTextLayout::tlBottom) y = Height - total;
  for (const std::string& raw : lines) {
    std::string line = DisplayText(raw);
    int w = canvas.TextWidth(line);
    int x = 0;
    if (Alignment == TAlignment::taCenter) x = (Width - w) / 2;
    if (Alignment == TAlignment::taRightJustify) x = Width - w;
    canvas.TextOut(x, y, line);
    y += lineHeight;
  }
  canvas.BrushClear = false;
}

// ---------------------------------------------------------------- shape

TShape::TShape(TComponent* owner) : TControl(owner) {
  Width = 65;
  Height = 65;
}

void TShape::Paint(TCanvas& canvas) {
  canvas.BrushColor = BrushColor;
  canvas.PenColor = PenColor;
  canvas.Rectangle(TRect{0, 0, Width, Height});
}

// ---------------------------------------------------------------- button

namespace {

// Removes accelerator marks the same way as TLabel::DisplayText, but always.
std::string StripAccel(const std::string& s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); i++) {
    if (s[i] == '&') {
      if (i + 1 < s.size() && s[i + 1] == '&') {
        r += '&';
        i++;
      }
      continue;
    }
    r += s[i];
  }
  return r;
}

// Byte position of the code point before/after pos in a UTF-8 text.
int PrevChar(const std::string& s, int pos) {
  if (pos <= 0) return 0;
  pos--;
  while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) pos--;
  return pos;
}

int NextChar(const std::string& s, int pos) {
  int n = int(s.size());
  if (pos >= n) return n;
  pos++;
  while (pos < n && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) pos++;
  return pos;
}

// Rejects empty text, bytes below 32 and 127; lead bytes of multi-byte characters pass.
bool IsTextCharacter(const std::string& ch) {
  return !ch.empty() && static_cast<unsigned char>(ch[0]) >= 32 && ch[0] != 127;
}

}  // namespace

TButton::TButton(TComponent* owner) : TControl(owner) {
  Width = 75;
  Height = 25;
  TabStop = true;
  Color = 0xE1E1E1;
}

void TButton::Click() {
  TControl::Click();
  // Setting the form's ModalResult ends a running ShowModal loop.
  if (ModalResult != mrNone)
    if (TForm* form = ParentForm()) form->ModalResult = ModalResult;
}

void TButton::KeyDown(uint16_t& key, TShiftState shift) {
  TControl::KeyDown(key, shift);
  // The key is zeroed so DispatchKeyDown does not also treat Enter as a dialog key.
  if (key == VK_RETURN) {
    key = 0;
    Click();
  }
}

void TButton::KeyPress(std::string& character) {
  TControl::KeyPress(character);
  if (character == " ") {
    character.clear();
    Click();
  }
}

void TButton::Paint(TCanvas& canvas) {
  canvas.BrushColor = Color;
  canvas.PenColor = Focused() || Default ? 0x783C00 : 0xADADAD;
  canvas.Rectangle(TRect{0, 0, Width, Height});
  if (Focused()) canvas.FrameRect(TRect{1, 1, Width - 1, Height - 1});
  canvas.Font = Font;
  canvas.BrushClear = true;
  std::string text = StripAccel(Caption);
  TPoint e = canvas.TextExtent(text);
  canvas.TextOut((Width - e.X) / 2, (Height - e.Y) / 2, text);
  canvas.BrushClear = false;
}

// ---------------------------------------------------------------- edit

TEdit::TEdit(TComponent* owner) : TControl(owner) {
  Width = 121;
  Height = 23;
  TabStop = true;
}

void TEdit::SetText(const std::string& text) {
  FText = text;
  if (MaxLength > 0 && int(FText.size()) > MaxLength) FText.resize(std::size_t(MaxLength));
  // The caret goes to the end with nothing selected, and OnChange fires.
  SelStart = int(FText.size());
  SelLength = 0;
  Changed();
}

void TEdit::Changed() {
  Invalidate();
  if (OnChange) OnChange(this);
}

void TEdit::SelectAll() {
  SelStart = 0;
  SelLength = int(FText.size());
  Invalidate();
}

std::string TEdit::SelText() const {
  // SelLength may be negative when the caret is left of the anchor; both ends are clamped and
  // ordered.
  int a = std::clamp(SelStart, 0, int(FText.size()));
  int b = std::clamp(SelStart + SelLength, 0, int(FText.size()));
  if (b < a) std::swap(a, b);
  return FText.substr(std::size_t(a), std::size_t(b - a));
}

void TEdit::SetSelText(const std::string& text) {
  int a = std::clamp(SelStart, 0, int(FText.size()));
  int b = std::clamp(SelStart + SelLength, 0, int(FText.size()));
  if (b < a) std::swap(a, b);
  std::string insert = text;
  if (MaxLength > 0) {
    // Room is MaxLength minus the length left after removing the selection: MaxLength 10, text 8,
    // selection 2 gives 4.
    int room = MaxLength - (int(FText.size()) - (b - a));
    if (room < 0) room = 0;
    if (int(insert.size()) > room) {
      int cut = room;
      while (cut > 0 && (static_cast<unsigned char>(insert[std::size_t(cut)]) & 0xC0) == 0x80) cut--;
      insert.resize(std::size_t(cut));
    }
  }
  FText = FText.substr(0, std::size_t(a)) + insert + FText.substr(std::size_t(b));
  SelStart = a + int(insert.size());
  SelLength = 0;
  Changed();
}

void TEdit::CopyToClipboard() {
  std::string s = SelText();
  if (!s.empty()) Platform().SetClipboardText(s);
}

void TEdit::PasteFromClipboard() {
  std::string s;
  if (ReadOnly || !Platform().GetClipboardText(s)) return;
  // A one-line edit keeps only the first line.
  s = SplitTextLines(s).front();
  SetSelText(s);
}

void TEdit::CutToClipboard() {
  CopyToClipboard();
  if (!ReadOnly) SetSelText("");
}

// Returns the last code-point boundary whose text, after the 2-pixel left margin, ends at or
// before x; a point left of the text gives 0.
int TEdit::CaretFromX(int x) {
  TCanvas& c = Canvas();
  TFontSpec saved = c.Font;
  c.Font = Font;
  int best = 0;
  for (int pos = 0;; pos = NextChar(FText, pos)) {
    int w = 2 + c.TextWidth(FText.substr(0, std::size_t(pos)));
    if (w <= x) best = pos;
    if (pos >= int(FText.size())) break;
  }
  c.Font = saved;
  return best;
}

void TEdit::Paint(TCanvas& canvas) {
  canvas.BrushColor = Color;
  canvas.FillRect(TRect{0, 0, Width, Height});
  if (!BorderNone) {
    canvas.PenColor = Focused() ? 0xD77800 : FrameColor;
    canvas.FrameRect(TRect{0, 0, Width, Height});
  }
  canvas.Font = Font;
  int th = canvas.TextHeight("X");
  int y = (Height - th) / 2;
  // The selection ends are ordered and clamped to the text.
  int a = std::clamp(std::min(SelStart, SelStart + SelLength), 0, int(FText.size()));
  int b = std::clamp(std::max(SelStart, SelStart + SelLength), 0, int(FText.size()));
  canvas.BrushClear = true;
  canvas.TextOut(2, y, FText);
  // The selected part is drawn again over the plain text with an opaque brush.
  if (Focused() && b > a) {
    int x1 = 2 + canvas.TextWidth(FText.substr(0, std::size_t(a)));
    std::string sel = FText.substr(std::size_t(a), std::size_t(b - a));
    canvas.BrushClear = false;
    canvas.BrushColor = 0xD77800;
    TFontSpec f = Font;
    canvas.Font.Color = 0xFFFFFF;
    canvas.TextOut(x1, y, sel);
    canvas.Font = f;
  }
  canvas.BrushClear = false;
  if (Focused()) {
    // The caret is drawn at SelStart + SelLength, the moving end of the selection.
    int caret = std::clamp(SelStart + SelLength, 0, int(FText.size()));
    int x = 2 + canvas.TextWidth(FText.substr(0, std::size_t(caret)));
    canvas.PenColor = Font.Color;
    canvas.Line(x, y, x, y + th);
  }
}

void TEdit::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TControl::MouseDown(button, shift, x, y);
  if (button == TMouseButton::mbLeft) {
    SelStart = CaretFromX(x);
    SelLength = 0;
    Invalidate();
  }
}

void TEdit::KeyDown(uint16_t& key, TShiftState shift) {
  TControl::KeyDown(key, shift);
  int n = int(FText.size());
  // The caret is the moving end and SelStart the anchor, so Shift keeps the anchor and SelLength
  // can turn negative.
  int caret = std::clamp(SelStart + SelLength, 0, n);
  int anchor = std::clamp(SelStart, 0, n);
  int to = -1;
  switch (key) {
    case VK_LEFT: to = PrevChar(FText, caret); break;
    case VK_RIGHT: to = NextChar(FText, caret); break;
    case VK_HOME: to = 0; break;
    case VK_END: to = n; break;
    case VK_DELETE:
      if (!ReadOnly) {
        // With no selection the next code point is selected and deleted; at the end of the text
        // NextChar returns the length and nothing is removed.
        if (SelLength == 0) {
          SelStart = caret;
          SelLength = NextChar(FText, caret) - caret;
        }
        SetSelText("");
      }
      // Delete is consumed even when the edit is read-only.
      key = 0;
      return;
    default:
      // Other keys stay unconsumed for the form's dialog-key handling.
      return;
  }
  if (shift & ssShift) {
    SelStart = anchor;
    SelLength = to - anchor;
  } else {
    SelStart = to;
    SelLength = 0;
  }
  key = 0;
  Invalidate();
}

void TEdit::KeyPress(std::string& character) {
  TControl::KeyPress(character);
  if (character.empty()) return;
  unsigned char c = static_cast<unsigned char>(character[0]);
  // A single control byte is an editing command: 1 selects all, 3 copies, 22 pastes, 24 cuts and 8
  // deletes backwards.
  if (character.size() == 1 && c < 32) {
    switch (c) {
      case 1: SelectAll(); break;
      case 3: CopyToClipboard(); break;
      case 22: PasteFromClipboard(); break;
      case 24: CutToClipboard(); break;
      case 8:
        if (!ReadOnly) {
          if (SelLength == 0) {
            int caret = std::clamp(SelStart, 0, int(FText.size()));
            SelStart = PrevChar(FText, caret);
            SelLength = caret - SelStart;
          }
          SetSelText("");
        }
        break;
      default:
        return;  // Enter, Escape, Tab go to the form
    }
    character.clear();
    return;
  }
  // Printable text replaces the selection; the character is consumed even when it is not inserted.
  if (!ReadOnly && IsTextCharacter(character)) SetSelText(character);
  character.clear();
}

void TEdit::DoEnter() { Invalidate(); }
void TEdit::DoExit() { Invalidate(); }

TMaskEdit::TMaskEdit(TComponent* owner) : TEdit(owner) {}

namespace {
bool DigitMask(const std::string& mask) {
  // A mask made only of '9' and '0' turns the edit into a digit field whose length is the mask's
  // length.
  return !mask.empty() && std::all_of(mask.begin(), mask.end(), [](char c) { return c == '9' || c == '0'; });
}
}  // namespace

void TMaskEdit::KeyPress(std::string& character) {
  if (DigitMask(EditMask) && IsTextCharacter(character)) {
    bool digit = character.size() == 1 && character[0] >= '0' && character[0] <= '9';
    // Room means the text without the selection is shorter than the mask: mask "9999" and text
    // "123" with no selection still takes one digit.
    bool room = int(FText.size()) - std::abs(SelLength) < int(EditMask.size());
    if (!digit || !room) {
      character.clear();
      return;
    }
  }
  TEdit::KeyPress(character);
}

void TMaskEdit::PasteFromClipboard() {
  if (!DigitMask(EditMask)) {
    TEdit::PasteFromClipboard();
    return;
  }
  std::string s;
  if (ReadOnly || !Platform().GetClipboardText(s)) return;
  std::string digits;
  for (char c : s)
    if (c >= '0' && c <= '9') digits += c;
  // Only ASCII digits are pasted, truncated to the free room.
  int room = int(EditMask.size()) - (int(FText.size()) - std::abs(SelLength));
  if (room < 0) room = 0;
  if (int(digits.size()) > room) digits.resize(std::size_t(room));
  SetSelText(digits);
}

// ---------------------------------------------------------------- memo

TMemo::TMemo(TComponent* owner) : TControl(owner) {
  Width = 185;
  Height = 89;
  TabStop = true;
  // The memo always has at least one line, which the caret code relies on.
  Lines.push_back("");
}

std::string TMemo::Text() const {
  std::string s;
  // Every line, the last included, ends with CRLF; SetText drops the resulting empty last line, so
  // {"a"} becomes "a\r\n" and reads back as {"a"}.
  for (const std::string& l : Lines) s += l + "\r\n";
  return s;
}

void TMemo::SetText(const std::string& text) {
  Lines = SplitTextLines(text);
  // A text ending with a line end has no extra empty line.
  if (Lines.size() > 1 && Lines.back().empty()) Lines.pop_back();
  CaretLine = CaretColumn = TopLine = 0;
  Invalidate();
}

int TMemo::LineHeight() {
  TCanvas& c = Canvas();
  TFontSpec saved = c.Font;
  c.Font = Font;
  int h = c.TextHeight("X");
  c.Font = saved;
  // At least 1, so row calculations never divide by zero.
  return std::max(h, 1);
}

void TMemo::ClampCaret() {
  // Restores the line invariant before clamping the caret to a real line and column.
  if (Lines.empty()) Lines.push_back("");
  CaretLine = std::clamp(CaretLine, 0, int(Lines.size()) - 1);
  CaretColumn = std::clamp(CaretColumn, 0, int(Lines[std::size_t(CaretLine)].size()));
}

void TMemo::ScrollToCaret() {
  // Scrolls as little as possible to bring the caret line into view.
  int rows = std::max(Height / LineHeight(), 1);
  if (CaretLine < TopLine) TopLine = CaretLine;
  if (CaretLine >= TopLine + rows) TopLine = CaretLine - rows + 1;
  Invalidate();
}

void TMemo::Paint(TCanvas& canvas) {
  canvas.BrushColor = Color;
  canvas.FillRect(TRect{0, 0, Width, Height});
  if (!BorderNone) {
    canvas.PenColor = 0x808080;
    canvas.FrameRect(TRect{0, 0, Width, Height});
  }
  canvas.Font = Font;
  canvas.BrushClear = true;
  int lh = canvas.TextHeight("X");
  int y = 1;
  // Lines are drawn from TopLine until the bottom edge is passed.
  for (int i = TopLine; i < int(Lines.size()) && y < Height; i++, y += lh) {
    canvas.TextOut(2, y, Lines[std::size_t(i)]);
    if (Focused() && i == CaretLine) {
      const std::string& l = Lines[std::size_t(i)];
      int x = 2 + canvas.TextWidth(l.substr(0, std::size_t(std::min(CaretColumn, int(l.size())))));
      canvas.PenColor = Font.Color;
      canvas.Line(x, y, x, y + lh);
    }
  }
  canvas.BrushClear = false;
}

void TMemo::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TControl::MouseDown(button, shift, x, y);
  if (button != TMouseButton::mbLeft) return;
  // The row subtracts the 1-pixel top margin Paint uses; the column is chosen as in
  // TEdit::CaretFromX.
  CaretLine = TopLine + (y - 1) / LineHeight();
  ClampCaret();
  const std::string& l = Lines[std::size_t(CaretLine)];
  TCanvas& c = Canvas();
  TFontSpec saved = c.Font;
  c.Font = Font;
  int best = 0;
  for (int pos = 0;; pos = NextChar(l, pos)) {
    if (2 + c.TextWidth(l.substr(0, std::size_t(pos))) <= x) best = pos;
    if (pos >= int(l.size())) break;
  }
  c.Font = saved;
  CaretColumn = best;
  Invalidate();
}

void TMemo::KeyDown(uint16_t& key, TShiftState shift) {
  TControl::KeyDown(key, shift);
  // The caret is clamped before taking the line reference, so the index is valid.
  ClampCaret();
  std::string& line = Lines[std::size_t(CaretLine)];
  switch (key) {
    case VK_LEFT:
      if (CaretColumn > 0) {
        CaretColumn = PrevChar(line, CaretColumn);
      } else if (CaretLine > 0) {
        CaretLine--;
        CaretColumn = int(Lines[std::size_t(CaretLine)].size());
      }
      break;
    case VK_RIGHT:
      if (CaretColumn < int(line.size())) {
        CaretColumn = NextChar(line, CaretColumn);
      } else if (CaretLine + 1 < int(Lines.size())) {
        CaretLine++;
        CaretColumn = 0;
      }
      break;
    // Up, Down, PageUp and PageDown may leave the range; the ClampCaret below fixes the line and
    // then the column.
    case VK_UP: CaretLine--; break;
    case VK_DOWN: CaretLine++; break;
    case VK_HOME: CaretColumn = 0; break;
    case VK_END: CaretColumn = int(line.size()); break;
    case VK_PRIOR: CaretLine -= std::max(Height / LineHeight(), 1); break;
    case VK_NEXT: CaretLine += std::max(Height / LineHeight(), 1); break;
    case VK_DELETE:
      if (CaretColumn < int(line.size())) {
        line.erase(std::size_t(CaretColumn), std::size_t(NextChar(line, CaretColumn) - CaretColumn));
      } else if (CaretLine + 1 < int(Lines.size())) {
        line += Lines[std::size_t(CaretLine) + 1];
        Lines.erase(Lines.begin() + CaretLine + 1);
      }
      break;
    case VK_RETURN:
      // Without WantReturns Enter stays unconsumed so the form can press its default button.
      if (!WantReturns) return;
      {
        std::string rest = line.substr(std::size_t(CaretColumn));
        line.resize(std::size_t(CaretColumn));
        Lines.insert(Lines.begin() + CaretLine + 1, rest);
        CaretLine++;
        CaretColumn = 0;
      }
      break;
    default:
      return;
  }
  key = 0;
  ClampCaret();
  ScrollToCaret();
}

void TMemo::KeyPress(std::string& character) {
  TControl::KeyPress(character);
  if (character.empty()) return;
  ClampCaret();
  std::string& line = Lines[std::size_t(CaretLine)];
  // Backspace at column 0 joins the line onto the previous one and puts the caret at the join.
  if (character == "\b") {
    if (CaretColumn > 0) {
      int p = PrevChar(line, CaretColumn);
      line.erase(std::size_t(p), std::size_t(CaretColumn - p));
      CaretColumn = p;
    } else if (CaretLine > 0) {
      CaretColumn = int(Lines[std::size_t(CaretLine) - 1].size());
      Lines[std::size_t(CaretLine) - 1] += line;
      Lines.erase(Lines.begin() + CaretLine);
      CaretLine--;
    }
  } else if (character == "\t" || IsTextCharacter(character)) {
    line.insert(std::size_t(CaretColumn), character);
    CaretColumn += int(character.size());
  } else {
    return;
  }
  character.clear();
  ScrollToCaret();
}

bool TMemo::MouseWheel(TShiftState, int delta, int, int) {
  // Each wheel step moves three lines, a positive delta moving towards the start; the top line
  // stays within the text.
  TopLine = std::clamp(TopLine - 3 * delta, 0, std::max(int(Lines.size()) - 1, 0));
  Invalidate();
  return true;
}

// ---------------------------------------------------------------- form

TForm::TForm(TComponent* owner) : TWinControl(owner) {
  // A form starts hidden and is shown only by ShowForm or ShowModal.
  Visible = false;
  Width = 320;
  Height = 240;
  Color = 0xF0F0F0;
}

TForm::~TForm() {
  // Children go while the window still exists, so their removal calls still reach it.
  DestroyChildren();
  FWindow.reset();
}

TPlatformWindow& TForm::Window() {
  // The window is made on first use and gets the caption, border, size limits, stay-on-top state
  // and bounds set so far.
  if (!FWindow) {
    FWindow = Platform().CreateWindow(this);
    FWindow->SetCaption(FCaption);
    FWindow->SetBorderStyle(BorderStyle);
    FWindow->SetSizeLimits(MinWidth, MinHeight, MaxWidth, MaxHeight);
    FWindow->SetStayOnTop(StayOnTop);
    FWindow->SetBounds(BoundsRect());
  }
  return *FWindow;
}

void TForm::SetCaption(const std::string& caption) {
  FCaption = caption;
  if (FWindow) FWindow->SetCaption(caption);
}

void TForm::SetBorderStyle(TBorderStyle style) {
  BorderStyle = style;
  if (FWindow) FWindow->SetBorderStyle(style);
}

void TForm::ApplySizeLimits() {
  int w = Width, h = Height;
  // A limit of 0 or less means no limit; the window gets the limits before the clamped size is
  // applied.
  if (MinWidth > 0) w = std::max(w, MinWidth);
  if (MinHeight > 0) h = std::max(h, MinHeight);
  if (MaxWidth > 0) w = std::min(w, MaxWidth);
  if (MaxHeight > 0) h = std::min(h, MaxHeight);
  if (FWindow) FWindow->SetSizeLimits(MinWidth, MinHeight, MaxWidth, MaxHeight);
  SetBounds(Left, Top, w, h);
}

void TForm::BoundsChanged() {
  // The size limits hold for every size set from code too.
  if (MinWidth > 0) Width = std::max(Width, MinWidth);
  if (MinHeight > 0) Height = std::max(Height, MinHeight);
  if (MaxWidth > 0) Width = std::min(Width, MaxWidth);
  if (MaxHeight > 0) Height = std::min(Height, MaxHeight);
  Realign();
  UpdateBounds();
}

void TForm::UpdateBounds() {
  if (FWindow) FWindow->SetBounds(BoundsRect());
}

// A form never takes a parent.
void TForm::SetParent(TWinControl*) {}

void TForm::SetActiveControl(TControl* control) {
  if (control == this) control = nullptr;
  if (control == FActiveControl) return;
  TControl* old = FActiveControl;
  FActiveControl = control;
  // The old control gets DoExit before the new one gets DoEnter, and both already see the new
  // FActiveControl.
  if (old) {
    old->DoExit();
    old->Invalidate();
  }
  if (control) {
    control->DoEnter();
    control->Invalidate();
  }
}

namespace {
// Depth first, siblings by TabOrder with ties in list order; hidden or disabled controls are
// skipped with their subtrees, and a container can be a stop before its children.
void CollectTabStops(TWinControl* parent, std::vector<TControl*>& out) {
  std::vector<TControl*> children = parent->Controls();
  std::stable_sort(children.begin(), children.end(),
                   [](TControl* a, TControl* b) { return a->TabOrder < b->TabOrder; });
  for (TControl* c : children) {
    if (!c->Visible || !c->Enabled) continue;
    if (c->TabStop) out.push_back(c);
    if (TWinControl* w = dynamic_cast<TWinControl*>(c)) CollectTabStops(w, out);
  }
}
}  // namespace

void TForm::SelectNext(bool forward) {
  std::vector<TControl*> stops;
  CollectTabStops(this, stops);
  if (stops.empty()) return;
  auto it = std::find(stops.begin(), stops.end(), FActiveControl);
  int n = int(stops.size());
  // With no active stop, forward starts at the first stop and backward at the last; with 3 stops
  // and the active at index 2, forward gives (3 % 3 + 3) % 3 = 0.
  int i = it == stops.end() ? (forward ? -1 : n) : int(it - stops.begin());
  i = ((forward ? i + 1 : i - 1) % n + n) % n;
  SetActiveControl(stops[std::size_t(i)]);
}

void TForm::CenterOnScreen() {
  TPoint s = Platform().ScreenSize();
  // Clamped to 0 so a form larger than the screen keeps its top-left corner on screen.
  SetBounds(std::max((s.X - Width) / 2, 0), std::max((s.Y - Height) / 2, 0), Width, Height);
}

void TForm::ShowForm() {
  if (Position != TFormPosition::poDesigned) CenterOnScreen();
  TPlatformWindow& w = Window();
  w.SetBounds(BoundsRect());
  Visible = true;
  w.Show();
  w.Invalidate();
  // The first tab stop takes the focus when no control has it yet.
  if (!FActiveControl) SelectNext(true);
  if (OnShow) OnShow(this);
}

void TForm::HideForm() {
  bool was = IsShown();
  if (FWindow) FWindow->Hide();
  Visible = false;
  if (was && OnHide) OnHide(this);
}

bool TForm::IsShown() const { return FWindow && FWindow->IsVisible(); }

void TForm::BringFormToFront() {
  if (FWindow) FWindow->BringToFront();
}

int TForm::ShowModal() {
  // The guard runs on every exit, exceptions included: it clears the modal state and hides the
  // form.
  struct TModalGuard {
    TForm& F;
    ~TModalGuard() {
      F.FModal = false;
      if (F.FWindow) F.FWindow->SetModal(false);
      F.HideForm();
    }
  };
  ModalResult = mrNone;
  FModal = true;
  TModalGuard guard{*this};
  Window().SetModal(true);
  ShowForm();
  // When a stop is already requested or the platform refuses modal mode, the result is cancel and
  // the loop is skipped.
  if (ModalStopRequested() || !Platform().EnterModal(*FWindow)) ModalResult = mrCancel;
  // Pumps messages and waits up to 20 ms at a time until a button or Close sets ModalResult, the
  // window is hidden or a stop is requested.
  while (ModalResult == mrNone) {
    Platform().ProcessMessages();
    if (ModalResult != mrNone) break;
    if (!IsShown() || ModalStopRequested()) {
      ModalResult = mrCancel;
      break;
    }
    Platform().WaitMessage(20);
  }
  return ModalResult;
}

bool TForm::CloseQuery() {
  bool can = true;
  if (OnCloseQuery) OnCloseQuery(this, can);
  return can;
}

void TForm::Close() {
  // OnCloseQuery can veto and OnClose can change the action; caNone keeps the form open.
  if (!CloseQuery()) return;
  TCloseAction action = TCloseAction::caHide;
  if (OnClose) OnClose(this, action);
  if (action == TCloseAction::caNone) return;
  if (FModal) {
    // A modal form only gets a result here; ShowModal's guard hides it.
    if (ModalResult == mrNone) ModalResult = mrCancel;
  } else {
    HideForm();
  }
}

void TForm::InvalidateRect(const TRect& formRect) {
  if (FWindow) FWindow->Invalidate(&formRect);
}

void TForm::UpdateWindow() {
  if (FWindow) FWindow->Update();
}

void TForm::ControlRemoved(TControl* control) {
  auto inside = [control](TControl* c) {
    // True when c is the removed control or lies below it.
    for (; c; c = c->Parent())
      if (c == control) return true;
    return false;
  };
  if (inside(FActiveControl)) FActiveControl = nullptr;
  if (inside(FCapture)) FCapture = nullptr;
  if (inside(FHover)) FHover = nullptr;
  if (inside(FClickTarget)) FClickTarget = nullptr;
}

void TForm::WindowPaint(TCanvas& canvas, const TRect& dirty) {
  canvas.SetOrigin(0, 0);
  // The dirty clip is pushed first, so every clip PaintTree pushes is intersected with it.
  canvas.PushClip(dirty);
  PaintTree(canvas, dirty, 0, 0);
  canvas.PopClip();
}

void TForm::WindowMouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  // Every press sets the capture, so the release, moves and double-clicks until then go to the
  // same control.
  TControl* target = FCapture ? FCapture : ControlAtPos(x, y);
  FCapture = target;
  if (button == TMouseButton::mbLeft) FClickTarget = target;
  // Only a focusable tab stop other than the form takes the focus on a press.
  if (target != this && target->TabStop && target->CanFocus()) SetActiveControl(target);
  TPoint p = target->FormOffset();
  target->MouseDown(button, shift, x - p.X, y - p.Y);
}

void TForm::WindowMouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  TControl* target = FCapture ? FCapture : ControlAtPos(x, y);
  FCapture = nullptr;
  TPoint p = target->FormOffset();
  int lx = x - p.X, ly = y - p.Y;
  target->MouseUp(button, shift, lx, ly);
  // The control may have been removed by its own handler.
  if (button == TMouseButton::mbLeft && FClickTarget == target) {
    FClickTarget = nullptr;
    // Click fires only when the release is inside the control's own bounds.
    if (lx >= 0 && ly >= 0 && lx < target->Width && ly < target->Height) target->Click();
  }
}

void TForm::WindowMouseMove(TShiftState shift, int x, int y) {
  TControl* target = FCapture ? FCapture : ControlAtPos(x, y);
  if (target != FHover) {
    // The previous hover control gets MouseLeave before the new one receives the move.
    if (FHover) FHover->MouseLeave();
    FHover = target;
  }
  TPoint p = target->FormOffset();
  target->MouseMove(shift, x - p.X, y - p.Y);
}

void TForm::WindowMouseLeave() {
  if (FHover) FHover->MouseLeave();
  FHover = nullptr;
}

void TForm::WindowDblClick(TShiftState, int x, int y) {
  TControl* target = FCapture ? FCapture : ControlAtPos(x, y);
  target->DblClick();
}

void TForm::WindowMouseWheel(TShiftState shift, int delta, int x, int y) {
  // Wheel events ignore the capture and go to the control under the pointer.
  TControl* target = ControlAtPos(x, y);
  TPoint p = target->FormOffset();
  target->MouseWheel(shift, delta, x - p.X, y - p.Y);
}

void TForm::DispatchKeyDown(uint16_t& key, TShiftState shift) {
  // The form sees the key first with KeyPreview or when nothing is focused; a zeroed key stops all
  // further handling.
  if (KeyPreview || !FActiveControl) KeyDown(key, shift);
  if (key == 0) return;
  if (FActiveControl) FActiveControl->KeyDown(key, shift);
  if (key == 0) return;
  // Dialog keys: Tab moves the focus; Enter and Escape press the default
  // and cancel buttons.
  if (key == VK_TAB && !(shift & (ssCtrl | ssAlt))) {
    SelectNext(!(shift & ssShift));
    key = 0;
    return;
  }
  if (key == VK_RETURN || key == VK_ESCAPE) {
    // Collects every control of the form; the first visible, enabled button marked Default (Enter)
    // or Cancel (Escape) in this order is clicked.
    std::vector<TControl*> all;
    std::vector<TWinControl*> stack{this};
    while (!stack.empty()) {
      TWinControl* w = stack.back();
      stack.pop_back();
      for (TControl* c : w->Controls()) {
        all.push_back(c);
        if (TWinControl* cw = dynamic_cast<TWinControl*>(c)) stack.push_back(cw);
      }
    }
    for (TControl* c : all) {
      TButton* b = dynamic_cast<TButton*>(c);
      if (b && b->Visible && b->Enabled && ((key == VK_RETURN && b->Default) || (key == VK_ESCAPE && b->Cancel))) {
        key = 0;
        b->Click();
        return;
      }
    }
  }
}

void TForm::WindowKeyDown(uint16_t& key, TShiftState shift) { DispatchKeyDown(key, shift); }

void TForm::WindowKeyUp(uint16_t& key, TShiftState shift) {
  if (KeyPreview || !FActiveControl) KeyUp(key, shift);
  // The active control sees the key only when the form left it non-zero.
  if (key != 0 && FActiveControl) FActiveControl->KeyUp(key, shift);
}

void TForm::WindowKeyPress(std::string& character) {
  if (KeyPreview || !FActiveControl) KeyPress(character);
  // An emptied character stops the active control from seeing it.
  if (!character.empty() && FActiveControl) FActiveControl->KeyPress(character);
}

void TForm::WindowFocus(bool focused) {
  if (!FActiveControl) return;
  if (focused)
    FActiveControl->DoEnter();
  else
    FActiveControl->DoExit();
  // A control may hide itself when it loses the focus (an open drop-down
  // list closes), which takes the focus from it.
  if (FActiveControl) FActiveControl->Invalidate();
}

bool TForm::WindowCloseQuery() {
  Close();
  // Returning false keeps the platform from closing the window; Close decides whether to hide it.
  return false;  // Close hides the window itself
}

void TForm::WindowClosed() {}

void TForm::WindowBoundsChanged(const TRect& bounds) {
  // Only a size change realigns and repaints; a move just stores the position.
  bool resized = bounds.Width() != Width || bounds.Height() != Height;
  Left = bounds.Left;
  Top = bounds.Top;
  Width = bounds.Width();
  Height = bounds.Height();
  if (resized) {
    Realign();
    if (FWindow) FWindow->Invalidate();
  }
}

// ---------------------------------------------------------------- timer

TTimer::TTimer(TComponent* owner) : TComponent(owner) {}

TTimer::~TTimer() { SetEnabled(false); }

void TTimer::SetInterval(uint32_t ms) {
  FInterval = ms;
  // A running timer is restarted so the new interval takes effect.
  if (FId != 0) {
    SetEnabled(false);
    SetEnabled(true);
  }
}

void TTimer::SetEnabled(bool enabled) {
  // FId 0 means not running; asking for the current state does nothing.
  if (enabled == (FId != 0)) return;
  if (enabled) {
    // The callback captures this; the destructor stops the timer so it cannot fire on a deleted
    // object.
    FId = Platform().SetTimer(FInterval, [this] {
      if (OnTimer) OnTimer(this);
    });
  } else {
    Platform().KillTimer(FId);
    FId = 0;
  }
}
