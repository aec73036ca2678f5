// WAV samples: conversion of every accepted format, chunk walking, guard
// frames, sharing by reference count, and hostile files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "engine/DspUnit.h"
#include "engine/SampleUnit.h"
#include "tests/support/TestHome.h"

namespace {

using TBytes = std::vector<uint8_t>;

// Little-endian: low byte first. Only the low 16 bits of v are written.
void Put16(TBytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first, so the whole value is little-endian: 0x11223344 becomes 44 33 22 11.
void Put32(TBytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// Copies exactly four characters, without a terminator.
void PutId(TBytes& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id[i]));
}
void Append(TBytes& b, const TBytes& tail) { b.insert(b.end(), tail.begin(), tail.end()); }

// A chunk: id, size field (the body's size unless given), body, and the
// pad byte after an odd body unless pad is false.
TBytes Chunk(const char* id, const TBytes& body, bool pad = true, int64_t sizeField = -1) {
  TBytes b;
  PutId(b, id);
  // A sizeField of 0 or more replaces the real length, which lets tests build chunks whose header
  // lies, e.g. 0xFFFFFFFF or 0x80000000.
  Put32(b, sizeField >= 0 ? static_cast<uint32_t>(sizeField) : static_cast<uint32_t>(body.size()));
  Append(b, body);
  // The pad byte follows an odd body but is not counted in the size field: a 5-byte body takes 8 +
  // 6 bytes.
  if (pad && body.size() % 2) b.push_back(0);
  return b;
}

// A "fmt " body of 16 bytes (plus extra zero bytes).
TBytes FmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t extra = 0) {
  TBytes b;
  // Bytes per sample are rounded up, so 12 bits give 2 bytes and mono 12-bit has a block align of
  // 2; the byte rate is rate times that.
  const uint32_t align = channels * ((bits + 7u) / 8u);
  Put16(b, tag);
  Put16(b, channels);
  Put32(b, rate);
  Put32(b, rate * align);
  Put16(b, align);
  Put16(b, bits);
  // Extra zero bytes make a "fmt " body longer than 16, e.g. 19 for the odd-sized case.
  b.resize(b.size() + extra, 0);
  return b;
}

TBytes Riff(const std::vector<TBytes>& chunks) {
  TBytes body;
  PutId(body, "WAVE");
  for (const TBytes& c : chunks) Append(body, c);
  TBytes b;
  PutId(b, "RIFF");
  // The RIFF size counts "WAVE" and every chunk as built; later edits to the bytes do not update
  // it.
  Put32(b, static_cast<uint32_t>(body.size()));
  Append(b, body);
  return b;
}

std::string WriteFile(const std::string& name, const TBytes& bytes) {
  // Made once per process; trunc lets cases reuse a name such as "bad.wav" without leftovers.
  static const std::string dir = MakeTestDir("samples");
  const std::string path = dir + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return path;
}

// ------------------------------------------------------------ formats

// Raw sample values of one format with their encoder and the value the
// loader must give (the documented scale of each format).
struct TFormat {
  const char* Name;
  uint16_t Tag;
  uint16_t Bits;
  std::vector<double> Values;  // integers as stored for PCM (8-bit unsigned)
};

void Encode(TBytes& b, const TFormat& f, double v) {
  // A 32-bit float is stored by its bit pattern.
  if (f.Tag == 3 && f.Bits == 32) {
    const float x = static_cast<float>(v);
    uint32_t u;
    std::memcpy(&u, &x, 4);
    Put32(b, u);
  } else if (f.Tag == 3) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    Put32(b, static_cast<uint32_t>(u));
    Put32(b, static_cast<uint32_t>(u >> 32));
  } else {
    // Going through int64_t keeps two's-complement bits, so -1 in 24 bits gives FF FF FF; 8-bit
    // values are given as the unsigned bytes stored.
    const auto raw = static_cast<uint64_t>(static_cast<int64_t>(v));
    for (int i = 0; i < f.Bits / 8; ++i) b.push_back(static_cast<uint8_t>(raw >> (8 * i)));
  }
}

float Expected(const TFormat& f, double v) {
  // Float formats are expected unchanged.
  if (f.Tag == 3) return static_cast<float>(v);
  switch (f.Bits) {
    case 8:
      // Unsigned 8-bit is centred at 128 and divided by 127: 255 gives 1.0, 0 gives -128/127.
      return static_cast<float>((v - 128) / 127.0);
    case 16:
      // Division by the positive maximum, so the most negative value lands slightly below -1:
      // -32768 gives -32768/32767.
      return static_cast<float>(v / 32767.0);
    case 24:
      return static_cast<float>(v / 8388607.0);
    default:
      return static_cast<float>(v / 2147483647.0);
  }
}

