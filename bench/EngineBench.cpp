// The engine benchmark, headless, through the embedding functions.  Judges
// nothing; prints figures.
//
// Part 1, the peer comparison: every shipped patch with 16 held notes
// (48..63) at 48 kHz in blocks of 256 frames, against amsynth's VST 2
// plug-in (amsynth_vst.so, loaded in process through the small VST 2 host
// below) playing the same notes.  Engine and peer rounds alternate, so both
// see the same machine load; per patch it prints the engine's and the
// peer's fraction of one core and their ratio, for the SSE voice path and
// the fast ones (AVX2, AVX-512) side by side.
//
// Part 2, the heavy patch (all four layers through four filters, LFOs,
// envelopes and the delay running) with 16 held voices at 44.1, 48 and
// 96 kHz, oversampling on and off, blocks of 64, 256 and 1024 frames:
// nanoseconds per voice-frame, real-time factor and the fraction of one
// core, on every voice path of the CPU.
//
//   engine_bench [seconds of audio per round, default 1] [rounds, default 6]
//                [peer plug-in, default /usr/lib/vst/amsynth_vst.so]
//   (ENGINE_BENCH_PEER_ONLY set in the environment: part 1 only)
//   engine_bench --profile PATCH [seconds, default 20] [sse|avx2|avx512]
//                renders only the shipped patch PATCH (its name without
//                ".nv") with 16 held notes, for a profiler
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/CommonUnit.h"
#include "embed/MorlixEmbed.h"
#include "engine/VoiceFast.h"
#include "plugin/VstTypes.h"

namespace {

constexpr int Voices = 16;
constexpr int FirstNote = 48;
constexpr float PeerRate = 48000.0f;
constexpr int PeerBlock = 256;

// The calling thread's CPU time in seconds: on a shared machine the time
// the thread was not running does not count against either side.
double Now() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

const char* PathName(TVoicePath path) {
  return path == TVoicePath::Wide ? "avx512" : path == TVoicePath::Fast ? "avx2" : "sse";
}

// ---------------------------------------------------------------- the peer

// A minimal VST 2 host for one instrument: the host callback answers the
// version, the rate and the block size; MIDI goes through effProcessEvents.
class TPeerPlugin {
 public:
  explicit TPeerPlugin(const std::string& file) {
    Library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Library) return;
    auto entry = reinterpret_cast<TMainProc>(dlsym(Library, "VSTPluginMain"));
    if (!entry) entry = reinterpret_cast<TMainProc>(dlsym(Library, "main"));
    if (!entry) return;
    Effect = entry(&HostCallback);
    if (!Effect || Effect->magic != kEffectMagic) {
      Effect = nullptr;
      return;
    }
    Dispatch(effOpen, 0, 0, nullptr, 0.0f);
    Dispatch(effSetSampleRate, 0, 0, nullptr, PeerRate);
    Dispatch(effSetBlockSize, 0, PeerBlock, nullptr, 0.0f);
    Dispatch(effMainsChanged, 0, 1, nullptr, 0.0f);
    Left.resize(PeerBlock);
    Right.resize(PeerBlock);
    const int outputs = std::max(2, Effect->numOutputs);
    Extra.assign(static_cast<size_t>(outputs), std::vector<float>(PeerBlock));
    for (int c = 0; c < outputs; ++c) Outputs.push_back(Extra[static_cast<size_t>(c)].data());
    Inputs.assign(static_cast<size_t>(std::max(1, Effect->numInputs)), Extra[0].data());
  }
  ~TPeerPlugin() {
    if (Effect) {
      Dispatch(effMainsChanged, 0, 0, nullptr, 0.0f);
      Dispatch(effClose, 0, 0, nullptr, 0.0f);
    }
    // The library stays loaded: some plug-ins leave threads or atexit
    // handlers behind.
  }
  TPeerPlugin(const TPeerPlugin&) = delete;
  TPeerPlugin& operator=(const TPeerPlugin&) = delete;

  bool Ready() const { return Effect != nullptr && Effect->processReplacing != nullptr; }

