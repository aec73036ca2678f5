/*
 * Checks the common unit's helpers against fixed expected values: locale-independent number text
 * and parsing, truncation and approximate maths, the note pitch table, zeroed and aligned memory,
 * string, path and console-message forms, the random generator, form placement, scrambling and
 * file reading and writing. Most tests stand alone, but two depend on process state:
 * NotePitchTable expects that nothing has yet filled NotePitch, and the Random tests set the
 * shared RandomSeed directly. The file tests work in folders from MakeTestDir and put back any
 * permissions they change before reading again.
 */
#include "common/CommonUnit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>

#include "tests/support/FileFaults.h"
#include "tests/support/TestHome.h"

namespace {

// Each case pairs a float with its FloatPattern text. Tiny values of either sign print as "0" with
// no minus sign, and 123456789 prints as 123456792 because that is the nearest value a float can
// hold.
TEST(NumberText, PatternFormatting) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {1.5f, "1.5"},       {2.0f, "2"},         {0.00000004f, "0"},      {-0.00000004f, "0"},
      {0.1f, "0.1"},       {-3.25f, "-3.25"},   {123456789.0f, "123456792"}, {0.0000005f, "0.0000005"},
      {0.25f, "0.25"},     {44100.0f, "44100"}, {1e-7f, "0.0000001"},
  };
  for (const Case& c : cases) EXPECT_EQ(SingleToStr(FloatPattern, c.value), c.text) << c.value;
  // The double nearest 1.005 lies just below it, so two decimals give "1.00"; the zeros in "000"
  // pad 7 to "007".
  EXPECT_EQ(DoubleToStr("0.00", 1.005), "1.00");
  EXPECT_EQ(DoubleToStr("000", 7), "007");
  // Any magnitude with any number of decimals gives all of its digits.
  const std::string many = "0." + std::string(100, '#');
  // Each pattern and value is paired with the text's expected length and first digits. For
  // example, 1e308 has 309 integer digits and -1e308 adds a sign for 310; double max with "0.0000"
  // gives 309 digits, a point and four zeros, 314 in all. Optional '#' decimals drop trailing
  // zeros, so 1.5 stays "1.5" and 0.0 is "0" with no point.
  const struct {
    std::string pattern;
    double value;
    size_t size;
    const char* head;
  } wide[] = {{many, 1e308, 309, "10000000000000000109790636"},
              {many, -1e308, 310, "-10000000000000000109790636"},
              {"0.0000", std::numeric_limits<double>::max(), 314, "17976931348623157"},
              {"0." + std::string(400, '#'), 1.5, 3, "1.5"},
              {many, 0.0, 1, "0"}};
  for (const auto& w : wide) {
    const std::string text = DoubleToStr(w.pattern, w.value);
    EXPECT_EQ(text.size(), w.size) << w.value;
    // rfind with position 0 can only match at the start, so this asserts the text begins with the
    // exact decimal expansion and not an exponent form.
    EXPECT_EQ(text.rfind(w.head, 0), 0u) << text.substr(0, 40);
    EXPECT_EQ(text.find_first_not_of("-0123456789."), std::string::npos) << w.value;
  }
}

TEST(NumberText, IndependentOfProcessLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // The name is copied because the pointer setlocale returns may be overwritten by the next call.
  std::string saved = old ? old : "C";
  // This locale uses a comma as its decimal separator, so passing results show the helpers ignore
  // the process locale.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
  EXPECT_EQ(SingleToStr(FloatPattern, 1.5f), "1.5");
  EXPECT_EQ(FloatToStr(0.125), "0.125");
  double d = 0;
  EXPECT_TRUE(TryStrToFloat("2.75", d));
  EXPECT_EQ(d, 2.75);
  // The comma is refused even while the comma locale is active.
  EXPECT_FALSE(TryStrToFloat("2,75", d));
  std::setlocale(LC_ALL, saved.c_str());
}

