// Plug-in round trip: the cost per block of rendering through the plug-in
// library and its engine server (out/<arch>/Morlix<bits>.so starting
// Morlix<bits> -Server) against rendering the same notes in process
// through the embedding functions, at blocks of 32, 64, 256 and 1024 frames.
// Prints microseconds per block, the ratio and the bridge's target (1.5
// times the in-process block plus 20 microseconds); judges nothing.
//
// Run from the build tree: PluginRoundTripBench [out folder [frames ...]]
// (frames: the block sizes to measure, default 32 64 256 1024).
#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "embed/MorlixEmbed.h"
#include "plugin/VstTypes.h"

namespace {

using TClock = std::chrono::steady_clock;
// Batches of both kinds alternate, so that a load from other programs on
// the machine meets both alike; the best batch of each kind counts.
constexpr int kBatches = 8;
constexpr int kBlocksPerBatch = 250;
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

// The plug-in library with its server, opened and warmed up.
class TServerRig {
 public:
  TServerRig(const std::string& library, int32_t frames, int32_t key) : FFrames(frames), FKey(key) {
    FLeft.resize(static_cast<size_t>(frames));
    FRight.resize(FLeft.size());
    FLibrary = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!FLibrary) {
      std::fprintf(stderr, "%s\n", dlerror());
      return;
    }
    auto entry = reinterpret_cast<AEffect* (*)(TAudioMasterCallback)>(dlsym(FLibrary, "VSTPluginMain"));
    FEffect = entry ? entry(HostCallback) : nullptr;
    if (!FEffect) return;
    FEffect->dispatcher(FEffect, effOpen, 0, 0, nullptr, 0);
    FEffect->dispatcher(FEffect, effSetSampleRate, 0, 0, nullptr, kRate);
    FEffect->dispatcher(FEffect, effSetBlockSize, 0, frames, nullptr, 0);
    FEffect->dispatcher(FEffect, effMainsChanged, 0, 1, nullptr, 0);
    // Warm-up: until the server's output arrives, then a little longer.
    NotesOn(FEffect);
    const auto until = TClock::now() + std::chrono::seconds(20);
    int sounding = 0;
    while (TClock::now() < until && sounding < 200) {
      Block();
      if (FLeft[static_cast<size_t>(frames) / 2] != 0.0f) ++sounding;
    }
    FSounding = sounding >= 200;
  }
  ~TServerRig() {
    if (FEffect) FEffect->dispatcher(FEffect, effClose, 0, 0, nullptr, 0);
    const int id = shmget(FKey, 0, 0);
    if (id != -1) shmctl(id, IPC_RMID, nullptr);
  }
  bool Usable() const { return FSounding; }
  void Block() {
    float* outputs[2] = {FLeft.data(), FRight.data()};
    FEffect->processReplacing(FEffect, nullptr, outputs, FFrames);
  }

 private:
  int32_t FFrames;
  int32_t FKey;
  void* FLibrary = nullptr;
  AEffect* FEffect = nullptr;
  bool FSounding = false;
  std::vector<float> FLeft, FRight;
};

// The same notes rendered in process through the embedding functions.
class TLocalRig {
 public:
  explicit TLocalRig(int32_t frames) : FFrames(frames), FHandle(EmbedCreate("PluginRoundTripBench")) {
    FLeft.resize(static_cast<size_t>(frames));
    FRight.resize(FLeft.size());
    if (!FHandle) return;
    EmbedSetSampleRate(FHandle, kRate);
    EmbedSetBlockSize(FHandle, frames);
    for (int32_t note : {57, 60, 64, 69}) EmbedNoteOn(FHandle, 0, note, 100);
    for (int i = 0; i < 100; ++i) Block();
  }
  ~TLocalRig() {
    if (FHandle) EmbedDestroy(FHandle);
  }
  bool Usable() const { return FHandle != nullptr; }
  void Block() {
    float* outputs[2] = {FLeft.data(), FRight.data()};
    EmbedProcess(FHandle, nullptr, outputs, FFrames);
  }

 private:
  int32_t FFrames;
  TMorlixHandle FHandle;
  std::vector<float> FLeft, FRight;
};

// Microseconds per block over one batch.
template <typename Rig>
double TimeBatch(Rig& rig) {
  const auto t0 = TClock::now();
  for (int i = 0; i < kBlocksPerBatch; ++i) rig.Block();
  return std::chrono::duration<double, std::micro>(TClock::now() - t0).count() / kBlocksPerBatch;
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

  std::printf("plug-in round trip at %.0f Hz, 4 held notes, best of %d batches of %d blocks\n", kRate, kBatches,
              kBlocksPerBatch);
  std::printf("%8s %16s %16s %8s %16s\n", "frames", "server us/block", "in-proc us/block", "ratio",
              "1.5 x in-proc+20");
  std::vector<int32_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::clamp(std::atoi(argv[i]), 1, 8192));
  if (sizes.empty()) sizes = {32, 64, 256, 1024};
  int32_t n = 0;
  for (int32_t frames : sizes) {
    TServerRig server(library, frames, key + n++);
    TLocalRig local(frames);
    double serverUs = 1e30, localUs = 1e30;
    for (int batch = 0; batch < kBatches && server.Usable() && local.Usable(); ++batch) {
      serverUs = std::min(serverUs, TimeBatch(server));
      localUs = std::min(localUs, TimeBatch(local));
    }
    if (!server.Usable() || !local.Usable())
      std::printf("%8d %16s\n", frames, server.Usable() ? "no engine" : "no server");
    else
      std::printf("%8d %16.1f %16.1f %8.2f %16.1f\n", frames, serverUs, localUs, serverUs / localUs,
                  1.5 * localUs + 20.0);
  }
  std::filesystem::remove_all(home);
  return 0;
}
