// Every test program runs with HOME and XDG_CONFIG_HOME pointed at a fresh
// temporary folder, set before main, so no test reads or writes the real
// user's configuration.  The folder is removed when the program ends.
#pragma once

#include <string>

// The temporary home folder of this test program (no trailing "/").
const std::string& TestHomeDir();
// A fresh, empty folder below the test home.
std::string MakeTestDir(const std::string& name);
