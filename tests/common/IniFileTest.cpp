// Configuration files: text format, typed reads and writes, patch-file
// getters and putters, hex blob, colours, registry store, failed writes.
#include "common/IniFile.h"
#include "tests/support/FileFaults.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <limits>
#include <random>

namespace {

// Each test gets a fresh folder inside the program's temporary home (the
// shared test support sets HOME and XDG_CONFIG_HOME to it and removes it at
// exit).
std::string MakeTempFolder() {
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern is copied into a writable buffer
  // with its own NUL terminator. Without a folder no test in the fixture can run, so a failure
  // aborts the whole program.
  std::string pattern = TestHomeDir() + "/ini-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const char* made = ::mkdtemp(buf.data());
  if (!made) std::abort();
  return made;
}

// Any read failure, such as a missing file, leaves the text empty, so checks against expected
// content simply fail rather than throw.
std::string ReadAll(const std::string& fileName) {
  std::string text;
  ReadFileText(fileName, text);
  return text;
}

// Lists every entry except "." and "..", in the order readdir gives them. Callers that compare
// several names sort the result first. A folder that cannot be opened gives an empty list.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

// SetUp gives each test its own empty folder, so checks that a folder holds only the expected
// files, with no temporary left behind, see nothing from other tests.
class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = MakeTempFolder();
  }
  std::string Path(const std::string& name) const { return Folder + "/" + name; }
  std::string Folder;
};

// ---------------------------------------------------------------------------
// Text format

TEST_F(IniTest, WritesExactBytesAndReadsThemBack) {
  const std::string name = Path("exact.ini");
  {
    // A TMemIniFile keeps all changes in memory until UpdateFile, which the FileExists check just
    // before it confirms.
    TMemIniFile ini(name);
    ini.WriteString("Audio", "Driver", "Jack");
    ini.WriteInteger("Audio", "Rate", 48000);
    ini.WriteFloat("Engine", "Tune", 440.5);
    ini.WriteFloat("Engine", "Small", 0.1);
    ini.WriteBool("Engine", "Smooth", true);
    // Section and key names match without regard to case. Writing "audio"/"DRIVER" replaces the
    // value of Audio/Driver but keeps the first spelling and position, so the file still shows
    // "Driver=Alsa" under [Audio].
    ini.WriteString("audio", "DRIVER", "Alsa");  // same key: keeps place and spelling
    ini.WriteFloat("Engine", "Huge", 1e20);
    EXPECT_FALSE(FileExists(name)) << "changes stay in memory";
    ini.UpdateFile();
  }
  // This shows the layout the writer uses: CRLF after every line, one blank line before each later
  // section, booleans as 1, and large floats in exponent form with a capital E, so 1e20 becomes
  // "1E+20". 0.1 is written in its shortest form and reads back exactly.
  const std::string expected =
      "[Audio]\r\nDriver=Alsa\r\nRate=48000\r\n"
      "\r\n"
      "[Engine]\r\nTune=440.5\r\nSmall=0.1\r\nSmooth=1\r\nHuge=1E+20\r\n";
  EXPECT_EQ(ReadAll(name), expected);

  TMemIniFile back(name);
  EXPECT_EQ(back.ReadString("AUDIO", "driver", ""), "Alsa");
  EXPECT_EQ(back.ReadInteger("Audio", "Rate", 0), 48000);
  EXPECT_EQ(back.ReadFloat("Engine", "Tune", 0), 440.5);
  EXPECT_EQ(back.ReadFloat("Engine", "Small", 0), 0.1);
  EXPECT_TRUE(back.ReadBool("Engine", "Smooth", false));
  EXPECT_EQ(back.ReadFloat("Engine", "Huge", 0), 1e20);
  EXPECT_EQ(back.GetText(), expected);
}

TEST_F(IniTest, FloatTextIgnoresDecimalCommaLocale) {
  // The German locale uses a comma as its decimal separator. Every value is produced and read
  // while that locale is active, and the locale is set back to "C" before the expectations, so no
  // later test runs under it.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not installed";
  TPatchFile patch(Path("locale.nv"));
  patch.Section = "Voice";
  patch.PutSingle("Gain", 0.75f, -1);
  patch.PutFloat("Tune", 0.5f, -1);
  patch.WriteFloat("Voice", "Big", 12345.678);
  const std::string text = patch.GetText();
  float gain = 0;
  const double big = patch.ReadFloat("Voice", "Big", 0);
  const bool got = patch.GetSingle("Gain", gain, -1);
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(text, "[Voice]\r\nGain=0.75\r\nTune=0.5\r\nBig=12345.678\r\n");
  EXPECT_TRUE(got);
  EXPECT_EQ(gain, 0.75f);
  EXPECT_EQ(big, 12345.678);
}

TEST_F(IniTest, LineEndsAreAllAccepted) {
  // Every mix of LF, CRLF and lone CR is accepted, including stray empty lines around the section
  // header. Each text reads as the same two keys and writes back as the same CRLF text.
  const char* texts[] = {
      "[S]\nA=1\nB=2\n",
      "[S]\r\nA=1\r\nB=2\r\n",
      "[S]\rA=1\rB=2\r",
      "[S]\r\nA=1\nB=2",
      "\r\n\n\r[S]\r\r\nA=1\n\n\rB=2",
  };
  for (const char* text : texts) {
    TMemIniFile ini("");
    ini.SetText(text);
    EXPECT_EQ(ini.ReadInteger("S", "A", 0), 1) << text;
    EXPECT_EQ(ini.ReadInteger("S", "B", 0), 2) << text;
    EXPECT_EQ(ini.GetText(), "[S]\r\nA=1\r\nB=2\r\n") << text;
  }
}

TEST_F(IniTest, ReadingRules) {
  TMemIniFile ini("");
  // This text exercises the parser's rules: lines before the first section, comments, a line
  // without "=", an empty key, "=" inside a value, a key repeated in another case, and a section
  // that appears again in another case.
  ini.SetText(
      "Orphan=1\r\n"           // outside any section
      "; leading comment\r\n"  // outside any section
      "  [ First ]  \r\n"
      "  Key  =  spaced value  \r\n"
      "; a comment\r\n"
      "NoEquals\r\n"
      "=empty key\r\n"
      "Eq=a=b\r\n"
      "Dup=first\r\n"
      "DUP=second\r\n"
      "[Second]\r\n"
      "X=1\r\n"
      "[first]\r\n"  // merges into First
      "Later=2\r\n"
      "Key=ignored\r\n");
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  // A section repeated as "[first]" merges into First and is listed only once, under the spelling
  // seen first.
  EXPECT_EQ(sections, (std::vector<std::string>{"First", "Second"}));
  EXPECT_FALSE(ini.ValueExists("First", "Orphan"));
  // Names and values are trimmed, so "  Key  =  spaced value  " reads as Key with the value
  // "spaced value".
  EXPECT_EQ(ini.ReadString("FIRST", "key", ""), "spaced value");
  EXPECT_EQ(ini.ReadString("First", "Eq", ""), "a=b");
  // Of Dup and DUP, the first occurrence wins. So does the first Key in the merged section, which
  // is why "Key=ignored" is never seen.
  EXPECT_EQ(ini.ReadString("First", "dup", ""), "first");
  EXPECT_EQ(ini.ReadString("First", "Later", ""), "2");
  EXPECT_FALSE(ini.ValueExists("First", "NoEquals"));
  EXPECT_FALSE(ini.ValueExists("First", "; a comment"));
  std::vector<std::string> keys = {"stale"};
  // ReadSection replaces the vector's contents instead of appending, so "stale" is gone. Keys come
  // in file order, followed by keys from the merged section.
  ini.ReadSection("First", keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"Key", "Eq", "Dup", "Later"}));
  std::vector<std::string> values = {"stale"};
  ini.ReadSectionValues("first", values);
  EXPECT_EQ(values, (std::vector<std::string>{"Key=spaced value", "Eq=a=b", "Dup=first", "Later=2"}));
  // For a missing section the vector is emptied rather than left as it was.
  ini.ReadSectionValues("Missing", values);
  EXPECT_TRUE(values.empty());
  // Written again, the lines that are no keys stay where they were, as
  // they were; the repeated key and section do not come back.
  EXPECT_EQ(ini.GetText(),
            "Orphan=1\r\n; leading comment\r\n"
            "[First]\r\nKey=spaced value\r\n; a comment\r\nNoEquals\r\n=empty key\r\n"
            "Eq=a=b\r\nDup=first\r\nLater=2\r\n"
            "\r\n[Second]\r\nX=1\r\n");
}

