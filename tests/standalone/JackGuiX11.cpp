// The X request of the program tests, in a unit of its own: the X headers
// define names (None, Status, Window, XPointer) that clash with ours.
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

#include "tests/platform/XvfbSupport.h"

bool RequestWindowClose(const std::string& window);

bool RequestWindowClose(const std::string& window) {
  const std::string name = XToolsDisplay();
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = ::Window(std::strtoul(window.c_str(), nullptr, 10));
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return sent != 0;
}
