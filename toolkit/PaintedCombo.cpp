// The list box, the drop-down list and the combo.
#include <algorithm>
#include <cctype>

#include "common/CommonUnit.h"
#include "toolkit/PaintedControls.h"

// ---------------------------------------------------------------- list box

TListBox::TListBox(TComponent* owner) : TControl(owner) {
  Width = 121;
  Height = 97;
}

// Rows that fit between the top and bottom borders, never fewer than 1, with ItemHeight guarded
// against 0; for example, Height 97, Border 2 and ItemHeight 14 give (97 - 4) / 14 = 6.
int32_t TListBox::VisibleRows() const {
  return std::max((Height - 2 * Border) / std::max(ItemHeight, 1), 1);
}

void TListBox::SetItemIndex(int32_t index) {
  // Clamps the index into the item range, and an empty list always gets -1; TopIndex then moves
  // just enough to keep the row visible, so with TopIndex 0, 6 visible rows and index 8, TopIndex
  // becomes 8 - 6 + 1 = 3 and rows 3..8 show.
  index = Items.empty() ? -1 : std::clamp(index, 0, Count() - 1);
  if (index >= 0) {
    if (index < TopIndex) TopIndex = index;
    if (index >= TopIndex + VisibleRows()) TopIndex = index - VisibleRows() + 1;
  }
  if (index != ItemIndex) ItemIndex = index;
  Invalidate();
}

int32_t TListBox::ItemAtPos(int y) const {
  // Maps a client y to an item index, giving -1 above the top border or past the last item, so
  // callers can ignore clicks on empty space.
  if (y < Border || ItemHeight <= 0) return -1;
  const int32_t index = TopIndex + (y - Border) / ItemHeight;
  return index >= 0 && index < Count() ? index : -1;
}

TRect TListBox::ItemRect(int32_t index) const {
  // Rows before TopIndex get a negative top; Paint only asks for rows from TopIndex on.
  const int top = Border + (index - TopIndex) * ItemHeight;
  return TRect{Border, top, Width - Border, top + ItemHeight};
}

void TListBox::Paint(TCanvas& canvas) {
  canvas.BrushColor = Color;
  canvas.FillRect(TRect{0, 0, Width, Height});
  canvas.PenColor = FrameColor;
  canvas.FrameRect(TRect{0, 0, Width, Height});
  canvas.PushClip(TRect{Border, Border, Width - Border, Height - Border});
  // One row beyond VisibleRows is drawn so that a partly visible last row still shows; the clip
  // pushed above keeps it inside the border.
  const int32_t last = std::min(Count(), TopIndex + VisibleRows() + 1);
  for (int32_t i = std::max(TopIndex, 0); i < last; i++)
    DrawItem(canvas, i, ItemRect(i), i == ItemIndex);
  canvas.PopClip();
}

void TListBox::DrawItem(TCanvas& canvas, int32_t index, const TRect& rect, bool selected) {
  canvas.BrushColor = selected ? FocusColor : Color;
  canvas.FillRect(rect);
  canvas.Font = Font;
  canvas.BrushClear = true;
  canvas.TextOut(rect.Left + 3, rect.Top + 2, Items[std::size_t(index)].Text);
  canvas.BrushClear = false;
}

void TListBox::SelectAt(int y) {
  const int32_t index = ItemAtPos(y);
  // A position without an item leaves the selection unchanged.
  if (index >= 0) SetItemIndex(index);
}

void TListBox::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::mbLeft) SelectAt(y);
  TControl::MouseDown(button, shift, x, y);
}

void TListBox::MouseMove(TShiftState shift, int x, int y) {
  // Dragging with the left button held moves the selection along with the mouse.
  if (shift & ssLeft) SelectAt(y);
  TControl::MouseMove(shift, x, y);
}

bool TListBox::MouseWheel(TShiftState, int delta, int, int) {
  // A positive delta scrolls towards the first item; TopIndex stays within 0..Count - VisibleRows,
  // so 20 items in 6 rows allow 0..14, and a list shorter than its rows never scrolls.
  const int32_t top = std::clamp(TopIndex - delta, 0, std::max(Count() - VisibleRows(), 0));
  if (top != TopIndex) {
    TopIndex = top;
    Invalidate();
  }
  return true;
}