// FloatToStr gives up to 15 significant digits, switches to "E+"/"E-" exponent form for very large
// or small magnitudes, and keeps 0.0001 in fixed form. A float widened to double shows its float
// rounding error.
TEST(NumberText, GeneralFloatText) {
  EXPECT_EQ(FloatToStr(0.0), "0");
  EXPECT_EQ(FloatToStr(1.5), "1.5");
  EXPECT_EQ(FloatToStr(-2.0), "-2");
  EXPECT_EQ(FloatToStr(static_cast<double>(0.1f)), "0.100000001490116");
  EXPECT_EQ(FloatToStr(1e20), "1E+20");
  EXPECT_EQ(FloatToStr(1.5e-7), "1.5E-7");
  EXPECT_EQ(FloatToStr(0.0001), "0.0001");
  EXPECT_EQ(FloatToStr(123456789012345.0), "123456789012345");
  // Every text reads back as the same double to 15 digits.
  for (double v : {3.14159, -1e-12, 6.02e23, 44100.0}) {
    double back = 0;
    ASSERT_TRUE(TryStrToFloat(FloatToStr(v), back)) << v;
    // Allowed error is relative, 1e-14 of the value, so it scales from -1e-12 up to 6.02e23.
    EXPECT_NEAR(back, v, std::fabs(v) * 1e-14);
  }
}

// TryStrToInt accepts surrounding spaces and a "$" hex prefix after an optional sign. "$FFFFFFFF"
// wraps to -1, and decimal text beyond int32 range, exponents and a "0x" prefix are refused.
TEST(NumberText, Parsing) {
  int32_t i = 7;
  struct IntCase {
    const char* text;
    bool ok;
    int32_t value;
  } ints[] = {{"12", true, 12},         {" -5 ", true, -5},         {"$1F", true, 31},  {"-$10", true, -16},
              {"$FFFFFFFF", true, -1},  {"2147483647", true, INT32_MAX}, {"-2147483648", true, INT32_MIN},
              {"2147483648", false, 0}, {"12abc", false, 0},        {"", false, 0},     {"$", false, 0},
              {"1e3", false, 0},        {"nan", false, 0},  {"0x10", false, 0}};
  for (const IntCase& c : ints) {
    // i is reset before each case and checked only on success, so these cases say nothing about
    // what a failed parse leaves in it.
    i = 7;
    EXPECT_EQ(TryStrToInt(c.text, i), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(i, c.value) << c.text;
    }
  }
  double d = 0;
  // NaN and infinity words, overflow to infinity (1e400), trailing junk, commas, hex and any
  // doubled or mixed sign are all refused.
  for (const char* bad : {"nan", "inf", "-inf", "1e400", "12abc", "", "1,5", "0x10", "++1", "+-1", "-+1", "--1", "+-0.5", "+"})
    EXPECT_FALSE(TryStrToFloat(bad, d)) << bad;
  ASSERT_TRUE(TryStrToFloat("1e40", d));  // a double; callers decide if it fits
  EXPECT_EQ(d, 1e40);
  ASSERT_TRUE(TryStrToFloat("-0.5", d));
  EXPECT_EQ(d, -0.5);
  // A leading space and explicit plus signs on both the mantissa and the exponent are accepted.
  ASSERT_TRUE(TryStrToFloat(" +1.5e+1", d));
  EXPECT_EQ(d, 15.0);
}

// IntToHexShort writes a negative number as a minus sign and its magnitude, so INT32_MIN becomes
// "-80000000".
TEST(NumberText, HexAndZeroPadding) {
  EXPECT_EQ(IntToHexShort(0), "0");
  EXPECT_EQ(IntToHexShort(255), "FF");
  EXPECT_EQ(IntToHexShort(-16), "-10");
  EXPECT_EQ(IntToHexShort(-1), "-1");
  EXPECT_EQ(IntToHexShort(INT32_MIN), "-80000000");
  EXPECT_EQ(HexToInt("-1F"), -31);
  // An empty text or a bare "$" reads as 0, while a lone "-" or any non-hex character throws
  // EConvertError.
  EXPECT_EQ(HexToInt("$"), 0);
  EXPECT_EQ(HexToInt("-$"), 0);
  EXPECT_EQ(HexToInt(""), 0);
  EXPECT_EQ(HexToInt("ff"), 255);
  EXPECT_EQ(HexToInt("$7fffffff"), INT32_MAX);
  EXPECT_THROW(HexToInt("1.5"), EConvertError);
  EXPECT_THROW(HexToInt("xyz"), EConvertError);
  EXPECT_THROW(HexToInt("-"), EConvertError);
  EXPECT_EQ(IntToStrZero(7, 3), "007");
  EXPECT_EQ(IntToStrZero(1234, 2), "1234");
  // The padding counts the minus sign as a character: -5 in width 3 is "0-5". Longer numbers are
  // never cut.
  EXPECT_EQ(IntToStrZero(-5, 3), "0-5");
}

