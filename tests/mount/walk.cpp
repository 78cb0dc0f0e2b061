/*
 * Checks a mounted tree against a manifest with plain system calls, asking the library's Volume
 * for what the manifest lacks. ExpectTreeMatches first groups the manifest's names by parent
 * directory, then visits the paths in manifest order: stat fields, times, inode sharing, and last
 * the contents by type. Regular files go to HashFile or, over kHashLimit, to SameBytesAsLibrary,
 * and directories to ListNames. These helpers signal failure only by their return value, so a file
 * that cannot be opened shows up as a mismatch in the caller.
 */
#include "walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

#include "sha256.h"

namespace pelidor::test {
namespace {

char TypeOf(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR: return 'd';
    case S_IFREG: return 'f';
    case S_IFLNK: return 'l';
    case S_IFCHR: return 'c';
    case S_IFBLK: return 'b';
    case S_IFIFO: return 'p';
    case S_IFSOCK: return 's';
  }
  return '?';
}

bool IsDot(const std::string& name) { return name == "." || name == ".."; }

struct Seen {
  std::string path;
  const ManifestEntry* entry;
};

}  // namespace

std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  // A placeholder instead of an empty list, so a failed open cannot pass for a directory without
  // names.
  if (!d) return {"<opendir failed>"};
  while (dirent* e = readdir(d.get())) names.emplace_back(e->d_name);
  return names;
}

std::string HashFile(const std::string& path, size_t chunk, int flags) {
  const int fd = open(path.c_str(), O_RDONLY | flags);
  if (fd < 0) return "";
  // One buffer per thread: a fresh megabyte per file would dominate a walk
  // of many small files.
  thread_local std::vector<char> buffer;
  // The buffer only grows and may be larger than this call's chunk, so read is given chunk, not
  // the buffer's size.
  if (buffer.size() < chunk) buffer.resize(chunk);
  Sha256 sha;
  ssize_t n;
  while ((n = read(fd, buffer.data(), chunk)) > 0) sha.Update(buffer.data(), static_cast<size_t>(n));
  close(fd);
  // The loop ends with 0 at end of file and -1 on an error; an empty file thus yields the digest
  // of no bytes, not "".
  return n == 0 ? sha.HexDigest() : "";
}

bool SameBytesAsLibrary(const std::string& path, const Volume& volume, const ObjectStat& file) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  constexpr size_t kChunk = 8 << 20;
  std::vector<char> mounted(kChunk), library(kChunk);
  uint64_t offset = 0;
  bool same = true;
  for (;;) {
    const ssize_t n = read(fd, mounted.data(), kChunk);
    Result<size_t> expected = volume.ReadFile(file, offset, library.data(), kChunk);
    // Both sides must return the same count at each step. A negative n is ruled out before the
    // cast, which would turn it into a huge size.
    if (n < 0 || !expected.ok() || static_cast<size_t>(n) != *expected ||
        std::memcmp(mounted.data(), library.data(), *expected) != 0) {
      same = false;
      break;
    }
    if (n == 0) break;
    offset += static_cast<uint64_t>(n);
  }
  close(fd);
  // Catches both sides ending early at the same offset. A 20 MiB file takes steps of 8, 8, 4 and 0
  // MiB and leaves offset at 20 MiB.
  return same && offset == file.size;
}

void ExpectTreeMatches(const std::string& mountPoint, const std::vector<ManifestEntry>& manifest,
                       const Volume& volume) {
  std::map<std::string, std::vector<std::string>> expectedListing;
  for (const ManifestEntry& e : manifest) {
    // The root is nobody's entry. "." and ".." stay in, because ListNames returns them too, and
    // manifest order becomes the expected readdir order.
    if (e.path != "/") expectedListing[e.Parent()].push_back(e.Name());
  }
  std::unordered_map<ino_t, Seen> byInode;
  for (const ManifestEntry& e : manifest) {
    const std::string name = e.Name();
    if (IsDot(name)) continue;
    const std::string path = mountPoint + (e.path == "/" ? "" : e.path);
    SCOPED_TRACE(e.path);
    struct stat st {};
    // A failed ASSERT returns from the whole function, so later paths go unchecked; the EXPECTs
    // let the walk go on.
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << strerror(errno);
    EXPECT_EQ(TypeOf(st.st_mode), e.type);
    EXPECT_EQ(st.st_mode, e.mode);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), e.size);
    EXPECT_EQ(st.st_nlink, e.nlink);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);

    Result<ObjectStat> library = volume.Lookup(e.path);
    ASSERT_TRUE(library.ok());
    EXPECT_EQ(st.st_atime, static_cast<time_t>(library->atime));
    EXPECT_EQ(st.st_mtime, static_cast<time_t>(library->mtime));
    EXPECT_EQ(st.st_ctime, static_cast<time_t>(library->ctime));
    if (e.type != 'c' && e.type != 'b') {
      EXPECT_EQ(static_cast<uint64_t>(st.st_blocks), library->blocks);
    }

    // try_emplace keeps the first path seen for an inode, and later names are compared with that
    // one.
    auto [it, fresh] = byInode.try_emplace(st.st_ino, Seen{e.path, &e});
    if (!fresh) {
      // Only the names of one hard-linked file may share an inode number.
      const ManifestEntry& other = *it->second.entry;
      EXPECT_TRUE(e.type == 'f' && e.nlink > 1 && other.sha256 == e.sha256)
          << "inode " << st.st_ino << " shared with " << it->second.path;
    }

    if (e.type == 'd') {
      EXPECT_EQ(ListNames(path), expectedListing[e.path]);
      std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(path.c_str()), closedir);
      ASSERT_TRUE(d);
      while (dirent* entry = readdir(d.get())) {
        if (IsDot(entry->d_name)) continue;
        struct stat child {};
        ASSERT_EQ(fstatat(dirfd(d.get()), entry->d_name, &child, AT_SYMLINK_NOFOLLOW), 0) << entry->d_name;
        EXPECT_EQ(entry->d_ino, child.st_ino) << entry->d_name;
      }
    } else if (e.type == 'f' && e.size > kHashLimit) {
      EXPECT_TRUE(SameBytesAsLibrary(path, volume, *library));
    } else if (e.type == 'f') {
      EXPECT_EQ(HashFile(path), e.sha256);
    } else if (e.type == 'l') {
      // readlink adds no terminating zero, so the string is cut to the returned length before
      // comparing.
      std::string target(4096, '\0');
      const ssize_t n = readlink(path.c_str(), target.data(), target.size());
      ASSERT_GE(n, 0);
      target.resize(static_cast<size_t>(n));
      EXPECT_EQ(target, e.target);
    }
  }
}

}  // namespace pelidor::test
