// The effect object's life cycle, engine creation with its paths and
// error texts, and the log file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/CommonUnit.h"
#include "common/IniFile.h"
#include "engine/PluginUnit.h"
#include "tests/support/FileFaults.h"
#include "tests/support/TestHome.h"

namespace {

// An engine that records the virtual calls that reach it after the open.
class TRecordingEngine : public XPlugin {
 public:
  // Counts StartEngine calls over all instances; the counter is static and outlives a test, so
  // each test that checks it resets it first.
  static inline int Starts = 0;
  // Cumulative over the whole run and never reset; tests take a snapshot before a call and compare
  // against it afterwards.
  static inline int Destroyed = 0;
  // When set, StartEngine throws before the base start runs, which drives the failure path inside
  // the open; the creation fixture clears it in SetUp.
  static inline bool ThrowInStart = false;
  // Holds only values the overrides saw while Opened, so a test can tell a value applied at the
  // open from one that was only queued.
  std::vector<std::string> Applied;

  ~TRecordingEngine() override { ++Destroyed; }
  // The throw comes before XPlugin::StartEngine, so a failing start never reaches the base start.
  void StartEngine() override {
    ++Starts;
    if (ThrowInStart) throw std::runtime_error("Out of global memory!");
    XPlugin::StartEngine();
  }
  // The base runs first, so before the open its queuing is what the tests observe; a record is
  // added only once Opened is true.
  void SetSampleRate(float rate) override {
    XPlugin::SetSampleRate(rate);
    if (Opened) Applied.push_back("rate " + std::to_string(static_cast<int>(rate)));
  }
  // std::string(data, size) copies exactly size bytes, so the chunks need no terminator; null data
  // is never recorded.
  int32_t SetChunk(void* data, int32_t size, bool isPreset) override {
    const int32_t result = XPlugin::SetChunk(data, size, isPreset);
    if (Opened && data)
      Applied.push_back("chunk " + std::string(static_cast<const char*>(data), size));
    return result;
  }
};

// A new engine starts suspended with SuspendCount at kSuspendedCount, not opened, with nothing
// queued, no samples, and CanDo("Close") answering 0.
TEST(XPluginLifeCycle, CreatedSuspendedWithNothingPending) {
  TRecordingEngine engine;
  EXPECT_EQ(engine.SuspendCount, kSuspendedCount);
  // Pins the constant's literal value so any change to it shows up here.
  EXPECT_EQ(engine.SuspendCount, 268435455);
  EXPECT_FALSE(engine.Opened);
  EXPECT_TRUE(engine.Pending.Empty());
  EXPECT_TRUE(engine.Samples.empty());
  EXPECT_EQ(engine.CanDo("Close"), 0);
}

// Before the open each SetChunk returns 1 and only queues. A later chunk replaces an earlier one,
// and null data leaves the queued chunk as it was. Rate and chunk each set one flag, so Bits is 3
// with both set, and PendingChunkSize is 6, from "second".
TEST(XPluginLifeCycle, PendingRateThenChunkAppliedAtFirstOpen) {
  TRecordingEngine engine;
  char first[] = "first";
  char second[] = "second";
  EXPECT_EQ(engine.SetChunk(first, 5, false), 1);
  engine.SetSampleRate(48000.0f);
  EXPECT_EQ(engine.SetChunk(second, 6, false), 1);   // only this one is applied
  EXPECT_EQ(engine.SetChunk(nullptr, 9, false), 1);  // keeps nothing
  EXPECT_TRUE(engine.Pending.Contains(SetChunkPending));
  EXPECT_TRUE(engine.Pending.Contains(SetSampleRatePending));
  EXPECT_EQ(engine.Pending.Bits, 3);
  EXPECT_EQ(engine.PendingChunkSize, 6);
  EXPECT_TRUE(engine.Applied.empty());

  // The chunk was set first, yet the open applies the rate before the chunk. It then empties the
  // queue, drops SuspendCount to 0 and sets the global EngineStarted.
  engine.Open();
  EXPECT_EQ(engine.Applied, (std::vector<std::string>{"rate 48000", "chunk second"}));
  EXPECT_TRUE(engine.PendingChunk.empty());
  EXPECT_TRUE(engine.Pending.Empty());
  EXPECT_EQ(engine.SuspendCount, 0);
  EXPECT_TRUE(EngineStarted);
}

// Close puts the counter back to kSuspendedCount. A second Open reopens without calling
// StartEngine again, so Starts stays 1.
TEST(XPluginLifeCycle, SecondOpenDoesNotStartAgain) {
  TRecordingEngine::Starts = 0;
  TRecordingEngine engine;
  engine.Open();
  engine.Close();
  EXPECT_EQ(engine.SuspendCount, kSuspendedCount);
  engine.Open();
  EXPECT_EQ(TRecordingEngine::Starts, 1);
  EXPECT_EQ(engine.SuspendCount, 0);
  EXPECT_TRUE(engine.Opened);
}

// After a close, Resume alone runs the engine; Suspend and Resume switch SuspendCount between the
// constant and 0 without another start.
TEST(XPluginLifeCycle, CloseThenResumeRunsWithoutNewStart) {
  TRecordingEngine::Starts = 0;
  TRecordingEngine engine;
  engine.Open();
  engine.Close();
  engine.Resume();
  EXPECT_EQ(engine.SuspendCount, 0);
  engine.Suspend();
  EXPECT_EQ(engine.SuspendCount, kSuspendedCount);
  engine.Resume();
  EXPECT_EQ(engine.SuspendCount, 0);
  EXPECT_EQ(TRecordingEngine::Starts, 1);
}

// Once opened, the setters go straight to the overrides in call order (chunk, then rate), and
// PendingSampleRate still holds the latest rate.
TEST(XPluginLifeCycle, AfterOpenNothingIsKept) {
  TRecordingEngine engine;
  engine.Open();
  char data[] = "late";
  EXPECT_EQ(engine.SetChunk(data, 4, false), 1);
  engine.SetSampleRate(96000.0f);
  EXPECT_TRUE(engine.Pending.Empty());
  EXPECT_TRUE(engine.PendingChunk.empty());
  EXPECT_EQ(engine.PendingSampleRate, 96000.0f);
  // The engine's overrides see the values at once.
  EXPECT_EQ(engine.Applied, (std::vector<std::string>{"chunk late", "rate 96000"}));
}

// A negative size sets no pending flag, and a zero size is not applied at the open either, so
// Applied stays empty.
TEST(XPluginLifeCycle, EmptyOrNegativeChunkBeforeOpenIsNotApplied) {
  TRecordingEngine engine;
  char data[] = "x";
  engine.SetChunk(data, -4, false);
  EXPECT_TRUE(engine.Pending.Empty());
  engine.SetChunk(data, 0, false);
  engine.Open();
  EXPECT_TRUE(engine.Applied.empty());
}

// NewSample adds a record with RefCount 1 to the engine's list. Data points at a 64-byte aligned
// spot inside Raw, and destroying the engine frees the record together with its block.
TEST(XPluginLifeCycle, SamplesAreOwned) {
  auto engine = std::make_unique<TRecordingEngine>();
  XSample* sample = engine->NewSample();
  EXPECT_EQ(sample->RefCount, 1);
  sample->Data = static_cast<float*>(GetMemAligned(sample->Raw, 64));
  EXPECT_EQ(engine->Samples.size(), 1u);
  engine.reset();  // frees the sample and its block (checked by sanitizers)
}

// ------------------------------------------------------------ creation

std::vector<std::string> Errors;
// Joins caption and text with "|" so each shown message can be compared as one string; installed
// as the show-message hook.
void RecordMessage(const std::string& caption, const std::string& text) {
  Errors.push_back(caption + "|" + text);
}

// Plain factory; the three factories feed SynthesizerClass to reach each outcome of
// CreateSynthesizer.
XPlugin* MakeRecordingEngine() { return new TRecordingEngine; }
// Its std::exception text ends up after "Initialization error:" in the shown message.
XPlugin* ThrowingFactory() { throw std::runtime_error("no memory"); }
// Throws a non-std value; the test expects a null result and no message for it.
XPlugin* ForeignThrowingFactory() { throw 42; }

// Linux only: readlink does not add a terminator, so the returned length n builds the string, and
// one byte is kept spare. A failed call (n <= 0) gives an empty string.
std::string ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Each test starts from reset globals: EngineStarted, the recorded errors, the message hook, the
// real HasSSE3 check and the recording factory.
class CreateSynthesizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineStarted = false;
    Errors.clear();
    SetShowMessageHook(RecordMessage);
    SSE3TestHook = HasSSE3;
    SynthesizerClass = MakeRecordingEngine;
    TRecordingEngine::ThrowInStart = false;
    // The process id and test name keep each test's config folder and ini names apart from other
    // tests and from parallel runs.
    Name = "MxTest" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    UserIni = UserConfigFolder(Name) + Name + ".ini";
    // The module-side ini sits beside the test binary rather than in the user folder.
    ModuleIni = ExtractFilePath(ExecutablePath()) + Name + ".ini";
  }
  void TearDown() override {
    SetShowMessageHook(nullptr);
    SynthesizerClass = nullptr;
    // The file beside the binary would otherwise remain for later tests and runs, so TearDown
    // removes it.
    std::remove(ModuleIni.c_str());
    EngineStarted = false;
  }
  static void Touch(const std::string& file) {
    // The trailing '/' is removed before the folders are made; the file gets a minimal [Engine]
    // section.
    ForceDirectories(RemoveTrailingChar(ExtractFilePath(file), '/'));
    WriteFileAtomic(file, "[Engine]\r\n");
  }
  std::string Name, UserIni, ModuleIni;
};

