// Configuration files: see IniFile.h for the text format and the classes.
#include "common/IniFile.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

namespace {

// Every byte up to code 32 counts as blank, so tabs, CR and other control characters are trimmed
// along with spaces; the unsigned cast keeps UTF-8 bytes, negative as char, from counting as
// blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// Blanks are the characters up to code 32; bytes above 127 (UTF-8) are text.
std::string TrimBlanks(const std::string& text, std::size_t begin, std::size_t end) {
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  // Example: " a = b " over its whole range gives "a = b"; an all-blank range gives the empty
  // string, because begin meets end.
  return text.substr(begin, end - begin);
}

// The lookup form of a name: ASCII letters folded to lower case.
std::string FoldCase(const std::string& name) {
  // Works on a copy, and only A..Z change, so keys that differ only in the case of non-ASCII
  // letters stay distinct.
  std::string s = name;
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Returns the value of one hexadecimal digit in either case, or -1 for any other character, which
// the callers treat as a conversion error.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A line of a section: a key with its value, or any other line (a comment,
// stray text) kept as it was read, in its place.
struct TIniEntry {
  // For a key, this is its spelling as first read or written, which the writer and ReadSection
  // give back unchanged.
  std::string Key;  // the whole line for a kept line
  std::string Value;
  // Kept lines are written back as Key alone, without "=" or Value, and never enter the key index.
  bool Comment = false;
};

// Entries keep the file order for writing, and Keys finds an entry by its folded key. Every index
// in Keys must stay a valid position in Entries, so any insertion or removal in the middle has to
// be followed by Reindex.
struct TIniSection {
  std::string Name;
  std::vector<TIniEntry> Entries;
  std::unordered_map<std::string, std::size_t> Keys;  // folded key -> entry

  // Rebuilds the index from scratch after entries shifted; kept lines are skipped, so only keys
  // can be found.
  void Reindex() {
    Keys.clear();
    for (std::size_t i = 0; i < Entries.size(); ++i) {
      if (!Entries[i].Comment) Keys.emplace(FoldCase(Entries[i].Key), i);
    }
  }
  // The returned pointer aims into Entries and is valid only until the section next changes.
  const TIniEntry* Find(const std::string& key) const {
    auto it = Keys.find(FoldCase(key));
    return it == Keys.end() ? nullptr : &Entries[it->second];
  }
  // A key read from the text: appended; a key that occurs again keeps its
  // first value.
  void Read(const std::string& key, const std::string& value) {
    // emplace fails for a folded key already present, so a later "A=2" after "a=1" is dropped
    // altogether, not kept as a line; rewriting the file removes it.
    if (Keys.emplace(FoldCase(key), Entries.size()).second) Entries.push_back({key, value, false});
  }
  // Sets the value of a key.  A new key goes after the section's last key,
  // so the lines that follow it (a comment about the next section) stay
  // where they were; in a section without keys it goes to the end.
  void Put(const std::string& key, const std::string& value) {
    // An existing key, matched in any case, keeps its first spelling and its place; only the value
    // changes.
    auto it = Keys.find(FoldCase(key));
    if (it != Keys.end()) {
      Entries[it->second].Value = value;
      return;
    }
    // Example: entries [a=1, b=2, ;next] give at = 2, so c goes between b=2 and ;next. With only
    // [;x, ;y] the walk reaches 0, and the key is appended after both lines instead of before
    // them.
    std::size_t at = Entries.size();
    while (at > 0 && Entries[at - 1].Comment) --at;
    if (at == 0) at = Entries.size();
    Entries.insert(Entries.begin() + static_cast<std::ptrdiff_t>(at), {key, value, false});
    // When the key was appended at the end nothing shifted, so one index entry suffices; otherwise
    // entries moved one place on and the whole index is rebuilt.
    if (at + 1 == Entries.size())
      Keys.emplace(FoldCase(key), at);
    else
      Reindex();
  }
};

// Takes an already trimmed line; "[]" qualifies too and names a section with an empty name.
bool IsSectionLine(const std::string& trimmed) {
  return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']';
}

}  // namespace

// Holds the parsed file: the preamble and the sections in file order, with Index mapping each
// folded section name to its position in Sections.
struct TCustomIniFile::TIniData {
  std::vector<std::string> Preamble;  // the lines before the first section
  std::vector<TIniSection> Sections;
  std::unordered_map<std::string, std::size_t> Index;  // folded name -> section

