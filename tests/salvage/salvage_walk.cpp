#include "salvage_walk.h"

#include <vector>

#include "sha256.h"

namespace pelidor::test {
namespace {

constexpr size_t kReadPiece = 1u << 20;

void ReadWhole(const Volume& volume, WalkedObject& object) {
  Sha256 sha;
  std::vector<uint8_t> buffer(kReadPiece);
  uint64_t at = 0;
  while (at < object.stat.size) {
    Result<size_t> got = volume.ReadFile(object.stat, at, buffer.data(), buffer.size());
    if (!got) {
      object.failure = got.error();
      return;
    }
    if (*got == 0) {
      object.failure = Error::Corrupt;
      return;
    }
    sha.Update(buffer.data(), *got);
    at += *got;
  }
  object.sha256 = sha.HexDigest();
}

void WalkDirectory(const Volume& volume, const ObjectStat& dir, const std::string& path, Walk& walk, int depth) {
  if (depth > 64) return;
  std::vector<std::pair<std::string, ObjectStat>> children;
  Status listed = volume.ListDirectory(dir, 0, [&](const ListedEntry& entry) {
    if (entry.name == "." || entry.name == "..") return true;
    if (entry.unreadable) {
      ++walk.unreadableEntries;
      return true;
    }
    children.emplace_back(std::string(entry.name), entry.stat);
    return true;
  });
  if (!listed) ++walk.listingsCut;
  for (const auto& [name, stat] : children) {
    const uint64_t key = PackKey(stat.key.dirId, stat.key.objectId);
    if (walk.objects.count(key) != 0) continue;
    WalkedObject& object = walk.objects[key];
    object.path = path + "/" + name;
    object.stat = stat;
    if (stat.IsRegular()) ReadWhole(volume, object);
    if (stat.IsDirectory()) WalkDirectory(volume, stat, object.path, walk, depth + 1);
  }
}

}  // namespace

uint64_t PackKey(uint32_t dirId, uint32_t objectId) { return (uint64_t{dirId} << 32) | objectId; }

Walk WalkVolume(const Volume& volume) {
  Walk walk;
  Result<ObjectStat> root = volume.Lookup("");
  if (!root) return walk;
  WalkDirectory(volume, *root, "", walk, 0);
  return walk;
}

}  // namespace pelidor::test