// With suffix "-Sfx" the product name is Name + "-Sfx". The ini and log live in the product's user
// folder but are named after Name, under the test home, and that folder already exists after
// creation.
TEST_F(CreateSynthesizerTest, PathsNamesAndOpenEngine) {
  std::unique_ptr<XPlugin> engine(CreateSynthesizer(Name, nullptr, true, "-Sfx"));
  ASSERT_NE(engine, nullptr);
  EXPECT_TRUE(Errors.empty());
  EXPECT_EQ(ProductName, Name + "-Sfx");
  EXPECT_EQ(GetProductName(), ProductName);
  EXPECT_EQ(engine->EffectName, ProductName);
  EXPECT_EQ(ModulePath, ExecutablePath());
  EXPECT_EQ(ModuleDir, ExtractFilePath(ExecutablePath()));
  EXPECT_EQ(ModuleDir.back(), '/');
  // The folder is the product's (with suffix), the file the name's.
  EXPECT_EQ(IniPath, UserConfigFolder(Name + "-Sfx") + Name + ".ini");
  EXPECT_EQ(LogPath, UserConfigFolder(Name + "-Sfx") + Name + ".log");
  EXPECT_EQ(IniPath.rfind(TestHomeDir(), 0), 0u);
  EXPECT_TRUE(DirectoryExists(UserConfigFolder(Name + "-Sfx")));  // made for the first save
  EXPECT_TRUE(engine->Opened);
  EXPECT_EQ(engine->SuspendCount, 0);
  EXPECT_TRUE(EngineStarted);
}

