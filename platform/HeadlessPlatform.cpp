/*
 * Implements the headless back end. It has fixed text metrics, a canvas that adds each drawing
 * call to Calls instead of drawing, windows that keep their state in fields and paint on demand,
 * and a platform whose clock moves only when told. Each THeadlessWindow lists itself in its
 * platform's Windows and shares the platform's Focus pointer, clipboard fields and frame.
 * ProcessMessages drains signals, posted calls and due timers, then paints dirty visible windows;
 * AdvanceClock drives it by stepping the clock from one timer due time to the next. Dialogs take
 * their answers from the scripted queues and record every request.
 */
#include "platform/HeadlessPlatform.h"

#include <algorithm>
#include <cstdio>

// ---------------------------------------------------------------- metrics

int HeadlessCharWidth(const TFontSpec& font) {
  // With Size 9, FontPixelSize gives 12, so 12 * 0.6 = 7.2 truncates to 7, or 8 when bold; the max
  // keeps tiny fonts at least 1 pixel wide.
  int w = int(FontPixelSize(font.Size) * 0.6);
  if (font.Style & fsBold) w++;
  return std::max(w, 1);
}

int HeadlessLineHeight(const TFontSpec& font) {
  return std::max(int(FontPixelSize(font.Size) * 1.25), 1);
}

// ---------------------------------------------------------------- canvas

THeadlessCanvas::THeadlessCanvas(int width, int height) { SetSurfaceSize(width, height); }

std::vector<std::string> THeadlessCanvas::Texts() const {
  std::vector<std::string> texts;
  for (const TCanvasCall& c : Calls)
    if (c.Kind == TCanvasCall::ckText) texts.push_back(c.Text);
  return texts;
}

const TCanvasCall* THeadlessCanvas::FindText(const std::string& text) const {
  // Searches from the end, so the most recent drawing of a repeated text is found.
  for (auto it = Calls.rbegin(); it != Calls.rend(); ++it)
    if (it->Kind == TCanvasCall::ckText && it->Text == text) return &*it;
  return nullptr;
}

void THeadlessCanvas::DoFillRect(const TRect& r, TColor color) {
  // With Record false nothing is kept; the same check guards every Do* call except DoTextExtent.
  if (!Record) return;
  TCanvasCall c;
  c.Kind = TCanvasCall::ckFill;
  c.Rect = r;
  c.Color = color;
  Calls.push_back(c);
}

void THeadlessCanvas::DoLine(int x1, int y1, int x2, int y2, TColor color) {
  if (!Record) return;
  TCanvasCall c;
  c.Kind = TCanvasCall::ckLine;
  c.Rect = TRect{x1, y1, x2, y2};
  c.Color = color;
  Calls.push_back(c);
}

void THeadlessCanvas::DoTextOut(int x, int y, const std::string& text, const TFontSpec& font) {
  if (!Record) return;
  TCanvasCall c;
  c.Kind = TCanvasCall::ckText;
  TPoint e = DoTextExtent(text, font);
  c.Rect = Bounds(x, y, e.X, e.Y);
  c.Color = font.Color;
  c.Text = text;
  c.Font = font;
  Calls.push_back(c);
}

TPoint THeadlessCanvas::DoTextExtent(const std::string& text, const TFontSpec& font) {
  // Bytes of a UTF-8 sequence after its first count as nothing.
  int chars = 0;
  // Example: "héllo" is six bytes, but the second byte of é is a continuation byte, so it counts
  // five characters; at Size 9 that is 35 x 15.
  for (unsigned char ch : text)
    if ((ch & 0xC0) != 0x80) chars++;
  return TPoint{chars * HeadlessCharWidth(font), HeadlessLineHeight(font)};
}

void THeadlessCanvas::DoSetClip(const TRect& clip) {
  if (!Record) return;
  TCanvasCall c;
  c.Kind = TCanvasCall::ckClip;
  c.Rect = clip;
  Calls.push_back(c);
}

// ---------------------------------------------------------------- window

THeadlessWindow::THeadlessWindow(THeadlessPlatform& platform, IWindowEvents* events)
    : Owner(platform), EventSink(events) {
  Owner.Windows.push_back(this);
}

THeadlessWindow::~THeadlessWindow() {
  auto& w = Owner.Windows;
  // Dropping the pointer keeps ProcessMessages away from a destroyed window; Focus is cleared
  // without any WindowFocus call.
  w.erase(std::remove(w.begin(), w.end(), this), w.end());
  if (Owner.Focus == this) Owner.Focus = nullptr;
}

