// The calculator on a private X server (GTK back end): it opens at the
// top-right corner of its edit, is kept on screen near the right edge,
// takes typed keys through the window system, writes the result back, and
// a press on its display drags it.  Screenshots are checked pixel by pixel
// (kept where MORLIX_CALC_SCREENSHOT points, as <path>-<n>.png).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/Controls.h"
#include "tests/platform/GtkXvfbEnvironment.h"
#include "tests/platform/XvfbSupport.h"
#include "tests/support/TestHome.h"
#include "toolkit/CalcUnit.h"
#include "toolkit/EditorSettings.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TGtkXvfbEnvironment);

constexpr TColor HostColor = 0xFFFFFF;

std::string ShotPath(const std::string& name) {
  if (const char* keep = std::getenv("MORLIX_CALC_SCREENSHOT")) return std::string(keep) + "-" + name + ".png";
  return TestHomeDir() + "/" + name + ".png";
}

// The calculator's frame seen at (left, top): the outer line in
// WindowColor, the inner one in FrameColor, the key "C" outlined.
bool FrameAt(const TScreenshot& s, int left, int top) {
  const int right = left + 204, bottom = top + 264;
  return s.Pixel(left, top) == (WindowColor & 0xFFFFFF) && s.Pixel(right, bottom) == (WindowColor & 0xFFFFFF) &&
         s.Pixel(left + 1, top + 100) == (FrameColor & 0xFFFFFF) &&
         s.Pixel(right - 1, top + 100) == (FrameColor & 0xFFFFFF) &&
         s.Pixel(left + 100, bottom - 1) == (FrameColor & 0xFFFFFF) &&
         s.Pixel(left + 166, top + 42) == (FrameColor & 0xFFFFFF) &&
         s.Pixel(left + 6, top + 6) == (FrameColor & 0xFFFFFF);
}

// Waits (on a helper thread, while the GUI thread runs the calculator)
// until its frame shows at (left, top); the last screenshot stays in shot.
bool WaitForFrame(TScreenshot& shot, const std::string& png, int left, int top) {
  for (int i = 0; i < 40; i++) {
    if (TakeScreenshot(shot, png) && FrameAt(shot, left, top)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

struct THost {
  TForm Form{nullptr};
  XEdit* Edit = nullptr;
  THost(int left, int top, int width, int editLeft) {
    Form.SetCaption("CalcHost");
    Form.Color = HostColor;
    Form.SetBounds(left, top, width, 200);
    Edit = new XEdit(&Form, &Form, editLeft, 50);
    Edit->Min = -1e6;
    Edit->Max = 1e6;
    Form.ShowForm();
    PumpMessages(300);
  }
  ~THost() { Form.HideForm(); }
};

}  // namespace

TEST(CalcGui, OpensBesideItsEditAndWritesTheTypedResultBack) {
  alarm(120);
  THost host(200, 150, 400, 40);
  host.Edit->SetText("12");
  // x = 200 + 40 + 68 - 1, y = 150 + 50 - 1.
  const int left = 307, top = 199;
  TScreenshot shot;
  std::atomic<bool> seen{false};
  std::thread helper([&] {
    std::string id = WaitForWindow("^Calculator$");
    if (id.empty()) return;
    seen = WaitForFrame(shot, ShotPath("beside"), left, top);
    RunX("xdotool windowfocus --sync " + id + " 2>/dev/null; xdotool type --delay 30 '*2+1'; xdotool key Return");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    TScreenshot evaluated;
    TakeScreenshot(evaluated, ShotPath("evaluated"));
    RunX("xdotool key Return");
  });
  const int result = ShowCalculatorOn(host.Edit);
  helper.join();
  alarm(0);
  ASSERT_TRUE(seen);
  EXPECT_EQ(result, mrOk);
  EXPECT_DOUBLE_EQ(host.Edit->GetValue(false), 25);
  // Above the calculator the host shows; the display text is drawn in
  // EditColor inside the display panel.
  EXPECT_EQ(shot.Pixel(left + 50, top - 1), HostColor);
  int textPixels = 0;
  for (int y = top + 12; y < top + 29; y++)
    for (int x = left + 32; x < left + 191; x++) {
      const uint32_t c = shot.Pixel(x, y);
      textPixels += ColorRed(c) > 0x80 && ColorGreen(c) > 0x60 && ColorBlue(c) < 0x80;  // EditColor glyphs
    }
  EXPECT_GT(textPixels, 10);
}

TEST(CalcGui, StaysOnScreenNearTheRightEdgeAndDragsByItsDisplay) {
  alarm(120);
  THost host(1000, 300, 270, 180);
  host.Edit->SetText("3");
  // Wanted x = 1000 + 180 + 67 = 1247: moved back to 1280 - 205.
  const int left = 1075, top = 349;
  TScreenshot shot, dragged;
  std::atomic<bool> seen{false}, moved{false};
  std::thread helper([&] {
    std::string id = WaitForWindow("^Calculator$");
    if (id.empty()) return;
    seen = WaitForFrame(shot, ShotPath("right-edge"), left, top);
    // A press on the display, a move and a release: the window follows.
    const int x = left + 100, y = top + 15;
    RunX("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1");
    for (int step = 1; step <= 10; step++) {
      RunX("xdotool mousemove " + std::to_string(x - 30 * step) + " " + std::to_string(y + 20 * step));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    RunX("xdotool mouseup 1");
    moved = WaitForFrame(dragged, ShotPath("dragged"), left - 300, top + 200);
    RunX("xdotool windowfocus --sync " + id + " 2>/dev/null; xdotool key Escape");
  });
  const int result = ShowCalculatorOn(host.Edit);
  helper.join();
  alarm(0);
  ASSERT_TRUE(seen);
  EXPECT_EQ(shot.Pixel(1279, top + 100), WindowColor & 0xFFFFFF);  // the outer line at the edge
  EXPECT_EQ(shot.Pixel(1278, top + 100), FrameColor & 0xFFFFFF);
  EXPECT_TRUE(moved);
  EXPECT_EQ(result, mrCancel);
  EXPECT_EQ(host.Edit->Text(), "3");
}
