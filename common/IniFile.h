// Configuration files: the INI text every setting, patch and stored engine
// state of the system lives in.
//
// The text format.  A section starts with a line "[Name]"; each value is a
// line "Key=Value" inside a section.  Section and key names match without
// regard to ASCII letter case.  Reading accepts LF, CR LF and CR line ends
// and trims blanks (characters up to code 32) around whole lines, keys and
// values.  A section that occurs again merges into the first one; a key
// that occurs again in a section keeps its first value.
//
// What the user wrote besides keys survives a rewrite: the lines before the
// first section (blank ones too) and, inside a section, every line that is
// no key (a comment starting with ";" or "#", text without "=", a line
// with an empty key) are kept as they were and written back in their
// place; only blank lines inside sections are dropped.  A new key goes
// after the last key of its section, before the kept lines that follow it.
// Writing gives every line a CR LF end, sections and keys in the order of
// their first creation and an empty line between sections, so a file the
// programs wrote themselves reads and writes back byte for byte.  Any byte
// sequence reads without failing (NUL bytes and binary garbage simply make
// odd keys or kept lines).
//
// Numbers.  Integers are decimal text with an optional sign; reading also
// accepts "$" (or "-$") followed by up to 8 hexadecimal digits, taken as the
// 32-bit pattern they spell ("$FFFFFFFF" reads -1).  Text with anything
// else in it, or a decimal value outside the 32-bit signed range, reads as
// the caller's default.  Floats are written with FloatToStr or with the
// pattern FloatPattern (both "." and no grouping, whatever the C locale);
// a float text that is not a finite number reads as the default.
//
// Classes.
//   TCustomIniFile  the in-memory model and every typed read and write;
//   TMemIniFile     reads the whole file once on creation (a missing file
//                   counts as empty); changes stay in memory until
//                   UpdateFile writes the whole file;
//   TIniFile        reads the file once on creation and writes the whole
//                   file after every change, unless CacheUpdates is set;
//                   its ReadString gives a value of two or more characters
//                   enclosed in a matching pair of " or ' without the pair;
//   XIniFile        TIniFile with the writers WriteSingle,
//                   WriteSingleIfChanged and WriteWord;
//   TPatchFile      TMemIniFile with a current section and the typed
//                   getters and putters of the patch file;
//   XRegistry       a small registry store kept as an INI file in the
//                   user's configuration folder.
//
// Every write of a file goes through WriteFileAtomic (which also writes
// through links and in place in read-only folders): the text goes to a
// temporary file in the same folder that is renamed over the old file (in
// place: over the old text, after its room is reserved, the old bytes put
// back on a failure), so a write that fails leaves the old file as it was
// and throws std::runtime_error naming the file.  A name that is, or links
// to, a pipe, a device or a folder is neither read nor written: it reads as
// unreadable without being opened ("Cannot read file "name": not a regular
// file", or "...: Is a directory"), and its UpdateFile throws "Cannot write
// file "name": not a regular file".  No destructor writes: a change that
// must reach the disk is written by UpdateFile (or by the write itself for
// TIniFile), where a failure can be reported.
//
// A file that exists but cannot be read (no read permission, a folder, an
// I/O error) reads as empty, so its reader gets the defaults, but it is
// never written: UpdateFile throws EIniReadError and leaves it as it was,
// since writing it back would replace what the user keeps there with the
// little the program changed.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/CommonUnit.h"

// "Invalid data size!": the "Size" of a hex blob does not match its text.
class EIniDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that exists but could not be read: "Cannot read file "name":
// reason".  Thrown by UpdateFile of such a file, which is left untouched.
class EIniReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TCustomIniFile {
 public:
  explicit TCustomIniFile(const std::string& fileName);
  virtual ~TCustomIniFile();
  TCustomIniFile(const TCustomIniFile&) = delete;
  TCustomIniFile& operator=(const TCustomIniFile&) = delete;

  const std::string& FileName() const { return FFileName; }
  // Why the existing file could not be read; empty when it was read or
  // does not exist.
  const std::string& ReadError() const { return FReadError; }

