// The files through which the host tests and their test plug-ins talk:
// they lie in the folder named by HOST_TEST_DIR, which the test program
// sets before main (HostTestSupport.cpp) and the hosts it starts inherit.
// The environment is set once: the plug-ins are loaded while GTK's, JACK's
// and the host's own threads run, and those read it too.
//   plugin-calls.log  the test plug-in's log of the calls it received
//   plugin-mode       the behaviour of its next entry call (one word)
// Header-only: the plug-ins are libraries of their own.
#pragma once

#include <cstdlib>
#include <string>

inline constexpr const char* HostTestDirVariable = "HOST_TEST_DIR";

// The path of a file of the folder; empty when the folder is not named.
inline std::string HostTestFile(const std::string& name) {
  const char* dir = std::getenv(HostTestDirVariable);
  return dir && dir[0] ? std::string(dir) + "/" + name : std::string();
}
