#include "repeated_subdirectories.h"

#include <algorithm>

namespace pelidor::mount {

std::unique_ptr<RepeatedSubdirectories::Seen> RepeatedSubdirectories::Take(uint64_t node, const ObjectStat& dir,
                                                                            uint32_t after) {
  std::unique_ptr<Seen> seen;
  {
    std::lock_guard lock(mutex_);
    const auto found = seen_.find(node);
    if (found != seen_.end()) {
      seen = std::move(found->second);
      seen_.erase(found);
    }
  }
  if (seen == nullptr) seen = std::make_unique<Seen>(dir);
  // A listing resumed past what was seen (the kernel dropped its cached
  // part): the entries before it are read first, outside the lock.
  if (!seen->whole && seen->through < after) {
    (void)volume_.ListDirectory(dir, seen->through, [&](const ListedEntry& entry) {
      if (entry.cookie > after) return false;
      seen->repeats.Repeats(entry);
      seen->through = entry.cookie;
      return true;
    });
    seen->through = std::max(seen->through, after);
  }
  return seen;
}

void RepeatedSubdirectories::Keep(uint64_t node, std::unique_ptr<Seen> seen) {
  std::lock_guard lock(mutex_);
  KeepLocked(node, std::move(seen));
}

void RepeatedSubdirectories::KeepLocked(uint64_t node, std::unique_ptr<Seen> seen) {
  auto [at, fresh] = seen_.try_emplace(node);
  // Another reply or lookup kept its own meanwhile: the one that saw more stays.
  if (!fresh && at->second != nullptr &&
      (at->second->whole || (!seen->whole && at->second->through >= seen->through)))
    return;
  at->second = std::move(seen);
  if (seen_.size() > kDirectories) {
    auto other = seen_.begin();
    if (other->first == node) ++other;
    seen_.erase(other);
  }
}

bool RepeatedSubdirectories::IsRepeat(uint64_t node, const ObjectStat& dir, std::string_view name,
                                      const ObjectKey& sub) {
  {
    std::lock_guard lock(mutex_);
    const auto found = seen_.find(node);
    if (found != seen_.end() && found->second->whole) return found->second->repeats.IsRepeat(name, sub);
  }
  // Looked up before it was listed to its end: the whole listing is read
  // once, outside the lock.
  auto seen = std::make_unique<Seen>(dir);
  seen->repeats = RepeatedDirectories::Of(volume_, dir);
  seen->whole = true;
  const bool repeat = seen->repeats.IsRepeat(name, sub);
  std::lock_guard lock(mutex_);
  KeepLocked(node, std::move(seen));
  return repeat;
}

}  // namespace pelidor::mount