// A file the user annotated, rewritten by a program that changes one key,
// adds one and removes one: every other line comes back where it was.
TEST_F(IniTest, RewriteKeepsWhatTheUserWrote) {
  const std::string path = Path("annotated.ini");
  // The input uses LF line ends, comments starting with ";" and "#", an indented comment with
  // trailing blanks, and a plain text line inside a section.
  WriteFileAtomic(path,
                  "; my notes\n"
                  "# about this machine\n"
                  "\n"
                  "[Audio]\n"
                  "  ; the card   \n"
                  "Driver=ALSA\n"
                  "just some words\n"
                  "Rate=44100\n"
                  "Gone=1\n"
                  "# about the MIDI section\n"
                  "\n"
                  "[MIDI]\n"
                  "Device=-\n");
  {
    TMemIniFile ini(path);
    EXPECT_EQ(ini.ReadString("Audio", "Driver", ""), "ALSA");
    EXPECT_FALSE(ini.ValueExists("Audio", "just some words"));
    ini.WriteInteger("Audio", "Rate", 48000);
    ini.WriteString("Audio", "Device", "hw:1");
    ini.DeleteKey("Audio", "Gone");
    ini.WriteString("Engine", "Sleep", "1000");
    ini.UpdateFile();
  }
  std::string text;
  ASSERT_TRUE(ReadFileText(path, text));
  // A changed key keeps its line. A new key (Device) goes right after the section's last key,
  // before the comment that precedes [MIDI]. The deleted key's line is gone, and the new section
  // is appended after a blank line. Every line is rewritten with CRLF.
  EXPECT_EQ(text,
            "; my notes\r\n"
            "# about this machine\r\n"
            "\r\n"
            "[Audio]\r\n"
            "  ; the card   \r\n"
            "Driver=ALSA\r\n"
            "just some words\r\n"
            "Rate=48000\r\n"
            "Device=hw:1\r\n"
            "# about the MIDI section\r\n"
            "\r\n"
            "[MIDI]\r\n"
            "Device=-\r\n"
            "\r\n"
            "[Engine]\r\n"
            "Sleep=1000\r\n");
  // A "#" line is a comment, not a key; the file that writes itself after
  // every change keeps the lines as well.
  XIniFile ini(path);
  EXPECT_FALSE(ini.ValueExists("Audio", "# about the MIDI section"));
  // XIniFile writes the whole file after this single change. The first 45 bytes are the two
  // comments, the blank line and "[Audio]" with their CRLFs (12 + 22 + 2 + 9).
  ini.WriteSingle("MIDI", "Tempo", 120.5f);
  ASSERT_TRUE(ReadFileText(path, text));
  EXPECT_EQ(text.substr(0, 45), "; my notes\r\n# about this machine\r\n\r\n[Audio]\r\n");
  EXPECT_NE(text.find("\r\n[MIDI]\r\nDevice=-\r\nTempo=120.5\r\n\r\n[Engine]"), std::string::npos);
}

// What the programs write themselves: the text is the one they always
// wrote, and reading and writing it again gives the same bytes.
TEST_F(IniTest, FilesTheProgramsWriteStayByteIdentical) {
  const std::string path = Path("created.ini");
  {
    TMemIniFile ini(path);
    ini.WriteString("Audio", "Driver", "Jack");
    ini.WriteInteger("Audio", "SampleRate", 48000);
    ini.WriteString("Morlix64.Form", "Left", "10");
    const uint8_t chunk[3] = {0x01, 0xAB, 0xFF};
    // Three bytes are stored as one Data1 key holding six hex digits, plus Count=1 and Size=6.
    // Size counts hex characters, not bytes.
    WriteIniData(ini, "Data", chunk, 3);
    ini.WriteInteger("Audio", "Outputs", 2);
    ini.UpdateFile();
  }
  const std::string expected =
      "[Audio]\r\nDriver=Jack\r\nSampleRate=48000\r\nOutputs=2\r\n"
      "\r\n[Morlix64.Form]\r\nLeft=10\r\n"
      "\r\n[Data]\r\nData1=01ABFF\r\nCount=1\r\nSize=6\r\n";
  std::string text;
  ASSERT_TRUE(ReadFileText(path, text));
  EXPECT_EQ(text, expected);
  {
    // Writing a value the file already holds must produce the same bytes again, so reading and
    // writing the program's own output is stable.
    TMemIniFile ini(path);
    ini.WriteInteger("Audio", "SampleRate", 48000);
    ini.UpdateFile();
  }
  ASSERT_TRUE(ReadFileText(path, text));
  EXPECT_EQ(text, expected);
}

TEST_F(IniTest, EditingSectionsAndKeys) {
  TMemIniFile ini("");
  ini.WriteString("A", "One", "1");
  ini.WriteString("B", "Two", "2");
  ini.WriteString("A", "Three", "3");
  ini.WriteString("C", "Four", "4");
  EXPECT_TRUE(ini.SectionExists("b"));
  // Erasing uses the same case-insensitive match as reading, so "b" removes section B with its
  // keys.
  ini.EraseSection("b");
  EXPECT_FALSE(ini.SectionExists("B"));
  EXPECT_FALSE(ini.ValueExists("B", "Two"));
  ini.DeleteKey("a", "ONE");
  // Deleting a missing key, or a key in a missing section, changes nothing and raises no error.
  ini.DeleteKey("A", "Missing");
  ini.DeleteKey("Missing", "One");
  EXPECT_FALSE(ini.ValueExists("A", "One"));
  EXPECT_TRUE(ini.ValueExists("A", "Three"));
  // A key written after it was deleted counts as new and goes to the end of its section. Section
  // B, written again after being erased, goes after C.
  ini.WriteString("A", "One", "again");  // a new key goes to the end
  ini.WriteString("B", "Two", "back");   // a new section goes to the end
  EXPECT_EQ(ini.GetText(),
            "[A]\r\nThree=3\r\nOne=again\r\n\r\n[C]\r\nFour=4\r\n\r\n[B]\r\nTwo=back\r\n");
}

TEST_F(IniTest, IntegerReads) {
  struct Case {
    const char* text;
    int32_t expected;
  };
  const int32_t def = -777;
  // Integers accept an optional sign and "$" hex. Hex is read as 32 bits, so "$FFFFFFFF" gives -1
  // and "$7FFFFFFF" gives the maximum. Leading zeros do not count toward the size ("$00000000FF"
  // is 255). Any value outside int32 range, any trailing text, "0x" prefixes, decimals and empty
  // text give the default.
  const Case cases[] = {
      {"12", 12},
      {"+12", 12},
      {"-5", -5},
      {"  7  ", 7},  // the value is trimmed when read
      {"$FF", 255},
      {"$ff", 255},
      {"$7FFFFFFF", 2147483647},
      {"$FFFFFFFF", -1},
      {"-$10", -16},
      {"$00000000FF", 255},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"2147483648", def},
      {"-2147483649", def},
      {"99999999999999999999", def},
      {"$100000000", def},
      {"12abc", def},
      {"1.5", def},
      {"0x10", def},
      {"$", def},
      {"-", def},
      {"", def},
      {"$G", def},
      {"1 2", def},
  };
  for (const Case& c : cases) {
    TMemIniFile ini("");
    ini.SetText(std::string("[S]\r\nK=") + c.text + "\r\n");
    EXPECT_EQ(ini.ReadInteger("S", "K", def), c.expected) << '"' << c.text << '"';
  }
  TMemIniFile ini("");
  EXPECT_EQ(ini.ReadInteger("S", "Missing", def), def);
}

TEST_F(IniTest, FloatAndBoolReads) {
  struct Case {
    const char* text;
    double expected;
  };
  const double def = -1.25;
  // Only finite decimal numbers are accepted. NaN and infinity in any spelling, values that
  // overflow a double such as "1e999", a decimal comma and trailing text all give the default
  // -1.25.
  const Case cases[] = {
      {"1.5", 1.5},      {"-2e3", -2000},  {"0", 0},       {"1E-7", 1e-7},
      {"nan", def},      {"NaN", def},     {"inf", def},   {"-Inf", def},
      {"1e999", def},    {"1,5", def},     {"abc", def},   {"", def},
      {"1.5x", def},     {"Nan", def},
  };
  for (const Case& c : cases) {
    TMemIniFile ini("");
    ini.WriteString("S", "K", c.text);
    EXPECT_EQ(ini.ReadFloat("S", "K", def), c.expected) << '"' << c.text << '"';
  }
  TMemIniFile ini("");
  ini.SetText("[S]\r\nT=1\r\nF=0\r\nN=-3\r\nJ=yes\r\n");
  EXPECT_TRUE(ini.ReadBool("S", "T", false));
  EXPECT_FALSE(ini.ReadBool("S", "F", true));
  // Any integer other than 0 reads as true, so "-3" is true. A non-numeric value such as "yes"
  // returns the default, which is why J gives true with default true and false with default false.
  EXPECT_TRUE(ini.ReadBool("S", "N", false));
  EXPECT_TRUE(ini.ReadBool("S", "J", true));
  EXPECT_FALSE(ini.ReadBool("S", "J", false));
  EXPECT_TRUE(ini.ReadBool("S", "Missing", true));
}