void THeadlessWindow::SetBounds(const TRect& bounds) {
  TRect b = bounds;
  // Max limits are applied after min limits, so with MinWidth 100 and MaxWidth 80 a width of 50
  // ends as 80; a limit of 0 is ignored and a negative result becomes 0.
  int w = b.Width(), h = b.Height();
  if (MinWidth > 0) w = std::max(w, MinWidth);
  if (MinHeight > 0) h = std::max(h, MinHeight);
  if (MaxWidth > 0) w = std::min(w, MaxWidth);
  if (MaxHeight > 0) h = std::min(h, MaxHeight);
  WindowBounds = Bounds(b.Left, b.Top, std::max(w, 0), std::max(h, 0));
  Dirty = true;
}

void THeadlessWindow::SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) {
  MinWidth = minWidth;
  MinHeight = minHeight;
  MaxWidth = maxWidth;
  MaxHeight = maxHeight;
}

void THeadlessWindow::Show() {
  Visible = true;
  Dirty = true;
  SetFocus();
}

void THeadlessWindow::Hide() {
  Visible = false;
  if (Owner.Focus == this) {
    Owner.Focus = nullptr;
    if (EventSink) EventSink->WindowFocus(false);
  }
}

void THeadlessWindow::SetFocus() {
  if (Owner.Focus == this) return;
  THeadlessWindow* old = Owner.Focus;
  // Focus moves before either notification, so HasFocus already reports the new window in both
  // callbacks; the old window hears first.
  Owner.Focus = this;
  if (old && old->EventSink) old->EventSink->WindowFocus(false);
  if (EventSink) EventSink->WindowFocus(true);
}

bool THeadlessWindow::HasFocus() const { return Owner.Focus == this; }

void THeadlessWindow::Invalidate(const TRect*) { Dirty = true; }

void THeadlessWindow::Update() {
  if (Dirty && Visible) PaintNow();
}

const THeadlessCanvas& THeadlessWindow::PaintNow() {
  // Dirty is cleared before WindowPaint runs, so an Invalidate from inside the paint marks the
  // window again for the next pass.
  Dirty = false;
  PaintCount++;
  LastPaint = THeadlessCanvas(WindowBounds.Width(), WindowBounds.Height());
  if (EventSink)
    EventSink->WindowPaint(LastPaint, TRect{0, 0, WindowBounds.Width(), WindowBounds.Height()});
  return LastPaint;
}

bool THeadlessWindow::CopyClientToClipboard() {
  // The image replaces the text on the clipboard, as on a real one.
  Owner.Clipboard.clear();
  Owner.ClipboardImage = PaintNow();
  Owner.ClipboardImageSize = TPoint{WindowBounds.Width(), WindowBounds.Height()};
  return true;
}

// ---------------------------------------------------------------- platform

THeadlessPlatform::THeadlessPlatform() : GuiThread(std::this_thread::get_id()) {}

THeadlessPlatform::~THeadlessPlatform() {
  for (THeadlessWindow* w : Windows) (void)w;  // windows belong to their forms
}

std::unique_ptr<TPlatformWindow> THeadlessPlatform::CreateWindow(IWindowEvents* events) {
  return std::make_unique<THeadlessWindow>(*this, events);
}

void THeadlessPlatform::RunPosted() {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard<std::mutex> guard(PostLock);
    // Swapping under the lock lets the calls run unlocked; anything they post waits for the next
    // pass.
    calls.swap(Posted);
  }
  for (auto& fn : calls) fn();
}

void THeadlessPlatform::ProcessMessages() {
  Signals.RunAll();
  RunPosted();
  RunDueTimers();
  // A copy, because an Update may destroy windows; each one is checked against the live list
  // before use.
  std::vector<THeadlessWindow*> windows = Windows;
  for (THeadlessWindow* w : windows)
    if (std::find(Windows.begin(), Windows.end(), w) != Windows.end()) w->Update();
}

void THeadlessPlatform::WaitMessage(int timeoutMs) {
  // No timer runs here; they fire on the next ProcessMessages. A negative timeout counts as 0.
  Clock += uint64_t(std::max(timeoutMs, 0));
  if (IdleHandler) IdleHandler();
}

bool THeadlessPlatform::EnterModal(TPlatformWindow& window) {
  if (!ModalHandler) return false;
  return ModalHandler(static_cast<THeadlessWindow&>(window));
}