// Truncation goes toward zero. NaN and out-of-range floats give INT32_MIN, and the double version
// gives INT64_MIN.
TEST(Truncation, TowardZeroAndOutOfRange) {
  EXPECT_EQ(TruncSingle(2.9f), 2);
  EXPECT_EQ(TruncSingle(-2.9f), -2);
  EXPECT_EQ(SingleToInt(-0.5f), 0);
  EXPECT_EQ(AbsTrunc(-3.7f), 3);
  EXPECT_EQ(TruncSingle(std::numeric_limits<float>::quiet_NaN()), INT32_MIN);
  EXPECT_EQ(TruncSingle(1e20f), INT32_MIN);
  float x = -2.75f;
  // FracSingle both returns the signed fraction and stores it back into its argument.
  EXPECT_EQ(FracSingle(x), -0.75f);
  EXPECT_EQ(x, -0.75f);
  // 7.9 truncates to 7, so min(5, 7) is 5 and max(5, 7) is 7.
  EXPECT_EQ(MinTrunc(5, 7.9f), 5);
  EXPECT_EQ(MaxTrunc(5, 7.9f), 7);
  // The result lies beyond int32 range, so TruncDouble must produce a 64-bit value.
  EXPECT_EQ(TruncDouble(-1e10 - 0.5), -10000000000LL);
  EXPECT_EQ(AbsTruncDouble(-4.5), 4);
  EXPECT_EQ(TruncDouble(std::nan("")), INT64_MIN);
  EXPECT_EQ(IfThenInt(true, 1, 2), 1);
  EXPECT_EQ(IfThenStr(false, "a", "b"), "b");
}

TEST(Maths, Pow2ApproxNextPrimeNoteToFrequency) {
  // Exact at whole powers, and at half steps the fraction gives sqrt 2 (0.5) or 0.5/sqrt 2 (-1.5).
  EXPECT_EQ(Pow2Approx(0.0f), 1.0f);
  EXPECT_EQ(Pow2Approx(3.0f), 8.0f);
  EXPECT_EQ(Pow2Approx(-2.0f), 0.25f);
  EXPECT_NEAR(Pow2Approx(0.5f), std::sqrt(2.0f), 1e-6);
  EXPECT_NEAR(Pow2Approx(-1.5f), 0.5f / std::sqrt(2.0f), 1e-6);
  // A quadratic in the fraction: within 3% for positive x, within 7% where
  // the fraction of a negative x approaches -1.
  for (float x = 0; x < 4; x += 0.037f) EXPECT_NEAR(Pow2Approx(x) / std::exp2(x), 1.0, 0.03) << x;
  for (float x = -4; x < 0; x += 0.037f) EXPECT_NEAR(Pow2Approx(x) / std::exp2(x), 1.0, 0.07) << x;

  // NextPrime returns n when it is prime and otherwise the next prime above it (24 and 25 both
  // give 29). Zero and one give 1, and a negative n comes back unchanged.
  struct PrimeCase {
    int32_t n, p;
  } primes[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 5}, {24, 29}, {25, 29}, {-7, -7}, {97, 97}};
  for (const PrimeCase& c : primes) EXPECT_EQ(NextPrime(c.n), c.p) << c.n;

  // Note 69 is 440 Hz and note 57, twelve lower, is half that. Note 200 is clipped to 24000.
  EXPECT_EQ(NoteToFrequency(69), 440.0f);
  EXPECT_EQ(NoteToFrequency(200), 24000.0f);
  EXPECT_NEAR(NoteToFrequency(57), 220.0f, 1e-4);
}

