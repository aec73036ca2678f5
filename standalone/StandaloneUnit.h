// The main block of the synthesizer program and its start-up routine.
//
// One program, two modes.  Normal mode: the user's synthesizer with its
// own audio and MIDI devices ([Audio] Driver), the configuration restored
// from the "Data" section at start and saved there at exit per [Editor]
// AutoConfigSave.  Server mode ("-Server"): the engine server of the
// plug-in library, on the shared block of "-Key=" (or [Server] Key); it
// loads no patch and saves nothing.
//
// The back end's XAudio::Run is the main loop; SIGINT and SIGTERM end it
// as the stop flag does, so a program stopped from a terminal (or by the
// plug-in) gets the normal exit, exit save included.  After such a signal
// no box waits for an answer: an error box closes, a dialog is cancelled
// and the exit-save question is answered No.  Everything here runs on the
// GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/PluginUnit.h"

extern uint8_t ServerMode;

// The command line: "/Server" or "-Server" (the whole argument, any case)
// selects server mode; in server mode an argument starting "/Key=" or
// "-Key=" gives the key as a decimal integer (a rest that is no number is
// ignored).  The first match of each wins.
struct TCommandLine {
  bool Server = false;
  bool HasKey = false;
  int32_t Key = 0;
};
TCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The server key: [Server] Key (default 0x64000000 + instanceBase),
// replaced by the command line's key.
int32_t ConfiguredServerKey(int32_t configured, const TCommandLine& line);

// What the exit save does for [Editor] AutoConfigSave: below 0 nothing,
// above 0 save, 0 ask.
enum class TExitSave { Never, Always, Ask };
TExitSave ExitSaveMode(int32_t autoConfigSave);

// Runs the program; the result is its exit status (0 after a normal run,
// 1 when the engine, the back end or its devices failed).
int RunStandalone(const std::string& productName, int32_t instanceBase, TSplashFunc splash,
                  const std::vector<std::string>& args);
int StandaloneMain(int argc, char** argv);
