// The control tree on top of the platform interface (platform/Platform.h):
// components with owners, controls with parents, forms that own one
// platform window each and hand its events to the control under the mouse
// or with the focus, painted boxes, labels, shapes, panels, buttons, edits
// and timers.  Every control paints itself on its form's canvas in its own
// coordinates; nothing here uses a native widget.
//
// Ownership: a component owns the components created with it as owner and
// destroys them in its destructor (last created first).  A control's
// parent only places and paints it.  Destroying a control removes it from
// its parent and owner.
//
// Events are delivered on the GUI thread.  The mouse is captured by the
// control that got a mouse-down until the matching mouse-up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"

class TControl;
class TWinControl;
class TForm;
class TComponent;

using TNotifyEvent = std::function<void(TComponent* sender)>;
using TMouseEvent = std::function<void(TControl* sender, TMouseButton button, TShiftState shift, int x, int y)>;
using TMouseMoveEvent = std::function<void(TControl* sender, TShiftState shift, int x, int y)>;
using TKeyEvent = std::function<void(TControl* sender, uint16_t& key, TShiftState shift)>;
using TKeyPressEvent = std::function<void(TControl* sender, std::string& character)>;
using TPaintEvent = std::function<void(TControl* sender, TCanvas& canvas)>;

// Splits a text into lines at "\r\n", "\r" or "\n".
std::vector<std::string> SplitTextLines(const std::string& text);

class TComponent {
 public:
  explicit TComponent(TComponent* owner);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const std::vector<TComponent*>& Components() const { return FComponents; }
  std::string Name;
  intptr_t Tag = 0;
  // Moves c from its current owner (if any) to this component, which then
  // destroys it.
  void InsertComponent(TComponent* c);

 protected:
  // Deletes the owned components, last created first.
  void DestroyComponents();

 private:
  TComponent* FOwner;
  std::vector<TComponent*> FComponents;
  void RemoveComponent(TComponent* c);
};

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
enum class TTextLayout { tlTop, tlCenter, tlBottom };

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* owner);
  ~TControl() override;

  // Placement in the parent's client coordinates.
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  void SetBounds(int left, int top, int width, int height);
  TRect BoundsRect() const { return Bounds(Left, Top, Width, Height); }
  // Client area = the whole control for every control here.
  virtual int ClientWidth() const { return Width; }
  virtual int ClientHeight() const { return Height; }
  TAlign Align = TAlign::alNone;

  TWinControl* Parent() const { return FParent; }
  virtual void SetParent(TWinControl* parent);
  TForm* ParentForm() const;  // the top-level form, or nullptr
  // Position of the control's (0, 0) in its form's client coordinates.
  TPoint FormOffset() const;

  bool Visible = true;
  bool Enabled = true;
  void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Visible and every parent up to a visible form visible.
  bool Showing() const;
  TColor Color = 0xFFFFFF;
  TFontSpec Font;
  std::string Hint;
  bool ShowHint = false;
  bool TabStop = false;
  int TabOrder = 0;

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TKeyPressEvent OnKeyPress;

  // Marks the control for repainting.
  void Invalidate();
  // Paints it now (Invalidate plus the form's Update).
  void Repaint();
  void BringToFront();
  bool Focused() const;
  bool CanFocus() const;
  virtual void SetFocus();

  // Painting in the control's own coordinates; the canvas is clipped to
  // the control.  Canvas() is the canvas during Paint, else the form's
  // measuring canvas with the control's font.
  virtual void Paint(TCanvas& canvas);
  TCanvas& Canvas();

  // Input, in the control's own coordinates.  The defaults call the On*
  // handlers.  The form calls Click after MouseUp when a left-button
  // release ends inside the control that got the press (the click follows
  // the mouse-up).
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);
  virtual void MouseLeave() {}
  virtual void DblClick();
  // Delta in whole notches (positive = up); true when handled.  The
  // default passes it to the parent.
  virtual bool MouseWheel(TShiftState shift, int delta, int x, int y);
  virtual void Click();
  virtual void KeyDown(uint16_t& key, TShiftState shift);
  virtual void KeyUp(uint16_t& key, TShiftState shift);
  virtual void KeyPress(std::string& character);
  // Focus arrives / leaves.
  virtual void DoEnter() {}
  virtual void DoExit() {}
  // The parent's client size changed (for aligned controls).
  virtual void Resized() {}

  // The canvas of the paint in progress (nullptr outside Paint).
  TCanvas* PaintCanvas = nullptr;

 protected:
  // After SetBounds changed the placement.
  virtual void BoundsChanged() {}

 private:
  TWinControl* FParent = nullptr;
  friend class TWinControl;
  friend class TForm;
};

