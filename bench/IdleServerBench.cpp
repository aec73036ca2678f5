// Idle server: the processor share of the engine server that the plug-in
// library starts (out/<arch>/Morlix<bits>.so starting Morlix<bits>
// -Server) while its host asks for nothing: first with the last block not
// taken (a stopped transport), then with the plug-in suspended.  Prints
// the share of one core in each phase (user and system time of all the
// server's threads, from /proc); judges nothing.
//
// Run from the build tree: IdleServerBench [out folder [seconds]]
#include <dirent.h>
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugin/VstTypes.h"

namespace {

using TClock = std::chrono::steady_clock;
constexpr int32_t kFrames = 256;

VstIntPtr HostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

// The fields of /proc/<pid>/stat after the command name (which may hold
// spaces), or empty.
std::vector<std::string> StatFields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 2));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// Processor seconds (user and system) of a process so far; -1 when gone.
double CpuSeconds(pid_t pid) {
  const std::vector<std::string> f = StatFields(pid);
  if (f.size() < 13) return -1;  // fields 3.. : utime is field 14, stime 15
  return static_cast<double>(std::atoll(f[11].c_str()) + std::atoll(f[12].c_str())) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The first child of this process (the server the library started), or 0.
pid_t ChildProcess() {
  DIR* dir = opendir("/proc");
  if (!dir) return 0;
  pid_t found = 0;
  while (dirent* e = readdir(dir)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    const std::vector<std::string> f = StatFields(pid);
    if (f.size() > 1 && std::atoi(f[1].c_str()) == getpid()) {
      found = pid;
      break;
    }
  }
  closedir(dir);
  return found;
}

void Note(AEffect* e, uint8_t status, uint8_t note, uint8_t velocity) {
  VstMidiEvent m{};
  m.type = kVstMidiType;
  m.byteSize = sizeof(VstMidiEvent);
  m.midiData[0] = static_cast<char>(status);
  m.midiData[1] = static_cast<char>(note);
  m.midiData[2] = static_cast<char>(velocity);
  VstEventList<1> list;
  list.numEvents = 1;
  list.events[0] = reinterpret_cast<VstEvent*>(&m);
  e->dispatcher(e, effProcessEvents, 0, 0, list.List(), 0);
}

// The share of one core that pid used over the given seconds.
double Share(pid_t pid, double seconds) {
  const double before = CpuSeconds(pid);
  const auto t0 = TClock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double after = CpuSeconds(pid);
  const double wall = std::chrono::duration<double>(TClock::now() - t0).count();
  return before < 0 || after < 0 ? -1 : (after - before) / wall;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string bits = sizeof(void*) == 8 ? "64" : "32";
  const std::string out = argc > 1 ? argv[1] : (std::getenv("MORLIX_OUT_DIR") ? std::getenv("MORLIX_OUT_DIR") : ".");
  const double seconds = argc > 2 ? std::clamp(std::atof(argv[2]), 0.5, 600.0) : 4.0;
  const std::string library = out + "/Morlix" + bits + ".so";
  const std::string home =
      std::filesystem::temp_directory_path().string() + "/morlix-idle-bench-" + std::to_string(getpid());
  std::filesystem::create_directories(home + "/Morlix");
  const int32_t key = 0x4B000000 + (static_cast<int32_t>(getpid()) & 0xFFFFF) * 16;
  std::ofstream(home + "/Morlix/Morlix.ini", std::ios::binary)
      << "[Server]\r\nKey=" << key << "\r\nWait=10\r\n[Audio]\r\nWarmUp=50\r\n";
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  unsetenv("DISPLAY");

  int status = 1;
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto entry = handle ? reinterpret_cast<AEffect* (*)(TAudioMasterCallback)>(dlsym(handle, "VSTPluginMain")) : nullptr;
  AEffect* e = entry ? entry(HostCallback) : nullptr;
  if (!e) {
    std::fprintf(stderr, "cannot load %s\n", library.c_str());
  } else {
    e->dispatcher(e, effOpen, 0, 0, nullptr, 0);
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    e->dispatcher(e, effSetBlockSize, 0, kFrames, nullptr, 0);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0);
    std::vector<float> left(kFrames), right(kFrames);
    float* outputs[2] = {left.data(), right.data()};
    Note(e, 0x90, 69, 100);
    // Warmed up once the note sounds in a few hundred blocks in a row.
    int sounding = 0;
    for (const auto until = TClock::now() + std::chrono::seconds(20); TClock::now() < until && sounding < 500;) {
      e->processReplacing(e, nullptr, outputs, kFrames);
      sounding = left[kFrames / 2] != 0.0f ? sounding + 1 : 0;
    }
    const pid_t server = ChildProcess();
    if (sounding < 500 || server == 0) {
      std::fprintf(stderr, "the server did not start or does not sound\n");
    } else {
      std::printf("idle engine server (pid %d), %.1f s a phase\n", static_cast<int>(server), seconds);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::printf("  block not taken: %6.2f%% of a core\n", 100.0 * Share(server, seconds));
      e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::printf("  suspended:       %6.2f%% of a core\n", 100.0 * Share(server, seconds));
      status = 0;
    }
    e->dispatcher(e, effClose, 0, 0, nullptr, 0);
  }
  const int id = shmget(key, 0, 0);
  if (id != -1) shmctl(id, IPC_RMID, nullptr);
  std::filesystem::remove_all(home);
  return status;
}
