/*
 * Serves reads from memory, or from a window of another source by shifting offsets into that base.
 * Both classes check the range against their own size first, so a bad request fails before
 * anything is copied or the base is asked. A window shares ownership of its base.
 */
#include "io/byte_source.h"

#include <algorithm>
#include <cstring>

namespace pelidor {
namespace {

class MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size, std::vector<uint8_t> owned)
      : owned_(std::move(owned)), data_(owned_.empty() ? data : owned_.data()), size_(owned_.empty() ? size : owned_.size()) {}

  uint64_t Size() const override { return size_; }

  Status ReadAt(uint64_t offset, void* buffer, size_t length) const override {
    if (!InBounds(offset, length, size_)) return Error::OutOfRange;
    // memcpy must not get a null pointer even for zero bytes, and an empty source may hold one.
    if (length != 0) std::memcpy(buffer, data_ + offset, length);
    return {};
  }

 private:
  // Declared ahead of data_ and size_: members initialise in this order, and both read owned_.
  std::vector<uint8_t> owned_;
  const uint8_t* data_;
  size_t size_;
};

class SliceSource final : public ByteSource {
 public:
  // Clips to the base: offset 80 and length 50 over 100 bytes leave 20. An offset at or past the
  // end leaves 0, as the subtraction would otherwise wrap.
  SliceSource(SourcePtr base, uint64_t offset, uint64_t length) : base_(std::move(base)), offset_(offset) {
    uint64_t baseSize = base_->Size();
    size_ = offset >= baseSize ? 0 : std::min(length, baseSize - offset);
  }

  uint64_t Size() const override { return size_; }

  Status ReadAt(uint64_t offset, void* buffer, size_t length) const override {
    if (!InBounds(offset, length, size_)) return Error::OutOfRange;
    return base_->ReadAt(offset_ + offset, buffer, length);
  }

  void Prefetch(uint64_t offset, uint64_t length) const override {
    if (offset >= size_) return;
    base_->Prefetch(offset_ + offset, std::min(length, size_ - offset));
  }

 private:
  SourcePtr base_;
  uint64_t offset_;
  uint64_t size_;
};

}  // namespace

SourcePtr MakeBorrowedMemorySource(const uint8_t* data, size_t size) {
  return std::make_shared<MemorySource>(data, size, std::vector<uint8_t>{});
}

SourcePtr MakeMemorySource(std::vector<uint8_t> bytes) {
  if (bytes.empty()) return MakeBorrowedMemorySource(nullptr, 0);
  return std::make_shared<MemorySource>(nullptr, 0, std::move(bytes));
}

SourcePtr MakeSliceSource(SourcePtr base, uint64_t offset, uint64_t length) {
  return std::make_shared<SliceSource>(std::move(base), offset, length);
}

}  // namespace pelidor