TEST(NotePitchTable, FilledOnlyByInit) {
  // Nothing in this program has called InitNotePitch yet.
  EXPECT_EQ(NotePitch[69], 0.0f);
  // NotePitch[0] is 440*2^(-69/12), about 8.1758, and entry 136 is 440*2^(67/12), about 21096.
  InitNotePitch();
  EXPECT_EQ(NotePitch[69], 440.0f);
  EXPECT_NEAR(NotePitch[0], 8.1758f, 1e-3);
  EXPECT_NEAR(NotePitch[136], 21096.2f, 0.5);
  // Every entry must be strictly higher than the one before it, across the whole table.
  for (int n = 1; n < NotePitchCount; ++n) EXPECT_GT(NotePitch[n], NotePitch[n - 1]);
}

TEST(Memory, ZeroFilledAndAligned) {
  void* block = nullptr;
  GetMemZero(block, 100);
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(static_cast<uint8_t*>(block)[i], 0);
  std::memset(block, 0xAB, 100);
  // The first 100 bytes were set to 0xAB, yet all 300 read zero afterwards, so the resize clears
  // the whole block and not only the new tail.
  ReallocMemZero(block, 300);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(static_cast<uint8_t*>(block)[i], 0);
  FreeMemNil(block);
  // FreeMemNil sets the pointer to null, and a second call on that null pointer is accepted.
  EXPECT_EQ(block, nullptr);
  FreeMemNil(block);  // nil is fine

  for (int size : {1, 15, 16, 1000}) {
    void* b16 = nullptr;
    // The aligned pointer lies inside the raw block returned through b16, at most 16 bytes past
    // its start. The raw pointer, not the aligned one, is what gets freed.
    void* p16 = GetMemAligned(b16, size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p16) % 16, 0u);
    EXPECT_LE(static_cast<uint8_t*>(p16) + size, static_cast<uint8_t*>(b16) + size + 16);
    void* b32 = nullptr;
    void* p32 = GetMemAligned32(b32, size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p32) % 32, 0u);
    // Resizing keeps 32-byte alignment, and every byte of the doubled size reads zero.
    p32 = ReallocMemAligned32(b32, size * 2);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p32) % 32, 0u);
    for (int i = 0; i < size * 2; ++i) ASSERT_EQ(static_cast<uint8_t*>(p32)[i], 0);
    FreeMemNil(b16);
    FreeMemNil(b32);
  }
}

TEST(VectorHelpers, DualAndBroadcast) {
  QInteger q[2] = {};
  // The value lands in lane 0 of two consecutive vectors and leaves lane 1 at zero. SetDualWord
  // returns the address of the second vector.
  SetDualInteger(&q[0], -9);
  EXPECT_EQ(q[0][0], -9);
  EXPECT_EQ(q[1][0], -9);
  EXPECT_EQ(q[0][1], 0);
  QWord w[2] = {};
  EXPECT_EQ(SetDualWord(&w[0], 7u), &w[1]);
  EXPECT_EQ(w[1][0], 7u);
  QSingle s = {};
  BroadcastSingle(&s, 0.5f);
  for (int l = 0; l < 4; ++l) EXPECT_EQ(s[l], 0.5f);
}