  // Note-ons of keys first .. first + count - 1 in one event list, which
  // stays alive until the next block has been processed (plug-ins may read
  // the list only then).
  void NotesOn(int first, int count, uint8_t velocity) {
    Events.assign(static_cast<size_t>(count), VstMidiEvent{});
    EventList.assign(sizeof(VstEvents) + sizeof(VstEvent*) * static_cast<size_t>(count), 0);
    auto* list = reinterpret_cast<VstEvents*>(EventList.data());
    list->numEvents = count;
    for (int k = 0; k < count; ++k) {
      VstMidiEvent& event = Events[static_cast<size_t>(k)];
      event.type = kVstMidiType;
      event.byteSize = sizeof(VstMidiEvent);
      event.midiData[0] = 0x90;
      event.midiData[1] = static_cast<uint8_t>(first + k);
      event.midiData[2] = velocity;
      list->events[k] = reinterpret_cast<VstEvent*>(&event);
    }
    Dispatch(effProcessEvents, 0, 0, list, 0.0f);
  }

  void Block() { Effect->processReplacing(Effect, Inputs.data(), Outputs.data(), PeerBlock); }
  // Peak of the last block's first two outputs: shows that the peer sounds.
  float Peak() const {
    float peak = 0.0f;
    for (size_t c = 0; c < 2 && c < Extra.size(); ++c)
      for (float x : Extra[c]) peak = std::max(peak, std::fabs(x));
    return peak;
  }

 private:
  VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    return Effect->dispatcher(Effect, opcode, index, value, ptr, opt);
  }

  static VstIntPtr HostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    switch (opcode) {
      case audioMasterVersion:
        return kVstVersion;
      case audioMasterGetSampleRate:
        return static_cast<VstIntPtr>(PeerRate);
      case audioMasterGetBlockSize:
        return PeerBlock;
      case audioMasterGetProductString:
      case audioMasterGetVendorString:
        if (ptr) std::strcpy(static_cast<char*>(ptr), "engine_bench");
        return ptr ? 1 : 0;
      default:
        return 0;
    }
  }

  void* Library = nullptr;
  AEffect* Effect = nullptr;
  std::vector<float> Left, Right;
  std::vector<std::vector<float>> Extra;
  std::vector<float*> Outputs, Inputs;
  std::vector<VstMidiEvent> Events;
  std::vector<uint8_t> EventList;
};

// ---------------------------------------------------------------- the engine

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The default patch with every filter sounding, an echo, and the chosen
// oversampling.
std::string WriteHeavyPatch(TMorlixHandle handle, const std::string& folder, bool oversample) {
  const std::string file = folder + (oversample ? "/HeavyOversampled.nv" : "/Heavy.nv");
  EmbedSavePatch(handle, 1, file.c_str());
  std::string text;
  if (!ReadFileText(file, text)) return file;
  text = Replace(text, "FilterLevel=0\r\n", "FilterLevel=0.5\r\n");
  text = Replace(text, "FilterLevel=1\r\n", "FilterLevel=0.5\r\n");
  text = Replace(text, "FilterReso=0\r\n", "FilterReso=0.3\r\n");
  text = Replace(text, "DelayWet=0\r\n", "DelayWet=0.3\r\n");
  if (!oversample) text = Replace(text, "[Voice]\r\n", "[Voice]\r\nOversample=0\r\n");
  WriteFileAtomic(file, text);
  return file;
}

void LoadPatch(TMorlixHandle handle, const std::string& file) {
  std::vector<uint8_t> chunk(264, 0);
  const int32_t lastVoice = Voices - 1;
  std::memcpy(chunk.data() + 4, &lastVoice, 4);
  chunk[8] = static_cast<uint8_t>(std::min<size_t>(file.size(), 255));
  std::memcpy(chunk.data() + 9, file.data(), chunk[8]);
  EmbedSetChunk(handle, chunk.data(), 264);
}

class TEngineRun {
 public:
  TEngineRun(TMorlixHandle handle, float rate, int block) : Handle(handle), Block(block), Left(block), Right(block) {
    EmbedSetSampleRate(handle, rate);
    EmbedSetBlockSize(handle, block);
  }
  void Start(const std::string& patch, int firstNote, int step) {
    LoadPatch(Handle, patch);
    for (int v = 0; v < Voices; ++v) EmbedNoteOn(Handle, 0, firstNote + step * v, 100);
  }
  void Blocks(int count) {
    float* outputs[2] = {Left.data(), Right.data()};
    for (int b = 0; b < count; ++b) EmbedProcess(Handle, nullptr, outputs, Block);
  }
  void Stop() { EmbedMidi(Handle, 0xB0, 123, 0); }

 private:
  TMorlixHandle Handle;
  int Block;
  std::vector<float> Left, Right;
};

