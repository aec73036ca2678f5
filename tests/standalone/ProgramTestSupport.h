// Runs a delivered program (the synthesizer unless told otherwise) as a
// real process for the end-to-end tests: its own configuration folder, no
// display unless one is given (Display), standard error kept in a file.
// What differs from the test's own environment is handed to the program
// in its own (execve): the test program's environment stays as it is.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// out/<arch>/Morlix64 or Morlix32.
std::string ProgramPath();
// out/<arch>/Morlix64.so or Morlix32.so.
std::string PluginLibraryPath();
// out/<arch>/Brenvil64 or Brenvil32.
std::string HostProgramPath();

// The configuration file of a configuration home (XDG_CONFIG_HOME).
std::string ConfigFile(const std::string& configHome);
void WriteConfig(const std::string& configHome, const std::string& text);
std::string ReadConfig(const std::string& configHome);
// Stores an engine state (section "Data") in the configuration file: the
// first part on all channels with 16 voices, its patch file patchPath.
void WritePatchChunk(const std::string& configHome, const std::string& patchPath);

class TProgramRun {
 public:
  ~TProgramRun();
  // Starts the program (ProgramPath() when empty) with XDG_CONFIG_HOME and
  // HOME at configHome.  The kernel kills it when the calling thread ends
  // (a crash of the test included): call it on the main thread.
  bool Start(const std::string& configHome, const std::vector<std::string>& args = {},
             const std::string& program = "");
  bool Signal(int sig);
  // True once the program catches SIGTERM (its stop handler is set, so the
  // signal ends it through the exit save); false after ms or its end.
  bool WaitForStopHandler(int ms);
  // True when the program ended within ms; ExitCode then holds its status
  // (-1 for a signal).
  bool WaitExit(int ms);
  int ExitCode() const { return Code; }
  std::string ErrorText() const;
  // How often text stands in the standard error so far.
  int ErrorCount(const std::string& text) const;
  // True once the standard error holds text; false after ms or the
  // program's end without it.
  bool WaitForError(const std::string& text, int ms);
  // True when the program said it runs without an engine (the engine is
  // not part of this build).
  bool NoEngine() const;
  pid_t Pid() const { return ChildPid; }
  // The X display the program runs on (a private Xvfb); empty: none.
  std::string Display;
  // The permission bits of files hold for the program also when the tests
  // run as root (EnforceFilePermissions): it sees them as a user would.
  bool EnforcePermissions = false;
  // Called in the child between the fork and the program's start (a
  // seccomp filter, which the program keeps): only what is safe after a
  // fork.  False ends the child with status 125.
  bool (*BeforeStart)() = nullptr;

 private:
  pid_t ChildPid = -1;
  int Code = -2;
  std::string ErrorFile;
};
