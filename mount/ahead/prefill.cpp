#include "prefill.h"

#include <algorithm>

namespace pelidor::mount {
namespace {

// Listings kept to place a first read in: a walk is in one directory at a
// time, and these bound the memory when a listing is never read.
constexpr size_t kRememberedFiles = 1u << 16;
// Listings in a row, none of whose files was read, after which a listing is
// taken for a look (ls -lR) rather than part of a walk that reads.
constexpr unsigned kWalkingListings = 4;

}  // namespace

Prefill::Prefill(const Volume& volume, size_t budgetBytes)
    : volume_(volume), budget_(budgetBytes), listingsSinceRead_(kWalkingListings) {}

Prefill::~Prefill() { Stop(); }

void Prefill::Start(fuse_session* session) {
  if (budget_ == 0 || worker_.joinable()) return;
  session_ = session;
  worker_ = std::thread([this] { Run(); });
}

void Prefill::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

size_t Prefill::StoredLength(const File& file) const {
  return static_cast<size_t>(std::min<uint64_t>(file.stat.size, std::min<uint64_t>(kPerFileBytes, budget_)));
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
  if (budget_ == 0) return;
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
  while (remembered_ + files.size() > kRememberedFiles && order_.size() > 1)
    Forget(order_.front() == dir ? order_[1] : order_.front());
  for (File& file : files) {
    if (file.stat.size == 0) continue;  // nothing to store
    if (remembered_ == kRememberedFiles) break;
    places_[file.node] = Place{dir, listing.files.size(), listing.generation};
    listing.files.push_back(std::move(file));
    ++remembered_;
  }
  // A walk that reads what it lists gets each new directory's first files
  // without waiting for its first miss.
  if (offset == 0 && listingsSinceRead_ < kWalkingListings) {
    ++listingsSinceRead_;
    if (!stopping_) Schedule(dir, 0);
  }
}

void Prefill::FirstRead(uint64_t node) {
  if (budget_ == 0) return;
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
  std::erase_if(queue_, [&](const Job& job) {
    if (job.dir == dir) return false;
    const auto other = listings_.find(job.dir);
    if (other != listings_.end() && other->second.generation == job.generation)
      other->second.scheduled = std::min(other->second.scheduled, job.index);
    return true;
  });

  uint64_t ahead = 0;
  size_t next = from;
  for (; next < listing.scheduled && next < listing.files.size(); ++next) ahead += StoredLength(listing.files[next]);
  for (; next < listing.files.size(); ++next) {
    const File& file = listing.files[next];
    if (ahead + StoredLength(file) > budget_) break;
    ahead += StoredLength(file);
    queue_.push_back(Job{dir, next, listing.generation, file});
  }
  // Waking the worker costs the caller a system call: only when it has work.
  if (next > listing.scheduled) wake_.notify_one();
  listing.scheduled = std::max(listing.scheduled, next);
}

void Prefill::Run() {
  std::vector<char> buffer;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    // What is queued is read next: the disk can fetch it all at once
    // instead of one file after another (a cold image).
    for (Job& next : queue_) {
      if (next.hinted) continue;
      volume_.HintFile(next.file.stat, StoredLength(next.file));
      next.hinted = true;
    }
    const Job job = queue_.front();
    queue_.pop_front();
    lock.unlock();
    const size_t length = StoredLength(job.file);
    buffer.resize(length);
    const Result<size_t> got = volume_.ReadFile(job.file.stat, 0, buffer.data(), length);
    if (got && *got == length) {
      fuse_bufvec bytes = FUSE_BUFVEC_INIT(length);
      bytes.buf[0].mem = buffer.data();
      // A node the kernel has dropped meanwhile answers ENOENT: nothing lost.
      fuse_lowlevel_notify_store(session_, job.file.node, 0, &bytes, fuse_buf_copy_flags{});
    }
    lock.lock();
  }
}

}  // namespace pelidor::mount