TEST(Strings, TrimmingAndTitles) {
  // AddTrailingChar trims spaces first, adds the character only when it is missing and leaves an
  // empty text empty. RemoveTrailingChar removes only one character.
  EXPECT_EQ(AddTrailingChar("", '/'), "");
  EXPECT_EQ(AddTrailingChar(" a ", '/'), "a/");
  EXPECT_EQ(AddTrailingChar("a/", '/'), "a/");
  EXPECT_EQ(RemoveTrailingChar("a//", '/'), "a/");
  EXPECT_EQ(RemoveTrailingChar("", '/'), "");
  // TrimFileTitle drops the folder, the last extension and surrounding spaces, so ".nv" alone
  // gives an empty title. FileTitle instead keeps a name that starts with a dot and also splits on
  // backslashes.
  EXPECT_EQ(TrimFileTitle(" /x/My.Patch.nv "), "My.Patch");
  EXPECT_EQ(TrimFileTitle("/x/.nv"), "");
  EXPECT_EQ(TrimFileTitle("name"), "name");
  EXPECT_EQ(FileTitle("/x/.nv"), ".nv");
  EXPECT_EQ(FileTitle("/x/a.b.wav"), "a.b");
  EXPECT_EQ(FileTitle("C:\\p\\q.nv"), "q");
  EXPECT_EQ(PadString("abc", 5, '.'), "abc..");
  EXPECT_EQ(PadString("abcdef", 3, '.'), "abc");
  // An extension is added when the last component has none, and dots in folder names are ignored.
  EXPECT_EQ(ChangeFileExt("/a/b.ini", ".cp"), "/a/b.cp");
  EXPECT_EQ(ChangeFileExt("/a.d/b", ".cp"), "/a.d/b.cp");
  EXPECT_TRUE(SameText("Editor.DAW", "editor.daw"));
  EXPECT_FALSE(SameText("Editor", "Editors"));
}

TEST(Strings, Transliteration) {
  // A letter followed by "~" or "`" becomes one byte. A mark after a letter with no mapping is
  // dropped, and a mark at the start is kept.
  EXPECT_EQ(TransliterateText("C~a"), std::string("\xC8") + "a");
  EXPECT_EQ(TransliterateText("c`"), "\xE6");
  EXPECT_EQ(TransliterateText("A~"), "A");
  EXPECT_EQ(TransliterateText("~a"), "~a");
  EXPECT_EQ(TransliterateText("abcZ"), "abcZ");
  EXPECT_EQ(TransliterateText("S~X`z~"), "\x8A\xA9\x9E");
  EXPECT_EQ(TransliterateText(""), "");
}

