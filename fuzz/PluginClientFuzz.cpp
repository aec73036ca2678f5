// The plug-in's client side of the shared block: a plug-in object that
// has started and is serving a (stand-in) server is driven with host calls
// made from the input (event lists of any length, blocks of any size,
// chunks, rates, block sizes) while the block's server words (Ready,
// Changed, ChunkSize, the rendered frames) are written from the input too.
// No fault; what reaches the host is the server's frames or silence, never
// frames the server did not render (the stand-in tags each frame it
// renders with its block and position; the client may hand them out in
// later calls, from its queue); a chunk handed out is, within the block's
// chunk area, the one the client handed out or the host set last, or one
// the stand-in wrote into the block since (a fetch that did not take, an
// answer come too late, or a lost server leave the kept chunk in place);
// only rates the engine renders are sent.
//
// The stand-in server is a child process that ignores SIGUSR1 and ends
// with this process; a thread of this process plays its part in the block
// (announces it, finishes each command with the result the input gave).
// Like a real server, it is announced only once SIGUSR1 cannot end it:
// the client signals every command, and a shell that has not run its trap
// yet would die of the first one.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "plugin/SynthUnit.h"

namespace {

VstIntPtr Host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

// Whether process pid ignores SIGUSR1 (the SigIgn mask of its status).
bool IgnoresUsr1(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigIgn:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask >> (SIGUSR1 - 1)) & 1u;
  }
  return false;
}

struct TClientRig {
  std::unique_ptr<XInterprocess> Block;
  XSynthesizer* Synth = nullptr;
  std::thread Server;
  // The result of the next GetChunkCommand, set by the input (ChunkLock:
  // the stand-in may still be answering an earlier command).
  int32_t ResultSize = 0;
  uint8_t Result[SharedChunkBytes] = {};
  // The frames each block of ProcessBlock rendered, by its number (the
  // left channel of a rendered frame holds the number, the right one its
  // position + 1).
  std::vector<int32_t> Rendered;
  // What the client may hand out (ChunkLock): the chunk it handed out or
  // the host set last, and every chunk the stand-in wrote since.
  std::mutex ChunkLock;
  std::vector<std::vector<uint8_t>> Chunks;
  void NoteChunk(const uint8_t* bytes, int32_t size) {
    if (size > 0 && size <= SharedChunkBytes) Chunks.emplace_back(bytes, bytes + size);
  }

  TClientRig() : Block(std::make_unique<XInterprocess>()) {
    std::memset(Block.get(), 0, sizeof(XInterprocess));
    const std::string home = FuzzHome();
    const int32_t key = 0x6D000000 + (getpid() & 0xFFFFF);
    IniPath = WriteFuzzFile("PluginClient.ini", "[Server]\r\nKey=" + std::to_string(key) +
                                                     "\r\nWait=5\r\n[Audio]\r\nSleep=1\r\n");
    const std::string server = WriteFuzzFile(
        "FuzzServer", "#!/bin/sh\ntrap '' USR1\nwhile kill -0 $PPID 2>/dev/null; do sleep 1; done\n");
    chmod(server.c_str(), 0755);
    ModulePath = server + ".so";
    Synth = new XSynthesizer(Host);
    // Our own block replaces the segment the object attached.
    if (Synth->Block) {
      const int32_t attached = Synth->Key;
      CloseSharedMemory(Synth->Block);
      const int id = shmget(attached, 0, 0);
      if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    }
    Synth->Block = Block.get();
    Server = std::thread([this] { Serve(); });
    Server.detach();
    Synth->Open();
    Synth->Resume();
    FuzzCheck(Synth->ServerPid() > 0, "stand-in server not announced");
    Synth->Polls = 1;
    Synth->PollSleep = timespec{0, 1000};
  }

  void Serve() {
    XInterprocess& b = *Block;
    for (;;) {
      const pid_t pid = Synth ? Synth->ServerProcess.Pid() : 0;
      if (pid > 0 && ReadServerPid(b) != pid && IgnoresUsr1(pid)) AnnounceServer(b, pid);
      if (CommandPending(b)) {
        if (ReadCommand(b) == GetChunkCommand) {
          std::lock_guard<std::mutex> lock(ChunkLock);
          StoreRelaxed(b.ChunkSize, ResultSize);
          std::memcpy(b.Chunk, Result, sizeof Result);
          NoteChunk(b.Chunk, ClampChunkSize(ResultSize));
        }
        FinishCommand(b);
      }
      usleep(20);
    }
  }
};

TClientRig& Rig() {
  static TClientRig* rig = new TClientRig();  // lives as long as the process
  return *rig;
}

void SendEvents(XSynthesizer& synth, TFuzzInput& in) {
  const int32_t count = in.Byte() % 48;
  std::vector<VstMidiEvent> midi(static_cast<std::size_t>(count));
  std::vector<char> storage(sizeof(VstEvents) + sizeof(VstEvent*) * static_cast<std::size_t>(count));
  auto* list = reinterpret_cast<VstEvents*>(storage.data());
  list->numEvents = count;
  for (int32_t i = 0; i < count; ++i) {
    VstMidiEvent& m = midi[static_cast<std::size_t>(i)];
    m.type = (in.Byte() & 7) == 0 ? in.Int32() : kVstMidiType;
    m.byteSize = sizeof(VstMidiEvent);
    m.deltaFrames = in.Int32();
    for (int k = 0; k < 4; ++k) m.midiData[k] = static_cast<char>(in.Byte());
    list->events[i] = (in.Byte() & 15) == 0 ? nullptr : reinterpret_cast<VstEvent*>(&m);
  }
  synth.ProcessEvents(list);
}