// Formats[1], the 16-bit entry, is reused by later tests.
const std::vector<TFormat> Formats = {
    {"pcm8", 1, 8, {0, 128, 255, 1, 200, 127}},
    {"pcm16", 1, 16, {-32768, -1, 0, 1, 32767, 12345, -20000}},
    {"pcm24", 1, 24, {-8388608, -1, 0, 8388607, 123456, -654321}},
    {"pcm32", 1, 32, {-2147483648.0, -1, 0, 2147483647.0, 1000000, -77777777}},
    {"float32", 3, 32, {0.5, -1.25, 3.0, 1e-30, 0.0, -0.1}},
    {"float64", 3, 64, {0.25, -0.75, 1.0 / 3.0, 2.5, -1e-3}},
};

// A file of the format: channel 0 holds Values, channel 1 the values in
// reverse order, further channels zero.
TBytes FormatFile(const TFormat& f, uint16_t channels, const std::vector<TBytes>& before = {},
                  const std::vector<TBytes>& between = {}) {
  TBytes data;
  const size_t n = f.Values.size();
  // Frames are interleaved. Channel 1 holds the values reversed so a wrong channel pick shows, and
  // other channels hold silence: 128 for unsigned 8-bit, 0 otherwise.
  for (size_t i = 0; i < n; ++i) {
    for (uint16_t c = 0; c < channels; ++c)
      Encode(data, f,
             c == 0   ? f.Values[i]
             : c == 1 ? f.Values[n - 1 - i]
                      : (f.Tag == 1 && f.Bits == 8 ? 128 : 0));
  }
  std::vector<TBytes> chunks = before;
  // Every file built here has rate 22050; the given chunks go before "fmt " and between "fmt " and
  // "data".
  chunks.push_back(Chunk("fmt ", FmtBody(f.Tag, channels, 22050, f.Bits)));
  chunks.insert(chunks.end(), between.begin(), between.end());
  chunks.push_back(Chunk("data", data));
  return Riff(chunks);
}

// Data[2 + i] is frame i. The two floats before frame 0 repeat the last two frames, and the three
// after the end repeat frames 0 to 2; with fewer than three frames these indices would overlap.
void ExpectGuards(const float* d, int32_t frames) {
  ASSERT_GE(frames, 3);
  EXPECT_EQ(d[0], d[frames]);
  EXPECT_EQ(d[1], d[frames + 1]);
  EXPECT_EQ(d[frames + 2], d[2]);
  EXPECT_EQ(d[frames + 3], d[3]);
  EXPECT_EQ(d[frames + 4], d[4]);
}

TEST(SampleFormats, EveryFormatMonoAndStereoGivesTheScaledValues) {
  for (const TFormat& f : Formats) {
    for (uint16_t channels : {1, 2, 3}) {
      SCOPED_TRACE(std::string(f.Name) + " channels " + std::to_string(channels));
      const std::string file = WriteFile(
          std::string(f.Name) + "_" + std::to_string(channels) + ".wav", FormatFile(f, channels));
      const size_t n = f.Values.size();
      // Request 1 reads channel 0 and request 2 reads channel 1; a third channel is never read.
      for (int32_t wanted : {1, 2}) {
        const auto s = ReadSampleFile(file, wanted);
        ASSERT_NE(s->Data, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(s->Data) % 16, 0u);
        EXPECT_EQ(s->Frames, static_cast<int32_t>(n));
        EXPECT_EQ(s->Rate, 22050);
        // Channel is 0 for mono, whose one channel serves any request, and the requested number
        // otherwise.
        EXPECT_EQ(s->Channel, channels > 1 ? wanted : 0);
        EXPECT_EQ(s->RefCount, 1);
        EXPECT_EQ(s->FileName, file);
        const bool right = wanted == 2 && channels > 1;
        for (size_t i = 0; i < n; ++i)
          EXPECT_EQ(s->Data[2 + i], Expected(f, f.Values[right ? n - 1 - i : i])) << "frame " << i;
        ExpectGuards(s->Data, s->Frames);
      }
    }
  }
}

// Exact float equality pins the scaling at each edge.
TEST(SampleFormats, GoldenConversions) {
  struct TGolden {
    TFormat Format;
    float Value;
  };
  const TGolden golden[] = {
      {{"u8 128", 1, 8, {128}}, 0.0f},
      {{"u8 0", 1, 8, {0}}, static_cast<float>(-128.0 / 127.0)},
      {{"u8 255", 1, 8, {255}}, 1.0f},
      {{"s16 max", 1, 16, {32767}}, 1.0f},
      {{"s24 0x800000", 1, 24, {-8388608}}, static_cast<float>(-8388608.0 / 8388607.0)},
      {{"s24 max", 1, 24, {8388607}}, 1.0f},
      {{"s32 max", 1, 32, {2147483647.0}}, 1.0f},
      {{"f64 third", 3, 64, {1.0 / 3.0}}, static_cast<float>(1.0 / 3.0)},
  };
  for (const TGolden& g : golden) {
    SCOPED_TRACE(g.Format.Name);
    const auto s = ReadSampleFile(WriteFile("golden.wav", FormatFile(g.Format, 1)), 1);
    ASSERT_EQ(s->Frames, 1);
    EXPECT_EQ(s->Data[2], g.Value);
  }
}

