/*
 * Logs each range before reading, so failed reads count too; the lock is released before the base
 * read runs.
 */
#include "rescue/plan_sources.h"

namespace pelidor {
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
