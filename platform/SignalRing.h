// Bounded multi-producer queue of (function, data) pairs for signals that
// reach the GUI thread from threads that must not block (the audio
// thread): pushing never locks and never allocates; a full ring refuses
// the signal.  One consumer (the GUI thread) drains it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/Platform.h"

class TGuiSignalRing {
 public:
  static constexpr std::size_t Capacity = 256;  // power of two
  TGuiSignalRing();
  bool Push(TGuiSignalFunc fn, void* data);
  bool Pop(TGuiSignalFunc& fn, void*& data);
  // Pops and runs every queued signal; returns how many ran.
  int RunAll();

 private:
  struct Slot {
    std::atomic<std::size_t> Sequence;
    TGuiSignalFunc Fn;
    void* Data;
  };
  Slot Slots[Capacity];
  std::atomic<std::size_t> Head{0};  // next slot to write
  std::atomic<std::size_t> Tail{0};  // next slot to read
};
