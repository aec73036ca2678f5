/*
 * Implements the shared parts of the platform layer: rectangle and font helpers, file-filter
 * parsing, the lock-free signal ring, the choice of back end and the modal stop request. The
 * non-virtual TCanvas operations turn origin-relative calls into clipped absolute Do* calls. The
 * back end lives in Current behind a recursive mutex and is also published through an atomic
 * pointer, so Platform() can read it without locking once one stands. Each change of back end
 * clears that pointer before replacing Current and publishes the new one afterwards. It then
 * installs CommonUnit hooks that send desktop-area and key-state queries through Platform().
 */
#include "platform/Platform.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/HeadlessPlatform.h"
#include "platform/SignalRing.h"

// ---------------------------------------------------------------- rects

TRect IntersectRect(const TRect& a, const TRect& b) {
  // Example: {0,0,10,10} and {5,5,20,20} give {5,5,10,10}; disjoint rectangles come back as the
  // all-zero rectangle, not a crossed one.
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
          std::min(a.Bottom, b.Bottom)};
  if (r.IsEmpty()) return TRect{};
  return r;
}

TRect OffsetRect(const TRect& r, int dx, int dy) {
  return TRect{r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy};
}

TRect InflateRect(const TRect& r, int dx, int dy) {
  return TRect{r.Left - dx, r.Top - dy, r.Right + dx, r.Bottom + dy};
}

bool operator==(const TFontSpec& a, const TFontSpec& b) {
  return a.Name == b.Name && a.Size == b.Size && a.Style == b.Style && a.Color == b.Color;
}

double FontPixelSize(int pointSize) {
  // 9 points give 12 pixels; zero and negative sizes give 1.
  double px = pointSize * 96.0 / 72.0;
  return px < 1.0 ? 1.0 : px;
}

// ---------------------------------------------------------------- canvas

void TCanvas::FillRect(const TRect& r) {
  TRect a = IntersectRect(OffsetRect(r, OriginX, OriginY), Clip);
  if (!a.IsEmpty()) DoFillRect(a, BrushColor);
}

void TCanvas::FrameRect(const TRect& r) {
  if (r.IsEmpty()) return;
  TColor brush = BrushColor;
  // FillRect paints with BrushColor, so the pen colour is lent to it and the brush is restored
  // afterwards.
  BrushColor = PenColor;
  FillRect(TRect{r.Left, r.Top, r.Right, r.Top + 1});
  FillRect(TRect{r.Left, r.Bottom - 1, r.Right, r.Bottom});
  FillRect(TRect{r.Left, r.Top, r.Left + 1, r.Bottom});
  FillRect(TRect{r.Right - 1, r.Top, r.Right, r.Bottom});
  BrushColor = brush;
}

void TCanvas::Rectangle(const TRect& r) {
  FillRect(r);
  FrameRect(r);
}

void TCanvas::Line(int x1, int y1, int x2, int y2) {
  // Axis-parallel lines are rectangles (exact pixels on every back end).
  if (x1 == x2 || y1 == y2) {
    TColor brush = BrushColor;
    BrushColor = PenColor;
    // Example: x 3 from y 2 to 5 fills rows 2..4, and from 5 to 2 fills rows 3..5, so the start is
    // drawn and the end left out either way; equal points fill one pixel.
    if (x1 == x2)
      FillRect(TRect{x1, std::min(y1, y2 + 1), x1 + 1, std::max(y1 + 1, y2)});
    else
      FillRect(TRect{std::min(x1, x2 + 1), y1, std::max(x1 + 1, x2), y1 + 1});
    BrushColor = brush;
  } else {
    // Other lines go to DoLine in absolute coordinates without the clip test that FillRect
    // applies.
    DoLine(x1 + OriginX, y1 + OriginY, x2 + OriginX, y2 + OriginY, PenColor);
  }
  PenX = x2;
  PenY = y2;
}

void TCanvas::MoveTo(int x, int y) {
  PenX = x;
  PenY = y;
}

void TCanvas::LineTo(int x, int y) { Line(PenX, PenY, x, y); }

void TCanvas::TextOut(int x, int y, const std::string& text) {
  if (!BrushClear) {
    TPoint e = TextExtent(text);
    FillRect(Bounds(x, y, e.X, e.Y));
  }
  // The background box is filled even for an empty text; the text itself is skipped when it is
  // empty or the clip is empty.
  if (!text.empty() && !Clip.IsEmpty()) DoTextOut(x + OriginX, y + OriginY, text, Font);
}

