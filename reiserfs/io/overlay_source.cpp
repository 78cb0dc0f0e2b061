/*
 * Presents a base source with some blocks replaced by other blocks of that same base. A read walks
 * the ordered remap alongside its position, alternating between untouched runs and single remapped
 * blocks. It stops at the first failure, when part of the buffer may already be filled.
 */
#include "io/overlay_source.h"

#include <algorithm>
#include <limits>

namespace pelidor {
namespace {

class OverlaySource final : public ByteSource {
 public:
  OverlaySource(SourcePtr base, uint32_t blockSize, BlockRemap remap)
      : base_(std::move(base)), blockSize_(blockSize), remap_(std::move(remap)) {}

  uint64_t Size() const override { return base_->Size(); }
  // The replayed blocks are few and read from the journal when asked.
  void Prefetch(uint64_t offset, uint64_t length) const override { base_->Prefetch(offset, length); }

  // With 4096-byte blocks and block 2 remapped to 50, reading 10000 bytes at 5000 takes 3192 from
  // the base at 5000, 4096 at 204800 and 2712 at 12288.
  Status ReadAt(uint64_t offset, void* buffer, size_t length) const override {
    if (!InBounds(offset, length, Size())) return Error::OutOfRange;
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t end = offset + length;
    uint64_t pos = offset;
    // Only the remapped blocks inside the range are visited; the runs
    // between them go to the base whole.
    for (auto it = remap_.lower_bound(offset / blockSize_); pos < end; ++it) {
      bool beyond = it == remap_.end() || it->first > (end - 1) / blockSize_;
      uint64_t blockStart = beyond ? end : std::max(offset, it->first * blockSize_);
      if (blockStart > pos) {
        if (Status read = base_->ReadAt(pos, out, blockStart - pos); !read) return read;
        out += blockStart - pos;
        pos = blockStart;
      }
      if (pos >= end) break;
      // Nonzero only when the read starts inside a remapped block; later ones are entered at their
      // first byte.
      uint64_t within = pos - it->first * blockSize_;
      uint64_t count = std::min<uint64_t>(blockSize_ - within, end - pos);
      // Keeps the target's byte offset, including `within`, from wrapping around to a valid but
      // wrong place.
      if (it->second > (std::numeric_limits<uint64_t>::max() - blockSize_) / blockSize_) return Error::OutOfRange;
      if (Status read = base_->ReadAt(it->second * blockSize_ + within, out, count); !read) return read;
      out += count;
      pos += count;
    }
    return {};
  }

 private:
  SourcePtr base_;
  uint64_t blockSize_;
  BlockRemap remap_;
};

}  // namespace

SourcePtr MakeOverlaySource(SourcePtr base, uint32_t blockSize, BlockRemap remap) {
  // ReadAt divides by the block size, so zero must not get through; with nothing remapped the base
  // itself serves, without an extra layer.
  if (blockSize == 0 || remap.empty()) return base;
  return std::make_shared<OverlaySource>(std::move(base), blockSize, std::move(remap));
}

}  // namespace pelidor
