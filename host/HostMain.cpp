// Brenvil64 / Brenvil32: the VST 2 plug-in host.  Usage: Brenvil64 <plug-in>
#include <unistd.h>

#include <exception>
#include <memory>
#include <string>

#include "audio/AudioUnit.h"
#include "common/CommonUnit.h"
#include "host/HostUnit.h"
#include "host/SynthUnit.h"
#include "platform/Platform.h"
#include "platform/gtk/GtkPlatform.h"
#include "toolkit/MsgBoxUnit.h"

namespace {

std::string ProgramDir() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return "";
  buffer[n] = 0;
  return ExtractFilePath(buffer);
}

}  // namespace

int main(int argc, char** argv) {
  // Ctrl+C or a session manager's stop ends the run as closing the window
  // does (the position is saved); no box waits for an answer after it, so
  // the save question counts as answered No.  Installed before any thread
  // is started (the platform's included), which all keep them blocked.
  InstallStopSignalHandlers();
  RegisterGtkBackend();
  PlatformInit(true);
  SetModalStopPredicate(StopSignalReceived);
  const std::string plugin = argc > 1 ? argv[1] : "";
  auto synth = std::make_unique<XSynthesizer>("Brenvil", std::make_unique<XEditor>());
  int code = 0;
  try {
    code = RunHost(*synth, plugin, ProgramDir()) == THostResult::hrRan ? 0 : 1;
  } catch (const std::exception& e) {
    ShowError(e.what());
    code = 1;
  } catch (...) {
    code = 1;
  }
  synth.reset();
  PlatformShutdown();
  return code;
}
