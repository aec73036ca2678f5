// The headless back end and the parts of the platform interface that every
// back end shares: canvas bookkeeping, timers on the virtual clock, posted
// calls and audio signals, scripted dialogs, filters and the hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/HeadlessPlatform.h"
#include "tests/support/TestHome.h"

namespace {

// SetPlatform takes ownership of the platform. P is only a borrowed pointer for scripting it and
// reading its records, and it is not used after TearDown's shutdown.
class HeadlessTest : public ::testing::Test {
 protected:
  THeadlessPlatform* P = nullptr;
  void SetUp() override {
    P = new THeadlessPlatform;
    SetPlatform(std::unique_ptr<TPlatform>(P));
  }
  void TearDown() override { PlatformShutdown(); }
};

// Fills keeps only the fill rectangles and drops colours and the other call kinds.
std::vector<TRect> Fills(const THeadlessCanvas& c) {
  std::vector<TRect> r;
  for (const TCanvasCall& call : c.Calls)
    if (call.Kind == TCanvasCall::ckFill) r.push_back(call.Rect);
  return r;
}

}  // namespace

TEST(Canvas, OriginAndNestedClipsAreApplied) {
  THeadlessCanvas c(200, 100);
  c.SetOrigin(10, 20);
  // Clips are in control coordinates and shifted by the origin. The fill {-5,-5,100,100} is cut to
  // {0,0,50,30} and lands at {10,20,60,50}.
  c.PushClip(TRect{0, 0, 50, 30});
  c.FillRect(TRect{-5, -5, 100, 100});  // clipped to the control
  // A nested clip is intersected with the current one. {40,0,80,10} with {0,0,50,30} gives
  // {40,0,50,10}, and its fill lands at {50,20,60,30}.
  c.PushClip(TRect{40, 0, 80, 10});
  EXPECT_EQ(c.ClipRect(), (TRect{40, 0, 50, 10}));
  c.FillRect(TRect{0, 0, 100, 100});
  c.PopClip();
  c.PopClip();
  // After both pops only the 200 x 100 surface limits drawing, so this fill records nothing.
  c.FillRect(TRect{300, 300, 310, 310});  // outside the surface: nothing
  EXPECT_EQ(Fills(c), (std::vector<TRect>{{10, 20, 60, 50}, {50, 20, 60, 30}}));
}

TEST(Canvas, FramesLinesAndTextUseTheirColours) {
  THeadlessCanvas c(100, 100);
  c.PenColor = 0x505050;
  c.BrushColor = 0x000000;
  // A frame is four one-pixel fills in the pen colour: top, bottom, left and right.
  c.FrameRect(TRect{0, 0, 10, 5});
  std::vector<TRect> frame = Fills(c);
  EXPECT_EQ(frame, (std::vector<TRect>{{0, 0, 10, 1}, {0, 4, 10, 5}, {0, 0, 1, 5}, {9, 0, 10, 5}}));
  for (const TCanvasCall& call : c.Calls) EXPECT_EQ(call.Color, 0x505050u);
  EXPECT_EQ(c.BrushColor, 0u);  // the brush is left as it was
  c.Calls.clear();
  c.Line(3, 2, 3, 7);  // vertical: a one-pixel-wide fill, end excluded
  c.Line(0, 0, 5, 5);  // diagonal: a line call
  ASSERT_EQ(c.Calls.size(), 2u);
  EXPECT_EQ(c.Calls[0].Rect, (TRect{3, 2, 4, 7}));
  EXPECT_EQ(c.Calls[1].Kind, TCanvasCall::ckLine);
  c.Calls.clear();
  c.Font.Color = 0x12EA40;
  c.Font.Size = 9;  // 12 px: 7 x 15 per character
  // Size 9 gives 7 x 15 per character, so the background box for "ab" is 14 x 15 at 5,5.
  c.TextOut(5, 5, "ab");
  ASSERT_EQ(c.Calls.size(), 2u);  // background box, then the text
  EXPECT_EQ(c.Calls[0].Rect, Bounds(5, 5, 14, 15));
  EXPECT_EQ(c.Calls[1].Text, "ab");
  EXPECT_EQ(c.Calls[1].Color, 0x12EA40u);
  c.Calls.clear();
  // With BrushClear set, only the text call is recorded.
  c.BrushClear = true;
  c.TextOut(5, 5, "ab");
  EXPECT_EQ(c.Calls.size(), 1u);
  EXPECT_EQ(c.TextExtent(""), (TPoint{0, 15}));
  c.Font.Style = fsBold;
  // Bold widens each character, so "ab" measures 16 instead of 14.
  EXPECT_EQ(c.TextWidth("ab"), 16);
}

