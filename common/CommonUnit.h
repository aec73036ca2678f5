// General helpers and shared types carried by every Morlix program.
//
// Lane types: the DSP code and the patch record keep the four layers of a
// voice side by side, lane k of every vector belonging to layer k + 1.  A
// 4-lane vector of 32-bit elements fills one SSE register, so every lane
// type is 16-byte aligned and can be loaded with an aligned load wherever
// it sits in an aligned record.  The types are plain aggregates (trivially
// copyable), which lets them live in the zero-filled DSP arena.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

template <typename T, std::size_t N>
struct alignas(16) TLaneVector {
  T v[N];
  constexpr T& operator[](std::size_t i) { return v[i]; }
  constexpr const T& operator[](std::size_t i) const { return v[i]; }
  static constexpr std::size_t size() { return N; }
  T* data() { return v; }
  const T* data() const { return v; }
};

using QBoolean = TLaneVector<uint32_t, 4>;
using QInteger = TLaneVector<int32_t, 4>;
using QOffset = TLaneVector<uint32_t, 4>;
using QPointer = TLaneVector<void*, 4>;
using QSingle = TLaneVector<float, 4>;
using QDouble = TLaneVector<double, 4>;
using QWord = TLaneVector<uint32_t, 4>;
using QInt64 = TLaneVector<int64_t, 4>;
using XBoolean = TLaneVector<uint32_t, 8>;
using XInteger = TLaneVector<int32_t, 8>;
using XOffset = TLaneVector<uint32_t, 8>;
using XPointer = TLaneVector<void*, 8>;
using XSingle = TLaneVector<float, 8>;
using XDouble = TLaneVector<double, 8>;
using XWord = TLaneVector<uint32_t, 8>;
using XInt64 = TLaneVector<int64_t, 8>;
using XValue = TLaneVector<float, 16>;
// One text per lane (sample file names); not trivially copyable, so it is
// never part of an arena record.
struct QString {
  std::string v[4];
  std::string& operator[](std::size_t i) { return v[i]; }
  const std::string& operator[](std::size_t i) const { return v[i]; }
};

static_assert(sizeof(QSingle) == 16 && alignof(QSingle) == 16);
static_assert(sizeof(QDouble) == 32 && sizeof(XSingle) == 32);
static_assert(sizeof(XValue) == 64);

// One short MIDI message: status, data 1, data 2, spare.
struct TMidiData {
  uint8_t Status;
  uint8_t Data1;
  uint8_t Data2;
  uint8_t Spare;
};
static_assert(sizeof(TMidiData) == 4);
using PMidiData = TMidiData*;

using TSingleArray = std::vector<float>;
using PSingleArray = TSingleArray*;
using TAnsiCharray = std::vector<char*>;
using PAnsiCharray = TAnsiCharray*;
using TObjectProc = std::function<void()>;
using PInt32 = int32_t*;
using PUInt32 = uint32_t*;
using PInt16 = int16_t*;
using PUInt16 = uint16_t*;
using PInt8 = int8_t*;
using PUInt8 = uint8_t*;
using PPOffset = uint32_t*;

// Frequencies in Hz of MIDI notes 0..136; zero until InitNotePitch runs.
constexpr int NotePitchCount = 137;
using TNotePitch = float[NotePitchCount];
extern TNotePitch NotePitch;
extern uint32_t RandomSeed;
constexpr int32_t ReferenceNote = 69;
constexpr double ReferencePitch = 440.0;

// The process's number format.  Every number the system writes or reads in
// its files uses "." and no grouping, whatever the C locale says; the
// formatting routines below never consult the locale.
struct TNumberFormat {
  char DecimalSeparator = '.';
  char ThousandSeparator = 0;
};
extern TNumberFormat NumberFormat;

// The run time's conversion error (bad hexadecimal or number text).
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void InitCommonUnit();
void InitNotePitch();
void SetNumberFormat();

