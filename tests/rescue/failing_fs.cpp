// A disk whose reads fail where the tests choose: a FUSE file system that
// serves one image file, /disk.img, read-only, and answers EIO to every
// read that touches one of the byte ranges given. Reads reach it as the
// reader sized them (direct I/O, no page cache in between), so an imaging
// run that scrapes sector by sector sees failures of single sectors.
//
//   pelidor-failing-fs IMAGE MOUNTPOINT [START+LENGTH ...]   (foreground; fusermount3 -u ends it)
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Range {
  uint64_t start, end;
};

int image = -1;
uint64_t imageSize = 0;
std::vector<Range> failing;
constexpr const char* kName = "/disk.img";

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0555;
    st->st_nlink = 2;
    return 0;
  }
  if (std::strcmp(path, kName) != 0) return -ENOENT;
  st->st_mode = S_IFREG | 0444;
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(imageSize);
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, kName + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  if (std::strcmp(path, kName) != 0) return -ENOENT;
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  fi->direct_io = 1;
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info*) {
  const auto start = static_cast<uint64_t>(offset);
  if (start >= imageSize) return 0;
  if (size > imageSize - start) size = static_cast<size_t>(imageSize - start);
  for (const Range& r : failing)
    if (start < r.end && r.start < start + size) return -EIO;
  size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(image, buffer + done, size - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -EIO;
    done += static_cast<size_t>(got);
  }
  return static_cast<int>(done);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: pelidor-failing-fs IMAGE MOUNTPOINT [START+LENGTH ...]\n");
    return 2;
  }
  image = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (image < 0 || fstat(image, &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  imageSize = static_cast<uint64_t>(st.st_size);
  for (int i = 3; i < argc; ++i) {
    char* plus = nullptr;
    const uint64_t start = std::strtoull(argv[i], &plus, 0);
    if (plus == nullptr || *plus != '+') {
      std::fprintf(stderr, "pelidor-failing-fs: not START+LENGTH: %s\n", argv[i]);
      return 2;
    }
    failing.push_back({start, start + std::strtoull(plus + 1, nullptr, 0)});
  }
  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.read = Read;
  std::vector<char*> args = {argv[0], argv[2], const_cast<char*>("-f"), const_cast<char*>("-s"),
                             const_cast<char*>("-o"), const_cast<char*>("ro,fsname=pelidor-failing-fs")};
  return fuse_main(static_cast<int>(args.size()), args.data(), &operations, nullptr);
}
