// The GTK3 back end of the platform layer (X11 only: embedding uses X11
// window ids).  GTK is the provider of windows, events, cairo/pango
// drawing, timers, clipboard and the file and message dialogs; every
// control is drawn by the control tree in one drawing area per window.
#pragma once

#include <memory>
#include <string>

#include "platform/Platform.h"

// Makes PlatformInit(true) try this back end first.
void RegisterGtkBackend();
// Opens the default display; nullptr and error set when it cannot.
std::unique_ptr<TPlatform> CreateGtkPlatform(std::string& error);