TEST(SampleFormats, NonFiniteFloatsBecomeZero) {
  const float inf = std::numeric_limits<float>::infinity();
  const TFormat f32{"f32", 3, 32, {0.5, std::numeric_limits<double>::quiet_NaN(), inf, -inf}};
  // 1e300 and -1e300 do not fit a float, so together with NaN they are expected to load as 0 like
  // the infinities.
  const TFormat f64{"f64", 3, 64, {0.5, 1e300, -1e300, std::numeric_limits<double>::quiet_NaN()}};
  for (const TFormat& f : {f32, f64}) {
    const auto s = ReadSampleFile(WriteFile("nonfinite.wav", FormatFile(f, 1)), 1);
    ASSERT_EQ(s->Frames, 4);
    EXPECT_EQ(s->Data[2], 0.5f) << f.Name;
    for (int i = 3; i < 6; ++i) EXPECT_EQ(s->Data[i], 0.0f) << f.Name << " " << i;
  }
}

// Bits below the container are scaled as the container: 0x7FF0 gives 0x7FF0/32767 and 0x8000 gives
// -32768/32767.
TEST(SampleFormats, BitsBelowTheContainerReadAsTheContainer) {
  // 12-bit samples stored left-justified in 16-bit words.
  TBytes data;
  Put16(data, 0x7FF0);
  Put16(data, 0x8000);
  const auto s = ReadSampleFile(
      WriteFile("pcm12.wav", Riff({Chunk("fmt ", FmtBody(1, 1, 8000, 12)), Chunk("data", data)})),
      1);
  ASSERT_EQ(s->Frames, 2);
  EXPECT_EQ(s->Data[2], static_cast<float>(0x7FF0 / 32767.0));
  EXPECT_EQ(s->Data[3], static_cast<float>(-32768 / 32767.0));
}

// ------------------------------------------------------------ chunk layout

TEST(SampleChunks, ExtraAndOddSizedChunksAreSkipped) {
  const TFormat& f = Formats[1];                // 16-bit
  // Five bytes, so Chunk pads one byte that the size field does not count; the loader has to skip
  // six.
  TBytes listBody = {'I', 'N', 'F', 'O', 'a'};  // 5 bytes: odd, padded
  struct TLayout {
    const char* Name;
    TBytes File;
  };
  // 19 bytes padded to 20, then a 1-byte JUNK chunk also padded, which forces two pad skips before
  // "data".
  TBytes fmt19 = FmtBody(1, 1, 22050, 16, 3);  // a 19-byte "fmt ": padded
  TBytes data;
  for (double v : f.Values) Encode(data, f, v);
  const TLayout layouts[] = {
      {"LIST before fmt", FormatFile(f, 1, {Chunk("LIST", listBody)})},
      {"LIST between fmt and data",
       FormatFile(f, 1, {}, {Chunk("LIST", listBody), Chunk("fact", {1, 0, 0, 0})})},
      {"odd fmt", Riff({Chunk("fmt ", fmt19), Chunk("JUNK", {9}), Chunk("data", data)})},
      {"trailing chunk", Riff({Chunk("fmt ", FmtBody(1, 1, 22050, 16)), Chunk("data", data),
                               Chunk("LIST", listBody)})},
  };
  // Every layout must give the same 16-bit values as the plain file.
  for (const TLayout& l : layouts) {
    SCOPED_TRACE(l.Name);
    const auto s = ReadSampleFile(WriteFile("layout.wav", l.File), 1);
    ASSERT_EQ(s->Frames, static_cast<int32_t>(f.Values.size()));
    for (size_t i = 0; i < f.Values.size(); ++i)
      EXPECT_EQ(s->Data[2 + i], Expected(f, f.Values[i]));
  }
}

TEST(SampleChunks, GuardsOfThreeFrames) {
  const TFormat f{"u8", 1, 8, {10, 20, 30}};
  const auto s = ReadSampleFile(WriteFile("odd8.wav", FormatFile(f, 1)), 1);
  ASSERT_EQ(s->Frames, 3);
  // Three frames: the guards before hold frames 1 and 2, those after 0, 1, 2.
  const float x[3] = {Expected(f, 10), Expected(f, 20), Expected(f, 30)};
  EXPECT_EQ(s->Data[0], x[1]);
  EXPECT_EQ(s->Data[1], x[2]);
  EXPECT_EQ(s->Data[2], x[0]);
  EXPECT_EQ(s->Data[4], x[2]);
  EXPECT_EQ(s->Data[5], x[0]);
  EXPECT_EQ(s->Data[6], x[1]);
  EXPECT_EQ(s->Data[7], x[2]);
}

