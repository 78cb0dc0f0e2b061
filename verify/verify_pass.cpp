#include "verify_pass.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "partition_detection.h"

namespace pelidor {

unsigned char* VerifyBuffer = nullptr;
void* (*VerifyBufferAllocator)(std::size_t) = std::malloc;

namespace {

constexpr uint16_t kTypeMask = 0xF000;
constexpr uint16_t kTypeDirectory = 0x4000;
constexpr uint16_t kTypeRegular = 0x8000;
constexpr uint16_t kTypeUnknown = 0;  // an entry whose object cannot be read

uint64_t errorLines = 0;

[[gnu::format(printf, 1, 2)]] void PrintError(const char* format, ...) {
  ++errorLines;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

// Holds the pass until one character arrives (or standard input ends). What
// led to the pause is shown first, also when standard output is a pipe.
void Pause() {
  std::fflush(stdout);
  std::getchar();
}

// One level's path buffer: room for the path, '/', a name and the NUL, grown
// when a name is longer than 255 bytes.
class PathBuffer {
 public:
  explicit PathBuffer(std::size_t capacity)
      : data_(static_cast<char*>(std::malloc(capacity))), capacity_(data_ ? capacity : 0) {}
  PathBuffer(const PathBuffer&) = delete;
  PathBuffer& operator=(const PathBuffer&) = delete;
  ~PathBuffer() { std::free(data_); }

  explicit operator bool() const { return data_ != nullptr; }
  const char* c_str() const { return data_; }

  // Writes "parent/name"; false (buffer unchanged) when it cannot grow enough.
  bool Join(const char* parent, std::size_t parentLength, const char* name, std::size_t nameLength) {
    const std::size_t needed = parentLength + 1 + nameLength + 1;
    if (needed > capacity_) {
      char* grown = static_cast<char*>(std::realloc(data_, needed));
      if (grown == nullptr) return false;
      data_ = grown;
      capacity_ = needed;
    }
    std::memcpy(data_, parent, parentLength);
    data_[parentLength] = '/';
    std::memcpy(data_ + parentLength + 1, name, nameLength);
    data_[parentLength + 1 + nameLength] = '\0';
    return true;
  }

 private:
  char* data_;
  std::size_t capacity_;
};

bool IsDotOrDotDot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace

uint64_t VerifyErrorLines() { return errorLines; }

void VerifyWholeTree() {
  errorLines = 0;
  VerifyBuffer = static_cast<unsigned char*>(VerifyBufferAllocator(kVerifyBufferSize));
  if (VerifyBuffer == nullptr) {
    PrintError("ERROR, unable to allocate %d bytes\n", static_cast<int>(kVerifyBufferSize));
    return;
  }
  FileSystem* fs = FS_CreateInstance(FirstPartitionName);
  if (fs == nullptr) {
    PrintError("ERROR, unable to open partition %s\n", FirstPartitionName);
  } else {
    WalkTreeRecursive(fs, "");
    fs->Release();
  }
  std::free(VerifyBuffer);
  VerifyBuffer = nullptr;
}

void WalkTreeRecursive(FileSystem* fs, const char* path, unsigned depth) {
  std::printf("WalkTreeRecursive(%s)\n", path);
  const std::size_t pathLength = std::strlen(path);
  PathBuffer child(pathLength + 257);
  if (!child) return;
  // The root's path is empty; in the error lines it is named "/".
  const char* shown = pathLength == 0 ? "/" : path;
  const uint32_t handle = fs->DirOpen(path);
  if (handle == kInvalidHandle) {
    PrintError("ERROR, the listing of %s is incomplete\n", shown);
    return;
  }
  DirEntry entry{};
  while (fs->DirNext(handle, &entry) != 0) {
    // A library that fills the whole name field leaves no terminator.
    entry.name[sizeof entry.name - 1] = '\0';
    if (IsDotOrDotDot(entry.name)) continue;
    if (!child.Join(path, pathLength, entry.name, std::strlen(entry.name))) continue;
    const uint16_t type = entry.mode & kTypeMask;
    if (type == kTypeDirectory) {
      if (depth + 1 > kMaxWalkDepth) {
        PrintError("ERROR, %s is nested too deeply, skipping it.\n", child.c_str());
      } else {
        WalkTreeRecursive(fs, child.c_str(), depth + 1);
      }
    } else if (type == kTypeRegular) {
      std::printf("%s (%" PRId64 " bytes)\n", child.c_str(), static_cast<int64_t>(entry.size));
      ReadAndVerifyFile(fs, child.c_str(), entry);
    } else if (type == kTypeUnknown) {
      PrintError("ERROR, %s cannot be read\n", child.c_str());
    }
    entry = DirEntry{};  // a library that fills nothing at the end leaves no stale marker
  }
  // The end marker: 1 when the listing ended on damage.
  if (entry.reserved == 1) PrintError("ERROR, the listing of %s is incomplete\n", shown);
  fs->DirClose(handle);
}

void ReadAndVerifyFile(FileSystem* fs, const char* path, const DirEntry& entry) {
  if (entry.size > kLargestVerifiedFile) {
    std::printf("%s is probably too large to retrieve, skipping it.\n", path);
    return;
  }
  // Each failed opening prints its line at once; the pauses that belong to
  // them follow after the retries (and a successful read) are done.
  int failedOpenings = 0;
  uint32_t handle = kInvalidHandle;
  while (failedOpenings < kFileOpenAttempts) {
    handle = fs->FileOpen(path);
    if (handle != kInvalidHandle) break;
    PrintError("ERROR, unable to open file %s <----------\n", path);
    ++failedOpenings;
  }
  if (handle != kInvalidHandle) {
    uint64_t total = 0;
    // Past the largest size ever verified the count is a mismatch already;
    // stopping there keeps a library that never reports the end from
    // holding the pass for ever.
    while (total <= kLargestVerifiedFile) {
      uint32_t count = 0;
      fs->FileRead(handle, VerifyBuffer, kVerifyBufferSize, &count);
      if (count == 0) break;
      total += count > kVerifyBufferSize ? kVerifyBufferSize : count;
    }
    fs->FileClose(handle);
    if (total != entry.size) {
      PrintError("ERROR, size mismatch: expected %" PRId64 ", got %" PRId64 "\n", static_cast<int64_t>(entry.size),
                 static_cast<int64_t>(total));
      Pause();
    }
  }
  for (int i = 0; i < failedOpenings; ++i) Pause();
}

}  // namespace pelidor
