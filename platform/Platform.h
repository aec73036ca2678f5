// The platform layer: the small window-system interface that the toolkit,
// the message boxes and the programs call.  Two back ends implement it:
//   - GTK3 (platform/gtk/GtkPlatform.h, target morlix_platform_gtk): real
//     windows, cairo/pango drawing, timers, clipboard and dialogs;
//   - headless (platform/HeadlessPlatform.h, part of morlix_platform):
//     virtual windows and clock, scripted dialog answers, an in-memory
//     clipboard and canvases that record their calls.
// Code linked only with morlix_platform is always headless; it links no GUI
// library.  A program that wants windows calls RegisterGtkBackend() (from
// the GTK target) and then PlatformInit(true); when no display can be
// opened the program falls back to the headless back end (the reason goes
// to standard error).
//
// Threading: everything here belongs to the GUI thread (the thread that
// called PlatformInit, or first called Platform()), except
// TPlatform::PostToGuiThread and TPlatform::PostGuiSignal, which any thread
// may call.  GTK is never called from another thread.
//
// Coordinates are pixels.  A window's bounds are its client area in screen
// coordinates (the window manager's decoration is not counted).  Paint and
// mouse coordinates are relative to the client area's top-left corner.
//
// The control tree (forms with child controls, painted boxes, timers) that
// sits on top of this interface is in platform/Controls.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/CommonUnit.h"

// ---------------------------------------------------------------- basics

// A colour in the toolkit's order: red in the low byte, then green, then
// blue; the high byte is ignored.
using TColor = uint32_t;
constexpr TColor RGBToColor(uint8_t r, uint8_t g, uint8_t b) {
  return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}
constexpr uint8_t ColorRed(TColor c) { return uint8_t(c & 0xFF); }
constexpr uint8_t ColorGreen(TColor c) { return uint8_t((c >> 8) & 0xFF); }
constexpr uint8_t ColorBlue(TColor c) { return uint8_t((c >> 16) & 0xFF); }

struct TPoint {
  int X = 0;
  int Y = 0;
};
inline bool operator==(const TPoint& a, const TPoint& b) { return a.X == b.X && a.Y == b.Y; }

// Half-open rectangle: Left <= x < Right, Top <= y < Bottom.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
};
inline TRect Bounds(int left, int top, int width, int height) {
  return TRect{left, top, left + width, top + height};
}
TRect IntersectRect(const TRect& a, const TRect& b);  // empty when disjoint
TRect OffsetRect(const TRect& r, int dx, int dy);
TRect InflateRect(const TRect& r, int dx, int dy);  // grows each side by dx/dy
inline bool operator==(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

// Font style bits.
enum : uint32_t { fsBold = 1, fsItalic = 2, fsUnderline = 4 };

// A font: family name, size in points at 96 dpi (pixel height of the em =
// Size * 96 / 72), style bits and text colour.
struct TFontSpec {
  std::string Name = "Arial";
  int Size = 9;
  uint32_t Style = 0;
  TColor Color = 0;
};
bool operator==(const TFontSpec& a, const TFontSpec& b);
// Em height in pixels of a point size at 96 dpi (at least 1).
double FontPixelSize(int pointSize);

// Shift state bits of mouse, key and wheel events.
using TShiftState = uint32_t;
enum : uint32_t {
  ssShift = 1,
  ssAlt = 2,
  ssCtrl = 4,
  ssLeft = 8,     // left mouse button held
  ssRight = 16,   // right mouse button held
  ssMiddle = 32,  // middle mouse button held
  ssDouble = 64,  // the mouse-down is the second press of a double click
};

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// Virtual-key codes of key-down and key-up events.  Letters and digits use
// their upper-case ASCII codes ('A'..'Z', '0'..'9').
enum : uint16_t {
  VK_LBUTTON = 1,
  VK_RBUTTON = 2,
  VK_MBUTTON = 4,
  VK_BACK = 8,
  VK_TAB = 9,
  VK_RETURN = 13,
  VK_SHIFT = 16,
  VK_CONTROL = 17,
  VK_MENU = 18,  // Alt
  VK_PAUSE = 19,
  VK_CAPITAL = 20,
  VK_ESCAPE = 27,
  VK_SPACE = 32,
  VK_PRIOR = 33,  // page up
  VK_NEXT = 34,   // page down
  VK_END = 35,
  VK_HOME = 36,
  VK_LEFT = 37,
  VK_UP = 38,
  VK_RIGHT = 39,
  VK_DOWN = 40,
  VK_INSERT = 45,
  VK_DELETE = 46,
  VK_NUMPAD0 = 96,  // .. VK_NUMPAD9 = 105
  VK_MULTIPLY = 106,
  VK_ADD = 107,
  VK_SUBTRACT = 109,
  VK_DECIMAL = 110,
  VK_DIVIDE = 111,
  VK_F1 = 112,  // .. VK_F12 = 123
  VK_F12 = 123,
};

// Modal results (also the answers of the message dialog).
enum : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
};

