// A private X server for the GUI tests: Xvfb started on a free display
// (it picks the number itself and reports it through -displayfd), and
// stopped again by its process id.  The kernel ends it when the thread
// that started it ends (a crash or kill of the test program included), so
// Start belongs on the main thread.  Also small helpers to run the X tools
// (xdotool, import, convert) against that display.
//
// Start leaves this process's environment alone (DISPLAY included): a
// program that runs GTK itself sets DISPLAY before GTK starts
// (GtkXvfbEnvironment.h); programs it starts get the display through
// their own environment; the X tools below are told it by the shell that
// runs them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class TPrivateXvfb {
 public:
  ~TPrivateXvfb() { Stop(); }
  // Starts the server (by default 1280 x 1024 x 24), which becomes the
  // display of the X tools below (XToolsDisplay); false with a reason
  // when it cannot.
  bool Start(std::string& error, const std::string& screen = "1280x1024x24");
  void Stop();
  const std::string& Display() const { return FDisplay; }
  pid_t ProcessId() const { return Pid; }

 private:
  pid_t Pid = -1;
  std::string FDisplay;
};

// The display the X tools run on: the private server started last and
// still running, else empty (they take DISPLAY as it is then).
std::string XToolsDisplay();

// A window manager (openbox, with its frames and title bars) on the
// display of the X tools, stopped again by its process id.
class TWindowManager {
 public:
  ~TWindowManager() { Stop(); }
  // False with a reason when openbox is missing or did not come up.
  bool Start(std::string& error);
  void Stop();

 private:
  pid_t Pid = -1;
};

// Runs a shell command with DISPLAY set to XToolsDisplay() (for the
// command only); returns its exit status.
int RunX(const std::string& command);
// Runs a shell command and returns its standard output.
std::string CaptureX(const std::string& command);
// Types text into the focused field of a window (its whole content
// replaced) and reads the field back through the clipboard (select all,
// copy, xclip): keys typed into a loaded program may not have arrived when
// the next one is pressed.  Types again, five times at most, until the
// field holds the text; false when it never did.
bool TypeIntoField(const std::string& window, const std::string& text);
// The X id of the first visible window whose name matches the pattern
// (xdotool's regular expression); waits up to 10 s, empty when none came.
std::string WaitForWindow(const std::string& name);
// True while the window (an id) is mapped and viewable.
bool WindowViewable(const std::string& window);
// Presses key in a dialog (the id) until the dialog is gone, a few times
// at most: a key that comes while the toolkit is still busy with what was
// typed (a loaded or emulated machine) can be taken by nothing, and a user
// would press it again.  False when the dialog still stands.
bool AnswerDialog(const std::string& dialog, const std::string& key = "Return");

// A screenshot of the root window: 8-bit RGB pixels, row by row.
struct TScreenshot {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Rgb;
  // Red, green, blue at (x, y) as a colour with red in the low byte.
  uint32_t Pixel(int x, int y) const;
};
// Grabs the screen with import (as a PNG, kept at pngPath when given).
bool TakeScreenshot(TScreenshot& shot, const std::string& pngPath);
