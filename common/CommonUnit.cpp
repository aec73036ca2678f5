#include "common/CommonUnit.h"

#include <cpuid.h>
#include <immintrin.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>
#include <stdexcept>
#include <system_error>

TNotePitch NotePitch = {};
uint32_t RandomSeed = 0;
TNumberFormat NumberFormat;

namespace {

struct CommonUnitInit {
  CommonUnitInit() { InitCommonUnit(); }
};
// Runs when the program or library is loaded, before main.
CommonUnitInit commonUnitInit;

}  // namespace

void InitCommonUnit() {
  SetNumberFormat();
  std::seed_seq seq{static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
                    static_cast<uint32_t>(std::time(nullptr)), static_cast<uint32_t>(getpid())};
  std::mt19937 gen(seq);
  RandomSeed = std::uniform_int_distribution<uint32_t>(0, 0x7FFFFFFE)(gen);
}

void InitNotePitch() {
  for (int n = 0; n < NotePitchCount; ++n) NotePitch[n] = NoteToFrequency(static_cast<float>(n));
}

void SetNumberFormat() {
  NumberFormat.DecimalSeparator = '.';
  NumberFormat.ThousandSeparator = 0;
}

// ---------------------------------------------------------------------------
// Truncation. cvttss2si gives 0x80000000 for NaN and out-of-range values.

int32_t TruncSingle(float x) { return _mm_cvtt_ss2si(_mm_set_ss(x)); }
int32_t SingleToInt(float x) { return TruncSingle(x); }

int32_t AbsTrunc(float x) {
  const int32_t t = TruncSingle(x);
  return t < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(t)) : t;
}

float FracSingle(float& x) {
  x = x - static_cast<float>(TruncSingle(x));
  return x;
}