// A control that holds child controls (in z-order: last is on top).
class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;
  const std::vector<TControl*>& Controls() const { return FControls; }
  // The topmost showing, enabled child under (x, y) of the client
  // coordinates, searched down the tree; this control when none.
  TControl* ControlAtPos(int x, int y);
  // Lays out the aligned children again.
  void Realign();
  void Paint(TCanvas& canvas) override;  // fills Color
  bool MouseWheel(TShiftState shift, int delta, int x, int y) override;
  // Paints this control and its children (used by the form).
  void PaintTree(TCanvas& canvas, const TRect& dirty, int originX, int originY);

 private:
  std::vector<TControl*> FControls;
  friend class TControl;

 protected:
  void BoundsChanged() override { Realign(); }
  // Deletes the owned components now (a derived destructor calls it while
  // the whole object still stands), then detaches the remaining children.
  void DestroyChildren();
};

// A rectangle of colour that holds controls.
class TPanel : public TWinControl {
 public:
  explicit TPanel(TComponent* owner);
};

// A box whose owner paints it (OnPaint) or that a descendant paints.
class TPaintBox : public TControl {
 public:
  explicit TPaintBox(TComponent* owner);
  TPaintEvent OnPaint;
  void Paint(TCanvas& canvas) override;
};

// A text that the user cannot edit.  With AutoSize the size follows the
// text (the widest line, and the line height times the line count).
class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* owner);
  void SetCaption(const std::string& caption);
  const std::string& Caption() const { return FCaption; }
  TAlignment Alignment = TAlignment::taLeftJustify;
  TTextLayout Layout = TTextLayout::tlTop;
  bool AutoSize = true;
  bool Transparent = false;
  bool ShowAccelChar = false;  // false: "&" is shown literally
  // Size the text needs: the widest line, and lines x line height.
  TPoint NaturalSize();
  void AdjustSize();
  void Paint(TCanvas& canvas) override;

 private:
  std::string FCaption;
  std::string DisplayText(const std::string& line) const;
};

enum class TShapeType { stRectangle };
// A filled rectangle with a frame (Brush fill, Pen one-pixel frame).
class TShape : public TControl {
 public:
  explicit TShape(TComponent* owner);
  TColor BrushColor = 0xFFFFFF;
  TColor PenColor = 0;
  void Paint(TCanvas& canvas) override;
};

// A plain push button of the platform: drawn here with a frame and its
// caption centred; Default buttons answer Enter, Cancel buttons Escape on
// their form; ModalResult closes a modal form.
class TButton : public TControl {
 public:
  explicit TButton(TComponent* owner);
  std::string Caption;  // "&" marks an accelerator and is not shown
  bool Default = false;
  bool Cancel = false;
  int ModalResult = mrNone;
  void Click() override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(std::string& character) override;
  void Paint(TCanvas& canvas) override;
};

// A one-line edit with a caret and a selection.  MaxLength 0 = no limit.
// Keys: arrows, Home, End, Backspace, Delete, Shift+movement selects,
// Ctrl+A selects all, Ctrl+C copies, Ctrl+X cuts, Ctrl+V pastes.
class TEdit : public TControl {
 public:
  explicit TEdit(TComponent* owner);
  const std::string& Text() const { return FText; }
  virtual void SetText(const std::string& text);
  int MaxLength = 0;
  bool ReadOnly = false;
  bool BorderNone = false;  // no frame
  TColor FrameColor = 0x808080;
  TNotifyEvent OnChange;
  // Selection in bytes: [SelStart, SelStart + SelLength).
  int SelStart = 0;
  int SelLength = 0;
  void SelectAll();
  std::string SelText() const;
  // Replaces the selection by text (MaxLength applies).
  void SetSelText(const std::string& text);
  virtual void CopyToClipboard();
  virtual void PasteFromClipboard();
  void CutToClipboard();

  void Paint(TCanvas& canvas) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(std::string& character) override;
  void DoEnter() override;
  void DoExit() override;

 protected:
  std::string FText;
  void Changed();
  int CaretFromX(int x);
};

// An edit with a mask of digits: a mask of "9" characters accepts only
// digits (and as many as the mask is long); an empty mask accepts all.
class TMaskEdit : public TEdit {
 public:
  explicit TMaskEdit(TComponent* owner);
  std::string EditMask;
  void KeyPress(std::string& character) override;
  void PasteFromClipboard() override;
};

// A multi-line text editor.  Enter inserts a line break (WantReturns);
// no word wrap.  Lines are kept without their line ends.
class TMemo : public TControl {
 public:
  explicit TMemo(TComponent* owner);
  std::vector<std::string> Lines;
  bool WantReturns = true;
  bool BorderNone = false;
  int CaretLine = 0;
  int CaretColumn = 0;
  int TopLine = 0;
  // Lines joined with "\r\n" (a line end after every line).
  std::string Text() const;
  void SetText(const std::string& text);
  void Paint(TCanvas& canvas) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(std::string& character) override;
  bool MouseWheel(TShiftState shift, int delta, int x, int y) override;