void TListBox::KeyDown(uint16_t& key, TShiftState shift) {
  // The base handles the key first; handled navigation keys are zeroed below, and any other key
  // returns untouched.
  TControl::KeyDown(key, shift);
  const int32_t rows = VisibleRows();
  switch (key) {
    case VK_UP:
      SetItemIndex(ItemIndex - 1);
      break;
    case VK_DOWN:
      SetItemIndex(ItemIndex + 1);
      break;
    case VK_HOME:
      SetItemIndex(0);
      break;
    case VK_END:
      SetItemIndex(Count() - 1);
      break;
    case VK_PRIOR:
      // Page keys move by one screen of rows; SetItemIndex clamps an overshoot to the first or
      // last item.
      SetItemIndex(ItemIndex - rows);
      break;
    case VK_NEXT:
      SetItemIndex(ItemIndex + rows);
      break;
    default:
      return;
  }
  key = 0;
}

// ---------------------------------------------------------------- drop-down list

XListBox::XListBox(TComponent* owner) : TListBox(owner) {
  Color = WindowColor;
  Font = TFontSpec{::Font, FontSize - 1, 0, ValueColor};
  ItemHeight = ScaleSize(14);
  // Without an owner the list owns its panel (the panel is only its
  // parent, so it dies with the list).
  Panel = new TPanel(owner ? owner : this);
  Panel->Visible = false;
  Panel->Color = WindowColor;
  Panel->Width = ColumnWidth;
  // The list lives inside its hidden panel and fills it, so showing, hiding and sizing the panel
  // shows, hides and sizes the list.
  SetParent(Panel);
  Align = TAlign::alClient;
  Panel->Realign();
}

void XListBox::Close() { Panel->Hide(); }

// OnChoose gets the combo that last opened the list, which is null once that combo has been
// destroyed, and the list closes afterwards.
void XListBox::Choose() {
  if (OnChoose) OnChoose(Combo, ItemIndex);
  Close();
}

void XListBox::DrawItem(TCanvas& canvas, int32_t index, const TRect& rect, bool selected) {
  canvas.BrushColor = selected ? FocusColor : Color;
  canvas.FillRect(rect);
  // The hover outline lies inside the item, so the list's clip keeps all
  // four sides.
  if (index == HotIndex) {
    canvas.PenColor = FocusColor;
    canvas.FrameRect(rect);
  }
  canvas.Font = Font;
  canvas.BrushClear = true;
  canvas.PushClip(rect);
  canvas.TextOut(rect.Left + 3, rect.Top + 2, Items[std::size_t(index)].Text);
  canvas.PopClip();
  canvas.BrushClear = false;
}

void XListBox::MouseDown(TMouseButton button, TShiftState, int, int y) {
  if (button == TMouseButton::mbLeft) SelectAt(y);
  // No base call here; LeftDown records that the left press started inside the list, so only the
  // release of such a press chooses.
  LeftDown = button == TMouseButton::mbLeft;
}

void XListBox::MouseMove(TShiftState shift, int x, int y) {
  if (MouseAutoFocus) {
    const int32_t hot = ItemAtPos(y);
    if (hot != HotIndex) {
      HotIndex = hot;
      Invalidate();
    }
  }
  TListBox::MouseMove(shift, x, y);
}

void XListBox::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  // A left release whose press came from elsewhere, such as the combo click that opened the list,
  // neither chooses nor closes; another button's release without a left press closes the list.
  if (LeftDown) {
    LeftDown = false;
    Choose();
  } else if (button != TMouseButton::mbLeft) {
    Close();
  }
  TListBox::MouseUp(button, shift, x, y);
}

bool XListBox::MouseWheel(TShiftState shift, int delta, int x, int y) {
  // Without Ctrl the wheel scrolls; with Ctrl, rolling towards the user selects the next item and
  // rolling away selects the previous one, never below 0.
  if (!(shift & ssCtrl)) return TListBox::MouseWheel(shift, delta, x, y);
  if (delta < 0)
    SetItemIndex(ItemIndex + 1);
  else if (delta > 0)
    SetItemIndex(std::max(ItemIndex - 1, 0));
  return true;
}

void XListBox::DoExit() {
  Close();
  TListBox::DoExit();
}

void XListBox::KeyPress(std::string& character) {
  // Type-ahead search: every character is consumed, and keys arriving within SearchBounce of the
  // last accepted one are dropped.
  const int c = character.size() == 1 ? static_cast<unsigned char>(character[0]) : -1;
  character.clear();  // every character goes to the search
  const uint32_t now = TickNow();
  if (now < NextKeyTime) return;
  NextKeyTime = now + uint32_t(SearchBounce);
  // Once SearchTime has passed since the last key, a new search starts; each accepted key extends
  // that period.
  if (SearchEnd < now) {
    SearchText.clear();
    ContainsMode = false;
  }
  SearchEnd = now + uint32_t(SearchTime);
  if (c == 8) {
    if (!SearchText.empty()) SearchText.pop_back();
  } else if (c == '.') {
    // A '.' adds nothing to the text but switches to matching anywhere in the item instead of at
    // its start.
    ContainsMode = true;
    return;
  } else if ((c >= ' ' && c <= '-') || (c >= '/' && c <= 127)) {
    SearchText += char(std::toupper(c));
  } else {
    SearchText.clear();
    ContainsMode = false;
    return;
  }
  if (SearchText.empty()) return;
  // The first item that matches is selected; typing "SA" picks the first item beginning with "SA",
  // while ".SA" picks the first item containing it. Case is ignored.
  for (int32_t i = 0; i < Count(); i++) {
    const std::string text = UpperCase(Items[std::size_t(i)].Text);
    const std::size_t at = text.find(SearchText);
    if (ContainsMode ? at != std::string::npos : at == 0) {
      SetItemIndex(i);
      return;
    }
  }
}

