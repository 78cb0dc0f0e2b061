#include "listing_ahead.h"

#include <algorithm>

namespace pelidor::mount {

void ListingAhead::Listing::Visit(uint32_t cookie, const std::function<bool(const ListedEntry&)>& visit) const {
  auto at = std::upper_bound(entries_.begin(), entries_.end(), cookie,
                             [](uint32_t c, const Entry& e) { return c < e.cookie; });
  for (; at != entries_.end(); ++at) {
    ListedEntry entry;
    entry.name = std::string_view(names_).substr(at->nameAt, at->nameLength);
    entry.stat = at->stat;
    entry.cookie = at->cookie;
    entry.unreadable = at->unreadable;
    if (!visit(entry)) return;
  }
}

ListingAhead::ListingAhead(const Volume& volume, const ListingBudget& budget)
    : volume_(volume), budget_(budget), workers_(1, 0) {}

ListingAhead::~ListingAhead() { Stop(); }

void ListingAhead::Start() {
  if (budget_.on) workers_.Start([this](Directory& dir) { Run(dir); });
}

void ListingAhead::Stop() { workers_.Stop(); }

std::shared_ptr<const ListingAhead::Listing> ListingAhead::Held(uint64_t dir) {
  if (!budget_.on) return nullptr;
  std::lock_guard lock(mutex_);
  const auto found = held_.find(dir);
  return found == held_.end() ? nullptr : found->second;
}

void ListingAhead::Listed(uint64_t dir, uint64_t offset, std::vector<Directory> subdirectories) {
  if (!budget_.on) return;
  std::lock_guard lock(mutex_);
  if (offset == 0) {
    // A walk lists what was foreseen first: no search then.
    if (!next_.empty() && next_.front().node == dir) {
      next_.pop_front();
    } else {
      std::erase_if(next_, [&](const Directory& d) { return d.node == dir; });
    }
    current_ = dir;
    insertAt_ = 0;
  } else if (dir != current_) {
    return;  // a listing resumed elsewhere: no telling where the walk goes
  }
  // Its own subdirectories come before the siblings it was found beside.
  next_.insert(next_.begin() + static_cast<ptrdiff_t>(std::min(insertAt_, next_.size())), subdirectories.begin(),
               subdirectories.end());
  insertAt_ += subdirectories.size();
  while (next_.size() > budget_.remembered) next_.pop_back();
  Trim();
  Requeue();
}

void ListingAhead::Ended(uint64_t dir) {
  if (!budget_.on) return;
  std::lock_guard lock(mutex_);
  held_.erase(dir);
}

bool ListingAhead::Wanted(uint64_t node) const {
  if (node == listing_ || held_.count(node) != 0) return false;
  const size_t near = std::min(budget_.ahead, next_.size());
  for (size_t i = 0; i < near; ++i)
    if (next_[i].node == node) return true;
  return false;
}

void ListingAhead::Requeue() {
  std::vector<Directory> wanted;
  for (size_t i = 0; i < std::min(budget_.ahead, next_.size()); ++i)
    if (Wanted(next_[i].node)) wanted.push_back(next_[i]);
  workers_.Drop([](const Directory&) { return true; });
  workers_.Post(std::move(wanted));
}

void ListingAhead::Trim() {
  std::erase_if(held_, [&](const auto& item) {
    if (item.first == current_) return false;  // being answered
    const auto end = next_.begin() + static_cast<ptrdiff_t>(std::min(budget_.ahead, next_.size()));
    return std::none_of(next_.begin(), end, [&](const Directory& d) { return d.node == item.first; });
  });
}

void ListingAhead::Run(const Directory& dir) {
  {
    std::lock_guard lock(mutex_);
    if (!Wanted(dir.node)) return;  // passed, or held, since it was queued
    listing_ = dir.node;
  }

  auto listing = std::make_shared<Listing>();
  bool whole = true;
  const Status read = volume_.ListDirectory(dir.stat, 0, [&](const ListedEntry& entry) {
    if (listing->entries_.size() == budget_.maxEntries || entry.name.size() > UINT16_MAX) return whole = false;
    listing->entries_.push_back(Listing::Entry{entry.stat, entry.cookie, static_cast<uint32_t>(listing->names_.size()),
                                               static_cast<uint16_t>(entry.name.size()), entry.unreadable});
    listing->names_.append(entry.name);
    return true;
  });

  std::lock_guard lock(mutex_);
  listing_ = 0;
  if (read && whole) {
    held_[dir.node] = std::move(listing);
    Trim();
  } else {
    // The walk's own listing meets the damage, or the size, again.
    std::erase_if(next_, [&](const Directory& d) { return d.node == dir.node; });
  }
  Requeue();
}

}  // namespace pelidor::mount
