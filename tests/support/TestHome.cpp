#include "tests/support/TestHome.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace {

struct TestHome {
  std::string Dir;
  TestHome() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/morlix-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("cannot create the test home folder");
    Dir = buf.data();
    ::setenv("HOME", Dir.c_str(), 1);
    const std::string config = Dir + "/.config";
    std::filesystem::create_directories(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  }
  ~TestHome() {
    std::error_code ec;
    if (!std::getenv("MORLIX_KEEP_TEST_HOME")) std::filesystem::remove_all(Dir, ec);
  }
};

TestHome& Home() {
  static TestHome home;
  return home;
}

// Set the environment before main, so code run from static constructors
// and from the tests alike sees the temporary home.
const bool homeReady = (Home(), true);

}  // namespace

const std::string& TestHomeDir() { return Home().Dir; }

std::string MakeTestDir(const std::string& name) {
  const std::string dir = Home().Dir + "/" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}
