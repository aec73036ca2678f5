/*
 * Gives every test program a private home folder and helpers that run code under enforced file
 * permissions. A function-local static TestHome, forced into being by a namespace-scope
 * initializer, creates a mkdtemp folder under the system temp directory and points HOME and
 * XDG_CONFIG_HOME at it. It removes the folder at exit unless MORLIX_KEEP_TEST_HOME is set.
 * TestHomeDir and MakeTestDir reach it through Home(), so they work even when called from another
 * static constructor before homeReady's initializer runs. InPermissionChild forks and applies
 * EnforceFilePermissions only in the child, so the test process keeps its capabilities.
 */
#include "tests/support/TestHome.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated buffer rather
    // than the string's own characters.
    if (!::mkdtemp(buf.data())) throw std::runtime_error("cannot create the test home folder");
    Dir = buf.data();
    ::setenv("HOME", Dir.c_str(), 1);
    const std::string config = Dir + "/.config";
    std::filesystem::create_directories(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  }
  ~TestHome() {
    std::error_code ec;
    // The error_code overload keeps a failed removal during static destruction from throwing.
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
  // Removing first gives a name used twice in one program an empty folder again; both calls throw
  // on failure.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

bool EnforceFilePermissions() {
  if (::geteuid() != 0) return true;
  // Out of the bounding set (nothing executed later gets them back), then
  // out of the effective, permitted and inheritable sets.
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  // Both capabilities are numbered below 32, so they sit in data[0]: CAP_DAC_OVERRIDE 1 and
  // CAP_DAC_READ_SEARCH 2 make the mask 6.
  const uint32_t drop = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
  data[0].effective &= ~drop;
  data[0].permitted &= ~drop;
  data[0].inheritable &= ~drop;
  return ::syscall(SYS_capset, &header, data) == 0;
}

bool InPermissionChild(const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    bool ok = false;
    try {
      ok = EnforceFilePermissions() && body();
    } catch (...) {
      ok = false;
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  // A child killed by a signal or exiting nonzero counts as false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
