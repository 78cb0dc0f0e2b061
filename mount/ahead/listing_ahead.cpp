#include "listing_ahead.h"

#include <algorithm>

namespace pelidor::mount {
namespace {

// Directories remembered as coming; a walk keeps the siblings of every
// directory on its path, and past this the farthest are forgotten (each
// listing that was not foreseen looks through them all).
constexpr size_t kRemembered = 4096;

}  // namespace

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

ListingAhead::ListingAhead(const Volume& volume, bool on) : volume_(volume), on_(on) {}

ListingAhead::~ListingAhead() { Stop(); }

void ListingAhead::Start() {
  if (!on_ || worker_.joinable()) return;
  worker_ = std::thread([this] { Run(); });
}

void ListingAhead::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

std::shared_ptr<const ListingAhead::Listing> ListingAhead::Held(uint64_t dir) {
  if (!on_) return nullptr;
  std::lock_guard lock(mutex_);
  const auto found = held_.find(dir);
  return found == held_.end() ? nullptr : found->second;
}

void ListingAhead::Listed(uint64_t dir, uint64_t offset, std::vector<Directory> subdirectories) {
  if (!on_) return;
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
  while (next_.size() > kRemembered) next_.pop_back();
  Trim();
  // Waking a thread costs the caller a system call: only when it has work.
  if (NextToList() != nullptr) wake_.notify_one();
}

void ListingAhead::Ended(uint64_t dir) {
  if (!on_) return;
  std::lock_guard lock(mutex_);
  held_.erase(dir);
}

const ListingAhead::Directory* ListingAhead::NextToList() const {
  for (size_t i = 0; i < std::min(kAhead, next_.size()); ++i) {
    const Directory& d = next_[i];
    if (d.node != listing_ && held_.count(d.node) == 0) return &d;
  }
  return nullptr;
}

void ListingAhead::Trim() {
  std::erase_if(held_, [&](const auto& item) {
    if (item.first == current_) return false;  // being answered
    const auto end = next_.begin() + static_cast<ptrdiff_t>(std::min(kAhead, next_.size()));
    return std::none_of(next_.begin(), end, [&](const Directory& d) { return d.node == item.first; });
  });
}

void ListingAhead::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || NextToList() != nullptr; });
    if (stopping_) return;
    const Directory dir = *NextToList();
    listing_ = dir.node;
    lock.unlock();

    auto listing = std::make_shared<Listing>();
    bool whole = true;
    const Status read = volume_.ListDirectory(dir.stat, 0, [&](const ListedEntry& entry) {
      if (listing->entries_.size() == kMaxEntries || entry.name.size() > UINT16_MAX) return whole = false;
      listing->entries_.push_back(Listing::Entry{entry.stat, entry.cookie, static_cast<uint32_t>(listing->names_.size()),
                                                 static_cast<uint16_t>(entry.name.size()), entry.unreadable});
      listing->names_.append(entry.name);
      return true;
    });

    lock.lock();
    listing_ = 0;
    if (read && whole) {
      held_[dir.node] = std::move(listing);
      Trim();
    } else {
      // The walk's own listing meets the damage, or the size, again.
      std::erase_if(next_, [&](const Directory& d) { return d.node == dir.node; });
    }
  }
}

}  // namespace pelidor::mount