// Files whose headers lie about the data, yet hold whole frames: the
// frames the file really has are loaded, the rest is never read.
TEST(SampleChunks, DataBoundedByTheFile) {
  TBytes four;
  // Frame i is (i odd ? -1 : 1) * 100 * (i + 1), e.g. i = 1 gives -200, which the check below
  // recomputes.
  for (int16_t v : {100, -200, 300, -400}) Put16(four, static_cast<uint16_t>(v));
  TBytes fmt = Chunk("fmt ", FmtBody(1, 1, 44100, 16));
  struct TCase {
    const char* Name;
    TBytes File;
    int32_t Frames;
  };
  // The size field claims 200 bytes (100 frames), and one stray byte is added: the 9 data bytes
  // give 4 whole frames and the odd byte is dropped.
  TBytes truncated = Riff({fmt, Chunk("data", four, true, 200)});
  truncated.push_back(0x55);  // half a frame more
  // A data chunk of one byte, or one claiming 64 bytes but holding none, loads as 0 frames with a
  // non-null buffer.
  const TCase cases[] = {
      {"size 0xFFFFFFFF (streamed)", Riff({fmt, Chunk("data", four, true, 0xFFFFFFFF)}), 4},
      {"claims 100 frames", truncated, 4},
      {"smaller than one frame", Riff({fmt, Chunk("data", {1})}), 0},
      {"claims frames, holds none", Riff({fmt, Chunk("data", {}, true, 64)}), 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto s = ReadSampleFile(WriteFile("bounded.wav", c.File), 1);
    ASSERT_EQ(s->Frames, c.Frames);
    ASSERT_NE(s->Data, nullptr);
    for (int32_t i = 0; i < c.Frames; ++i)
      EXPECT_EQ(s->Data[2 + i], static_cast<float>((i % 2 ? -1 : 1) * 100 * (i + 1) / 32767.0));
    if (c.Frames == 0) {
      // With no frames the guard area is expected to be all zero.
      for (int i = 0; i < 5; ++i) EXPECT_EQ(s->Data[i], 0.0f);
    }
  }
}

// The documented rule of each case: refused (Frames -1), or the frames
// and their first values.
TEST(SampleRules, EachCaseAsDocumented) {
  // Twelve bytes of 0x41: 6 frames at 16 bits, 2 at 48 bits.
  TBytes bytes16(12, 0x41);  // nonzero data: 6 16-bit, 4 24-bit, 2 48-bit...
  auto file = [&](uint16_t tag, uint16_t bits, const TBytes& data, uint16_t channels = 1) {
    return Riff({Chunk("fmt ", FmtBody(tag, channels, 8000, bits)), Chunk("data", data)});
  };
  auto pcm = [](std::initializer_list<uint32_t> raw, int bytes) {
    TBytes b;
    for (uint32_t v : raw)
      for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
  };
  TBytes oddList = {'I', 'N', 'F', 'O', 'x'};
  TBytes truncated = file(1, 16, pcm({1000, 2000, 3000}, 2));
  // In the file's last chunk the 6 data bytes follow the 4-byte size field, so size - 10 is that
  // field's low byte, now claiming 100 bytes.
  truncated[truncated.size() - 6 - 4] = 100;  // the data size field claims 100 bytes
  TBytes shortFmt = FmtBody(1, 1, 8000, 16);
  // The "fmt " body is cut to 14 bytes and its size field says 14.
  shortFmt.resize(14);
  const TFormat f64{"f64", 3, 64, {1.0 / 3.0, -0.1}};
  // Frames -1 marks a refused file, where LoadSample must return null and add nothing to the list.
  struct TCase {
    const char* Name;
    TBytes File;
    int32_t Frames;
    std::vector<float> Values;
  } cases[] = {
      {"fmt after data", Riff({Chunk("data", bytes16), Chunk("fmt ", FmtBody(1, 1, 8000, 16))}), -1, {}},
      {"WAVE_FORMAT_EXTENSIBLE", file(0xFFFE, 16, bytes16), -1, {}},
      {"ADPCM (even tag)", file(2, 16, bytes16), -1, {}},
      {"24-bit 0x800000", file(1, 24, pcm({0x800000, 0x7FFFFF}, 3)), 2,
       {float(-8388608.0 / 8388607.0), 1.0f}},
      {"8-bit 128 and 0", file(1, 8, pcm({128, 0}, 1)), 2, {0.0f, float(-128.0 / 127.0)}},
      {"data size 0", file(1, 16, {}), -1, {}},
      {"chunk size 0 in the walk", Riff({Chunk("JUNK", {}), Chunk("fmt ", FmtBody(1, 1, 8000, 16)),
                                         Chunk("data", bytes16)}), -1, {}},
      {"negative chunk size in the walk",
       Riff({Chunk("JUNK", {1, 2}, true, 0x80000000), Chunk("fmt ", FmtBody(1, 1, 8000, 16)),
             Chunk("data", bytes16)}), -1, {}},
      {"data smaller than one frame", file(1, 16, {7}), 0, {}},
      {"other odd tag: silence", file(0x55, 16, bytes16), 6, {0, 0, 0, 0, 0, 0}},
      {"40-bit PCM: silence", file(1, 40, TBytes(10, 0x41)), 2, {0, 0}},
      {"48-bit float: silence", file(3, 48, bytes16), 2, {0, 0}},
      {"64-bit float as a Double", FormatFile(f64, 1), 2, {float(1.0 / 3.0), -0.1f}},
      {"16-bit float refused", file(3, 16, bytes16), -1, {}},
      {"odd chunk padded", Riff({Chunk("LIST", oddList), Chunk("fmt ", FmtBody(1, 1, 8000, 16)),
                                 Chunk("data", pcm({32767}, 2))}), 1, {1.0f}},
      {"truncated data: the frames present", truncated, 3,
       {float(1000 / 32767.0), float(2000 / 32767.0), float(3000 / 32767.0)}},
      {"12 bits in 2 bytes", file(1, 12, pcm({0x7FF0, 0x0010}, 2)), 2,
       {float(0x7FF0 / 32767.0), float(16 / 32767.0)}},
      {"fmt under 16 bytes", Riff({Chunk("fmt ", shortFmt), Chunk("data", bytes16)}), -1, {}},
      {"data size 2^32 - 1", Riff({Chunk("fmt ", FmtBody(1, 1, 8000, 16)),
                                   Chunk("data", pcm({32767, 0}, 2), true, 0xFFFFFFFF)}), 2, {1.0f, 0.0f}},
  };
  // A silent hook keeps the refused cases from printing message boxes.
  SetShowMessageHook([](const std::string&, const std::string&) {});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = WriteFile("rule.wav", c.File);
    TSampleList list;
    int32_t frames = -1, rate = -1;
    const float* d = LoadSample(list, name, 1, frames, rate);
    if (c.Frames < 0) {
      EXPECT_EQ(d, nullptr);
      EXPECT_TRUE(list.empty());
      continue;
    }
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(frames, c.Frames);
    // FormatFile always writes 22050; the other files here use 8000.
    EXPECT_EQ(rate, c.Name == std::string("64-bit float as a Double") ? 22050 : 8000);
    // The odd-tag, 40-bit PCM and 48-bit float files are expected as silence, with frames counted
    // from the data bytes: 12 bytes over 2 give 6 frames, 10 over 5 give 2.
    for (std::size_t i = 0; i < c.Values.size(); ++i) EXPECT_EQ(d[2 + i], c.Values[i]) << i;
    if (c.Frames == 0) {
      for (int i = 0; i < 5; ++i) EXPECT_EQ(d[i], 0.0f);
    }
  }
  SetShowMessageHook(nullptr);
}

