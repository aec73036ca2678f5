// The plug-in's editor requests reach the real engine server: with a
// display, effEditOpen shows the server's editor window with its instance
// number in the caption and effEditClose hides it.  (Without one the
// server ignores both and goes on playing: ServerEndToEndIpcTest.)
//
// The server inherits this program's environment from the plug-in, so
// the private X server is started and named in DISPLAY before any test
// runs, before any thread could read the environment.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/SharedMemoryUnit.h"
#include "common/CommonUnit.h"
#include "plugin/VstTypes.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/platform/XvfbSupport.h"
#include "tests/standalone/JackGuiHelpers.h"
#include "tests/standalone/ProgramTestSupport.h"
#include "tests/support/TestHome.h"

namespace {

constexpr int kKeys = 8;
int32_t KeyBase() { return 0x49000000 + (static_cast<int32_t>(getpid()) & 0xFFFFF) * 16; }

void RemoveSegments() {
  for (int i = 0; i < kKeys; ++i) {
    const int id = shmget(KeyBase() + i, 0, 0);
    if (id != -1) shmctl(id, IPC_RMID, nullptr);
  }
}

// The program's shared-memory keys, and its private X server.
class TEditorEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    RemoveSegments();
    std::string error;
    if (Xvfb.Start(error)) {
      setenv("DISPLAY", Xvfb.Display().c_str(), 1);
      unsetenv("WAYLAND_DISPLAY");
    } else {
      XvfbError = error;
    }
  }
  void TearDown() override {
    RemoveSegments();
    Xvfb.Stop();
  }
  TPrivateXvfb Xvfb;
  std::string XvfbError;
};
TEditorEnvironment* const kEnvironment =
    static_cast<TEditorEnvironment*>(::testing::AddGlobalTestEnvironment(new TEditorEnvironment));

VstIntPtr HostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

// The library's effect, started with its server and warmed up.
class TServedEffect {
 public:
  TServedEffect() {
    Library = dlopen(PluginLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Library) return;
    auto main = reinterpret_cast<TMainProc>(dlsym(Library, "VSTPluginMain"));
    E = main ? main(HostCallback) : nullptr;
    if (!E) return;
    Dispatch(effOpen);
    Dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    Dispatch(effSetBlockSize, 0, 256);
    Dispatch(effMainsChanged, 0, 1);
    Play(1500);
  }
  ~TServedEffect() {
    if (E) Dispatch(effClose);
    if (Library) dlclose(Library);
  }
  VstIntPtr Dispatch(int32_t opcode, int32_t index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0) {
    return E ? E->dispatcher(E, opcode, index, value, ptr, opt) : 0;
  }
  // Blocks for about ms milliseconds; the peak of the left channel.
  double Play(int ms) {
    std::vector<float> l(256), r(256);
    float* outputs[2] = {l.data(), r.data()};
    double peak = 0;
    for (int i = 0; i < ms / 5; ++i) {
      E->processReplacing(E, nullptr, outputs, 256);
      peak = std::max(peak, double(PeakLevel(l.data(), l.size())));
      SleepMs(5);
    }
    return peak;
  }

  void* Library = nullptr;
  AEffect* E = nullptr;
};

void Configure() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(configHome, nullptr);
  WriteConfig(configHome, "[Server]\r\nKey=" + std::to_string(KeyBase()) + "\r\nWait=30\r\n[Audio]\r\nWarmUp=50\r\n");
}

// Visible windows whose name holds the instance text.
bool InstanceWindowVisible() {
  return !CaptureX("xdotool search --onlyvisible --name 'Instance #1' 2>/dev/null").empty();
}

bool WaitVisible(bool visible, int ms) {
  for (int i = 0; i < ms; i += 100) {
    if (InstanceWindowVisible() == visible) return true;
    SleepMs(100);
  }
  return false;
}

