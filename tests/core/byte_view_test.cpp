// The checked view every decoder reads disk bytes through: offsets and
// lengths straight from a damaged disk must never reach outside it, however
// large, and a field that does not fit reads as 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "core/byte_view.h"
#include "format/layout.h"

namespace pelidor {
namespace {

constexpr size_t kMax = std::numeric_limits<size_t>::max();

const std::vector<uint8_t> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};

struct SliceCase {
  const char* what;
  size_t offset, length;
  bool fits;
};

TEST(ByteView, SlicesInsideTheLimitOnlyWhateverTheNumbers) {
  const SliceCase cases[] = {
      {"whole view", 0, 10, true},
      {"empty at the start", 0, 0, true},
      {"empty at the limit", 10, 0, true},
      {"last byte", 9, 1, true},
      {"one past the limit", 9, 2, false},
      {"starts past the limit", 11, 0, false},
      {"length wraps the offset round", 2, kMax - 1, false},
      {"offset wraps", kMax, 2, false},
      {"both at the maximum", kMax, kMax, false},
  };
  const ByteView view(kBytes.data(), kBytes.size());
  for (const SliceCase& c : cases) {
    EXPECT_EQ(view.Contains(c.offset, c.length), c.fits) << c.what;
    std::optional<ByteView> slice = view.Slice(c.offset, c.length);
    ASSERT_EQ(slice.has_value(), c.fits) << c.what;
    if (c.fits) {
      EXPECT_EQ(slice->data(), kBytes.data() + c.offset) << c.what;
      EXPECT_EQ(slice->size(), c.length) << c.what;
    }
  }
}

TEST(ByteView, ASubViewKeepsItsOwnLimit) {
  const ByteView view(kBytes.data(), kBytes.size());
  const ByteView middle = *view.Slice(2, 4);  // 03 04 05 06
  EXPECT_EQ(middle.Le32(0), 0x06050403u);
  // The parent's bytes right after it are out of reach.
  EXPECT_FALSE(middle.Contains(1, 4));
  EXPECT_EQ(middle.Le32(1), 0u);
  EXPECT_EQ(middle.U8(4), 0u);
  EXPECT_FALSE(middle.Slice(3, 2).has_value());
  ASSERT_TRUE(middle.From(4).has_value());
  EXPECT_TRUE(middle.From(4)->empty());
  EXPECT_FALSE(middle.From(5).has_value());
  EXPECT_EQ(middle.Prefix(100).size(), 4u);
  EXPECT_EQ(middle.Prefix(1).Le16(0), 0u);  // a 2-byte field in 1 byte
}

TEST(ByteView, ReadsFieldsLittleEndianAndZeroPastTheEnd) {
  const ByteView view(kBytes.data(), kBytes.size());
  EXPECT_EQ(view.U8(9), 0x0Au);
  EXPECT_EQ(view.Le16(8), 0x0A09u);
  EXPECT_EQ(view.Le32(6), 0x0A090807u);
  EXPECT_EQ(view.Le64(2), 0x0A09080706050403ull);
  EXPECT_EQ(view.U8(10), 0u);
  EXPECT_EQ(view.Le16(9), 0u);
  EXPECT_EQ(view.Le32(7), 0u);
  EXPECT_EQ(view.Le64(3), 0u);
  EXPECT_EQ(view.Le64(kMax - 3), 0u);
  EXPECT_EQ(ByteView().Le32(0), 0u);
}

TEST(ByteView, LayoutFieldsReadAtTheirOffsetAndWidth) {
  // A directory entry head: offset u32, dir id u32, object id u32,
  // location u16, state u16.
  const std::vector<uint8_t> head = {0x80, 0, 0, 0, 7, 0, 0, 0, 9, 0, 0, 0, 0x34, 0x12, 4, 0};
  const ByteView h(head.data(), head.size());
  EXPECT_EQ(PELIDOR_FIELD(h, disk::DirEntryHead, offset), 0x80u);
  EXPECT_EQ(PELIDOR_FIELD(h, disk::DirEntryHead, objectId), 9u);
  EXPECT_EQ(PELIDOR_FIELD(h, disk::DirEntryHead, location), 0x1234u);
  EXPECT_EQ(PELIDOR_FIELD(h, disk::DirEntryHead, state), 4u);
  // Cut short before the state word: it reads as 0, the rest as before.
  const ByteView cut = h.Prefix(15);
  EXPECT_EQ(PELIDOR_FIELD(cut, disk::DirEntryHead, state), 0u);
  EXPECT_EQ(PELIDOR_FIELD(cut, disk::DirEntryHead, location), 0x1234u);
}

TEST(ByteView, MatchesOnlyWholeInside) {
  const ByteView view(kBytes.data(), kBytes.size());
  const uint8_t tail[] = {0x09, 0x0A};
  const uint8_t over[] = {0x0A, 0x00};
  EXPECT_TRUE(view.Matches(8, tail));
  EXPECT_FALSE(view.Matches(7, tail));
  EXPECT_FALSE(view.Matches(9, over));
  EXPECT_FALSE(view.Matches(kMax, tail));
}

}  // namespace
}  // namespace pelidor
