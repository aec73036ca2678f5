#include "platform/gtk/GtkX11.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>

uint64_t X11WindowOf(GtkWidget* widget) {
  gtk_widget_realize(widget);
  GdkWindow* w = gtk_widget_get_window(widget);
  if (!w || !GDK_IS_X11_WINDOW(w)) return 0;
  return uint64_t(GDK_WINDOW_XID(w));
}

uint64_t X11CreateChild(uint64_t parent, int x, int y, int width, int height) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Window child = XCreateSimpleWindow(dpy, Window(parent), x, y, unsigned(std::max(width, 1)),
                                     unsigned(std::max(height, 1)), 0, 0, 0);
  XMapWindow(dpy, child);
  XFlush(dpy);
  return uint64_t(child);
}

void X11DestroyWindow(uint64_t window) {
  GdkDisplay* d = gdk_display_get_default();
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
  return gdk_x11_display_error_trap_pop(d) == 0;
}

uint64_t X11RootOf(uint64_t window) {
  GdkDisplay* d = gdk_display_get_default();
  gdk_x11_display_error_trap_push(d);
  XWindowAttributes attributes;
  Status ok = XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(d), Window(window), &attributes);
  if (gdk_x11_display_error_trap_pop(d) != 0 || !ok) return 0;
  return uint64_t(attributes.root);
}
