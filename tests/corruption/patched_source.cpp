/*
 * Serves a base image with changes made on the way out, or with chosen blocks that fail. Patch
 * turns each write, whatever its width, into a run of bytes in one list. PatchedSource reads the
 * base first and then lays that list over the buffer in order, so the base itself is never
 * written.
 */
#include "patched_source.h"

#include <algorithm>
#include <cstring>

namespace pelidor::test {
namespace {

class PatchedSource final : public ByteSource {
 public:
  PatchedSource(SourcePtr base, Patch patch, uint64_t size)
      : base_(std::move(base)), patch_(std::move(patch)), size_(std::min(size, base_->Size())) {}

  uint64_t Size() const override { return size_; }

  Status ReadAt(uint64_t offset, void* buffer, size_t length) const override {
    // Checked against the cut size: a read beyond the cut fails even where the base still has
    // bytes.
    if (!InBounds(offset, length, size_)) return Error::OutOfRange;
    if (Status read = base_->ReadAt(offset, buffer, length); !read) return read;
    auto* out = static_cast<uint8_t*>(buffer);
    for (const auto& [at, bytes] : patch_.patches()) {
      const uint64_t a = std::max(at, offset);
      const uint64_t b = std::min(at + bytes.size(), offset + length);
      // Copies only the overlap. A 4-byte patch at 510 and a read from 512 give a = 512 and b =
      // 514: its last two bytes land at the start of the buffer.
      if (a < b) std::memcpy(out + (a - offset), bytes.data() + (a - at), b - a);
    }
    return {};
  }

 private:
  SourcePtr base_;
  Patch patch_;
  uint64_t size_;
};

template <class T>
std::vector<uint8_t> Le(T value) {
  std::vector<uint8_t> bytes(sizeof(T));
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

}  // namespace

void Patch::Bytes(uint64_t at, std::vector<uint8_t> bytes) { patches_.emplace_back(at, std::move(bytes)); }
void Patch::Put16(uint64_t at, uint16_t value) { Bytes(at, Le(value)); }
void Patch::Put32(uint64_t at, uint32_t value) { Bytes(at, Le(value)); }
void Patch::Put64(uint64_t at, uint64_t value) { Bytes(at, Le(value)); }
void Patch::Fill(uint64_t at, size_t length, uint8_t value) { Bytes(at, std::vector<uint8_t>(length, value)); }

SourcePtr MakePatchedSource(SourcePtr base, Patch patch, uint64_t size) {
  return std::make_shared<PatchedSource>(std::move(base), std::move(patch), size);
}

Status FailingSource::ReadAt(uint64_t offset, void* buffer, size_t length) const {
  ++reads;
  if (length != 0) {
    // The first bad block at or after the read's first one. With 4096-byte blocks, 200 bytes from
    // 4000 touch blocks 0 and 1. A length of 0 touches none and would wrap in the subtraction.
    auto it = bad_.lower_bound(offset / blockSize_);
    if (it != bad_.end() && *it <= (offset + length - 1) / blockSize_) return Error::Io;
  }
  return base_->ReadAt(offset, buffer, length);
}

std::shared_ptr<FailingSource> MakeFailingSource(SourcePtr base, uint32_t blockSize, std::set<uint64_t> bad) {
  return std::make_shared<FailingSource>(std::move(base), blockSize, std::move(bad));
}

}  // namespace pelidor::test