// With open false the engine is returned still suspended at kSuspendedCount, and StartEngine never
// ran.
TEST_F(CreateSynthesizerTest, WithoutOpenTheEngineStaysClosed) {
  std::unique_ptr<XPlugin> engine(CreateSynthesizer(Name, nullptr, false, ""));
  ASSERT_NE(engine, nullptr);
  EXPECT_FALSE(engine->Opened);
  EXPECT_EQ(engine->SuspendCount, kSuspendedCount);
  EXPECT_FALSE(EngineStarted);
}

// The ini beside the module is chosen only when it exists and the user's does not; in every other
// case, including when neither exists, IniPath is the user's path.
TEST_F(CreateSynthesizerTest, ChoiceOfConfigurationFile) {
  struct TCase {
    const char* name;
    bool user, module;
    bool expectModule;
  } cases[] = {
      {"neither", false, false, false},
      {"only the user's", true, false, false},
      {"only beside the module", false, true, true},
      {"both", true, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EngineStarted = false;
    // Both files are removed at the start of each case so one case's files cannot decide the next.
    std::remove(UserIni.c_str());
    std::remove(ModuleIni.c_str());
    if (c.user) Touch(UserIni);
    if (c.module) Touch(ModuleIni);
    std::unique_ptr<XPlugin> engine(CreateSynthesizer(Name, nullptr, false, ""));
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(IniPath, c.expectModule ? ModuleIni : UserIni);
  }
}

// The first creation deletes an existing log at LogPath. The second, made while the first engine
// still exists, leaves the log in place and keeps the first engine's paths, while ProductName
// still takes the new suffix.
TEST_F(CreateSynthesizerTest, StaleLogDeletedOnlyAtFirstCreation) {
  const std::string log = UserConfigFolder(Name) + Name + ".log";
  Touch(log);
  std::unique_ptr<XPlugin> first(CreateSynthesizer(Name, nullptr, true, ""));
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(FileExists(log));
  EXPECT_EQ(LogPath, log);
  Touch(log);
  const std::string firstIni = IniPath;
  std::unique_ptr<XPlugin> second(CreateSynthesizer(Name, nullptr, true, "Two"));
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(FileExists(log));
  EXPECT_EQ(IniPath, firstIni);  // the second engine keeps the first one's paths
  EXPECT_EQ(ProductName, Name + "Two");
}

// One hook returns false and the other throws; both give a null result and exactly one message. An
// unchanged Destroyed count shows no engine was made.
TEST_F(CreateSynthesizerTest, NoSSE3) {
  bool (*const tests[])() = {[] { return false; },
                             []() -> bool { throw std::runtime_error("cpuid failed"); }};
  for (auto test : tests) {
    Errors.clear();
    SSE3TestHook = test;
    const int destroyed = TRecordingEngine::Destroyed;
    EXPECT_EQ(CreateSynthesizer(Name, nullptr, true, ""), nullptr);
    ASSERT_EQ(Errors.size(), 1u);
    // The text is the module path, two "\r", then the reason.
    EXPECT_EQ(Errors[0], "Error|" + ExecutablePath() + "\r\rSSE3 capable CPU not detected!");
    EXPECT_EQ(TRecordingEngine::Destroyed, destroyed);  // no engine was made
  }
}

// With no hook the message goes to stderr as the caption plus ":" and a newline, then the text
// with each "\r" turned into "\n" and a final newline, e.g. "Error:\n<path>\n\nSSE3 capable CPU
// not detected!\n".
TEST_F(CreateSynthesizerTest, WithoutAToolkitTheErrorPrintsAsLines) {
  SetShowMessageHook(nullptr);  // the engine's own console box
  SSE3TestHook = [] { return false; };
  testing::internal::CaptureStderr();
  EXPECT_EQ(CreateSynthesizer(Name, nullptr, true, ""), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error:\n" + ExecutablePath() + "\n\nSSE3 capable CPU not detected!\n");
}

TEST_F(CreateSynthesizerTest, InitializationErrors) {
  SynthesizerClass = ThrowingFactory;
  EXPECT_EQ(CreateSynthesizer(Name, nullptr, true, ""), nullptr);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0],
            "Error|" + ExecutablePath() + "\r\r" + "Initialization error:\r\r" + "no memory");

  // A failure inside the open frees the engine made so far.
  Errors.clear();
  // A throw from StartEngine during the open deletes the engine (Destroyed + 1) and shows the
  // exception's text under ModulePath.
  SynthesizerClass = MakeRecordingEngine;
  TRecordingEngine::ThrowInStart = true;
  const int destroyed = TRecordingEngine::Destroyed;
  EXPECT_EQ(CreateSynthesizer(Name, nullptr, true, ""), nullptr);
  EXPECT_EQ(TRecordingEngine::Destroyed, destroyed + 1);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0],
            "Error|" + ModulePath + "\r\rInitialization error:\r\rOut of global memory!");

  // No engine class at all is an initialization error too.
  Errors.clear();
  SynthesizerClass = nullptr;
  EXPECT_EQ(CreateSynthesizer(Name, nullptr, true, ""), nullptr);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_NE(Errors[0].find("Initialization error:"), std::string::npos);

  // Anything else thrown gives nil without a message.
  Errors.clear();
  // A non-std exception gives a null result and shows nothing.
  SynthesizerClass = ForeignThrowingFactory;
  EXPECT_EQ(CreateSynthesizer(Name, nullptr, true, ""), nullptr);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(CreateSynthesizerTest, RealtimePrioritiesAppliedBeforeTheEngine) {
  // Static because a lambda without captures is needed to convert to the hook's function pointer;
  // it records that the priorities load comes before the factory.
  static std::vector<std::string> order;
  order.clear();
  LoadRealtimePrioritiesHook = [] { order.push_back("priorities"); };
  SynthesizerClass = []() -> XPlugin* {
    order.push_back("engine");
    return new TRecordingEngine;
  };
  std::unique_ptr<XPlugin> engine(CreateSynthesizer(Name, nullptr, false, ""));
  // Cleared right after creation so later tests do not run the recording hook.
  LoadRealtimePrioritiesHook = nullptr;
  EXPECT_EQ(order, (std::vector<std::string>{"priorities", "engine"}));
}