int32_t IntMax(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t IntMin(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t MinTrunc(int32_t limit, float x) { return IntMin(limit, TruncSingle(x)); }
int32_t MaxTrunc(int32_t limit, float x) { return IntMax(limit, TruncSingle(x)); }

int64_t TruncDouble(double x) {
  // Outside the 64-bit range (or NaN) the result is the "integer
  // indefinite" value, as the 64-bit SSE conversion gives it.
  if (!(x > -9223372036854775808.0 && x < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(x);
}
int64_t DoubleToInt(double x) { return TruncDouble(x); }

int64_t AbsTruncDouble(double x) {
  const int64_t t = TruncDouble(x);
  return t < 0 ? static_cast<int64_t>(0ull - static_cast<uint64_t>(t)) : t;
}

int32_t IfThenInt(bool condition, int32_t a, int32_t b) { return condition ? a : b; }
std::string IfThenStr(bool condition, const std::string& a, const std::string& b) {
  return condition ? a : b;
}

// ---------------------------------------------------------------------------
// Number text

namespace {

struct TPattern {
  int MinInteger = 0;
  int MinDecimals = 0;
  int MaxDecimals = 0;
};

TPattern ParsePattern(const std::string& pattern) {
  TPattern p;
  bool afterPoint = false;
  for (char c : pattern) {
    if (c == '.') {
      afterPoint = true;
    } else if (c == '0' || c == '#') {
      if (afterPoint) {
        ++p.MaxDecimals;
        if (c == '0') p.MinDecimals = p.MaxDecimals;
      } else if (c == '0') {
        ++p.MinInteger;
      }
    }
  }
  return p;
}

std::string FormatWithPattern(const std::string& pattern, double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  const TPattern p = ParsePattern(pattern);
  // Room for every digit: at most 309 before the point (DBL_MAX), the
  // point, and the pattern's decimals.
  std::string digits(std::numeric_limits<double>::max_exponent10 + 3 + static_cast<size_t>(p.MaxDecimals), '\0');
  auto res = std::to_chars(digits.data(), digits.data() + digits.size(), std::fabs(value), std::chars_format::fixed,
                           p.MaxDecimals);
  if (res.ec != std::errc()) throw std::length_error("number text does not fit its buffer");
  digits.resize(static_cast<size_t>(res.ptr - digits.data()));
  std::string intPart = digits;
  std::string fracPart;
  if (auto dot = digits.find('.'); dot != std::string::npos) {
    intPart = digits.substr(0, dot);
    fracPart = digits.substr(dot + 1);
  }
  while (static_cast<int>(fracPart.size()) > p.MinDecimals && !fracPart.empty() && fracPart.back() == '0')
    fracPart.pop_back();
  // Leading zeros beyond the pattern's forced integer digits go.
  size_t firstNonZero = intPart.find_first_not_of('0');
  if (firstNonZero == std::string::npos) firstNonZero = intPart.size();
  intPart = intPart.substr(firstNonZero);
  while (static_cast<int>(intPart.size()) < p.MinInteger) intPart.insert(intPart.begin(), '0');
  std::string out = intPart;
  if (!fracPart.empty()) {
    out += NumberFormat.DecimalSeparator;
    out += fracPart;
  }
  if (out.empty()) out = "0";
  const bool allZero = (intPart.find_first_not_of('0') == std::string::npos) &&
                       (fracPart.find_first_not_of('0') == std::string::npos);
  if (value < 0 && !allZero) out.insert(out.begin(), '-');
  return out;
}

}  // namespace

std::string SingleToStr(const std::string& pattern, float value) {
  return FormatWithPattern(pattern, static_cast<double>(value));
}

std::string DoubleToStr(const std::string& pattern, double value) { return FormatWithPattern(pattern, value); }

std::string FloatToStr(double value) {
  if (std::isnan(value)) return "Nan";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (value == 0) return "0";
  char buf[64];
  // 15 significant digits in scientific form gives the digits and the
  // decimal exponent in one go.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  std::string s(buf, res.ptr);
  const bool negative = s[0] == '-';
  if (negative) s.erase(0, 1);
  const size_t ePos = s.find('e');
  int exponent = std::atoi(s.c_str() + ePos + 1);
  std::string mantissa = s.substr(0, ePos);
  mantissa.erase(1, 1);  // the point after the first digit
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
  std::string out;
  if (exponent >= 15 || exponent < -5) {
    out = mantissa.substr(0, 1);
    if (mantissa.size() > 1) out += NumberFormat.DecimalSeparator + mantissa.substr(1);
    out += "E";
    out += exponent < 0 ? "-" : "+";
    out += std::to_string(std::abs(exponent));
  } else if (exponent >= 0) {
    std::string intPart = mantissa.substr(0, std::min<size_t>(mantissa.size(), exponent + 1));
    while (static_cast<int>(intPart.size()) < exponent + 1) intPart += '0';
    std::string frac = mantissa.size() > static_cast<size_t>(exponent + 1) ? mantissa.substr(exponent + 1) : "";
    out = intPart;
    if (!frac.empty()) out += NumberFormat.DecimalSeparator + frac;
  } else {
    out = "0";
    out += NumberFormat.DecimalSeparator;
    out += std::string(static_cast<size_t>(-exponent - 1), '0') + mantissa;
  }
  return negative ? "-" + out : out;
}

bool TryStrToInt(const std::string& text, int32_t& value) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  size_t pos = 0;
  bool negative = false;
  if (t[pos] == '-' || t[pos] == '+') {
    negative = t[pos] == '-';
    ++pos;
  }
  int base = 10;
  if (pos < t.size() && t[pos] == '$') {
    base = 16;
    ++pos;
  }
  if (pos >= t.size()) return false;
  uint64_t magnitude = 0;
  auto res = std::from_chars(t.data() + pos, t.data() + t.size(), magnitude, base);
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return false;
  if (base == 16) {
    // Hexadecimal text names the 32 bits: $FFFFFFFF is -1.
    if (magnitude > 0xFFFFFFFFull) return false;
    uint32_t bits = static_cast<uint32_t>(magnitude);
    if (negative) bits = 0u - bits;
    value = static_cast<int32_t>(bits);
    return true;
  }
  if (negative ? magnitude > 2147483648ull : magnitude > 2147483647ull) return false;
  value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
  return true;
}

bool TryStrToFloat(const std::string& text, double& value) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  // One sign at most: "+-1" and "++1" are no numbers.
  const bool plus = t[0] == '+';
  if (plus) t.erase(0, 1);
  if (t.empty() || t[0] == '+' || (plus && t[0] == '-')) return false;
  // Only digits, one sign, a point and an exponent: from_chars would also
  // take "inf" and "nan", which are no numbers in our files.
  for (char c : t) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return false;
  }
  double v = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (res.ec != std::errc() || res.ptr != t.data() + t.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

std::string IntToStrZero(int32_t value, int minimumLength) {
  std::string s = std::to_string(value);
  while (static_cast<int>(s.size()) < minimumLength) s.insert(s.begin(), '0');
  return s;
}

std::string IntToHexShort(int32_t value) {
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", magnitude);
  return value < 0 ? std::string("-") + buf : std::string(buf);
}

int32_t HexToInt(const std::string& text) {
  if (text.empty()) return 0;
  std::string t = text;
  const bool negative = t[0] == '-';
  size_t pos = negative ? 1 : 0;
  if (pos < t.size() && t[pos] == '$') ++pos;
  if (pos >= t.size()) {
    if (t == "$" || t == "-$") return 0;
    throw EConvertError("\"" + text + "\" is an invalid integer");
  }
  uint64_t magnitude = 0;
  auto res = std::from_chars(t.data() + pos, t.data() + t.size(), magnitude, 16);
  if (res.ec != std::errc() || res.ptr != t.data() + t.size() || magnitude > 0xFFFFFFFFull)
    throw EConvertError("\"" + text + "\" is an invalid integer");
  uint32_t bits = static_cast<uint32_t>(magnitude);
  if (negative) bits = 0u - bits;
  return static_cast<int32_t>(bits);
}

float Pow2Approx(float x) {
  const int32_t i = TruncSingle(x);
  const float f = x - static_cast<float>(i);
  float r = 1.0f + 0.70710677f * f + 0.24264069f * f * f;
  uint32_t bits;
  std::memcpy(&bits, &r, 4);
  bits += static_cast<uint32_t>(i) << 23;
  std::memcpy(&r, &bits, 4);
  return r;
}

int32_t NextPrime(int32_t n) {
  if (n == 0) return 1;
  if (n < 0) return n;
  if (n == 1) return 1;
  for (;;) {
    bool prime = true;
    const int32_t limit = static_cast<int32_t>(std::sqrt(static_cast<double>(n)));
    for (int32_t d = 2; d <= limit; ++d) {
      if (n % d == 0) {
        prime = false;
        break;
      }
    }
    if (prime) return n;
    ++n;
  }
}

float NoteToFrequency(float note) {
  if (note > 139.0f) note = 139.0f;
  const long double f = 440.0L * std::pow(2.0L, (static_cast<long double>(note) - ReferenceNote) / 12.0L);
  float result = static_cast<float>(f);
  return result > 24000.0f ? 24000.0f : result;
}

// ---------------------------------------------------------------------------
// Memory

void GetMemZero(void*& block, std::size_t size) {
  block = std::calloc(size ? size : 1, 1);
  if (!block) throw std::bad_alloc();
}

void ReallocMemZero(void*& block, std::size_t size) {
  void* p = std::realloc(block, size ? size : 1);
  if (!p) throw std::bad_alloc();
  std::memset(p, 0, size);
  block = p;
}

namespace {
void* AlignUp(void* block, std::size_t alignment) {
  if (!block) return nullptr;
  const auto a = reinterpret_cast<uintptr_t>(block);
  return reinterpret_cast<void*>((a + alignment - 1) & ~(uintptr_t)(alignment - 1));
}
}  // namespace

void* GetMemAligned(void*& block, std::size_t size) {
  GetMemZero(block, size + 16);
  return AlignUp(block, 16);
}

void* ReallocMemAligned(void*& block, std::size_t size) {
  ReallocMemZero(block, size + 16);
  return AlignUp(block, 16);
}

void* GetMemAligned32(void*& block, std::size_t size) {
  GetMemZero(block, size + 32);
  return AlignUp(block, 32);
}

void* ReallocMemAligned32(void*& block, std::size_t size) {
  ReallocMemZero(block, size + 32);
  return AlignUp(block, 32);
}

void FreeMemNil(void*& block) {
  if (block) std::free(block);
  block = nullptr;
}

void EmptyProc() {}

// ---------------------------------------------------------------------------
// Vector helpers

void SetDualInteger(void* vector, int32_t value) {
  auto* p = static_cast<uint8_t*>(vector);
  std::memcpy(p, &value, 4);
  std::memcpy(p + 16, &value, 4);
}

void SetDualSingle(void* vector, float value) {
  auto* p = static_cast<uint8_t*>(vector);
  std::memcpy(p, &value, 4);
  std::memcpy(p + 16, &value, 4);
}

void* SetDualWord(void* vector, uint32_t value) {
  auto* p = static_cast<uint8_t*>(vector);
  std::memcpy(p, &value, 4);
  std::memcpy(p + 16, &value, 4);
  return p + 16;
}

void BroadcastInteger(void* vector, int32_t value) {
  auto* p = static_cast<uint8_t*>(vector);
  for (int i = 0; i < 4; ++i) std::memcpy(p + 4 * i, &value, 4);
}

void BroadcastSingle(void* vector, float value) {
  auto* p = static_cast<uint8_t*>(vector);
  for (int i = 0; i < 4; ++i) std::memcpy(p + 4 * i, &value, 4);
}

void BroadcastWord(void* vector, uint32_t value) {
  auto* p = static_cast<uint8_t*>(vector);
  for (int i = 0; i < 4; ++i) std::memcpy(p + 4 * i, &value, 4);
}

// ---------------------------------------------------------------------------
// Strings and file names

namespace {
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

size_t FolderLength(const std::string& name) {
  for (size_t i = name.size(); i > 0; --i)
    if (IsSeparator(name[i - 1])) return i;
  return 0;
}
}  // namespace

std::string Trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  return text.substr(b, e - b);
}

std::string AddTrailingChar(const std::string& text, char c) {
  std::string t = Trim(text);
  if (!t.empty() && t.back() != c) t += c;
  return t;
}

std::string RemoveTrailingChar(const std::string& text, char c) {
  std::string t = Trim(text);
  if (!t.empty() && t.back() == c) t.pop_back();
  return t;
}

std::string ExtractFilePath(const std::string& fileName) { return fileName.substr(0, FolderLength(fileName)); }

std::string ExtractFileName(const std::string& fileName) { return fileName.substr(FolderLength(fileName)); }

std::string ExtractFileExt(const std::string& fileName) {
  const std::string name = ExtractFileName(fileName);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot);
}

std::string ChangeFileExt(const std::string& fileName, const std::string& ext) {
  const size_t folder = FolderLength(fileName);
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || dot < folder || dot == folder) return fileName + ext;
  return fileName.substr(0, dot) + ext;
}

