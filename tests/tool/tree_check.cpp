/*
 * Checks an extracted or copied tree against a manifest, asking the library for what the manifest
 * is not used for, such as times and owners. ExpectTreeEquals first records the lstat data of the
 * whole local tree, then walks the manifest and looks up each expected entry there. Names changed
 * by damage are translated for the local side only, while the library is asked for the original
 * path. A final count catches local entries that nothing accounted for.
 */
#include "tree_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "discovery/detect.h"
#include "sha256.h"

namespace pelidor::test {
namespace {

constexpr uint64_t kHashLimit = 64ull << 20;

char TypeOf(mode_t mode) {
  if (S_ISDIR(mode)) return 'd';
  if (S_ISREG(mode)) return 'f';
  if (S_ISLNK(mode)) return 'l';
  if (S_ISCHR(mode)) return 'c';
  if (S_ISBLK(mode)) return 'b';
  if (S_ISFIFO(mode)) return 'p';
  if (S_ISSOCK(mode)) return 's';
  return '?';
}

// A failure returns text that can equal no hex digest, so the caller's comparison fails and shows
// the reason.
std::string HashLocal(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "(unreadable)";
  Sha256 hash;
  std::vector<char> buffer(1 << 20);
  ssize_t n;
  while ((n = read(fd, buffer.data(), buffer.size())) > 0) hash.Update(buffer.data(), static_cast<size_t>(n));
  close(fd);
  return n < 0 ? "(read error)" : hash.HexDigest();
}

// Compares in pieces of up to 4 MiB, so a huge file never sits in memory whole. Only the first
// `file.size` bytes are compared; a longer local file is caught by the caller's size check.
bool SameAsLibrary(const std::string& path, const Volume& volume, const ObjectStat& file) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<char> mine(1 << 22), theirs(1 << 22);
  bool same = true;
  for (uint64_t at = 0; same && at < file.size;) {
    auto n = volume.ReadFile(file, at, theirs.data(), theirs.size());
    // A library read that fails or delivers nothing counts as a difference, which also ends the
    // loop. A short local read does not match *n and fails too.
    same = n && *n > 0 && pread(fd, mine.data(), *n, static_cast<off_t>(at)) == static_cast<ssize_t>(*n) &&
           std::equal(mine.begin(), mine.begin() + static_cast<ptrdiff_t>(*n), theirs.begin());
    if (n) at += *n;
  }
  close(fd);
  return same;
}

}  // namespace

std::unique_ptr<Volume> OpenFixtureVolume(const std::string& name) {
  auto source = OpenPartitionByName(name);
  if (!source) return nullptr;
  auto volume = Volume::Open(std::move(*source), VolumeOptions{});
  return volume ? std::move(*volume) : nullptr;
}

