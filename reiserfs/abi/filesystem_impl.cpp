// The boundary's FileSystem over a Volume: handles, the DirEntry record and
// failure results. No exception leaves these methods from our side.
#include "abi/filesystem_impl.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fs/repeated_directories.h"

namespace pelidor {
namespace {

// Entries fetched per directory read; DirNext serves them one by one.
constexpr size_t kDirBatch = 64;
// Directories remembered by path, so that opening the files of one
// directory does not resolve its path again each time.
constexpr size_t kResolvedDirs = 1024;

// An unreadable entry's stat is its key alone, mode 0: the fields follow.
void FillEntry(DirEntry* entry, const ObjectStat& stat, std::string_view name) {
  std::memset(entry, 0, sizeof *entry);
  entry->mode = stat.mode;
  entry->nlink = stat.nlink;
  entry->size = stat.size;
  entry->mtime = stat.mtime;
  entry->dirId = stat.key.dirId;
  entry->objectId = stat.key.objectId;
  size_t n = std::min(name.size(), sizeof entry->name - 1);
  std::memcpy(entry->name, name.data(), n);
}

// What DirNext leaves in `entry` when it returns 0.
void FillEnd(DirEntry* entry, bool damaged) {
  std::memset(entry, 0, sizeof *entry);
  entry->reserved = damaged ? 1 : 0;
}

class FileSystemImpl final : public FileSystem {
 public:
  explicit FileSystemImpl(std::unique_ptr<Volume> volume) : volume_(std::move(volume)) {}
  ~FileSystemImpl() = default;

  int Stat(const char* path, DirEntry* entry) override {
    if (path == nullptr || entry == nullptr) return 0;
    try {
      Result<ObjectStat> stat = Resolve(path);
      if (!stat) return 0;
      FillEntry(entry, *stat, LastComponent(path));
      return 1;
    } catch (...) {
      return 0;
    }
  }

  void Release() override { delete this; }

  uint32_t FileOpen(const char* path) override {
    if (path == nullptr) return kInvalidHandle;
    try {
      Result<ObjectStat> stat = Resolve(path);
      if (!stat || !stat->IsRegular()) return kInvalidHandle;
      uint32_t handle = NewHandle();
      files_.emplace(handle, OpenFile{*stat, 0});
      return handle;
    } catch (...) {
      return kInvalidHandle;
    }
  }

  int FileRead(uint32_t handle, void* buffer, uint32_t capacity, uint32_t* count) override {
    if (count != nullptr) *count = 0;
    auto it = files_.find(handle);
    if (it == files_.end() || (buffer == nullptr && capacity != 0)) return 0;
    OpenFile& file = it->second;
    try {
      Result<size_t> got = Read(file.stat, file.position, buffer, capacity);
      if (!got) return 0;
      file.position += *got;
      if (count != nullptr) *count = static_cast<uint32_t>(*got);
      return 1;
    } catch (...) {
      return 0;
    }
  }

  void FileClose(uint32_t handle) override { files_.erase(handle); }

  uint32_t DirOpen(const char* path) override {
    if (path == nullptr) return kInvalidHandle;
    try {
      Result<ObjectStat> stat = Resolve(path);
      if (!stat || !stat->IsDirectory()) return kInvalidHandle;
      Remember(path, *stat);  // a walk opens the names inside it next
      uint32_t handle = NewHandle();
      dirs_.emplace(handle, OpenDir{*stat, std::string(path), 0, 0, {}, 0, false, false, RepeatedDirectories(*stat)});
      return handle;
    } catch (...) {
      return kInvalidHandle;
    }
  }

  int DirNext(uint32_t handle, DirEntry* entry) override {
    if (entry == nullptr) return 0;
    auto it = dirs_.find(handle);
    if (it == dirs_.end()) {
      FillEnd(entry, true);  // nothing was listed: not a complete listing
      return 0;
    }
    OpenDir& dir = it->second;
    try {
      if (dir.next == dir.batch.size()) {
        if (!dir.done) Refill(handle, dir);
        if (dir.next == dir.batch.size()) {
          FillEnd(entry, dir.damaged);
          return 0;
        }
      }
      const Listed& item = dir.batch[dir.next++];
      FillEntry(entry, item.stat, item.name);
      return 1;
    } catch (...) {
      dir.done = true;
      dir.damaged = true;
      FillEnd(entry, true);
      return 0;
    }
  }