  // Reads return the default when the key is missing; the numeric reads
  // also when its text is not a number.
  virtual std::string ReadString(const std::string& section, const std::string& ident,
                                 const std::string& defaultValue) const;
  int32_t ReadInteger(const std::string& section, const std::string& ident,
                      int32_t defaultValue) const;
  double ReadFloat(const std::string& section, const std::string& ident,
                   double defaultValue) const;
  // An integer: non-zero is true; junk gives the default.
  bool ReadBool(const std::string& section, const std::string& ident, bool defaultValue) const;

  // Writes create the section and the key when missing.
  void WriteString(const std::string& section, const std::string& ident,
                   const std::string& value);
  void WriteInteger(const std::string& section, const std::string& ident, int32_t value);
  // FloatToStr text: up to 15 significant digits.
  void WriteFloat(const std::string& section, const std::string& ident, double value);
  // "1" or "0".
  void WriteBool(const std::string& section, const std::string& ident, bool value);

  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& ident) const;
  void EraseSection(const std::string& section);
  void DeleteKey(const std::string& section, const std::string& ident);

  // Each of these clears the list first.  ReadSection gives the key names
  // of a section, ReadSections the section names, ReadSectionValues one
  // line key=value per key; all in file order.
  void ReadSection(const std::string& section, std::vector<std::string>& keys) const;
  void ReadSections(std::vector<std::string>& sections) const;
  void ReadSectionValues(const std::string& section, std::vector<std::string>& values) const;

  // The whole content as file text (CR LF line ends), and its replacement
  // by the content of a text in the INI format.
  std::string GetText() const;
  void SetText(const std::string& text);

  // Writes the whole content to FileName (atomically, see above).  Does
  // nothing when the file name is empty.  Throws std::runtime_error, and
  // EIniReadError (writing nothing) when the file could not be read.
  virtual void UpdateFile();

 protected:
  // Called after every change of the content.
  virtual void Modified() {}
  // The stored text of a key, false when the key is missing.
  bool FindValue(const std::string& section, const std::string& ident,
                 std::string& value) const;

 private:
  struct TIniData;
  std::string FFileName;
  std::string FReadError;
  std::unique_ptr<TIniData> FData;
};

class TMemIniFile : public TCustomIniFile {
 public:
  explicit TMemIniFile(const std::string& fileName);
};

class TIniFile : public TCustomIniFile {
 public:
  explicit TIniFile(const std::string& fileName);

  std::string ReadString(const std::string& section, const std::string& ident,
                         const std::string& defaultValue) const override;

  // While set, changes stay in memory; clearing it writes pending changes.
  bool CacheUpdates() const { return FCacheUpdates; }
  void SetCacheUpdates(bool value);
  void UpdateFile() override;

 protected:
  void Modified() override;

 private:
  bool FCacheUpdates = false;
  bool FDirty = false;
};

class XIniFile : public TIniFile {
 public:
  using TIniFile::TIniFile;
  // The value as FloatPattern text ("######0.#######").
  void WriteSingle(const std::string& section, const std::string& ident, float value);
  // WriteSingle only when value != defaultValue (a NaN always writes).
  void WriteSingleIfChanged(const std::string& section, const std::string& ident, float value,
                            float defaultValue);
  // The signed decimal of the 32 bits, so that ReadInteger reads it back.
  void WriteWord(const std::string& section, const std::string& ident, uint32_t value);
};

// A patch file: an in-memory INI file with a current section.  Every Get
// and Put addresses the key Ident (index < 0) or Ident "." index in the
// section named by Section.
//
// Getters return true when the key exists and then store the value
// (numeric text that is not a number stores 0); a missing key returns
// false and leaves the target unchanged.  Putters write the key, creating
// section and key when missing; the IfChanged twins write only when the
// value differs from the default (floats: a NaN on either side differs).
class TPatchFile : public TMemIniFile {
 public:
  explicit TPatchFile(const std::string& fileName);

  std::string Section;

  // Ident, or Ident "." index for index >= 0.
  static std::string KeyName(const std::string& ident, int32_t index);

