/*
 * Runs a private Xvfb server and, on request, an openbox window manager as child processes, and
 * gives the test helpers the display to talk to. Start records the server's display and pid under
 * a lock, and each shell command run through RunX or CaptureX is given that display as DISPLAY
 * when one is recorded. The window, typing and dialog helpers poll xdotool, xwininfo and xclip
 * with bounded retries. TakeScreenshot turns an ImageMagick capture of the root window into raw
 * RGB bytes that Pixel reads.
 */
#include "tests/platform/XvfbSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "tests/support/ChildEnvironment.h"
#include "tests/support/TestHome.h"

namespace {

// The display of the X tools (XToolsDisplay), kept by Start and Stop.
std::mutex ToolsLock;
// Empty means no server is recorded, and commands then run unchanged.
std::string ToolsDisplay;
// Pid of the server that owns ToolsDisplay, -1 when none; Stop compares against it.
pid_t ToolsServer = -1;

void SetToolsDisplay(const std::string& display, pid_t server) {
  std::lock_guard<std::mutex> lock(ToolsLock);
  ToolsDisplay = display;
  ToolsServer = server;
}

// The command run by a shell whose DISPLAY is the X tools' display.
std::string WithToolsDisplay(const std::string& command) {
  const std::string display = XToolsDisplay();
  if (display.empty()) return command;
  // The display is exported, so each command later in the same shell string sees it.
  return "DISPLAY='" + display + "'; export DISPLAY; " + command;
}

// Sends SIGTERM and polls for up to about 2 s (100 × 20 ms), then sends SIGKILL and waits. pid
// ends as -1 either way, so a second call does nothing.
void StopChild(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100; i++) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  pid = -1;
}

}  // namespace

bool TPrivateXvfb::Start(std::string& error, const std::string& screen) {
  int fds[2];
  if (pipe(fds) != 0) {
    error = "pipe failed";
    return false;
  }
  // Taken before fork so the child can tell whether its parent died before prctl took effect.
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    error = "fork failed";
    return false;
  }
  if (pid == 0) {
    // The server goes with the test program also when that crashes or is
    // killed (no destructor runs then); SIGTERM lets it remove its lock.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent already exited between fork and prctl, no death signal would ever arrive, so
    // the child leaves instead of running an orphan server.
    if (getppid() != parent) _exit(127);
    close(fds[0]);
    // The server writes its display number to fd 3.
    if (fds[1] != 3) {
      // -displayfd 3 needs the pipe on fd 3. If it already is 3, dup2 followed by close would drop
      // it, hence the check.
      dup2(fds[1], 3);
      close(fds[1]);
    }
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    // No auto-repeat (-r): a key that xdotool presses stays one key also
    // when a loaded machine holds xdotool back between press and release
    // for longer than the repeat delay.
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset", "-r",
           static_cast<char*>(nullptr));
    // Reached only when execlp fails; _exit skips the copied program's exit handlers.
    _exit(127);
  }
  close(fds[1]);
  Pid = pid;
  std::string number;
  char c;
  // Wait until the server reports the display it opened (it is ready then).
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    error = "Xvfb did not start";
    // Pid is already set, so Stop kills and reaps the child.
    Stop();
    return false;
  }
  // For example, Xvfb writing "5\n" gives ":5".
  FDisplay = ":" + number;
  SetToolsDisplay(FDisplay, Pid);
  return true;
}

void TPrivateXvfb::Stop() {
  {
    std::lock_guard<std::mutex> lock(ToolsLock);
    // Only the recorded server clears the shared display, so stopping another instance leaves the
    // setting alone.
    if (Pid > 0 && ToolsServer == Pid) {
      ToolsDisplay.clear();
      ToolsServer = -1;
    }
  }
  StopChild(Pid);
}

std::string XToolsDisplay() {
  std::lock_guard<std::mutex> lock(ToolsLock);
  return ToolsDisplay;
}


