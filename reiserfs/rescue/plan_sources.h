// The source a rescue plan reads its place through.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "io/byte_source.h"

namespace pelidor {

// `base`, noting where every read fell, whether it succeeded or not: the
// sectors the partition table reader looked at are the table's.
class ReadLog final : public ByteSource {
 public:
  struct Read {
    uint64_t offset, length;
  };
  explicit ReadLog(SourcePtr base) : base_(std::move(base)) {}
  uint64_t Size() const override { return base_->Size(); }
  Status ReadAt(uint64_t offset, void* buffer, size_t length) const override;
  std::vector<Read> Reads() const;

 private:
  SourcePtr base_;
  mutable std::mutex mutex_;
  mutable std::vector<Read> reads_;
};

}  // namespace pelidor