TEST_F(IniTest, HostileInputReadsWithoutFailing) {
  std::mt19937 random(12345);
  std::vector<std::string> inputs;
  for (int n = 0; n < 50; ++n) {
    // Fifty buffers of random bytes, each up to 3999 bytes long. The seed is fixed, so each run
    // feeds the same inputs.
    std::string text(static_cast<std::size_t>(random() % 4000), '\0');
    for (char& c : text) c = static_cast<char>(random() & 0xFF);
    inputs.push_back(text);
  }
  // Bracket- and separator-heavy noise finds more parser corners.
  const char alphabet[] = "[]=;\r\n\0 a$#";
  for (int n = 0; n < 50; ++n) {
    std::string text(static_cast<std::size_t>(random() % 2000), '\0');
    // sizeof alphabet - 1 drops only the string's terminating NUL. The NUL written inside the
    // literal stays in the alphabet, so the noise also contains NUL bytes.
    for (char& c : text) c = alphabet[random() % (sizeof alphabet - 1)];
    inputs.push_back(text);
  }
  // The length 19 is passed explicitly because building the string from a plain char pointer would
  // stop at the first embedded NUL.
  inputs.push_back(std::string("[S]\r\nA=1\0\0\0B=2\r\n", 19));
  inputs.push_back("[S]\r\nA=12\r\nB=");  // truncated
  inputs.push_back("[S]\r\nA=12\r\n[Tr");  // truncated in a section line
  inputs.push_back("[");
  inputs.push_back("]");
  inputs.push_back("[]");
  inputs.push_back("=");
  inputs.push_back("\r\r\r\r");
  // A 3 MiB key with a 1 MiB value checks that very long lines are read without failing.
  inputs.push_back("[S]\r\n" + std::string(3 << 20, 'x') + "=" + std::string(1 << 20, 'y'));
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string name = Path("hostile" + std::to_string(i) + ".ini");
    WriteFileAtomic(name, inputs[i]);
    XIniFile ini(name);
    // None of the inputs defines Audio or Voice keys with usable values, so every read must return
    // its default. GetSingle must return false and leave f at 3.0.
    EXPECT_EQ(ini.ReadInteger("Audio", "Rate", 44100), 44100);
    EXPECT_EQ(ini.ReadString("Audio", "Driver", "None"), "None");
    TPatchFile patch(name);
    patch.Section = "Voice";
    float f = 3.0f;
    EXPECT_FALSE(patch.GetSingle("Level", f, 1));
    EXPECT_EQ(f, 3.0f);
    // What was read writes out and reads in to the same content.
    TMemIniFile again("");
    // Text produced from any input, parsed again, must produce the same text, so a second save of
    // hostile input does not change it further.
    again.SetText(patch.GetText());
    EXPECT_EQ(again.GetText(), patch.GetText()) << "input " << i;
  }
  TMemIniFile truncated("");
  truncated.SetText("[S]\r\nA=12\r\nB=");
  EXPECT_EQ(truncated.ReadInteger("S", "A", 0), 12);
  // A truncated last line "B=" still defines B with an empty value. An empty value is no integer,
  // so reading B gives the default 5.
  EXPECT_TRUE(truncated.ValueExists("S", "B"));
  EXPECT_EQ(truncated.ReadInteger("S", "B", 5), 5);
  TMemIniFile withNul("");
  withNul.SetText(std::string("[S]\r\nA=1\0\0\0B=2\r\n", 19));
  // The NUL bytes do not end the line, so A's value is "1", three NULs and "B=2". That is not a
  // valid integer, so the default 0 comes back.
  EXPECT_EQ(withNul.ReadInteger("S", "A", 0), 0) << "NUL bytes belong to the value";
}

TEST_F(IniTest, MissingOrUnreadableFileIsEmpty) {
  TMemIniFile missing(Path("none.ini"));
  std::vector<std::string> sections = {"x"};
  // A missing file reads as empty, and ReadSections clears whatever the vector held before.
  missing.ReadSections(sections);
  EXPECT_TRUE(sections.empty());
  TMemIniFile folder(Folder);  // a folder is no file
  EXPECT_EQ(folder.ReadString("S", "K", "d"), "d");
  TMemIniFile unnamed("");
  unnamed.WriteString("S", "K", "v");
  // An in-memory file with an empty name has nowhere to be saved, and UpdateFile must then not
  // throw.
  EXPECT_NO_THROW(unnamed.UpdateFile());
}

// ---------------------------------------------------------------------------
// TIniFile and XIniFile

TEST_F(IniTest, IniFileWritesThroughUnlessCached) {
  const std::string name = Path("direct.ini");
  // TIniFile writes the file after every change unless update caching is on.
  TIniFile ini(name);
  ini.WriteInteger("S", "A", 1);
  EXPECT_EQ(ReadAll(name), "[S]\r\nA=1\r\n");
  ini.SetCacheUpdates(true);
  ini.WriteInteger("S", "B", 2);
  ini.EraseSection("Missing");
  EXPECT_EQ(ReadAll(name), "[S]\r\nA=1\r\n");
  // Turning caching off writes out the changes held so far, here the B key, without a separate
  // UpdateFile.
  ini.SetCacheUpdates(false);
  EXPECT_EQ(ReadAll(name), "[S]\r\nA=1\r\nB=2\r\n");
  ini.DeleteKey("S", "A");
  EXPECT_EQ(ReadAll(name), "[S]\r\nB=2\r\n");
  ini.SetCacheUpdates(true);
  ini.EraseSection("S");
  // Erasing the only section while caching is on, then calling UpdateFile, leaves a file of zero
  // bytes.
  ini.UpdateFile();
  EXPECT_EQ(ReadAll(name), "");
}

TEST_F(IniTest, IniFileStripsMatchingQuotes) {
  struct Case {
    const char* stored;
    const char* iniFile;
  };
  // The reading classes strip one pair of matching outer quotes, either both double or both
  // single, from a value of at least two characters. Unmatched or inner quotes stay. "\"'\"" keeps
  // only the single quote, and '12' becomes 12, so ReadInteger on K9 succeeds.
  const Case cases[] = {
      {"\"abc\"", "abc"}, {"'abc'", "abc"}, {"\"\"", ""},        {"''", ""},
      {"\"", "\""},       {"'", "'"},       {"\"abc'", "\"abc'"}, {"a\"b\"", "a\"b\""},
      {"\"'\"", "'"},     {"'12'", "12"},
  };
  const std::string name = Path("quotes.ini");
  {
    TMemIniFile writer(name);
    for (std::size_t i = 0; i < std::size(cases); ++i)
      writer.WriteString("Q", "K" + std::to_string(i), cases[i].stored);
    writer.UpdateFile();
  }
  XIniFile ini(name);
  TMemIniFile mem(name);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string key = "K" + std::to_string(i);
    EXPECT_EQ(ini.ReadString("Q", key, "?"), cases[i].iniFile) << cases[i].stored;
    // TMemIniFile returns the stored text unchanged, quotes included.
    EXPECT_EQ(mem.ReadString("Q", key, "?"), cases[i].stored) << "in-memory files read as written";
  }
  EXPECT_EQ(ini.ReadInteger("Q", "K9", 0), 12);
}

