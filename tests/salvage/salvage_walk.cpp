/*
 * Walks a volume's directory tree depth first from its root and digests the regular files, so that
 * two volumes can be compared by path and key. One Walk is shared through the recursion and takes
 * each listed name, one record per object key and the failures met, which do not stop the walk.
 */
#include "salvage_walk.h"

#include <cstring>
#include <vector>

#include "sha256.h"

namespace pelidor::test {
namespace {

// A multiple of 8, so a full piece leaves Mix no tail; digests compare only when both reads split
// alike.
constexpr size_t kReadPiece = 1u << 20;

// 64-bit FNV-1a over 8-byte words (the tail byte by byte): to tell the
// same bytes from others far faster than SHA-256.
uint64_t Mix(uint64_t h, const uint8_t* data, size_t length) {
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    h = (h ^ word) * 0x100000001b3ull;
  }
  for (; i < length; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
  return h;
}

void ReadWhole(const Volume& volume, WalkedObject& object, bool withSha) {
  Sha256 sha;
  uint64_t digest = 0xcbf29ce484222325ull;
  std::vector<uint8_t> buffer(kReadPiece);
  uint64_t at = 0;
  while (at < object.stat.size) {
    Result<size_t> got = volume.ReadFile(object.stat, at, buffer.data(), buffer.size());
    if (!got) {
      object.failure = got.error();
      return;
    }
    // No progress before the stat size would loop forever, so it counts as a failure.
    if (*got == 0) {
      object.failure = Error::Corrupt;
      return;
    }
    if (withSha) sha.Update(buffer.data(), *got);
    digest = Mix(digest, buffer.data(), *got);
    at += *got;
  }
  // Reached only by a whole read; a failed one stores no digest.
  if (withSha) object.sha256 = sha.HexDigest();
  object.digest = digest;
}

void WalkDirectory(const Volume& volume, const ObjectStat& dir, const std::string& path, Walk& walk, int depth,
                   bool withSha) {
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
  // Entries listed before the cut are still visited below.
  if (!listed) ++walk.listingsCut;
  for (const auto& [name, stat] : children) {
    const uint64_t key = PackKey(stat.key.dirId, stat.key.objectId);
    walk.paths.emplace(path + "/" + name, key);
    // The path is already recorded, so a hard link keeps all its names but is read once; this also
    // ends directory cycles.
    if (walk.objects.count(key) != 0) continue;
    // Held while the recursion inserts more objects, so the container must keep references valid.
    WalkedObject& object = walk.objects[key];
    object.path = path + "/" + name;
    object.stat = stat;
    if (stat.IsRegular()) ReadWhole(volume, object, withSha);
    if (stat.IsDirectory()) WalkDirectory(volume, stat, object.path, walk, depth + 1, withSha);
  }
}

}  // namespace

uint64_t PackKey(uint32_t dirId, uint32_t objectId) { return ObjectKey{dirId, objectId}.Packed(); }

Walk WalkVolume(const Volume& volume, bool sha256) {
  Walk walk;
  Result<ObjectStat> root = volume.Lookup("");
  // An unreadable root gives an empty Walk, with no error recorded.
  if (!root) return walk;
  WalkDirectory(volume, *root, "", walk, 0, sha256);
  return walk;
}

}  // namespace pelidor::test
