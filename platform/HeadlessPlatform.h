// The headless back end: virtual windows and a virtual clock, scripted
// dialog answers, an in-memory clipboard and canvases that record their
// calls.  Used by the unit tests, by the plug-in library and by a program
// that cannot open a display (its dialogs then write to standard error and
// answer "cancel").
//
// Text metrics are fixed so that layouts are reproducible: with
// p = FontPixelSize(size), a character (byte) is trunc(p * 0.6) pixels
// wide (one more when bold) and a line trunc(p * 1.25) pixels high.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "platform/SignalRing.h"

// Headless text metrics (see above).
int HeadlessCharWidth(const TFontSpec& font);
int HeadlessLineHeight(const TFontSpec& font);

// One recorded canvas operation, in absolute surface coordinates.
struct TCanvasCall {
  enum TKind { ckFill, ckLine, ckText, ckClip } Kind = ckFill;
  TRect Rect;  // fill: the area; line: (x1, y1, x2, y2); text: its extent
  TColor Color = 0;
  std::string Text;
  TFontSpec Font;
};

class THeadlessCanvas : public TCanvas {
 public:
  explicit THeadlessCanvas(int width = 1 << 20, int height = 1 << 20);
  std::vector<TCanvasCall> Calls;
  bool Record = true;
  // Texts drawn, in order.
  std::vector<std::string> Texts() const;
  // The last text call whose text equals text (nullptr when none).
  const TCanvasCall* FindText(const std::string& text) const;

 protected:
  void DoFillRect(const TRect& r, TColor color) override;
  void DoLine(int x1, int y1, int x2, int y2, TColor color) override;
  void DoTextOut(int x, int y, const std::string& text, const TFontSpec& font) override;
  TPoint DoTextExtent(const std::string& text, const TFontSpec& font) override;
  void DoSetClip(const TRect& clip) override;
};

class THeadlessPlatform;

class THeadlessWindow : public TPlatformWindow {
 public:
  THeadlessWindow(THeadlessPlatform& platform, IWindowEvents* events);
  ~THeadlessWindow() override;

  void SetCaption(const std::string& caption) override { Caption = caption; }
  void SetBorderStyle(TBorderStyle style) override { BorderStyle = style; }
  void SetBounds(const TRect& bounds) override;
  TRect GetBounds() const override { return WindowBounds; }
  void SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) override;
  void SetStayOnTop(bool onTop) override { StayOnTop = onTop; }
  void SetModal(bool modal) override { Modal = modal; }
  void Show() override;
  void Hide() override;
  bool IsVisible() const override { return Visible; }
  void BringToFront() override {}
  void SetFocus() override;
  bool HasFocus() const override;
  void Invalidate(const TRect* r = nullptr) override;
  void Update() override;
  uint64_t NativeChildWindow(const TRect&) override { return 0; }
  uint64_t NativeWindow() override { return 0; }
  // No native windows: only records the parent asked for.
  bool ReparentInto(uint64_t parent, int, int) override {
    ForeignParent = parent;
    return false;
  }
  uint64_t ForeignParent = 0;
  bool CopyClientToClipboard() override;
  void BeginMoveDrag() override { MoveDrags++; }
  TRect FrameExtents() override;

  // Paints the whole client area into a fresh recording canvas now.
  const THeadlessCanvas& PaintNow();
  IWindowEvents* Events() const { return EventSink; }

  std::string Caption;
  TBorderStyle BorderStyle = TBorderStyle::bsSizeable;
  TRect WindowBounds{0, 0, 0, 0};
  int MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;
  bool StayOnTop = false;
  bool Modal = false;
  bool Visible = false;
  bool Dirty = false;
  int PaintCount = 0;
  int MoveDrags = 0;  // BeginMoveDrag calls
  // The recording of the last paint.
  THeadlessCanvas LastPaint;

 private:
  THeadlessPlatform& Owner;
  IWindowEvents* EventSink;
};