std::string FileTitle(const std::string& fileName) {
  const std::string name = ExtractFileName(fileName);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string TrimFileTitle(const std::string& fileName) {
  const std::string name = ExtractFileName(Trim(fileName));
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string PadString(const std::string& text, int n, char fill) {
  if (n <= 0) return "";
  std::string t = text.substr(0, static_cast<size_t>(n));
  t.resize(static_cast<size_t>(n), fill);
  return t;
}

std::string TransliterateText(const std::string& text) {
  struct Entry {
    char Letter;
    unsigned char Tilde;
    unsigned char Grave;
  };
  static constexpr Entry table[] = {{'C', 200, 198}, {'c', 232, 230}, {'D', 208, 208}, {'d', 240, 240},
                                    {'S', 138, 138}, {'s', 154, 154}, {'Z', 142, 142}, {'z', 158, 158},
                                    {'X', 169, 169}};
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i + 1 < text.size() && (text[i + 1] == '~' || text[i + 1] == '`')) {
      const bool tilde = text[i + 1] == '~';
      char mapped = c;
      for (const Entry& e : table)
        if (e.Letter == c) mapped = static_cast<char>(tilde ? e.Tilde : e.Grave);
      out += mapped;
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {
// The stored form of fileName against the folder F of the base, read back
// by MakeAbsolutePath (chunk form) or ResolvePatchPath (patch form, which
// writes "\" for "/").  The usual form: the name itself without F, the
// bare file name for a file in F, "@" and the rest after F for one below it,
// else the name itself.  When that form would read back as another name (a
// bare name beginning with "@" or holding ":" as its second character, a
// name beginning with "@" without F), the first form that reads back is
// taken: "@" and the whole rest after F, then the name itself.  A name no
// form keeps (one holding "\" in the patch form) keeps the usual form.
std::string RelativeForm(const std::string& fileName, const std::string& baseFileName, bool patchForm) {
  if (fileName.empty()) return fileName;
  const std::string folder = ExtractFilePath(baseFileName);
  auto slashes = [&](std::string s) {
    if (patchForm)
      for (char& c : s)
        if (c == '/') c = '\\';
    return s;
  };
  auto readsBack = [&](const std::string& s) {
    return (patchForm ? ResolvePatchPath(s, baseFileName) : MakeAbsolutePath(s, baseFileName)) == fileName;
  };
  const bool below = fileName.compare(0, folder.size(), folder) == 0;
  const std::string whole = below ? "@" + slashes(fileName.substr(folder.size())) : std::string();
  std::string usual;
  if (folder.empty())
    usual = fileName;
  else if (ExtractFilePath(fileName) == folder)
    usual = slashes(ExtractFileName(fileName));
  else
    usual = below ? whole : slashes(fileName);
  if (readsBack(usual)) return usual;
  if (below && readsBack(whole)) return whole;
  if (readsBack(slashes(fileName))) return slashes(fileName);
  return usual;
}
}  // namespace

std::string MakeRelativePath(const std::string& fileName, const std::string& baseFileName) {
  return RelativeForm(fileName, baseFileName, false);
}

std::string MakePatchPath(const std::string& fileName, const std::string& baseFileName) {
  return RelativeForm(fileName, baseFileName, true);
}

std::string MakeAbsolutePath(const std::string& stored, const std::string& baseFileName) {
  if (stored.empty()) return stored;
  const std::string folder = ExtractFilePath(baseFileName);
  if (stored[0] == '@') return folder + stored.substr(1);
  if (FolderLength(stored) == 0) return folder + stored;
  return stored;
}

std::string ResolvePatchPath(const std::string& stored, const std::string& baseFileName) {
  std::string s = stored;
  for (char& c : s)
    if (c == '\\') c = '/';
  if (s.size() > 1 && s[1] == ':') s.erase(0, 2);
  return MakeAbsolutePath(s, baseFileName);
}

std::string UpperCase(const std::string& text) {
  std::string t = text;
  for (char& c : t)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return t;
}

std::string LowerCase(const std::string& text) {
  std::string t = text;
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return t;
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool FileExists(const std::string& fileName) {
  struct stat st;
  return !fileName.empty() && ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& dir) {
  struct stat st;
  return !dir.empty() && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& dir) {
  if (dir.empty()) return false;
  std::string path;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      path = dir.substr(0, i);
      if (!path.empty() && !DirectoryExists(path) && ::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    }
  }
  return DirectoryExists(dir);
}

namespace {

// The file a name stands for: a symbolic link (also a chain of them, a
// relative one read against the link's folder) is followed to its target,
// which need not exist yet.  A loop, or a name that is no link, stays as
// it is.
std::string LinkTarget(const std::string& fileName) {
  std::string name = fileName;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
    std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(name.c_str(), buf.data(), buf.size());
    if (n <= 0 || size_t(n) >= buf.size()) return name;
    const std::string link(buf.data(), size_t(n));
    name = link[0] == '/' ? link : ExtractFilePath(name) + link;
  }
  return fileName;
}

// An open file descriptor, closed when it goes out of scope (a close that
// must be checked is done by Close).
class TFileHandle {
 public:
  explicit TFileHandle(int fd) : FFd(fd) {}
  ~TFileHandle() {
    if (FFd >= 0) ::close(FFd);
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  int Fd() const { return FFd; }
  // 0, or the errno of the failed close.
  int Close() {
    const int fd = FFd;
    FFd = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int FFd;
};

// Writes size bytes at offset; 0, or the errno of the failure, with done
// telling how many bytes reached the file.
int WriteSpan(int fd, const char* data, size_t size, off_t offset, size_t& done) {
  done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, offset + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += size_t(n);
  }
  return 0;
}

// The whole of an open file; 0, or the errno of the failed read.
int ReadWhole(int fd, std::string& contents) {
  contents.clear();
  char buf[65536];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    contents.append(buf, size_t(n));
    offset += n;
  }
}

[[noreturn]] void ThrowFileError(const char* what, const std::string& fileName, int err) {
  throw std::runtime_error(std::string(what) + " \"" + fileName + "\": " + FileErrorText(err));
}

void RefuseIrregularTarget(const std::string& fileName, const std::string& target) {
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    ThrowFileError("Cannot write file", fileName, ENotRegularFile);
}

// Makes sure that a file of oldSize bytes may grow to newSize before any
// byte of it is overwritten: within the file-size limit of the process, the
// blocks reserved (beyond the end, the size unchanged).  0, or the errno
// that the write would fail with.  A file system that cannot reserve is
// written all the same (a failure is then undone afterwards).
int ReserveRoom(int fd, size_t oldSize, size_t newSize) {
  // A write past the limit fails also inside the old length.
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      newSize > limit.rlim_cur)
    return EFBIG;
  if (newSize <= oldSize) return 0;
  while (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(newSize)) != 0) {
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP || errno == ENOSYS) return 0;
    return errno;
  }
  return 0;
}

