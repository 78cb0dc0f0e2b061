// Opening fixture images as FileSystem instances, and reading through them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/byte_source.h"
#include "pelidor.h"

namespace pelidor::test {

struct ReleaseFileSystem {
  void operator()(FileSystem* fs) const {
    if (fs != nullptr) fs->Release();
  }
};
using FileSystemPtr = std::unique_ptr<FileSystem, ReleaseFileSystem>;

// Null when the image does not open (as FS_CreateInstance would give).
FileSystemPtr OpenImage(const std::string& path, bool replayJournal = true);
FileSystemPtr OpenSource(SourcePtr source, bool replayJournal = true);

// The bytes of an image file.
std::vector<uint8_t> LoadImage(const std::string& path);

// SHA-256 of a whole file read with FileRead at `capacity`; "open failed" or
// "read failed" instead when that happens. `total` receives the byte count.
std::string HashByFileRead(FileSystem& fs, const std::string& path, uint32_t capacity, uint64_t* total = nullptr);
// SHA-256 of what FileExtract delivers; also checks Accept's size words.
std::string HashByExtract(FileSystem& fs, const std::string& path, uint64_t expectedSize);

// Names DirNext delivers for `path`, in order; {"<open failed>"} if DirOpen fails.
std::vector<std::string> ListNames(FileSystem& fs, const std::string& path);

}  // namespace pelidor::test
