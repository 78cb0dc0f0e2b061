// Image files and block devices on Linux (a device's size by its ioctl):
// one descriptor opened O_RDONLY, read with pread so that any number of
// threads can share it.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "io/byte_source.h"

namespace pelidor {
namespace {

class FileSource final : public ByteSource {
 public:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  uint64_t Size() const override { return size_; }

  Status ReadAt(uint64_t offset, void* buffer, size_t length) const override {
    if (!InBounds(offset, length, size_)) return Error::OutOfRange;
    auto* out = static_cast<uint8_t*>(buffer);
    while (length > 0) {
      // Linux caps one pread at about 2 GiB; ask for at most 1 GiB at a time.
      size_t chunk = length < (size_t{1} << 30) ? length : (size_t{1} << 30);
      ssize_t got = ::pread(fd_, out, chunk, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return Error::Io;  // 0: the file shrank under us
      out += got;
      offset += static_cast<uint64_t>(got);
      length -= static_cast<size_t>(got);
    }
    return {};
  }

  // The kernel starts reading into its page cache and returns; the bytes
  // come when ReadAt asks for them, sooner.
  void Prefetch(uint64_t offset, uint64_t length) const override {
    if (offset >= size_ || length == 0) return;
    length = std::min(length, size_ - offset);
    (void)::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
  }

 private:
  int fd_;
  uint64_t size_;
};

}  // namespace

Result<SourcePtr> OpenFileSource(const std::string& path) {
  // O_NONBLOCK so that naming a fifo cannot hang the open; cleared below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Error::NotFound;
    return errno == EACCES || errno == EPERM ? Error::Denied : Error::Io;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return Error::Io;
  }
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  uint64_t size = 0;
  if (S_ISREG(st.st_mode)) {
    size = static_cast<uint64_t>(st.st_size);
  } else if (S_ISBLK(st.st_mode)) {
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
      ::close(fd);
      return Error::Io;
    }
  } else {
    ::close(fd);  // directories, fifos, character devices: not a disk
    return Error::Unsupported;
  }
  return SourcePtr(std::make_shared<FileSource>(fd, size));
}

}  // namespace pelidor
