/*
 * Copies environ into strings this object owns, edits them by exact variable name, and on each
 * Envp call builds a new null-ended array of pointers into those strings for use as envp.
 */
#include "tests/support/ChildEnvironment.h"

#include <unistd.h>

extern char** environ;

TChildEnvironment::TChildEnvironment() {
  for (char** e = environ; e && *e; ++e) Entries.emplace_back(*e);
}

std::vector<std::string>::iterator TChildEnvironment::Position(const std::string& name) {
  // Matches only an entry whose name is followed at once by '=', so looking for PATH never finds
  // PATHX=1.
  for (auto it = Entries.begin(); it != Entries.end(); ++it)
    if (it->size() > name.size() && it->compare(0, name.size(), name) == 0 && (*it)[name.size()] == '=')
      return it;
  return Entries.end();
}

TChildEnvironment& TChildEnvironment::Set(const std::string& name, const std::string& value) {
  const auto it = Position(name);
  // An existing variable is overwritten where it stands, so the order of the other entries is
  // kept.
  if (it != Entries.end())
    *it = name + "=" + value;
  else
    Entries.push_back(name + "=" + value);
  return *this;
}

TChildEnvironment& TChildEnvironment::Remove(const std::string& name) {
  const auto it = Position(name);
  if (it != Entries.end()) Entries.erase(it);
  return *this;
}

char* const* TChildEnvironment::Envp() {
  Pointers.clear();
  for (std::string& e : Entries) Pointers.push_back(e.data());
  Pointers.push_back(nullptr);
  return Pointers.data();
}
