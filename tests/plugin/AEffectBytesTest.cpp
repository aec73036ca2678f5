// Reads the effect record our base classes build through raw byte offsets,
// the way a host compiled elsewhere sees it.  This file deliberately does
// not include our VST 2 headers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

extern "C" void* MorlixTestCreateEffect(void* audioMaster);

namespace {

using TDispatcher = intptr_t (*)(void*, int32_t, int32_t, intptr_t, void*, float);
using TProcess = void (*)(void*, float**, float**, int32_t);
using TGetParameter = float (*)(void*, int32_t);

// Field offsets of the effect record for the ABI of this build.
struct TRecordLayout {
  std::size_t magic, dispatcher, process, setParameter, getParameter, numPrograms, numParams,
      numInputs, numOutputs, flags, resvd1, initialDelay, ioRatio, object, uniqueID, version,
      processReplacing, processDoubleReplacing, future, size;
};
// On 64-bit, magic is 4 bytes at 0 yet dispatcher starts at 8, so 4 bytes of padding align the
// pointer; flags at 56 likewise ends at 60 and resvd1 sits at 64. The 16 bytes from resvd1 to
// initialDelay are not read here, and future runs to size over 56 bytes in both layouts (136 to
// 192, 88 to 144).
constexpr TRecordLayout Layout64{0,  8,  16, 24, 32,  40,  44,  48,  52,  56,
                                 64, 80, 92, 96, 112, 116, 120, 128, 136, 192};
constexpr TRecordLayout Layout32{0,  4,  8,  12, 16, 20, 24, 28, 32, 36,
                                 40, 48, 60, 64, 72, 76, 80, 84, 88, 144};
// Picked at compile time from the pointer width, so the 32-bit layout is used for any width other
// than 8 bytes.
constexpr TRecordLayout Layout = sizeof(void*) == 8 ? Layout64 : Layout32;

template <typename T>
T Read(const void* record, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof(T));
  return value;
}

// Answers 2400 only for opcode 1 and 0 for every other request, so the effect sees a host that
// supports nothing beyond a version.
intptr_t FakeHost(void*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == 1 ? 2400 : 0;  // audioMasterVersion
}

TEST(AEffectBytes, FieldsAtTheirOffsets) {
  // The record comes back untyped; every field below is reached only through the Layout offsets
  // and Read.
  void* record = MorlixTestCreateEffect(reinterpret_cast<void*>(&FakeHost));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Read<int32_t>(record, Layout.magic), 0x56737450);  // "VstP"
  EXPECT_EQ(Read<int32_t>(record, Layout.numPrograms), 3);
  EXPECT_EQ(Read<int32_t>(record, Layout.numParams), 7);
  EXPECT_EQ(Read<int32_t>(record, Layout.numInputs), 0);
  EXPECT_EQ(Read<int32_t>(record, Layout.numOutputs), 2);
  // Can process replacing (bit 4) and is synth (bit 8).
  EXPECT_EQ(Read<int32_t>(record, Layout.flags), (1 << 4) | (1 << 8));
  EXPECT_EQ(Read<intptr_t>(record, Layout.resvd1), 0);
  EXPECT_EQ(Read<int32_t>(record, Layout.initialDelay), 0);
  EXPECT_EQ(Read<float>(record, Layout.ioRatio), 1.0f);
  // Only checked for non-null: the record must carry a pointer back to the object the entries work
  // on.
  EXPECT_NE(Read<void*>(record, Layout.object), nullptr);
  EXPECT_EQ(Read<int32_t>(record, Layout.uniqueID), 0x4D583431);  // "MX41"
  EXPECT_EQ(Read<int32_t>(record, Layout.version), 1);
  // Every byte of the reserved tail, 136 through 191 on 64-bit, must be zero.
  for (std::size_t i = Layout.future; i < Layout.size; ++i)
    EXPECT_EQ(Read<uint8_t>(record, i), 0) << "future byte " << i;
  // All six entry points must be set, double-precision processing included, since a host may call
  // any of them.
  for (std::size_t offset :
       {Layout.dispatcher, Layout.process, Layout.setParameter, Layout.getParameter,
        Layout.processReplacing, Layout.processDoubleReplacing})
    EXPECT_NE(Read<void*>(record, offset), nullptr) << "entry at " << offset;

  auto dispatcher = Read<TDispatcher>(record, Layout.dispatcher);
  // Calls go through the pointer read out of the record, the same path a host takes.
  EXPECT_EQ(dispatcher(record, 22, 0, 0, nullptr, 0.0f), 0x4E764566);  // effIdentify
  char vendor[65] = {};
  EXPECT_EQ(dispatcher(record, 47, 0, 0, vendor, 0.0f), 1);  // effGetVendorString
  EXPECT_STREQ(vendor, "Nurvamont");
  char name[33] = {};
  EXPECT_EQ(dispatcher(record, 45, 0, 0, name, 0.0f), 1);  // effGetEffectName
  EXPECT_STREQ(name, "Morlix64");
  EXPECT_EQ(dispatcher(record, 35, 0, 0, nullptr, 0.0f), 2);  // effGetPlugCategory: synth

  auto getParameter = Read<TGetParameter>(record, Layout.getParameter);
  EXPECT_EQ(getParameter(record, 2), 2.5f);

  // With numInputs at 0 the inputs pointer is null, and both output channels get 4 frames.
  float left[4] = {}, right[4] = {};
  float* outputs[2] = {left, right};
  auto processReplacing = Read<TProcess>(record, Layout.processReplacing);
  processReplacing(record, nullptr, outputs, 4);
  EXPECT_EQ(left[3], 0.25f);
  EXPECT_EQ(right[0], 0.25f);

  // effClose frees the object, so the record is not read after this call.
  EXPECT_EQ(dispatcher(record, 1, 0, 0, nullptr, 0.0f), 1);  // effClose frees the object
}

}  // namespace
