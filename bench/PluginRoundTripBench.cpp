// Plug-in round trip: the cost per block of rendering through the plug-in
// library and its engine server (out/<arch>/Morlix<bits>.so starting
// Morlix<bits> -Server) against rendering the same notes in process
// through the embedding functions, at blocks of 64, 256 and 1024 frames.
// Prints microseconds per block and the ratio; judges nothing.
//
// Run from the build tree: PluginRoundTripBench [out folder]
#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/MorlixEmbed.h"
#include "plugin/VstTypes.h"

namespace {

using TClock = std::chrono::steady_clock;
constexpr int kBlocksTimed = 2000;
constexpr float kRate = 48000.0f;

VstIntPtr HostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

void NotesOn(AEffect* e) {
  for (uint8_t note : {57, 60, 64, 69}) {
    VstMidiEvent m{};
    m.type = kVstMidiType;
    m.byteSize = sizeof(VstMidiEvent);
    m.midiData[0] = 0x90;
    m.midiData[1] = note;
    m.midiData[2] = 100;
    VstEventList<1> list;
    list.numEvents = 1;
    list.events[0] = reinterpret_cast<VstEvent*>(&m);
    e->dispatcher(e, effProcessEvents, 0, 0, list.List(), 0);
  }
}

// Microseconds per processReplacing call through the server.
double ThroughServer(const std::string& library, int32_t frames, int32_t key) {
  void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "%s\n", dlerror());
    return -1;
  }
  auto entry = reinterpret_cast<AEffect* (*)(TAudioMasterCallback)>(dlsym(lib, "VSTPluginMain"));
  AEffect* e = entry ? entry(HostCallback) : nullptr;
  if (!e) return -1;
  e->dispatcher(e, effOpen, 0, 0, nullptr, 0);
  e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, kRate);
  e->dispatcher(e, effSetBlockSize, 0, frames, nullptr, 0);
  e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0);
  std::vector<float> left(static_cast<size_t>(frames)), right(left.size());
  float* outputs[2] = {left.data(), right.data()};
  // Warm-up: until the server's output arrives, then a little longer.
  NotesOn(e);
  const auto until = TClock::now() + std::chrono::seconds(20);
  int sounding = 0;
  while (TClock::now() < until && sounding < 200) {
    e->processReplacing(e, nullptr, outputs, frames);
    if (left[static_cast<size_t>(frames) / 2] != 0.0f) ++sounding;
  }
  const auto t0 = TClock::now();
  for (int i = 0; i < kBlocksTimed; ++i) e->processReplacing(e, nullptr, outputs, frames);
  const double us = std::chrono::duration<double, std::micro>(TClock::now() - t0).count() / kBlocksTimed;
  e->dispatcher(e, effClose, 0, 0, nullptr, 0);
  const int id = shmget(key, 0, 0);
  if (id != -1) shmctl(id, IPC_RMID, nullptr);
  return sounding >= 200 ? us : -1;
}

// Microseconds per block rendered in process.
double InProcess(int32_t frames) {
  TMorlixHandle h = EmbedCreate("PluginRoundTripBench");
  if (!h) return -1;
  EmbedSetSampleRate(h, kRate);
  EmbedSetBlockSize(h, frames);
  for (int32_t note : {57, 60, 64, 69}) EmbedNoteOn(h, 0, note, 100);
  std::vector<float> left(static_cast<size_t>(frames)), right(left.size());
  float* outputs[2] = {left.data(), right.data()};
  for (int i = 0; i < 100; ++i) EmbedProcess(h, nullptr, outputs, frames);
  const auto t0 = TClock::now();
  for (int i = 0; i < kBlocksTimed; ++i) EmbedProcess(h, nullptr, outputs, frames);
  const double us = std::chrono::duration<double, std::micro>(TClock::now() - t0).count() / kBlocksTimed;
  EmbedDestroy(h);
  return us;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string bits = sizeof(void*) == 8 ? "64" : "32";
  const std::string out = argc > 1 ? argv[1] : (std::getenv("MORLIX_OUT_DIR") ? std::getenv("MORLIX_OUT_DIR") : ".");
  const std::string library = out + "/Morlix" + bits + ".so";
  // A private configuration: a short warm-up and a key of this run's own.
  const std::string home = std::filesystem::temp_directory_path().string() + "/morlix-bench-" + std::to_string(getpid());
  std::filesystem::create_directories(home + "/Morlix");
  const int32_t key = 0x4A000000 + (static_cast<int32_t>(getpid()) & 0xFFFFF) * 16;
  std::ofstream(home + "/Morlix/Morlix.ini", std::ios::binary)
      << "[Server]\r\nKey=" << key << "\r\nWait=10\r\n[Audio]\r\nWarmUp=50\r\n";
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  unsetenv("DISPLAY");

  std::printf("plug-in round trip at %.0f Hz, 4 held notes, %d blocks each\n", kRate, kBlocksTimed);
  std::printf("%8s %16s %16s %8s\n", "frames", "server us/block", "in-proc us/block", "ratio");
  int32_t n = 0;
  for (int32_t frames : {64, 256, 1024}) {
    const double server = ThroughServer(library, frames, key + n++);
    const double local = InProcess(frames);
    if (server < 0)
      std::printf("%8d %16s %16.1f %8s\n", frames, "no server", local, "-");
    else
      std::printf("%8d %16.1f %16.1f %8.2f\n", frames, server, local, server / local);
  }
  std::filesystem::remove_all(home);
  return 0;
}