TEST(SampleChunks, LongFileReadInPieces) {
  // 1.2 MB of 16-bit stereo: the data is read in more than one piece.
  constexpr int32_t frames = 300001;
  // Products are narrowed to int16_t, so the long run still varies from frame to frame.
  auto left = [](int32_t i) { return static_cast<int16_t>(i * 7); };
  auto right = [](int32_t i) { return static_cast<int16_t>(-i * 3); };
  TBytes data;
  for (int32_t i = 0; i < frames; ++i) {
    Put16(data, static_cast<uint16_t>(left(i)));
    Put16(data, static_cast<uint16_t>(right(i)));
  }
  const std::string file =
      WriteFile("long.wav", Riff({Chunk("fmt ", FmtBody(1, 2, 96000, 16)), Chunk("data", data)}));
  // 300001 stereo 16-bit frames are 1,200,004 data bytes; only the right channel, request 2, is
  // checked.
  const auto s = ReadSampleFile(file, 2);
  ASSERT_EQ(s->Frames, frames);
  int32_t wrong = 0;
  for (int32_t i = 0; i < frames; ++i)
    wrong += s->Data[2 + i] != static_cast<float>(right(i) / 32767.0);
  EXPECT_EQ(wrong, 0);
  ExpectGuards(s->Data, s->Frames);
}

TEST(SampleChunks, ManyChannelsPickTheSecond) {
  // 65535 channels of 8 bits, one frame: channel 1 = 255, all others 0.
  TBytes frame(65535, 0);
  // Byte 0 is channel 0 and byte 1 is channel 1. Request 1 reads 0, giving -128/127, and request 2
  // reads 255, giving 1.0.
  frame[1] = 255;
  const std::string file = WriteFile(
      "wide.wav", Riff({Chunk("fmt ", FmtBody(1, 65535, 8000, 8)), Chunk("data", frame)}));
  EXPECT_EQ(ReadSampleFile(file, 1)->Data[2], static_cast<float>(-128 / 127.0));
  EXPECT_EQ(ReadSampleFile(file, 2)->Data[2], 1.0f);
}

