// Every test program runs with HOME and XDG_CONFIG_HOME pointed at a fresh
// temporary folder, set before main, so no test reads or writes the real
// user's configuration.  The folder is removed when the program ends.
#pragma once

#include <string>

// The temporary home folder of this test program (no trailing "/").
const std::string& TestHomeDir();
// A fresh, empty folder below the test home.
std::string MakeTestDir(const std::string& name);

#include <functional>

// Makes the permission bits of files hold for this process and for what
// it executes, also as root: the capabilities that override them are given
// up for good.  False when that cannot be done.
bool EnforceFilePermissions();
// Runs body in a child process in which the permission bits hold
// (EnforceFilePermissions); its answer, false when the child failed.
bool InPermissionChild(const std::function<bool()>& body);