TEST_F(IniTest, XIniFileWriters) {
  const std::string name = Path("x.ini");
  XIniFile ini(name);
  // Singles are written in their shortest form, so 0.1f appears as "0.1" and 1234567.0f as
  // "1234567".
  ini.WriteSingle("E", "Gain", 0.1f);
  ini.WriteSingle("E", "Big", 1234567.0f);
  // A value equal to its default is not written, which is why Same is missing from the file.
  ini.WriteSingleIfChanged("E", "Same", 0.25f, 0.25f);
  ini.WriteSingleIfChanged("E", "Other", 0.5f, 0.25f);
  // Words are written as signed 32-bit integers: 0xFFFFFFFF appears as "-1" and reads back to the
  // same bits through ReadInteger.
  ini.WriteWord("E", "Mask", 0xFFFFFFFFu);
  ini.WriteWord("E", "Word", 7u);
  EXPECT_EQ(ReadAll(name),
            "[E]\r\nGain=0.1\r\nBig=1234567\r\nOther=0.5\r\nMask=-1\r\nWord=7\r\n");
  // NaN never compares equal, so a NaN value is always written.
  ini.WriteSingleIfChanged("E", "NotANumber", std::nanf(""), 0.0f);
  EXPECT_TRUE(ini.ValueExists("E", "NotANumber"));
  EXPECT_EQ(static_cast<uint32_t>(ini.ReadInteger("E", "Mask", 0)), 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// TPatchFile

TEST_F(IniTest, PatchKeyForms) {
  // Index -1 means the plain key. Any index from 0 up is appended after a dot, so index 0 still
  // gives "EnvTime.0".
  EXPECT_EQ(TPatchFile::KeyName("EnvTime", -1), "EnvTime");
  EXPECT_EQ(TPatchFile::KeyName("EnvTime", 3), "EnvTime.3");
  EXPECT_EQ(TPatchFile::KeyName("EnvTime", 0), "EnvTime.0");
  TPatchFile patch("");
  patch.Section = "Env.1";
  patch.PutInteger("EnvTime", 5, 3);
  patch.PutInteger("Level", 6, -1);
  EXPECT_EQ(patch.GetText(), "[Env.1]\r\nEnvTime.3=5\r\nLevel=6\r\n");
}

TEST_F(IniTest, PatchGetters) {
  TPatchFile patch("");
  patch.SetText(
      "[V]\r\nByte=300\r\nNeg=-1\r\nHex=$10\r\nJunk=abc\r\nS=0.1\r\nHuge=1e39\r\n"
      "Top=3.4028235e38\r\nTiny=1e-50\r\nText= spaced \r\nEnvTime.2=abc\r\n");
  // Section names match without regard to case, so "v" finds [V].
  patch.Section = "v";
  uint8_t b = 9;
  // Bytes keep only the low 8 bits of the integer: 300 is 256 + 44, so the result is 44. A
  // non-numeric value still counts as found and gives 0.
  EXPECT_TRUE(patch.GetByte("Byte", b, -1));
  EXPECT_EQ(b, 44);
  EXPECT_TRUE(patch.GetByte("Junk", b, -1));
  EXPECT_EQ(b, 0);
  int32_t i = 9;
  EXPECT_TRUE(patch.GetInteger("Hex", i, -1));
  EXPECT_EQ(i, 16);
  EXPECT_FALSE(patch.GetInteger("Missing", i, -1));
  EXPECT_EQ(i, 16);
  uint32_t w = 9;
  // "-1" as a word is 0xFFFFFFFF, the same bits as the signed value.
  EXPECT_TRUE(patch.GetWord("Neg", w, -1));
  EXPECT_EQ(w, 0xFFFFFFFFu);

  struct SingleCase {
    const char* key;
    int32_t index;
    float expected;
  };
  // A key that exists but does not parse as a float, or whose value lies outside float range (1e39
  // too large, 1e-50 too small), still returns true with 0. The largest float itself is kept.
  // EnvTime with index 2 reads the key "EnvTime.2".
  const SingleCase singles[] = {
      {"S", -1, 0.1f},           {"Junk", -1, 0.0f}, {"EnvTime", 2, 0.0f},
      {"Huge", -1, 0.0f},        {"Tiny", -1, 0.0f}, {"Top", -1, FLT_MAX},
  };
  for (const SingleCase& c : singles) {
    float f = 42.0f;
    EXPECT_TRUE(patch.GetSingle(c.key, f, c.index)) << c.key;
    EXPECT_EQ(f, c.expected) << c.key;
  }
  float kept = 42.0f;
  // Index 3 looks for "EnvTime.3", which does not exist, so GetSingle returns false and the
  // variable keeps 42.
  EXPECT_FALSE(patch.GetSingle("EnvTime", kept, 3));
  EXPECT_EQ(kept, 42.0f);
  std::string s = "old";
  EXPECT_TRUE(patch.GetString("Text", s, -1));
  // String values are trimmed when read. A missing key returns false and leaves the string as it
  // was.
  EXPECT_EQ(s, "spaced");
  EXPECT_FALSE(patch.GetString("None", s, -1));
  EXPECT_EQ(s, "spaced");
}

TEST_F(IniTest, PatchVectorGetters) {
  TPatchFile patch("");
  patch.SetText("[V]\r\nI=-7\r\nF=0.5\r\nW=$80000000\r\n");
  patch.Section = "V";
  // The dual getters set lane 0 of both vectors from one key and leave lanes 1 to 3 untouched, as
  // the checks of 2 and 8 show.
  QInteger ints[2] = {{{1, 2, 3, 4}}, {{5, 6, 7, 8}}};
  EXPECT_TRUE(patch.GetDualInteger("I", ints, -1));
  EXPECT_EQ(ints[0][0], -7);
  EXPECT_EQ(ints[1][0], -7);
  EXPECT_EQ(ints[0][1], 2);
  EXPECT_EQ(ints[1][3], 8);
  QSingle singles[2] = {{{1, 2, 3, 4}}, {{5, 6, 7, 8}}};
  EXPECT_TRUE(patch.GetDualSingle("F", singles, -1));
  EXPECT_EQ(singles[0][0], 0.5f);
  EXPECT_EQ(singles[1][0], 0.5f);
  EXPECT_EQ(singles[1][1], 6.0f);
  QWord words[2] = {{{1, 2, 3, 4}}, {{5, 6, 7, 8}}};
  EXPECT_TRUE(patch.GetDualWord("W", words, -1));
  EXPECT_EQ(words[0][0], 0x80000000u);
  EXPECT_EQ(words[1][0], 0x80000000u);
  EXPECT_FALSE(patch.GetDualWord("Missing", words, -1));

  QInteger qi = {{1, 2, 3, 4}};
  // The Q getters copy the one value into all four lanes. When the key is missing they return
  // false and change no lane.
  EXPECT_TRUE(patch.GetQInteger("I", qi, -1));
  for (int lane = 0; lane < 4; ++lane) EXPECT_EQ(qi[lane], -7);
  QSingle qs = {{1, 2, 3, 4}};
  EXPECT_TRUE(patch.GetQSingle("F", qs, -1));
  for (int lane = 0; lane < 4; ++lane) EXPECT_EQ(qs[lane], 0.5f);
  QWord qw = {{1, 2, 3, 4}};
  EXPECT_TRUE(patch.GetQWord("W", qw, -1));
  for (int lane = 0; lane < 4; ++lane) EXPECT_EQ(qw[lane], 0x80000000u);
  EXPECT_FALSE(patch.GetQSingle("Missing", qs, -1));
  EXPECT_EQ(qs[3], 0.5f);
}

TEST_F(IniTest, PatchPutters) {
  TPatchFile patch("");
  patch.Section = "P";
  patch.PutByte("B", 200, -1);
  patch.PutInteger("I", -12, -1);
  patch.PutWord("W", 0xFFFFFFFFu, -1);
  // Words are printed as signed int32, so 0x80000000 becomes -2147483648.
  patch.PutWord("M", 0x80000000u, -1);
  patch.PutSingle("S", 0.25f, -1);
  // PutSingle writes the shortest text that reads back to the same float ("0.1"). PutFloat widens
  // the float to double and prints 15 significant digits, so 0.1f shows its widening error as
  // 0.100000001490116.
  patch.PutSingle("T", 0.1f, -1);
  patch.PutFloat("F", 0.1f, -1);
  patch.PutString("Name", "My Patch", -1);
  // The Q putters write only lane 0, under the key with its index appended; the 9s in the other
  // lanes never appear.
  patch.PutQInteger("QI", QInteger{{3, 9, 9, 9}}, 1);
  patch.PutQSingle("QS", QSingle{{1.5f, 9, 9, 9}}, 2);
  patch.PutQWord("QW", QWord{{0xFFFFFFFEu, 9, 9, 9}}, 3);
  EXPECT_EQ(patch.GetText(),
            "[P]\r\nB=200\r\nI=-12\r\nW=-1\r\nM=-2147483648\r\nS=0.25\r\nT=0.1\r\n"
            "F=0.100000001490116\r\nName=My Patch\r\nQI.1=3\r\nQS.2=1.5\r\nQW.3=-2\r\n");
}

TEST_F(IniTest, PatchPuttersIfChanged) {
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    std::function<void(TPatchFile&)> put;
    bool written;
  };
  // Each putter comes in two argument orders: default first, then key and value, or key and value
  // first with the default last. A value is written only when it differs from its default. NaN in
  // either place always writes, and strings compare with case mattering. The Q forms compare one
  // scalar default against lane 0.
  const Case cases[] = {
      {"byte same", [](TPatchFile& p) { p.PutByteIfChanged(5, "K", 5, -1); }, false},
      {"byte differs", [](TPatchFile& p) { p.PutByteIfChanged(5, "K", 6, -1); }, true},
      {"byte last same", [](TPatchFile& p) { p.PutByteIfChanged("K", 5, 5, -1); }, false},
      {"byte last differs", [](TPatchFile& p) { p.PutByteIfChanged("K", 6, 5, -1); }, true},
      {"int same", [](TPatchFile& p) { p.PutIntegerIfChanged(-3, "K", -3, -1); }, false},
      {"int differs", [](TPatchFile& p) { p.PutIntegerIfChanged(-3, "K", 3, -1); }, true},
      {"int last same", [](TPatchFile& p) { p.PutIntegerIfChanged("K", -3, -3, -1); }, false},
      {"int last differs", [](TPatchFile& p) { p.PutIntegerIfChanged("K", 3, -3, -1); }, true},
      {"word same", [](TPatchFile& p) { p.PutWordIfChanged(7u, "K", 7u, -1); }, false},
      {"word differs", [](TPatchFile& p) { p.PutWordIfChanged(7u, "K", 8u, -1); }, true},
      {"word last same", [](TPatchFile& p) { p.PutWordIfChanged("K", 7u, 7u, -1); }, false},
      {"word last differs", [](TPatchFile& p) { p.PutWordIfChanged("K", 8u, 7u, -1); }, true},
      {"single same", [](TPatchFile& p) { p.PutSingleIfChanged(0.25f, "K", 0.25f, -1); }, false},
      {"single differs", [](TPatchFile& p) { p.PutSingleIfChanged(0.25f, "K", 0.5f, -1); }, true},
      {"single NaN", [=](TPatchFile& p) { p.PutSingleIfChanged(0.25f, "K", nan, -1); }, true},
      {"single NaN both", [=](TPatchFile& p) { p.PutSingleIfChanged(nan, "K", nan, -1); }, true},
      {"single last same", [](TPatchFile& p) { p.PutSingleIfChanged("K", 0.25f, 0.25f, -1); }, false},
      {"single last NaN", [=](TPatchFile& p) { p.PutSingleIfChanged("K", 0.0f, nan, -1); }, true},
      {"float same", [](TPatchFile& p) { p.PutFloatIfChanged(0.1f, "K", 0.1f, -1); }, false},
      {"float NaN", [=](TPatchFile& p) { p.PutFloatIfChanged(nan, "K", 0.1f, -1); }, true},
      {"string same", [](TPatchFile& p) { p.PutStringIfChanged("abc", "K", "abc", -1); }, false},
      {"string case", [](TPatchFile& p) { p.PutStringIfChanged("abc", "K", "ABC", -1); }, true},
      {"string last same",
       [](TPatchFile& p) { p.PutStringIfChangedDefaultLast("K", "abc", "abc", -1); }, false},
      {"string last differs",
       [](TPatchFile& p) { p.PutStringIfChangedDefaultLast("K", "abd", "abc", -1); }, true},
      {"qint same", [](TPatchFile& p) { p.PutQIntegerIfChanged(1, "K", QInteger{{1, 2, 2, 2}}, -1); }, false},
      {"qint differs", [](TPatchFile& p) { p.PutQIntegerIfChanged(2, "K", QInteger{{1, 2, 2, 2}}, -1); }, true},
      {"qsingle same", [](TPatchFile& p) { p.PutQSingleIfChanged(1, "K", QSingle{{1, 2, 2, 2}}, -1); }, false},
      {"qsingle NaN", [=](TPatchFile& p) { p.PutQSingleIfChanged(1, "K", QSingle{{nan, 1, 1, 1}}, -1); }, true},
      {"qword same", [](TPatchFile& p) { p.PutQWordIfChanged(1u, "K", QWord{{1, 2, 2, 2}}, -1); }, false},
      {"qword differs", [](TPatchFile& p) { p.PutQWordIfChanged(2u, "K", QWord{{1, 2, 2, 2}}, -1); }, true},
  };
  for (const Case& c : cases) {
    TPatchFile patch("");
    patch.Section = "P";
    c.put(patch);
    EXPECT_EQ(patch.ValueExists("P", "K"), c.written) << c.name;
  }
  // A key that is not written keeps what the file held.
  TPatchFile patch("");
  patch.SetText("[P]\r\nK=old\r\n");
  patch.Section = "P";
  // Skipping a write leaves the key untouched; the old text stays and is not deleted.
  patch.PutIntegerIfChanged(4, "K", 4, -1);
  EXPECT_EQ(patch.ReadString("P", "K", ""), "old");
}

TEST_F(IniTest, PatchRoundTripThroughFile) {
  const std::string name = Path("round.nv");
  {
    TPatchFile patch(name);
    patch.Section = "Osc.1";
    patch.PutSingle("Pitch", -12.5f, -1);
    patch.PutWord("Shape", 0xFFFFFFFFu, -1);
    patch.PutString("Sample", "@Samples\\x.wav", -1);
    patch.Section = "Env.2";
    // Steps 1 to 5 are stored as EnvStep.1 to EnvStep.5 with the values 16, 32, 48, 64 and 80.
    for (int s = 1; s <= 5; ++s) patch.PutInteger("EnvStep", s * 16, s);
    patch.UpdateFile();
  }
  TPatchFile patch(name);
  // Reading back with other letter cases ("OSC.1", "pitch") still finds the values written under
  // "Osc.1".
  patch.Section = "OSC.1";
  float pitch = 0;
  uint32_t shape = 0;
  std::string sample;
  EXPECT_TRUE(patch.GetSingle("pitch", pitch, -1));
  EXPECT_TRUE(patch.GetWord("Shape", shape, -1));
  EXPECT_TRUE(patch.GetString("Sample", sample, -1));
  EXPECT_EQ(pitch, -12.5f);
  EXPECT_EQ(shape, 0xFFFFFFFFu);
  EXPECT_EQ(sample, "@Samples\\x.wav");
  patch.Section = "Env.2";
  for (int s = 1; s <= 5; ++s) {
    int32_t step = 0;
    EXPECT_TRUE(patch.GetInteger("EnvStep", step, s));
    EXPECT_EQ(step, s * 16);
  }
}

// ---------------------------------------------------------------------------
// Hex blob

std::vector<uint8_t> Pattern(std::size_t n) {
  std::vector<uint8_t> bytes(n);
  // Byte i is i * 37 + 11 modulo 256, so the data starts 0x0B, 0x30; that is why the hex text
  // starts with "0B30".
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  return bytes;
}

TEST_F(IniTest, HexBlobLayoutAndRoundTrip) {
  struct Case {
    int32_t bytes;
    int32_t count;
    std::size_t lastLength;
  };
  // Each Data key holds at most 256 bytes, as 512 hex digits. For 2060 bytes that is 8 full keys
  // plus 12 bytes, so Count=9 and the last key has 24 digits. 264 bytes gives one full key and 16
  // digits. 257 bytes gives a second key of just 2 digits.
  const Case cases[] = {
      {1, 1, 2},     {256, 1, 512}, {257, 2, 2},   {264, 2, 16},
      {512, 2, 512}, {2060, 9, 24},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = Pattern(static_cast<std::size_t>(c.bytes));
    TMemIniFile ini("");
    // The section's old keys (Data12, Stale) must all be gone after the write, so the section is
    // replaced as a whole. The unrelated [Other] section must survive.
    ini.SetText("[Data]\r\nData12=00\r\nStale=1\r\n[Other]\r\nA=1\r\n");
    WriteIniData(ini, "Data", bytes.data(), c.bytes);
    std::vector<std::string> keys;
    ini.ReadSection("Data", keys);
    // The keys are Data1 up to DataN in order, then Count, then Size, which makes N + 2 in all.
    ASSERT_EQ(keys.size(), static_cast<std::size_t>(c.count) + 2) << c.bytes;
    EXPECT_EQ(keys[static_cast<std::size_t>(c.count)], "Count");
    EXPECT_EQ(keys.back(), "Size");
    EXPECT_EQ(ini.ReadInteger("Data", "Count", 0), c.count);
    EXPECT_EQ(ini.ReadInteger("Data", "Size", 0), 2 * c.bytes);
    std::string joined;
    for (int32_t k = 1; k <= c.count; ++k) {
      EXPECT_EQ(keys[static_cast<std::size_t>(k - 1)], "Data" + std::to_string(k));
      const std::string part = ini.ReadString("Data", "Data" + std::to_string(k), "");
      EXPECT_EQ(part.size(), k < c.count ? 512u : c.lastLength) << c.bytes << " key " << k;
      joined += part;
    }
    EXPECT_EQ(joined.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(joined.substr(0, 4), c.bytes == 1 ? "0B" : "0B30");
    EXPECT_EQ(ini.ReadInteger("Other", "A", 0), 1);

    void* data = nullptr;
    int32_t size = -1;
    // ReadIniData allocates the buffer, which the caller releases with FreeMemNil. FreeMemNil also
    // sets the pointer back to null.
    ReadIniData(ini, "Data", data, size);
    ASSERT_EQ(size, c.bytes);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size),
              bytes);
    FreeMemNil(data);
    EXPECT_EQ(data, nullptr);
  }
}

