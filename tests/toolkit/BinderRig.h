// A headless form with a page box for the slider, binder and range-edit
// tests: a virtual clock, a form that plays the form base's part for
// sliders (active slider, glide timer) and a patterned record to bind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/HeadlessPlatform.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/ParamBinders.h"
#include "toolkit/RandomEdit.h"
#include "toolkit/SliderControl.h"

// The form base's part for sliders, as the form base does it.
class TRigForm : public TForm, public IInterfaceForm {
 public:
  TRigForm() : TForm(nullptr) {
    // One timer serves whichever slider StartGlide registered last; each tick calls GlideTick and
    // stops the timer once it returns true.
    GlideTimer = new TTimer(this);
    GlideTimer->SetInterval(5);
    GlideTimer->OnTimer = [this](TComponent*) {
      if (GlidingSlider && GlidingSlider->GlideTick()) {
        GlidingSlider = nullptr;
        GlideTimer->SetEnabled(false);
      }
    };
  }
  // Stopping the timer first keeps its handler, which reads GlidingSlider, from firing while the
  // form is torn down.
  ~TRigForm() override { GlideTimer->SetEnabled(false); }

  void SetActiveSlider(XSlider* slider) override {
    // Counted before the checks, so ActiveCalls also counts requests ignored while the form is
    // hidden or for the slider already active.
    ActiveCalls++;
    if (!IsShown()) return;
    if (ActiveSlider == slider) return;
    // The previous slider ends its drag and is repainted inactive; the new one becomes active only
    // when FlatSliders' low three bits are zero and it shows its bar, else none is active.
    if (ActiveSlider) {
      ActiveSlider->EndDrag();
      ActiveSlider->Active = false;
      ActiveSlider->Invalidate();
      ActiveSlider = nullptr;
    }
    if ((FlatSliders & 7) == 0 && slider->ShowBar) {
      ActiveSlider = slider;
      slider->Active = true;
    }
  }
  void StartGlide(XParamSlider* slider) override {
    // A glide running on another slider is finished at once, so only one slider glides at a time.
    if (GlidingSlider && GlidingSlider != slider) GlidingSlider->FinishGlide();
    GlidingSlider = slider;
    GlideTimer->SetEnabled(true);
  }
  void SliderDragEnded(XSlider*) override { DragEnds++; }
  bool ExternalModifierHeld() const override { return ExternalModifier; }

  XSlider* ActiveSlider = nullptr;
  XParamSlider* GlidingSlider = nullptr;
  TTimer* GlideTimer = nullptr;
  int ActiveCalls = 0;
  int DragEnds = 0;
  bool ExternalModifier = false;
};

// Counts the engine notifications.
class TRigEngine : public IEngineChanged {
 public:
  void Changed() override { Count++; }
  int Count = 0;
};

// 64 bytes of a known pattern, 16-byte aligned like a patch record.
struct alignas(16) TRigRecord {
  uint8_t Bytes[64];
  static constexpr uint8_t Pattern = 0xA5;
  // Each byte starts as Pattern, so bytes a binder did not write can be told apart from those it
  // did.
  TRigRecord() { std::memset(Bytes, Pattern, sizeof(Bytes)); }
  template <typename T>
  T Get(int offset) const {
    T v;
    std::memcpy(&v, Bytes + offset, sizeof(T));
    return v;
  }
  template <typename T>
  void Put(int offset, T v) {
    std::memcpy(Bytes + offset, &v, sizeof(T));
  }
};

