// Classes of the GTK3 back end (internal to platform/gtk).
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "platform/SignalRing.h"

// Texts to GTK: valid UTF-8 is passed on, anything else is read as
// Latin-1.
std::string GtkText(const std::string& text);

// Canvas that draws through a cairo context given from outside and lays text out with Pango; Cr is
// kept as given and used by every Do* call, so the context has to stay valid while the canvas
// draws.
class TCairoCanvas : public TCanvas {
 public:
  TCairoCanvas(cairo_t* cr, int width, int height);
  ~TCairoCanvas() override;

 protected:
  void DoFillRect(const TRect& r, TColor color) override;
  void DoLine(int x1, int y1, int x2, int y2, TColor color) override;
  void DoTextOut(int x, int y, const std::string& text, const TFontSpec& font) override;
  TPoint DoTextExtent(const std::string& text, const TFontSpec& font) override;
  void DoSetClip(const TRect& clip) override;

 private:
  cairo_t* Cr;
  PangoLayout* Layout = nullptr;
  TFontSpec LayoutFont;
  // LayoutFontSet starts false, so LayoutFont carries no meaning until it has been set.
  bool LayoutFontSet = false;
  void SetLayoutFont(const TFontSpec& font);
};

class TGtkPlatform;

// One GTK toplevel with a drawing area, whose GTK events reach the IWindowEvents through the
// static On* handlers below.
class TGtkWindow : public TPlatformWindow {
 public:
  TGtkWindow(TGtkPlatform& platform, IWindowEvents* events);
  ~TGtkWindow() override;
  void SetCaption(const std::string& caption) override;
  void SetBorderStyle(TBorderStyle style) override;
  void SetBounds(const TRect& bounds) override;
  // Answers from Cached without asking GTK, so it reports the last stored bounds.
  TRect GetBounds() const override { return Cached; }
  void SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) override;
  void SetStayOnTop(bool onTop) override;
  void SetModal(bool modal) override;
  void Show() override;
  void Hide() override;
  bool IsVisible() const override;
  void BringToFront() override;
  void SetFocus() override;
  bool HasFocus() const override;
  void Invalidate(const TRect* r = nullptr) override;
  void Update() override;
  uint64_t NativeChildWindow(const TRect& r) override;
  uint64_t NativeWindow() override;
  bool ReparentInto(uint64_t foreignParent, int x, int y) override;
  bool CopyClientToClipboard() override;
  void BeginMoveDrag() override;
  TRect FrameExtents() override;

  // Both start null; they are public so that code outside the window can reach the GTK widgets.
  GtkWidget* Widget = nullptr;  // the toplevel
  GtkWidget* Area = nullptr;    // its drawing area

 private:
  // A reference, so the platform must outlive every use of the windows it creates.
  TGtkPlatform& Owner;
  IWindowEvents* Events;
  TRect Cached;
  TBorderStyle Style = TBorderStyle::bsSizeable;
  int MinW = 0, MinH = 0, MaxW = 0, MaxH = 0;
  bool Visible = false;
  bool Reparented = false;
  double SmoothScroll = 0;
  // The previous press (button, time, position), kept apart from the press being handled.
  guint LastPressButton = 0;
  guint32 LastPressTime = 0;
  int LastPressX = 0, LastPressY = 0;
  // The press being handled, for BeginMoveDrag.
  guint PressButton = 0;
  guint32 PressTime = 0;
  int PressRootX = 0, PressRootY = 0;
  // Native ids in the same 64-bit form that NativeChildWindow returns.
  std::vector<uint64_t> ChildWindows;
  void ApplyGeometry();

  // Static so they can be passed to GTK as C callbacks, with the TGtkWindow arriving through data;
  // the gboolean result tells GTK whether the event was handled, and TRUE stops further handlers.
  static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer data);
  static gboolean OnButtonPress(GtkWidget*, GdkEventButton* e, gpointer data);
  static gboolean OnButtonRelease(GtkWidget*, GdkEventButton* e, gpointer data);
  static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer data);
  static gboolean OnLeave(GtkWidget*, GdkEventCrossing* e, gpointer data);
  static gboolean OnScroll(GtkWidget*, GdkEventScroll* e, gpointer data);
  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* e, gpointer data);
  static gboolean OnKeyRelease(GtkWidget*, GdkEventKey* e, gpointer data);
  static gboolean OnFocusIn(GtkWidget*, GdkEventFocus* e, gpointer data);
  static gboolean OnFocusOut(GtkWidget*, GdkEventFocus* e, gpointer data);
  static gboolean OnDelete(GtkWidget*, GdkEvent* e, gpointer data);
  static gboolean OnConfigure(GtkWidget* widget, GdkEventConfigure* e, gpointer data);
};

// GTK implementation of TPlatform shared by all its windows: timers, clipboard, dialogs, key state
// and the hand-off of work from other threads to the GUI thread.
class TGtkPlatform : public TPlatform {
 public:
  TGtkPlatform();
  ~TGtkPlatform() override;
  const char* Name() const override { return "gtk"; }
  bool IsHeadless() const override { return false; }
  std::unique_ptr<TPlatformWindow> CreateWindow(IWindowEvents* events) override;
  void ProcessMessages() override;
  void WaitMessage(int timeoutMs) override;
  // Does nothing here and reports success.
  bool EnterModal(TPlatformWindow&) override { return true; }
  uint32_t TickCount() override;
  int SetTimer(uint32_t intervalMs, std::function<void()> callback) override;
  void KillTimer(int id) override;
  void SetClipboardText(const std::string& text) override;
  bool GetClipboardText(std::string& text) override;
  bool FileDialog(TFileDialogRequest& request) override;
  int MessageDialog(const std::string& caption, const std::string& text, TMsgDlgType type,
                    uint32_t buttons) override;
  TPoint ScreenSize() override;
  TDesktopArea DesktopArea() override;
  int8_t KeyState(int virtualKey) override;
  // Measure has to be set before this is called; the reference is to the canvas it holds.
  TCanvas& MeasureCanvas() override { return *Measure; }
  void PostToGuiThread(std::function<void()> fn) override;
  // The result of Push passes through unchanged, so false means the ring did not take the signal.
  bool PostGuiSignal(TGuiSignalFunc fn, void* data) override { return Signals.Push(fn, data); }
  // True only on the thread whose id GuiThread holds.
  bool IsGuiThread() const override { return std::this_thread::get_id() == GuiThread; }

  // Key and button state seen in the events (for KeyState).
  void SetKey(uint16_t key, bool down);
  void SetButton(guint button, bool down);
  void ForgetKeys();

 private:
  // One timer: the GLib source id and the callback it runs, kept in Timers under an int id;
  // NextTimerId starts at 1.
  struct TTimerEntry {
    guint Source = 0;
    std::function<void()> Callback;
  };
  std::map<int, TTimerEntry> Timers;
  int NextTimerId = 1;
  std::thread::id GuiThread;
  // The cairo surface and context behind the Measure canvas, so text can be measured without any
  // window.
  cairo_surface_t* MeasureSurface = nullptr;
  cairo_t* MeasureCr = nullptr;
  std::unique_ptr<TCairoCanvas> Measure;
  // A mutex beside the queue of posted functions, since posting is meant for callers that may not
  // be on the GUI thread.
  std::mutex PostLock;
  std::vector<std::function<void()>> Posted;
  TGuiSignalRing Signals;
  guint PollSource = 0;
  // One flag per key code 0 to 255, all false at start.
  std::array<bool, 256> KeyDown{};
  void RunQueued();
  static gboolean OnPoll(gpointer data);
  static gboolean OnTimer(gpointer data);
};