TEST_F(IniTest, HexBlobEmpty) {
  const uint8_t byte = 1;
  struct Case {
    const void* data;
    int32_t count;
  };
  // Null data or a count of zero or less writes no blob. It does, however, remove the blob the
  // section held before, so Count and Data1 are gone.
  const Case cases[] = {{nullptr, 0}, {&byte, 0}, {nullptr, 5}, {&byte, -3}};
  for (const Case& c : cases) {
    TMemIniFile ini("");
    ini.SetText("[Data]\r\nData1=FF\r\nCount=1\r\nSize=2\r\n");
    WriteIniData(ini, "Data", c.data, c.count);
    EXPECT_FALSE(ini.ValueExists("Data", "Count"));
    EXPECT_FALSE(ini.ValueExists("Data", "Data1"));
    // data and size start as non-null and non-zero, so the checks prove that ReadIniData resets
    // them to null and 0 when there is nothing to read.
    void* data = &ini;
    int32_t size = 7;
    ReadIniData(ini, "Data", data, size);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0);
  }
}

TEST_F(IniTest, HexBlobReadingRules) {
  struct Case {
    const char* name;
    const char* section;
    std::vector<uint8_t> expected;
  };
  // The text of keys Data1 to DataCount is joined, a missing key adding nothing, and pairs of hex
  // digits are decoded. An odd final digit is dropped ("01020" gives 1, 2), and keys above Count
  // are ignored. A missing or non-numeric Count, or a joined text that is empty, gives no data,
  // whatever Size says. Key names must match exactly apart from case, so "Data01" is not Data1.
  const Case cases[] = {
      {"gap in keys", "Count=3\r\nData1=0102\r\nData3=03\r\nSize=6\r\n", {1, 2, 3}},
      {"lower case", "Count=1\r\nData1=abcdef\r\nSize=6\r\n", {0xAB, 0xCD, 0xEF}},
      {"odd size", "Count=1\r\nData1=01020\r\nSize=5\r\n", {1, 2}},
      {"one digit only", "Count=1\r\nData1=0\r\nSize=1\r\n", {}},
      {"keys in any order and case", "size=4\r\nDATA2=02\r\ncount=2\r\ndata1=01\r\n", {1, 2}},
      {"keys beyond Count", "Count=1\r\nData1=01\r\nData2=02\r\nSize=2\r\n", {1}},
      {"no Count", "Data1=01\r\nSize=2\r\n", {}},
      {"junk Count", "Count=two\r\nData1=01\r\nSize=2\r\n", {}},
      {"empty text, bad Size", "Count=2\r\nSize=99\r\n", {}},
      {"zero-padded key", "Count=1\r\nData01=01\r\nSize=0\r\n", {}},
      {"huge Count", "Count=2147483647\r\nData1=0A\r\nData2147483647=0B\r\nSize=4\r\n", {10, 11}},
  };
  for (const Case& c : cases) {
    TMemIniFile ini("");
    ini.SetText(std::string("[Blob]\r\n") + c.section);
    void* data = nullptr;
    int32_t size = -1;
    ASSERT_NO_THROW(ReadIniData(ini, "blob", data, size)) << c.name;
    EXPECT_EQ(size, static_cast<int32_t>(c.expected.size())) << c.name;
    if (c.expected.empty()) {
      EXPECT_EQ(data, nullptr) << c.name;
    } else {
      ASSERT_NE(data, nullptr) << c.name;
      EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(data),
                                     static_cast<uint8_t*>(data) + size),
                c.expected)
          << c.name;
    }
    FreeMemNil(data);
  }
}

