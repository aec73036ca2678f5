/*
 * Test helpers for running the server back end in process: the constructor resets the audio state,
 * points the global engine and key settings at this rig and maps the client side. Serve runs the
 * loop, Command and Exchange drive it through the shared block, and the destructor clears the
 * globals and removes the segment.
 */
#include "tests/standalone/ServerRig.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/audio/AudioTestSupport.h"

namespace {

int RigCounter = 0;

// The key is built from the process id and a counter, so parallel test processes get different
// keys: pid 0x1234 with n 2 gives 0x5A012342. Only 16 keys exist per process, so the 17th rig
// reuses the first key.
int32_t RigKey(int n) { return 0x5A000000 + (getpid() & 0xFFFF) * 16 + (n & 15); }

void RemoveSegment(int32_t key) {
  const int id = shmget(key, 0, 0);
  if (id >= 0) shmctl(id, IPC_RMID, nullptr);
}

}  // namespace

// Sleeps 1 ms up to ms times and then checks once more, so a zero or negative ms still checks
// once.
bool WaitUntil(const std::function<bool()>& cond, int ms) {
  for (int i = 0; i < ms; ++i) {
    if (cond()) return true;
    SleepMs(1);
  }
  return cond();
}

TServerRig::TServerRig(XServerEngine& engine) {
  ResetAudioState();
  Key = RigKey(RigCounter++);
  RemoveSegment(Key);
  ServerKey = Key;
  WarmUpPasses = 0;
  SleepSeconds = 0;
  SleepNanoseconds = 100000;
  AudioEngine = &engine;
  ServerEngine = &engine;
  if (!OpenSharedMemory(Client, Key)) Client = nullptr;
}

TServerRig::~TServerRig() {
  AudioEngine = nullptr;
  ServerEngine = nullptr;
  ServerBlock = nullptr;
  SetServerEditorHook(nullptr);
  if (Client) CloseSharedMemory(Client);
  RemoveSegment(Key);
}

bool TServerRig::Serve(const std::function<void(XInterprocess&)>& fn) {
  if (!Client) return false;
  XServerAudio audio;
  // ServerBlock is checked only after audio is constructed.
  if (!ServerBlock) return false;
  bool announced = false;
  const bool ran = RunWithScenario(audio, [&] {
    announced = WaitUntil([&] { return ReadServerPid(*Client) == getpid(); });
    if (announced) fn(*Client);
  });
  if (!announced) ADD_FAILURE() << "the server never announced itself";
  return ran && announced;
}

bool TServerRig::Exchange(XInterprocess& b) {
  ReleaseBlock(b);
  return WaitUntil([&] { return BlockReady(b); });
}

bool TServerRig::Command(XInterprocess& b, int32_t code, bool signal, int ms) {
  if (!WaitUntil([&] { return !CommandPending(b); }, ms)) return false;
  PostCommandWord(b, code);
  // Wakes this process, where the server loop runs.
  if (signal) kill(getpid(), SIGUSR1);
  return WaitUntil([&] { return !CommandPending(b); }, ms);
}