void ProcessBlock(TClientRig& rig, TFuzzInput& in) {
  XInterprocess& b = *rig.Block;
  const int32_t frames = in.Int32() % 4097;
  StoreRelaxed(b.BlockSize, in.Int32());
  b.Changed = in.Byte() & 1;
  const int32_t rendered = ClampFrames(in.Int32());
  // Block numbers stay exact in a float up to 2^24.
  if (rig.Rendered.size() >= (1u << 24) - 1) rig.Rendered.clear();
  const auto serial = static_cast<float>(rig.Rendered.size() + 1);
  rig.Rendered.push_back(rendered);
  for (int c = 0; c < 2; ++c)
    for (int32_t i = 0; i < SharedMaxFrames; ++i) b.Outputs[c][i] = 0.0f;
  for (int32_t i = 0; i < rendered && in.Left() >= 4; i += 1 + in.Byte() % 64) {
    (void)in.Float32();
    b.Outputs[0][i] = serial;
    b.Outputs[1][i] = static_cast<float>(i + 1);
  }
  StoreRelease(b.Ready, int32_t{in.Byte() & 1});
  const std::size_t n = frames > 0 ? static_cast<std::size_t>(frames) : 0;
  std::vector<float> left(n, 1.0f), right(n, 1.0f);
  float* outputs[2] = {left.data(), right.data()};
  rig.Synth->ProcessReplacing(nullptr, outputs, frames);
  for (std::size_t i = 0; i < n; ++i) {
    const float l = left[i], r = right[i];
    if (l == 0.0f && r == 0.0f) continue;
    const bool tagged = std::isfinite(l) && std::isfinite(r) && l == std::floor(l) && r == std::floor(r) &&
                        l >= 1.0f && l <= static_cast<float>(rig.Rendered.size()) && r >= 1.0f &&
                        r <= static_cast<float>(SharedMaxFrames);
    const bool ok = tagged && static_cast<int32_t>(r) <= rig.Rendered[static_cast<std::size_t>(l) - 1];
    FuzzCheck(ok, "host got frames the server did not render");
  }
}

void TakeChunk(TClientRig& rig, TFuzzInput& in) {
  {
    std::lock_guard<std::mutex> lock(rig.ChunkLock);
    rig.ResultSize = in.Int32();
    const std::size_t bytes = std::min<std::size_t>(in.Byte() * 8u, in.Left());
    std::memcpy(rig.Result, in.Here(), bytes);
    in.Skip(bytes);
  }
  void* data = nullptr;
  const int32_t size = rig.Synth->GetChunk(&data, false);
  FuzzCheck(size >= 0 && size <= SharedChunkBytes, "chunk size beyond the chunk area");
  std::lock_guard<std::mutex> lock(rig.ChunkLock);
  if (size == 0) {
    // Nothing kept: no chunk written so far can be handed out later.
    rig.Chunks.clear();
    return;
  }
  FuzzCheck(data != nullptr, "a chunk size without data");
  const auto* given = static_cast<const uint8_t*>(data);
  const bool known = std::any_of(rig.Chunks.begin(), rig.Chunks.end(), [&](const std::vector<uint8_t>& c) {
    return c.size() == static_cast<std::size_t>(size) && std::equal(c.begin(), c.end(), given);
  });
  FuzzCheck(known, "chunk handed out that neither the server gave nor the host set");
  // What was handed out is the kept chunk now.
  rig.Chunks.assign(1, std::vector<uint8_t>(given, given + size));
}

void GiveChunk(TClientRig& rig, TFuzzInput& in) {
  const int32_t size = in.Int32() % 6000;
  std::vector<uint8_t> chunk(size > 0 ? static_cast<std::size_t>(size) : 1, 0);
  const std::size_t bytes = std::min<std::size_t>(chunk.size(), in.Left());
  std::memcpy(chunk.data(), in.Here(), bytes);
  in.Skip(bytes);
  if (size > 0 && size <= SharedChunkBytes) {
    // The client keeps it whether or not a server takes it.
    std::lock_guard<std::mutex> lock(rig.ChunkLock);
    rig.Chunks.clear();
    rig.NoteChunk(chunk.data(), size);
  }
  rig.Synth->SetChunk(chunk.data(), size, false);
  FuzzCheck(ReadChunkSize(*rig.Block) <= SharedChunkBytes, "chunk argument beyond the chunk area");
}

void SetRate(TClientRig& rig, TFuzzInput& in) {
  StoreRelaxed(rig.Block->SampleRate, 44100.0f);
  const float rate = in.Float32();
  rig.Synth->SetSampleRate(rate);
  const float sent = LoadRelaxed(rig.Block->SampleRate);
  FuzzCheck(sent == 44100.0f || IsEngineSampleRate(sent), "a rate the engine cannot render was sent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TClientRig& rig = Rig();
  TFuzzInput in(data, size);
  for (int op = 0; op < 16 && in.Left() > 0; ++op) {
    switch (in.Byte() % 6) {
      case 0: SendEvents(*rig.Synth, in); break;
      case 1: ProcessBlock(rig, in); break;
      case 2: TakeChunk(rig, in); break;
      case 3: GiveChunk(rig, in); break;
      case 4: SetRate(rig, in); break;
      default: rig.Synth->SetBlockSize(in.Int32()); break;
    }
  }
  return 0;
}