TEST_F(IniTest, HexBlobRejectsCorruptSections) {
  struct Case {
    const char* name;
    const char* section;
    bool sizeError;  // else a conversion error
  };
  // A joined text whose length differs from Size, or a Size that is missing or not a number,
  // raises EIniDataError with a fixed message. A character that is not a hex digit, including a
  // sign or a blank, raises EConvertError. Either way data ends up null and size 0.
  const Case cases[] = {
      {"size too large", "Count=1\r\nData1=0102\r\nSize=6\r\n", true},
      {"size missing", "Count=1\r\nData1=0102\r\n", true},
      {"size junk", "Count=1\r\nData1=0102\r\nSize=4x\r\n", true},
      {"key missing", "Count=2\r\nData1=0102\r\nSize=8\r\n", true},
      {"huge count, wrong size", "Count=2147483647\r\nData1=01\r\nSize=2147483647\r\n", true},
      {"bad digit", "Count=1\r\nData1=01G2\r\nSize=4\r\n", false},
      {"sign", "Count=1\r\nData1=-102\r\nSize=4\r\n", false},
      {"blank inside", "Count=1\r\nData1=01 2\r\nSize=4\r\n", false},
  };
  for (const Case& c : cases) {
    TMemIniFile ini("");
    ini.SetText(std::string("[Blob]\r\n") + c.section);
    void* data = &ini;
    int32_t size = -1;
    if (c.sizeError) {
      try {
        ReadIniData(ini, "Blob", data, size);
        ADD_FAILURE() << c.name << ": no error";
      } catch (const EIniDataError& e) {
        EXPECT_STREQ(e.what(), "Invalid data size!") << c.name;
      }
    } else {
      EXPECT_THROW(ReadIniData(ini, "Blob", data, size), EConvertError) << c.name;
    }
    EXPECT_EQ(data, nullptr) << c.name;
    EXPECT_EQ(size, 0) << c.name;
  }
}

TEST_F(IniTest, HexBlobInWriteThroughFile) {
  const std::string name = Path("chunk.ini");
  const std::vector<uint8_t> bytes = Pattern(300);
  {
    XIniFile ini(name);
    ini.WriteInteger("Audio", "Rate", 48000);
    WriteIniData(ini, "Data", bytes.data(), 300);
    // Afterwards caching is off, so writes to this XIniFile still go straight to the file. The
    // blob was already on disk when the object went out of scope.
    EXPECT_FALSE(ini.CacheUpdates());
  }
  TMemIniFile ini(name);
  void* data = nullptr;
  int32_t size = 0;
  ReadIniData(ini, "Data", data, size);
  ASSERT_EQ(size, 300);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size),
            bytes);
  FreeMemNil(data);
  EXPECT_EQ(ini.ReadInteger("Audio", "Rate", 0), 48000);
}

// ---------------------------------------------------------------------------
// Colours

TEST_F(IniTest, Colours) {
  struct Case {
    const char* text;
    uint32_t expected;
  };
  const uint32_t def = 0x12345678u;
  // A "#" value is RRGGBB hex and is returned with red and blue swapped, so "#FF8000" becomes
  // 0x0080FF and a short "#FF" becomes 0xFF0000. Eight digits are cut to 24 bits. An invalid "#"
  // value gives the default's low 24 bits (0x345678). Any other value is read as an integer
  // unchanged, so "-1" is 0xFFFFFFFF, and invalid text gives the full default.
  const Case cases[] = {
      {"#00FF00", 0x00FF00u}, {"#FF8000", 0x0080FFu}, {"#ff8000", 0x0080FFu},
      {"#FF", 0xFF0000u},     {"#0000FF", 0xFF0000u}, {"#FFFFFFFF", 0xFFFFFFu},
      {"255", 255u},          {"$FF00", 0xFF00u},     {"-1", 0xFFFFFFFFu},
      {"#xyz", 0x345678u},    {"#", 0x345678u},       {"#-FF", 0x345678u},
      {"#1FFFFFFFF", 0x345678u},
      {"abc", def},           {"12abc", def},         {"", def},
  };
  for (const Case& c : cases) {
    TMemIniFile ini("");
    ini.WriteString("Editor", "Color", c.text);
    EXPECT_EQ(ReadIniColor(ini, "Editor", "Color", def), c.expected) << '"' << c.text << '"';
  }
  TMemIniFile ini("");
  EXPECT_EQ(ReadIniColor(ini, "Editor", "Missing", def), def);
}

// ---------------------------------------------------------------------------
// Registry store

// The registry of the test home's XDG_CONFIG_HOME (set before main).
TEST_F(IniTest, RegistryStore) {
  const std::string configHome = TestHomeDir() + "/.config";
  ASSERT_STREQ(std::getenv("XDG_CONFIG_HOME"), configHome.c_str());
  // The application's config folder is removed first, so no values from an earlier run are found.
  std::filesystem::remove_all(configHome + "/Morlix64");
  EXPECT_EQ(MakeRegistryName("Audio", "Rate"), "Audio.Rate");
  EXPECT_EQ(UserConfigFolder("Morlix64"), configHome + "/Morlix64/");
  {
    XRegistry reg("Morlix64");
    // The registry lives in one Registry.ini under the user config folder. Values at the root key
    // go in section [Root], each named key, then ".", then value.
    EXPECT_EQ(reg.FileName(), configHome + "/Morlix64/Registry.ini");
    EXPECT_FALSE(reg.ValueExists("Audio", "Rate"));
    EXPECT_EQ(reg.ReadInteger("Audio", "Rate", 44100), 44100);
    reg.WriteInteger("Audio", "Rate", 48000);
    reg.WriteBool("Audio", "On", true);
    reg.WriteString("Audio", "Name", "x y");
    // OpenKey with false fails for a key that does not exist. With true it creates the key, and
    // later values go into a section of that name.
    EXPECT_FALSE(reg.OpenKey("Other", false));
    EXPECT_TRUE(reg.OpenKey("Other", true));
    reg.WriteInteger("Audio", "Rate", 1);
    reg.CloseKey();
  }
  EXPECT_EQ(ReadAll(configHome + "/Morlix64/Registry.ini"),
            "[Root]\r\nAudio.Rate=48000\r\nAudio.On=1\r\nAudio.Name=x y\r\n\r\n[Other]\r\nAudio.Rate=1\r\n");
  XRegistry reg("Morlix64");
  EXPECT_EQ(reg.ReadInteger("Audio", "Rate", 0), 48000);
  EXPECT_TRUE(reg.ReadBool("Audio", "On", false));
  EXPECT_EQ(reg.ReadString("Audio", "Name", ""), "x y");
  // DeleteValue reports whether a value was there, so the second call returns false. A fresh
  // XRegistry no longer sees the value, so the deletion reached the file.
  EXPECT_TRUE(reg.DeleteValue("Audio", "Rate"));
  EXPECT_FALSE(reg.DeleteValue("Audio", "Rate"));
  EXPECT_FALSE(reg.ValueExists("Audio", "Rate"));
  EXPECT_TRUE(reg.OpenKey("Other", false));
  EXPECT_EQ(reg.ReadInteger("Audio", "Rate", 0), 1);
  XRegistry again("Morlix64");
  EXPECT_FALSE(again.ValueExists("Audio", "Rate"));
  std::filesystem::remove_all(configHome + "/Morlix64");
}

