/*
 * Turns fuzz input bytes into an image and encodes images back into that form. DecodeImage reads
 * the header and lays each run into a map through Paint, which keeps the runs disjoint so that
 * CopyRuns can fill a read in one pass. MakeImageSource serves the map either expanded into memory
 * or through SparseSource. ImageEncoder writes the same layout, so a change of field width or
 * order has to be made on both sides.
 */
#include "input_format.h"

#include <algorithm>
#include <cstring>

#include "core/endian.h"

namespace pelidor::fuzz {
namespace {

// Images up to this size are materialised, so the library's own memory
// source is what the fuzzer drives; larger ones are served sparsely.
constexpr uint64_t kMaterialiseLimit = 1u << 20;

using Runs = std::map<uint64_t, std::vector<uint8_t>>;

// Stored runs never overlap, so only the last run starting at or before `start` and those
// beginning before `end` can collide. With [10, 20) stored, painting [13, 15) leaves runs at 10,
// 13 and 15.
void Paint(Runs& runs, uint64_t start, const uint8_t* bytes, size_t length) {
  const uint64_t end = start + length;
  auto it = runs.upper_bound(start);
  if (it != runs.begin()) --it;
  while (it != runs.end() && it->first < end) {
    const uint64_t a = it->first;
    const uint64_t b = a + it->second.size();
    if (b <= start) {
      ++it;
      continue;
    }
    // The part past `end` is saved first, because the resize or erase below destroys it. Inserting
    // into a map leaves `it` valid.
    if (b > end) runs.emplace(end, std::vector<uint8_t>(it->second.begin() + (end - a), it->second.end()));
    if (a < start) {
      it->second.resize(start - a);
      ++it;
    } else {
      it = runs.erase(it);
    }
  }
  runs.emplace(start, std::vector<uint8_t>(bytes, bytes + length));
}

void CopyRuns(const Runs& runs, uint64_t offset, uint8_t* out, size_t length) {
  std::memset(out, 0, length);
  const uint64_t end = offset + length;
  auto it = runs.upper_bound(offset);
  if (it != runs.begin()) --it;
  for (; it != runs.end() && it->first < end; ++it) {
    const uint64_t a = std::max(it->first, offset);
    const uint64_t b = std::min(it->first + it->second.size(), end);
    if (a >= b) continue;
    std::memcpy(out + (a - offset), it->second.data() + (a - it->first), b - a);
  }
}

class SparseSource final : public ByteSource {
 public:
  SparseSource(uint64_t size, Runs runs) : size_(size), runs_(std::move(runs)) {}
  uint64_t Size() const override { return size_; }
  // A range that InBounds refuses fails whole, with the buffer untouched.
  Status ReadAt(uint64_t offset, void* buffer, size_t length) const override {
    if (!InBounds(offset, length, size_)) return Error::OutOfRange;
    if (length != 0) CopyRuns(runs_, offset, static_cast<uint8_t*>(buffer), length);
    return {};
  }

 private:
  uint64_t size_;
  Runs runs_;
};

}  // namespace

FuzzImage DecodeImage(const uint8_t* data, size_t size) {
  FuzzImage image;
  if (size < kHeaderSize) return image;
  const uint8_t flags = data[0];
  image.unit = 512u << std::min(flags & 7, 4);
  image.replayJournal = (flags & 8) == 0;
  // 6 KiB holds one node of 4 KiB, so every fetch past the first evicts.
  static constexpr size_t kCache[4] = {4u << 20, 64u << 10, 0, 6u << 10};
  image.cacheBytes = kCache[(flags >> 4) & 3];
  // The cast makes the product 64 bits wide; 2^32 units would overflow 32 bits. With flags 1, 3
  // units and tail 1030, the unit is 1024 and the size 3 * 1024 + 6 = 3078.
  image.size = static_cast<uint64_t>(Le32(data + 1)) * image.unit + Le16(data + 5) % image.unit;

  size_t at = kHeaderSize;
  while (size - at >= kRunHeaderSize) {
    const uint64_t start = static_cast<uint64_t>(Le32(data + at)) * image.unit + Le16(data + at + 4);
    // Clipping to the input left keeps `at` <= `size`, so the unsigned subtraction in the loop
    // condition cannot wrap.
    size_t length = std::min<size_t>(Le16(data + at + 6), size - at - kRunHeaderSize);
    const uint8_t* bytes = data + at + kRunHeaderSize;
    // Advances by the run's length in the input, before it is cut to the image, so a dropped or
    // shortened run does not shift the next header.
    at += kRunHeaderSize + length;
    if (start >= image.size) continue;
    length = static_cast<size_t>(std::min<uint64_t>(length, image.size - start));
    if (length != 0) Paint(image.runs, start, bytes, length);
  }
  return image;
}

SourcePtr MakeImageSource(const FuzzImage& image) {
  if (image.size <= kMaterialiseLimit) {
    std::vector<uint8_t> bytes(static_cast<size_t>(image.size));
    // An empty vector's data() may be null, which must not reach memset.
    if (!bytes.empty()) CopyRuns(image.runs, 0, bytes.data(), bytes.size());
    return MakeMemorySource(std::move(bytes));
  }
  return std::make_shared<SparseSource>(image.size, image.runs);
}

// `unit` has to be a power of two from 512 to 8192: positions are divided by it as given, while
// the decoder multiplies by 512 << shift.
ImageEncoder::ImageEncoder(uint32_t unit, uint64_t imageSize, uint8_t extraFlags) : unit_(unit) {
  uint8_t shift = 0;
  while ((512u << shift) < unit && shift < 4) ++shift;
  out_.push_back(static_cast<uint8_t>(shift | (extraFlags & ~7u)));
  const uint64_t units = imageSize / unit;
  const uint64_t tail = imageSize % unit;
  for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(units >> (8 * i)));
  for (int i = 0; i < 2; ++i) out_.push_back(static_cast<uint8_t>(tail >> (8 * i)));
}

void ImageEncoder::Add(uint64_t position, const uint8_t* bytes, size_t length) {
  // A stretch of fewer zeros than a run header costs less to keep than to skip.
  constexpr size_t kGap = 2 * kRunHeaderSize;
  size_t i = 0;
  while (i < length) {
    while (i < length && bytes[i] == 0) ++i;
    if (i == length) break;
    size_t end = i;
    size_t zeros = 0;
    // Stops after 16 zeros in a row, or at the most a u16 length can hold. Five non-zero bytes and
    // 16 zeros give keep = 21 - 16 = 5; a shorter gap stays inside the run. bytes[i] is non-zero,
    // so keep is at least 1 and the outer loop advances.
    while (end < length && zeros < kGap && end - i < 0xFFFF) {
      zeros = bytes[end] == 0 ? zeros + 1 : 0;
      ++end;
    }
    const size_t keep = end - i - (zeros < kGap ? 0 : zeros);
    AddRun(position + i, bytes + i, keep);
    i += keep;
  }
}

// With unit 4096, position 5000 becomes index 1, offset 904. The index is written as 32 bits, so
// the position must lie below 2^32 units.
void ImageEncoder::AddRun(uint64_t position, const uint8_t* bytes, size_t length) {
  const uint64_t index = position / unit_;
  const uint64_t offset = position % unit_;
  for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(index >> (8 * i)));
  for (int i = 0; i < 2; ++i) out_.push_back(static_cast<uint8_t>(offset >> (8 * i)));
  for (int i = 0; i < 2; ++i) out_.push_back(static_cast<uint8_t>(length >> (8 * i)));
  out_.insert(out_.end(), bytes, bytes + length);
}

}  // namespace pelidor::fuzz
