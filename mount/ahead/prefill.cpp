#include "prefill.h"

#include <algorithm>

namespace pelidor::mount {

Prefill::Prefill(const Volume& volume, const PrefillBudget& budget)
    : volume_(volume), budget_(budget), listingsSinceRead_(budget.walkingListings), workers_(1, 0) {}

Prefill::~Prefill() { Stop(); }

void Prefill::Start(fuse_session* session) {
  if (budget_.bytes == 0) return;
  {
    std::lock_guard lock(mutex_);
    if (session_ != nullptr) return;
    session_ = session;
  }
  workers_.Start([this](Job& job) { Run(job); });
}

void Prefill::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  workers_.Stop();
}

size_t Prefill::StoredLength(const File& file) const {
  return static_cast<size_t>(
      std::min<uint64_t>(file.stat.size, std::min<uint64_t>(budget_.perFileBytes, budget_.bytes)));
}

void Prefill::Forget(uint64_t dir) {
  const auto found = listings_.find(dir);
  if (found == listings_.end()) return;
  for (const File& file : found->second.files) {
    const auto place = places_.find(file.node);
    if (place != places_.end() && place->second.dir == dir && place->second.generation == found->second.generation)
      places_.erase(place);
  }
  remembered_ -= found->second.files.size();
  listings_.erase(found);
  order_.erase(std::find(order_.begin(), order_.end(), dir));
}

void Prefill::Listed(uint64_t dir, uint64_t offset, std::vector<File> files) {
  if (budget_.bytes == 0) return;
  std::lock_guard lock(mutex_);
  if (offset == 0) Forget(dir);
  auto [at, fresh] = listings_.try_emplace(dir);
  Listing& listing = at->second;
  if (fresh) {
    listing.generation = ++generations_;
    order_.push_back(dir);
  }
  // Older listings make room; past the bound a directory's later files are
  // left to the kernel's own reads.
  while (remembered_ + files.size() > budget_.rememberedFiles && order_.size() > 1)
    Forget(order_.front() == dir ? order_[1] : order_.front());
  for (File& file : files) {
    if (file.stat.size == 0) continue;  // nothing to store
    if (remembered_ == budget_.rememberedFiles) break;
    places_[file.node] = Place{dir, listing.files.size(), listing.generation};
    listing.files.push_back(std::move(file));
    ++remembered_;
  }
  // A walk that reads what it lists gets each new directory's first files
  // without waiting for its first miss.
  if (offset == 0 && listingsSinceRead_ < budget_.walkingListings) {
    ++listingsSinceRead_;
    if (!stopping_) Schedule(dir, 0);
  }
}

void Prefill::FirstRead(uint64_t node) {
  if (budget_.bytes == 0) return;
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  const auto place = places_.find(node);
  if (place == places_.end()) return;
  listingsSinceRead_ = 0;
  Schedule(place->second.dir, place->second.index + 1);
}

void Prefill::Schedule(uint64_t dir, size_t from) {
  Listing& listing = listings_.at(dir);

  // The walk went elsewhere: what was queued for another directory is
  // given back, to be queued again if a read there asks for it.
  workers_.Drop([&](const Job& job) {
    if (job.dir == dir) return false;
    const auto other = listings_.find(job.dir);
    if (other != listings_.end() && other->second.generation == job.generation)
      other->second.scheduled = std::min(other->second.scheduled, job.index);
    return true;
  });

  std::vector<Job> jobs;
  uint64_t ahead = 0;
  size_t next = from;
  for (; next < listing.scheduled && next < listing.files.size(); ++next) ahead += StoredLength(listing.files[next]);
  for (; next < listing.files.size(); ++next) {
    const File& file = listing.files[next];
    if (ahead + StoredLength(file) > budget_.bytes) break;
    ahead += StoredLength(file);
    jobs.push_back(Job{dir, next, listing.generation, file});
  }
  workers_.Post(std::move(jobs));
  listing.scheduled = std::max(listing.scheduled, next);
}

void Prefill::Run(Job& job) {
  std::vector<std::pair<ObjectStat, size_t>> hints;
  if (!job.hinted) hints.emplace_back(job.file.stat, StoredLength(job.file));
  workers_.Visit([&](Job& queued) {
    if (queued.hinted) return;
    hints.emplace_back(queued.file.stat, StoredLength(queued.file));
    queued.hinted = true;
  });
  for (const auto& [stat, length] : hints) volume_.HintFile(stat, length);

  thread_local std::vector<char> buffer;
  const size_t length = StoredLength(job.file);
  buffer.resize(length);
  const Result<size_t> got = volume_.ReadFile(job.file.stat, 0, buffer.data(), length);
  if (got && *got == length) {
    fuse_bufvec bytes = FUSE_BUFVEC_INIT(length);
    bytes.buf[0].mem = buffer.data();
    // A node the kernel has dropped meanwhile answers ENOENT: nothing lost.
    fuse_lowlevel_notify_store(session_, job.file.node, 0, &bytes, fuse_buf_copy_flags{});
  }
}

}  // namespace pelidor::mount