// XDG_CONFIG_HOME counts only when absolute; HOME stands in for it.
TEST(UserConfigFolder, FollowsXdgConfigHomeElseHome) {
  const struct {
    const char* ConfigHome;
    const char* Home;
    const char* Expected;
  } cases[] = {
      {"/x/config", "/h", "/x/config/P/"},  {"/x/config/", "/h", "/x/config/P/"},
      {"relative/path", "/h", "/h/.config/P/"}, {"", "/h", "/h/.config/P/"},
      {nullptr, "/h", "/h/.config/P/"},    {nullptr, "/h/", "/h/.config/P/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UserConfigFolder("P", c.ConfigHome, c.Home), c.Expected)
        << (c.ConfigHome ? c.ConfigHome : "(unset)") << " " << c.Home;
  // No HOME: the password database's home.
  const std::string fallback = UserConfigFolder("P", nullptr, nullptr);
  EXPECT_EQ(fallback, UserConfigFolder("P", nullptr, ""));
  const std::string tail = "/.config/P/";
  EXPECT_TRUE(fallback.size() >= tail.size() && fallback.compare(fallback.size() - tail.size(), tail.size(), tail) == 0)
      << fallback;
  // The environment's values as they are.
  EXPECT_EQ(UserConfigFolder("P"), TestHomeDir() + "/.config/P/");
}

// ---------------------------------------------------------------------------
// Failed writes

const char OldText[] = "[Old]\r\nA=1\r\n";

TEST_F(IniTest, FailedWriteKeepsOldFile) {
  const std::string name = Path("keep.ini");
  WriteFileAtomic(name, OldText);
  TMemIniFile ini(name);
  ini.WriteString("New", "Big", std::string(100000, 'x'));
  // A file size limit makes the write itself fail, also for root.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // The new section is over 100000 bytes, so writing it must fail against a 1000-byte limit.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string message;
  try {
    ini.UpdateFile();
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, SIG_DFL);
  EXPECT_NE(message.find(name), std::string::npos) << message;
  EXPECT_EQ(ReadAll(name), OldText);
  // Only keep.ini may remain: the failed save must leave the old bytes and no temporary file
  // beside them.
  EXPECT_EQ(FolderEntries(Folder), std::vector<std::string>{"keep.ini"}) << "no temporary left";
}

TEST_F(IniTest, WriteIntoFileAsFolderFails) {
  const std::string notFolder = Path("plain");
  WriteFileAtomic(notFolder, "x");
  // The path runs through a regular file as if it were a folder, so no file can be created there.
  // The error must name the path, and the plain file must stay unchanged.
  TMemIniFile ini(notFolder + "/cfg.ini");
  ini.WriteInteger("S", "K", 1);
  try {
    ini.UpdateFile();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(notFolder + "/cfg.ini"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadAll(notFolder), "x");

  // A direct file reports the failure at the write itself.
  TIniFile direct(notFolder + "/direct.ini");
  EXPECT_THROW(direct.WriteInteger("S", "K", 1), std::runtime_error);
}

// A folder the user may not write: a file the user may write is rewritten
// in place; one the user may not write stays as it was.
TEST_F(IniTest, ReadOnlyFolder) {
  const std::string locked = Path("locked");
  ::mkdir(locked.c_str(), 0700);
  WriteFileAtomic(locked + "/cfg.ini", "[Old]\r\nA=1\r\nLong=" + std::string(200, 'x') + "\r\n");
  WriteFileAtomic(locked + "/fixed.ini", OldText);
  ::chmod((locked + "/fixed.ini").c_str(), 0400);
  ::chmod(locked.c_str(), 0500);
  EXPECT_TRUE(InPermissionChild([&] {
    TIniFile cfg(locked + "/cfg.ini");
    cfg.DeleteKey("Old", "Long");
    // The new text is shorter than the old one with its 200-character value, so rewriting in place
    // must also cut the file to the new length, as the exact text checked afterwards shows.
    cfg.WriteInteger("Old", "A", 2);  // written at once, shorter than before
    TIniFile fixed(locked + "/fixed.ini");
    try {
      fixed.WriteInteger("Old", "A", 2);
      return false;
    } catch (const std::runtime_error& e) {
      return std::string(e.what()).find("fixed.ini") != std::string::npos;
    }
  }));
  ::chmod(locked.c_str(), 0700);
  EXPECT_EQ(ReadAll(locked + "/cfg.ini"), "[Old]\r\nA=2\r\n");
  EXPECT_EQ(ReadAll(locked + "/fixed.ini"), OldText);
  std::vector<std::string> entries = FolderEntries(locked);
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"cfg.ini", "fixed.ini"})) << "no temporary left";
}

// A file that exists but cannot be read gives the defaults and is never
// written (what it holds would be lost); the user is told once.  A missing
// file is an empty one and is created.
TEST_F(IniTest, UnreadableFileIsNeverWritten) {
  const std::string name = Path("Morlix.ini");
  const std::string kept = "[Audio]\r\nDriver=Jack\r\n\r\n[Data]\r\nCount=0\r\n";
  WriteFileAtomic(name, kept);
  ::chmod(name.c_str(), 0200);
  EXPECT_TRUE(InPermissionChild([&] {
    TMemIniFile ini(name);
    if (ini.ReadString("Audio", "Driver", "none") != "none") return false;
    if (ini.ReadError() != "Cannot read file \"" + name + "\": Permission denied") return false;
    const std::string first = ReadErrorReport(ini);
    // ReadErrorReport returns the message, beginning with the read error, only the first time it
    // is called; a second call returns empty.
    if (first.find(ini.ReadError()) != 0 || !ReadErrorReport(ini).empty()) return false;
    ini.WriteInteger("EditorForm", "Left", 10);
    try {
      ini.UpdateFile();
      return false;
    } catch (const EIniReadError& e) {
      // Saving a file that could not be read throws EIniReadError rather than overwriting content
      // that was never loaded. FileErrorReport stays silent about it because the read error was
      // already reported.
      if (!FileErrorReport(e).empty()) return false;  // told already
    }
    TIniFile direct(name);
    try {
      direct.WriteInteger("EditorForm", "Left", 10);
      return false;
    } catch (const EIniReadError&) {
    }
    // Another failure is told every time.
    const std::runtime_error other("Cannot create file");
    // Other errors are reported again on every call.
    return FileErrorReport(other) == "Cannot create file" && FileErrorReport(other) == "Cannot create file";
  }));
  ::chmod(name.c_str(), 0600);
  EXPECT_EQ(ReadAll(name), kept);

  const std::string missing = Path("missing.ini");
  TMemIniFile fresh(missing);
  EXPECT_TRUE(fresh.ReadError().empty());
  fresh.WriteInteger("EditorForm", "Left", 10);
  fresh.UpdateFile();
  EXPECT_EQ(ReadAll(missing), "[EditorForm]\r\nLeft=10\r\n");
}

// A configuration kept in another folder behind a link (a dotfiles
// folder): the target gets the new text and the link stays a link.
TEST_F(IniTest, WriteThroughLink) {
  const std::string dots = Path("dotfiles");
  ::mkdir(dots.c_str(), 0700);
  WriteFileAtomic(dots + "/real.ini", OldText);
  ASSERT_EQ(::symlink((dots + "/real.ini").c_str(), Path("abs.ini").c_str()), 0);
  ASSERT_EQ(::symlink("dotfiles/real.ini", Path("rel.ini").c_str()), 0);
  ASSERT_EQ(::symlink("rel.ini", Path("chain.ini").c_str()), 0);
  ASSERT_EQ(::symlink("dotfiles/new.ini", Path("dangling.ini").c_str()), 0);
  int value = 2;
  // Links by absolute path, by relative path, through a chain of two links, and to a missing file.
  // The values 2, 3 and 4 land in real.ini, which ends up holding 4. The dangling link creates
  // new.ini with 5.
  for (const char* link : {"abs.ini", "rel.ini", "chain.ini", "dangling.ini"}) {
    TMemIniFile ini(Path(link));
    ini.WriteInteger("Old", "A", value);
    ini.UpdateFile();
    struct stat st{};
    ASSERT_EQ(::lstat(Path(link).c_str(), &st), 0);
    // lstat looks at the link itself, so this proves the save wrote the target and did not replace
    // the link with a regular file.
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    EXPECT_EQ(ReadAll(Path(link)), "[Old]\r\nA=" + std::to_string(value) + "\r\n") << link;
    ++value;
  }
  EXPECT_EQ(ReadAll(dots + "/real.ini"), "[Old]\r\nA=4\r\n");
  EXPECT_EQ(ReadAll(dots + "/new.ini"), "[Old]\r\nA=5\r\n");
  std::vector<std::string> entries = FolderEntries(dots);
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"new.ini", "real.ini"})) << "no temporary left";
}

// ---------------------------------------------------------------------------
// Saves under faults: a full disk, a file-size limit, pipes and devices,
// the longest names.

// Configuration text of at least size bytes, in the form the programs write.
std::string IniText(std::size_t size, char fill) {
  TMemIniFile ini("");
  // Keys are added eight per section, each with a 40-character value, until the text reaches size
  // bytes. The result can therefore exceed size by up to one key's line.
  for (int i = 0; ini.GetText().size() < size; ++i)
    ini.WriteString("Section" + std::to_string(i / 8), "Key" + std::to_string(i), std::string(40, fill));
  return ini.GetText();
}

