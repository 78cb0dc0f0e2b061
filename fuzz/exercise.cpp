#include "exercise.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "abi/filesystem_impl.h"

namespace pelidor::fuzz {
namespace {

bool IsDirectory(uint16_t mode) { return (mode & 0xF000) == 0x4000; }
bool IsRegular(uint16_t mode) { return (mode & 0xF000) == 0x8000; }
bool IsSymlink(uint16_t mode) { return (mode & 0xF000) == 0xA000; }

// Touches every byte it is given, so a sanitizer sees a bad range.
uint8_t Fold(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint8_t x = 0;
  for (size_t i = 0; i < length; ++i) x ^= p[i];
  return x;
}

class CountingSink final : public DataSink {
 public:
  explicit CountingSink(bool accept) : accept_(accept) {}
  int Accept(uint32_t sizeLow, uint32_t sizeHigh) override {
    PROMISE(!accepted_);
    accepted_ = true;
    size_ = sizeLow | static_cast<uint64_t>(sizeHigh) << 32;
    return accept_ ? 1 : 0;
  }
  void Write(const void* data, uint32_t length) override {
    PROMISE(accepted_ && accept_);
    PROMISE(length != 0);
    fold_ ^= Fold(data, length);
    written_ += length;
    PROMISE(written_ <= size_);
  }
  bool accepted() const { return accepted_; }
  uint64_t size() const { return size_; }
  uint64_t written() const { return written_; }

 private:
  bool accept_;
  bool accepted_ = false;
  uint64_t size_ = 0;
  uint64_t written_ = 0;
  uint8_t fold_ = 0;
};

class Walker {
 public:
  Walker(FileSystem* fs, const Budget& budget) : fs_(fs), budget_(budget) {}

  void Directory(const std::string& path, size_t depth) {
    DirEntry probe{};
    fs_->Stat(path.c_str(), &probe);
    const uint32_t handle = fs_->DirOpen(path.c_str());
    if (handle == kInvalidHandle) return;
    DirEntry entry;
    while (entries_ < budget_.entries) {
      std::memset(&entry, 0xA5, sizeof entry);
      if (fs_->DirNext(handle, &entry) == 0) break;
      ++entries_;
      PROMISE(std::memchr(entry.name, 0, sizeof entry.name) != nullptr);
      const std::string name = entry.name;
      if (name == "." || name == "..") continue;
      const std::string child = path + "/" + name;
      // A damaged directory can hold one name twice; the path then names
      // the first, so promises about the entry hold only when it is the one.
      DirEntry stat{};
      const bool found = fs_->Stat(child.c_str(), &stat) != 0;
      if (found) PROMISE(std::memchr(stat.name, 0, sizeof stat.name) != nullptr);
      const bool same = found && stat.dirId == entry.dirId && stat.objectId == entry.objectId;
      if (IsDirectory(entry.mode)) {
        if (depth < budget_.depth) Directory(child, depth + 1);
      } else if (IsRegular(entry.mode)) {
        File(child, same ? &stat : nullptr, found);
      } else {
        if (IsSymlink(entry.mode)) Symlink(child);
        if (same || !found) PROMISE(fs_->FileOpen(child.c_str()) == kInvalidHandle);
      }
    }
    fs_->DirClose(handle);
    DirEntry after;
    PROMISE(fs_->DirNext(handle, &after) == 0);
  }

