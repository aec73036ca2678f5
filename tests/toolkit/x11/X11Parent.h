// A plain X11 window of the test's own connection, standing for a host's
// editor window (kept apart from the toolkit headers: Xlib's names clash
// with CommonUnit's lane types).
#pragma once

#include <cstdint>

// A mapped grey top-level window; 0 when no display can be opened.
uint64_t CreateX11Parent(int x, int y, int width, int height);
void DestroyX11Parent(uint64_t window);
