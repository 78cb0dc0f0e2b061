// Image files and raw disks on Windows: one handle opened for reading only,
// sharing read and write with others so that a disk in use can still be
// read. Disks and other devices take whole, aligned sectors only, so their
// reads go through a SectorAligner; image files are read directly.
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <mutex>
#include <optional>

#include "io/byte_source.h"
#include "io/sector_aligner.h"

namespace pelidor {
namespace {

// One ReadFile moves at most a DWORD of bytes; stay far below it.
constexpr size_t kMaxReadBytes = size_t{1} << 30;

class Win32Source final : public ByteSource {
 public:
  Win32Source(HANDLE handle, uint64_t size, std::optional<SectorAligner> aligner)
      : handle_(handle), size_(size), aligner_(aligner) {}
  ~Win32Source() override { ::CloseHandle(handle_); }
  Win32Source(const Win32Source&) = delete;
  Win32Source& operator=(const Win32Source&) = delete;

  uint64_t Size() const override { return size_; }

  Status ReadAt(uint64_t offset, void* buffer, size_t length) const override {
    if (!InBounds(offset, length, size_)) return Error::OutOfRange;
    if (length == 0) return {};
    if (aligner_) {
      return aligner_->Read(offset, buffer, length,
                            [this](uint64_t at, void* into, size_t count) { return ReadRaw(at, into, count); });
    }
    Result<size_t> got = ReadRaw(offset, buffer, length);
    if (!got) return got.error();
    return *got == length ? Status{} : Status{Error::Io};
  }

 private:
  // Up to `length` bytes at `offset`; short only at the end of the file or
  // device. The handle has one file pointer, so seek and read are one step.
  Result<size_t> ReadRaw(uint64_t offset, void* buffer, size_t length) const {
    std::lock_guard<std::mutex> lock(mutex_);
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(handle_, position, nullptr, FILE_BEGIN)) return Error::Io;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t total = 0;
    while (total < length) {
      DWORD chunk = static_cast<DWORD>(length - total < kMaxReadBytes ? length - total : kMaxReadBytes);
      DWORD got = 0;
      if (!::ReadFile(handle_, out + total, chunk, &got, nullptr)) return Error::Io;
      if (got == 0) break;  // end of file or device
      total += got;
    }
    return total;
  }

  HANDLE handle_;
  uint64_t size_;
  std::optional<SectorAligner> aligner_;
  mutable std::mutex mutex_;
};

// Names in the device namespace ("\\.\PhysicalDrive0", "\\?\GLOBALROOT\...")
// are read as devices even when the system does not answer the disk
// queries: aligned reads cost a copy on a file, but never fail on a disk.
bool InDeviceNamespace(const std::string& path) {
  return path.size() >= 4 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/') &&
         (path[2] == '.' || path[2] == '?') && (path[3] == '\\' || path[3] == '/');
}

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The device's sector size; when it does not say, 4096 if that divides the
// device's length (a multiple of every real sector size), else 512.
uint32_t SectorSizeOf(HANDLE handle, uint64_t size) {
  DISK_GEOMETRY geometry;
  DWORD returned = 0;
  if (::DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry, &returned,
                        nullptr) &&
      returned >= sizeof geometry && IsPowerOfTwo(geometry.BytesPerSector) && geometry.BytesPerSector <= 65536) {
    return geometry.BytesPerSector;
  }
  return size % 4096 == 0 ? 4096 : 512;
}

}  // namespace

Result<SourcePtr> OpenFileSource(const std::string& path) {
  if (path.empty() || std::memchr(path.data(), 0, path.size()) != nullptr) return Error::NotFound;
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Error::Unsupported;

  HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
                   error == ERROR_BAD_NETPATH;
    if (missing) return Error::NotFound;
    return error == ERROR_ACCESS_DENIED ? Error::Denied : Error::Io;
  }
  // Consoles, pipes and the like are not disks (and a pipe could block).
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return Error::Unsupported;
  }

  uint64_t size = 0;
  bool device = InDeviceNamespace(path);
  GET_LENGTH_INFORMATION length;
  DWORD returned = 0;
  if (::DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned, nullptr) &&
      returned >= sizeof length) {
    size = static_cast<uint64_t>(length.Length.QuadPart);
    device = true;
  } else {
    LARGE_INTEGER fileSize;
    if (!::GetFileSizeEx(handle, &fileSize) || fileSize.QuadPart < 0) {
      ::CloseHandle(handle);
      return Error::Io;
    }
    size = static_cast<uint64_t>(fileSize.QuadPart);
  }

  std::optional<SectorAligner> aligner;
  if (device) aligner.emplace(SectorSizeOf(handle, size));
  return SourcePtr(std::make_shared<Win32Source>(handle, size, aligner));
}

}  // namespace pelidor
