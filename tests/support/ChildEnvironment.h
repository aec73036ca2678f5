// The environment of a program the tests start: a copy of this process's
// own with some variables set or removed, handed to execve or posix_spawn
// as envp.  The test process never changes its own environment once a
// thread may run (GTK, fontconfig and JACK start threads of their own that
// read it, and setenv is not safe beside a reader): what a program needs
// is set before main or in the global test environment's set-up, and what
// differs between the programs a test starts goes through this.
#pragma once

#include <string>
#include <vector>

class TChildEnvironment {
 public:
  // A copy of this process's environment as it is now.
  TChildEnvironment();
  TChildEnvironment& Set(const std::string& name, const std::string& value);
  TChildEnvironment& Remove(const std::string& name);
  // NAME=value strings and a closing null, valid until the next change or
  // the end of this object.  Build it before a fork: the child then only
  // reads it.
  char* const* Envp();

 private:
  std::vector<std::string> Entries;
  std::vector<char*> Pointers;
  std::vector<std::string>::iterator Position(const std::string& name);
};
