// The abstract byte source under every parser: an image file or block device
// (read-only, pread), a memory buffer (tests, fuzzing), or a window of
// another source (a partition inside a disk). Every read is bounds-checked
// here, so a parser never reads outside the bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace pelidor {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Bytes readable from offset 0.
  virtual uint64_t Size() const = 0;
  // Reads exactly `length` bytes at `offset`. A range not wholly inside
  // [0, Size()) gives OutOfRange and reads nothing; an operating-system
  // failure or short read gives Io. Safe to call from several threads.
  virtual Status ReadAt(uint64_t offset, void* buffer, size_t length) const = 0;
  // Says that [offset, offset + length) will be read soon, so that the
  // operating system can start fetching it. Reads nothing and may do
  // nothing; never fails (a later read reports what is wrong).
  virtual void Prefetch(uint64_t offset, uint64_t length) const {
    (void)offset;
    (void)length;
  }

 protected:
  // True when [offset, offset + length) lies inside [0, size), without overflow.
  static bool InBounds(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
  }
};

using SourcePtr = std::shared_ptr<const ByteSource>;

// Opens an image file or block device for reading only (never for writing).
// NotFound when it does not exist, Io when it cannot be opened or sized.
Result<SourcePtr> OpenFileSource(const std::string& path);

// A source over bytes the caller keeps alive for the source's lifetime.
SourcePtr MakeBorrowedMemorySource(const uint8_t* data, size_t size);
// A source that owns its bytes.
SourcePtr MakeMemorySource(std::vector<uint8_t> bytes);
// The window [offset, offset + length) of `base`, clipped to base's size
// (a partition that runs past the end of its disk reads short, as damaged).
SourcePtr MakeSliceSource(SourcePtr base, uint64_t offset, uint64_t length);

}  // namespace pelidor
