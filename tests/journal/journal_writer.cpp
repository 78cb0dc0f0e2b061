/*
 * Builds journal blocks directly in a byte image, so a test can lay down a log of its own. The
 * geometry read from the super block drives everything: log indices wrap modulo its size, and the
 * header sits in the block just past the log. The index one transaction returns is the place to
 * write the next.
 */
#include "journal_writer.h"

#include <cstring>
#include <stdexcept>

namespace pelidor::test {
namespace {

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The top byte is widened to unsigned before the shift; as an int, 0x80 or more would reach the
// sign bit.
uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

uint8_t* BlockPtr(std::vector<uint8_t>& image, const JournalGeometry& g, uint64_t block) {
  if ((block + 1) * g.blockSize > image.size()) throw std::runtime_error("block outside the image");
  return image.data() + block * g.blockSize;
}

}  // namespace

JournalGeometry GeometryOf(const std::vector<uint8_t>& image) {
  if (image.size() < 65536 + 204) throw std::runtime_error("image too small");
  const uint8_t* sb = image.data() + 65536;
  return JournalGeometry{static_cast<uint32_t>(sb[44] | (sb[45] << 8)), Get32(sb + 12), Get32(sb + 20)};
}

void WriteJournalHeader(std::vector<uint8_t>& image, const JournalGeometry& g, uint32_t lastFlush,
                        uint32_t firstUnflushed, uint32_t mountId) {
  uint8_t* h = BlockPtr(image, g, uint64_t{g.firstBlock} + g.size);
  std::memset(h, 0, g.blockSize);
  Put32(h + 0, lastFlush);
  Put32(h + 4, firstUnflushed);
  Put32(h + 8, mountId);
  // Read from the image as it is now, so the super block must be in place before the header is
  // written.
  std::memcpy(h + 12, image.data() + 65536 + 12, 32);
}

uint32_t WriteTransaction(std::vector<uint8_t>& image, const JournalGeometry& g, uint32_t at, uint32_t id,
                          uint32_t mountId, const std::vector<LoggedBlock>& blocks) {
  const uint32_t bs = g.blockSize;
  // Block numbers one description holds between its 12-byte head and 12-byte tail: 250 for
  // 1024-byte blocks. The commit block takes as many again, hence the limit of 2 * half.
  const uint32_t half = (bs - 24) / 4;
  const uint32_t length = static_cast<uint32_t>(blocks.size());
  if (length == 0 || length > 2 * half) throw std::runtime_error("bad transaction length");
  auto at_index = [&](uint64_t i) { return BlockPtr(image, g, g.firstBlock + i % g.size); };

  std::vector<uint8_t> desc(bs, 0), commit(bs, 0);
  Put32(desc.data() + 0, id);
  Put32(desc.data() + 4, length);
  Put32(desc.data() + 8, mountId);
  std::memcpy(desc.data() + bs - 12, "ReIsErLB", 8);
  Put32(commit.data() + 0, id);
  Put32(commit.data() + 4, length);
  // With 253 blocks of 1024 bytes, entries 250 to 252 land in the commit at offsets 8, 12 and 16.
  // Sizes are checked here, before the image is touched.
  for (uint32_t i = 0; i < length; ++i) {
    if (blocks[i].content.size() != bs) throw std::runtime_error("logged block of the wrong size");
    if (i < half)
      Put32(desc.data() + 12 + 4 * i, blocks[i].home);
    else
      Put32(commit.data() + 8 + 4 * (i - half), blocks[i].home);
  }
  std::memcpy(at_index(at), desc.data(), bs);
  for (uint32_t i = 0; i < length; ++i) std::memcpy(at_index(uint64_t{at} + 1 + i), blocks[i].content.data(), bs);
  std::memcpy(at_index(uint64_t{at} + length + 1), commit.data(), bs);
  // From index 590 with 253 blocks in a log of 599, the next index is 845 % 599 = 246.
  return static_cast<uint32_t>((uint64_t{at} + length + 2) % g.size);
}

std::vector<uint8_t> LogBlock(const std::vector<uint8_t>& image, const JournalGeometry& g, uint32_t index) {
  uint64_t block = g.firstBlock + index % g.size;
  if ((block + 1) * g.blockSize > image.size()) throw std::runtime_error("block outside the image");
  auto begin = image.begin() + static_cast<std::ptrdiff_t>(block * g.blockSize);
  return std::vector<uint8_t>(begin, begin + g.blockSize);
}

}  // namespace pelidor::test
