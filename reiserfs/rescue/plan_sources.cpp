#include "rescue/plan_sources.h"

#include <algorithm>
#include <cstring>

namespace pelidor {
namespace {

class PaddedSource final : public ByteSource {
 public:
  PaddedSource(SourcePtr base, uint64_t size) : base_(std::move(base)), size_(std::max(size, base_->Size())) {}
  uint64_t Size() const override { return size_; }
  Status ReadAt(uint64_t offset, void* buffer, size_t length) const override {
    if (!InBounds(offset, length, size_)) return Error::OutOfRange;
    const uint64_t held = base_->Size();
    const size_t inside = offset >= held ? 0 : static_cast<size_t>(std::min<uint64_t>(length, held - offset));
    if (inside != 0)
      if (Status read = base_->ReadAt(offset, buffer, inside); !read) return read;
    std::memset(static_cast<uint8_t*>(buffer) + inside, 0, length - inside);
    return {};
  }

 private:
  SourcePtr base_;
  uint64_t size_;
};

}  // namespace

SourcePtr MakePaddedSource(SourcePtr base, uint64_t size) {
  return std::make_shared<PaddedSource>(std::move(base), size);
}

Status ReadLog::ReadAt(uint64_t offset, void* buffer, size_t length) const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reads_.push_back({offset, length});
  }
  return base_->ReadAt(offset, buffer, length);
}

std::vector<ReadLog::Read> ReadLog::Reads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reads_;
}

}  // namespace pelidor
