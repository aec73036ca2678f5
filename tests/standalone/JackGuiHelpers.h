// Helpers of the program tests that drive the synthesizer's window on a
// private X server while a private JACK dummy server carries its sound.
#pragma once

#include <jack/jack.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Controls.h"
#include "platform/Platform.h"
#include "tests/standalone/ProgramTestSupport.h"

// Waits until the JACK port exists; false when it did not come within ms
// or the program ended.
bool WaitForJackPort(jack_client_t* client, const std::string& name, int ms, TProgramRun& run);

// Level and brightness of a recording: the RMS, and the RMS of the first
// difference relative to it (2 sin(pi f / rate) for a sine; larger for a
// brighter sound).
struct TSoundFigures {
  double Rms = 0;
  double Brightness = 0;
};
TSoundFigures SoundFigures(const std::vector<float>& x);
// The larger of the relative changes of level and brightness, as the
// absolute natural logarithm of the ratio.
double SoundChange(const TSoundFigures& a, const TSoundFigures& b);

// Screen position and size of a window's client area (no window manager
// runs, so the window has no frame).
TRect WindowBounds(const std::string& window);

// The client area of a window on the screen, also under a window manager
// (xwininfo's absolute corner), and the widths of the frame the window
// manager put round it (_NET_FRAME_EXTENTS: Left, Top, Right, Bottom; all 0
// without one).
TRect ClientBounds(const std::string& window);
TRect FrameExtentsOf(const std::string& window);

// Asks the window (an X id in decimal) to close, as a window manager's
// close button does (WM_DELETE_WINDOW); false when it could not be sent.
bool RequestWindowClose(const std::string& window);

// A screenshot file name: in MORLIX_SCREENSHOT_DIR when that is set (to be
// looked at), else in a folder of the test; printed.
std::string ScreenshotName(const std::string& name);

class TEditorForm;
// The centre of an editor control, in the editor window's client
// coordinates: the editor's pages built in this process on the headless
// back end (the layout is metrics only), the control picked from the form.
// (-1, -1) when no engine or no such control.
// Builds the editor's pages on a headless form of a fresh engine (the
// layout the program's window shows) and hands the form to visit.
bool WithProbeEditor(const std::function<void(TEditorForm& form)>& visit);
TPoint EditorControlCentre(TControl* (*pick)(TEditorForm& form));