// Truncation toward zero and friends.  Out-of-range values go through the
// SSE conversion, so they give 0x80000000 instead of undefined behaviour.
int32_t TruncSingle(float x);
int32_t SingleToInt(float x);
int32_t AbsTrunc(float x);
float FracSingle(float& x);
int32_t IntMax(int32_t a, int32_t b);
int32_t IntMin(int32_t a, int32_t b);
int32_t MinTrunc(int32_t limit, float x);
int32_t MaxTrunc(int32_t limit, float x);
int64_t TruncDouble(double x);
int64_t DoubleToInt(double x);
int64_t AbsTruncDouble(double x);
// A sum or position held to the 32-bit range instead of wrapping.
inline int32_t SaturateInt32(int64_t v) {
  return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v);
}
// A real number truncated toward zero and held to the 32-bit range (NaN
// gives 0).
inline int32_t SaturateTrunc(double v) {
  return !(v == v) ? 0 : v <= double(INT32_MIN) ? INT32_MIN : v >= double(INT32_MAX) ? INT32_MAX : int32_t(v);
}
int32_t IfThenInt(bool condition, int32_t a, int32_t b);
std::string IfThenStr(bool condition, const std::string& a, const std::string& b);

// The pattern every file of the system uses for floats.
inline constexpr const char* FloatPattern = "######0.#######";
std::string SingleToStr(const std::string& pattern, float value);
std::string DoubleToStr(const std::string& pattern, double value);
// The class library's general float text: up to 15 significant digits,
// no trailing zeros, an exponent only for very large or small values.
std::string FloatToStr(double value);
// Locale-independent number parsing. A text that is not a number (or a
// float that is not finite) gives false.  Integers are decimal within the
// 32-bit range, or "$" and up to eight hexadecimal digits naming the 32
// bits ("$FFFFFFFF" is -1), either with an optional sign.
bool TryStrToInt(const std::string& text, int32_t& value);
bool TryStrToFloat(const std::string& text, double& value);
std::string IntToStrZero(int32_t value, int minimumLength);
std::string IntToHexShort(int32_t value);
int32_t HexToInt(const std::string& text);
float Pow2Approx(float x);
int32_t NextPrime(int32_t n);
float NoteToFrequency(float note);

// Heap blocks; "zero-filled" means every byte of the new size is 0.
void GetMemZero(void*& block, std::size_t size);
void ReallocMemZero(void*& block, std::size_t size);
void* GetMemAligned(void*& block, std::size_t size);
void* ReallocMemAligned(void*& block, std::size_t size);
void* GetMemAligned32(void*& block, std::size_t size);
void* ReallocMemAligned32(void*& block, std::size_t size);
void FreeMemNil(void*& block);
template <typename T>
void FreeMemNil(T*& block) {
  void* p = block;
  FreeMemNil(p);
  block = nullptr;
}
void EmptyProc();

// Lane 0 of the vector at the address and of the one 16 bytes further.
void SetDualInteger(void* vector, int32_t value);
void SetDualSingle(void* vector, float value);
void* SetDualWord(void* vector, uint32_t value);
void BroadcastInteger(void* vector, int32_t value);
void BroadcastSingle(void* vector, float value);
void BroadcastWord(void* vector, uint32_t value);

// Strings and file names.  Trim removes characters up to code 32 at both
// ends; the folder part of a name runs up to its last "/" or "\".
std::string Trim(const std::string& text);
std::string AddTrailingChar(const std::string& text, char c);
std::string RemoveTrailingChar(const std::string& text, char c);
std::string ExtractFilePath(const std::string& fileName);
std::string ExtractFileName(const std::string& fileName);
std::string ExtractFileExt(const std::string& fileName);
std::string ChangeFileExt(const std::string& fileName, const std::string& ext);
std::string FileTitle(const std::string& fileName);
std::string TrimFileTitle(const std::string& fileName);
std::string PadString(const std::string& text, int n, char fill);
std::string TransliterateText(const std::string& text);
std::string MakeRelativePath(const std::string& fileName, const std::string& baseFileName);
std::string MakeAbsolutePath(const std::string& stored, const std::string& baseFileName);
std::string MakePatchPath(const std::string& fileName, const std::string& baseFileName);
std::string ResolvePatchPath(const std::string& stored, const std::string& baseFileName);
bool SameText(const std::string& a, const std::string& b);
std::string UpperCase(const std::string& text);
std::string LowerCase(const std::string& text);
bool FileExists(const std::string& fileName);
bool DirectoryExists(const std::string& dir);
bool ForceDirectories(const std::string& dir);

