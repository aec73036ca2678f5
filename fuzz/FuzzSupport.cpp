#include "fuzz/FuzzSupport.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

// The folder, named in HOME and XDG_CONFIG_HOME; once.
const std::string& HomeFolder() {
  // Kept on the heap: the exit handler below still needs it after the
  // statics are gone.
  static const std::string& home = *[] {
    // Memory-backed where there is such a folder: the savers sync to disk.
    char shm[] = "/dev/shm/morlix-fuzz-XXXXXX";
    char tmp[] = "/tmp/morlix-fuzz-XXXXXX";
    const char* dir = mkdtemp(shm);
    if (!dir) dir = mkdtemp(tmp);
    if (!dir) FuzzFail("no scratch folder");
    auto* folder = new std::string(dir);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(HomeFolder(), ignored);
    });
    setenv("HOME", dir, 1);
    setenv("XDG_CONFIG_HOME", (*folder + "/.config").c_str(), 1);
    return folder;
  }();
  return home;
}

// The environment before main: libFuzzer and the units under test start
// threads, and it is not changed beside them.  The current folder changes
// only with the first input (libFuzzer reads relative corpus paths first).
const bool HomeReady = (HomeFolder(), true);

}  // namespace

const std::string& FuzzHome() {
  static const bool entered = [] {
    if (chdir(HomeFolder().c_str()) != 0) FuzzFail("cannot enter the scratch folder");
    return true;
  }();
  (void)entered;
  return HomeFolder();
}

std::string WriteFuzzFile(const std::string& name, const uint8_t* data, std::size_t size) {
  const std::string file = FuzzHome() + "/" + name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) FuzzFail("cannot write " + file);
  return file;
}

std::string WriteFuzzFile(const std::string& name, const std::string& text) {
  return WriteFuzzFile(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string ReadFuzzFile(const std::string& name) {
  std::ifstream in(name.find('/') == std::string::npos ? FuzzHome() + "/" + name : name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void FuzzFail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

uint8_t TFuzzInput::Byte() { return Pos < Size ? Data[Pos++] : 0; }

int32_t TFuzzInput::Int32() {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
  int32_t r;
  std::memcpy(&r, &v, 4);
  return r;
}

float TFuzzInput::Float32() {
  const int32_t bits = Int32();
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
