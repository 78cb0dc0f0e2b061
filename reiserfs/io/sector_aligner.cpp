#include "io/sector_aligner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace pelidor {
namespace {

// Direct reads are split so that one request stays well below the 4 GiB a
// single ReadFile can take.
constexpr size_t kMaxDirectBytes = size_t{64} << 20;

// A heap block with an aligned window of `size` bytes.
class AlignedBlock {
 public:
  AlignedBlock() = default;
  AlignedBlock(size_t size, size_t alignment) : storage_(new (std::nothrow) uint8_t[size + alignment]) {
    if (storage_ == nullptr) return;
    auto address = reinterpret_cast<uintptr_t>(storage_.get());
    data_ = storage_.get() + (alignment - address % alignment) % alignment;
  }
  uint8_t* data() const { return data_; }

 private:
  std::unique_ptr<uint8_t[]> storage_;
  uint8_t* data_ = nullptr;
};

}  // namespace

// A size that is not a power of two cannot be a sector size; 4096 is a
// multiple of every real one.
SectorAligner::SectorAligner(uint32_t sectorSize, size_t bounceBytes)
    : sectorSize_(sectorSize != 0 && (sectorSize & (sectorSize - 1)) == 0 ? sectorSize : 4096),
      bounceBytes_(std::max<size_t>(bounceBytes / sectorSize_ * sectorSize_, sectorSize_)) {}

Status SectorAligner::Read(uint64_t offset, void* buffer, size_t length, const SectorRead& read) const {
  const uint64_t sector = sectorSize_;
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t end = offset + length;
  if (end < offset) return Error::OutOfRange;
  if (end > UINT64_MAX - sector) return Error::OutOfRange;
  AlignedBlock bounce;  // taken on first need, no larger than the request
  size_t bounceSize = 0;

  uint64_t pos = offset;
  while (pos < end) {
    const uint64_t remaining = end - pos;
    const bool inPlace = pos % sector == 0 && reinterpret_cast<uintptr_t>(out) % sector == 0 && remaining >= sector;
    if (inPlace) {
      size_t chunk = static_cast<size_t>(std::min<uint64_t>(remaining / sector * sector, kMaxDirectBytes));
      Result<size_t> got = read(pos, out, chunk);
      if (!got) return got.error();
      if (*got < chunk) return Error::Io;
      pos += chunk;
      out += chunk;
      continue;
    }
    // The sectors that hold [pos, end), as many as the bounce buffer takes;
    // when the caller's buffer is in step with the disk, only the first one
    // (the rest is then read straight into the caller's buffer).
    const uint64_t first = pos / sector * sector;
    const bool inStep = (reinterpret_cast<uintptr_t>(out) - pos) % sector == 0;
    const uint64_t spanEnd = std::min<uint64_t>((end + sector - 1) / sector * sector,
                                                first + (inStep ? sector : bounceBytes_));
    const size_t span = static_cast<size_t>(spanEnd - first);
    if (bounceSize < span) {
      bounceSize = static_cast<size_t>(std::min<uint64_t>((end - first + sector - 1) / sector * sector, bounceBytes_));
      bounce = AlignedBlock(bounceSize, sectorSize_);
      if (bounce.data() == nullptr) return Error::NoMemory;
    }
    Result<size_t> got = read(first, bounce.data(), span);
    if (!got) return got.error();
    const uint64_t wanted = std::min<uint64_t>(spanEnd, end) - pos;
    if (*got < pos - first + wanted) return Error::Io;
    std::memcpy(out, bounce.data() + (pos - first), static_cast<size_t>(wanted));
    pos += wanted;
    out += wanted;
  }
  return {};
}

}  // namespace pelidor