  void DirClose(uint32_t handle) override {
    dirs_.erase(handle);
    if (handle == lastListed_) lastListed_ = kInvalidHandle;
  }

  int ReadLink(const char* path, char* buffer, uint32_t capacity, uint32_t* count) override {
    if (count != nullptr) *count = 0;
    if (path == nullptr || (buffer == nullptr && capacity != 0)) return 0;
    try {
      Result<ObjectStat> stat = Resolve(path);
      if (!stat) return 0;
      Result<std::string> target = volume_->ReadLink(*stat);
      if (!target) return 0;
      size_t n = std::min<size_t>(target->size(), capacity);
      if (n != 0) std::memcpy(buffer, target->data(), n);
      if (count != nullptr) *count = static_cast<uint32_t>(target->size());
      return 1;
    } catch (...) {
      return 0;
    }
  }

  int FileExtract(const char* path, DataSink* sink) override {
    if (path == nullptr || sink == nullptr) return 0;
    ObjectStat stat;
    std::vector<uint8_t> block;
    try {
      Result<ObjectStat> found = Resolve(path);
      if (!found || !found->IsRegular()) return 0;
      stat = *found;
      block.resize(static_cast<size_t>(std::min<uint64_t>(stat.size, volume_->PreferredReadSize())));
    } catch (...) {
      return 0;
    }
    // The sink is the caller's code: whatever it throws ends the copy as a
    // failure instead of crossing the boundary.
    try {
      if (sink->Accept(static_cast<uint32_t>(stat.size), static_cast<uint32_t>(stat.size >> 32)) == 0) return 0;
      uint64_t position = 0;
      while (position < stat.size) {
        Result<size_t> got = Read(stat, position, block.data(), block.size());
        if (!got || *got == 0) return 0;
        sink->Write(block.data(), static_cast<uint32_t>(*got));
        position += *got;
      }
    } catch (...) {
      return 0;
    }
    return 1;
  }

 private:
  // Programs behind this boundary open and may fork before they read:
  // read-ahead's threads start with the first read that wants them, one
  // that stops short of the end of its file (hints) or that is shared.
  Result<size_t> Read(const ObjectStat& file, uint64_t offset, void* buffer, size_t length) const {
    if (offset < file.size) {
      const uint64_t left = file.size - offset;
      if (length < left || left >= volume_->PreferredReadSize()) volume_->StartThreads();
    }
    return volume_->ReadFile(file, offset, buffer, length);
  }

  struct OpenFile {
    ObjectStat stat;
    uint64_t position;
  };
  struct Listed {
    std::string name;
    ObjectStat stat;
    uint32_t cookie;
    size_t nameHash;  // NameHash(name): a lookup compares names only where these agree
  };
  static size_t NameHash(std::string_view name) { return std::hash<std::string_view>{}(name); }
  struct OpenDir {
    ObjectStat dir;
    std::string path;  // as opened
    uint32_t batchStart;  // the batch holds every entry after this cookie, up to `cookie`
    uint32_t cookie;  // of the last entry fetched
    std::vector<Listed> batch;
    size_t next;
    bool done;
    bool damaged;  // the listing met damage (all it could reach is still delivered)
    // The subdirectories delivered so far, so that one named again is
    // delivered unreadable.
    RepeatedDirectories repeats;
  };

  static std::string_view LastComponent(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return "/";
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
  }

