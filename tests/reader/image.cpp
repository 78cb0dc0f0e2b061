/*
 * Opens images as FileSystem instances and reduces what they deliver to values a test can compare:
 * a digest or a list of names. Opening by path goes through the source overload, so both take
 * their options from the environment and override only journal replay. Failures come back as null
 * or as a short text in place of the result, which then fails the caller's comparison.
 */
#include "image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "abi/filesystem_impl.h"
#include "fs/volume.h"
#include "sha256.h"

namespace pelidor::test {

FileSystemPtr OpenSource(SourcePtr source, bool replayJournal) {
  VolumeOptions options = VolumeOptions::FromEnvironment();
  options.replayJournal = replayJournal;
  Result<std::unique_ptr<Volume>> volume = Volume::Open(std::move(source), options);
  if (!volume) return nullptr;
  return FileSystemPtr(CreateFileSystem(std::move(*volume)));
}

FileSystemPtr OpenImage(const std::string& path, bool replayJournal) {
  Result<SourcePtr> source = OpenFileSource(path);
  if (!source) return nullptr;
  return OpenSource(std::move(*source), replayJournal);
}

std::vector<uint8_t> LoadImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string HashByFileRead(FileSystem& fs, const std::string& path, uint32_t capacity, uint64_t* total) {
  uint32_t handle = fs.FileOpen(path.c_str());
  if (handle == kInvalidHandle) return "open failed";
  // One buffer for all calls, never cleared: a fresh 60 MiB per file would
  // cost more than the reads.
  static std::vector<uint8_t> buffer;
  // Grows only, and is shared by all calls, so two threads must not hash at once.
  if (buffer.size() < capacity) buffer.resize(capacity);
  Sha256 hash;
  uint64_t sum = 0;
  std::string result;
  for (;;) {
    // Preset so that a successful read that leaves count unset trips the capacity check below.
    uint32_t count = 0xDEADBEEF;
    int ok = fs.FileRead(handle, buffer.data(), capacity, &count);
    if (ok == 0) {
      result = "read failed";
      break;
    }
    if (count > capacity) {
      result = "count beyond capacity";
      break;
    }
    // Only a zero count ends the file; a short read is hashed and the loop goes on.
    if (count == 0) break;
    hash.Update(buffer.data(), count);
    sum += count;
  }
  fs.FileClose(handle);
  if (total != nullptr) *total = sum;
  return result.empty() ? hash.HexDigest() : result;
}

namespace {

class HashSink final : public DataSink {
 public:
  int Accept(uint32_t low, uint32_t high) override {
    ++accepts;
    // For 5 GiB, high is 1 and low is 0x40000000.
    announced = (uint64_t{high} << 32) | low;
    return 1;
  }
  void Write(const void* data, uint32_t length) override {
    // Data before Accept, after a second Accept, or in an empty piece breaks the protocol.
    if (accepts != 1 || length == 0) misuse = true;
    hash.Update(data, length);
    total += length;
  }
  Sha256 hash;
  int accepts = 0;
  uint64_t announced = 0;
  uint64_t total = 0;
  bool misuse = false;
};

}  // namespace

std::string HashByExtract(FileSystem& fs, const std::string& path, uint64_t expectedSize) {
  HashSink sink;
  if (fs.FileExtract(path.c_str(), &sink) == 0) return "extract failed";
  if (sink.accepts != 1 || sink.misuse) return "sink misused";
  if (sink.announced != expectedSize || sink.total != expectedSize) return "wrong size";
  return sink.hash.HexDigest();
}

std::vector<std::string> ListNames(FileSystem& fs, const std::string& path) {
  uint32_t handle = fs.DirOpen(path.c_str());
  // A marker, so that a failed open differs from an empty listing.
  if (handle == kInvalidHandle) return {"<open failed>"};
  std::vector<std::string> names;
  DirEntry entry;
  while (fs.DirNext(handle, &entry) != 0) names.emplace_back(entry.name);
  fs.DirClose(handle);
  return names;
}

}  // namespace pelidor::test