void XListBox::KeyUp(uint16_t& key, TShiftState shift) {
  // Navigation and control keys end the current search.
  switch (key) {
    case VK_TAB:
    case VK_RETURN:
    case VK_ESCAPE:
    case VK_MENU:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_END:
    case VK_HOME:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_INSERT:
    case VK_DELETE:
      SearchText.clear();
      ContainsMode = false;
      break;
    default:
      break;
  }
  // Enter and Escape are zeroed, so the base and the form never see them after they have chosen or
  // closed.
  if (key == VK_RETURN) {
    key = 0;
    Choose();
  } else if (key == VK_ESCAPE) {
    key = 0;
    Close();
  }
  TListBox::KeyUp(key, shift);
}

// ---------------------------------------------------------------- combo

XCombo::XCombo(TComponent* owner, bool noList) : TPaintBox(owner) {
  // A combo made with noList has no list, and DropDown and MouseDown check for that.
  if (!noList) {
    // Without an owner the combo owns its list.
    UseList(new XListBox(owner ? owner : this));
    List->OnChoose = [](XCombo* combo, int32_t index) {
      if (combo) combo->Choose(index);
    };
    List->Combo = this;
  }
  Color = WindowColor;
  Font = TFontSpec{::Font, FontSize - 1, fsBold, ValueColor};
  Width = ColumnWidth;
  Height = ComboHeight;
}

XCombo::XCombo(TComponent* owner, TWinControl* parent, int left, int top, bool noList)
    : XCombo(owner, noList) {
  SetParent(parent);
  SetBounds(left, top, Width, Height);
}

// A list that belongs to the owner may outlive this combo and must then not
// call back into it.  When the owner is destroying its components the list
// (made after this combo) may be gone already: its Life tells.
XCombo::~XCombo() {
  // DropDown rebinds List->Combo to whichever combo opened the list, so a list shared through
  // UseList is only unbound when it still points at this combo.
  if (!ListLife.expired() && List->Combo == this) List->Combo = nullptr;
}

void XCombo::UseList(XListBox* list) {
  List = list;
  // A null list gives an empty weak pointer, which reads as expired in the destructor.
  ListLife = list ? std::weak_ptr<const bool>(list->Life) : std::weak_ptr<const bool>();
}

bool XCombo::TakeItem(int32_t index, int32_t& value) {
  // An out-of-range index changes nothing and reports false.
  if (index < 0 || index >= int32_t(Items.size())) return false;
  ItemIndex = index;
  Text = Items[std::size_t(index)].Text;
  value = Items[std::size_t(index)].Value;
  return true;
}

void XCombo::ShowValue(int32_t value) {
  const auto it = std::find_if(Items.begin(), Items.end(),
                               [value](const TListItem& item) { return item.Value == value; });
  // A value that no item holds shows empty text with ItemIndex 0; duplicate values resolve to the
  // first item.
  if (it == Items.end()) {
    ItemIndex = 0;
    Text.clear();
  } else {
    ItemIndex = int32_t(it - Items.begin());
    Text = it->Text;
  }
  Invalidate();
}

void XCombo::Step(TShiftState shift, int32_t delta) {
  if (Items.empty()) return;
  // The index moves against delta, and Shift moves eight items at a time; from index 10, a delta
  // of 1 with Shift lands on 2.
  if (shift & ssShift) delta *= 8;
  int32_t value = 0;
  TakeItem(std::clamp(ItemIndex - delta, 0, int32_t(Items.size()) - 1), value);
  const uint32_t now = TickNow();
  if (auto* binder = dynamic_cast<IComboBinder*>(Owner())) {
    // History is pushed only when the value changes and the last step is at least WheelBounce old,
    // so a fast wheel run records one entry; the binder receives the item's value, not its index.
    if (value != binder->ComboValue() && now >= NextStepTime) binder->PushHistory();
    binder->SetIndex(value);
  } else {
    Invalidate();
  }
  NextStepTime = now + uint32_t(WheelBounce);
}

