// The server back end in process: XServerAudio runs its main loop on the
// calling thread while a scenario thread plays the plug-in's part on a
// second mapping of the same segment, for the engine the test gives.
#pragma once

#include <cstdint>
#include <functional>

#include "audio/ServerUnit.h"

// Waits up to ms milliseconds (1 ms steps) until cond holds.
bool WaitUntil(const std::function<bool()>& cond, int ms = 3000);

class TServerRig {
 public:
  // Resets the audio state, makes engine the process's engine and maps a
  // fresh segment of a key of this process as the client.
  explicit TServerRig(XServerEngine& engine);
  ~TServerRig();
  TServerRig(const TServerRig&) = delete;
  TServerRig& operator=(const TServerRig&) = delete;

  bool Mapped() const { return Client != nullptr; }
  // Runs the server's main loop with fn as the plug-in (once the server
  // announced itself); fn's end stops it.  False when the back end could
  // not run.
  bool Serve(const std::function<void(XInterprocess&)>& fn);
  // One exchange: a release, then the wait for the block.
  static bool Exchange(XInterprocess& b);
  // Posts a command once the slot is free (with the wake signal unless
  // told otherwise) and waits up to ms for it to be done.
  static bool Command(XInterprocess& b, int32_t code, bool signal = true, int ms = 3000);

  PXInterprocess Client = nullptr;
  int32_t Key = 0;
};