class BinderRig : public ::testing::Test {
 protected:
  void SetUp() override {
    // The platform is installed before any form exists; the settings, record hooks and random seed
    // are reset so every test starts alike.
    auto platform = std::make_unique<THeadlessPlatform>();
    Headless = platform.get();
    SetPlatform(std::move(platform));
    Headless->Clock = 10000;
    ResetInterfaceSettings();
    ParamRecordHooks = TParamRecordHooks{};
    SeedRandom(12345);
    Form = new TRigForm();
    Form->SetBounds(0, 0, 600, 400);
    Page = new XScrollBox(Form);
    Page->SetParent(Form);
    Page->SetBounds(0, 0, 600, 400);
    Form->ShowForm();
    // Taken after ShowForm, so the form's window is the newest one the headless platform recorded.
    Window = Headless->Windows.back();
  }
  void TearDown() override {
    delete Form;
    // The hooks are reset again so none set by a test outlives it, before the platform shuts down.
    ParamRecordHooks = TParamRecordHooks{};
    PlatformShutdown();
  }

  IWindowEvents& Events() { return *Window->Events(); }
  TPoint At(TControl* c, int x, int y) {
    // Turns control coordinates into the form coordinates the window events take: a control at
    // offset (10, 40) with x 5 and y 2 gives (15, 42).
    const TPoint p = c->FormOffset();
    return TPoint{p.X + x, p.Y + y};
  }
  void Press(TControl* c, TMouseButton b, int x, int y = 2, TShiftState s = 0) {
    const TPoint p = At(c, x, y);
    Events().WindowMouseDown(b, s, p.X, p.Y);
  }
  void Release(TControl* c, TMouseButton b, int x, int y = 2, TShiftState s = 0) {
    const TPoint p = At(c, x, y);
    Events().WindowMouseUp(b, s, p.X, p.Y);
  }
  void MoveOver(TControl* c, int x, int y = 2, TShiftState s = 0) {
    const TPoint p = At(c, x, y);
    Events().WindowMouseMove(s, p.X, p.Y);
  }
  void WheelOver(TControl* c, int delta, TShiftState s = 0) {
    const TPoint p = At(c, 2, 2);
    Events().WindowMouseWheel(s, delta, p.X, p.Y);
  }
  void KeyDown(uint16_t vk, TShiftState s = 0) {
    // The window handlers take the key by reference and may change it, so a copy is passed.
    uint16_t k = vk;
    Events().WindowKeyDown(k, s);
  }
  void KeyUp(uint16_t vk, TShiftState s = 0) {
    uint16_t k = vk;
    Events().WindowKeyUp(k, s);
  }
  void Type(const std::string& chars) {
    for (char c : chars) {
      std::string ch(1, c);
      Events().WindowKeyPress(ch);
    }
  }
  // The recorded paint of one control in its own coordinates.
  std::vector<TCanvasCall> PaintOf(TControl* c) {
    // A canvas the control's size records its paint in its own coordinates.
    THeadlessCanvas canvas(c->Width, c->Height);
    c->Paint(canvas);
    return canvas.Calls;
  }
  static bool HasFill(const std::vector<TCanvasCall>& calls, const TRect& r, TColor color) {
    for (const TCanvasCall& call : calls)
      if (call.Kind == TCanvasCall::ckFill && call.Rect == r && call.Color == color) return true;
    return false;
  }

  XParamSlider* MakeSlider(double min, double max, double extMin = 1e9, double extMax = 1e9) {
    return new XParamSlider(Form, "Level", Page, 10, min, max, extMin, extMax, 10, "");
  }
  // Binds a binder to the rig's record at offset.
  template <typename T>
  void Bind(T* binder, int offset) {
    // Writes go to Record at offset, and Modified and Engine.Count show whether the binder
    // reported them.
    binder->Data = Record.Bytes;
    binder->Offset = offset;
    binder->Modified = &Modified;
    binder->Engine = &Engine;
  }

  THeadlessPlatform* Headless = nullptr;
  THeadlessWindow* Window = nullptr;
  TRigForm* Form = nullptr;
  XScrollBox* Page = nullptr;
  TRigRecord Record;
  bool Modified = false;
  TRigEngine Engine;
};

// Lets gtest print a TListItem as {"text", value} in failure messages.
inline void PrintTo(const TListItem& item, std::ostream* os) { *os << "{\"" << item.Text << "\", " << item.Value << "}"; }
