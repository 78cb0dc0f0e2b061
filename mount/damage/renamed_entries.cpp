#include "renamed_entries.h"

#include <vector>

#include "format/stored_names.h"
#include "fs/repeated_directories.h"

namespace pelidor::mount {

bool RenamedEntries::MayBeRenamed(std::string_view name, uint32_t cookie) const {
  return pelidor::MayBeRenamed(name, cookie, hash_);
}

std::shared_ptr<const RenamedEntries::Directory> RenamedEntries::Known(uint64_t node) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = directories_.find(node);
  return found != directories_.end() ? found->second : nullptr;
}

std::shared_ptr<const RenamedEntries::Directory> RenamedEntries::Of(uint64_t node, const ObjectStat& dir) {
  if (auto known = Known(node)) return known;
  struct Listed {
    ObjectStat stat;
    uint32_t cookie;
    bool unreadable;
  };
  std::vector<Listed> entries;
  std::string names;
  std::vector<size_t> ends;
  // What a damaged part hides stays unnamed here: its entries are not
  // listed either. A repeated subdirectory is found under its first name
  // only.
  RepeatedDirectories repeats(dir);
  (void)volume_.ListDirectory(dir, 0, [&](const ListedEntry& e) {
    const bool repeat = repeats.Repeats(e);
    entries.push_back({repeat ? RepeatedDirectories::AsRepeat(e).stat : e.stat, e.cookie, e.unreadable || repeat});
    names.append(e.name);
    ends.push_back(names.size());
    return true;
  });
  std::vector<std::string_view> raw;
  for (size_t i = 0; i < ends.size(); ++i) {
    const size_t start = i == 0 ? 0 : ends[i - 1];
    raw.emplace_back(names.data() + start, ends[i] - start);
  }
  const std::vector<std::string> stored = StoredNames(raw);
  auto directory = std::make_shared<Directory>();
  for (size_t i = 0; i < stored.size(); ++i) {
    if (i < 2 && (stored[i] == "." || stored[i] == "..")) continue;
    if (stored[i] != raw[i]) directory->byCookie.emplace(entries[i].cookie, stored[i]);
    directory->byName.emplace(stored[i], Directory::Found{entries[i].stat, entries[i].unreadable});
  }
  // A directory that only looked as if it might need them (a hash
  // collision, say) keeps no names: it is answered by the library as ever.
  if (directory->byCookie.empty()) directory->byName.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  return directories_.emplace(node, std::move(directory)).first->second;
}

}  // namespace pelidor::mount