// ------------------------------------------------------------ hostile files

std::vector<std::string> Messages;
// Same "caption|text" form as the shown messages, so entries compare as whole strings.
void RecordMessage(const std::string& caption, const std::string& text) {
  Messages.push_back(caption + "|" + text);
}

class SampleErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    Messages.clear();
    SetShowMessageHook(RecordMessage);
  }
  void TearDown() override { SetShowMessageHook(nullptr); }
  // The file fails in both the reader and the shared loader, which shows
  // one error box and keeps nothing.
  void ExpectRefused(const std::string& file) {
    Messages.clear();
    // The reader throws ESampleError carrying the text and the file name, and shows nothing
    // itself. The single message counted below therefore comes from LoadSample, which also sets
    // frames and rate from -1 to 0 and keeps the list empty.
    try {
      ReadSampleFile(file, 1);
      ADD_FAILURE() << "no error";
    } catch (const ESampleError& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid sample file:\r\r" + file);
      EXPECT_EQ(e.FileName, file);
    }
    TSampleList list;
    int32_t frames = -1, rate = -1;
    EXPECT_EQ(LoadSample(list, file, 1, frames, rate), nullptr);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(rate, 0);
    EXPECT_TRUE(list.empty());
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], "Error|Invalid sample file:\r\r" + file);
  }
};

TEST_F(SampleErrors, MalformedFiles) {
  TBytes data;
  for (int i = 0; i < 8; ++i) Put16(data, static_cast<uint16_t>(i * 1000));
  const TBytes fmt = Chunk("fmt ", FmtBody(1, 1, 44100, 16));
  const TBytes dataChunk = Chunk("data", data);
  auto withFmt = [&](TBytes body) { return Riff({Chunk("fmt ", body), dataChunk}); };
  // Overwrites one field of a valid fmt body: offset 0 is the tag, 2 the channels, 4 the rate, 14
  // the bits.
  auto fmtField = [](size_t at, uint32_t value, int bytes, uint16_t tag = 1, uint16_t bits = 16) {
    TBytes b = FmtBody(tag, 1, 44100, bits);
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
    return b;
  };
  TBytes good = Riff({fmt, dataChunk});
  TBytes notRiff = good;
  // The first four bytes get "RIFX" in place of "RIFF".
  std::memcpy(notRiff.data(), "RIFX", 4);
  TBytes notWave = good;
  // Offset 8 is the form type that follows the RIFF size field.
  std::memcpy(notWave.data() + 8, "AVI ", 4);
  TBytes fmtCut = Riff({Chunk("fmt ", FmtBody(1, 1, 44100, 16))});
  // The last 6 bytes are cut, so the file ends inside a "fmt " body whose size field still says
  // 16.
  fmtCut.resize(fmtCut.size() - 6);
  TBytes shortFmt = FmtBody(1, 1, 44100, 16);
  shortFmt.resize(14);
  TBytes dataHeadCut = Riff({fmt});
  PutId(dataHeadCut, "data");
  // PutId adds "data", then two bytes are removed, so the file ends with an incomplete chunk id
  // "da".
  dataHeadCut.resize(dataHeadCut.size() - 2);

  struct TCase {
    const char* Name;
    TBytes File;
  };
  // The header alone is 12 bytes, so 11 bytes are too short; 16 bytes stop inside the first
  // chunk's header. Sizes 0x80000000, 0xFFFFFFFF, 0x7FFFFFFF and 0xFFFFFFF0 each run beyond the
  // file.
  const TCase cases[] = {
      {"empty file", {}},
      {"shorter than the RIFF header", TBytes(good.begin(), good.begin() + 11)},
      {"not RIFF", notRiff},
      {"not WAVE", notWave},
      {"no fmt chunk", Riff({dataChunk})},
      {"fmt after data", Riff({dataChunk, fmt})},
      {"chunk size 0 before fmt", Riff({Chunk("JUNK", {}), fmt, dataChunk})},
      {"negative chunk size", Riff({Chunk("JUNK", {1, 2}, true, 0x80000000), fmt, dataChunk})},
      {"chunk size 0xFFFFFFFF", Riff({Chunk("JUNK", {1, 2}, true, 0xFFFFFFFF), fmt, dataChunk})},
      {"chunk beyond the file", Riff({Chunk("JUNK", {1, 2}, true, 0x7FFFFFFF), fmt, dataChunk})},
      {"chunk head cut", TBytes(good.begin(), good.begin() + 16)},
      {"short fmt", Riff({Chunk("fmt ", shortFmt), dataChunk})},
      {"fmt cut by the end of the file", fmtCut},
      {"fmt size beyond 32 bits",
       Riff({Chunk("fmt ", FmtBody(1, 1, 44100, 16), true, 0xFFFFFFF0), dataChunk})},
      {"WAVE_FORMAT_EXTENSIBLE", withFmt(fmtField(0, 0xFFFE, 2))},
      {"ADPCM", withFmt(fmtField(0, 2, 2))},
      {"zero channels", withFmt(fmtField(2, 0, 2))},
      {"zero rate", withFmt(fmtField(4, 0, 4))},
      {"negative rate", withFmt(fmtField(4, 0x80000000, 4))},
      {"4 bits", withFmt(fmtField(14, 4, 2))},
      {"0 bits", withFmt(fmtField(14, 0, 2))},
      {"16-bit float", withFmt(fmtField(14, 16, 2, 3))},
      {"24-bit float", withFmt(fmtField(14, 24, 2, 3))},
      {"data size 0", Riff({fmt, Chunk("data", {})})},
      {"no data chunk", Riff({fmt, Chunk("LIST", {1, 2, 3, 4})})},
      {"data head cut", dataHeadCut},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ExpectRefused(WriteFile("bad.wav", c.File));
  }
}