TEST(ServerEditor, EditOpenShowsTheInstanceWindowAndEditCloseHidesIt) {
  if (!kEnvironment->XvfbError.empty()) GTEST_SKIP() << "no private X server: " << kEnvironment->XvfbError;
  Configure();
  TServedEffect fx;
  ASSERT_NE(fx.E, nullptr) << dlerror();
  EXPECT_FALSE(InstanceWindowVisible());  // hidden until asked for
  fx.Dispatch(effEditOpen);
  fx.Play(200);
  // The first window of the server process builds the whole editor: allow
  // for a slow (or emulated and loaded) machine, as the server's start
  // above does (Wait=30).
  ASSERT_TRUE(WaitVisible(true, 60000)) << "no editor window came";
  const std::string window = WaitForWindow("Instance #1");
  ASSERT_FALSE(window.empty());
  const std::string name = CaptureX("xdotool getwindowname " + window);
  EXPECT_NE(name.find("[Instance #1]"), std::string::npos) << name;
  const TRect bounds = WindowBounds(window);  // centred
  EXPECT_EQ(bounds.Left, (1280 - bounds.Width()) / 2);
  EXPECT_EQ(bounds.Top, (1024 - bounds.Height()) / 2);
  TScreenshot shot;
  EXPECT_TRUE(TakeScreenshot(shot, ScreenshotName("server-editor.png")));
  fx.Dispatch(effEditClose);
  fx.Play(200);
  EXPECT_TRUE(WaitVisible(false, 10000)) << "the editor window stayed";
  fx.Dispatch(effEditOpen);  // shown again
  fx.Play(200);
  EXPECT_TRUE(WaitVisible(true, 10000));
  fx.Dispatch(effEditClose);
}

// Closing the plug-in while its server asks for a file to save an edited
// patch that has none (the server's patches never have one): the host's
// close waits for the user's answer, even one that comes later than the
// plug-in's usual wait for its server's end ([Server] Wait, 32 s), and the
// answer is taken.
TEST(ServerEditor, CloseWaitsForTheServersSaveQuestionAndTakesTheAnswer) {
  if (!kEnvironment->XvfbError.empty()) GTEST_SKIP() << "no private X server: " << kEnvironment->XvfbError;
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(configHome, nullptr);
  constexpr int kWaitSeconds = 32;  // the default
  WriteConfig(configHome, "[Server]\r\nKey=" + std::to_string(KeyBase() + 1) +
                              "\r\n[Audio]\r\nWarmUp=50\r\n[Editor]\r\nShortcuts=1\r\nAutoPatchSave=0\r\n");
  TServedEffect fx;
  ASSERT_NE(fx.E, nullptr) << dlerror();
  fx.Dispatch(effEditOpen);
  fx.Play(200);
  ASSERT_TRUE(WaitVisible(true, 60000)) << "no editor window came";
  const std::string window = WaitForWindow("Instance #1");
  ASSERT_FALSE(window.empty());
  SleepMs(500);
  // Shift+F9 randomizes the patch: edited, and it has no file.
  ASSERT_EQ(RunX("xdotool windowfocus --sync " + window + " key --delay 80 shift+F9"), 0);
  fx.Play(500);

  std::atomic<bool> closed{false};
  std::thread closer([&] {
    fx.Dispatch(effClose);
    closed.store(true);
  });
  // The server builds its file dialog only now: a minute for a slow (or
  // emulated and loaded) machine.
  std::string dialog;
  for (int i = 0; i < 6 && dialog.empty(); ++i) dialog = WaitForWindow("Save Patch");
  EXPECT_FALSE(dialog.empty()) << "no save question at the close";
  if (!dialog.empty()) {
    SleepMs((kWaitSeconds + 1) * 1000);
    EXPECT_FALSE(closed.load()) << "the close did not wait for the answer";
    const std::string saved = MakeTestDir("close-question") + "/Answered.nv";
    EXPECT_TRUE(TypeIntoField(dialog, saved)) << "the file name did not arrive in the dialog";
    EXPECT_TRUE(AnswerDialog(dialog)) << "the dialog did not take the answer";
    for (int i = 0; i < 600 && !closed.load(); ++i) SleepMs(100);
    EXPECT_TRUE(closed.load()) << "the close did not end after the answer";
    EXPECT_TRUE(FileExists(saved)) << "the answer was not taken";
  }
  closer.join();
  fx.E = nullptr;  // closed above
}

}  // namespace
