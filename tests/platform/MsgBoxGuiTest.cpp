// The GTK back end and the message boxes on a private X server: an error
// box checked pixel by pixel from a screenshot, questions and a file
// dialog answered through xdotool, and raw input reaching the control
// tree.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/Controls.h"
#include "platform/gtk/GtkPlatform.h"
#include "tests/platform/GtkXvfbEnvironment.h"
#include "tests/platform/XvfbSupport.h"
#include "tests/support/TestHome.h"
#include "toolkit/EditorSettings.h"
#include "toolkit/MsgBoxUnit.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TGtkXvfbEnvironment);

void Pump(int ms) { PumpMessages(ms); }

// Runs xdotool keys on the named window from a helper thread (the GUI
// thread sits in the dialog meanwhile).
std::thread AnswerWindow(const std::string& name, const std::string& keys, std::atomic<bool>& found) {
  return std::thread([name, keys, &found] {
    std::string id = WaitForWindow(name);
    if (id.empty()) return;
    found = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RunX("xdotool windowfocus --sync " + id + " 2>/dev/null; xdotool " + keys);
  });
}

bool IsFrame(uint32_t c) { return c == (FrameColor & 0xFFFFFF); }

// Pixels in the rectangle that look like FontColor text (anti-aliased
// glyphs on a black ground: strong green, weak red and blue).
int TextPixels(const TScreenshot& s, const TRect& r) {
  int n = 0;
  for (int y = r.Top; y < r.Bottom; y++)
    for (int x = r.Left; x < r.Right; x++) {
      uint32_t c = s.Pixel(x, y);
      if (ColorGreen(c) > 0x60 && ColorGreen(c) > 2 * ColorBlue(c) && ColorGreen(c) > ColorRed(c)) n++;
    }
  return n;
}

}  // namespace

TEST(MsgBoxGui, ErrorBoxShowsFrameTextAndButtonAndClosesOnEnter) {
  alarm(120);
  TScreenshot shot;
  bool shotOk = false;
  std::string png = TestHomeDir() + "/errorbox.png";
  if (const char* keep = std::getenv("MORLIX_SCREENSHOT")) png = keep;
  std::thread helper([&] {
    std::string id = WaitForWindow("^Error$");
    if (id.empty()) return;
    // Until the box has painted (a loaded machine may take a while).
    for (int i = 0; i < 20 && !shotOk; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      shotOk = TakeScreenshot(shot, png) && IsFrame(shot.Pixel(480, 448)) && IsFrame(shot.Pixel(600, 546));
    }
    RunX("xdotool windowfocus --sync " + id + " 2>/dev/null; xdotool key Return");
  });
  ShowError("The device could not be opened");
  helper.join();
  alarm(0);
  ASSERT_TRUE(shotOk);
  // A 320 x 128 box (scale 1) centred on the 1280 x 1024 screen.
  const int left = (1280 - 320) / 2, top = (1024 - 128) / 2, right = left + 319, bottom = top + 127;
  EXPECT_TRUE(IsFrame(shot.Pixel(left, top)));
  EXPECT_TRUE(IsFrame(shot.Pixel(right, bottom)));
  EXPECT_TRUE(IsFrame(shot.Pixel(left + 160, top)));
  EXPECT_TRUE(IsFrame(shot.Pixel(left, top + 64)));
  EXPECT_TRUE(IsFrame(shot.Pixel(right, top + 64)));
  EXPECT_TRUE(IsFrame(shot.Pixel(left + 160, bottom)));
  EXPECT_FALSE(IsFrame(shot.Pixel(left - 1, top + 64)));
  EXPECT_FALSE(IsFrame(shot.Pixel(right + 1, top + 64)));
  EXPECT_EQ(shot.Pixel(left + 3, top + 3), WindowColor & 0xFFFFFF);
  // The text sits in the upper part, below the empty first line; the
  // "OK" button in the lower part.
  EXPECT_GT(TextPixels(shot, TRect{left + 2, top + 2, right - 1, top + 50}), 40);
  const int bw = 80, bh = 24, bl = left + (320 - bw) / 2, bt = top + 128 - bh - 6;
  EXPECT_TRUE(IsFrame(shot.Pixel(bl, bt)));
  EXPECT_TRUE(IsFrame(shot.Pixel(bl + bw - 1, bt + bh - 1)));
  EXPECT_GT(TextPixels(shot, TRect{bl + 2, bt + 2, bl + bw - 2, bt + bh - 2}), 10);
  // The box is gone after Enter.
  Pump(200);
  EXPECT_EQ(CaptureX("xdotool search --onlyvisible --name '^Error$' 2>/dev/null"), "");
}