  // Lookup, with the directories of recent paths remembered: the parent of
  // a path is resolved once for all the names looked up in it.
  Result<ObjectStat> Resolve(std::string_view path) {
    size_t slash = path.rfind('/');
    std::string_view leaf = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (slash == std::string_view::npos || leaf.empty() || leaf == "." || leaf == "..") return volume_->Lookup(path);
    std::string_view parentPath = path.substr(0, slash);
    if (const ObjectStat* listed = JustListed(parentPath, leaf)) return *listed;
    auto cached = resolvedDirs_.find(parentPath);
    ObjectStat parent;
    if (cached != resolvedDirs_.end()) {
      parent = cached->second;
    } else {
      Result<ObjectStat> found = volume_->Lookup(parentPath);
      if (!found) return found.error();
      parent = *found;
      Remember(parentPath, parent);
    }
    return volume_->LookupIn(parent, leaf);
  }

  // The stat data of `leaf` as the listing of `parentPath` has just read it,
  // when a lookup would find that very entry: the first entry of the name
  // within the cookies a lookup compares (CookiesOf), all of which the batch
  // holds. Directories are left to the lookup, which checks
  // their "..".
  const ObjectStat* JustListed(std::string_view parentPath, std::string_view leaf) const {
    auto it = dirs_.find(lastListed_);
    if (it == dirs_.end() || it->second.path != parentPath) return nullptr;
    const OpenDir& dir = it->second;
    const HashCode hash = volume_->Hashes().used;
    const NameCookies cookies = CookiesOf(hash, leaf);
    if (dir.batchStart >= cookies.first) return nullptr;
    const size_t leafHash = NameHash(leaf);
    for (const Listed& item : dir.batch) {
      if (item.nameHash != leafHash || item.name != leaf) continue;
      if (!cookies.Holds(item.cookie)) return nullptr;
      const ObjectStat& stat = item.stat;
      if (stat.mode == 0 || stat.IsDirectory()) return nullptr;
      return &stat;
    }
    return nullptr;
  }

  void Remember(std::string_view path, const ObjectStat& dir) {
    if (!dir.IsDirectory()) return;
    if (resolvedDirs_.size() >= kResolvedDirs) resolvedDirs_.clear();
    resolvedDirs_.emplace(std::string(path), dir);
  }

  void Refill(uint32_t handle, OpenDir& dir) {
    dir.batch.clear();
    dir.next = 0;
    dir.batchStart = dir.cookie;
    lastListed_ = kInvalidHandle;
    Status listed = volume_->ListDirectory(dir.dir, dir.cookie, [&](const ListedEntry& item) {
      dir.cookie = item.cookie;
      const ObjectStat stat = dir.repeats.Repeats(item) ? RepeatedDirectories::AsRepeat(item).stat : item.stat;
      dir.batch.push_back(Listed{std::string(item.name), stat, item.cookie, NameHash(item.name)});
      return dir.batch.size() < kDirBatch;
    });
    // A failure does not end the listing: ListDirectory went on past it,
    // and the batches after this one are read as usual. The mark stays.
    if (dir.batch.size() < kDirBatch) dir.done = true;
    if (!listed) dir.damaged = true;
    lastListed_ = handle;
  }

  uint32_t NewHandle() {
    do {
      ++lastHandle_;
    } while (lastHandle_ == kInvalidHandle || lastHandle_ == 0 || files_.count(lastHandle_) != 0 ||
             dirs_.count(lastHandle_) != 0);
    return lastHandle_;
  }

  std::unique_ptr<Volume> volume_;
  std::unordered_map<uint32_t, OpenFile> files_;
  std::unordered_map<uint32_t, OpenDir> dirs_;
  // Looked up by string_view: no allocation per path.
  struct PathHash {
    using is_transparent = void;
    size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
  };
  std::unordered_map<std::string, ObjectStat, PathHash, std::equal_to<>> resolvedDirs_;
  uint32_t lastHandle_ = 0;
  uint32_t lastListed_ = kInvalidHandle;  // the directory whose batch was read last
};

}  // namespace

FileSystem* CreateFileSystem(std::unique_ptr<Volume> volume) {
  if (volume == nullptr) return nullptr;
  try {
    return new FileSystemImpl(std::move(volume));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace pelidor
