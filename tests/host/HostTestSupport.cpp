/*
 * Backs the host-test helpers with files in the test home: the test plug-in's call log and mode
 * file, the per-user ini, and a global list that both host error hooks fill. An initializer that
 * runs before main puts the test home into the variable the plug-ins read, so path helpers and
 * plug-ins agree on one folder. RunHostAndClose runs the host on the calling thread while a timer
 * thread posts the close to the GUI thread.
 */
#include "tests/host/HostTestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/AudioUnit.h"
#include "common/CommonUnit.h"
#include "common/IniFile.h"
#include "tests/host/TestPluginFiles.h"
#include "tests/support/TestHome.h"

std::vector<std::string> HostErrors;

namespace {

// The plug-ins' folder is named before main, before any thread runs.
const bool PluginFolderSet = [] {
  // The final argument 1 replaces any value the variable already had.
  setenv(HostTestDirVariable, TestHomeDir().c_str(), 1);
  return true;
}();

std::string LogPath() { return PluginFilePath("plugin-calls.log"); }

void CaptureError(const std::string& text) { HostErrors.push_back(text); }

}  // namespace

std::string PluginFilePath(const std::string& name) {
  (void)PluginFolderSet;
  return TestHomeDir() + "/" + name;
}

std::vector<std::string> PluginLog() {
  std::vector<std::string> lines;
  std::ifstream in(LogPath());
  // A missing log file opens as a failed stream and yields an empty list.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void ResetPluginLog(const std::string& mode) {
  // Removing the log makes the plug-in's appends start a new file; the atomic write lets the
  // plug-in read the whole mode word.
  std::filesystem::remove(LogPath());
  WriteFileAtomic(PluginFilePath("plugin-mode"), mode + "\n");
}

int FindLogLine(const std::vector<std::string>& log, const std::string& prefix, int start) {
  for (int i = start; i < int(log.size()); ++i)
    if (log[std::size_t(i)].rfind(prefix, 0) == 0) return i;
  return -1;
}

std::string UserIniPath() { return UserConfigFolder("Brenvil") + "Brenvil.ini"; }

void WriteUserIni(const std::string& text) {
  ForceDirectories(RemoveTrailingChar(ExtractFilePath(UserIniPath()), '/'));
  WriteFileAtomic(UserIniPath(), text);
}

void RemoveUserIni() { std::filesystem::remove(UserIniPath()); }

void ResetHostErrors() {
  HostErrors.clear();
  SetHostErrorHook(CaptureError);
  SetShowErrorHook(CaptureError);
}

THeadlessPlatform& UseHeadlessPlatform() {
  auto platform = std::make_unique<THeadlessPlatform>();
  THeadlessPlatform& ref = *platform;
  SetPlatform(std::move(platform));
  return ref;
}

void ResetHostAudioState() {
  AudioStopFlag.store(0);
  WarmedUp.store(0);
  AudioEngine = nullptr;
  AudioDeviceName = "hw:0,0";
  OversampleOn = 0;
  DeviceSampleRate = 44100;
  WarmUpPasses = 2000;
  NumInputs = 0;
  NumOutputs = 2;
  MidiDeviceName.clear();
  FollowClock = 0;
}

THostResult RunHostAndClose(XSynthesizer& synth, const std::string& plugin, int closeAfterMs,
                            void (*action)()) {
  ResetHostAudioState();
  std::atomic<bool> done{false};
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(closeAfterMs));
    // done is set once RunHost returns, so a timer that fires late posts nothing.
    if (done.load()) return;
    Platform().PostToGuiThread([action] {
      if (action) action();
      // Without a form, the stop flag ends the run instead.
      if (PluginForm)
        PluginForm->Close();
      else
        AudioStopFlag.store(1);
    });
  });
  THostResult result = THostResult::hrLoadError;
  try {
    result = RunHost(synth, plugin, "");
  } catch (...) {
    // The closer must be joined before rethrowing, since destroying a joinable std::thread
    // terminates the program.
    done.store(true);
    closer.join();
    SetHostErrorHook(nullptr);
    throw;
  }
  done.store(true);
  closer.join();
  // A post that came after the run must not act on the next one.
  Platform().ProcessMessages();
  return result;
}
