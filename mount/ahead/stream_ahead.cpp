#include "stream_ahead.h"

#include <unistd.h>

#include <algorithm>

namespace pelidor::mount {

StreamAhead::StreamAhead(const Volume& volume, size_t budgetBytes)
    : volume_(volume), budget_(budgetBytes), page_(static_cast<uint64_t>(std::max(4096L, ::sysconf(_SC_PAGESIZE)))) {}

StreamAhead::~StreamAhead() { Stop(); }

void StreamAhead::Start(fuse_session* session) {
  if (budget_ == 0 || !workers_.empty()) return;
  session_ = session;
  for (unsigned i = 0; i < kThreads; ++i) workers_.emplace_back([this] { Run(); });
}

void StreamAhead::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void StreamAhead::Missed(uint64_t node, const ObjectStat& file, uint64_t offset, uint64_t length) {
  if (budget_ == 0 || file.size <= kSmallest || offset >= file.size) return;
  std::lock_guard lock(mutex_);
  if (stopping_ || session_ == nullptr) return;
  const uint64_t end = std::min(file.size, offset + length);
  const uint64_t to = std::min(file.size, end + budget_);
  Stream& stream = streams_[node];
  stream.lastUse = ++uses_;
  // Nothing before the reader is stored, nor what is stored already.
  uint64_t from = std::max(stream.through, (end + page_ - 1) / page_ * page_);
  if (from >= to) return;
  stream.through = to;
  // One page in every half budget of the file is left for the reader to
  // miss: the stores never run out before the next miss asks for more.
  const uint64_t step = std::max(page_, budget_ / 2 / page_ * page_);
  for (uint64_t gap = (from + step - 1) / step * step; from < to; gap += step) {
    if (gap == 0) continue;
    Queue(node, file, from, std::min(gap, to));
    from = std::max(from, gap + page_);
  }
  while (queue_.size() > kQueued) queue_.pop_front();
  if (streams_.size() > kStreams) {
    auto oldest = std::min_element(streams_.begin(), streams_.end(),
                                   [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
    streams_.erase(oldest);
  }
  wake_.notify_all();
}

void StreamAhead::Queue(uint64_t node, const ObjectStat& file, uint64_t from, uint64_t to) {
  // In chunks that end on chunk boundaries, so that threads share a stretch.
  while (from < to) {
    const uint64_t next = std::min(to, (from / kChunk + 1) * kChunk);
    queue_.push_back(Job{node, file, from, next - from});
    from = next;
  }
}

void StreamAhead::Run() {
  std::vector<char> buffer(kChunk);
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    const Job job = queue_.front();
    queue_.pop_front();
    lock.unlock();
    const size_t length = static_cast<size_t>(job.length);
    const Result<size_t> got = volume_.ReadFile(job.file, job.offset, buffer.data(), length);
    if (got && *got == length) {
      fuse_bufvec bytes = FUSE_BUFVEC_INIT(length);
      bytes.buf[0].mem = buffer.data();
      // A node the kernel has dropped meanwhile answers ENOENT: nothing lost.
      fuse_lowlevel_notify_store(session_, job.node, static_cast<off_t>(job.offset), &bytes, fuse_buf_copy_flags{});
    }
    lock.lock();
  }
}

}  // namespace pelidor::mount