std::vector<std::string> ShippedPatches(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".nv") == 0) names.push_back(folder + "/" + name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string BaseName(const std::string& file) {
  const size_t slash = file.rfind('/');
  std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  return name.size() > 3 ? name.substr(0, name.size() - 3) : name;
}

// ---------------------------------------------------------------- part 1

// The voice paths this CPU has, the SSE path first.
std::vector<TVoicePath> Paths() {
  std::vector<TVoicePath> paths{TVoicePath::Sse};
  if (FastVoicePathAvailable()) paths.push_back(TVoicePath::Fast);
  if (WideVoicePathAvailable()) paths.push_back(TVoicePath::Wide);
  return paths;
}

struct TPeerFigures {
  double EngineCore = 0.0;  // fraction of one core
  double PeerCore = 0.0;    // the peer in the rounds alternating with it
};

TPeerFigures ComparePatch(TMorlixHandle handle, TPeerPlugin& peer, const std::string& patch, double seconds,
                          int rounds, TVoicePath path) {
  TPeerFigures f;
  const int blocks = static_cast<int>(PeerRate * seconds) / PeerBlock + 1;
  const double audio = static_cast<double>(blocks) * PeerBlock / PeerRate;
  SetVoicePath(path);
  TEngineRun run(handle, PeerRate, PeerBlock);
  run.Start(patch, FirstNote, 1);
  run.Blocks(static_cast<int>(PeerRate * 0.5f) / PeerBlock);
  double engineTime = 0.0, peerTime = 0.0;
  for (int r = 0; r < rounds; ++r) {
    double t = Now();
    run.Blocks(blocks);
    engineTime += Now() - t;
    if (peer.Ready()) {
      t = Now();
      for (int b = 0; b < blocks; ++b) peer.Block();
      peerTime += Now() - t;
    }
  }
  run.Stop();
  f.EngineCore = engineTime / (audio * rounds);
  f.PeerCore = peerTime / (audio * rounds);
  return f;
}

void PeerComparison(TMorlixHandle handle, const std::string& patchFolder, const std::string& peerFile, double seconds,
                    int rounds) {
  TPeerPlugin peer(peerFile);
  std::printf("\nShipped patches, %d held notes (%d..%d), %.0f Hz, blocks of %d, %d alternating rounds of %.1f s\n",
              Voices, FirstNote, FirstNote + Voices - 1, PeerRate, PeerBlock, rounds, seconds);
  if (peer.Ready()) {
    peer.NotesOn(FirstNote, Voices, 100);
    for (int b = 0; b < static_cast<int>(PeerRate * 0.5f) / PeerBlock; ++b) peer.Block();
    std::printf("peer: %s (16 voices, peak %.3f)\n", peerFile.c_str(), peer.Peak());
  } else {
    std::printf("peer: %s could not be loaded; engine figures only\n", peerFile.c_str());
  }
  std::printf("per path: the engine's and the peer's fraction of one core, their ratio, ns per voice-frame\n");
  std::printf("%-16s", "patch");
  for (TVoicePath path : Paths()) std::printf("   %-6s %7s %7s %6s %7s", PathName(path), "core", "peer", "ratio", "ns");
  std::printf("\n");
  for (const std::string& patch : ShippedPatches(patchFolder)) {
    std::printf("%-16s", BaseName(patch).c_str());
    for (TVoicePath path : Paths()) {
      const TPeerFigures f = ComparePatch(handle, peer, patch, seconds, rounds, path);
      std::printf("   %-6s %6.2f%%", "", f.EngineCore * 100.0);
      if (peer.Ready())
        std::printf(" %6.2f%% %6.2f", f.PeerCore * 100.0, f.EngineCore / f.PeerCore);
      else
        std::printf(" %7s %6s", "-", "-");
      std::printf(" %7.1f", f.EngineCore * 1e9 / (PeerRate * Voices));
      std::fflush(stdout);
    }
    std::printf("\n");
  }
}

// ---------------------------------------------------------------- part 2

double MeasureCore(TMorlixHandle handle, const std::string& patch, float rate, int block, double seconds) {
  TEngineRun run(handle, rate, block);
  run.Start(patch, 40, 2);
  run.Blocks(static_cast<int>(rate * 0.5f) / block + 1);
  const int blocks = static_cast<int>(rate * seconds) / block + 1;
  const double start = Now();
  run.Blocks(blocks);
  const double elapsed = Now() - start;
  run.Stop();
  return elapsed / (static_cast<double>(blocks) * block / rate);
}

void HeavyPatchTable(TMorlixHandle handle, const std::string& folder, double seconds) {
  const std::string patches[2] = {WriteHeavyPatch(handle, folder, false), WriteHeavyPatch(handle, folder, true)};
  std::printf("\nHeavy patch, %d held voices, %.1f s of audio per case\n", Voices, seconds);
  std::printf("%8s %10s %6s", "rate", "oversample", "block");
  for (size_t p = 0; p < Paths().size(); ++p) std::printf("   %8s %14s %9s %9s", "path", "ns/voice-frame", "realtime", "core");
  std::printf("\n");
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    for (int oversample = 0; oversample <= 1; ++oversample) {
      for (int block : {64, 256, 1024}) {
        std::printf("%8.0f %10s %6d", rate, oversample ? "on" : "off", block);
        for (TVoicePath path : Paths()) {
          SetVoicePath(path);
          const double core = MeasureCore(handle, patches[oversample], rate, block, seconds);
          std::printf("   %8s %14.1f %9.1f %8.2f%%", PathName(path), core * 1e9 / (rate * Voices), 1.0 / core,
                      core * 100.0);
        }
        std::printf("\n");
      }
    }
  }
}

