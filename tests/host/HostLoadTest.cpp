// Loading a plug-in library: the five loading errors, the entry-point
// fallback, the magic check, real third-party plug-ins and the host
// callback.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/CommonUnit.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/TestHome.h"

namespace {

// Used only when MORLIX_BITS is 64, and a missing file there fails the test rather than skipping
// it.
const char* const Amsynth = "/usr/lib/vst/amsynth_vst.so";
const char* const Kars = "/usr/lib/vst/Kars-vst.so";

// Takes the folder from MORLIX_OUT_DIR, or the current folder when that is unset, so a 64-bit
// build with no variable gives "./Morlix64.so".
std::string OurPlugin() {
  const char* out = std::getenv("MORLIX_OUT_DIR");
  return std::string(out ? out : ".") + "/Morlix" + std::to_string(MORLIX_BITS) + ".so";
}

// The file is named like a library but holds text, so it gets past the existence check and fails
// at the loading step with "Plugin loading error!".
std::string TextFile() {
  const std::string path = MakeTestDir("text") + "/fake.so";
  WriteFileAtomic(path, "not a library\n");
  return path;
}

// Mode goes to ResetPluginLog to choose how the test plug-in behaves, and Error is what Load must
// return, where empty means success.
struct TLoadCase {
  std::string Path;
  std::string Mode;
  std::string Error;
};

TEST(HostLoad, LoadingErrorsAreTheFiveMessages) {
  // An existing folder (TestHomeDir) still counts as a plug-in that does not exist. Both "nil" and
  // "badmagic" get past the entry point and end in the same effect error.
  const std::vector<TLoadCase> cases = {
      {"", "", "Plugin missing!"},
      {"/nonexistent/folder/plugin.so", "", "Plugin does not exist!"},
      // A bare library name is a path relative to the current folder, never
      // searched for on the library path.
      {"libm.so.6", "", "Plugin does not exist!"},
      {TestHomeDir(), "", "Plugin does not exist!"},
      {TextFile(), "", "Plugin loading error!"},
      {HOST_NO_ENTRY, "", "Invalid plugin library!"},
      {HOST_TEST_SYNTH, "nil", "Invalid plugin effect!"},
      {HOST_TEST_SYNTH, "badmagic", "Invalid plugin effect!"},
      {HOST_TEST_SYNTH, "", ""},
  };
  for (const TLoadCase& c : cases) {
    // The mode must be set before Load, since the plug-in reads it while it is created.
    ResetPluginLog(c.Mode);
    TPluginLibrary library;
    EXPECT_EQ(library.Load(c.Path), c.Error) << c.Path << " " << c.Mode;
    // Handle and Effect are both set exactly when the message is empty, so a failed load leaves
    // neither behind.
    EXPECT_EQ(library.Handle != nullptr, c.Error.empty()) << c.Path;
    EXPECT_EQ(library.Effect != nullptr, c.Error.empty()) << c.Path;
  }
}

TEST(HostLoad, RelativePathIsTheCheckedFile) {
  // The copy in a fresh folder, reached after chdir, shows that "copy.so" resolves against the
  // current folder; the old folder is restored at the end.
  const std::string dir = MakeTestDir("relative");
  std::filesystem::copy_file(HOST_TEST_SYNTH, dir + "/copy.so");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  ResetPluginLog();
  TPluginLibrary library;
  EXPECT_EQ(library.Load("copy.so"), "");
  EXPECT_EQ(library.EntryName, "VSTPluginMain");
  library.Unload();
  ASSERT_EQ(chdir(old), 0);
}

// This library is found through the "main" fallback and still yields an effect that passes the
// magic check.
TEST(HostLoad, EntryFallsBackToMain) {
  ResetPluginLog();
  TPluginLibrary library;
  ASSERT_EQ(library.Load(HOST_TEST_SYNTH_MAIN), "");
  EXPECT_EQ(library.EntryName, "main");
  EXPECT_EQ(library.Effect->magic, kEffectMagic);
}

// Keys are 0x4B000000 plus 16 times the low 20 bits of the process id: pid 1234 gives 0x4B004D20,
// and the largest, 0x4BFFFFF0, stays below 0x4C000000, where the JACK test's keys begin.
TEST(HostLoad, ThirdPartyAndOwnPluginsLoad) {
  // Our plug-in attaches its shared block when it is created: give it a
  // key of this test's own and remove the segment afterwards.
  const int32_t key = 0x4B000000 + (static_cast<int32_t>(getpid()) & 0xFFFFF) * 16;
  // The key is written to Morlix.ini under XDG_CONFIG_HOME before any Load, since the plug-in
  // attaches the segment while it is created.
  const std::string config = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Morlix";
  std::filesystem::create_directories(config);
  std::ofstream(config + "/Morlix.ini", std::ios::binary) << "[Server]\r\nKey=" << key << "\r\n";
  // The destructor runs at the end of the test, even after a failed ASSERT. shmget with size and
  // flags 0 only looks up an existing segment, and -1 means there is nothing to remove.
  struct TSegment {
    int32_t Key;
    ~TSegment() {
      const int id = shmget(Key, 0, 0);
      if (id != -1) shmctl(id, IPC_RMID, nullptr);
    }
  } segment{key};
  struct TCase {
    std::string Path;
    std::string Entry;
  };
  std::vector<TCase> cases = {{OurPlugin(), "VSTPluginMain"}};
  if (MORLIX_BITS == 64) {
    cases.push_back({Amsynth, "VSTPluginMain"});
    cases.push_back({Kars, "main"});
  }
  for (const TCase& c : cases) {
    // A missing plug-in fails the test, but the remaining cases still run.
    if (!FileExists(c.Path)) {
      ADD_FAILURE() << "missing " << c.Path;
      continue;
    }
    TPluginLibrary library;
    ASSERT_EQ(library.Load(c.Path), "") << c.Path;
    EXPECT_EQ(library.EntryName, c.Entry) << c.Path;
    EXPECT_EQ(library.Effect->magic, kEffectMagic);
    EXPECT_GE(library.Effect->numOutputs, 1) << c.Path;
    // Never opened: the effect is only freed.
    library.Effect->dispatcher(library.Effect, effClose, 0, 0, nullptr, 0.0f);
  }
}

// The base is the file name without its folders, cut after the last dot or given a dot when it has
// none, as "Plain" shows.
TEST(HostLoad, SectionBaseIsTheFileName) {
  EXPECT_EQ(PluginSectionBase("/usr/lib/vst/amsynth_vst.so"), "amsynth_vst.");
  EXPECT_EQ(PluginSectionBase("out/x86_64/Morlix64.so"), "Morlix64.");
  EXPECT_EQ(PluginSectionBase("Plain"), "Plain.");
}

TEST(HostCallbackTest, AnswersVersionTimeAutomationRateBlockSizeAndZero) {
  // The callback reads tempo, rate and block size through the global Synthesizer, which is cleared
  // at the end before synth goes away.
  XSynthesizer synth("Brenvil", nullptr);
  Synthesizer = &synth;
  ResetHostTimeInfo();
  EXPECT_EQ(HostCallback(nullptr, audioMasterVersion, 0, 0, nullptr, 0), 2100);
  // The returned pointer is the shared HostTimeInfo, so the later SetTempo shows through it
  // without another call, and even a full flag mask gets flags 0.
  auto* time = reinterpret_cast<VstTimeInfo*>(
      HostCallback(nullptr, audioMasterGetTime, 0, 0xFFFF, nullptr, 0));
  ASSERT_EQ(time, &HostTimeInfo);
  EXPECT_EQ(time->tempo, 125.0);
  EXPECT_EQ(time->flags, 0);
  EXPECT_EQ(time->sampleRate, 0.0);
  synth.SetTempo(90.0f);
  EXPECT_EQ(time->tempo, 90.0);
  // An automation report marks the synthesizer modified, which is what brings back the save
  // question in the run tests.
  EXPECT_EQ(synth.Modified.load(), 0);
  EXPECT_EQ(HostCallback(nullptr, audioMasterAutomate, 3, 0, nullptr, 0.5f), 0);
  EXPECT_EQ(synth.Modified.load(), 1);
  // Rate and block size: unknown (0) until the back end tells them, then
  // the last values given (whole frames per second), also without a
  // plug-in.
  for (VstInt32 opcode : {-1, -1000, 2, 6, 13, 15, 16, 17, 33, 37, 999, INT32_MIN})
    EXPECT_EQ(HostCallback(nullptr, opcode, 0, 0, nullptr, 0), 0) << opcode;
  // The rate is kept in whole frames, so 44100.4 reads back as 44100. A NaN rate and a zero block
  // size are ignored, leaving 44100 and 512.
  synth.SetSampleRate(44100.4f);
  synth.SetBlockSize(512);
  synth.SetSampleRate(std::nanf(""));  // refused: the rate stays
  synth.SetBlockSize(0);
  EXPECT_EQ(HostCallback(nullptr, audioMasterGetSampleRate, 0, 0, nullptr, 0), 44100);
  EXPECT_EQ(HostCallback(nullptr, audioMasterGetBlockSize, 0, 0, nullptr, 0), 512);
  for (VstInt32 opcode : {-1, -1000, 2, 6, 13, 15, 18, 19, 33, 37, 999, INT32_MIN})
    EXPECT_EQ(HostCallback(nullptr, opcode, 0, 0, nullptr, 0), 0) << opcode;
  Synthesizer = nullptr;
  // The rate lives in the synthesizer, so once it is detached the answer is 0 again.
  EXPECT_EQ(HostCallback(nullptr, audioMasterGetSampleRate, 0, 0, nullptr, 0), 0);
  // Without a host synthesizer the automation report is still answered.
  EXPECT_EQ(HostCallback(nullptr, audioMasterAutomate, 0, 0, nullptr, 0), 0);
}

// The program folder's file is chosen only when it exists and the user file does not; with
// neither, the user path is returned.
TEST(HostConfig, UserFileUnlessOnlyTheProgramFolderHasOne) {
  const std::string dir = MakeTestDir("program");
  RemoveUserIni();
  EXPECT_EQ(FindHostIniPath(dir), UserIniPath());
  WriteFileAtomic(dir + "/Brenvil.ini", "[Audio]\r\n");
  EXPECT_EQ(FindHostIniPath(dir), dir + "/Brenvil.ini");
  WriteUserIni("[Audio]\r\n");
  EXPECT_EQ(FindHostIniPath(dir), UserIniPath());
  EXPECT_NE(UserIniPath().find("/Brenvil/Brenvil.ini"), std::string::npos);
  RemoveUserIni();
}

}  // namespace