int THeadlessPlatform::SetTimer(uint32_t intervalMs, std::function<void()> callback) {
  int id = NextTimerId++;
  // An interval of 0 becomes 1 ms, and the first call is due one interval after now. Ids count up
  // from 1 and are not reused.
  uint32_t interval = std::max<uint32_t>(intervalMs, 1);
  Timers.push_back(TTimerEntry{id, interval, Clock + interval, std::move(callback)});
  return id;
}

void THeadlessPlatform::KillTimer(int id) {
  Timers.erase(std::remove_if(Timers.begin(), Timers.end(),
                              [id](const TTimerEntry& t) { return t.Id == id; }),
               Timers.end());
}

void THeadlessPlatform::RunDueTimers() {
  // A callback may set or kill timers: look each one up again by id.
  std::vector<int> ids;
  for (const TTimerEntry& t : Timers) ids.push_back(t.Id);
  for (int id : ids) {
    auto it = std::find_if(Timers.begin(), Timers.end(), [id](const TTimerEntry& t) { return t.Id == id; });
    // Example: interval 10, due 10, clock 35: due steps to 20, 30 and then 40, and the callback
    // runs once.
    if (it == Timers.end() || it->Due > Clock) continue;
    // One call per pass even when several periods passed (like a real
    // timer that coalesces missed ticks).
    while (it->Due <= Clock) it->Due += it->Interval;
    // Copied first, since a KillTimer inside the callback erases the entry and would destroy the
    // function while it runs.
    std::function<void()> cb = it->Callback;
    cb();
  }
}

void THeadlessPlatform::AdvanceClock(uint32_t ms) {
  // Example: a timer with interval 10 due at 10, clock 0, AdvanceClock(25): passes run at 10, 20
  // and 25, and the timer fires at 10 and 20. A step of 0 still runs one pass.
  uint64_t end = Clock + ms;
  for (;;) {
    uint64_t next = end;
    for (const TTimerEntry& t : Timers) next = std::min(next, t.Due);
    Clock = next;
    ProcessMessages();
    if (Clock >= end) break;
  }
}

bool THeadlessPlatform::GetClipboardText(std::string& text) {
  text = Clipboard;
  return !Clipboard.empty();
}

bool THeadlessPlatform::FileDialog(TFileDialogRequest& request) {
  FileRequests.push_back(request);
  // The stop check comes before the queue, so a stopped dialog consumes no scripted answer.
  if (ModalStopRequested()) return false;
  if (FileAnswers.empty()) {
    std::fprintf(stderr, "%s: no file dialog without a display\n", request.Title.c_str());
    return false;
  }
  TFileAnswer a = FileAnswers.front();
  FileAnswers.pop_front();
  if (!a.Confirm) return false;
  std::string path = a.Path;
  // The extension is added for an open dialog and for a save whose path does not exist yet; an
  // existing save target is kept as given. Example: "song" with DefaultExt "nv" gives "song.nv".
  if (!request.Save || !FileExists(path)) path = ApplyDefaultExt(path, request.DefaultExt);
  if ((request.Options & ofFileMustExist) && !FileExists(path)) return false;
  request.FileName = path;
  return true;
}

int THeadlessPlatform::MessageDialog(const std::string& caption, const std::string& text,
                                     TMsgDlgType type, uint32_t buttons) {
  TDialogRecord r{caption, text, type, buttons, mrCancel};
  // A stop request wins over scripted answers and leaves them queued.
  if (MessageAnswers.empty() || ModalStopRequested()) {
    WriteConsoleMessage(caption, text);
    if (ModalStopRequested()) r.Answer = ModalStopAnswer(buttons);
  } else {
    r.Answer = MessageAnswers.front();
    MessageAnswers.pop_front();
  }
  Dialogs.push_back(r);
  return r.Answer;
}

TRect THeadlessWindow::FrameExtents() { return Owner.WindowFrame; }

TDesktopArea THeadlessPlatform::DesktopArea() {
  TDesktopArea a;
  a.Width = Screen.X;
  a.Height = Screen.Y;
  return a;
}

int8_t THeadlessPlatform::KeyState(int virtualKey) {
  auto it = Keys.find(virtualKey);
  return it == Keys.end() ? 0 : it->second;
}

void THeadlessPlatform::PostToGuiThread(std::function<void()> fn) {
  std::lock_guard<std::mutex> guard(PostLock);
  Posted.push_back(std::move(fn));
}
