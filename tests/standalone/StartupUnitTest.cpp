// The start-up routine's decisions: the command line, the server key and
// the exit-save mode.
#include <gtest/gtest.h>

#include "standalone/StandaloneUnit.h"

namespace {

struct TLineCase {
  std::vector<std::string> Args;
  bool Server;
  bool HasKey;
  int32_t Key;
};

TEST(StartupCommandLine, ServerSwitchAndKey) {
  const TLineCase cases[] = {
      {{}, false, false, 0},
      {{"-server", "-key=1693623745"}, true, true, 1693623745},
      {{"/SERVER", "/Key=17"}, true, true, 17},
      {{"-Key=5"}, false, false, 0},              // key without server: normal mode
      {{"-Server", "-Key=abc"}, true, false, 0},  // letters keep the configured key
      {{"-Server", "-Key=", "-Key=9"}, true, false, 0},  // the first match wins
      {{"-Serverx"}, false, false, 0},            // the whole argument only
      {{"x", "-Server", "-Key=-3"}, true, true, -3},
  };
  for (const TLineCase& c : cases) {
    const TCommandLine line = ParseCommandLine(c.Args);
    EXPECT_EQ(line.Server, c.Server) << c.Args.size();
    EXPECT_EQ(line.HasKey, c.HasKey) << c.Args.size();
    if (c.HasKey) {
      EXPECT_EQ(line.Key, c.Key);
    }
  }
}

TEST(StartupCommandLine, KeyReplacesTheConfiguredOne) {
  const int32_t configured = 0x64000000 + 15902144;
  EXPECT_EQ(configured, 0x64F2A5C0);
  const TCommandLine line = ParseCommandLine({"-server", "-key=1693623745"});
  const int32_t key = ConfiguredServerKey(configured, line);
  EXPECT_EQ(key, 0x64F2A5C1);
  EXPECT_EQ(key - configured + 1, 2);  // the instance number
  EXPECT_EQ(ConfiguredServerKey(configured, ParseCommandLine({"-Server", "-Key=x"})), configured);
}

TEST(StartupExitSave, AutoConfigSaveModes) {
  EXPECT_EQ(ExitSaveMode(-1), TExitSave::Never);
  EXPECT_EQ(ExitSaveMode(-100), TExitSave::Never);
  EXPECT_EQ(ExitSaveMode(0), TExitSave::Ask);
  EXPECT_EQ(ExitSaveMode(1), TExitSave::Always);
  EXPECT_EQ(ExitSaveMode(7), TExitSave::Always);
}

}  // namespace
