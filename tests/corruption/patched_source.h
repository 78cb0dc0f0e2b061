// Damage without copying: a source that reads a fixture image and lays
// byte patches over it, so one table row costs a few bytes however large
// the image is; and one whose chosen blocks fail to read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <map>
#include <set>
#include <vector>

#include "io/byte_source.h"

namespace pelidor::test {

class Patch {
 public:
  void Bytes(uint64_t at, std::vector<uint8_t> bytes);
  void Put16(uint64_t at, uint16_t value);
  void Put32(uint64_t at, uint32_t value);
  void Put64(uint64_t at, uint64_t value);
  void Fill(uint64_t at, size_t length, uint8_t value);
  bool empty() const { return patches_.empty(); }
  // Patches in the order made; a later one wins where they overlap.
  const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& patches() const { return patches_; }

 private:
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> patches_;
};

// `base` as `patch` changes it, cut to `size` bytes (UINT64_MAX: base's size).
SourcePtr MakePatchedSource(SourcePtr base, Patch patch, uint64_t size = UINT64_MAX);

// A failing disk: reads that touch one of the `bad` blocks fail with Io.
// Counts the reads that reach it.
class FailingSource final : public ByteSource {
 public:
  FailingSource(SourcePtr base, uint32_t blockSize, std::set<uint64_t> bad)
      : base_(std::move(base)), blockSize_(blockSize), bad_(std::move(bad)) {}
  uint64_t Size() const override { return base_->Size(); }
  Status ReadAt(uint64_t offset, void* buffer, size_t length) const override;
  mutable std::atomic<uint64_t> reads{0};

 private:
  SourcePtr base_;
  uint32_t blockSize_;
  std::set<uint64_t> bad_;
};
std::shared_ptr<FailingSource> MakeFailingSource(SourcePtr base, uint32_t blockSize, std::set<uint64_t> bad);

}  // namespace pelidor::test
