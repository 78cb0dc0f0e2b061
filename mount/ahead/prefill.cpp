#include "prefill.h"

#include <algorithm>

namespace pelidor::mount {

Prefill::Prefill(const Volume& volume, const PrefillBudget& budget)
    : volume_(volume), budget_(budget), workers_(budget.threads, 0) {}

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

Prefill::Walk& Prefill::WalkOf(uint32_t reader) {
  auto [at, fresh] = walks_.try_emplace(reader);
  at->second.lastUse = ++uses_;
  if (!fresh) return at->second;
  at->second.listingsSinceRead = budget_.walkingListings;
  if (walks_.size() > std::max<size_t>(budget_.walks, 1)) {
    auto idle = walks_.end();
    for (auto it = walks_.begin(); it != walks_.end(); ++it)
      if (it->first != reader && (idle == walks_.end() || it->second.lastUse < idle->second.lastUse)) idle = it;
    while (!idle->second.listings.empty()) Forget(idle->first, idle->second, idle->second.listings.begin()->first);
    const uint32_t gone = idle->first;
    workers_.Drop([&](const Job& job) { return job.reader == gone; });
    walks_.erase(idle);
  }
  return walks_.at(reader);
}

void Prefill::Forget(uint32_t reader, Walk& walk, uint64_t dir) {
  const auto found = walk.listings.find(dir);
  if (found == walk.listings.end()) return;
  for (const File& file : found->second.files) {
    const auto place = walk.places.find(file.node);
    if (place != walk.places.end() && place->second.dir == dir &&
        place->second.generation == found->second.generation)
      walk.places.erase(place);
  }
  remembered_ -= found->second.files.size();
  walk.listings.erase(found);
  order_.erase(std::find(order_.begin(), order_.end(), std::make_pair(reader, dir)));
}

void Prefill::Listed(uint32_t reader, uint64_t dir, uint64_t offset, std::vector<File> files) {
  if (budget_.bytes == 0) return;
  std::lock_guard lock(mutex_);
  Walk& walk = WalkOf(reader);
  if (offset == 0) Forget(reader, walk, dir);
  auto [at, fresh] = walk.listings.try_emplace(dir);
  Listing& listing = at->second;
  if (fresh) {
    listing.generation = ++generations_;
    order_.emplace_back(reader, dir);
  }
  // Older listings make room; past the bound a directory's later files are
  // left to the kernel's own reads.
  const auto self = std::make_pair(reader, dir);
  while (remembered_ + files.size() > budget_.rememberedFiles && order_.size() > 1) {
    const auto oldest = order_.front() == self ? order_[1] : order_.front();
    Forget(oldest.first, walks_.at(oldest.first), oldest.second);
  }
  for (File& file : files) {
    if (file.stat.size == 0) continue;  // nothing to store
    if (remembered_ == budget_.rememberedFiles) break;
    walk.places[file.node] = Place{dir, listing.files.size(), listing.generation};
    listing.files.push_back(std::move(file));
    ++remembered_;
  }
  // A walk that reads what it lists gets each new directory's first files
  // without waiting for its first miss, once the kernel has taken the
  // listing in (Taken): it makes the files' nodes only then, and a store
  // before it is lost.
  if (offset == 0 && walk.listingsSinceRead < budget_.walkingListings) {
    ++walk.listingsSinceRead;
    listing.pending = true;
  }
}

void Prefill::Taken(uint32_t reader, uint64_t dir) {
  if (budget_.bytes == 0) return;
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  const auto found = walks_.find(reader);
  if (found == walks_.end()) return;
  const auto listing = found->second.listings.find(dir);
  if (listing == found->second.listings.end() || !listing->second.pending) return;
  listing->second.pending = false;
  // Not stored here, before the answer, though the reader comes to them
  // right after it: a store waits for a page another reader's read holds
  // locked, and that read's answer would wait for this thread.
  Schedule(reader, found->second, dir, 0);
}

void Prefill::FirstRead(uint32_t reader, uint64_t node) {
  if (budget_.bytes == 0) return;
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  const auto found = walks_.find(reader);
  if (found == walks_.end()) return;
  Walk& walk = found->second;
  const auto place = walk.places.find(node);
  if (place == walk.places.end()) return;
  walk.lastUse = ++uses_;
  walk.listingsSinceRead = 0;
  Schedule(reader, walk, place->second.dir, place->second.index + 1);
}

void Prefill::Schedule(uint32_t reader, Walk& walk, uint64_t dir, size_t from) {
  Listing& listing = walk.listings.at(dir);

  // The walk went elsewhere: what was queued for another of its
  // directories is given back, to be queued again if a read there asks
  // for it. Other walks keep theirs.
  workers_.Drop([&](const Job& job) {
    if (job.reader != reader || job.dir == dir) return false;
    const auto other = walk.listings.find(job.dir);
    if (other != walk.listings.end() && other->second.generation == job.generation)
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
    jobs.push_back(Job{reader, dir, next, listing.generation, file});
  }
  listing.scheduled = std::max(listing.scheduled, next);
  workers_.Post(std::move(jobs));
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