// ---------------------------------------------------------------- canvas

// Drawing surface of one paint.  Drawing state (font, brush, pen) is kept
// in the public fields; every operation uses the state at the time of the
// call.  Coordinates are relative to the current origin (SetOrigin), so a
// control paints in its own coordinates; every operation is clipped to the
// current clip rectangle.  The public operations are non-virtual: they
// apply origin and clip bookkeeping and call the back end's Do* operations
// with absolute surface coordinates.
class TCanvas {
 public:
  virtual ~TCanvas() = default;

  TFontSpec Font;
  TColor BrushColor = 0xFFFFFF;
  bool BrushClear = false;  // text is drawn without a background box
  TColor PenColor = 0;

  // Fills r with BrushColor.
  void FillRect(const TRect& r);
  // One-pixel frame of PenColor along the inside of r.
  void FrameRect(const TRect& r);
  // Fills r with BrushColor and frames it with PenColor.
  void Rectangle(const TRect& r);
  // One-pixel line of PenColor from (x1, y1) to (x2, y2), the end point
  // excluded.
  void Line(int x1, int y1, int x2, int y2);
  void MoveTo(int x, int y);
  void LineTo(int x, int y);
  // Text with its top-left corner at (x, y) in Font (colour Font.Color);
  // unless BrushClear, the text's extent is first filled with BrushColor.
  void TextOut(int x, int y, const std::string& text);
  // Width and height of the text in Font; the height of any one-line text
  // is the font's line height (also for an empty text).
  TPoint TextExtent(const std::string& text);
  int TextWidth(const std::string& text) { return TextExtent(text).X; }
  int TextHeight(const std::string& text) { return TextExtent(text).Y; }

  // Origin and clip: SetOrigin sets the absolute position of (0, 0);
  // PushClip intersects the clip with r (in current coordinates) until the
  // matching PopClip.  SaveState/RestoreState keep origin and clip.
  void SetOrigin(int x, int y) { OriginX = x; OriginY = y; }
  TPoint Origin() const { return TPoint{OriginX, OriginY}; }
  void PushClip(const TRect& r);
  void PopClip();
  TRect ClipRect() const;  // in current coordinates

 protected:
  // Absolute surface coordinates; Clip is the current absolute clip.
  virtual void DoFillRect(const TRect& r, TColor color) = 0;
  virtual void DoLine(int x1, int y1, int x2, int y2, TColor color) = 0;
  virtual void DoTextOut(int x, int y, const std::string& text, const TFontSpec& font) = 0;
  virtual TPoint DoTextExtent(const std::string& text, const TFontSpec& font) = 0;
  virtual void DoSetClip(const TRect& clip) = 0;

  void SetSurfaceSize(int width, int height);  // initial clip
  TRect Clip{0, 0, 1 << 20, 1 << 20};

 private:
  int OriginX = 0;
  int OriginY = 0;
  int PenX = 0;
  int PenY = 0;
  std::vector<TRect> ClipStack;
};

// ---------------------------------------------------------------- windows

enum class TBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow };

// What a window reports to its owner (the control tree's form).  All calls
// arrive on the GUI thread during an application pass.
class IWindowEvents {
 public:
  virtual ~IWindowEvents() = default;
  // Paint the dirty rectangle (the canvas is clipped to it already).
  virtual void WindowPaint(TCanvas& canvas, const TRect& dirty) = 0;
  virtual void WindowMouseDown(TMouseButton /*button*/, TShiftState /*shift*/, int /*x*/, int /*y*/) {}
  virtual void WindowMouseUp(TMouseButton /*button*/, TShiftState /*shift*/, int /*x*/, int /*y*/) {}
  virtual void WindowMouseMove(TShiftState /*shift*/, int /*x*/, int /*y*/) {}
  virtual void WindowMouseLeave() {}
  // A double click: right after the WindowMouseDown (with ssDouble) of its
  // second press.
  virtual void WindowDblClick(TShiftState /*shift*/, int /*x*/, int /*y*/) {}
  // Delta: whole wheel notches, positive = wheel turned up (away from the
  // user); one notch is one step.
  virtual void WindowMouseWheel(TShiftState /*shift*/, int /*delta*/, int /*x*/, int /*y*/) {}
  // Key: virtual-key code; setting it to 0 swallows the key (no KeyPress).
  virtual void WindowKeyDown(uint16_t& /*key*/, TShiftState /*shift*/) {}
  virtual void WindowKeyUp(uint16_t& /*key*/, TShiftState /*shift*/) {}
  // Character of a key press: printable text as one UTF-8 sequence, or a
  // control character: Ctrl+A..Ctrl+Z arrive as codes 1..26, Backspace 8,
  // Tab 9, Enter 13, Escape 27.
  virtual void WindowKeyPress(std::string& /*character*/) {}
  virtual void WindowFocus(bool /*focused*/) {}
  // The user asked to close the window (title-bar button, Alt+F4); true
  // lets it close (the window is hidden, WindowClosed follows).
  virtual bool WindowCloseQuery() { return true; }
  virtual void WindowClosed() {}
  // The client area changed size or the window moved (screen coordinates).
  virtual void WindowBoundsChanged(const TRect& /*bounds*/) {}
};

