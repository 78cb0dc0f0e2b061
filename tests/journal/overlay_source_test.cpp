// The replay's overlay: remapped blocks read from their new place, and
// everything else reaches the base in as few reads as the layout allows.
#include "io/overlay_source.h"

#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

namespace pelidor {
namespace {

constexpr uint32_t kBlock = 512;
constexpr uint64_t kBlocks = 16;

// Remembers every read that reaches it, as (offset, length).
class RecordingSource final : public ByteSource {
 public:
  explicit RecordingSource(SourcePtr base) : base_(std::move(base)) {}
  uint64_t Size() const override { return base_->Size(); }
  Status ReadAt(uint64_t offset, void* buffer, size_t length) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    reads_.emplace_back(offset, length);
    return base_->ReadAt(offset, buffer, length);
  }
  // Hands over the reads so far and empties the list, so each range case sees its own reads alone.
  std::vector<std::pair<uint64_t, uint64_t>> Take() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(reads_, {});
  }

 private:
  SourcePtr base_;
  // Mutable because ReadAt is const yet has to record.
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<uint64_t, uint64_t>> reads_;
};

std::vector<uint8_t> Pattern() {
  std::vector<uint8_t> bytes(kBlocks * kBlock);
  // A block's length times 7 is a multiple of 256, so equal positions in two blocks differ by the
  // 37 term alone. Blocks 2 and 10 are 40 apart at every byte, which exposes a read from the wrong
  // block.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i / kBlock) * 37 + i * 7);
  return bytes;
}

// Blocks 2 and 3 are neighbours and so are their targets, yet the cases below expect one read for
// each. The target blocks also stay readable under their own numbers.
const BlockRemap kRemap = {{2, 10}, {3, 11}, {6, 12}};

// What the overlay must show at byte `pos`, straight from the remap.
uint8_t Expected(const std::vector<uint8_t>& base, uint64_t pos) {
  auto it = kRemap.find(pos / kBlock);
  uint64_t block = it == kRemap.end() ? pos / kBlock : it->second;
  return base[block * kBlock + pos % kBlock];
}

struct RangeCase {
  const char* name;
  uint64_t offset;
  uint64_t length;
  std::vector<std::pair<uint64_t, uint64_t>> reads;  // what the base must see, in order
};

constexpr uint64_t B(uint64_t block) { return block * kBlock; }

// In the first straddling case, 12 bytes remain in block 1 after offset 500, so the other 8 come
// from the start of block 10. The whole-source case ends with one run over blocks 7 to 15, which
// reads the remap targets a second time at their own place.
const RangeCase kRanges[] = {
    {"whole source", 0, B(16), {{0, B(2)}, {B(10), kBlock}, {B(11), kBlock}, {B(4), B(2)}, {B(12), kBlock}, {B(7), B(9)}}},
    {"untouched run is one read", B(7) + 3, B(8), {{B(7) + 3, B(8)}}},
    {"inside one remapped block", B(3) + 100, 50, {{B(11) + 100, 50}}},
    {"straddles into a remapped block", B(1) + 500, 20, {{B(1) + 500, 12}, {B(10), 8}}},
    {"straddles out of a remapped block", B(6) + 510, 4, {{B(12) + 510, 2}, {B(7), 2}}},
    {"ends where a remapped block starts", B(4), B(2), {{B(4), B(2)}}},
    {"starts where a remapped block ends", B(7), 1, {{B(7), 1}}},
    {"empty", B(6), 0, {}},
};

TEST(OverlaySource, ReadsRemappedBlocksFromTheirNewPlaceAndRunsWhole) {
  const std::vector<uint8_t> base = Pattern();
  auto recorder = std::make_shared<RecordingSource>(MakeBorrowedMemorySource(base.data(), base.size()));
  SourcePtr overlay = MakeOverlaySource(recorder, kBlock, kRemap);
  ASSERT_EQ(overlay->Size(), base.size());
  for (const RangeCase& c : kRanges) {
    SCOPED_TRACE(c.name);
    // The spare byte is a guard against writing too far, and it keeps the buffer non-empty for the
    // zero-length case.
    std::vector<uint8_t> out(c.length + 1, 0xEE);
    ASSERT_TRUE(overlay->ReadAt(c.offset, out.data(), c.length));
    for (uint64_t i = 0; i < c.length; ++i) ASSERT_EQ(out[i], Expected(base, c.offset + i)) << "byte " << c.offset + i;
    EXPECT_EQ(out[c.length], 0xEE) << "wrote past the buffer";
    EXPECT_EQ(recorder->Take(), c.reads);
  }
}

TEST(OverlaySource, RefusesRangesOutsideTheSourceWithoutReading) {
  const std::vector<uint8_t> base = Pattern();
  auto recorder = std::make_shared<RecordingSource>(MakeBorrowedMemorySource(base.data(), base.size()));
  SourcePtr overlay = MakeOverlaySource(recorder, kBlock, kRemap);
  uint8_t byte = 0;
  struct {
    uint64_t offset, length;
  } const outside[] = {{B(16), 1}, {B(15) + 1, kBlock}, {~uint64_t{0}, 2}, {1, ~uint64_t{0}}};
  for (const auto& r : outside) {
    Status read = overlay->ReadAt(r.offset, &byte, r.length);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), Error::OutOfRange);
  }
  EXPECT_TRUE(recorder->Take().empty());
}

TEST(OverlaySource, ARemapTargetOutsideTheBaseFailsTheRead) {
  const std::vector<uint8_t> base = Pattern();
  SourcePtr source = MakeBorrowedMemorySource(base.data(), base.size());
  // The first target is the block just past the end. The second has a byte offset that still fits
  // in 64 bits, but its end wraps to 0; for the third the offset itself wraps.
  for (uint64_t target : {kBlocks, ~uint64_t{0} / kBlock, ~uint64_t{0}}) {
    SCOPED_TRACE(target);
    SourcePtr overlay = MakeOverlaySource(source, kBlock, {{5, target}});
    std::vector<uint8_t> out(B(3));
    // Covers blocks 4 to 6, so the bad target is met in the middle of a read. Making the overlay
    // succeeds, and a range that avoids block 5 is still served.
    Status read = overlay->ReadAt(B(4), out.data(), out.size());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), Error::OutOfRange);
    EXPECT_TRUE(overlay->ReadAt(B(6), out.data(), out.size())) << "blocks after it still read";
  }
}

}  // namespace
}  // namespace pelidor
