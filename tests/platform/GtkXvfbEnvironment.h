// The environment of a GUI test program: a private Xvfb for the whole
// program with the GTK back end on it, and a pump for its messages.
// Header-only, so test programs without GTK never link it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/Platform.h"
#include "platform/gtk/GtkPlatform.h"
#include "tests/platform/XvfbSupport.h"

class TGtkXvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The environment is set here, before GTK starts its threads (which
    // read it): later changes would race with them.  GTK keeps its
    // settings in memory (no session bus here).
    setenv("GSETTINGS_BACKEND", "memory", 1);
    Server = new TPrivateXvfb;
    std::string error;
    ASSERT_TRUE(Server->Start(error)) << error;
    setenv("DISPLAY", Server->Display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    RegisterGtkBackend();
    ASSERT_FALSE(PlatformInit(true).IsHeadless());
  }
  void TearDown() override {
    delete Server;  // stops exactly the server this program started
    Server = nullptr;
  }

 private:
  TPrivateXvfb* Server = nullptr;
};

// Processes the GUI's messages for ms milliseconds.
inline void PumpMessages(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    Platform().ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
