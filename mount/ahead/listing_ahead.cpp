/*
 * Keeps for each reading thread a queue of the directories its walk should reach next, and has one
 * worker list the nearest of them into memory. Listed updates a queue from each reply, Run fills
 * held_, Held hands out the copies and Ended drops them. Listed and Run both finish with Requeue,
 * which rebuilds the worker's jobs from the walks as they then stand. mutex_ guards this shared
 * state, but Run lets go of it while it reads the volume.
 */
#include "listing_ahead.h"

#include <algorithm>

namespace pelidor::mount {

void ListingAhead::Listing::Visit(uint32_t cookie, const std::function<bool(const ListedEntry&)>& visit) const {
  // The search needs cookies ascending in entries_: with 10, 20 and 30 stored, cookie 20 resumes
  // at 30.
  auto at = std::upper_bound(entries_.begin(), entries_.end(), cookie,
                             [](uint32_t c, const Entry& e) { return c < e.cookie; });
  for (; at != entries_.end(); ++at) {
    ListedEntry entry;
    // The name is a view into names_, valid only while this listing lives.
    entry.name = std::string_view(names_).substr(at->nameAt, at->nameLength);
    entry.stat = at->stat;
    entry.cookie = at->cookie;
    entry.unreadable = at->unreadable;
    if (!visit(entry)) return;
  }
}

// One thread, because listing_ can name only one directory in progress; no queue bound, because
// Requeue replaces the jobs instead of adding to them.
ListingAhead::ListingAhead(const Volume& volume, const ListingBudget& budget)
    : volume_(volume), budget_(budget), workers_(1, 0) {}

ListingAhead::~ListingAhead() { Stop(); }

void ListingAhead::Start() {
  if (budget_.on) workers_.Start([this](Directory& dir) { Run(dir); });
}

void ListingAhead::Stop() { workers_.Stop(); }

// The shared pointer keeps a listing alive for its caller even if Ended or Trim drops it from
// held_ meanwhile.
std::shared_ptr<const ListingAhead::Listing> ListingAhead::Held(uint64_t dir) {
  if (!budget_.on) return nullptr;
  std::lock_guard lock(mutex_);
  const auto found = held_.find(dir);
  return found == held_.end() ? nullptr : found->second;
}

void ListingAhead::Listed(uint32_t reader, uint64_t dir, uint64_t offset, std::vector<Directory> subdirectories) {
  if (!budget_.on) return;
  std::lock_guard lock(mutex_);
  auto [at, fresh] = walks_.try_emplace(reader);
  Walk& walk = at->second;
  walk.lastUse = ++uses_;
  if (fresh && walks_.size() > std::max<size_t>(budget_.walks, 1)) {
    auto idle = walks_.end();
    for (auto it = walks_.begin(); it != walks_.end(); ++it)
      if (it->first != reader && (idle == walks_.end() || it->second.lastUse < idle->second.lastUse)) idle = it;
    walks_.erase(idle);
  }
  if (offset == 0) {
    // A walk lists what was foreseen first: no search then.
    if (!walk.next.empty() && walk.next.front().node == dir) {
      walk.next.pop_front();
    } else {
      std::erase_if(walk.next, [&](const Directory& d) { return d.node == dir; });
    }
    walk.current = dir;
    walk.insertAt = 0;
  } else if (dir != walk.current) {
    return;  // a listing resumed elsewhere: no telling where the walk goes
  }
  // Its own subdirectories come before the siblings it was found beside.
  walk.next.insert(walk.next.begin() + static_cast<ptrdiff_t>(std::min(walk.insertAt, walk.next.size())),
                   subdirectories.begin(), subdirectories.end());
  // A later reply for the same directory goes in behind the earlier ones: with x waiting, replies
  // (a, b) and then (c) give a, b, c, x.
  walk.insertAt += subdirectories.size();
  while (walk.next.size() > budget_.remembered) walk.next.pop_back();
  Trim();
  Requeue();
}

void ListingAhead::Ended(uint64_t dir) {
  if (!budget_.on) return;
  std::lock_guard lock(mutex_);
  held_.erase(dir);
}

bool ListingAhead::Near(uint64_t node) const {
  for (const auto& [reader, walk] : walks_) {
    // The current directory counts, so Trim keeps a copy that is still being answered in several
    // replies.
    if (walk.current == node) return true;
    const size_t near = std::min(budget_.ahead, walk.next.size());
    for (size_t i = 0; i < near; ++i)
      if (walk.next[i].node == node) return true;
  }
  return false;
}

bool ListingAhead::Wanted(uint64_t node) const {
  if (node == listing_ || held_.count(node) != 0) return false;
  for (const auto& [reader, walk] : walks_) {
    const size_t near = std::min(budget_.ahead, walk.next.size());
    for (size_t i = 0; i < near; ++i)
      if (walk.next[i].node == node) return true;
  }
  return false;
}

void ListingAhead::Requeue() {
  std::vector<Directory> wanted;
  // Distance is the outer loop, so one walk's second directory waits until every walk's first has
  // been considered.
  for (size_t i = 0; i < budget_.ahead; ++i) {
    for (const auto& [reader, walk] : walks_) {
      if (i >= walk.next.size() || !Wanted(walk.next[i].node)) continue;
      const uint64_t node = walk.next[i].node;
      if (std::none_of(wanted.begin(), wanted.end(), [&](const Directory& d) { return d.node == node; }))
        wanted.push_back(walk.next[i]);
    }
  }
  workers_.Drop([](const Directory&) { return true; });
  workers_.Post(std::move(wanted));
}

void ListingAhead::Trim() {
  // Being answered, or coming soon, to some walk.
  std::erase_if(held_, [&](const auto& item) { return !Near(item.first); });
}

void ListingAhead::Run(const Directory& dir) {
  {
    std::lock_guard lock(mutex_);
    if (!Wanted(dir.node)) return;  // passed, or held, since it was queued
    // Keeps a Requeue from another thread from queueing this directory again while the lock is
    // free.
    listing_ = dir.node;
  }

  auto listing = std::make_shared<Listing>();
  bool whole = true;
  const Status read = volume_.ListDirectory(dir.stat, 0, [&](const ListedEntry& entry) {
    // A directory of exactly maxEntries entries is still held; only one more entry makes it too
    // large.
    if (listing->entries_.size() == budget_.maxEntries || entry.name.size() > UINT16_MAX) return whole = false;
    // The offset is taken before the name is appended, and stays right when names_ reallocates.
    listing->entries_.push_back(Listing::Entry{entry.stat, entry.cookie, static_cast<uint32_t>(listing->names_.size()),
                                               static_cast<uint16_t>(entry.name.size()), entry.unreadable});
    listing->names_.append(entry.name);
    return true;
  });

  std::lock_guard lock(mutex_);
  listing_ = 0;
  if (read && whole) {
    held_[dir.node] = std::move(listing);
    // The walk may have moved on during the read, in which case the new copy goes at once.
    Trim();
  } else {
    // The walk's own listing meets the damage, or the size, again.
    for (auto& [reader, walk] : walks_)
      std::erase_if(walk.next, [&](const Directory& d) { return d.node == dir.node; });
  }
  // A failed directory had to leave the queues first: being neither held nor in progress, it would
  // be Wanted again and listed over and over.
  Requeue();
}

}  // namespace pelidor::mount
