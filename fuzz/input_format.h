// The fuzz targets' input: a short header and a sparse list of byte runs
// laid over zeros. A raw image would spend the fuzzer's effort on the 64 KiB
// of zeros before the super block and on file data; here a mutation lands on
// the super block, a tree node or a journal block, wherever they lie.
//
//   u8  flags   bits 0-2: unit = 512 << min(bits, 4) (512 ... 8192 bytes)
//               bit 3:    open without journal replay
//               bits 4-5: node cache: 0 default, 1 = 64 KiB, 2 = none, 3 = 6 KiB
//   u32 units   the image is units * unit + tail bytes long
//   u16 tail    taken modulo unit
//   then runs, until the input ends:
//   u32 index   the run starts at byte index * unit + offset
//   u16 offset
//   u16 length  bytes that follow (cut at the input's end)
//   ...         the run's bytes
//
// All integers little-endian. Later runs overwrite earlier ones; bytes past
// the image's end are dropped. Every byte of any image up to 2^32 units can
// be set, so nothing a reader looks at is out of the fuzzer's reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "io/byte_source.h"

namespace pelidor::fuzz {

inline constexpr size_t kHeaderSize = 7;
inline constexpr size_t kRunHeaderSize = 8;

struct FuzzImage {
  uint32_t unit = 512;
  bool replayJournal = true;
  size_t cacheBytes = 4u << 20;
  uint64_t size = 0;
  // Non-overlapping painted runs: start -> bytes.
  std::map<uint64_t, std::vector<uint8_t>> runs;
};

// Never fails: any byte string is some image.
FuzzImage DecodeImage(const uint8_t* data, size_t size);

// The image as a read-only source: owned memory when small, otherwise a
// source that serves the runs over zeros without materialising the image.
SourcePtr MakeImageSource(const FuzzImage& image);

// The other direction, for the seed maker: a header and runs.
class ImageEncoder {
 public:
  ImageEncoder(uint32_t unit, uint64_t imageSize, uint8_t extraFlags = 0);
  // Adds `bytes` at byte `position`, split into runs of non-zero stretches
  // (zeros are free in this format).
  void Add(uint64_t position, const uint8_t* bytes, size_t length);
  std::vector<uint8_t> Finish() const { return out_; }

 private:
  void AddRun(uint64_t position, const uint8_t* bytes, size_t length);
  uint32_t unit_;
  std::vector<uint8_t> out_;
};

}  // namespace pelidor::fuzz