struct TFaultCase {
  const char* Name;
  // Which fault the save meets, and whether a read-only folder forces the file to be rewritten in
  // place instead of through a temporary beside it.
  bool FullDisk;      // an 8 KiB tmpfs, full; else a 1 KiB file-size limit
  bool LockedFolder;  // a folder the user cannot write: the file is rewritten in place
  // OldSize is the size of the text already in the file, NewSize the size of the text that is
  // saved over it.
  std::size_t OldSize, NewSize;
  const char* Reason;
};

// Saves a larger or a different text over the file in folder under the
// fault of the case; "" when the save failed with its message and left the
// file byte for byte as it was, else what went wrong.
std::string SaveUnderFault(const std::string& folder, const TFaultCase& c) {
  const std::string name = folder + "/Morlix.ini";
  const std::string old = IniText(c.OldSize, 'a');
  // The old text is written before the disk is filled or the size limit is set, so the old file
  // exists in full. The limit is set only inside the child.
  WriteFileAtomic(name, old);
  std::vector<std::string> entries = {"Morlix.ini"};
  if (c.FullDisk) {
    if (!FillFileSystem(folder + "/filler")) return "the tmpfs did not fill up";
    entries.push_back("filler");
  }
  // 0555 forbids creating a temporary in the folder, so the save takes the in-place path. The
  // folder is set back to 0755 once the child is done.
  if (c.LockedFolder) ::chmod(folder.c_str(), 0555);
  // The save must fail with exactly this message, ending in the system's text for the fault.
  const std::string expected = "Cannot write file \"" + name + "\": " + c.Reason;
  const bool failedRight = InPermissionChild([&] {
    if (!c.FullDisk) {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit small{};
      if (::getrlimit(RLIMIT_FSIZE, &small) != 0) return false;
      small.rlim_cur = 1024;
      if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return false;
    }
    TMemIniFile ini(name);
    ini.SetText(IniText(c.NewSize, 'b'));
    try {
      ini.UpdateFile();
    } catch (const std::runtime_error& e) {
      // A failure with any other message is printed to stderr and counts as wrong.
      if (e.what() == expected) return true;
      std::fprintf(stderr, "message: %s\n", e.what());
    }
    return false;
  });
  ::chmod(folder.c_str(), 0755);
  std::string fault;
  if (!failedRight) fault += "no failure with \"" + expected + "\"; ";
  // Each problem found adds its own phrase, so a case that fails in several ways names them all.
  if (ReadAll(name) != old) fault += "the file changed; ";
  std::vector<std::string> left = FolderEntries(folder);
  std::sort(left.begin(), left.end());
  if (left != entries) fault += "a temporary was left; ";
  return fault;
}

// The size-limit cases keep a 1024-byte limit in the child. Even the shorter in-place text of 2000
// bytes exceeds it, so every case must fail. The file must still be left as it was.
const TFaultCase FaultCases[] = {
    {"full disk", true, false, 1417, 6000, "No space left on device"},
    {"full disk, in place", true, true, 1417, 6000, "No space left on device"},
    {"size limit, longer text", false, false, 2816, 4000, "File too large"},
    {"size limit, in place, longer text", false, true, 2816, 4000, "File too large"},
    {"size limit, in place, shorter text", false, true, 2816, 2000, "File too large"},
};

TEST_F(IniTest, FailedSaveUnderFaultKeepsTheFileAsItWas) {
  std::string refused;
  for (const TFaultCase& c : FaultCases) {
    if (c.FullDisk) {
      const std::string disk = Path(std::string("disk-") + (c.LockedFolder ? "locked" : "open"));
      ::mkdir(disk.c_str(), 0755);
      // The full-disk cases run in a child with an 8192-byte tmpfs mounted on the folder. A
      // negative result means the tmpfs could not be made, and the reason is collected in refused.
      const int result = InTmpfsChild(disk, 8192, [&] {
        const std::string fault = SaveUnderFault(disk, c);
        if (!fault.empty()) std::fprintf(stderr, "%s: %s\n", c.Name, fault.c_str());
        return fault.empty();
      }, refused);
      if (result < 0) continue;  // told below
      EXPECT_EQ(result, 1) << c.Name;
    } else {
      // Each size-limit case gets its own folder, named after its position in FaultCases.
      const std::string folder = Path(std::string("limit-") + std::to_string(&c - FaultCases));
      ::mkdir(folder.c_str(), 0755);
      EXPECT_EQ(SaveUnderFault(folder, c), "") << c.Name;
    }
  }
  if (!refused.empty()) GTEST_SKIP() << "the full-disk cases need a tmpfs: " << refused;
}

// A pipe or a device node in folder, reached both ways a save may reach it
// (its own name and a link to it): reading gives the defaults and a
// message, at once; every save is refused before it opens or replaces it.
void CheckNeitherReadNorWritten(const std::string& folder, const std::string& node) {
  // For a pipe, a TPipeWatch is set up for each name. Its Rescued result must be false, which the
  // message after that check describes as the save having blocked on the pipe.
  const bool fifo = S_ISFIFO(NodeKind(node).Type);
  const TNodeKind before = NodeKind(node);
  const std::string link = folder + "/Morlix.ini";
  ASSERT_EQ(::symlink(node.c_str(), link.c_str()), 0);
  // The node is reached both through the link and by its own name. Every read and every write path
  // must refuse it as not a regular file, and the node's kind must stay as it was before.
  for (const std::string& name : {link, node}) {
    std::unique_ptr<TPipeWatch> watch(fifo ? new TPipeWatch(node) : nullptr);
    const std::string refusal = "Cannot write file \"" + name + "\": not a regular file";
    TMemIniFile ini(name);
    EXPECT_EQ(ini.ReadString("Audio", "Driver", "default"), "default") << name;
    EXPECT_EQ(ini.ReadError(), "Cannot read file \"" + name + "\": not a regular file");
    ini.WriteInteger("EditorForm", "Left", 10);
    try {
      ini.UpdateFile();
      ADD_FAILURE() << "saved to " << name;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), refusal);
    }
    TIniFile direct(name);
    try {
      direct.WriteInteger("EditorForm", "Left", 10);
      ADD_FAILURE() << "saved to " << name;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), refusal);
    }
    try {
      WriteFileAtomic(name, OldText);
      ADD_FAILURE() << "saved to " << name;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), refusal);
    }
    if (watch) {
      EXPECT_FALSE(watch->Rescued()) << "blocked on the pipe through " << name;
    }
    EXPECT_EQ(NodeKind(node), before) << name;
    EXPECT_TRUE(S_ISLNK(NodeKind(link).Type));
  }
  std::vector<std::string> entries = FolderEntries(folder);
  std::sort(entries.begin(), entries.end());
  // Only the link and the node may remain; a refused save may create no temporary.
  EXPECT_EQ(entries, (std::vector<std::string>{"Morlix.ini", "node"})) << "no temporary left";
}

TEST_F(IniTest, PipeIsNeitherReadNorWritten) {
  // A FIFO is used because opening one to read or write can block while no other end is open.
  ASSERT_EQ(::mkfifo(Path("node").c_str(), 0644), 0);
  CheckNeitherReadNorWritten(Folder, Path("node"));
}

TEST_F(IniTest, DeviceIsNeitherReadNorReplaced) {
  std::string refused;
  // MakeNullDevice may be unable to create a device node, in which case the reason is given and
  // the test is skipped.
  if (!MakeNullDevice(Path("node"), refused)) GTEST_SKIP() << refused;
  CheckNeitherReadNorWritten(Folder, Path("node"));
}

// A temporary name beside the file never needs more room than a file name
// may have: the longest names save (also one of two-byte characters, cut at
// a character), and one byte more is refused by the file system itself.
TEST_F(IniTest, LongestFileNamesSave) {
  std::string accented;
  for (int i = 0; i < 125; ++i) accented += "\xC3\xA9";
  // Both names are exactly 255 bytes: 251 + 4, and 1 + 125 × 2 + 4. The save must manage its
  // temporary file so that such names still work.
  const std::string names[] = {std::string(251, 'M') + ".ini", "x" + accented + ".ini"};
  for (const std::string& name : names) {
    ASSERT_EQ(name.size(), 255u);
    TMemIniFile ini(Path(name));
    ini.WriteString("Old", "A", "1");
    ini.UpdateFile();
    EXPECT_EQ(ReadAll(Path(name)), OldText) << name.size();
    ini.WriteString("Old", "A", "2");
    ini.UpdateFile();
    EXPECT_EQ(TMemIniFile(Path(name)).ReadString("Old", "A", ""), "2");
    EXPECT_EQ(FolderEntries(Folder), std::vector<std::string>{name}) << "no temporary left";
    ::unlink(Path(name).c_str());
  }
  // 252 + 4 = 256 bytes, one more than the names above. The file system itself must reject it, and
  // the message must say "Cannot create file".
  const std::string tooLong = Path(std::string(252, 'M') + ".ini");
  try {
    WriteFileAtomic(tooLong, OldText);
    ADD_FAILURE() << "a 256-byte name was made";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), "Cannot create file \"" + tooLong + "\": File name too long");
  }
  EXPECT_TRUE(FolderEntries(Folder).empty()) << "no temporary left";
}

}  // namespace