// Writes text to the file through a temporary file in the same folder that
// is renamed over the old one, so a failed write leaves the old file as it
// was.  A symbolic link is written through: the temporary file goes beside
// its target, which is replaced, and the link stays.  In a folder where no
// temporary file can be made (no write permission), an existing file that
// may be read and written is rewritten in place instead: the room for the
// new text is reserved first, and a write that fails all the same puts the
// old bytes back before it reports.  A target that exists and is no
// regular file (a pipe, a device, a folder) is never opened nor replaced.
// Throws std::runtime_error on failure ("Cannot create file "name": reason"
// or "Cannot write file "name": reason").
void WriteFileAtomic(const std::string& fileName, const std::string& contents);
// Throws "Cannot write file "name": not a regular file" when the name (or
// the target of its links) exists and is no regular file; WriteFileAtomic
// does so before it touches anything.
void CheckWriteTarget(const std::string& fileName);
// The errno value ReadFileText leaves for a name that exists and is no
// regular file nor folder (a pipe, a device, a socket): such a file is
// never opened, so a pipe without a writer cannot block the reader.
constexpr int ENotRegularFile = 0x7F01;
// strerror's text of an errno value; "not a regular file" for
// ENotRegularFile.
std::string FileErrorText(int err);
// Reads a whole regular file; false when it cannot be opened or read, with
// errno telling why (ENOENT: there is no such file; EISDIR: a folder;
// ENotRegularFile: a pipe, a device or a socket, which is never opened).
bool ReadFileText(const std::string& fileName, std::string& contents);
// Appends text to a regular file, created when missing (a log); false when
// that fails, with errno telling why.  A pipe, a device or a folder is
// never opened (EISDIR or ENotRegularFile), so nothing blocks on a pipe.
bool AppendFileText(const std::string& fileName, const std::string& text);

// The terminal form of a message box (caption, text with CR line breaks):
// "Caption: text" for a one-line text; otherwise "Caption:" on a line of its
// own and every line of the text on one line (CR LF, CR and LF each end a
// line).  Control characters other than tab print as "?", so a file name
// cannot move the cursor or send escape sequences.  An empty caption gives
// the text alone.  The result ends with a line feed.
std::string ConsoleMessageText(const std::string& caption, const std::string& text);
// Writes ConsoleMessageText to standard error.
void WriteConsoleMessage(const std::string& caption, const std::string& text);

// CPU features.
bool HasSSE3();
bool HasAVX2FMA();
// True when the CPU has AVX-512 F and DQ and the OS saves their registers.
bool HasAVX512();

// Xorshift generator on RandomSeed (one thread at a time).
void RandomOneTwo(float& value);
float RandomHalf();

// Monotonic clock in microseconds; 0 when the clock cannot be read.
void GetMicroseconds(int64_t& value);

// Key and button state from the window system, through a hook that the
// platform layer sets; without one nothing is ever held.
using TKeyStateFunc = int8_t (*)(int virtualKey);
void SetKeyStateHooks(TKeyStateFunc keyState, TKeyStateFunc buttonState);
int8_t KeyState(int virtualKey);
int8_t ButtonState(int button);

// Form placement.  The platform layer gives the desktop area (the virtual
// screen over all monitors); forms hand their bounds in this record: the
// client area, and the width of the window manager's frame on each side
// of it (0 without one).
struct TFormBounds {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  bool DesignedPosition = false;  // fixed placement, not re-centred
  int FrameLeft = 0;
  int FrameTop = 0;
  int FrameRight = 0;
  int FrameBottom = 0;
};
struct TDesktopArea {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
};
using TDesktopAreaFunc = TDesktopArea (*)();
void SetDesktopAreaHook(TDesktopAreaFunc hook);
TDesktopArea DesktopArea();
// Moves the form so that the whole window, frame included, lies on the
// desktop where it can (a window larger than the desktop ends at its left
// and top edges); only the client position changes.
void KeepFormOnScreen(TFormBounds& form, const TDesktopArea& desktop);
void KeepFormOnScreen(TFormBounds& form);

// Reversible text scrambler for texts the program keeps out of plain sight.
uint8_t ScrambleByte(uint8_t value, uint8_t key, int position);
std::string ScrambleText(const std::string& text, const std::string& key);
std::string UnscrambleText(const std::string& text, const std::string& key);
std::string ScrambleWithKey(const std::string& text);
std::string UnscrambleWithKey(const std::string& text);