// ------------------------------------------------------------ log file

TEST(LogFile, AppendAndLogExceptionLines) {
  // The two inner folders do not exist yet; the test expects AppendLog to create them.
  const std::string folder = MakeTestDir("logs") + "/deeper/still";
  LogPath = folder + "/Morlix.log";
  // AppendLog writes no line end, so "first" and "plain" join. LogException ends each entry with
  // "\r\n" and writes "<context> Exception: <what> [<type>]", dropping the context and its space
  // when empty and writing the context alone for a null exception.
  AppendLog("first");
  LogException(nullptr, "plain");
  const std::runtime_error error("went wrong");
  LogException(&error, "Context");
  LogException(&error, "");
  std::string text;
  ASSERT_TRUE(ReadFileText(LogPath, text));
  EXPECT_EQ(text,
            "firstplain\r\n"
            "Context Exception: went wrong [std::runtime_error]\r\n"
            "Exception: went wrong [std::runtime_error]\r\n");
}

TEST(LogFile, FailuresAreSwallowed) {
  const std::string dir = MakeTestDir("blocked");
  WriteFileAtomic(dir + "/file", "x");
  // A path below a regular file cannot be created; both calls must still return without throwing.
  LogPath = dir + "/file/inside.log";  // the folder is a file
  EXPECT_NO_THROW(AppendLog("text"));
  EXPECT_NO_THROW(LogException(nullptr, "text"));
  // A log name that is a pipe nobody reads is never opened (an open for
  // writing would block until a reader comes).
  LogPath = dir + "/fifo.log";
  // A FIFO that nothing reads from; opening it for writing would wait for a reader.
  ASSERT_EQ(::mkfifo(LogPath.c_str(), 0644), 0);
  {
    TPipeWatch watch(LogPath);
    EXPECT_NO_THROW(AppendLog("text"));
    // Rescued stays false only if AppendLog returned without the watch stepping in.
    EXPECT_FALSE(watch.Rescued()) << "blocked on the pipe";
  }
  // The pipe node itself is left as a FIFO and is not replaced by a regular file.
  EXPECT_TRUE(S_ISFIFO(NodeKind(LogPath).Type));
  // An empty LogPath is also accepted without a throw.
  LogPath.clear();
  EXPECT_NO_THROW(AppendLog("text"));
}

TEST(InitNotice, ShowsTheBusyText) {
  // Static so the lambda can stay without captures and convert to the hook type.
  static std::string shown;
  SetShowBusyHook([](const std::string& text) { shown = text; });
  // The busy text is the name followed by " Initialization".
  ShowInitNotice("Morlix64");
  SetShowBusyHook(nullptr);
  EXPECT_EQ(shown, "Morlix64 Initialization");
}

// Compared against the /proc/self/exe link, so this holds only on Linux.
TEST(ModulePathSearch, FindsTheRunningProgram) { EXPECT_EQ(FindModulePath(), ExecutablePath()); }

}  // namespace
