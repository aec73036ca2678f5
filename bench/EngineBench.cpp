// The engine benchmark: 16 held voices of a heavy patch (all four layers
// through four filters, LFOs, envelopes and the delay running), headless,
// through the embedding functions alone.  For 44.1, 48 and 96 kHz, with
// oversampling on and off and blocks of 64, 256 and 1024 frames it prints
// nanoseconds per voice-frame, the real-time factor, and the fraction of
// one core that 16 voices take.  Judges nothing.
//   engine_bench [seconds of audio per case, default 4]
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/CommonUnit.h"
#include "engine/MorlixEmbed.h"

namespace {

constexpr int Voices = 16;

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

struct TResult {
  double NsPerVoiceFrame;
  double RealTimeFactor;
};

TResult Measure(TMorlixHandle handle, float rate, int block, double seconds) {
  std::vector<float> left(block), right(block);
  float* outputs[2] = {left.data(), right.data()};
  EmbedSetBlockSize(handle, block);
  for (int v = 0; v < Voices; ++v) EmbedNoteOn(handle, 0, 40 + 2 * v, 100);
  const int warmUp = static_cast<int>(rate * 0.5f) / block + 1;
  for (int b = 0; b < warmUp; ++b) EmbedProcess(handle, nullptr, outputs, block);
  const int blocks = static_cast<int>(rate * seconds) / block + 1;
  const auto start = std::chrono::steady_clock::now();
  for (int b = 0; b < blocks; ++b) EmbedProcess(handle, nullptr, outputs, block);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EmbedMidi(handle, 0xB0, 123, 0);
  const double frames = static_cast<double>(blocks) * block;
  return {elapsed * 1e9 / (frames * Voices), (frames / rate) / elapsed};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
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
  const std::string patches[2] = {WriteHeavyPatch(handle, folder, false), WriteHeavyPatch(handle, folder, true)};
  std::printf("engine_bench: %d held voices, %.1f s of audio per case, %d-bit\n", Voices, seconds,
              static_cast<int>(sizeof(void*) * 8));
  std::printf("%8s %10s %6s %16s %10s %12s\n", "rate", "oversample", "block", "ns/voice-frame", "realtime",
              "core (16 v)");
  double core48[2] = {0.0, 0.0};
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    for (int oversample = 0; oversample <= 1; ++oversample) {
      for (int block : {64, 256, 1024}) {
        EmbedSetSampleRate(handle, rate);
        LoadPatch(handle, patches[oversample]);
        const TResult r = Measure(handle, rate, block, seconds);
        const double core = 1.0 / r.RealTimeFactor;
        if (rate == 48000.0f && block == 256) core48[oversample] = core;
        std::printf("%8.0f %10s %6d %16.1f %10.1f %11.2f%%\n", rate, oversample ? "on" : "off", block,
                    r.NsPerVoiceFrame, r.RealTimeFactor, core * 100.0);
      }
    }
  }
  std::printf("16 voices at 48 kHz, blocks of 256: %.2f%% of one core (oversampling off), %.2f%% (on)\n",
              core48[0] * 100.0, core48[1] * 100.0);
  EmbedClose(handle);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