 private:
  void ClampCaret();
  void ScrollToCaret();
  int LineHeight();
};

enum class TFormPosition { poDesigned, poScreenCenter, poDesktopCenter };
// caFree hides the form like caHide; its owner frees it.
enum class TCloseAction { caNone, caHide, caFree };
using TCloseQueryEvent = std::function<void(TForm* sender, bool& canClose)>;
using TCloseEvent = std::function<void(TForm* sender, TCloseAction& action)>;

// A top-level window: the root of a control tree, with one platform
// window.  Left/Top/Width/Height are the client bounds in screen
// coordinates.  The platform window is made on first use (so a form can
// be built and measured before it is shown).
class TForm : public TWinControl, public IWindowEvents {
 public:
  explicit TForm(TComponent* owner);
  ~TForm() override;

  void SetCaption(const std::string& caption);
  const std::string& Caption() const { return FCaption; }
  TBorderStyle BorderStyle = TBorderStyle::bsSizeable;
  void SetBorderStyle(TBorderStyle style);
  TFormPosition Position = TFormPosition::poDesigned;
  // The form's own key handlers (KeyDown, KeyUp, KeyPress) see every key
  // before the focused control; without it they get only the keys that
  // arrive while no control has the focus.  Tab, Enter (default button)
  // and Escape (cancel button) act when nobody swallowed the key.
  bool KeyPreview = false;
  bool StayOnTop = false;
  int ModalResult = mrNone;
  // Size limits (0 = none).
  int MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;
  void ApplySizeLimits();
  TControl* ActiveControl() const { return FActiveControl; }
  void SetActiveControl(TControl* control);
  // Moves the focus to the next (or previous) tab stop.
  void SelectNext(bool forward);

  TCloseQueryEvent OnCloseQuery;
  TCloseEvent OnClose;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;

  // Shows the form (placing it first by Position).
  virtual void ShowForm();
  virtual void HideForm();
  bool IsShown() const;
  // Runs a modal loop until ModalResult is set (or the window closes, or
  // the platform's stop request holds: mrCancel); returns ModalResult.  The
  // form is hidden afterwards.
  virtual int ShowModal();
  bool IsModal() const { return FModal; }
  // Asks CloseQuery; when allowed: OnClose, then hides (or ends the modal
  // loop with mrCancel when no result is set).
  void Close();
  virtual bool CloseQuery();
  // Places the form at the centre of the screen.
  void CenterOnScreen();
  // Pushes Left/Top/Width/Height to the window.
  void UpdateBounds();
  void BringFormToFront();
  TPlatformWindow& Window();
  bool HasWindow() const { return FWindow != nullptr; }
  // The control the mouse is captured by (nullptr when none).
  TControl* MouseCapture() const { return FCapture; }

  // Called by controls.
  void InvalidateRect(const TRect& formRect);
  void UpdateWindow();
  void ControlRemoved(TControl* control);

  // IWindowEvents
  void WindowPaint(TCanvas& canvas, const TRect& dirty) override;
  void WindowMouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void WindowMouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  void WindowMouseMove(TShiftState shift, int x, int y) override;
  void WindowMouseLeave() override;
  void WindowDblClick(TShiftState shift, int x, int y) override;
  void WindowMouseWheel(TShiftState shift, int delta, int x, int y) override;
  void WindowKeyDown(uint16_t& key, TShiftState shift) override;
  void WindowKeyUp(uint16_t& key, TShiftState shift) override;
  void WindowKeyPress(std::string& character) override;
  void WindowFocus(bool focused) override;
  bool WindowCloseQuery() override;
  void WindowClosed() override;
  void WindowBoundsChanged(const TRect& bounds) override;

  void SetParent(TWinControl* parent) override;  // forms have no parent

 protected:
  void BoundsChanged() override;

 private:
  std::unique_ptr<TPlatformWindow> FWindow;
  std::string FCaption;
  TControl* FActiveControl = nullptr;
  TControl* FCapture = nullptr;
  TControl* FHover = nullptr;
  TControl* FClickTarget = nullptr;  // got the left press
  bool FModal = false;
  void DispatchKeyDown(uint16_t& key, TShiftState shift);
};

// A repeating timer on the GUI thread; OnTimer runs every Interval ms
// while Enabled.  A new timer is disabled.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner);
  ~TTimer() override;
  void SetInterval(uint32_t ms);
  uint32_t Interval() const { return FInterval; }
  void SetEnabled(bool enabled);
  bool Enabled() const { return FId != 0; }
  TNotifyEvent OnTimer;

 private:
  uint32_t FInterval = 1000;
  int FId = 0;
};
