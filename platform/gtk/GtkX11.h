// X11 calls of the GTK back end, kept apart because Xlib's names clash
// with the lane types of CommonUnit (this header includes neither).
#pragma once

#include <cstdint>

typedef struct _GtkWidget GtkWidget;

// X11 id of the realized widget's window (0 when it has none).
uint64_t X11WindowOf(GtkWidget* widget);
// A mapped, black native child window of parent.
uint64_t X11CreateChild(uint64_t parent, int x, int y, int width, int height);
void X11DestroyWindow(uint64_t window);
// Moves window into parent at (x, y); false on an X error.
bool X11Reparent(uint64_t window, uint64_t parent, int x, int y);
// The root window of the screen that window is on (0 on an X error).
uint64_t X11RootOf(uint64_t window);
// The widths of the frame that the window manager puts round a top-level
// window (left, right, top, bottom), from _NET_FRAME_EXTENTS.  A window not
// mapped yet has none: with ask set, the window manager is asked for the
// frame it will give (_NET_REQUEST_FRAME_EXTENTS) and its answer awaited
// for a moment.  False when no window manager runs or none answered.
bool X11FrameExtents(uint64_t window, bool ask, int extents[4]);
