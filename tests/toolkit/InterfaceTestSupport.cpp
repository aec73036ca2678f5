/*
 * Helpers for the toolkit tests: UseTestIniPath points the global InterfaceIniPath at an ini file
 * in a fresh test folder, and the others read and write whole files as raw bytes.
 */
#include "tests/toolkit/InterfaceTestSupport.h"

#include <fstream>
#include <sstream>

#include "tests/support/TestHome.h"

std::string UseTestIniPath(const std::string& folder) {
  InterfaceIniPath = MakeTestDir(folder) + "/Morlix.ini";
  return InterfaceIniPath;
}

std::string ReadWholeFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteWholeFile(const std::string& name, const std::string& text) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << text;
}