// A one-line text follows the caption after ": ". Text with line breaks starts on a new line after
// "Caption:". Every \r, \r\n and \n becomes \n, a final \n is always added, and control bytes
// other than tab, including ESC, DEL and NUL, become '?'. The explicit length 10 keeps the NUL in
// the string.
TEST(Strings, ConsoleMessageText) {
  struct Case {
    const char* caption;
    std::string text;
    const char* expected;
  } cases[] = {
      {"Error", "Something failed", "Error: Something failed\n"},
      {"Error", "/opt/Morlix64\r\rDifferent synthesizer data format!",
       "Error:\n/opt/Morlix64\n\nDifferent synthesizer data format!\n"},
      {"Warning", "a\r\nb\nc\r", "Warning:\na\nb\nc\n\n"},
      {"", "Loading ...", "Loading ...\n"},
      {"Error", "", "Error: \n"},
      {"Error", std::string("x\x1B[2Jy\tz\x7F\0", 10), "Error: x?[2Jy\tz??\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ConsoleMessageText(c.caption, c.text), c.expected) << c.expected;
}

// A file in the base's folder is stored as a bare name, and one in a subfolder gets a leading "@".
// A file elsewhere stays absolute, and so does any file when the base has no folder. A name that
// itself begins with "@" gets one more so it survives reading back. The patch form uses
// backslashes, and there "a:b.wav" gains "@" while ":a.wav" does not.
TEST(Paths, RelativeAndPatchForms) {
  struct Case {
    const char* file;
    const char* base;
    const char* relative;
    const char* patch;
  } cases[] = {
      {"/p/a.wav", "/p/x.nv", "a.wav", "a.wav"},
      {"/p/s/a.wav", "/p/x.nv", "@s/a.wav", "@s\\a.wav"},
      {"/q/a.wav", "/p/x.nv", "/q/a.wav", "\\q\\a.wav"},
      {"/P/a.wav", "/p/x.nv", "/P/a.wav", "\\P\\a.wav"},  // case counts
      {"", "/p/x.nv", "", ""},
      {"/p/a.wav", "x.nv", "/p/a.wav", "/p/a.wav"},       // base without folder
      {"@a.nv", "", "@@a.nv", "@@a.nv"},                  // kept through MakeAbsolutePath
      {"/p/@a.wav", "/p/x.nv", "@@a.wav", "@@a.wav"},     // the whole name after the folder
      {"/p/a:b.wav", "/p/x.nv", "a:b.wav", "@a:b.wav"},   // no drive letter to strip
      {"/p/@s/a.wav", "/p/x.nv", "@@s/a.wav", "@@s\\a.wav"},
      {"/p/:a.wav", "/p/x.nv", ":a.wav", ":a.wav"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeRelativePath(c.file, c.base), c.relative) << c.file;
    EXPECT_EQ(MakePatchPath(c.file, c.base), c.patch) << c.file;
  }
}

TEST(Paths, AbsoluteAndResolvedForms) {
  // ResolvePatchPath turns backslashes into slashes, joins "@" forms and bare names to the base's
  // folder and drops a drive letter with its colon. A lone "C" is just a name.
  EXPECT_EQ(ResolvePatchPath("@s\\a.wav", "/q/y.nv"), "/q/s/a.wav");
  EXPECT_EQ(ResolvePatchPath("C:\\w\\a.wav", "/q/y.nv"), "/w/a.wav");
  EXPECT_EQ(ResolvePatchPath("a.wav", "/q/y.nv"), "/q/a.wav");
  EXPECT_EQ(ResolvePatchPath("", "/q/y.nv"), "");
  EXPECT_EQ(ResolvePatchPath("C", "/q/y.nv"), "/q/C");
  // With no folder in the base, MakeAbsolutePath only strips one "@".
  EXPECT_EQ(MakeAbsolutePath("@a.wav", "y.nv"), "a.wav");
  EXPECT_EQ(MakeAbsolutePath("/abs/a.wav", "/q/y.nv"), "/abs/a.wav");
  EXPECT_EQ(MakeAbsolutePath("@s/a.wav", "/q/y.nv"), "/q/s/a.wav");
  // Round trip of the stored forms.
  for (const char* f : {"/q/a.wav", "/q/s/t/a.wav", "/r/a.wav"})
    EXPECT_EQ(ResolvePatchPath(MakePatchPath(f, "/q/y.nv"), "/q/y.nv"), f);
  // Without a base folder a name stays what it is through any number of
  // stored-and-read rounds, leading "@" included.
  for (const char* stored : {"@@a.nv", "@a.nv", "a.nv", "@@@x"}) {
    std::string name = MakeAbsolutePath(stored, "");
    const std::string first = name;
    // Three store-and-read rounds must leave the name exactly as the first read gave it.
    for (int round = 0; round < 3; ++round) name = MakeAbsolutePath(MakeRelativePath(name, ""), "");
    EXPECT_EQ(name, first) << stored;
  }
}

// Every name the readers can give back is stored so that they give it back:
// the chunk form through MakeAbsolutePath, the patch form through
// ResolvePatchPath, against bases with and without a folder.
TEST(Paths, StoredFormsReadBackToTheName) {
  // The names put "@" at the start, middle and end of components and include colons and non-ASCII
  // and control bytes. The bases include one with no folder, an empty one and a folder named "@".
  const char* names[] = {"/p/a.wav",   "/p/@a.wav",   "/p/@@a.wav", "/p/a:b.wav", "/p/@:b.wav", "/p/:b.wav",
                         "/p/s/@a.wav", "/p/@s/@a",   "/q/@a.wav",  "/p/\xD6@\x07", "@",        "@@a",
                         "a:b",        "/p/@",        "/p/@@"};
  for (const char* base : {"/p/x.nv", "/p/s/x.nv", "x.nv", "", "/@/x.nv"})
    for (const char* n : names) {
      const std::string name = MakeAbsolutePath(n, base);
      EXPECT_EQ(MakeAbsolutePath(MakeRelativePath(name, base), base), name) << name << " against " << base;
      EXPECT_EQ(ResolvePatchPath(MakePatchPath(name, base), base), name) << name << " against " << base;
    }
}

TEST(Random, XorShiftSteps) {
  RandomSeed = 1;
  float v = 0;
  RandomOneTwo(v);
  // 1 -> 1^(1<<13) = 0x2001 -> ^>>17 = 0x2001 -> ^<<5 = 0x42021
  EXPECT_EQ(RandomSeed, 0x00042021u);
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  // The float's bits are the new state shifted right by 8 under the exponent of 1.0, which is why
  // each value falls in [1, 2).
  EXPECT_EQ(bits, (0x00042021u >> 8) | 0x3F800000u);
  for (int i = 0; i < 1000; ++i) {
    RandomOneTwo(v);
    ASSERT_GE(v, 1.0f);
    ASSERT_LT(v, 2.0f);
    const float h = RandomHalf();
    ASSERT_GE(h, -0.5f);
    ASSERT_LT(h, 0.5f);
  }
  // A zero state stays zero and yields the lowest value, -0.5, so the generator cannot leave it.
  RandomSeed = 0;
  EXPECT_EQ(RandomHalf(), -0.5f);
  EXPECT_EQ(RandomSeed, 0u);
}

TEST(Random, UnitInitialisationSeedsTheGenerator) {
  // The unit initialisation ran before main and left a state the
  // generator can move from (0 would freeze it).
  InitCommonUnit();
  EXPECT_NE(RandomSeed, 0u);
  // InitCommonUnit leaves the seed between 1 and 0x7FFFFFFE.
  EXPECT_LE(RandomSeed, 0x7FFFFFFEu);
}

TEST(Clock, MonotonicMicroseconds) {
  int64_t a = 0, b = 0;
  // Each call stores a positive, non-decreasing count through its reference argument.
  GetMicroseconds(a);
  GetMicroseconds(b);
  EXPECT_GT(a, 0);
  EXPECT_GE(b, a);
}

TEST(Cpu, FeatureTests) {
  EXPECT_TRUE(HasSSE3());  // every machine the programs run on
  (void)HasAVX2FMA();      // may be either; must not fault
}

// The desktop is 1920 by 1080. A window off the right or bottom is moved so it just fits, for
// example 1800+400 becomes 1920-400 = 1520. DesignedPosition becomes true even when an edge only
// touches, as at exactly 1520. With a 1-pixel side and bottom frame and a 20-pixel title bar, 1600
// becomes 1920-1-400 = 1519, and a window too tall to fit is pinned at top 20.
TEST(FormPlacement, KeepFormOnScreen) {
  const TDesktopArea desk{0, 0, 1920, 1080};
  struct Case {
    TFormBounds in;
    int left, top;
    bool designed;
  } cases[] = {
      {{100, 100, 400, 300, false}, 100, 100, false},      // inside: untouched
      {{1520, 100, 400, 300, false}, 1520, 100, true},     // right edge touches
      {{1800, 900, 400, 300, false}, 1520, 780, true},     // off right and bottom
      {{-50, -20, 400, 300, false}, 0, 0, true},           // off left and top
      {{10, 10, 3000, 2000, false}, 0, 0, true},           // bigger than the desktop
      // A frame of 1 at the sides and bottom and 20 on top (a title bar):
      // the whole window is held on the desktop, the client area inside.
      {{100, 100, 400, 300, false, 1, 20, 1, 1}, 100, 100, false},
      {{0, 0, 400, 300, false, 1, 20, 1, 1}, 1, 20, true},
      {{1600, 850, 400, 300, false, 1, 20, 1, 1}, 1519, 779, true},
      {{10, 10, 400, 1070, false, 1, 20, 1, 1}, 10, 20, true},  // taller than the desktop
      // Stored values near the integer limits do not overflow the sums.
      {{2147483647, 2147483647, 400, 300, false}, 1520, 780, true},
      {{-2147483647 - 1, 100, 400, 300, false, 1, 20, 1, 1}, 1, 100, true},
      {{100, 100, 2147483647, 300, false}, 0, 100, true},
  };
  for (const Case& c : cases) {
    TFormBounds f = c.in;
    KeepFormOnScreen(f, desk);
    EXPECT_EQ(f.Left, c.left) << c.in.Left << "," << c.in.Top;
    EXPECT_EQ(f.Top, c.top) << c.in.Left << "," << c.in.Top;
    EXPECT_EQ(f.DesignedPosition, c.designed);
  }
}

TEST(Scrambler, RoundTrips) {
  const std::string text = "Morlix 64 / synthesizer \x01\xFF";
  // The scrambled text must differ from the plain text and unscramble back to it, control bytes
  // and 0xFF included. Unscrambling with a different key must not restore it.
  EXPECT_NE(ScrambleWithKey(text), text);
  EXPECT_EQ(UnscrambleWithKey(ScrambleWithKey(text)), text);
  EXPECT_EQ(UnscrambleText(ScrambleText(text, "k"), "k"), text);
  EXPECT_NE(UnscrambleText(ScrambleText(text, "k"), "j"), text);
}

TEST(Files, AtomicWriteReplacesOrKeeps) {
  const std::string dir = MakeTestDir("atomic");
  const std::string file = dir + "/a.ini";
  WriteFileAtomic(file, "one\r\n");
  std::string text;
  ASSERT_TRUE(ReadFileText(file, text));
  EXPECT_EQ(text, "one\r\n");
  WriteFileAtomic(file, "two\r\n");
  ASSERT_TRUE(ReadFileText(file, text));
  EXPECT_EQ(text, "two\r\n");
  // A folder that cannot be written, holding a file that cannot be written
  // either: the write fails and the old file stays.
  ::chmod(file.c_str(), 0400);
  ::chmod(dir.c_str(), 0500);
  // The write is tried in a child process, where the read-only folder and file must make
  // WriteFileAtomic throw runtime_error.
  EXPECT_TRUE(InPermissionChild([&] {
    try {
      WriteFileAtomic(file, "three\r\n");
      return false;
    } catch (const std::runtime_error&) {
      return true;
    }
  }));
  ::chmod(dir.c_str(), 0700);
  ::chmod(file.c_str(), 0600);
  ASSERT_TRUE(ReadFileText(file, text));
  EXPECT_EQ(text, "two\r\n");
  // A target whose folder is a file cannot be written, even by root.
  EXPECT_THROW(WriteFileAtomic(file + "/inner.ini", "x"), std::runtime_error);
  ASSERT_TRUE(ReadFileText(file, text));
  EXPECT_EQ(text, "two\r\n");
  EXPECT_FALSE(ReadFileText(dir + "/missing", text));
  // ForceDirectories creates every missing level in one call.
  EXPECT_TRUE(ForceDirectories(dir + "/x/y/z"));
  EXPECT_TRUE(DirectoryExists(dir + "/x/y"));
}

// Only regular files are read: a pipe without a writer is refused at once
// (never opened, so nothing blocks), and so is a device that would never end.
TEST(Files, ReadsOnlyRegularFiles) {
  const std::string dir = MakeTestDir("kinds");
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string text = "stale";
  {
    TPipeWatch watch(fifo);
    errno = 0;
    // TPipeWatch reports whether it had to rescue a blocked open. False means the pipe was refused
    // without being opened. A failed read leaves the text empty and sets errno to ENotRegularFile.
    EXPECT_FALSE(ReadFileText(fifo, text));
    EXPECT_EQ(errno, ENotRegularFile);
    EXPECT_FALSE(watch.Rescued()) << "blocked on the pipe";
  }
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(FileErrorText(ENotRegularFile), "not a regular file");
  // ENotRegularFile has its own message, and other codes use strerror text.
  EXPECT_EQ(FileErrorText(ENOSPC), std::strerror(ENOSPC));
  errno = 0;
  EXPECT_FALSE(ReadFileText(dir, text));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(ReadFileText("/dev/zero", text));
  EXPECT_EQ(errno, ENotRegularFile);
  EXPECT_FALSE(ReadFileText(dir + "/missing", text));
  EXPECT_EQ(errno, ENOENT);
  try {
    CheckWriteTarget(fifo);
    ADD_FAILURE() << "a pipe taken as a target";
  } catch (const std::runtime_error& e) {
    // The message names the path in quotes and gives the reason after a colon.
    EXPECT_EQ(e.what(), "Cannot write file \"" + fifo + "\": not a regular file");
  }
  // A file that does not exist yet is an accepted target.
  EXPECT_NO_THROW(CheckWriteTarget(dir + "/missing"));
}

}  // namespace