// The --profile run: one shipped patch on one voice path, nothing else.
void ProfilePatch(TMorlixHandle handle, const std::string& patch, double seconds, TVoicePath path) {
  SetVoicePath(path);
  TEngineRun run(handle, PeerRate, PeerBlock);
  run.Start(patch, FirstNote, 1);
  const int blocks = static_cast<int>(PeerRate * seconds) / PeerBlock + 1;
  const double start = Now();
  run.Blocks(blocks);
  const double core = (Now() - start) / (static_cast<double>(blocks) * PeerBlock / PeerRate);
  run.Stop();
  std::printf("%s, %s path: %.2f%% of one core, %.1f ns/voice-frame\n", BaseName(patch).c_str(), PathName(path),
              core * 100.0, core * 1e9 / (PeerRate * Voices));
}

}  // namespace

int main(int argc, char** argv) {
  const bool profile = argc > 2 && std::strcmp(argv[1], "--profile") == 0;
  if (profile) {
    argv += 1;
    argc -= 1;
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 6;
  const std::string peerFile = argc > 3 ? argv[3] : "/usr/lib/vst/amsynth_vst.so";
  char folderTemplate[] = "/tmp/engine_bench.XXXXXX";
  const char* folder = mkdtemp(folderTemplate);
  if (!folder) return 1;
  setenv("HOME", folder, 1);
  setenv("XDG_CONFIG_HOME", (std::string(folder) + "/config").c_str(), 1);
  TMorlixHandle handle = EmbedCreate("EngineBench");
  if (!handle) {
    std::fprintf(stderr, "engine_bench: the engine could not be created\n");
    return 1;
  }
  std::printf("engine_bench: %d-bit, voice paths of this CPU:", static_cast<int>(sizeof(void*) * 8));
  for (TVoicePath path : Paths()) std::printf(" %s", PathName(path));
  std::printf("\n");
  std::string program(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", program.data(), program.size() - 1);
  program.resize(length > 0 ? static_cast<size_t>(length) : 0);
  const std::string patchFolder = ExtractFilePath(program) + "../../../out/" + (sizeof(void*) == 8 ? "x86_64" : "i386") +
                                  "/MorlixPatches";
  const char* outDir = std::getenv("MORLIX_OUT_DIR");
  const std::string patches = outDir ? std::string(outDir) + "/MorlixPatches" : patchFolder;
  if (profile) {
    const double span = argc > 2 ? std::atof(argv[2]) : 20.0;
    const std::string path = argc > 3 ? argv[3] : "";
    SetVoicePath(path == "sse" ? TVoicePath::Sse : path == "avx2" ? TVoicePath::Fast : TVoicePath::Wide);
    ProfilePatch(handle, patches + "/" + argv[1] + ".nv", span > 0.0 ? span : 20.0, ActiveVoicePath());
  } else {
    PeerComparison(handle, patches, peerFile, seconds, rounds);
    if (!std::getenv("ENGINE_BENCH_PEER_ONLY")) HeavyPatchTable(handle, folder, seconds);
  }
  EmbedClose(handle);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