TEST(MsgBoxGui, ConfirmAndAskYesNoCancelGetTheAnswerTypedWithXdotool) {
  alarm(120);
  struct TCase {
    const char* Keys;
    int Expected;
  };
  std::atomic<bool> found{false};
  {
    std::thread t = AnswerWindow("^Warning$", "key alt+n", found);
    EXPECT_FALSE(Confirm("Overwrite the patch?"));
    t.join();
    EXPECT_TRUE(found.exchange(false));
  }
  {
    std::thread t = AnswerWindow("^Warning$", "key alt+y", found);
    EXPECT_TRUE(Confirm("Overwrite the patch?"));
    t.join();
    EXPECT_TRUE(found.exchange(false));
  }
  const TCase cases[] = {{"key alt+y", mrYes}, {"key alt+n", mrNo}, {"key alt+c", mrCancel}, {"key Escape", mrCancel}};
  for (const TCase& c : cases) {
    std::thread t = AnswerWindow("^Warning$", c.Keys, found);
    EXPECT_EQ(AskYesNoCancel("Save the modified patch?"), c.Expected) << c.Keys;
    t.join();
    EXPECT_TRUE(found.exchange(false)) << c.Keys;
  }
  alarm(0);
}

// A question comes up at the screen centre like the error box, without a
// window manager and under openbox: the centre of the dialog (its client
// area) is the centre of the 1280 x 1024 screen.
TEST(MsgBoxGui, QuestionIsCentredWithAndWithoutWindowManager) {
  alarm(120);
  auto centreOfQuestion = [](int& x, int& y) {
    std::atomic<bool> found{false};
    std::string geometry;
    std::thread t([&] {
      const std::string id = WaitForWindow("^Warning$");
      if (id.empty()) return;
      found = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      // xwininfo's absolute corner is the dialog's own (xdotool adds the
      // frame's offset once more under a window manager).
      geometry = CaptureX("xwininfo -id " + id);
      // Answered until it is gone: a window manager that is still busy may
      // not hand the focus over at the first attempt.
      for (int i = 0; i < 20 && !CaptureX("xdotool search --onlyvisible --name '^Warning$' 2>/dev/null").empty();
           i++) {
        RunX("timeout 5 xdotool windowfocus --sync " + id + " 2>/dev/null; xdotool key alt+n");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    });
    EXPECT_FALSE(Confirm("Overwrite the patch?"));
    t.join();
    auto value = [&](const char* key) {
      const size_t at = geometry.find(key);
      return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + std::string(key).size());
    };
    x = value("Absolute upper-left X:") + value("Width:") / 2;
    y = value("Absolute upper-left Y:") + value("Height:") / 2;
    return found.load();
  };
  int x = 0, y = 0;
  ASSERT_TRUE(centreOfQuestion(x, y));
  EXPECT_NEAR(x, 640, 1);
  EXPECT_NEAR(y, 512, 1);

  const std::string pid = CaptureX("openbox --sm-disable >/dev/null 2>&1 & echo $!");
  ASSERT_GT(std::atoi(pid.c_str()), 0);
  for (int i = 0; i < 200 && CaptureX("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") ==
                                 std::string::npos;
       i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its start-up finished
  const bool underManager = centreOfQuestion(x, y);
  kill(pid_t(std::atoi(pid.c_str())), SIGTERM);
  for (int i = 0; i < 50 && kill(pid_t(std::atoi(pid.c_str())), 0) == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  alarm(0);
  ASSERT_TRUE(underManager);
  EXPECT_NEAR(x, 640, 1) << "under openbox";
  EXPECT_NEAR(y, 512, 1) << "under openbox";
}

TEST(MsgBoxGui, FileDialogReturnsTheTypedPath) {
  alarm(240);
  std::string dir = MakeTestDir("samples");
  std::string path = dir + "/kick.wav";
  std::ofstream(path) << "RIFF";
  std::atomic<bool> found{false};
  // Return again while the dialog stays up, and type the name anew now
  // and then: a slow machine (or an emulated one) can take the first
  // Return while the location entry is still completing the typed name,
  // and drop it, or mix the completion into the name.  A dialog still up
  // after about a minute is cancelled, so the test fails rather than hangs.
  std::thread t([&] {
    std::string id;  // an emulated file chooser can take half a minute to come
    for (int k = 0; k < 4 && id.empty(); ++k) id = WaitForWindow("^Load Sample$");
    if (id.empty()) return;
    found = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string focus = "xdotool windowfocus --sync " + id + " 2>/dev/null; ";
    for (int i = 0; i < 60; ++i) {
      if (i % 10 == 0)
        RunX(focus + "xdotool key ctrl+l; sleep 0.3; xdotool key ctrl+a; xdotool type --delay 15 '" + path + "'");
      std::this_thread::sleep_for(std::chrono::milliseconds(i < 10 ? 300 : 1000));
      if (CaptureX("xdotool search --onlyvisible --name '^Load Sample$' 2>/dev/null").empty()) return;
      RunX(focus + "xdotool key Return");
    }
    RunX(focus + "xdotool key Escape");
  });
  std::string name;
  bool ok = SelectLoadFile(name, "Sample");
  t.join();
  alarm(0);
  EXPECT_TRUE(found);
  EXPECT_TRUE(ok);
  EXPECT_EQ(name, path);
}

namespace {

// Records the raw input that reaches it.
class TInputProbe : public TControl {
 public:
  using TControl::TControl;
  std::vector<std::string> Log;
  void MouseDown(TMouseButton b, TShiftState, int x, int y) override {
    Log.push_back("down " + std::to_string(int(b)) + " " + std::to_string(x) + "," + std::to_string(y));
  }
  void Click() override { Log.push_back("click"); }
  bool MouseWheel(TShiftState, int delta, int, int) override {
    Log.push_back("wheel " + std::to_string(delta));
    return true;
  }
  void KeyDown(uint16_t& key, TShiftState shift) override {
    if (key == 'B') Log.push_back(std::string("keydown B") + ((shift & ssCtrl) ? " ctrl" : ""));
  }
  void KeyPress(std::string& ch) override { Log.push_back("char " + std::to_string(int(uint8_t(ch[0])))); }
};

bool Contains(const std::vector<std::string>& log, const std::string& s) {
  return std::find(log.begin(), log.end(), s) != log.end();
}

}  // namespace

TEST(PlatformGui, MouseKeysAndWheelReachTheControlTree) {
  TForm form(nullptr);
  form.SetCaption("Probe");
  form.SetBounds(100, 100, 200, 100);
  TInputProbe* probe = new TInputProbe(&form);
  probe->SetParent(&form);
  probe->SetBounds(10, 10, 180, 80);
  probe->TabStop = true;
  form.ShowForm();
  Pump(300);
  std::string id = WaitForWindow("^Probe$");
  ASSERT_FALSE(id.empty());
  RunX("xdotool mousemove 150 140 windowfocus --sync " + id + " 2>/dev/null");
  RunX("xdotool mousemove 150 140 click 1");
  Pump(200);
  RunX("xdotool key ctrl+b; xdotool type x; xdotool click 4; xdotool click 5");
  Pump(400);
  const auto& log = probe->Log;
  EXPECT_TRUE(Contains(log, "down 0 40,30"));
  EXPECT_TRUE(Contains(log, "click"));
  EXPECT_TRUE(Contains(log, "keydown B ctrl"));
  EXPECT_TRUE(Contains(log, "char 2"));  // Ctrl+B
  EXPECT_TRUE(Contains(log, "char 120"));
  EXPECT_TRUE(Contains(log, "wheel 1"));
  EXPECT_TRUE(Contains(log, "wheel -1"));
  form.HideForm();
}

TEST(PlatformGui, NativeChildAndReparentingUseX11Windows) {
  TForm host(nullptr);
  host.SetCaption("Host");
  host.SetBounds(50, 50, 300, 200);
  uint64_t child = host.Window().NativeChildWindow(Bounds(10, 10, 100, 80));
  EXPECT_NE(child, 0u);
  host.ShowForm();
  TForm inner(nullptr);
  inner.SetBorderStyle(TBorderStyle::bsNone);
  inner.SetBounds(0, 0, 120, 60);
  uint64_t parent = host.Window().NativeWindow();
  ASSERT_NE(parent, 0u);
  EXPECT_TRUE(inner.Window().ReparentInto(parent, 150, 20));
  inner.ShowForm();
  Pump(300);
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(inner.Window().NativeWindow()));
  std::string tree = CaptureX("xwininfo -children -id " + std::to_string(parent));
  EXPECT_NE(tree.find(hex), std::string::npos) << tree;
  char childHex[32];
  std::snprintf(childHex, sizeof childHex, "0x%llx", static_cast<unsigned long long>(child));
  EXPECT_NE(tree.find(childHex), std::string::npos) << tree;
  inner.HideForm();
  host.HideForm();
}

TEST(MsgBoxGui, BusyBoxShowsWhileTheCallerWorks) {
  TMsgBox* box = ShowBusy("Loading patches");
  // The caller keeps working; SetBusyText lets the box paint.
  SetBusyText(box, "Loading samples");
  TScreenshot shot;
  std::string png = TestHomeDir() + "/busybox.png";
  if (const char* keep = std::getenv("MORLIX_BUSY_SCREENSHOT")) png = keep;
  const int w = box->Width, h = box->Height;
  const int left = (1280 - w) / 2, top = (1024 - h) / 2;
  bool shotOk = false;
  for (int i = 0; i < 20 && !shotOk; i++) {
    Pump(250);
    shotOk = TakeScreenshot(shot, png) && IsFrame(shot.Pixel(left, top));
  }
  ASSERT_TRUE(shotOk);
  EXPECT_TRUE(IsFrame(shot.Pixel(left, top)));
  EXPECT_TRUE(IsFrame(shot.Pixel(left + w - 1, top + h - 1)));
  EXPECT_GT(TextPixels(shot, TRect{left + 2, top + 2, left + w - 2, top + h - 2}), 40);
  HideBusy();
  Pump(200);
  EXPECT_EQ(CaptureX("xdotool search --onlyvisible --name '^Executing$' 2>/dev/null"), "");
}

TEST(MsgBoxGui, InputStringTakesTheTypedText) {
  alarm(120);
  std::atomic<bool> found{false};
  std::string shotPath = TestHomeDir() + "/inputbox.png";
  if (const char* keep = std::getenv("MORLIX_INPUT_SCREENSHOT")) shotPath = keep;
  std::thread t = AnswerWindow("^Patch name$",
                               "key ctrl+a; xdotool type --delay 15 'Warm Pad'; sleep 0.3; import -window root '" +
                                   shotPath + "'; xdotool key Return",
                               found);
  std::string value = "Init";
  bool ok = InputString("Patch name", {"Name"}, value, 20, 0);
  t.join();
  alarm(0);
  EXPECT_TRUE(found);
  EXPECT_TRUE(ok);
  EXPECT_EQ(value, "Warm Pad");
}

namespace {
void Bump(void* data) { ++*static_cast<std::atomic<int>*>(data); }
}  // namespace

TEST(PlatformGui, PostedCallsSignalsAndTimersRunOnTheGuiThread) {
  alarm(120);
  TPlatform& p = Platform();
  std::atomic<int> signals{0};
  std::atomic<int> posted{0};
  bool onGui = true;
  int ticks = 0;
  int timer = p.SetTimer(20, [&] { ticks++; });
  std::thread worker([&] {
    for (int i = 0; i < 50; i++) EXPECT_TRUE(p.PostGuiSignal(Bump, &signals));
    p.PostToGuiThread([&] {
      onGui = onGui && p.IsGuiThread();
      posted++;
    });
  });
  worker.join();
  Pump(300);
  p.KillTimer(timer);
  EXPECT_EQ(signals, 50);
  EXPECT_EQ(posted, 1);
  EXPECT_TRUE(onGui);
  EXPECT_GE(ticks, 5);
  // An error box asked for by another thread appears on the GUI thread;
  // the asking thread does not wait for it.
  std::atomic<bool> returned{false};
  std::thread server([&] {
    ShowError("Render failure");
    returned = true;
  });
  server.join();
  EXPECT_TRUE(returned);
  std::atomic<bool> found{false};
  std::thread answer = AnswerWindow("^Error$", "key Return", found);
  Pump(100);  // runs the posted box, which returns after Enter
  answer.join();
  alarm(0);
  EXPECT_TRUE(found);
}

TEST(PlatformGui, ScreenDesktopAndClipboard) {
  TPlatform& p = Platform();
  EXPECT_EQ(p.ScreenSize(), (TPoint{1280, 1024}));
  TDesktopArea a = DesktopArea();  // CommonUnit's hook
  EXPECT_EQ(a.Width, 1280);
  EXPECT_EQ(a.Height, 1024);
  p.SetClipboardText("0.25");
  std::string text;
  EXPECT_TRUE(p.GetClipboardText(text));
  EXPECT_EQ(text, "0.25");
  // A window image replaces the text.
  TForm form(nullptr);
  form.SetBounds(10, 10, 40, 30);
  form.ShowForm();
  Pump(100);
  EXPECT_TRUE(form.Window().CopyClientToClipboard());
  EXPECT_FALSE(p.GetClipboardText(text));
  form.HideForm();
}
