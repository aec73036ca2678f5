// A VST 2 instrument for the host's tests that starts helper programs, as
// a plug-in with a helper of its own does: "sleep 60" with posix_spawnp and
// with fork and execvp when it is opened (on the host's GUI thread), and
// with posix_spawnp again in its first processReplacing (the audio
// thread).  It writes each helper's pid to "helpers" in $HOME, one line
// "<how> <pid>" per helper.  Silent, no editor, no chunks.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugin/VstTypes.h"

extern char** environ;

namespace {

AEffect Effect;
std::atomic<bool> AudioHelperStarted{false};

char SleepWord[] = "sleep";
char SixtyWord[] = "60";
char* SleepArgs[] = {SleepWord, SixtyWord, nullptr};

void NoteHelper(const char* how, pid_t pid) {
  const char* home = std::getenv("HOME");
  if (!home || pid <= 0) return;
  char path[4096];
  std::snprintf(path, sizeof(path), "%s/helpers", home);
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  char line[64];
  const int n = std::snprintf(line, sizeof(line), "%s %d\n", how, static_cast<int>(pid));
  (void)!write(fd, line, static_cast<std::size_t>(n));
  close(fd);
}

void SpawnHelper(const char* how) {
  pid_t pid = -1;
  if (posix_spawnp(&pid, "sleep", nullptr, nullptr, SleepArgs, environ) == 0) NoteHelper(how, pid);
}

void ForkHelper() {
  const pid_t pid = fork();
  if (pid == 0) {
    execvp("sleep", SleepArgs);
    _exit(127);
  }
  NoteHelper("fork", pid);
}

VstIntPtr Dispatcher(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  if (opcode == effOpen) {
    SpawnHelper("spawn");
    ForkHelper();
  }
  return 0;
}

void ProcessReplacing(AEffect* effect, float**, float** outputs, VstInt32 frames) {
  if (!AudioHelperStarted.exchange(true)) SpawnHelper("audio");
  for (int c = 0; c < effect->numOutputs; ++c) std::memset(outputs[c], 0, sizeof(float) * frames);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) AEffect* TestPluginEntry(TAudioMasterCallback) {
  std::memset(&Effect, 0, sizeof(Effect));
  Effect.magic = kEffectMagic;
  Effect.dispatcher = Dispatcher;
  Effect.processReplacing = ProcessReplacing;
  Effect.numInputs = 0;
  Effect.numOutputs = 2;
  Effect.flags = effFlagsCanReplacing | effFlagsIsSynth;
  Effect.uniqueID = FourCharCode('S', 'p', 'w', 'n');
  AudioHelperStarted = false;
  return &Effect;
}
