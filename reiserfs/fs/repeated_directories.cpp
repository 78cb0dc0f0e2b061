#include "fs/repeated_directories.h"

namespace pelidor {

RepeatedDirectories RepeatedDirectories::Of(const Volume& volume, const ObjectStat& dir) {
  RepeatedDirectories repeats(dir);
  // What a damaged part hides is not listed either: it cannot repeat.
  (void)volume.ListDirectory(dir, 0, [&](const ListedEntry& entry) {
    repeats.Repeats(entry);
    return true;
  });
  return repeats;
}

bool RepeatedDirectories::Repeats(const ListedEntry& entry) {
  const ObjectKey key = entry.stat.key;
  // "." and ".." name the directory and its parent by rule; an entry naming
  // the directory itself is refused by LookupIn already.
  if (entry.unreadable || !entry.stat.IsDirectory() || key == dir_ || entry.name == "..") return false;
  const auto [first, fresh] = first_.try_emplace(key, entry.cookie);
  if (fresh || first->second == entry.cookie) return false;
  repeatNames_.try_emplace(std::string(entry.name), key);
  return true;
}

bool RepeatedDirectories::IsRepeat(std::string_view name, const ObjectKey& key) const {
  const auto found = repeatNames_.find(std::string(name));
  return found != repeatNames_.end() && found->second == key;
}

ListedEntry RepeatedDirectories::AsRepeat(const ListedEntry& entry) {
  ListedEntry repeat;
  repeat.name = entry.name;
  repeat.stat.key = entry.stat.key;
  repeat.cookie = entry.cookie;
  repeat.unreadable = true;
  repeat.failure = Error::Corrupt;
  return repeat;
}

}  // namespace pelidor