  const TIniSection* Find(const std::string& name) const {
    auto it = Index.find(FoldCase(name));
    return it == Index.end() ? nullptr : &Sections[it->second];
  }
  TIniSection* Find(const std::string& name) {
    auto it = Index.find(FoldCase(name));
    return it == Index.end() ? nullptr : &Sections[it->second];
  }
  // Returns the section of that name, appending a new empty one at the end when none exists. A
  // name repeated later, in any case, maps to the same section, which keeps its first spelling.
  // The reference may be invalidated by a later Obtain, which can grow Sections.
  TIniSection& Obtain(const std::string& name) {
    auto [it, added] = Index.emplace(FoldCase(name), Sections.size());
    if (added) {
      Sections.emplace_back();
      Sections.back().Name = name;
    }
    return Sections[it->second];
  }
  // Returns false when there is no such section, so callers can skip marking the file changed.
  bool Erase(const std::string& name) {
    auto it = Index.find(FoldCase(name));
    if (it == Index.end()) return false;
    Sections.erase(Sections.begin() + static_cast<std::ptrdiff_t>(it->second));
    // Every section after the removed one moved down a place, so the whole index is rebuilt
    // instead of patched.
    Index.clear();
    for (std::size_t i = 0; i < Sections.size(); ++i) Index.emplace(FoldCase(Sections[i].Name), i);
    return true;
  }
  void Clear() {
    Preamble.clear();
    Sections.clear();
    Index.clear();
  }

  // Lines before the first section are kept as they were, blank ones too
  // once a line with text came.
  // Inside a section blank lines are dropped (the writer puts one between
  // sections); a line that is no key (a comment starting with ";" or "#",
  // text without "=", an empty key) is kept as it was, in its place.
  void ParseLine(const std::string& text, std::size_t begin, std::size_t end,
                 TIniSection*& current) {
    // The trimmed text decides what kind of line this is; the raw range is what gets kept for
    // preamble and comment lines.
    const std::string line = TrimBlanks(text, begin, end);
    if (IsSectionLine(line)) {
      // Example: "[ Main ]" opens or reopens the section "Main"; keys under a repeated header join
      // the first section of that name.
      current = &Obtain(TrimBlanks(line, 1, line.size() - 1));  // valid until the next Obtain
      return;
    }
    if (!current) {
      // Leading blank lines are dropped, because a blank line is kept only once the preamble
      // already holds a line.
      if (!line.empty() || !Preamble.empty()) Preamble.push_back(text.substr(begin, end - begin));
      return;
    }
    // Text puts one blank line before each section after the first, so dropping blanks here keeps
    // round trips from adding them.
    if (line.empty()) return;
    const std::size_t eq = line.find('=');
    const bool comment = line.front() == ';' || line.front() == '#';
    // Example: " Rate = 44100 " gives the key "Rate" and the value "44100". "=x", ";Rate=1" and
    // "Rate" alone give an empty key and are kept as lines.
    const std::string key = comment || eq == std::string::npos ? std::string() : TrimBlanks(line, 0, eq);
    if (key.empty()) {
      current->Entries.push_back({text.substr(begin, end - begin), std::string(), true});
      return;
    }
    // The value is everything after the first "=", trimmed, so "a=b=c" sets a to "b=c".
    current->Read(key, TrimBlanks(line, eq + 1, line.size()));
  }

  // Lines end at LF, CR LF or CR.
  void Parse(const std::string& text) {
    // The previous content is discarded, so Parse replaces and never merges.
    Clear();
    TIniSection* current = nullptr;
    const std::size_t n = text.size();
    std::size_t lineStart = 0;
    // Runs one past the end so that a last line without a line end is still parsed.
    for (std::size_t i = 0; i <= n; ++i) {
      if (i < n && text[i] != '\n' && text[i] != '\r') continue;
      // Example: "a\n" yields the single line "a" and no further empty line, while "a\n\n" yields
      // "a" and one empty line.
      if (i == n && lineStart == n) break;  // the text ended with its line end
      ParseLine(text, lineStart, i, current);
      // A CR directly followed by LF ends one line. CR alone and LF alone each end a line too, so
      // "a\r\rb" holds an empty line between a and b.
      if (i + 1 < n && text[i] == '\r' && text[i + 1] == '\n') ++i;
      lineStart = i + 1;
    }
  }

