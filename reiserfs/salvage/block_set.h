// One bit per block of the partition.
#pragma once

#include <cstdint>
#include <vector>

namespace pelidor {

// A fixed-size set packed into 64-bit words: block 70 is bit 6 of word 1. Numbers at or past
// size() are never members and adding one does nothing, so callers need no range check of their
// own.
class BlockSet {
 public:
  explicit BlockSet(uint32_t blocks = 0) : words_((uint64_t{blocks} + 63) / 64), size_(blocks) {}
  uint32_t size() const { return size_; }
  bool Has(uint32_t block) const { return block < size_ && ((words_[block / 64] >> (block % 64)) & 1) != 0; }
  void Add(uint32_t block) {
    if (block < size_) words_[block / 64] |= uint64_t{1} << (block % 64);
  }
  void AddRun(uint32_t first, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) Add(first + i);
  }
  void Clear() { words_.assign(words_.size(), 0); }
  size_t Bytes() const { return words_.size() * sizeof(uint64_t); }

 private:
  std::vector<uint64_t> words_;
  uint32_t size_;
};

}  // namespace pelidor