TEST_F(SampleErrors, NamesThatAreNoRegularFile) {
  const std::string dir = MakeTestDir("special");
  const std::string fifo = dir + "/pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A missing file, a directory and a FIFO are each refused with the same single message; the FIFO
  // check also needs the load to return.
  ExpectRefused(dir + "/missing.wav");
  ExpectRefused(dir);
  ExpectRefused(fifo);  // would block a plain open
}

TEST_F(SampleErrors, EmptyNameIsSilent) {
  TSampleList list;
  int32_t frames = 7, rate = 7;
  // An empty name returns null and zeroes frames and rate from 7, and shows no message.
  EXPECT_EQ(LoadSample(list, "", 1, frames, rate), nullptr);
  EXPECT_EQ(frames, 0);
  EXPECT_EQ(rate, 0);
  EXPECT_TRUE(Messages.empty());
}

// ------------------------------------------------------------ sharing

class SampleSharing : public ::testing::Test {
 protected:
  void SetUp() override {
    // "Mono.wav", with a capital M, is the name the case-sharing test respells.
    mono = WriteFile("Mono.wav", FormatFile(Formats[1], 1));
    stereo = WriteFile("stereo.wav", FormatFile(Formats[1], 2));
  }
  // LoadSample takes the effect itself here, so results are kept in effect.Samples; frames and
  // rate are checked only on success.
  float* Load(const std::string& file, int32_t request) {
    int32_t frames = 0, rate = 0;
    float* data = LoadSample(effect, file, request, frames, rate);
    if (data) {
      EXPECT_EQ(frames, static_cast<int32_t>(Formats[1].Values.size()));
      EXPECT_EQ(rate, 22050);
    }
    return data;
  }
  // Returns null once the record holding that buffer is gone.
  XSample* Find(const float* data) {
    for (auto& s : effect.Samples)
      if (s->Data == data) return s.get();
    return nullptr;
  }
  XPlugin effect;
  std::string mono, stereo;
};

// One mono record serves requests 1 and 2 with RefCount 2 and Channel 0.
TEST_F(SampleSharing, MonoFileServesEverySlot) {
  float* a = Load(mono, 1);
  float* b = Load(mono, 2);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  ASSERT_EQ(effect.Samples.size(), 1u);
  EXPECT_EQ(effect.Samples[0]->RefCount, 2);
  EXPECT_EQ(effect.Samples[0]->Channel, 0);
}

// Requests 3 and 4 map onto the same records as 1 and 2. Each channel gets its own record, and
// record 1 counts two users.
TEST_F(SampleSharing, StereoFileSharesPerChannel) {
  float* slot1 = Load(stereo, 1);
  float* slot2 = Load(stereo, 2);
  float* slot3 = Load(stereo, 3);
  float* slot4 = Load(stereo, 4);
  ASSERT_NE(slot1, nullptr);
  ASSERT_NE(slot2, nullptr);
  EXPECT_NE(slot1, slot2);
  EXPECT_EQ(slot1, slot3);
  EXPECT_EQ(slot2, slot4);
  ASSERT_EQ(effect.Samples.size(), 2u);
  EXPECT_EQ(Find(slot1)->Channel, 1);
  EXPECT_EQ(Find(slot2)->Channel, 2);
  EXPECT_EQ(Find(slot1)->RefCount, 2);
  EXPECT_EQ(slot1[2], Expected(Formats[1], Formats[1].Values.front()));
  EXPECT_EQ(slot2[2], Expected(Formats[1], Formats[1].Values.back()));
}