void XCombo::DropDown() {
  if (Items.empty() || !List) return;
  TPanel* panel = List->Panel;
  List->Items = Items;
  List->LeftDown = false;
  List->Combo = this;
  TWinControl* parent = Parent();
  panel->SetParent(parent);
  // The panel gets its parent and width before the visibility test, so even a click that only
  // hides the list refreshes them.
  const int panelWidth = DropWidth != 0 ? DropWidth : Width;
  panel->SetBounds(panel->Left, panel->Top, panelWidth, panel->Height);
  if (panel->Visible) {
    panel->Hide();
    return;
  }
  if (!parent) return;
  int32_t scrollX = 0, barHeight = 0;
  if (auto* scroll = dynamic_cast<IScrollInfo*>(parent)) {
    scrollX = scroll->HorzScrollPosition();
    barHeight = scroll->HorzScrollBarHeight();
  }
  const int clientWidth = parent->ClientWidth();
  const int clientHeight = parent->ClientHeight() - barHeight;
  int x = Left - scrollX;
  // The panel is placed in the parent's scrolled client coordinates and moved left when it would
  // pass the right edge.
  if (x + panelWidth >= clientWidth) x = clientWidth - panelWidth;
  // In 64 bits, so that an absurd row count or scale cannot overflow.
  const int64_t rows = DropDownCount >= 1 ? DropDownCount : int64_t(Items.size());
  const int64_t wanted = rows * int64_t(ScaleSize(14)) + 4;
  const int height = int(std::min<int64_t>(wanted, clientHeight));
  if (height < clientHeight) {
    int top = Top + Height;
    // For example, 5 rows at 14 pixels give 74 pixels; if the combo's bottom is at 300 in a client
    // 320 high, the panel starts at 246 so it fits.
    if (top + height > clientHeight) top = clientHeight - height;
    panel->SetBounds(x + scrollX, top, panelWidth, height);
  } else {
    // Too many rows: the list fills the parent's whole client height.
    panel->SetBounds(x + scrollX, 0, panelWidth, parent->ClientHeight());
  }
  panel->BringToFront();
  panel->Show();
  List->TopIndex = 0;
  // Focus goes to the list so that leaving it (DoExit) closes the panel; SetItemIndex after
  // TopIndex 0 scrolls the current item into view.
  List->SetFocus();
  List->SetItemIndex(ItemIndex);
}

void XCombo::Choose(int32_t index) {
  int32_t value = 0;
  // OnChoose runs before the binder is updated, and history is pushed only when the value changes.
  if (!TakeItem(index, value)) return;
  if (OnChoose) OnChoose(this, index);
  if (auto* binder = dynamic_cast<IComboBinder*>(Owner())) {
    if (value != binder->ComboValue()) binder->PushHistory();
    binder->SetIndex(value);
  } else {
    Invalidate();
  }
}

void XCombo::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  // Focusing the container takes the focus from an open list, which closes
  // it; the press then only closes the list.
  const bool listWasOpen = List && List->IsOpen();
  FocusForExternal(Parent(), Owner());
  if (button == TMouseButton::mbLeft) {
    // When focusing the container closed the open list, the press ends there instead of reopening
    // it.
    if (listWasOpen && !List->IsOpen()) return;
    DropDown();
  } else if (OnMouseDown) {
    OnMouseDown(this, button, shift, x, y);
  }
}

void XCombo::Paint(TCanvas& canvas) {
  const int w = Width, h = Height;
  // With w 100, h 20, ButtonOffset 0 and ScaleSize(4) 4, the text box is 79 wide, the button frame
  // is at x 80 and 20 wide, and the filled block is 12 by 12 at 84, 4; any external mark draws
  // them in FocusColor.
  const TRect textBox = Bounds(0, 0, w - h + ButtonOffset - 1, h);
  canvas.PenColor = ExternalMarks.Any() ? FocusColor : FrameColor;
  canvas.FrameRect(textBox);
  canvas.FrameRect(Bounds(w - h + ButtonOffset, 0, h - ButtonOffset, h));
  const int m = ScaleSize(4);
  canvas.BrushColor = ExternalMarks.Any() ? FocusColor : FontColor;
  canvas.FillRect(Bounds(w - h + m + ButtonOffset, m, h - 2 * m - ButtonOffset, h - 2 * m));
  canvas.Font = Font;
  canvas.BrushColor = Color;
  // A text wider than its box (and its background) stops inside the box's
  // frame, before the separator and the drop-down button.
  canvas.PushClip(InflateRect(textBox, -1, -1));
  canvas.TextOut(4, 1, Text);
  canvas.PopClip();
}