TPoint TCanvas::TextExtent(const std::string& text) { return DoTextExtent(text, Font); }

void TCanvas::PushClip(const TRect& r) {
  ClipStack.push_back(Clip);
  // Intersecting means a pushed clip can only shrink the clip.
  Clip = IntersectRect(Clip, OffsetRect(r, OriginX, OriginY));
  DoSetClip(Clip);
}

void TCanvas::PopClip() {
  if (ClipStack.empty()) return;
  Clip = ClipStack.back();
  ClipStack.pop_back();
  DoSetClip(Clip);
}

TRect TCanvas::ClipRect() const { return OffsetRect(Clip, -OriginX, -OriginY); }

void TCanvas::SetSurfaceSize(int width, int height) {
  ClipStack.clear();
  Clip = TRect{0, 0, width, height};
  OriginX = OriginY = 0;
}

// ---------------------------------------------------------------- filters

std::vector<TFileFilterEntry> ParseFileFilter(const std::string& filter) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Using <= keeps the empty piece after a trailing '|' and turns an empty filter into one empty
  // piece.
  while (start <= filter.size()) {
    std::size_t bar = filter.find('|', start);
    if (bar == std::string::npos) bar = filter.size();
    parts.push_back(filter.substr(start, bar - start));
    start = bar + 1;
  }
  std::vector<TFileFilterEntry> entries;
  // Pieces pair as description and pattern; an unpaired last description is dropped.
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    TFileFilterEntry e;
    e.Description = parts[i];
    std::size_t s = 0;
    const std::string& p = parts[i + 1];
    while (s <= p.size()) {
      std::size_t semi = p.find(';', s);
      if (semi == std::string::npos) semi = p.size();
      std::string mask = Trim(p.substr(s, semi - s));
      if (!mask.empty()) e.Masks.push_back(mask);
      s = semi + 1;
    }
    // Example: "Songs|*.nv; *.mx|All|" gives one entry, Songs with *.nv and *.mx; All has no masks
    // and is dropped.
    if (!e.Masks.empty()) entries.push_back(e);
  }
  return entries;
}

std::string ApplyDefaultExt(const std::string& fileName, const std::string& ext) {
  // Example: "song" with "nv" gives "song.nv"; "song.mx" comes back unchanged.
  if (ext.empty() || fileName.empty() || !ExtractFileExt(fileName).empty()) return fileName;
  std::string name = ExtractFileName(fileName);
  if (name.empty()) return fileName;
  return fileName + "." + ext;
}

// ---------------------------------------------------------------- signals

TGuiSignalRing::TGuiSignalRing() {
  for (std::size_t i = 0; i < Capacity; i++) {
    Slots[i].Sequence.store(i, std::memory_order_relaxed);
    Slots[i].Fn = nullptr;
    Slots[i].Data = nullptr;
  }
}

bool TGuiSignalRing::Push(TGuiSignalFunc fn, void* data) {
  std::size_t pos = Head.load(std::memory_order_relaxed);
  for (;;) {
    // Masking with Capacity - 1 relies on Capacity being a power of two.
    Slot& slot = Slots[pos & (Capacity - 1)];
    std::size_t seq = slot.Sequence.load(std::memory_order_acquire);
    // A diff of 0 means the slot is free for pos. Below 0, it still holds an item from one lap
    // earlier, so the ring is full. Above 0, another producer took pos and Head is reloaded.
    intptr_t diff = intptr_t(seq) - intptr_t(pos);
    if (diff == 0) {
      if (Head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        slot.Fn = fn;
        slot.Data = data;
        // The release store publishes Fn and Data; the consumer's acquire load sees them once it
        // sees pos + 1.
        slot.Sequence.store(pos + 1, std::memory_order_release);
        return true;
      }
    } else if (diff < 0) {
      return false;  // full
    } else {
      pos = Head.load(std::memory_order_relaxed);
    }
  }
}

bool TGuiSignalRing::Pop(TGuiSignalFunc& fn, void*& data) {
  std::size_t pos = Tail.load(std::memory_order_relaxed);
  Slot& slot = Slots[pos & (Capacity - 1)];
  std::size_t seq = slot.Sequence.load(std::memory_order_acquire);
  // Only a sequence of pos + 1, meaning written, lets the single consumer take the slot.
  if (intptr_t(seq) - intptr_t(pos + 1) < 0) return false;  // empty
  fn = slot.Fn;
  data = slot.Data;
  Tail.store(pos + 1, std::memory_order_relaxed);
  // Example with Capacity 8: slot 3 starts at 3, a push at 3 sets 4, and this pop sets 11, which
  // frees the slot for the push at position 11.
  slot.Sequence.store(pos + Capacity, std::memory_order_release);
  return true;
}