// A top-level window with one drawing surface.  Made by
// TPlatform::CreateWindow; destroyed with its owner.
class TPlatformWindow {
 public:
  virtual ~TPlatformWindow() = default;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetBorderStyle(TBorderStyle style) = 0;
  // Client bounds in screen coordinates.
  virtual void SetBounds(const TRect& bounds) = 0;
  virtual TRect GetBounds() const = 0;
  // 0 = no limit.
  virtual void SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) = 0;
  virtual void SetStayOnTop(bool onTop) = 0;
  // Modal hint for the window manager (the modal loop itself is the
  // control tree's).
  virtual void SetModal(bool modal) = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool IsVisible() const = 0;
  virtual void BringToFront() = 0;
  virtual void SetFocus() = 0;
  virtual bool HasFocus() const = 0;
  // Marks a rectangle (nullptr = all) for repainting in a later pass.
  virtual void Invalidate(const TRect* r = nullptr) = 0;
  // Paints what is marked now.
  virtual void Update() = 0;
  // X11 id of a native child window at the given client rectangle, for a
  // foreign editor to draw into; must be asked before Show.  0 when the
  // back end has no native windows.
  virtual uint64_t NativeChildWindow(const TRect& r) = 0;
  // X11 id of the window itself; 0 without native windows.
  virtual uint64_t NativeWindow() = 0;
  // Puts this (undecorated) window inside a foreign X11 window at (x, y);
  // a parent of 0 detaches it again (back to the root window at (x, y),
  // decorated by its border style).
  virtual bool ReparentInto(uint64_t foreignParent, int x, int y) = 0;
  // Renders the client area into a bitmap and puts it on the clipboard.
  virtual bool CopyClientToClipboard() = 0;
  // Called from the handler of a mouse-down: the window system takes the
  // press as one on the title bar and moves the window with the pointer
  // until the button is released (borderless windows that drag
  // themselves).  The release then goes to the window system.
  virtual void BeginMoveDrag() {}
  // The window manager's frame round the client area: the width of each
  // side in the fields Left, Top, Right and Bottom (all 0 without a frame).
  // Known before the window is first shown where the window manager tells.
  virtual TRect FrameExtents() { return TRect{}; }
};

// ---------------------------------------------------------------- dialogs

// File dialog options.
enum : uint32_t {
  ofFileMustExist = 1,    // open: only an existing file is accepted
  ofOverwritePrompt = 2,  // save: ask before replacing an existing file
  ofPathMustExist = 4,
};

struct TFileDialogRequest {
  bool Save = false;  // save dialog, else open dialog
  std::string Title;
  // "description|pattern|description|pattern..."; a pattern may hold
  // several masks separated by ";" (e.g. "*.nv;*.mx").
  std::string Filter;
  int FilterIndex = 1;  // 1-based selected filter entry
  // Added (with ".") to a chosen name that has no extension.
  std::string DefaultExt;
  std::string InitialDir;
  std::string FileName;  // in: the starting name; out: the chosen path
  uint32_t Options = 0;
};

// One filter entry of a "description|pattern|..." text.
struct TFileFilterEntry {
  std::string Description;
  std::vector<std::string> Masks;
};
std::vector<TFileFilterEntry> ParseFileFilter(const std::string& filter);
// The name with ".ext" added when it has no extension (ext without dot;
// empty ext leaves the name as it is).
std::string ApplyDefaultExt(const std::string& fileName, const std::string& ext);

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
// Buttons of the message dialog.
enum : uint32_t { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8 };

