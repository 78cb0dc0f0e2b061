#include "stream_ahead.h"

#include <unistd.h>

#include <algorithm>

namespace pelidor::mount {

StreamAhead::StreamAhead(const Volume& volume, const StreamBudget& budget)
    : volume_(volume),
      budget_(budget),
      page_(static_cast<uint64_t>(std::max(4096L, ::sysconf(_SC_PAGESIZE)))),
      workers_(budget.threads, budget.queued) {}

StreamAhead::~StreamAhead() { Stop(); }

void StreamAhead::Start(fuse_session* session) {
  if (budget_.bytes == 0) return;
  {
    std::lock_guard lock(mutex_);
    if (session_ != nullptr || stopping_) return;
    session_ = session;
  }
  workers_.Start([this](Job& job) { Run(job); });
}

void StreamAhead::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  workers_.Stop();
}

void StreamAhead::Missed(uint64_t node, const ObjectStat& file, uint64_t offset, uint64_t length) {
  if (budget_.bytes == 0 || file.size <= budget_.smallest || offset >= file.size) return;
  std::lock_guard lock(mutex_);
  if (stopping_ || session_ == nullptr) return;
  const uint64_t end = std::min(file.size, offset + length);
  const uint64_t to = std::min(file.size, end + budget_.bytes);
  Stream& stream = streams_[node];
  stream.lastUse = ++uses_;
  // Nothing before the reader is stored, nor what is stored already.
  uint64_t from = std::max(stream.through, (end + page_ - 1) / page_ * page_);
  if (from >= to) return;
  stream.through = to;
  // One page in every half budget of the file is left for the reader to
  // miss: the stores never run out before the next miss asks for more.
  std::vector<Job> jobs;
  const uint64_t step = std::max(page_, budget_.bytes / 2 / page_ * page_);
  for (uint64_t gap = (from + step - 1) / step * step; from < to; gap += step) {
    if (gap == 0) continue;
    Queue(node, file, from, std::min(gap, to), jobs);
    from = std::max(from, gap + page_);
  }
  workers_.Post(std::move(jobs));
  if (streams_.size() > budget_.streams) {
    auto oldest = std::min_element(streams_.begin(), streams_.end(),
                                   [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
    streams_.erase(oldest);
  }
}

void StreamAhead::Queue(uint64_t node, const ObjectStat& file, uint64_t from, uint64_t to,
                        std::vector<Job>& jobs) const {
  // In chunks that end on chunk boundaries, so that threads share a stretch.
  while (from < to) {
    const uint64_t next = std::min(to, (from / budget_.chunk + 1) * budget_.chunk);
    jobs.push_back(Job{node, file, from, next - from});
    from = next;
  }
}

void StreamAhead::Run(const Job& job) {
  thread_local std::vector<char> buffer;
  const size_t length = static_cast<size_t>(job.length);
  if (buffer.size() < length) buffer.resize(length);
  const Result<size_t> got = volume_.ReadFile(job.file, job.offset, buffer.data(), length);
  if (got && *got == length) {
    fuse_bufvec bytes = FUSE_BUFVEC_INIT(length);
    bytes.buf[0].mem = buffer.data();
    // A node the kernel has dropped meanwhile answers ENOENT: nothing lost.
    fuse_lowlevel_notify_store(session_, job.node, static_cast<off_t>(job.offset), &bytes, fuse_buf_copy_flags{});
  }
}

}  // namespace pelidor::mount