int TGuiSignalRing::RunAll() {
  int n = 0;
  TGuiSignalFunc fn;
  void* data;
  while (Pop(fn, data)) {
    if (fn) fn(data);
    n++;
  }
  return n;
}

// ---------------------------------------------------------------- choice

namespace {

std::recursive_mutex ChoiceLock;
std::unique_ptr<TPlatform> Current;
// Read without the lock, so that Platform() never blocks once a back end
// stands (the audio thread posts its signals through it).
std::atomic<TPlatform*> CurrentPtr{nullptr};

void Publish() { CurrentPtr.store(Current.get(), std::memory_order_release); }
bool Chosen = false;
TGuiBackendFactory GuiFactory = nullptr;

TDesktopArea DesktopAreaHook() { return Platform().DesktopArea(); }
int8_t KeyStateHook(int virtualKey) { return Platform().KeyState(virtualKey); }
int8_t ButtonStateHook(int button) {
  static const int keys[] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON};
  if (button < 0 || button > 2) return 0;
  return Platform().KeyState(keys[button]);
}

void InstallHooks() {
  SetDesktopAreaHook(DesktopAreaHook);
  SetKeyStateHooks(KeyStateHook, ButtonStateHook);
}

}  // namespace

TPlatform& Platform() {
  // Fast path without the lock; the pointer is null only during a change of back end, which then
  // waits on the lock.
  if (TPlatform* p = CurrentPtr.load(std::memory_order_acquire)) return *p;
  std::lock_guard<std::recursive_mutex> guard(ChoiceLock);
  // A back end made here leaves Chosen false, so a later PlatformInit still makes its choice.
  if (!Current) {
    Current = std::make_unique<THeadlessPlatform>();
    Publish();
    InstallHooks();
  }
  return *Current;
}

TPlatform& PlatformInit(bool allowGui) {
  std::lock_guard<std::recursive_mutex> guard(ChoiceLock);
  if (Chosen && Current) return *Current;
  Chosen = true;
  if (allowGui && GuiFactory) {
    std::string error;
    std::unique_ptr<TPlatform> gui = GuiFactory(error);
    if (gui) {
      // Cleared first, so a reader that loads the pointer during the swap takes the locked path.
      CurrentPtr.store(nullptr);
      Current = std::move(gui);
      Publish();
      InstallHooks();
      return *Current;
    }
    std::fprintf(stderr, "No display available (%s): running without windows\n",
                 error.empty() ? "unknown reason" : error.c_str());
  }
  CurrentPtr.store(nullptr);
  Current = std::make_unique<THeadlessPlatform>();
  Publish();
  InstallHooks();
  return *Current;
}

void PlatformShutdown() {
  std::lock_guard<std::recursive_mutex> guard(ChoiceLock);
  CurrentPtr.store(nullptr);
  Current.reset();
  Chosen = false;
  SetDesktopAreaHook(nullptr);
  SetKeyStateHooks(nullptr, nullptr);
}

void RegisterGuiBackend(TGuiBackendFactory factory) {
  std::lock_guard<std::recursive_mutex> guard(ChoiceLock);
  GuiFactory = factory;
}

void SetPlatform(std::unique_ptr<TPlatform> platform) {
  std::lock_guard<std::recursive_mutex> guard(ChoiceLock);
  CurrentPtr.store(nullptr);
  Current = std::move(platform);
  Publish();
  // A null platform leaves Chosen false and Current empty; the next Platform() then makes a
  // headless one.
  Chosen = Current != nullptr;
  InstallHooks();
}

// ---------------------------------------------------------------- stop request

namespace {
std::atomic<TModalStopFunc> ModalStopPredicate{nullptr};
}  // namespace

void SetModalStopPredicate(TModalStopFunc predicate) { ModalStopPredicate.store(predicate); }

bool ModalStopRequested() {
  const TModalStopFunc predicate = ModalStopPredicate.load();
  return predicate && predicate();
}

int ModalStopAnswer(uint32_t buttons) {
  // Example: Yes|No gives mrNo, Yes|OK gives mrOk, Yes alone gives mrYes and no buttons give mrOk.
  if (buttons & mbCancel) return mrCancel;
  if (buttons & mbNo) return mrNo;
  if (buttons & mbYes && !(buttons & mbOK)) return mrYes;
  return mrOk;
}
