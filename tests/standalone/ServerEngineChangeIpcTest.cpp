// The server's engine commands and the editor's changes of the engine,
// with the real engine behind the real server back end: a command never
// runs inside a change (it waits for it, while blocks go on as silence),
// a waiting command goes before the editor's next change, and the two
// threads with the server thread between them share nothing unguarded
// (the same test runs under ThreadSanitizer).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "standalone/EngineAdapter.h"
#include "standalone/EngineBridge.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/standalone/ServerRig.h"

namespace {

// The engine's chunk with the patch file name replaced: what the editor's
// patch load leaves in the engine.  The names name no file, so nothing is
// loaded.
std::vector<uint8_t> NamedChunk(XStandaloneEngine& engine, const std::string& name) {
  const void* data = nullptr;
  const int32_t size = engine.GetChunk(&data);
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::vector<uint8_t> chunk(bytes, bytes + size);
  if (chunk.size() < 9 + name.size()) return {};
  chunk[8] = static_cast<uint8_t>(name.size());
  std::memcpy(chunk.data() + 9, name.data(), name.size());
  return chunk;
}

// The file name of a small chunk in the block's chunk area.
std::string ChunkName(const XInterprocess& b) {
  if (ReadChunkSize(b) < 9) return "?";
  return std::string(reinterpret_cast<const char*>(b.Chunk + 9), b.Chunk[8]);
}

void PostCommand(XInterprocess& b, int32_t code) {
  PostCommandWord(b, code);
  kill(getpid(), SIGUSR1);
}

class ServerEngineChange : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEngineClass();
    Engine = MakeEngineAdapter(CreateSynthesizer("MorlixChangeTest", nullptr, true, ""));
    ASSERT_TRUE(Engine);
    Rig.emplace(*Engine);
    ASSERT_TRUE(Rig->Mapped());
    StoreRelaxed(Rig->Client->SampleRate, 44100.0f);
  }
  void TearDown() override {
    Rig.reset();
    Engine.reset();
  }
  // Serving blocks of 256 frames.
  static void StartServing(XInterprocess& b) {
    StoreRelaxed(b.BlockSize, 256);
    StoreRelaxed(b.Frames, 256);
    StoreRelaxed(b.State, StateServing);
  }

  std::unique_ptr<XStandaloneEngine> Engine;
  std::optional<TServerRig> Rig;
};

TEST_F(ServerEngineChange, ACommandPostedDuringAnEditorChangeFinishesAfterIt) {
  const std::vector<uint8_t> edited = NamedChunk(*Engine, "/nonexistent-morlix/edited.nv");
  ASSERT_FALSE(edited.empty());
  Rig->Serve([&](XInterprocess& b) {
    StartServing(b);
    ASSERT_TRUE(TServerRig::Exchange(b));
    std::atomic<bool> locked{false}, releasing{false};
    std::thread editor([&] {
      Engine->Lock();
      locked.store(true);
      Engine->SetChunk(edited.data(), static_cast<int32_t>(edited.size()));
      SleepMs(300);  // a long patch load
      releasing.store(true);
      Engine->Unlock();
    });
    ASSERT_TRUE(WaitUntil([&] { return locked.load(); }));
    StoreRelaxed(b.ChunkSize, 0);
    PostCommand(b, GetChunkCommand);
    // Blocks are served beside the waiting command, at once and silent.
    int servedBeside = 0;
    while (!releasing.load()) {
      ASSERT_TRUE(TServerRig::Exchange(b));
      // Rendered before the editor let go: the engine was locked.
      if (releasing.load()) break;
      if (CommandPending(b)) ++servedBeside;
      for (int32_t i = 0; i < 256; ++i) ASSERT_EQ(b.Outputs[0][i], 0.0f);
    }
    EXPECT_GT(servedBeside, 0);
    EXPECT_TRUE(WaitUntil([&] { return !CommandPending(b); }, 5000));
    editor.join();
    // The command saw the change whole.
    EXPECT_EQ(ChunkName(b), "/nonexistent-morlix/edited.nv");
  });
}

// A Polyphony drag: the editor changes the engine again and again with no
// pause between two changes.  A command posted meanwhile runs after the
// change it met, not after the whole drag.
TEST_F(ServerEngineChange, AWaitingCommandGoesBeforeTheEditorsNextChange) {
  constexpr int kRounds = 50;
  Rig->Serve([&](XInterprocess& b) {
    StartServing(b);
    std::atomic<int> rounds{0};
    std::thread editor([&] {
      for (int i = 0; i < kRounds; ++i) {
        Engine->Lock();
        SleepMs(20);
        Engine->Unlock();
        rounds.store(i + 1);
      }
    });
    ASSERT_TRUE(WaitUntil([&] { return rounds.load() >= 1; }));
    PostCommand(b, GetChunkCommand);
    EXPECT_TRUE(WaitUntil([&] { return !CommandPending(b); }, 10000));
    EXPECT_LT(rounds.load(), kRounds) << "the command waited for the whole drag";
    editor.join();
  });
}

// The editor changes the patch name again and again while the client
// asks for and sets the chunk and exchanges blocks: every command is done
// and reads a whole name, and (under ThreadSanitizer) no access races.
TEST_F(ServerEngineChange, EditorChangesAndCommandsFromTwoThreads) {
  std::vector<std::vector<uint8_t>> chunks;
  for (int i = 0; i < 4; ++i) chunks.push_back(NamedChunk(*Engine, "/nonexistent-morlix/p" + std::to_string(i) + ".nv"));
  const void* first = nullptr;
  const int32_t firstSize = Engine->GetChunk(&first);
  ASSERT_GE(firstSize, 9);
  const auto* firstBytes = static_cast<const uint8_t*>(first);
  const std::string firstName(reinterpret_cast<const char*>(firstBytes + 9), firstBytes[8]);
  Rig->Serve([&](XInterprocess& b) {
    StartServing(b);
    std::atomic<bool> done{false};
    std::thread editor([&] {
      for (int i = 0; !done.load(); ++i) {
        const std::vector<uint8_t>& c = chunks[static_cast<size_t>(i % 4)];
        Engine->Lock();
        Engine->SetChunk(c.data(), static_cast<int32_t>(c.size()));
        Engine->Unlock();
        std::this_thread::yield();
      }
    });
    for (int i = 0; i < 60; ++i) {
      ASSERT_TRUE(TServerRig::Exchange(b));
      if (i % 2 == 0) {
        ASSERT_TRUE(TServerRig::Command(b, GetChunkCommand, true, 10000));
        const std::string name = ChunkName(b);
        EXPECT_TRUE(name == firstName || name.rfind("/nonexistent-morlix/p", 0) == 0) << name;
      } else {
        const std::vector<uint8_t>& c = chunks[static_cast<size_t>(i % 4)];
        ASSERT_TRUE(WriteChunkArgument(b, c.data(), static_cast<int32_t>(c.size())));
        ASSERT_TRUE(TServerRig::Command(b, SetChunkCommand, true, 10000));
      }
    }
    done.store(true);
    editor.join();
  });
}

}  // namespace