  bool GetByte(const std::string& ident, uint8_t& value, int32_t index);
  bool GetInteger(const std::string& ident, int32_t& value, int32_t index);
  bool GetWord(const std::string& ident, uint32_t& value, int32_t index);
  // Rounded to Single; a value beyond the Single range counts as no number.
  bool GetSingle(const std::string& ident, float& value, int32_t index);
  bool GetString(const std::string& ident, std::string& value, int32_t index);
  // Lane 0 of the 4-lane vector at the address and of the one 16 bytes
  // further (SetDualInteger, SetDualSingle, SetDualWord).
  bool GetDualInteger(const std::string& ident, void* vectors, int32_t index);
  bool GetDualSingle(const std::string& ident, void* vectors, int32_t index);
  bool GetDualWord(const std::string& ident, void* vectors, int32_t index);
  // All four lanes.
  bool GetQInteger(const std::string& ident, QInteger& value, int32_t index);
  bool GetQSingle(const std::string& ident, QSingle& value, int32_t index);
  bool GetQWord(const std::string& ident, QWord& value, int32_t index);

  // Byte, integer and word: the signed decimal of the 32 bits (a word with
  // all bits set is "-1").  Single: FloatPattern text.  Float: the Single
  // widened to Double in FloatToStr text.  Q*: lane 0.
  void PutByte(const std::string& ident, uint8_t value, int32_t index);
  void PutInteger(const std::string& ident, int32_t value, int32_t index);
  void PutWord(const std::string& ident, uint32_t value, int32_t index);
  void PutSingle(const std::string& ident, float value, int32_t index);
  void PutFloat(const std::string& ident, float value, int32_t index);
  void PutString(const std::string& ident, const std::string& value, int32_t index);
  void PutQInteger(const std::string& ident, const QInteger& value, int32_t index);
  void PutQSingle(const std::string& ident, const QSingle& value, int32_t index);
  void PutQWord(const std::string& ident, const QWord& value, int32_t index);

  // (default, identifier, value, index): the order the patch writer uses.
  void PutByteIfChanged(uint8_t defaultValue, const std::string& ident, uint8_t value,
                        int32_t index);
  void PutIntegerIfChanged(int32_t defaultValue, const std::string& ident, int32_t value,
                           int32_t index);
  void PutWordIfChanged(uint32_t defaultValue, const std::string& ident, uint32_t value,
                        int32_t index);
  void PutSingleIfChanged(float defaultValue, const std::string& ident, float value,
                          int32_t index);
  void PutStringIfChanged(const std::string& defaultValue, const std::string& ident,
                          const std::string& value, int32_t index);
  void PutFloatIfChanged(float defaultValue, const std::string& ident, float value,
                         int32_t index);
  void PutQIntegerIfChanged(int32_t defaultValue, const std::string& ident,
                            const QInteger& value, int32_t index);
  void PutQSingleIfChanged(float defaultValue, const std::string& ident, const QSingle& value,
                           int32_t index);
  void PutQWordIfChanged(uint32_t defaultValue, const std::string& ident, const QWord& value,
                         int32_t index);

  // (identifier, value, default, index): the same behaviour.  The string
  // twin cannot be an overload (all its arguments are strings), hence its
  // name.
  void PutByteIfChanged(const std::string& ident, uint8_t value, uint8_t defaultValue,
                        int32_t index);
  void PutIntegerIfChanged(const std::string& ident, int32_t value, int32_t defaultValue,
                           int32_t index);
  void PutWordIfChanged(const std::string& ident, uint32_t value, uint32_t defaultValue,
                        int32_t index);
  void PutSingleIfChanged(const std::string& ident, float value, float defaultValue,
                          int32_t index);
  void PutStringIfChangedDefaultLast(const std::string& ident, const std::string& value,
                                     const std::string& defaultValue, int32_t index);

 private:
  bool GetIntegerText(const std::string& ident, int32_t& value, int32_t index);
  bool GetSingleText(const std::string& ident, float& value, int32_t index);
};