  // `stat` is the file's own description when the path names the entry
  // being walked; `found` whether the path names anything.
  void File(const std::string& path, const DirEntry* stat, bool found) {
    const uint32_t handle = fs_->FileOpen(path.c_str());
    if (!found) PROMISE(handle == kInvalidHandle);
    if (handle != kInvalidHandle) {
      static constexpr uint32_t kCapacities[] = {1, 4095, 65536, 7, 4096, 8193};
      uint64_t total = 0;
      bool atEnd = false;
      for (size_t i = 0; total < budget_.bytesPerFile && bytes_ < budget_.bytesTotal; ++i) {
        const uint32_t capacity = kCapacities[i % std::size(kCapacities)];
        if (buffer_.size() < capacity) buffer_.resize(capacity);
        uint32_t count = 0xFFFFFFFF;
        const int ok = fs_->FileRead(handle, buffer_.data(), capacity, &count);
        PROMISE(count <= capacity);
        if (!ok) {
          PROMISE(count == 0);
          break;
        }
        if (count == 0) {
          atEnd = true;
          break;
        }
        Fold(buffer_.data(), count);
        total += count;
        bytes_ += count;
      }
      // Holes and shortfalls read as zeros, so a file read to its end has its size.
      if (atEnd && stat != nullptr) PROMISE(total == stat->size);
      fs_->FileClose(handle);
      uint32_t count = 1;
      PROMISE(fs_->FileRead(handle, buffer_.data(), 1, &count) == 0 && count == 0);
      fs_->FileClose(handle);
    }
    const uint64_t size = stat != nullptr ? stat->size : ~uint64_t{0};
    CountingSink sink(size <= budget_.extractLimit);
    const int extracted = fs_->FileExtract(path.c_str(), &sink);
    if (extracted != 0) {
      PROMISE(sink.accepted() && sink.written() == sink.size());
      if (stat != nullptr) PROMISE(sink.size() == stat->size);
    }
  }

  void Symlink(const std::string& path) {
    char target[64];
    uint32_t count = 0;
    if (fs_->ReadLink(path.c_str(), target, sizeof target, &count) != 0) Fold(target, count < sizeof target ? count : sizeof target);
    fs_->ReadLink(path.c_str(), target, 0, &count);
  }