// Rewrites an existing file in place, for a folder where no temporary file
// can be made: the room is reserved, the text goes over the old one from the
// start, the rest is cut off, and all is flushed to the disk.  When any of
// that fails, the bytes that were overwritten get their old contents back
// and the file its old length, so it is left as it was.
void WriteFileInPlace(const std::string& fileName, const std::string& target, const std::string& contents) {
  TFileHandle file(::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (file.Fd() < 0) ThrowFileError("Cannot create file", fileName, errno);
  const int fd = file.Fd();
  struct stat st;
  if (::fstat(fd, &st) != 0) ThrowFileError("Cannot write file", fileName, errno);
  if (!S_ISREG(st.st_mode)) ThrowFileError("Cannot write file", fileName, ENotRegularFile);
  std::string old;
  int err = ReadWhole(fd, old);
  if (err == 0) err = ReserveRoom(fd, old.size(), contents.size());
  if (err != 0) ThrowFileError("Cannot write file", fileName, err);

  size_t changed = 0;  // the bytes from the start that may differ from old
  err = WriteSpan(fd, contents.data(), contents.size(), 0, changed);
  if (err == 0 && contents.size() < old.size()) {
    if (::ftruncate(fd, off_t(contents.size())) == 0) changed = old.size();
    else err = errno;
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (err != 0) {
    size_t done = 0;
    WriteSpan(fd, old.data(), std::min(changed, old.size()), 0, done);
    if (::ftruncate(fd, off_t(old.size())) == 0) ::fsync(fd);
    ThrowFileError("Cannot write file", fileName, err);
  }
  if ((err = file.Close()) != 0) ThrowFileError("Cannot write file", fileName, err);
}

// The temporary file beside target: "." and its name, cut short so that the
// whole stays within the 255 bytes a file name may have, and a random
// suffix.
std::string TemporaryPattern(const std::string& target) {
  constexpr size_t MaxName = 255, Frame = 1 + 7;  // "." and ".XXXXXX"
  const std::string folder = ExtractFilePath(target);
  std::string name = ExtractFileName(target);
  if (name.size() > MaxName - Frame) {
    size_t keep = MaxName - Frame;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;  // whole UTF-8 characters
    name.resize(keep);
  }
  return (folder.empty() ? std::string("./") : folder) + "." + name + ".XXXXXX";
}

}  // namespace

std::string FileErrorText(int err) {
  return err == ENotRegularFile ? std::string("not a regular file") : std::string(std::strerror(err));
}

void CheckWriteTarget(const std::string& fileName) {
  RefuseIrregularTarget(fileName, LinkTarget(fileName));
}

void WriteFileAtomic(const std::string& fileName, const std::string& contents) {
  // Through a link the target is replaced and the link stays a link.
  const std::string target = LinkTarget(fileName);
  RefuseIrregularTarget(fileName, target);
  const std::string pattern = TemporaryPattern(target);
  std::vector<char> tmpl(pattern.begin(), pattern.end());
  tmpl.push_back('\0');
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    const int err = errno;
    struct stat st;
    // A folder the user may not write, holding a file the user may read
    // and write: the file itself is rewritten.
    if ((err == EACCES || err == EPERM) && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(target.c_str(), R_OK | W_OK) == 0) {
      WriteFileInPlace(fileName, target, contents);
      return;
    }
    ThrowFileError("Cannot create file", fileName, err);
  }
  const std::string tempName(tmpl.data());
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tempName.c_str());
    ThrowFileError("Cannot write file", fileName, err);
  };
  // Keep the permissions of the file being replaced; a new file gets the
  // usual 0644 less the umask.
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    ::fchmod(fd, st.st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  size_t done = 0;
  if (const int err = WriteSpan(fd, contents.data(), contents.size(), 0, done)) fail(err);
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tempName.c_str());
    ThrowFileError("Cannot write file", fileName, err);
  }
  if (::rename(tempName.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tempName.c_str());
    ThrowFileError("Cannot create file", fileName, err);
  }
}