// Audio-safe signal: a plain function with one pointer of data.
using TGuiSignalFunc = void (*)(void* data);

// ---------------------------------------------------------------- back end

class TPlatform {
 public:
  virtual ~TPlatform() = default;
  virtual const char* Name() const = 0;
  virtual bool IsHeadless() const = 0;

  virtual std::unique_ptr<TPlatformWindow> CreateWindow(IWindowEvents* events) = 0;

  // Application pass: handles every pending event, timer and posted call,
  // then returns; never blocks.
  virtual void ProcessMessages() = 0;
  // Blocks until an event may be pending or timeoutMs passed (for modal
  // loops); the headless back end advances its virtual clock instead.
  virtual void WaitMessage(int timeoutMs) = 0;
  // True when someone can answer a modal window: the GTK back end always;
  // the headless back end only while a modal handler is scripted (it is
  // called here with the window, and may feed it events).  A modal loop
  // that gets false closes the window with mrCancel.
  virtual bool EnterModal(TPlatformWindow& window) = 0;

  // Milliseconds of a monotonic clock (wraps after 49 days).
  virtual uint32_t TickCount() = 0;

  // Repeating timer on the GUI thread; returns an id above 0.
  virtual int SetTimer(uint32_t intervalMs, std::function<void()> callback) = 0;
  virtual void KillTimer(int id) = 0;

  virtual void SetClipboardText(const std::string& text) = 0;
  virtual bool GetClipboardText(std::string& text) = 0;

  // Modal file dialog; true (and request.FileName set) when the user
  // confirmed a file.
  virtual bool FileDialog(TFileDialogRequest& request) = 0;
  // Modal message dialog with the given buttons; returns the modal result
  // of the answer (mrYes, mrNo, mrOk, mrCancel); closing it otherwise
  // answers mrCancel.
  virtual int MessageDialog(const std::string& caption, const std::string& text,
                            TMsgDlgType type, uint32_t buttons) = 0;

  virtual TPoint ScreenSize() = 0;
  // The virtual screen over all monitors.
  virtual TDesktopArea DesktopArea() = 0;
  // Key and button state: bit 7 set while held (KeyState hooks).
  virtual int8_t KeyState(int virtualKey) = 0;

  // A canvas for measuring text outside a paint (no drawing is kept).
  virtual TCanvas& MeasureCanvas() = 0;

  // Thread-safe: runs fn on the GUI thread during a later application
  // pass.  Allocates and takes a short lock: not for the audio thread.
  virtual void PostToGuiThread(std::function<void()> fn) = 0;
  // Audio-safe: never blocks, never allocates; queues fn(data) in a fixed
  // ring for the GUI thread.  False when the ring is full (dropped).
  virtual bool PostGuiSignal(TGuiSignalFunc fn, void* data) = 0;
  virtual bool IsGuiThread() const = 0;
};

// ---------------------------------------------------------------- stop request

// A program that must end on a request from outside (a stop signal) sets a
// predicate here.  Every modal loop of the platform layer (TForm::ShowModal,
// FileDialog, MessageDialog, on both back ends) asks it at least every
// 50 ms and, once it answers true, closes as its Cancel would: ShowModal
// returns mrCancel, FileDialog false, MessageDialog ModalStopAnswer.  The
// predicate is called on the GUI thread only and must not block; none set
// (the default) never stops a loop.
using TModalStopFunc = bool (*)();
void SetModalStopPredicate(TModalStopFunc predicate);
bool ModalStopRequested();
// The answer of a stopped message dialog with these buttons: Cancel, else
// No, else OK, else Yes (its only button); no buttons: OK.
int ModalStopAnswer(uint32_t buttons);

// The current back end; the headless one when PlatformInit was not called.
// Once a back end stands this is a lock-free read (safe on the audio
// thread for PostGuiSignal).
TPlatform& Platform();
// Chooses the back end once per process (later calls return the chosen
// one): the registered GUI back end when allowGui and it can open a
// display, else the headless one.  Sets the desktop-area and key-state
// hooks of CommonUnit.  The calling thread becomes the GUI thread.
TPlatform& PlatformInit(bool allowGui);
// Frees the back end (windows must be gone); Platform() makes a new
// headless one afterwards.
void PlatformShutdown();

// A GUI back end factory: returns nullptr and sets error when it cannot
// start (no display).
using TGuiBackendFactory = std::unique_ptr<TPlatform> (*)(std::string& error);
void RegisterGuiBackend(TGuiBackendFactory factory);
// Installs a back end made by the caller (tests), replacing the current
// one.
void SetPlatform(std::unique_ptr<TPlatform> platform);