namespace {

// The character after the prefix must be a slash: "/a/b" is under "/a", but "/ab" is not.
bool Under(const std::string& path, const std::string& top) {
  return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

// Where manifest path `path` is stored: each renamed component's value is
// its whole stored path.
std::string StoredPath(const std::string& path, const Damage& check) {
  std::string original, stored;
  for (size_t at = 1; at < path.size();) {
    const size_t slash = std::min(path.find('/', at), path.size());
    const std::string name = path.substr(at, slash - at);
    original += "/" + name;
    auto renamed = check.renamed.find(original);
    // A renamed value replaces everything built so far. With "/a/b" stored as "/a/b~2", the path
    // "/a/b/c" grows through "/a" and "/a/b~2" to "/a/b~2/c".
    stored = renamed != check.renamed.end() ? renamed->second : stored + "/" + name;
    at = slash + 1;
  }
  // The root has no components, so the loop never runs and "/" is returned as it is.
  return stored.empty() ? path : stored;
}

}  // namespace

void ExpectTreeEquals(const std::string& dir, const std::vector<ManifestEntry>& manifest, const Volume& volume,
                      const TreeCheck& check, const Damage& damage) {
  std::map<std::string, struct stat> local;
  struct stat top {};
  ASSERT_EQ(lstat(dir.c_str(), &top), 0) << dir;
  // The iterator below does not deliver `dir` itself, so the root is entered by hand under its
  // manifest name.
  local["/"] = top;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, error); !error && it != decltype(it)(); it.increment(error)) {
    struct stat st {};
    const std::string full = it->path().string();
    ASSERT_EQ(lstat(full.c_str(), &st), 0) << full;
    // Keys take the manifest's form: with `dir` "/tmp/x", "/tmp/x/etc/hostname" becomes
    // "/etc/hostname". This needs `dir` without a trailing slash.
    local[full.substr(dir.size())] = st;
  }
  ASSERT_FALSE(error) << error.message();

  std::map<uint64_t, ino_t> inodeOfKey;
  size_t expected = 0;
  for (const ManifestEntry& e : manifest) {
    if (e.path != "/" && (e.Name() == "." || e.Name() == "..")) continue;
    if ((e.type == 's' && !check.sockets) || ((e.type == 'c' || e.type == 'b') && !check.devices)) continue;
    bool lost = false;
    for (const std::string& top : damage.lost) lost = lost || Under(e.path, top);
    if (lost) continue;
    // Counted before the lookup, so a missing entry is still part of the expected total.
    ++expected;
    const std::string stored = StoredPath(e.path, damage);
    auto found = local.find(stored);
    if (found == local.end()) {
      ADD_FAILURE() << e.path << ": missing";
      continue;
    }
    const struct stat& st = found->second;
    const std::string full = dir + (e.path == "/" ? "" : stored);
    EXPECT_EQ(TypeOf(st.st_mode), e.type) << e.path;
    EXPECT_EQ(st.st_mode, e.mode) << e.path;
    // A directory's size depends on the local file system, so it says nothing about the copy.
    if (e.type != 'd') {
      EXPECT_EQ(static_cast<uint64_t>(st.st_size), e.size) << e.path;
    }
    if (e.path != "/") {
      EXPECT_EQ(st.st_nlink, e.nlink) << e.path;
    }
    auto object = volume.Lookup(e.path);
    ASSERT_TRUE(object.ok()) << e.path;
    EXPECT_EQ(st.st_mtim.tv_sec, object->mtime) << e.path;
    if (check.owners) {
      EXPECT_EQ(st.st_uid, object->uid) << e.path;
      EXPECT_EQ(st.st_gid, object->gid) << e.path;
    }
    if (e.type != 'd') {
      // The first name of an object records its local inode; emplace leaves that record alone for
      // later names, which must then match it.
      auto [slot, fresh] = inodeOfKey.emplace(object->key.Packed(), st.st_ino);
      if (!fresh) {
        EXPECT_EQ(slot->second, st.st_ino) << e.path << ": a hard link that is no longer one";
      }
    }
    if (e.type == 'f') {
      if (e.size <= kHashLimit) {
        EXPECT_EQ(HashLocal(full), e.sha256) << e.path;
      } else {
        EXPECT_TRUE(SameAsLibrary(full, volume, *object)) << e.path;
      }
      // Applies to files with under half their size allocated: 1 MiB in 8 blocks is 4096 bytes,
      // below 524288, so the local file must stay below 524288 too. Exact block counts may differ
      // between file systems.
      if (uint64_t{object->blocks} * 512 < e.size / 2) {
        EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, e.size / 2) << e.path << ": holes not kept";
      }
    }
    if (e.type == 'l') {
      std::string target(4096, '\0');
      const ssize_t n = readlink(full.c_str(), target.data(), target.size());
      // readlink adds no terminator, so the buffer is cut to the returned length.
      target.resize(n < 0 ? 0 : static_cast<size_t>(n));
      EXPECT_EQ(target, e.target) << e.path;
    }
  }
  // The slow search runs only to name the extras. An entry that is in the manifest but was not
  // expected, such as a lost one that turned up, is reported by the count alone.
  if (local.size() != expected) {
    for (const auto& [path, st] : local) {
      bool listed = false;
      for (const ManifestEntry& e : manifest) listed = listed || StoredPath(e.path, damage) == path;
      if (!listed) ADD_FAILURE() << path << ": not in the manifest";
    }
  }
  EXPECT_EQ(local.size(), expected);
}

}  // namespace pelidor::test