TEST(Canvas, FontPixelSizeIsPointsAt96Dpi) {
  // Pixels are points x 96 / 72, so 9 gives 12 and 12 gives 16. Size 0 gives 1, not 0.
  EXPECT_DOUBLE_EQ(FontPixelSize(9), 12.0);
  EXPECT_DOUBLE_EQ(FontPixelSize(12), 16.0);
  EXPECT_DOUBLE_EQ(FontPixelSize(0), 1.0);
}

TEST(FileFilter, ParsesDescriptionsAndMasks) {
  // The parts split on '|' alternate between a description and its mask list, and masks split on
  // ';'. A description without its mask part gives no entry.
  std::vector<TFileFilterEntry> e = ParseFileFilter("Patches (*.nv;*.mx)|*.nv;*.mx|All Files (*.*)|*.*");
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].Description, "Patches (*.nv;*.mx)");
  EXPECT_EQ(e[0].Masks, (std::vector<std::string>{"*.nv", "*.mx"}));
  EXPECT_EQ(e[1].Masks, (std::vector<std::string>{"*.*"}));
  EXPECT_TRUE(ParseFileFilter("").empty());
  EXPECT_TRUE(ParseFileFilter("lonely description").empty());
}

TEST(FileFilter, DefaultExtensionOnlyForNamesWithoutOne) {
  struct TCase {
    const char *Name, *Ext, *Result;
  } cases[] = {{"/a/kick", "wav", "/a/kick.wav"}, {"/a/kick.WAV", "wav", "/a/kick.WAV"},
               {"/a/kick", "", "/a/kick"},       {"", "wav", ""},
               {"/a.b/kick", "wav", "/a.b/kick.wav"}};
  for (const TCase& c : cases) EXPECT_EQ(ApplyDefaultExt(c.Name, c.Ext), c.Result) << c.Name;
}

TEST_F(HeadlessTest, TimersFireOnTheVirtualClockAndCanStopThemselves) {
  std::vector<std::string> log;
  int a = P->SetTimer(10, [&] { log.push_back("a" + std::to_string(P->TickCount())); });
  int b = 0;
  // b is assigned before the clock runs, so the callback kills its own timer by the right id.
  b = P->SetTimer(25, [&] {
    log.push_back("b" + std::to_string(P->TickCount()));
    P->KillTimer(b);
  });
  // Timers fire in time order across the whole span: a at 10, 20 and 30, and b only once at 25.
  P->AdvanceClock(30);
  EXPECT_EQ(log, (std::vector<std::string>{"a10", "a20", "b25", "a30"}));
  P->KillTimer(a);
  log.clear();
  P->AdvanceClock(100);
  EXPECT_TRUE(log.empty());
}

TEST_F(HeadlessTest, PostedCallsRunOnTheGuiThreadInTheNextPass) {
  std::atomic<int> ran{0};
  std::thread::id where;
  std::thread t([&] {
    EXPECT_FALSE(P->IsGuiThread());
    for (int i = 0; i < 100; i++)
      P->PostToGuiThread([&] {
        where = std::this_thread::get_id();
        ran++;
      });
  });
  t.join();
  // Posting runs nothing by itself. The calls wait for the next ProcessMessages, which runs all
  // 100 on the calling thread.
  EXPECT_EQ(ran, 0);
  P->ProcessMessages();
  EXPECT_EQ(ran, 100);
  EXPECT_EQ(where, std::this_thread::get_id());
}

namespace {
void CountSignal(void* data) { ++*static_cast<std::atomic<int>*>(data); }
}  // namespace

TEST_F(HeadlessTest, AudioSignalsNeverBlockAndAFullRingRefuses) {
  std::atomic<int> count{0};
  std::atomic<int> accepted{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; t++)
    producers.emplace_back([&] {
      for (int i = 0; i < 100; i++)
        if (P->PostGuiSignal(CountSignal, &count)) accepted++;
    });
  for (auto& t : producers) t.join();
  EXPECT_EQ(accepted, int(TGuiSignalRing::Capacity));  // 400 offered, 256 fit
  // One pass drains every accepted signal and frees the ring.
  P->ProcessMessages();
  EXPECT_EQ(count, accepted.load());
  // Drained: there is room again.
  EXPECT_TRUE(P->PostGuiSignal(CountSignal, &count));
  P->ProcessMessages();
  EXPECT_EQ(count, accepted + 1);
}

