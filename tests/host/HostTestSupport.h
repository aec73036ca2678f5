// Helpers of the host tests: the test plug-in's call log, a fresh
// "Brenvil.ini", the captured error boxes, a headless platform with
// scripted answers, and a run of the host that closes its window again.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/HostUnit.h"
#include "host/SynthUnit.h"
#include "platform/HeadlessPlatform.h"

// The path of a file shared with the test plug-ins (TestPluginFiles.h),
// in this program's test home.
std::string PluginFilePath(const std::string& name);
// The lines the test plug-in logged since the last ResetPluginLog.
std::vector<std::string> PluginLog();
// A new empty log file, and the mode of the next plug-in entry call (in
// a file: the environment stays as it was set before main).
void ResetPluginLog(const std::string& mode = "");
// The position of the first log line starting with prefix from start on,
// -1 when there is none.
int FindLogLine(const std::vector<std::string>& log, const std::string& prefix, int start = 0);

// The per-user "Brenvil.ini" of the test home.
std::string UserIniPath();
void WriteUserIni(const std::string& text);
void RemoveUserIni();

// Error boxes shown by the host since ResetHostErrors.
extern std::vector<std::string> HostErrors;
void ResetHostErrors();

// Installs a fresh headless platform and returns it.
THeadlessPlatform& UseHeadlessPlatform();

// Back-end globals as at program start (plus the host's channel limits).
void ResetHostAudioState();

// RunHost on this thread; closeAfterMs later the window is closed through
// its form (posted to the GUI thread).  The action runs on the GUI thread
// with the window up, first.
THostResult RunHostAndClose(XSynthesizer& synth, const std::string& plugin, int closeAfterMs,
                            void (*action)() = nullptr);
