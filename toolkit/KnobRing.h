// Knob operations and the 256-slot ring in which a form queues them.
//
// One producer (a MIDI or audio thread, or the GUI thread itself) writes a
// slot and then publishes it by a release store of Head; the GUI thread is
// the only consumer: it reads Head with an acquire load, runs the slots up
// to it and publishes the freed slots by a release store of Tail at the end
// of its pass.  The ring is empty when Head = Tail and full when
// Head + 1 = Tail (mod 256), so it holds at most 255 operations.  Several
// producers must not push at the same time.  Push neither allocates nor
// locks and copies at most 64 data bytes: it may be called from a
// real-time thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

class TComponent;

enum TKnobKind : uint8_t {
  KnobNone = 0,
  KnobButton = 1,
  KnobChoose = 2,
  KnobListBox = 3,
  KnobDropDown = 4,
  KnobScroll = 5,
  KnobPatch = 6,
  KnobMidiData = 7,
  KnobColumn = 8,
  KnobProgram = 9,
  KnobSysex = 10,
};

constexpr int32_t KnobDataSize = 64;

// Value: step, index or knob number; for KnobMidiData the MIDI message
// packed little-endian (status in the low byte, then the two data bytes).
struct TKnobOperation {
  TKnobKind Kind = KnobNone;
  int32_t Value = 0;
  int32_t DataLength = 0;  // valid bytes of Data, 0..64
  TComponent* Target = nullptr;
  uint8_t Data[KnobDataSize] = {};
};
using PKnobOperation = TKnobOperation*;

// Fills op; Data is copied only when dataLength > 0 and data is given
// (at most 64 bytes).
inline void FillKnobOperation(TKnobOperation& op, TKnobKind kind, int32_t value,
                              TComponent* target, int32_t dataLength, const void* data) {
  op.Kind = kind;
  op.Value = value;
  op.Target = target;
  op.DataLength = dataLength < 0 ? 0 : (dataLength > KnobDataSize ? KnobDataSize : dataLength);
  if (op.DataLength > 0 && data) std::memcpy(op.Data, data, size_t(op.DataLength));
}

class TKnobRing {
 public:
  static constexpr int32_t Size = 256;

  // Producer side.  False (and nothing written) when the ring is full.
  bool Push(TKnobKind kind, int32_t value, TComponent* target, int32_t dataLength,
            const void* data) {
    const int32_t head = Head.load(std::memory_order_relaxed);
    const int32_t next = (head + 1) % Size;
    if (next == Tail.load(std::memory_order_acquire)) return false;
    FillKnobOperation(Slots[head], kind, value, target, dataLength, data);
    Head.store(next, std::memory_order_release);
    return true;
  }

  // Consumer side (GUI thread).  Runs run(slot) for every queued slot; Head
  // is read again after every slot, so operations queued meanwhile run in
  // the same pass.  Tail is published at the end.  When run throws, the
  // rest of the ring is dropped (Tail := Head) and the exception passes on.
  template <class TRun>
  void Drain(TRun&& run) {
    int32_t i = Tail.load(std::memory_order_relaxed);
    try {
      while (i != Head.load(std::memory_order_acquire)) {
        run(Slots[i]);
        i = (i + 1) % Size;
      }
    } catch (...) {
      Tail.store(Head.load(std::memory_order_acquire), std::memory_order_release);
      throw;
    }
    Tail.store(i, std::memory_order_release);
  }

  int32_t HeadIndex() const { return Head.load(std::memory_order_acquire); }
  int32_t TailIndex() const { return Tail.load(std::memory_order_acquire); }
  int32_t Count() const { return (HeadIndex() - TailIndex() + Size) % Size; }

 private:
  TKnobOperation Slots[Size];
  std::atomic<int32_t> Head{0};  // RingHead: next slot to write
  std::atomic<int32_t> Tail{0};  // RingTail: next slot to run
};