TEST_F(HeadlessTest, MessageDialogAnswersFromTheScriptElseCancelOnStderr) {
  P->MessageAnswers = {mrYes};
  EXPECT_EQ(P->MessageDialog("Q", "Sure?", TMsgDlgType::mtWarning, mbYes | mbNo), mrYes);
  testing::internal::CaptureStderr();
  // The script held one answer. Once it is used, the dialog writes "caption: text" and a newline
  // to stderr and answers mrCancel. Dialogs records both calls with their answers.
  EXPECT_EQ(P->MessageDialog("Q", "Again?", TMsgDlgType::mtWarning, mbYes | mbNo), mrCancel);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Q: Again?\n");
  ASSERT_EQ(P->Dialogs.size(), 2u);
  EXPECT_EQ(P->Dialogs[1].Answer, mrCancel);
}

TEST_F(HeadlessTest, FileDialogAppliesDefaultExtensionAndMustExist) {
  std::string dir = MakeTestDir("dlg");
  std::ofstream(dir + "/pad.nv") << "x";
  TFileDialogRequest open;
  open.DefaultExt = "nv";
  open.Options = ofFileMustExist;
  // "pad" gets the "nv" extension and exists. "gone.nv" does not exist, so the must-exist option
  // refuses it. The third answer is a cancel, and FileName keeps the last accepted name.
  P->FileAnswers = {{true, dir + "/pad"}, {true, dir + "/gone"}, {false, ""}};
  EXPECT_TRUE(P->FileDialog(open));
  EXPECT_EQ(open.FileName, dir + "/pad.nv");
  EXPECT_FALSE(P->FileDialog(open));  // does not exist
  EXPECT_FALSE(P->FileDialog(open));  // cancelled
  EXPECT_EQ(open.FileName, dir + "/pad.nv");
  TFileDialogRequest save;
  save.Save = true;
  save.DefaultExt = "nv";
  // The save request has no must-exist option, so a new name is accepted with the extension added.
  P->FileAnswers = {{true, dir + "/new"}};
  EXPECT_TRUE(P->FileDialog(save));
  EXPECT_EQ(save.FileName, dir + "/new.nv");
  testing::internal::CaptureStderr();
  // The script is empty, so the dialog fails. Capturing stderr keeps its output out of the test
  // log.
  EXPECT_FALSE(P->FileDialog(save));  // nobody to answer
  testing::internal::GetCapturedStderr();
}

TEST_F(HeadlessTest, ClipboardAndScreenAndHooks) {
  std::string text;
  EXPECT_FALSE(P->GetClipboardText(text));
  P->SetClipboardText("12.5");
  EXPECT_TRUE(P->GetClipboardText(text));
  EXPECT_EQ(text, "12.5");
  // A window image replaces the text.
  auto w = P->CreateWindow(nullptr);
  w->SetBounds(Bounds(0, 0, 30, 20));
  // Copying a window image clears the clipboard text and records the window's 30 x 20 size.
  EXPECT_TRUE(w->CopyClientToClipboard());
  EXPECT_FALSE(P->GetClipboardText(text));
  EXPECT_EQ(P->ClipboardImageSize, (TPoint{30, 20}));
  P->Screen = TPoint{1920, 1080};
  TDesktopArea a = DesktopArea();  // CommonUnit's hook
  EXPECT_EQ(a.Width, 1920);
  EXPECT_EQ(a.Height, 1080);
  // A negative Keys entry marks a key as down. ButtonState(1) follows the VK_RBUTTON entry, while
  // ButtonState(0) stays 0.
  P->Keys[VK_SHIFT] = int8_t(-128);
  EXPECT_LT(KeyState(VK_SHIFT), 0);
  EXPECT_EQ(KeyState(VK_CONTROL), 0);
  P->Keys[VK_RBUTTON] = int8_t(-128);
  EXPECT_LT(ButtonState(1), 0);
  EXPECT_EQ(ButtonState(0), 0);
}

TEST_F(HeadlessTest, WithoutPlatformInitTheBackEndIsHeadless) {
  // After shutdown, Platform() falls back to headless without any init. The first PlatformInit
  // then fixes the choice, so PlatformInit(true) later returns the same object.
  PlatformShutdown();
  EXPECT_TRUE(Platform().IsHeadless());
  EXPECT_TRUE(PlatformInit(false).IsHeadless());
  EXPECT_EQ(&Platform(), &PlatformInit(true));  // chosen once
}
