#include "fs/directory_index.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>

#include "fs/directory.h"
#include "fs/stat_reader.h"

namespace pelidor {
namespace {

// Directories whose lookups are counted at once.
constexpr size_t kTrackedDirs = 1024;

}  // namespace

uint64_t DirectoryIndex::HashName(std::string_view name) {
  // Spreads a 32-bit size_t's hash over the upper half too, which the slots keep.
  return static_cast<uint64_t>(std::hash<std::string_view>{}(name)) * 0x9E3779B97F4A7C15ull;
}

Result<std::unique_ptr<const DirectoryIndex>> DirectoryIndex::Build(const Tree& tree, HashCode hash,
                                                                    const ObjectKey& dir, size_t maxBytes) {
  std::unique_ptr<DirectoryIndex> index(new DirectoryIndex());
  // Per entry: its record, its name, and at least two slots (the whole is
  // checked against the budget once built).
  auto footprint = [&] { return index->names_.size() + index->records_.size() * (sizeof(Record) + 16); };
  StatReader stats(tree);
  Status failure;
  Status scanned = ScanDirectory(tree, dir, 0, [&](const RawEntry& entry) {
    if (entry.name == "." || entry.name == "..") return true;
    // An entry outside its name's cookies is one no lookup reaches.
    if (!CookiesOf(hash, entry.name).Holds(entry.cookie)) return true;
    if (entry.name.size() > UINT16_MAX || index->names_.size() > UINT32_MAX - entry.name.size()) {
      failure = Error::OutOfRange;
      return false;
    }
    Record record;
    record.nameAt = static_cast<uint32_t>(index->names_.size());
    record.nameLength = static_cast<uint16_t>(entry.name.size());
    Result<ObjectStat> stat = stats.Read(entry.target);
    if (stat) {
      record.ok = true;
      record.stat = *stat;
    } else if (stat.error() == Error::Io) {
      failure = Error::Io;  // may not last: never kept as the answer
      return false;
    } else {
      record.error = stat.error() == Error::NotFound ? Error::Corrupt : stat.error();
    }
    index->names_.append(entry.name);
    index->records_.push_back(record);
    if (footprint() > maxBytes) {
      failure = Error::OutOfRange;
      return false;
    }
    return true;
  });
  if (!scanned) return scanned.error();
  if (!failure) return failure.error();
  index->names_.shrink_to_fit();
  index->records_.shrink_to_fit();
  index->slots_.assign(std::bit_ceil(std::max<size_t>(index->records_.size() * 2, 16)), 0);
  for (uint32_t i = 0; i < index->records_.size(); ++i) index->Insert(i);
  index->bytes_ = sizeof(DirectoryIndex) + index->names_.capacity() +
                  index->records_.capacity() * sizeof(Record) + index->slots_.size() * sizeof(uint64_t);
  return std::unique_ptr<const DirectoryIndex>(std::move(index));
}

void DirectoryIndex::Insert(uint32_t record) {
  const std::string_view name = NameOf(records_[record]);
  const uint64_t hash = HashName(name);
  const uint64_t tag = hash >> 32;
  const size_t mask = slots_.size() - 1;
  for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
    const uint64_t slot = slots_[at];
    if (slot == 0) {
      // The + 1 keeps record 0 with a zero tag from looking like an empty slot.
      slots_[at] = tag << 32 | (uint64_t{record} + 1);
      return;
    }
    // Records come in cookie order: the first of a name is the one a search finds.
    if (slot >> 32 == tag && NameOf(records_[(slot & 0xFFFFFFFFu) - 1]) == name) return;
  }
}

Result<ObjectStat> DirectoryIndex::Find(std::string_view name) const {
  const uint64_t hash = HashName(name);
  const uint64_t tag = hash >> 32;
  const size_t mask = slots_.size() - 1;
  for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
    const uint64_t slot = slots_[at];
    if (slot == 0) return Error::NotFound;
    if (slot >> 32 != tag) continue;
    const Record& record = records_[(slot & 0xFFFFFFFFu) - 1];
    if (NameOf(record) != name) continue;
    if (!record.ok) return record.error;
    return record.stat;
  }
}

std::optional<Result<ObjectStat>> DirectoryIndexes::Find(const Tree& tree, HashCode hash, const ObjectStat& dir,
                                                         std::string_view name) const {
  if (budget_ == 0 || dir.size < policy_.smallestBytes) return std::nullopt;
  const ObjectKey key = dir.key;
  std::shared_ptr<const DirectoryIndex> index;
  {
    std::lock_guard lock(mutex_);
    auto it = dirs_.find(key);
    if (it == dirs_.end()) {
      if (dirs_.size() >= kTrackedDirs)
        std::erase_if(dirs_, [](const auto& d) { return !d.second.index && !d.second.building; });
      it = dirs_.emplace(key, Dir{}).first;
    }
    Dir& d = it->second;
    if (d.index) {
      d.lastUse = ++clock_;
      index = d.index;
    } else {
      if (d.building || d.failed || ++d.lookups * policy_.bytesPerLookup < dir.size) return std::nullopt;
      d.building = true;  // one thread reads it; the others search the tree meanwhile
    }
  }
  if (!index) {
    Result<std::unique_ptr<const DirectoryIndex>> built = DirectoryIndex::Build(tree, hash, dir.key, budget_);
    std::lock_guard lock(mutex_);
    Dir& d = dirs_[key];  // never forgotten while building
    d.building = false;
    if (!built) {
      if (built.error() == Error::Io) {
        d.lookups = 0;  // try again after as many lookups
      } else {
        d.failed = true;
      }
      return std::nullopt;
    }
    const size_t bytes = (*built)->bytes();
    if (bytes > budget_) {
      d.failed = true;
      return std::nullopt;
    }
    MakeRoom(bytes);
    index = std::move(*built);
    d.index = index;
    d.lastUse = ++clock_;
    held_ += bytes;
  }
  return index->Find(name);
}

size_t DirectoryIndexes::HeldBytes() const {
  std::lock_guard lock(mutex_);
  return held_;
}

// Expects the mutex to be held and `bytes` to be within the budget. With a budget of 100, 90 held
// and 30 wanted, it evicts until at most 70 are held.
void DirectoryIndexes::MakeRoom(size_t bytes) const {
  while (held_ > 0 && held_ + bytes > budget_) {
    Dir* oldest = nullptr;
    for (auto& [key, d] : dirs_)
      if (d.index && (oldest == nullptr || d.lastUse < oldest->lastUse)) oldest = &d;
    if (oldest == nullptr) return;
    held_ -= oldest->index->bytes();
    oldest->index.reset();  // lookups already answering from it keep it until they end
    oldest->lookups = 0;
  }
}

}  // namespace pelidor
