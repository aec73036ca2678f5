/*
 * Shared helpers for the JACK and X tests. They wait for JACK ports while watching the program,
 * reduce recordings to level and brightness figures, read window geometry from xdotool, xwininfo
 * and xprop output, and name screenshots. WithProbeEditor builds an in-process editor form between
 * creating and closing an embedded synthesizer so tests can measure where controls lie.
 */
#include "tests/standalone/JackGuiHelpers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "editor/EditorUnit.h"
#include "embed/MorlixEmbed.h"
#include "engine/MultiUnit.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/platform/XvfbSupport.h"
#include "tests/support/TestHome.h"

bool WaitForJackPort(jack_client_t* client, const std::string& name, int ms, TProgramRun& run) {
  // Polls every 10 ms. If the program has already exited, the wait ends early with false.
  for (int i = 0; i < ms; i += 10) {
    if (jack_port_by_name(client, name.c_str())) return true;
    if (run.WaitExit(0)) return false;
    SleepMs(10);
  }
  return false;
}

TSoundFigures SoundFigures(const std::vector<float>& x) {
  // For x = {0, 1, -1}: sum 2, diff 1+4 = 5, Rms 1, Brightness sqrt(2.5). With fewer than two
  // samples or silence, the default figures are returned.
  double sum = 0, diff = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    sum += double(x[i]) * x[i];
    const double d = double(x[i]) - x[i - 1];
    diff += d * d;
  }
  TSoundFigures f;
  if (x.size() < 2 || sum <= 0) return f;
  f.Rms = std::sqrt(sum / double(x.size() - 1));
  f.Brightness = std::sqrt(diff / sum);
  return f;
}

double SoundChange(const TSoundFigures& a, const TSoundFigures& b) {
  // Returns the larger absolute log ratio of level or brightness, so a factor of 1.2 either way
  // gives log(1.2). If one side is silent and the other is not, it returns 100.
  if (a.Rms <= 0 || b.Rms <= 0) return a.Rms == b.Rms ? 0.0 : 100.0;
  const double level = std::fabs(std::log(b.Rms / a.Rms));
  const double brightness = std::fabs(std::log(b.Brightness / a.Brightness));
  return std::max(level, brightness);
}

TRect WindowBounds(const std::string& window) {
  const std::string out = CaptureX("xdotool getwindowgeometry --shell " + window);
  auto value = [&](const char* key) {
    const size_t at = out.find(key);
    // A missing key reads as 0.
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + std::string(key).size());
  };
  return Bounds(value("X="), value("Y="), value("WIDTH="), value("HEIGHT="));
}

TRect ClientBounds(const std::string& window) {
  const std::string out = CaptureX("xwininfo -id " + window);
  auto value = [&](const char* key) {
    const size_t at = out.find(key);
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + std::string(key).size());
  };
  return Bounds(value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"),
                value("Height:"));
}

TRect FrameExtentsOf(const std::string& window) {
  const std::string out = CaptureX("xprop -id " + window + " _NET_FRAME_EXTENTS");
  int left = 0, right = 0, top = 0, bottom = 0;
  const size_t eq = out.find('=');
  // The four numbers are frame widths, not coordinates. They are stored as Left, Right, Top,
  // Bottom, and all stay 0 when the property is absent.
  if (eq != std::string::npos) std::sscanf(out.c_str() + eq + 1, "%d , %d , %d , %d", &left, &right, &top, &bottom);
  return TRect{left, top, right, bottom};
}

std::string ScreenshotName(const std::string& name) {
  // The folder is chosen once per process.
  static const std::string folder = [] {
    const char* keep = std::getenv("MORLIX_SCREENSHOT_DIR");
    return keep && keep[0] ? std::string(keep) : MakeTestDir("screenshots");
  }();
  const std::string png = folder + "/" + name;
  std::printf("screenshot: %s\n", png.c_str());
  return png;
}

bool WithProbeEditor(const std::function<void(TEditorForm& form)>& visit) {
  TMorlixHandle handle = EmbedCreate("MorlixLayoutProbe");
  if (!handle) return false;
  auto* synth = static_cast<XSynthesizer*>(handle);
  {
    XInterface editor(nullptr);
    TEditorForm form(nullptr, synth);
    form.EditorObject = &editor;
    form.Part = synth->Part(1);
    form.Patch = form.Part->Patch;
    form.BuildPages();
    visit(form);
  }
  EmbedClose(handle);
  return true;
}

TPoint EditorControlCentre(TControl* (*pick)(TEditorForm& form)) {
  // The value stays (-1, -1) when no synthesizer was created or pick returned null; tests treat X
  // < 0 as a skip.
  TPoint centre{-1, -1};
  WithProbeEditor([&](TEditorForm& form) {
    if (TControl* control = pick(form)) {
      const TPoint p = control->FormOffset();
      centre = TPoint{p.X + control->Width / 2, p.Y + control->Height / 2};
    }
  });
  return centre;
}