bool ReadFileText(const std::string& fileName, std::string& contents) {
  contents.clear();
  // The type first: a pipe or a device is never opened (opening a pipe
  // without a writer blocks; a device may never end).
  struct stat st;
  if (::stat(fileName.c_str(), &st) != 0) return false;
  auto refuse = [](const struct stat& s) {
    errno = S_ISDIR(s.st_mode) ? EISDIR : ENotRegularFile;
    return false;
  };
  if (!S_ISREG(st.st_mode)) return refuse(st);
  // Not blocking either when the name was swapped for a pipe meanwhile.
  TFileHandle file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.Fd() < 0) return false;
  if (::fstat(file.Fd(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return refuse(st);
  const int err = ReadWhole(file.Fd(), contents);
  if (err != 0) {
    contents.clear();
    errno = err;  // the reason of the failed read, not of the close
    return false;
  }
  return true;
}

bool AppendFileText(const std::string& fileName, const std::string& text) {
  struct stat st;
  auto refuse = [](const struct stat& s) {
    errno = S_ISDIR(s.st_mode) ? EISDIR : ENotRegularFile;
    return false;
  };
  if (::stat(fileName.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return refuse(st);
  TFileHandle file(::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
  if (file.Fd() < 0) return false;
  if (::fstat(file.Fd(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return refuse(st);
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(file.Fd(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += size_t(n);
  }
  if (const int err = file.Close()) {
    errno = err;
    return false;
  }
  return true;
}

std::string ConsoleMessageText(const std::string& caption, const std::string& text) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += (c < 32 && c != '\t') || c == 127 ? '?' : char(c);
    }
  }
  std::string out;
  if (!caption.empty()) out = caption + (lines.size() == 1 ? ": " : ":\n");
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

void WriteConsoleMessage(const std::string& caption, const std::string& text) {
  const std::string s = ConsoleMessageText(caption, text);
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

// ---------------------------------------------------------------------------
// CPU features

namespace {
__attribute__((target("sse3"))) float HorizontalAddProbe() {
  volatile float a = 1.0f;
  __m128 v = _mm_set_ps(0.0f, 0.0f, a, a);
  v = _mm_hadd_ps(v, v);
  return _mm_cvtss_f32(v);
}
}  // namespace

bool HasSSE3() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  if (!(ecx & 1u)) return false;
  return HorizontalAddProbe() == 2.0f;
}

namespace {
__attribute__((target("avx2,fma"))) bool FmaProbe() {
  volatile double a = 2.0;
  __m256d v = _mm256_set1_pd(a);
  v = _mm256_fmadd_pd(v, v, v);
  const double r = _mm256_cvtsd_f64(v);
  _mm256_zeroupper();
  return r == 6.0;
}

// XCR0 bits 1 and 2: the OS saves the SSE and the 256-bit AVX registers.
__attribute__((target("xsave"))) bool OsSavesYmm() { return (_xgetbv(0) & 6u) == 6u; }
// XCR0 bits 5, 6 and 7 besides: the mask registers and all 512-bit registers.
__attribute__((target("xsave"))) bool OsSavesZmm() { return (_xgetbv(0) & 0xE6u) == 0xE6u; }
}  // namespace

// Both architectures: only the dispatch depends on the CPU.
bool HasAVX2FMA() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const unsigned need = (1u << 0) | (1u << 12) | (1u << 26) | (1u << 27) | (1u << 28);
  if ((ecx & need) != need) return false;
  if (!OsSavesYmm()) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  if (!(ebx & (1u << 5))) return false;
  return FmaProbe();
}

bool HasAVX512() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  if (!(ecx & (1u << 27)) || !OsSavesZmm()) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const unsigned need = (1u << 16) | (1u << 17);  // AVX512F, AVX512DQ
  return (ebx & need) == need;
}

// ---------------------------------------------------------------------------
// Random numbers: s ^= s << 13; s ^= s >> 17; s ^= s << 5.

namespace {
uint32_t XorShiftStep() {
  uint32_t s = RandomSeed;
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  RandomSeed = s;
  return (s >> 8) | 0x3F800000u;
}
}  // namespace

void RandomOneTwo(float& value) {
  const uint32_t bits = XorShiftStep();
  std::memcpy(&value, &bits, 4);
}

float RandomHalf() {
  float v;
  RandomOneTwo(v);
  return v - 1.5f;
}

void GetMicroseconds(int64_t& value) {
  struct timespec ts;
  if (::clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
    value = 0;
    return;
  }
  value = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// ---------------------------------------------------------------------------
// Key state and form placement hooks

namespace {
std::atomic<TKeyStateFunc> keyStateHook{nullptr};
std::atomic<TKeyStateFunc> buttonStateHook{nullptr};
std::atomic<TDesktopAreaFunc> desktopAreaHook{nullptr};
}  // namespace

void SetKeyStateHooks(TKeyStateFunc keyState, TKeyStateFunc buttonState) {
  keyStateHook = keyState;
  buttonStateHook = buttonState;
}

int8_t KeyState(int virtualKey) {
  TKeyStateFunc f = keyStateHook;
  return f ? f(virtualKey) : 0;
}

int8_t ButtonState(int button) {
  TKeyStateFunc f = buttonStateHook;
  return f ? f(button) : 0;
}

void SetDesktopAreaHook(TDesktopAreaFunc hook) { desktopAreaHook = hook; }

TDesktopArea DesktopArea() {
  TDesktopAreaFunc f = desktopAreaHook;
  if (f) return f();
  return TDesktopArea{0, 0, 1024, 768};
}

void KeepFormOnScreen(TFormBounds& form, const TDesktopArea& d) {
  // The whole window, frame included, in 64 bits: a stored position near
  // the integer limits cannot overflow the sums.
  const int64_t frameLeft = form.FrameLeft, frameTop = form.FrameTop;
  const int64_t width = int64_t(form.Width) + frameLeft + form.FrameRight;
  const int64_t height = int64_t(form.Height) + frameTop + form.FrameBottom;
  const int64_t right = int64_t(d.Left) + d.Width, bottom = int64_t(d.Top) + d.Height;
  int64_t left = int64_t(form.Left) - frameLeft, top = int64_t(form.Top) - frameTop;
  bool moved = false;
  auto place = [&](int64_t& edge, int64_t value) {
    edge = value;
    moved = true;
    form.DesignedPosition = true;
  };
  if (left + width >= right) place(left, right - width);
  if (left < d.Left) place(left, d.Left);
  if (top + height >= bottom) place(top, bottom - height);
  if (top < d.Top) place(top, d.Top);
  if (!moved) return;
  form.Left = int(left + frameLeft);
  form.Top = int(top + frameTop);
}

void KeepFormOnScreen(TFormBounds& form) { KeepFormOnScreen(form, DesktopArea()); }

// ---------------------------------------------------------------------------
// Text scrambler: each byte is xor-ed with a key byte and a running value
// derived from its position, then rotated; the result is hex text so it
// survives any file or source encoding.

uint8_t ScrambleByte(uint8_t value, uint8_t key, int position) {
  const uint8_t mix = static_cast<uint8_t>(key ^ (position * 0x9D + 0x5B));
  const uint8_t x = static_cast<uint8_t>(value ^ mix);
  return static_cast<uint8_t>((x << 3) | (x >> 5));
}

namespace {
uint8_t UnscrambleByte(uint8_t value, uint8_t key, int position) {
  const uint8_t x = static_cast<uint8_t>((value >> 3) | (value << 5));
  const uint8_t mix = static_cast<uint8_t>(key ^ (position * 0x9D + 0x5B));
  return static_cast<uint8_t>(x ^ mix);
}

std::string BuiltKey() {
  // Put together at run time from pieces; the whole key is stored nowhere.
  std::string k;
  const char* parts[] = {"Mo", "rl", "ix", "-6", "4"};
  for (const char* p : parts) k += p;
  for (char& c : k) c = static_cast<char>(c ^ 0x21);
  return k;
}
}  // namespace

std::string ScrambleText(const std::string& text, const std::string& key) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t k = key.empty() ? 0 : static_cast<uint8_t>(key[i % key.size()]);
    const uint8_t b = ScrambleByte(static_cast<uint8_t>(text[i]), k, static_cast<int>(i));
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string UnscrambleText(const std::string& text, const std::string& key) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    const size_t n = i / 2;
    const uint8_t k = key.empty() ? 0 : static_cast<uint8_t>(key[n % key.size()]);
    out += static_cast<char>(UnscrambleByte(static_cast<uint8_t>(hi * 16 + lo), k, static_cast<int>(n)));
  }
  return out;
}

std::string ScrambleWithKey(const std::string& text) { return ScrambleText(text, BuiltKey()); }
std::string UnscrambleWithKey(const std::string& text) { return UnscrambleText(text, BuiltKey()); }
