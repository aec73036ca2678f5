/*
 * Opens one Xlib display connection on first use and keeps it for the process; windows are
 * children of the default root window, and XSync waits until the server has processed each create
 * or destroy.
 */
#include "tests/toolkit/x11/X11Parent.h"

#include <X11/Xlib.h>

namespace {
Display* Connection = nullptr;
}

uint64_t CreateX11Parent(int x, int y, int width, int height) {
  if (!Connection) Connection = XOpenDisplay(nullptr);
  if (!Connection) return 0;
  const int screen = DefaultScreen(Connection);
  Window w = XCreateSimpleWindow(Connection, RootWindow(Connection, screen), x, y, unsigned(width),
                                 unsigned(height), 0, 0, 0x808080);
  XMapWindow(Connection, w);
  XSync(Connection, False);
  return uint64_t(w);
}

void DestroyX11Parent(uint64_t window) {
  if (!Connection || !window) return;
  XDestroyWindow(Connection, Window(window));
  XSync(Connection, False);
}