bool TWindowManager::Start(std::string& error) {
  if (RunX("command -v openbox >/dev/null 2>&1") != 0) {
    error = "openbox is not installed";
    return false;
  }
  TChildEnvironment environment;
  const std::string display = XToolsDisplay();
  // With no recorded display, openbox keeps whatever DISPLAY the environment already holds.
  if (!display.empty()) environment.Set("DISPLAY", display);
  // Built before fork, so the child only redirects output and execs.
  char* const* envp = environment.Envp();
  const pid_t pid = fork();
  if (pid < 0) {
    error = "fork failed";
    return false;
  }
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    char* const argv[] = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
    execvpe("openbox", argv, envp);
    _exit(127);
  }
  Pid = pid;
  // Up when it names its check window on the root window.
  for (int i = 0; i < 200; i++) {
    if (CaptureX("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos)
      return true;
    int status = 0;
    if (waitpid(Pid, &status, WNOHANG) == Pid) {
      // Reset so Stop does not signal an already reaped pid.
      Pid = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  error = "openbox did not come up";
  Stop();
  return false;
}

void TWindowManager::Stop() { StopChild(Pid); }

int RunX(const std::string& command) {
  int status = std::system(WithToolsDisplay(command).c_str());
  // -1 when system fails or the shell was ended by a signal, otherwise the exit code.
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string CaptureX(const std::string& command) {
  std::string out;
  FILE* p = popen(WithToolsDisplay(command).c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool TypeIntoField(const std::string& window, const std::string& text) {
  const std::string focus = "xdotool windowfocus --sync " + window + " ";
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Ctrl+A selects the field's text so the typing replaces it. The text sits inside single
    // quotes, so it must contain none.
    if (RunX(focus + "key ctrl+a type --delay 20 '" + text + "'") != 0) continue;
    // The copy is answered by the program's own main loop: allow it time.
    for (int i = 0; i < 20; ++i) {
      RunX(focus + "key ctrl+a ctrl+c");
      // The typed text is confirmed by copying the field and reading the clipboard. There are up
      // to 20 reads 250 ms apart per attempt, and five attempts in all.
      if (CaptureX("timeout 10 xclip -o -selection clipboard 2>/dev/null") == text) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
  return false;
}

bool WindowViewable(const std::string& window) {
  return CaptureX("xwininfo -id " + window + " 2>/dev/null").find("IsViewable") != std::string::npos;
}

bool AnswerDialog(const std::string& dialog, const std::string& key) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    // A dialog that is no longer viewable counts as answered.
    if (!WindowViewable(dialog)) return true;
    RunX("xdotool windowfocus --sync " + dialog + " key " + key);
    for (int i = 0; i < 50 && WindowViewable(dialog); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return !WindowViewable(dialog);
}

std::string WaitForWindow(const std::string& name) {
  for (int i = 0; i < 200; i++) {
    std::string out = CaptureX("xdotool search --onlyvisible --name '" + name + "' 2>/dev/null");
    std::size_t nl = out.find('\n');
    // The first output line is the first matching window id. An empty first line or no output
    // keeps polling, for about 10 s in all.
    if (nl != std::string::npos && nl > 0) return out.substr(0, nl);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

uint32_t TScreenshot::Pixel(int x, int y) const {
  // Outside the image the result is 0xFFFFFFFF, which no 24-bit colour equals, so colour checks
  // there fail.
  if (x < 0 || y < 0 || x >= Width || y >= Height) return 0xFFFFFFFF;
  std::size_t i = (std::size_t(y) * std::size_t(Width) + std::size_t(x)) * 3;
  // Red goes in the low byte, matching colours masked with 0xFFFFFF.
  return uint32_t(Rgb[i]) | (uint32_t(Rgb[i + 1]) << 8) | (uint32_t(Rgb[i + 2]) << 16);
}

bool TakeScreenshot(TScreenshot& shot, const std::string& pngPath) {
  std::string dir = MakeTestDir("shot");
  std::string png = pngPath.empty() ? dir + "/screen.png" : pngPath, rgb = dir + "/screen.rgb";
  if (RunX("import -window root '" + png + "'") != 0) return false;
  std::string size = CaptureX("convert '" + png + "' -format '%w %h' info:");
  // Width and height are read from the PNG itself, not from the screen geometry.
  if (std::sscanf(size.c_str(), "%d %d", &shot.Width, &shot.Height) != 2) return false;
  if (RunX("convert '" + png + "' -depth 8 'rgb:" + rgb + "'") != 0) return false;
  std::ifstream in(rgb, std::ios::binary);
  shot.Rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // A missing or short rgb file gives false.
  return shot.Rgb.size() == std::size_t(shot.Width) * std::size_t(shot.Height) * 3;
}
