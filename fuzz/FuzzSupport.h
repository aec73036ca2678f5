// What the fuzz targets share: a private home folder, scratch files, the
// checks and an input reader (the engine itself: FuzzEngine.h).
//
// Every target is a libFuzzer program (LLVMFuzzerTestOneInput) built with
// AddressSanitizer and UBSan; a check that fails calls FuzzFail, which
// prints the reason and aborts, so libFuzzer keeps the input as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>


// HOME and XDG_CONFIG_HOME := a fresh folder under /tmp (so no target reads
// or writes the user's configuration), set before main (no thread runs yet
// to read the environment); the current folder too, at the first call.
const std::string& FuzzHome();

// A file in FuzzHome holding the bytes; returns its name.
std::string WriteFuzzFile(const std::string& name, const uint8_t* data, std::size_t size);
std::string WriteFuzzFile(const std::string& name, const std::string& text);
std::string ReadFuzzFile(const std::string& name);

[[noreturn]] void FuzzFail(const std::string& what);
inline void FuzzCheck(bool ok, const char* what) {
  if (!ok) FuzzFail(what);
}


// Reads little-endian values from the input, 0 past its end.
class TFuzzInput {
 public:
  TFuzzInput(const uint8_t* data, std::size_t size) : Data(data), Size(size) {}
  uint8_t Byte();
  int32_t Int32();
  float Float32();
  std::size_t Left() const { return Size - Pos; }
  const uint8_t* Here() const { return Data + Pos; }
  void Skip(std::size_t n) { Pos += n < Left() ? n : Left(); }

 private:
  const uint8_t* Data;
  std::size_t Size;
  std::size_t Pos = 0;
};
