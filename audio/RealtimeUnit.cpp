/*
 * Keeps the three real-time priorities, indexed by TRealtimePriority, loads them from a given INI
 * file or from the path set beforehand, and applies them to threads as SCHED_RR scheduling.
 * SetRealtimeConfigPath must run before a file-less load for any file to be read.
 */
#include "audio/RealtimeUnit.h"

#include <sched.h>

#include <memory>

int32_t RealtimePriorities[3] = {80, 0, 50};

namespace {
std::string ConfigPath;
}

void SetRealtimeConfigPath(const std::string& fileName) { ConfigPath = fileName; }

void LoadRealtimePriorities(const TCustomIniFile* file) {
  std::unique_ptr<TMemIniFile> own;
  if (!file && !ConfigPath.empty()) {
    own = std::make_unique<TMemIniFile>(ConfigPath);
    file = own.get();
  }
  if (file) {
    RealtimePriorities[AudioPriority] = file->ReadInteger("Engine", "AudioPriority", 80);
    RealtimePriorities[ProcessPriority] = file->ReadInteger("Engine", "ProcessPriority", 0);
    RealtimePriorities[ThreadPriority] = file->ReadInteger("Engine", "ThreadPriority", 50);
  }
  SetRealtimePriority(pthread_self(), ProcessPriority);
}

bool SetRealtimePriority(pthread_t thread, TRealtimePriority member) {
  const int32_t p = RealtimePriorities[member];
  // A priority of 0 skips the system call, so the thread keeps its current policy and the call
  // still reports success.
  if (p == 0) return true;
  sched_param param{};
  param.sched_priority = p;
  return pthread_setschedparam(thread, SCHED_RR, &param) == 0;
}

void SetAudioThreadPriority(pthread_t thread) {
  if (RealtimePriorities[AudioPriority] != 0)
    SetRealtimePriority(thread, AudioPriority);
  else
    SetRealtimePriority(thread, ProcessPriority);
}