  // Line ends are always CR LF, whatever the file used, and the preamble comes first. A key with
  // an empty value is written as "key=".
  std::string Text() const {
    std::string out;
    for (const std::string& line : Preamble) {
      out += line;
      out += "\r\n";
    }
    for (std::size_t s = 0; s < Sections.size(); ++s) {
      if (s > 0) out += "\r\n";
      out += '[';
      out += Sections[s].Name;
      out += "]\r\n";
      for (const TIniEntry& e : Sections[s].Entries) {
        out += e.Key;
        if (!e.Comment) {
          out += '=';
          out += e.Value;
        }
        out += "\r\n";
      }
    }
    return out;
  }
};


// ---------------------------------------------------------------------------
// TCustomIniFile

TCustomIniFile::TCustomIniFile(const std::string& fileName)
    : FFileName(fileName), FData(std::make_unique<TIniData>()) {
  // An empty name gives a file held only in memory, which UpdateFile never writes.
  if (fileName.empty()) return;
  std::string text;
  if (ReadFileText(fileName, text)) {
    FData->Parse(text);
    return;
  }
  // errno is copied at once, before FileErrorText or the string building could change it.
  const int err = errno;
  // Any other failure (a folder, a pipe, no permission) leaves the data empty and records the
  // reason, which later makes UpdateFile throw instead of replacing the file with the empty view.
  if (err != ENOENT && err != ENOTDIR)  // a missing file is an empty one
    FReadError = "Cannot read file \"" + fileName + "\": " + FileErrorText(err);
}

TCustomIniFile::~TCustomIniFile() = default;

// Returns false when the section or the key is missing, and value is then left as it was.
bool TCustomIniFile::FindValue(const std::string& section, const std::string& ident,
                               std::string& value) const {
  const TIniSection* s = FData->Find(section);
  const TIniEntry* e = s ? s->Find(ident) : nullptr;
  if (!e) return false;
  value = e->Value;
  return true;
}

std::string TCustomIniFile::ReadString(const std::string& section, const std::string& ident,
                                       const std::string& defaultValue) const {
  std::string value;
  // A key present with an empty value gives the empty string, not the default.
  return FindValue(section, ident, value) ? value : defaultValue;
}

int32_t TCustomIniFile::ReadInteger(const std::string& section, const std::string& ident,
                                    int32_t defaultValue) const {
  int32_t value = 0;
  // A missing key and an empty value both reach TryStrToInt as "", which fails, so both give the
  // default; so do "abc" and numbers outside the 32-bit range.
  return TryStrToInt(ReadString(section, ident, std::string()), value) ? value : defaultValue;
}

double TCustomIniFile::ReadFloat(const std::string& section, const std::string& ident,
                                 double defaultValue) const {
  double value = 0;
  return TryStrToFloat(ReadString(section, ident, std::string()), value) ? value : defaultValue;
}

bool TCustomIniFile::ReadBool(const std::string& section, const std::string& ident,
                              bool defaultValue) const {
  // Any nonzero integer is true and "0" is false. Text that is no integer, such as "true", gives
  // the default through the 1 or 0 passed down.
  return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

void TCustomIniFile::WriteString(const std::string& section, const std::string& ident,
                                 const std::string& value) {
  // Creates the section when needed, appended at the end of the file.
  FData->Obtain(section).Put(ident, value);
  // Every change goes through Modified, which TIniFile uses to write the file at once.
  Modified();
}

void TCustomIniFile::WriteInteger(const std::string& section, const std::string& ident,
                                  int32_t value) {
  WriteString(section, ident, std::to_string(value));
}

void TCustomIniFile::WriteFloat(const std::string& section, const std::string& ident,
                                double value) {
  WriteString(section, ident, FloatToStr(value));
}

void TCustomIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

bool TCustomIniFile::SectionExists(const std::string& section) const {
  return FData->Find(section) != nullptr;
}

bool TCustomIniFile::ValueExists(const std::string& section, const std::string& ident) const {
  const TIniSection* s = FData->Find(section);
  return s && s->Find(ident);
}

void TCustomIniFile::EraseSection(const std::string& section) {
  // Erasing a section that is not there changes nothing and does not call Modified.
  if (FData->Erase(section)) Modified();
}

void TCustomIniFile::DeleteKey(const std::string& section, const std::string& ident) {
  TIniSection* s = FData->Find(section);
  if (!s) return;
  auto it = s->Keys.find(FoldCase(ident));
  if (it == s->Keys.end()) return;
  // The later entries shift down, so their indices in Keys are stale until Reindex runs right
  // after.
  s->Entries.erase(s->Entries.begin() + static_cast<std::ptrdiff_t>(it->second));
  s->Reindex();
  Modified();
}

// Keys come out in file order with their stored spelling, kept lines left out; an unknown section
// gives an empty list.
void TCustomIniFile::ReadSection(const std::string& section, std::vector<std::string>& keys) const {
  keys.clear();
  if (const TIniSection* s = FData->Find(section)) {
    for (const TIniEntry& e : s->Entries) {
      if (!e.Comment) keys.push_back(e.Key);
    }
  }
}

void TCustomIniFile::ReadSections(std::vector<std::string>& sections) const {
  sections.clear();
  for (const TIniSection& s : FData->Sections) sections.push_back(s.Name);
}

void TCustomIniFile::ReadSectionValues(const std::string& section,
                                       std::vector<std::string>& values) const {
  values.clear();
  if (const TIniSection* s = FData->Find(section)) {
    for (const TIniEntry& e : s->Entries) {
      // Each entry is rebuilt as "key=value", without any blanks the file had around "=".
      if (!e.Comment) values.push_back(e.Key + "=" + e.Value);
    }
  }
}

std::string TCustomIniFile::GetText() const { return FData->Text(); }

void TCustomIniFile::SetText(const std::string& text) {
  // Replaces the whole content and counts as one change.
  FData->Parse(text);
  Modified();
}

void TCustomIniFile::UpdateFile() {
  if (FFileName.empty()) return;
  // A pipe or a device is refused as a target before it is refused for
  // having been unreadable.
  CheckWriteTarget(FFileName);
  // Without this, a file that existed but could not be read would be replaced by a view that lacks
  // its content.
  if (!FReadError.empty()) throw EIniReadError(FReadError);
  WriteFileAtomic(FFileName, GetText());
}

namespace {

// The texts of unreadable files already told (GUI thread and start-up
// only, but guarded: a back end may report from its own start).
std::mutex ToldLock;
// Gains one entry for each different read error text and is never cleared.
std::set<std::string> Told;

// Returns the report the first time a text comes, and an empty string on every later call with the
// same text, so each unreadable file is reported once per process.
std::string TellOnce(const std::string& readError) {
  {
    std::lock_guard<std::mutex> guard(ToldLock);
    // Only the insertion runs under the lock; building the returned text needs no shared state.
    if (!Told.insert(readError).second) return std::string();
  }
  return readError + " (the file is left as it is: nothing is saved to it)";
}

}  // namespace

std::string ReadErrorReport(const TCustomIniFile& file) {
  return file.ReadError().empty() ? std::string() : TellOnce(file.ReadError());
}

std::string FileErrorReport(const std::exception& error) {
  // Read errors go through TellOnce, so a failed save after a read error already reported adds no
  // second message; any other error text comes back every time.
  if (dynamic_cast<const EIniReadError*>(&error)) return TellOnce(error.what());
  return error.what();
}

// ---------------------------------------------------------------------------
// TMemIniFile, TIniFile, XIniFile

TMemIniFile::TMemIniFile(const std::string& fileName) : TCustomIniFile(fileName) {}

TIniFile::TIniFile(const std::string& fileName) : TCustomIniFile(fileName) {}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& defaultValue) const {
  std::string value;
  if (!FindValue(section, ident, value)) return defaultValue;
  // Example: "\"a b\"" gives a b and 'x' gives x. A lone quote, or a pair that differs such as
  // "x', stays as read.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// Turning caching off writes out any change made while it was on.
void TIniFile::SetCacheUpdates(bool value) {
  FCacheUpdates = value;
  if (!value && FDirty) UpdateFile();
}

void TIniFile::UpdateFile() {
  TCustomIniFile::UpdateFile();
  // FDirty is cleared only after the write succeeded, so a write that throws leaves the file
  // marked changed and a later flush tries again.
  FDirty = false;
}

void TIniFile::Modified() {
  FDirty = true;
  // Without caching, every single change rewrites the whole file.
  if (!FCacheUpdates) UpdateFile();
}

void XIniFile::WriteSingle(const std::string& section, const std::string& ident, float value) {
  WriteString(section, ident, SingleToStr(FloatPattern, value));
}

void XIniFile::WriteSingleIfChanged(const std::string& section, const std::string& ident,
                                    float value, float defaultValue) {
  // An unchanged value writes nothing, so a key already in the file keeps its old value instead of
  // being reset.
  if (value != defaultValue) WriteSingle(section, ident, value);
}

void XIniFile::WriteWord(const std::string& section, const std::string& ident, uint32_t value) {
  // The bits are kept: 0xFFFFFFFF is written as "-1", which TryStrToInt reads back as the same 32
  // bits.
  WriteInteger(section, ident, static_cast<int32_t>(value));
}

// ---------------------------------------------------------------------------
// TPatchFile

TPatchFile::TPatchFile(const std::string& fileName) : TMemIniFile(fileName) {}

// Example: ("Volume", -1) gives "Volume", and ("Volume", 2) gives "Volume.2".
std::string TPatchFile::KeyName(const std::string& ident, int32_t index) {
  return index < 0 ? ident : ident + "." + std::to_string(index);
}

bool TPatchFile::GetIntegerText(const std::string& ident, int32_t& value, int32_t index) {
  std::string text;
  if (!FindValue(Section, KeyName(ident, index), text)) return false;
  // A key that is present but holds no integer sets value to 0 and still returns true, so the
  // caller's preset value is overwritten.
  if (!TryStrToInt(text, value)) value = 0;
  return true;
}

// A double beyond FLT_MAX by less than half a unit in the last place of
// FLT_MAX (2^103) still rounds to FLT_MAX; anything further would be
// infinite and counts as no number.
bool TPatchFile::GetSingleText(const std::string& ident, float& value, int32_t index) {
  std::string text;
  if (!FindValue(Section, KeyName(ident, index), text)) return false;
  double d = 0;
  const double limit = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
  // Example: 3.5e38 lies past the limit and gives 0. A value just above FLT_MAX but below the
  // limit gives FLT_MAX with its sign. Text that is no number also gives 0.
  if (!TryStrToFloat(text, d) || !(std::fabs(d) < limit))
    value = 0.0f;
  else if (std::fabs(d) > FLT_MAX)
    value = d > 0 ? FLT_MAX : -FLT_MAX;
  else
    value = static_cast<float>(d);
  return true;
}

bool TPatchFile::GetByte(const std::string& ident, uint8_t& value, int32_t index) {
  int32_t v = 0;
  if (!GetIntegerText(ident, v, index)) return false;
  // Only the low byte is kept: 300 gives 44 and -1 gives 255.
  value = static_cast<uint8_t>(v & 0xFF);
  return true;
}

bool TPatchFile::GetInteger(const std::string& ident, int32_t& value, int32_t index) {
  return GetIntegerText(ident, value, index);
}

bool TPatchFile::GetWord(const std::string& ident, uint32_t& value, int32_t index) {
  int32_t v = 0;
  if (!GetIntegerText(ident, v, index)) return false;
  // The 32 bits are reinterpreted, so "-1" and "$FFFFFFFF" both give 0xFFFFFFFF.
  value = static_cast<uint32_t>(v);
  return true;
}

bool TPatchFile::GetSingle(const std::string& ident, float& value, int32_t index) {
  return GetSingleText(ident, value, index);
}

bool TPatchFile::GetString(const std::string& ident, std::string& value, int32_t index) {
  return FindValue(Section, KeyName(ident, index), value);
}

bool TPatchFile::GetDualInteger(const std::string& ident, void* vectors, int32_t index) {
  int32_t v = 0;
  if (!GetIntegerText(ident, v, index)) return false;
  SetDualInteger(vectors, v);
  return true;
}

bool TPatchFile::GetDualSingle(const std::string& ident, void* vectors, int32_t index) {
  float v = 0;
  if (!GetSingleText(ident, v, index)) return false;
  SetDualSingle(vectors, v);
  return true;
}

bool TPatchFile::GetDualWord(const std::string& ident, void* vectors, int32_t index) {
  int32_t v = 0;
  if (!GetIntegerText(ident, v, index)) return false;
  SetDualWord(vectors, static_cast<uint32_t>(v));
  return true;
}

bool TPatchFile::GetQInteger(const std::string& ident, QInteger& value, int32_t index) {
  int32_t v = 0;
  if (!GetIntegerText(ident, v, index)) return false;
  // Value changes only when the key exists; otherwise it keeps what it held.
  BroadcastInteger(&value, v);
  return true;
}

bool TPatchFile::GetQSingle(const std::string& ident, QSingle& value, int32_t index) {
  float v = 0;
  if (!GetSingleText(ident, v, index)) return false;
  BroadcastSingle(&value, v);
  return true;
}

bool TPatchFile::GetQWord(const std::string& ident, QWord& value, int32_t index) {
  int32_t v = 0;
  if (!GetIntegerText(ident, v, index)) return false;
  BroadcastWord(&value, static_cast<uint32_t>(v));
  return true;
}

void TPatchFile::PutByte(const std::string& ident, uint8_t value, int32_t index) {
  WriteInteger(Section, KeyName(ident, index), value);
}

void TPatchFile::PutInteger(const std::string& ident, int32_t value, int32_t index) {
  WriteInteger(Section, KeyName(ident, index), value);
}

void TPatchFile::PutWord(const std::string& ident, uint32_t value, int32_t index) {
  WriteInteger(Section, KeyName(ident, index), static_cast<int32_t>(value));
}

void TPatchFile::PutSingle(const std::string& ident, float value, int32_t index) {
  // Writes FloatPattern text, while PutFloat below writes FloatToStr's general text of the float
  // widened to double.
  WriteString(Section, KeyName(ident, index), SingleToStr(FloatPattern, value));
}

void TPatchFile::PutFloat(const std::string& ident, float value, int32_t index) {
  // Example: 0.1f widens to 0.1000000014901161..., so the text holds 15 significant digits instead
  // of "0.1".
  WriteFloat(Section, KeyName(ident, index), static_cast<double>(value));
}

void TPatchFile::PutString(const std::string& ident, const std::string& value, int32_t index) {
  WriteString(Section, KeyName(ident, index), value);
}

void TPatchFile::PutQInteger(const std::string& ident, const QInteger& value, int32_t index) {
  // Only lane 0 is stored, under a single key; the other lanes are not written.
  PutInteger(ident, value[0], index);
}

void TPatchFile::PutQSingle(const std::string& ident, const QSingle& value, int32_t index) {
  PutSingle(ident, value[0], index);
}

void TPatchFile::PutQWord(const std::string& ident, const QWord& value, int32_t index) {
  PutWord(ident, value[0], index);
}

void TPatchFile::PutByteIfChanged(uint8_t defaultValue, const std::string& ident, uint8_t value,
                                  int32_t index) {
  // A value equal to the default writes nothing and leaves any existing key as it is. These
  // overloads take the default first; the ones further down take it last and only reorder the
  // arguments.
  if (value != defaultValue) PutByte(ident, value, index);
}

void TPatchFile::PutIntegerIfChanged(int32_t defaultValue, const std::string& ident,
                                     int32_t value, int32_t index) {
  if (value != defaultValue) PutInteger(ident, value, index);
}

void TPatchFile::PutWordIfChanged(uint32_t defaultValue, const std::string& ident,
                                  uint32_t value, int32_t index) {
  if (value != defaultValue) PutWord(ident, value, index);
}

void TPatchFile::PutSingleIfChanged(float defaultValue, const std::string& ident, float value,
                                    int32_t index) {
  if (value != defaultValue) PutSingle(ident, value, index);
}

void TPatchFile::PutStringIfChanged(const std::string& defaultValue, const std::string& ident,
                                    const std::string& value, int32_t index) {
  if (value != defaultValue) PutString(ident, value, index);
}

void TPatchFile::PutFloatIfChanged(float defaultValue, const std::string& ident, float value,
                                   int32_t index) {
  if (value != defaultValue) PutFloat(ident, value, index);
}

void TPatchFile::PutQIntegerIfChanged(int32_t defaultValue, const std::string& ident,
                                      const QInteger& value, int32_t index) {
  PutIntegerIfChanged(defaultValue, ident, value[0], index);
}

void TPatchFile::PutQSingleIfChanged(float defaultValue, const std::string& ident,
                                     const QSingle& value, int32_t index) {
  PutSingleIfChanged(defaultValue, ident, value[0], index);
}

void TPatchFile::PutQWordIfChanged(uint32_t defaultValue, const std::string& ident,
                                   const QWord& value, int32_t index) {
  PutWordIfChanged(defaultValue, ident, value[0], index);
}

void TPatchFile::PutByteIfChanged(const std::string& ident, uint8_t value, uint8_t defaultValue,
                                  int32_t index) {
  PutByteIfChanged(defaultValue, ident, value, index);
}

void TPatchFile::PutIntegerIfChanged(const std::string& ident, int32_t value,
                                     int32_t defaultValue, int32_t index) {
  PutIntegerIfChanged(defaultValue, ident, value, index);
}

void TPatchFile::PutWordIfChanged(const std::string& ident, uint32_t value,
                                  uint32_t defaultValue, int32_t index) {
  PutWordIfChanged(defaultValue, ident, value, index);
}

void TPatchFile::PutSingleIfChanged(const std::string& ident, float value, float defaultValue,
                                    int32_t index) {
  PutSingleIfChanged(defaultValue, ident, value, index);
}

void TPatchFile::PutStringIfChangedDefaultLast(const std::string& ident, const std::string& value,
                                               const std::string& defaultValue, int32_t index) {
  PutStringIfChanged(defaultValue, ident, value, index);
}

// ---------------------------------------------------------------------------
// XRegistry

std::string MakeRegistryName(const std::string& section, const std::string& ident) {
  // Example: ("Audio", "Rate") gives "Audio.Rate", the key inside the section of the current
  // registry key.
  return section + "." + ident;
}

std::string UserConfigFolder(const std::string& applicationName) {
  return UserConfigFolder(applicationName, std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

std::string UserConfigFolder(const std::string& applicationName, const char* xdg, const char* home) {
  std::string base;
  // XDG_CONFIG_HOME counts only when it is an absolute path; an unset, empty or relative value
  // falls back to the home folder.
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    if (home && home[0]) {
      base = home;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
      // When HOME is unset or empty, the home folder from the password database is used.
      base = pw->pw_dir;
    }
    base = RemoveTrailingChar(base, '/') + "/.config";
  }
  // Trailing slashes are removed before the name is added, so the result ends with the application
  // name and one "/". Example: with home "/home/u/", it gives "/home/u/.config/App/".
  return RemoveTrailingChar(base, '/') + "/" + applicationName + "/";
}

namespace {
constexpr const char* RootKey = "Root";
}

// One file under the user's config folder holds every registry key, each key as a section; the
// current key starts at Root.
XRegistry::XRegistry(const std::string& applicationName)
    : FFile(std::make_unique<TMemIniFile>(UserConfigFolder(applicationName) + "Registry.ini")),
      FCurrentKey(RootKey) {}

XRegistry::~XRegistry() = default;

const std::string& XRegistry::FileName() const { return FFile->FileName(); }

// An empty name means Root. Without canCreate, a key that has no section fails and the current key
// stays. With canCreate, the key becomes current at once, but its section appears only on the
// first write.
bool XRegistry::OpenKey(const std::string& key, bool canCreate) {
  const std::string name = key.empty() ? std::string(RootKey) : key;
  if (!canCreate && !FFile->SectionExists(name)) return false;
  FCurrentKey = name;
  return true;
}

void XRegistry::CloseKey() { FCurrentKey = RootKey; }

void XRegistry::Store() {
  // Creates the config folder when it is missing; UpdateFile throws if the file cannot be written.
  ForceDirectories(RemoveTrailingChar(ExtractFilePath(FFile->FileName()), '/'));
  FFile->UpdateFile();
}

bool XRegistry::ValueExists(const std::string& section, const std::string& ident) const {
  return FFile->ValueExists(FCurrentKey, MakeRegistryName(section, ident));
}

bool XRegistry::ReadBool(const std::string& section, const std::string& ident,
                         bool defaultValue) const {
  return FFile->ReadBool(FCurrentKey, MakeRegistryName(section, ident), defaultValue);
}

int32_t XRegistry::ReadInteger(const std::string& section, const std::string& ident,
                               int32_t defaultValue) const {
  return FFile->ReadInteger(FCurrentKey, MakeRegistryName(section, ident), defaultValue);
}

std::string XRegistry::ReadString(const std::string& section, const std::string& ident,
                                  const std::string& defaultValue) const {
  return FFile->ReadString(FCurrentKey, MakeRegistryName(section, ident), defaultValue);
}

void XRegistry::WriteBool(const std::string& section, const std::string& ident, bool value) {
  FFile->WriteBool(FCurrentKey, MakeRegistryName(section, ident), value);
  // Each write is saved at once, rewriting the whole file.
  Store();
}

void XRegistry::WriteInteger(const std::string& section, const std::string& ident,
                             int32_t value) {
  FFile->WriteInteger(FCurrentKey, MakeRegistryName(section, ident), value);
  Store();
}

void XRegistry::WriteString(const std::string& section, const std::string& ident,
                            const std::string& value) {
  FFile->WriteString(FCurrentKey, MakeRegistryName(section, ident), value);
  Store();
}

bool XRegistry::DeleteValue(const std::string& section, const std::string& ident) {
  const std::string name = MakeRegistryName(section, ident);
  // A missing value returns false without writing the file.
  if (!FFile->ValueExists(FCurrentKey, name)) return false;
  FFile->DeleteKey(FCurrentKey, name);
  Store();
  return true;
}

// ---------------------------------------------------------------------------
// Hex blob

namespace {

// Each DataN key holds up to 512 hexadecimal characters, which is 256 bytes.
constexpr std::size_t HexKeyLength = 512;

// The number n of a key "Data<n>" as ReadString("Data" + decimal n) would
// find it: "data" in any case, then decimal digits without a leading zero.
bool DataKeyNumber(const std::string& key, int32_t& number) {
  // Rejects "Data" with no number, "Data0" and "Data01" (a leading zero), and names with other
  // text after the digits.
  if (key.size() < 5 || FoldCase(key.substr(0, 4)) != "data" || key[4] == '0') return false;
  int64_t n = 0;
  for (std::size_t i = 4; i < key.size(); ++i) {
    if (key[i] < '0' || key[i] > '9') return false;
    n = n * 10 + (key[i] - '0');
    // Checked after each digit, so a long digit string stops long before the 64-bit sum could
    // overflow.
    if (n > INT32_MAX) return false;
  }
  number = static_cast<int32_t>(n);
  return true;
}

// The texts of Data1..Data<count> joined in order.  Only keys that exist
// can add text, so the section's own keys are taken instead of counting up
// to a Count that may be huge.
std::string JoinDataKeys(const TCustomIniFile& file, const std::string& section, int32_t count) {
  // Example: with count 2, the keys Data1, Data3, Count and data2 give Data1's text, then data2's.
  // Data3 lies past the count, and a missing number simply adds nothing.
  std::vector<std::string> keys;
  file.ReadSection(section, keys);
  std::vector<std::pair<int32_t, std::string>> parts;
  for (const std::string& key : keys) {
    int32_t n = 0;
    if (DataKeyNumber(key, n) && n <= count) parts.emplace_back(n, key);
  }
  // Sorts by number. No two keys share a number, because folded key names are unique and leading
  // zeros are rejected.
  std::sort(parts.begin(), parts.end());
  std::string text;
  for (const auto& part : parts) text += file.ReadString(section, part.second, std::string());
  return text;
}

void WriteDataKeys(TCustomIniFile& file, const std::string& section, const uint8_t* bytes,
                   int32_t byteCount) {
  // Upper-case digits, two per byte, with the high nibble first.
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(static_cast<std::size_t>(byteCount) * 2);
  for (int32_t i = 0; i < byteCount; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  // Example: 300 bytes make 600 digits. Data1 holds 512 of them and Data2 the last 88, so Count is
  // 2 and Size is 600. Size counts digits, not bytes.
  int32_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += HexKeyLength)
    file.WriteString(section, "Data" + std::to_string(++count), text.substr(pos, HexKeyLength));
  file.WriteInteger(section, "Count", count);
  file.WriteInteger(section, "Size", static_cast<int32_t>(text.size()));
}

}  // namespace

// The section is erased first so that the DataN keys of an older, longer blob do not remain. With
// no data, or a byte count of 0 or less, the section is simply gone.
void WriteIniData(TCustomIniFile& file, const std::string& section, const void* data,
                  int32_t byteCount) {
  // A file that writes through on every change writes once at the end.
  TIniFile* direct = dynamic_cast<TIniFile*>(&file);
  // Only a TIniFile writes through, and its caching state is restored afterwards whatever happens.
  const bool cached = direct && direct->CacheUpdates();
  // With caching on, the erase and each DataN write change memory only.
  if (direct) direct->SetCacheUpdates(true);
  try {
    file.EraseSection(section);
    if (data && byteCount > 0)
      WriteDataKeys(file, section, static_cast<const uint8_t*>(data), byteCount);
  } catch (...) {
    if (direct) {
      try {
        // An error while restoring, such as its flush failing, is swallowed so that the first
        // error is the one rethrown.
        direct->SetCacheUpdates(cached);
      } catch (...) {
      }
    }
    throw;
  }
  // Restoring false writes the file once here, because SetCacheUpdates flushes pending changes.
  if (direct) direct->SetCacheUpdates(cached);
}

// On any early return, data is null and byteCount is 0. On success, data is a new heap block that
// the caller owns.
void ReadIniData(const TCustomIniFile& file, const std::string& section, void*& data,
                 int32_t& byteCount) {
  data = nullptr;
  byteCount = 0;
  // A missing, non-numeric or non-positive Count means there is no data.
  const int32_t count = file.ReadInteger(section, "Count", 0);
  if (count <= 0) return;
  const std::string text = JoinDataKeys(file, section, count);
  if (text.empty()) return;
  // Size must equal the joined digit count exactly, so a lost or extra DataN key is caught here.
  const int64_t size = file.ReadInteger(section, "Size", 0);
  if (size != static_cast<int64_t>(text.size())) throw EIniDataError("Invalid data size!");
  const std::size_t n = text.size() / 2;
  // An odd digit count drops its last digit: 5 digits give 2 bytes.
  if (n == 0) return;  // one digit alone holds no byte: no block either
  void* block = nullptr;
  GetMemZero(block, n);
  uint8_t* bytes = static_cast<uint8_t*>(block);
  for (std::size_t i = 0; i < n; ++i) {
    const int hi = HexDigit(text[2 * i]);
    const int lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      FreeMemNil(block);
      // The position is 1-based, counts digits and points at the first digit of the bad pair: a
      // bad character in the third pair reports position 5. The block is freed before throwing.
      throw EConvertError("Invalid hexadecimal digit at position " + std::to_string(2 * i + 1) +
                          " of the data in section \"" + section + "\"");
    }
    bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  // Data is set only after every pair decoded, so the caller never receives a partly filled block.
  data = block;
  byteCount = static_cast<int32_t>(n);
}

// ---------------------------------------------------------------------------
// Colours

namespace {
// Swaps the low and the third byte: red-low order <-> 0xRRGGBB order.
uint32_t SwapRedBlue(uint32_t c) {
  // Example: 0x00112233 gives 0x00332211; the top byte is dropped.
  return ((c >> 16) & 0xFFu) | (c & 0xFF00u) | ((c & 0xFFu) << 16);
}
}  // namespace

// Accepts two text forms. "#RRGGBB" is in red-high order and is turned into red-low order; a plain
// integer, decimal or "$" hexadecimal, is taken as the colour value unchanged.
uint32_t ReadIniColor(const TCustomIniFile& file, const std::string& section,
                      const std::string& ident, uint32_t defaultValue) {
  const std::string text = file.ReadString(section, ident, std::string());
  // A missing key and an empty value both give the default.
  if (text.empty()) return defaultValue;
  int32_t v = 0;
  if (text[0] == '#') {
    const std::string hex = text.substr(1);
    // The default is turned into red-high order so that the swap below gives it back when the
    // digits are not valid.
    uint32_t rgb = SwapRedBlue(defaultValue);
    // Example: "#FF8000" parses as 0xFF8000 and returns 0x0080FF, while "#zz" keeps the default.
    if (TryStrToInt("$" + hex, v))
      rgb = static_cast<uint32_t>(v);
    // The mask keeps 24 bits, so in this form the default's top byte is not returned.
    return SwapRedBlue(rgb) & 0xFFFFFFu;
  }
  // Nothing is swapped or masked here: the number comes back as stored, including any bits above
  // 24.
  return TryStrToInt(text, v) ? static_cast<uint32_t>(v) : defaultValue;
}
