// A render failure on the audio thread: the program's hook posts the error
// box to the GUI thread, which shows it once on its next pass; nothing is
// shown on the audio thread.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "embed/MorlixEmbed.h"
#include "engine/SynthUnit.h"
#include "platform/HeadlessPlatform.h"
#include "standalone/EngineBridge.h"

namespace {

void FailingBlock(PXPatch) { throw std::runtime_error("render fault"); }

TEST(RenderFailure, ShownOnceOnTheGuiPassNeverOnTheAudioThread) {
  auto* p = new THeadlessPlatform;
  SetPlatform(std::unique_ptr<TPlatform>(p));
  InstallEngineHooks();
  std::vector<std::thread::id> shownOn;
  p->ModalHandler = [&](THeadlessWindow&) {
    shownOn.push_back(std::this_thread::get_id());
    return false;
  };
  TMorlixHandle handle = EmbedCreate("MorlixFailureTest");
  ASSERT_NE(handle, nullptr);
  auto* synth = static_cast<XSynthesizer*>(handle);
  EmbedSetSampleRate(handle, 44100.0f);
  EmbedSetBlockSize(handle, 64);
  synth->Part(1)->Patch->DelayBlockProc = FailingBlock;
  EmbedNoteOn(handle, 0, 69, 100);
  std::thread worker([&] {
    std::vector<float> left(64), right(64);
    float* outputs[2] = {left.data(), right.data()};
    for (int i = 0; i < 3; ++i) {
      try {
        synth->ProcessAudio(nullptr, outputs, 64);
      } catch (const std::exception&) {
        // raised again after the report: the back end's guard ends here
      }
    }
  });
  worker.join();
  EXPECT_TRUE(shownOn.empty());
  p->ProcessMessages();
  ASSERT_EQ(shownOn.size(), 1u);
  EXPECT_EQ(shownOn[0], std::this_thread::get_id());
  p->ProcessMessages();
  EXPECT_EQ(shownOn.size(), 1u);
  SynthesizerHooks = TSynthesizerHooks{};
  EmbedClose(handle);
  PlatformShutdown();
}

}  // namespace
