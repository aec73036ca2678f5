// Round-robin real-time scheduling for the synthesizer program and the
// host, from the [Engine] section: AudioPriority (80) for the audio thread
// that XAudio::Run starts, ProcessPriority (0) for the thread that loads the
// priorities at start (the main thread) and, through inheritance, every
// thread it starts afterwards, ThreadPriority (50) read and kept.  A
// priority of 0 leaves the scheduling as it is; a request the system
// refuses (no permission) is left as it is, silently.  The audio thread
// takes ProcessPriority when AudioPriority is 0, as it does by inheritance.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "common/IniFile.h"

enum TRealtimePriority { AudioPriority = 0, ProcessPriority = 1, ThreadPriority = 2 };

extern int32_t RealtimePriorities[3];

// Reads the three keys (integers, no clamping here; the system refuses
// what it does not allow), then gives the calling thread ProcessPriority.
// Without a file: the file from the configuration-file hook, when one is
// set; else the defaults stay (and are applied).
void LoadRealtimePriorities(const TCustomIniFile* file);
// The program's configuration file name (IniPath), for calls without a
// file.
void SetRealtimeConfigPath(const std::string& fileName);

// SCHED_RR at the member's priority for the thread; 0 does nothing.  True
// when the system accepted (or nothing was asked).
bool SetRealtimePriority(pthread_t thread, TRealtimePriority member);
// The audio thread's priority: AudioPriority, else ProcessPriority.
void SetAudioThreadPriority(pthread_t thread);
