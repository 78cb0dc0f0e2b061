// Reads from devices that accept only whole sectors (raw disks on Windows
// refuse an offset, a length or a buffer address that is not a multiple of
// the sector size). The aligner turns any byte range into reads the device
// accepts and copies out the bytes asked for. It has no state of its own, so
// one aligner may serve several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/result.h"

namespace pelidor {

// One read as the device wants it: `offset`, `length` and the address of
// `buffer` are all multiples of the sector size. Returns the count read,
// which may be short only where the device ends.
using SectorRead = std::function<Result<size_t>(uint64_t offset, void* buffer, size_t length)>;

class SectorAligner {
 public:
  // `sectorSize` must be a power of two (512, 4096, ...); `bounceBytes` caps
  // the aligned buffer that unaligned parts of a request are read through.
  explicit SectorAligner(uint32_t sectorSize, size_t bounceBytes = size_t{1} << 20);

  // Reads exactly `length` bytes at `offset` into `buffer`, which may have
  // any alignment. Where the caller's buffer happens to line up with the
  // device's sectors the bytes are read straight into it; everything else
  // goes through a bounce buffer. Io when the device delivers too few bytes;
  // a failure of `read` is passed on.
  Status Read(uint64_t offset, void* buffer, size_t length, const SectorRead& read) const;

 private:
  uint32_t sectorSize_;
  size_t bounceBytes_;
};

}  // namespace pelidor