TEST_F(SampleSharing, NamesDifferingInAsciiCaseShare) {
  // Another file on disk under the other spelling: never read, the name
  // alone decides.
  const std::string upper = ExtractFilePath(mono) + "MONO.WAV";
  // The other spelling holds 8-bit data of a different length. Load would then fail its frame
  // check, so a shared pointer shows the file was never read.
  WriteFile("MONO.WAV", FormatFile(Formats[0], 1));
  float* a = Load(mono, 1);
  float* b = Load(upper, 3);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  ASSERT_EQ(effect.Samples.size(), 1u);
  EXPECT_EQ(effect.Samples[0]->RefCount, 2);
  // Bytes above 127 are not letters of ASCII: "\xC4" and "\xE4" differ.
  const std::string a8 = WriteFile("\xC4.wav", FormatFile(Formats[1], 1));
  const std::string b8 = WriteFile("\xE4.wav", FormatFile(Formats[1], 1));
  // The two names differ only in bytes above 127, which are not folded, so each gets its own
  // buffer.
  EXPECT_NE(Load(a8, 1), Load(b8, 1));
}

TEST_F(SampleSharing, ReleaseFreesAtTheLastUser) {
  float* a = Load(mono, 1);
  // Mono serves any request, so this shares a's record and raises its count to 2.
  Load(mono, 3);
  float* s = Load(stereo, 2);
  // A null pointer and a buffer the effect does not own are both ignored; both records remain.
  ReleaseSample(effect, nullptr);
  float stranger[4] = {};
  ReleaseSample(effect, stranger);
  EXPECT_EQ(effect.Samples.size(), 2u);
  ReleaseSample(effect, a);
  ASSERT_NE(Find(a), nullptr);
  EXPECT_EQ(Find(a)->RefCount, 1);
  ReleaseSample(effect, a);
  EXPECT_EQ(Find(a), nullptr);
  ASSERT_EQ(effect.Samples.size(), 1u);
  EXPECT_EQ(effect.Samples[0]->Data, s);
  // A new load reads the file again.
  float* again = Load(mono, 1);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Find(again)->RefCount, 1);
}

TEST_F(SampleSharing, FailedLoadIsNotShared) {
  SetShowMessageHook(RecordMessage);
  Messages.clear();
  // Four bytes, shorter than a RIFF header.
  const std::string bad = WriteFile("broken.wav", {'R', 'I', 'F', 'F'});
  int32_t frames = 0, rate = 0;
  EXPECT_EQ(LoadSample(effect, bad, 1, frames, rate), nullptr);
  EXPECT_EQ(LoadSample(effect, bad, 1, frames, rate), nullptr);
  // Each attempt shows its own message, because a failed load leaves no record to share.
  EXPECT_EQ(Messages.size(), 2u);
  EXPECT_TRUE(effect.Samples.empty());
  SetShowMessageHook(nullptr);
}

TEST_F(SampleSharing, ReleaseOscSampleThroughThePatch) {
  XGlobalMemory memory{4};
  PXSynthWork work = memory.New<XSynthWork>();
  InitSynthWork(work, reinterpret_cast<XSynthesizer*>(&effect));
  PXPatch patch = NewPatchRecord(memory);
  // Maps the owner back with the same cast used at InitSynthWork, so the routine reaches this
  // effect's samples.
  InstallSampleRoutines([](XSynthesizer* owner) { return reinterpret_cast<XPlugin*>(owner); });
  EXPECT_EQ(PatchRoutines.ReleaseOscSample, &ReleaseOscSample);

  float* a = Load(mono, 1);
  patch->SampleData[0] = a;
  patch->SampleData[1] = Load(mono, 2);
  // Without its work record the patch only forgets the buffer.
  ReleaseOscSample(patch, 2);
  EXPECT_EQ(patch->SampleData[1], nullptr);
  EXPECT_EQ(Find(a)->RefCount, 2);

  patch->Work = work;
  patch->SampleData[1] = a;
  // 0 and 5 are outside the slots and change nothing.
  ReleaseOscSample(patch, 0);
  ReleaseOscSample(patch, 5);
  EXPECT_EQ(Find(a)->RefCount, 2);
  // With Work set, the release also drops a's count; the second release frees the record and
  // empties the list.
  ReleaseOscSample(patch, 1);
  EXPECT_EQ(patch->SampleData[0], nullptr);
  EXPECT_EQ(Find(a)->RefCount, 1);
  ReleaseOscSample(patch, 2);
  EXPECT_EQ(patch->SampleData[1], nullptr);
  EXPECT_TRUE(effect.Samples.empty());
  ReleaseOscSample(patch, 2);  // an empty slot: nothing
  // The globals are put back to their defaults so later tests do not inherit these routines.
  PatchRoutines = TPatchRoutines{};
  InstallSampleRoutines(nullptr);
  PatchRoutines = TPatchRoutines{};
}

}  // namespace