 private:
  FileSystem* fs_;
  Budget budget_;
  size_t entries_ = 0;
  uint64_t bytes_ = 0;
  std::vector<uint8_t> buffer_;
};

void OddPaths(FileSystem* fs) {
  const std::string longName(300, 'a');
  std::string longPath;
  for (int i = 0; i < 48; ++i) longPath += "/.";
  std::string manyParents;
  for (int i = 0; i < 48; ++i) manyParents += "/..";
  const std::string paths[] = {"",  "/", "//", "/.", "/..", "/../..", "/./etc/../etc", "/etc/fstab/x", "/etc/fstab/..",
                               "/nonexistent", "/" + longName, longPath, manyParents, "/lost+found", "/.reiserfs_priv"};
  DirEntry entry;
  for (const std::string& path : paths) {
    if (fs->Stat(path.c_str(), &entry) != 0) PROMISE(std::memchr(entry.name, 0, sizeof entry.name) != nullptr);
    const uint32_t dir = fs->DirOpen(path.c_str());
    if (dir != kInvalidHandle) {
      for (int i = 0; i < 4 && fs->DirNext(dir, &entry) != 0; ++i) {
      }
      fs->DirClose(dir);
    }
    const uint32_t file = fs->FileOpen(path.c_str());
    if (file != kInvalidHandle) fs->FileClose(file);
  }
  // Handles that were never handed out.
  uint8_t byte;
  uint32_t count = 1;
  PROMISE(fs->FileRead(kInvalidHandle, &byte, 1, &count) == 0 && count == 0);
  count = 1;
  PROMISE(fs->FileRead(12345, &byte, 1, &count) == 0 && count == 0);
  PROMISE(fs->DirNext(kInvalidHandle, &entry) == 0);
  PROMISE(fs->DirNext(777, &entry) == 0);
  fs->FileClose(kInvalidHandle);
  fs->DirClose(4242);
  CountingSink sink(true);
  PROMISE(fs->FileExtract("/", &sink) == 0);
  char target[8];
  PROMISE(fs->ReadLink("/", target, sizeof target, &count) == 0);
}

// Lists and reads the attributes of every object down to the budgets; what
// comes back keeps the interface's promises (names the kernel could write,
// values no larger than it allows, ACLs in the Linux form).
void Attributes(const Volume& volume, const ObjectStat& root, const Budget& budget) {
  std::vector<std::pair<ObjectStat, size_t>> pending = {{root, 0}};
  size_t objects = 0;
  const auto visit = [&](const ObjectStat& object) {
    Result<std::vector<std::string>> names = volume.AttributeNames(object);
    if (!names) return;
    if (!volume.HoldsAttributes()) PROMISE(names->empty());
    for (const std::string& name : *names) {
      PROMISE(!name.empty() && name.size() <= 255 && name.find('\0') == std::string::npos);
      Result<std::vector<uint8_t>> value = volume.ReadAttribute(object, name);
      if (!value) continue;
      PROMISE(value->size() <= 65536);
      Fold(value->data(), value->size());
      if (name.starts_with("system.posix_acl_"))
        PROMISE(value->size() >= 4 && (value->size() - 4) % 8 == 0 && (*value)[0] == 2);
    }
    for (const char* odd : {"", ".", "..", "user.", "user.a/b", "system.posix_acl_access"}) {
      Result<std::vector<uint8_t>> value = volume.ReadAttribute(object, odd);
      (void)value;
    }
  };
  while (!pending.empty() && objects < budget.entries) {
    const ObjectStat dir = pending.back().first;
    const size_t depth = pending.back().second;
    pending.pop_back();
    visit(dir);
    Status listed = volume.ListDirectory(dir, 0, [&](const ListedEntry& item) {
      if (item.name == "." || item.name == "..") return true;
      if (++objects >= budget.entries) return false;
      if (item.stat.IsDirectory()) {
        if (depth < budget.depth) pending.push_back({item.stat, depth + 1});
      } else {
        visit(item.stat);
      }
      return true;
    });
    (void)listed;
  }
}

}  // namespace

void ExerciseVolume(const Volume& volume, const Budget& budget) {
  Result<ObjectStat> root = volume.Lookup("/");
  if (!root) return;
  struct Seen {
    std::string name;
    ObjectStat stat;
    uint32_t cookie;
  };
  std::vector<Seen> seen;
  Status listed = volume.ListDirectory(*root, 0, [&](const ListedEntry& item) {
    seen.push_back({std::string(item.name), item.stat, item.cookie});
    return seen.size() < std::min<size_t>(64, budget.entries);
  });
  (void)listed;
  Attributes(volume, *root, budget);
  std::vector<uint8_t> buffer(4096);
  for (size_t i = 0; i < seen.size(); ++i) {
    const Seen& s = seen[i];
    Result<ObjectStat> found = volume.Lookup("/" + s.name);
    (void)found;
    // Resuming after an entry must not go back (the mount lists this way).
    size_t resumed = 0;
    Status more = volume.ListDirectory(*root, s.cookie, [&](const ListedEntry&) { return ++resumed < 8; });
    (void)more;
    if (s.stat.IsRegular()) {
      const uint64_t size = s.stat.size;
      for (uint64_t offset : {uint64_t{0}, size / 2, size > 0 ? size - 1 : 0, size, size + 4096, ~uint64_t{0} - 1}) {
        Result<size_t> got = volume.ReadFile(s.stat, offset, buffer.data(), buffer.size());
        if (got) PROMISE(*got == (offset < size ? std::min<uint64_t>(buffer.size(), size - offset) : 0));
      }
      // A caller may hand back a stat it changed; sizes up to 2^64 must not
      // make the reader allocate or loop.
      ObjectStat huge = s.stat;
      huge.size = ~uint64_t{0};
      Result<size_t> far = volume.ReadFile(huge, uint64_t{1} << 63, buffer.data(), buffer.size());
      (void)far;
      ObjectStat asDir = s.stat;
      asDir.mode = 0x41ED;
      size_t listedAsDir = 0;
      Status odd = volume.ListDirectory(asDir, 0, [&](const ListedEntry&) { return ++listedAsDir < 32; });
      (void)odd;
    } else if (s.stat.IsDirectory() && s.name != "." && s.name != "..") {
      size_t inner = 0;
      Status sub = volume.ListDirectory(s.stat, 0, [&](const ListedEntry&) { return ++inner < 32; });
      (void)sub;
    } else if (s.stat.IsSymlink()) {
      Result<std::string> target = volume.ReadLink(s.stat);
      (void)target;
    }
  }
}

void ExerciseFileSystem(FileSystem* fs, const Budget& budget) {
  Walker walker(fs, budget);
  walker.Directory("", 0);
  OddPaths(fs);
}

void ExercisePartition(SourcePtr partition, const VolumeOptions& options, const Budget& budget) {
  Result<std::unique_ptr<Volume>> volume = Volume::Open(std::move(partition), options);
  if (!volume) return;
  ExerciseVolume(**volume, budget);
  FileSystem* fs = CreateFileSystem(std::move(*volume));
  if (fs == nullptr) return;
  ExerciseFileSystem(fs, budget);
  fs->Release();
}

}  // namespace pelidor::fuzz
