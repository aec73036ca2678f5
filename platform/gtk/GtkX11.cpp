/*
 * Thin Xlib helpers for the GTK back end, all working on the default GDK display and passing
 * windows as 64-bit ids. Calls that touch a window which may already be gone run inside a GDK
 * error trap, so an X error becomes a return value or is dropped instead of stopping the program.
 * X11FrameExtents reads the frame widths the window manager publishes and, when asked, requests
 * them and polls until they arrive.
 */
#include "platform/gtk/GtkX11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>

uint64_t X11WindowOf(GtkWidget* widget) {
  // Realizing first makes sure a GdkWindow exists; a widget on a non-X11 GDK backend yields 0.
  gtk_widget_realize(widget);
  GdkWindow* w = gtk_widget_get_window(widget);
  if (!w || !GDK_IS_X11_WINDOW(w)) return 0;
  return uint64_t(GDK_WINDOW_XID(w));
}

uint64_t X11CreateChild(uint64_t parent, int x, int y, int width, int height) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  // Sizes of 0 or below are raised to 1 because X refuses windows of size 0; border width, border
  // and background pixel are all 0.
  Window child = XCreateSimpleWindow(dpy, Window(parent), x, y, unsigned(std::max(width, 1)),
                                     unsigned(std::max(height, 1)), 0, 0, 0);
  // Mapped and flushed at once so the child exists and shows on the server before its id is handed
  // out.
  XMapWindow(dpy, child);
  XFlush(dpy);
  return uint64_t(child);
}

void X11DestroyWindow(uint64_t window) {
  GdkDisplay* d = gdk_display_get_default();
  // The trap swallows the error raised when the window is already gone.
  gdk_x11_display_error_trap_push(d);
  XDestroyWindow(GDK_DISPLAY_XDISPLAY(d), Window(window));
  XFlush(GDK_DISPLAY_XDISPLAY(d));
  gdk_x11_display_error_trap_pop_ignored(d);
}

bool X11Reparent(uint64_t window, uint64_t parent, int x, int y) {
  GdkDisplay* d = gdk_display_get_default();
  gdk_x11_display_error_trap_push(d);
  XReparentWindow(GDK_DISPLAY_XDISPLAY(d), Window(window), Window(parent), x, y);
  XFlush(GDK_DISPLAY_XDISPLAY(d));
  // The pop returns the X error code, so 0 means the reparent went through.
  return gdk_x11_display_error_trap_pop(d) == 0;
}

uint64_t X11RootOf(uint64_t window) {
  GdkDisplay* d = gdk_display_get_default();
  gdk_x11_display_error_trap_push(d);
  XWindowAttributes attributes;
  Status ok = XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(d), Window(window), &attributes);
  // An X error and a zero status both count as failure.
  if (gdk_x11_display_error_trap_pop(d) != 0 || !ok) return 0;
  return uint64_t(attributes.root);
}

namespace {

bool ReadFrameProperty(Display* dpy, Window window, Atom property, int extents[4]) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(dpy, window, property, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                                        &after, &data);
  // Exactly four 32-bit cardinals must come back; anything else leaves extents untouched.
  const bool ok = status == Success && type == XA_CARDINAL && format == 32 && count == 4 && data;
  if (ok) {
    const long* values = reinterpret_cast<const long*>(data);  // format 32 comes as longs
    // Each width is clamped to 0..1000, so a value of 4000 becomes 1000.
    for (int i = 0; i < 4; ++i) extents[i] = int(std::clamp(values[i], 0L, 1000L));
  }
  if (data) XFree(data);
  return ok;
}

// A window manager that follows the desktop hints names its check window
// on the root window.
bool WindowManagerRuns(Display* dpy, Window root) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  const int status = XGetWindowProperty(dpy, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                                        &data);
  // Only the presence of a one-window property is checked; the check window it names is not looked
  // at.
  const bool runs = status == Success && type == XA_WINDOW && count == 1;
  if (data) XFree(data);
  return runs;
}

}  // namespace

bool X11FrameExtents(uint64_t window, bool ask, int extents[4]) {
  if (!window) return false;
  GdkDisplay* d = gdk_display_get_default();
  Display* dpy = GDK_DISPLAY_XDISPLAY(d);
  const Atom property = XInternAtom(dpy, "_NET_FRAME_EXTENTS", False);
  gdk_x11_display_error_trap_push(d);
  bool ok = ReadFrameProperty(dpy, Window(window), property, extents);
  const Window root = DefaultRootWindow(dpy);
  // The request goes out only when asked and a window manager is there to answer; otherwise the
  // first read decides.
  if (!ok && ask && WindowManagerRuns(dpy, root)) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window(window);
    e.xclient.message_type = XInternAtom(dpy, "_NET_REQUEST_FRAME_EXTENTS", False);
    e.xclient.format = 32;
    // Sent to the root window with the redirect mask so the window manager receives it.
    XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(dpy);
    // The answer is a property change; a window manager that does not
    // answer costs a quarter of a second once per window.
    for (int i = 0; i < 50 && !ok; ++i) {
      // 50 tries 5 ms apart make the quarter-second bound.
      g_usleep(5000);
      XSync(dpy, False);
      ok = ReadFrameProperty(dpy, Window(window), property, extents);
    }
  }
  gdk_x11_display_error_trap_pop_ignored(d);
  return ok;
}