// A dialog that was asked, for tests to inspect.
struct TDialogRecord {
  std::string Caption;
  std::string Text;
  TMsgDlgType Type = TMsgDlgType::mtCustom;
  uint32_t Buttons = 0;
  int Answer = mrNone;
};

class THeadlessPlatform : public TPlatform {
 public:
  THeadlessPlatform();
  ~THeadlessPlatform() override;

  const char* Name() const override { return "headless"; }
  bool IsHeadless() const override { return true; }
  std::unique_ptr<TPlatformWindow> CreateWindow(IWindowEvents* events) override;
  void ProcessMessages() override;
  void WaitMessage(int timeoutMs) override;
  bool EnterModal(TPlatformWindow& window) override;
  uint32_t TickCount() override { return uint32_t(Clock); }
  int SetTimer(uint32_t intervalMs, std::function<void()> callback) override;
  void KillTimer(int id) override;
  void SetClipboardText(const std::string& text) override { Clipboard = text; }
  bool GetClipboardText(std::string& text) override;
  bool FileDialog(TFileDialogRequest& request) override;
  int MessageDialog(const std::string& caption, const std::string& text, TMsgDlgType type,
                    uint32_t buttons) override;
  TPoint ScreenSize() override { return Screen; }
  TDesktopArea DesktopArea() override;
  int8_t KeyState(int virtualKey) override;
  TCanvas& MeasureCanvas() override { return Measure; }
  void PostToGuiThread(std::function<void()> fn) override;
  bool PostGuiSignal(TGuiSignalFunc fn, void* data) override { return Signals.Push(fn, data); }
  bool IsGuiThread() const override { return std::this_thread::get_id() == GuiThread; }

  // Test controls.
  // Moves the virtual clock on by ms, firing due timers in order.
  void AdvanceClock(uint32_t ms);
  uint64_t Clock = 0;
  TPoint Screen{1280, 1024};
  // The frame of a window manager that every window reports (none by
  // default).
  TRect WindowFrame;
  std::string Clipboard;
  // The last window image put on the clipboard: its paint and its size.
  THeadlessCanvas ClipboardImage;
  TPoint ClipboardImageSize;
  std::map<int, int8_t> Keys;  // virtual key -> state
  // Answers for MessageDialog, used first to last; with none left the
  // dialog is written to standard error and answers mrCancel.  While the
  // stop request holds (SetModalStopPredicate) no answer is taken: the
  // dialog is written out and answers ModalStopAnswer, and FileDialog
  // answers false.
  std::deque<int> MessageAnswers;
  std::vector<TDialogRecord> Dialogs;
  // Answers for FileDialog: a path (confirmed) or nullopt-like empty
  // entry with Confirm false (cancelled).
  struct TFileAnswer {
    bool Confirm = false;
    std::string Path;
  };
  std::deque<TFileAnswer> FileAnswers;
  std::vector<TFileDialogRequest> FileRequests;
  // Called when a window enters a modal loop; may feed it events.  Return
  // false to refuse (the loop then ends with mrCancel).  With none set
  // every modal loop is refused.
  std::function<bool(THeadlessWindow& window)> ModalHandler;
  // Called on every WaitMessage of a modal loop (after the clock moved);
  // lets a test act on a window that is up.
  std::function<void()> IdleHandler;
  std::vector<THeadlessWindow*> Windows;  // live windows, creation order

 private:
  friend class THeadlessWindow;
  struct TTimerEntry {
    int Id;
    uint32_t Interval;
    uint64_t Due;
    std::function<void()> Callback;
  };
  std::vector<TTimerEntry> Timers;
  int NextTimerId = 1;
  THeadlessCanvas Measure;
  std::mutex PostLock;
  std::vector<std::function<void()>> Posted;
  TGuiSignalRing Signals;
  std::thread::id GuiThread;
  THeadlessWindow* Focus = nullptr;
  void RunDueTimers();
  void RunPosted();
};
