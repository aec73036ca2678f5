// WAV samples: RIFF/WAVE reader and the shared sample list.
//
// 64-bit file offsets on i386 as well; nothing of off_t leaves this file.
#define _FILE_OFFSET_BITS 64

#include "engine/SampleUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "common/CommonUnit.h"
#include "engine/DspUnit.h"

namespace {

// Guard Singles around the frames: two before, three after.
constexpr uint64_t GuardSingles = 5;
// Largest frame count: Frames is an int32, and (Frames + 5) Singles plus the
// alignment slack must fit a size_t on every architecture.
constexpr uint64_t MaxSampleFrames = std::min<uint64_t>(
    std::numeric_limits<int32_t>::max() - GuardSingles,
    (std::numeric_limits<std::size_t>::max() - 64) / sizeof(float) - GuardSingles);
// Bytes of the file converted per read.
constexpr uint64_t ReadBlockBytes = 1 << 20;

constexpr uint16_t FormatPCM = 1;
constexpr uint16_t FormatFloat = 3;

TSampleOwnerFunc SampleOwnerOf = nullptr;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A regular file opened read-only; closed by the destructor.
class TSampleFile {
 public:
  explicit TSampleFile(const std::string& name) : Name(name) {
    // O_NONBLOCK: a FIFO or device given as a sample must not hang the GUI
    // thread in open; anything but a regular file is refused below.
    Handle = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (Handle < 0) throw ESampleError(name);
    struct stat info;
    if (::fstat(Handle, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
      ::close(Handle);
      throw ESampleError(name);
    }
    FileSize = static_cast<uint64_t>(info.st_size);
  }
  ~TSampleFile() { ::close(Handle); }
  TSampleFile(const TSampleFile&) = delete;
  TSampleFile& operator=(const TSampleFile&) = delete;

  uint64_t Size() const { return FileSize; }

  // Bytes read at pos: fewer than count only at the end of the file or on
  // a read error.
  std::size_t ReadAt(uint64_t pos, void* buffer, std::size_t count) const {
    std::size_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
      const ssize_t got = ::pread(Handle, out + done, count - done, static_cast<off_t>(pos + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

  // Exactly count bytes at pos, else ESampleError.
  void ReadExact(uint64_t pos, void* buffer, std::size_t count) const {
    if (pos > FileSize || FileSize - pos < count || ReadAt(pos, buffer, count) != count)
      throw ESampleError(Name);
  }

  [[noreturn]] void Fail() const { throw ESampleError(Name); }

 private:
  std::string Name;
  int Handle = -1;
  uint64_t FileSize = 0;
};

// The chunk with the id at pos or after it: the walk reads each chunk head
// (id, 32-bit size) and steps over size bytes plus the pad byte of an odd
// size.  Fails when it reaches the end of the file, or on a chunk size of
// 0 or above 2^31 - 1 before the wanted one.  Returns the chunk's position;
// size receives its size field.
uint64_t FindChunk(const TSampleFile& file, uint64_t pos, const char* id, uint32_t& size) {
  while (pos < file.Size()) {
    uint8_t head[8];
    file.ReadExact(pos, head, sizeof head);
    size = Le32(head + 4);
    if (std::memcmp(head, id, 4) == 0) return pos;
    const int32_t step = static_cast<int32_t>(size);
    if (step <= 0) file.Fail();
    pos += 8 + static_cast<uint64_t>(step) + (static_cast<uint64_t>(step) & 1);
  }
  file.Fail();
}

// Converts the sample at p to a Single.
using TSampleReader = float (*)(const uint8_t* p);

float ReadUnsigned8(const uint8_t* p) { return static_cast<float>((p[0] - 128) / 127.0); }
float ReadSigned16(const uint8_t* p) {
  return static_cast<float>(static_cast<int16_t>(Le16(p)) / 32767.0);
}
float ReadSigned24(const uint8_t* p) {
  const int32_t raw = static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
  return static_cast<float>(((raw ^ 0x800000) - 0x800000) / 8388607.0);
}
float ReadSigned32(const uint8_t* p) {
  return static_cast<float>(static_cast<int32_t>(Le32(p)) / 2147483647.0);
}
// Float data is taken as stored, except that values a Single cannot hold
// (NaN, infinities, Doubles beyond the Single range) become 0: one of them
// would poison the voice's filter and the delays for good.
float ReadFloat32(const uint8_t* p) {
  float x;
  std::memcpy(&x, p, sizeof x);
  return std::isfinite(x) ? x : 0.0f;
}
float ReadFloat64(const uint8_t* p) {
  double x;
  std::memcpy(&x, p, sizeof x);
  return std::isfinite(x) && std::fabs(x) <= std::numeric_limits<float>::max()
             ? static_cast<float>(x)
             : 0.0f;
}

// How a format tag and sample size load.
enum class TSampleCoding { Refused, Silence, Converted };

// The coding of a format tag and bits per sample, and the reader of a
// converted one.  Even tags (WAVE_FORMAT_EXTENSIBLE and the compressed
// formats) and float samples under 32 bits are refused; PCM above 32 bits,
// float samples of other sizes above 32 bits and every other odd tag load
// as silence of the file's length.
TSampleCoding SelectReader(uint16_t tag, uint32_t bits, TSampleReader& reader) {
  reader = nullptr;
  if ((tag & 1) == 0) return TSampleCoding::Refused;
  if (tag == FormatPCM) {
    constexpr TSampleReader byBytes[] = {ReadUnsigned8, ReadSigned16, ReadSigned24, ReadSigned32};
    const uint32_t bytes = (bits + 7) / 8;
    if (bytes > 4) return TSampleCoding::Silence;
    reader = byBytes[bytes - 1];  // bits >= 8 was tested
    return TSampleCoding::Converted;
  }
  if (tag == FormatFloat) {
    if (bits < 32) return TSampleCoding::Refused;
    if (bits == 32) reader = ReadFloat32;
    if (bits == 64) reader = ReadFloat64;
    return reader ? TSampleCoding::Converted : TSampleCoding::Silence;
  }
  return TSampleCoding::Silence;
}

// What the "fmt " and "data" chunks say, checked against the file.
struct TWaveLayout {
  TSampleReader Reader = nullptr;  // nil: silence
  int32_t Rate = 0;
  uint32_t Channels = 0;
  uint32_t SampleBytes = 0;  // bytes of one sample of one channel
  uint64_t DataPos = 0;      // first data byte
  uint64_t Frames = 0;       // whole frames present in the file
};

TWaveLayout ReadWaveLayout(const TSampleFile& file) {
  uint8_t head[12];
  file.ReadExact(0, head, sizeof head);
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) file.Fail();

  uint32_t fmtSize = 0;
  const uint64_t fmtPos = FindChunk(file, 12, "fmt ", fmtSize) + 8;
  if (fmtSize < 16) file.Fail();
  uint8_t fmt[16];
  file.ReadExact(fmtPos, fmt, sizeof fmt);

  uint32_t dataSize = 0;
  const uint64_t dataPos = FindChunk(file, fmtPos + fmtSize + (fmtSize & 1), "data", dataSize) + 8;

  TWaveLayout layout;
  const uint16_t tag = Le16(fmt + 0);
  layout.Channels = Le16(fmt + 2);
  layout.Rate = static_cast<int32_t>(Le32(fmt + 4));
  const uint32_t bits = Le16(fmt + 14);
  layout.SampleBytes = (bits + 7) / 8;
  if (layout.Channels < 1 || layout.Rate < 1 || bits < 8 || dataSize < 1) file.Fail();
  if (SelectReader(tag, bits, layout.Reader) == TSampleCoding::Refused) file.Fail();

  // The data chunk as far as the file really holds it.
  const uint64_t present =
      std::min<uint64_t>(dataSize, file.Size() - std::min(file.Size(), dataPos));
  layout.DataPos = dataPos;
  layout.Frames = present / (uint64_t{layout.Channels} * layout.SampleBytes);
  if (layout.Frames > MaxSampleFrames) file.Fail();
  return layout;
}

// Frames of one channel into data[2 ..]; channelOffset is the byte offset
// of the channel inside a frame.
void ConvertFrames(const TSampleFile& file, const TWaveLayout& layout, uint32_t channelOffset,
                   float* data) {
  if (layout.Frames == 0 || !layout.Reader) return;
  const uint64_t stride = uint64_t{layout.Channels} * layout.SampleBytes;
  const uint64_t framesPerBlock =
      std::min(layout.Frames, std::max<uint64_t>(1, ReadBlockBytes / stride));
  std::vector<uint8_t> block(static_cast<std::size_t>(framesPerBlock * stride));
  for (uint64_t first = 0; first < layout.Frames; first += framesPerBlock) {
    const uint64_t count = std::min(framesPerBlock, layout.Frames - first);
    const auto bytes = static_cast<std::size_t>(count * stride);
    const std::size_t got = file.ReadAt(layout.DataPos + first * stride, block.data(), bytes);
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(got),
              block.begin() + static_cast<std::ptrdiff_t>(bytes), 0);
    const uint8_t* p = block.data() + channelOffset;
    for (uint64_t i = 0; i < count; ++i, p += stride) data[2 + first + i] = layout.Reader(p);
  }
}

// The guards for wrap-around reading, copied one by one in this order (for
// fewer than three frames the later copies repeat earlier ones).
void FillGuards(float* data, int32_t frames) {
  data[0] = data[frames];
  data[1] = data[frames + 1];
  data[frames + 2] = data[2];
  data[frames + 3] = data[3];
  data[frames + 4] = data[4];
}

}  // namespace

std::string SampleErrorText(const std::string& fileName) {
  return "Invalid sample file:\r\r" + fileName;
}

void ShowSampleError(const std::string& fileName) { ShowEngineError(SampleErrorText(fileName)); }

int32_t WantedSampleChannel(int32_t request) { return request == 2 || request == 4 ? 2 : 1; }

std::unique_ptr<XSample> ReadSampleFile(const std::string& fileName, int32_t wanted) {
  const TSampleFile file(fileName);
  const TWaveLayout layout = ReadWaveLayout(file);
  wanted = wanted == 2 ? 2 : 1;
  const bool second = wanted == 2 && layout.Channels > 1;

  auto sample = std::make_unique<XSample>();
  sample->FileName = fileName;
  sample->Channel = layout.Channels > 1 ? wanted : 0;
  sample->Frames = static_cast<int32_t>(layout.Frames);
  sample->Rate = layout.Rate;
  try {
    sample->Data = static_cast<float*>(GetMemAligned(
        sample->Raw, static_cast<std::size_t>((layout.Frames + GuardSingles) * sizeof(float))));
    ConvertFrames(file, layout, second ? layout.SampleBytes : 0, sample->Data);
  } catch (const std::bad_alloc&) {
    throw ESampleError(fileName);
  }
  FillGuards(sample->Data, sample->Frames);
  return sample;
}

float* LoadSample(TSampleList& samples, const std::string& fileName, int32_t request,
                  int32_t& frames, int32_t& rate) {
  frames = 0;
  rate = 0;
  if (fileName.empty()) return nullptr;
  const int32_t wanted = WantedSampleChannel(request);
  for (const auto& s : samples) {
    if (SameText(s->FileName, fileName) && (s->Channel == 0 || s->Channel == wanted)) {
      ++s->RefCount;
      frames = s->Frames;
      rate = s->Rate;
      return s->Data;
    }
  }
  try {
    samples.push_back(ReadSampleFile(fileName, wanted));
  } catch (const std::exception&) {
    ShowSampleError(fileName);
    return nullptr;
  }
  frames = samples.back()->Frames;
  rate = samples.back()->Rate;
  return samples.back()->Data;
}

float* LoadSample(XPlugin& effect, const std::string& fileName, int32_t request, int32_t& frames,
                  int32_t& rate) {
  return LoadSample(effect.Samples, fileName, request, frames, rate);
}

void ReleaseSample(TSampleList& samples, const void* data) {
  if (!data) return;
  const auto it =
      std::find_if(samples.begin(), samples.end(),
                   [data](const std::unique_ptr<XSample>& s) { return s->Data == data; });
  if (it == samples.end()) return;
  if (--(*it)->RefCount <= 0) samples.erase(it);
}

void ReleaseSample(XPlugin& effect, const void* data) { ReleaseSample(effect.Samples, data); }

void InstallSampleRoutines(TSampleOwnerFunc ownerOf) {
  SampleOwnerOf = ownerOf;
  PatchRoutines.ReleaseOscSample = ReleaseOscSample;
}

void ReleaseOscSample(PXPatch patch, int32_t slot) {
  if (!patch || slot < 1 || slot > 4) return;
  void*& data = patch->SampleData[static_cast<std::size_t>(slot - 1)];
  if (data && patch->Work && patch->Work->Owner && SampleOwnerOf) {
    if (XPlugin* effect = SampleOwnerOf(patch->Work->Owner)) ReleaseSample(*effect, data);
  }
  data = nullptr;
}