// What to tell the user of a configuration file's failure, told once per
// file that could not be read: the text of an unreadable file (given the
// file object, or the EIniReadError its UpdateFile threw) the first time,
// then empty; any other error's own text every time.
std::string ReadErrorReport(const TCustomIniFile& file);
std::string FileErrorReport(const std::exception& error);

// Section "." identifier: the name of a registry value.
std::string MakeRegistryName(const std::string& section, const std::string& ident);

// A small stand-in of the class library's registry store.  Values live in
// the file "Registry.ini" in the user's configuration folder of the
// application ($XDG_CONFIG_HOME/<name>/, else ~/.config/<name>/); the
// currently open key is the INI section, "Root" until OpenKey changes it.
// Every write reaches the disk at once (throws std::runtime_error when it
// cannot).
class XRegistry {
 public:
  explicit XRegistry(const std::string& applicationName);
  ~XRegistry();
  XRegistry(const XRegistry&) = delete;
  XRegistry& operator=(const XRegistry&) = delete;

  const std::string& FileName() const;
  const std::string& CurrentKey() const { return FCurrentKey; }
  // Makes the key current; a key that does not exist yet is only opened
  // when canCreate is set.  An empty key opens "Root".
  bool OpenKey(const std::string& key, bool canCreate);
  void CloseKey();

  bool ValueExists(const std::string& section, const std::string& ident) const;
  bool ReadBool(const std::string& section, const std::string& ident, bool defaultValue) const;
  int32_t ReadInteger(const std::string& section, const std::string& ident,
                      int32_t defaultValue) const;
  std::string ReadString(const std::string& section, const std::string& ident,
                         const std::string& defaultValue) const;
  void WriteBool(const std::string& section, const std::string& ident, bool value);
  void WriteInteger(const std::string& section, const std::string& ident, int32_t value);
  void WriteString(const std::string& section, const std::string& ident,
                   const std::string& value);
  // True when the value existed.
  bool DeleteValue(const std::string& section, const std::string& ident);

 private:
  std::unique_ptr<TMemIniFile> FFile;
  std::string FCurrentKey;
  void Store();
};

// The user's configuration folder of an application, with a trailing "/":
// $XDG_CONFIG_HOME/<name>/ when XDG_CONFIG_HOME is set and absolute, else
// $HOME/.config/<name>/ (the password database's home when HOME is unset
// or empty).
std::string UserConfigFolder(const std::string& applicationName);
// The same for the given values of XDG_CONFIG_HOME and HOME (null: unset).
std::string UserConfigFolder(const std::string& applicationName, const char* configHome, const char* home);

// Hex blob: a block of bytes kept in one section as keys "Data1".."DataN"
// of 512 upper-case hexadecimal characters (the last one 1..512), "Count"
// (N) and "Size" (the number of hexadecimal characters, 2 per byte).
// WriteIniData always erases the section first; nothing more is written
// when data is nil or byteCount <= 0.
void WriteIniData(TCustomIniFile& file, const std::string& section, const void* data,
                  int32_t byteCount);
// Sets data to nil and byteCount to 0, then joins Data1..Data<Count>
// (missing keys add nothing).  Empty text: no block.  Otherwise "Size" must
// equal the text length (else EIniDataError "Invalid data size!"), and a
// single digit alone gives no block either; each
// pair of hexadecimal digits (either case) gives one byte, an odd last
// character is ignored, a bad digit throws EConvertError.  On success the
// block comes from GetMemZero and is freed by the caller with FreeMemNil;
// on failure nothing is allocated and data stays nil.
void ReadIniData(const TCustomIniFile& file, const std::string& section, void*& data,
                 int32_t& byteCount);

// An editor colour, red in the low byte, then green, then blue.  Text
// "#RRGGBB" (shorter text padded with leading zeros), else an integer in
// that order (decimal or "$hex").  Empty or bad text gives the default (on
// the "#" path with its top byte cleared).
uint32_t ReadIniColor(const TCustomIniFile& file, const std::string& section,
                      const std::string& ident, uint32_t defaultValue);
