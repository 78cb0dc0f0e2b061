// The fake library's FileSystem: serves a Script and logs every call. Misuse
// (an unknown or already closed handle, a call after Release, handles still
// open at Release, an instance never released) is logged as a violation.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "fake_script.h"
#include "pelidor.h"

namespace pelidor::fake {

class FakeFileSystem final : public FileSystem {
 public:
  // `imageFd` stands for the image a real library keeps open; closed by Release.
  FakeFileSystem(std::shared_ptr<const Script> script, int imageFd);
  FakeFileSystem(const FakeFileSystem&) = delete;
  FakeFileSystem& operator=(const FakeFileSystem&) = delete;
  ~FakeFileSystem();

  int Stat(const char* path, DirEntry* entry) override;
  void Release() override;
  uint32_t FileOpen(const char* path) override;
  int FileRead(uint32_t handle, void* buffer, uint32_t capacity, uint32_t* count) override;
  void FileClose(uint32_t handle) override;
  uint32_t DirOpen(const char* path) override;
  int DirNext(uint32_t handle, DirEntry* entry) override;
  void DirClose(uint32_t handle) override;
  int ReadLink(const char* path, char* buffer, uint32_t capacity, uint32_t* count) override;
  int FileExtract(const char* path, DataSink* sink) override;

 private:
  struct OpenFile {
    int node;
    uint64_t offset;
  };
  struct OpenDir {
    std::vector<ScriptEntry> listing;
    std::size_t next;
    bool endsDamaged;
  };

  bool Usable(const char* op);
  uint32_t NewHandle() { return nextHandle_++; }

  std::shared_ptr<const Script> script_;
  int imageFd_;
  bool released_ = false;
  uint32_t nextHandle_ = 1;
  std::map<uint32_t, OpenFile> files_;
  std::map<uint32_t, OpenDir> dirs_;
  std::map<int, int64_t> openings_;  // FileOpen calls per node
};

}  // namespace pelidor::fake
