#include "exercise.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "abi/filesystem_impl.h"
#include "format/fs_areas.h"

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

// The first bytes a sink or a read delivered, and whether it reached the end.
struct Delivered {
  std::vector<uint8_t> bytes;
  bool complete = false;
};

// Two deliveries of one file agree on every byte both hold; when both
// reached the end, they are the same bytes.
void PromiseSameBytes(const Delivered& a, const Delivered& b) {
  const size_t common = std::min(a.bytes.size(), b.bytes.size());
  PROMISE(common == 0 || std::memcmp(a.bytes.data(), b.bytes.data(), common) == 0);
  if (a.complete && b.complete) PROMISE(a.bytes.size() == b.bytes.size());
}

class CountingSink final : public DataSink {
 public:
  CountingSink(bool accept, size_t keep = 0) : accept_(accept), keep_(keep) {}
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
    if (kept_.size() < keep_) {
      const size_t take = std::min<size_t>(length, keep_ - kept_.size());
      kept_.insert(kept_.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + take);
    }
    written_ += length;
    PROMISE(written_ <= size_);
  }
  const std::vector<uint8_t>& kept() const { return kept_; }
  bool accepted() const { return accepted_; }
  uint64_t size() const { return size_; }
  uint64_t written() const { return written_; }

 private:
  bool accept_;
  size_t keep_;
  std::vector<uint8_t> kept_;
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

  // Reads the file through FileRead, each request of the next of
  // `capacities`; what arrived within the budget.
  Delivered Read(const std::string& path, const DirEntry* stat, bool found, std::span<const uint32_t> capacities) {
    Delivered delivered;
    const uint32_t handle = fs_->FileOpen(path.c_str());
    if (!found) PROMISE(handle == kInvalidHandle);
    if (handle != kInvalidHandle) {
      uint64_t total = 0;
      bool atEnd = false;
      for (size_t i = 0; total < budget_.bytesPerFile && bytes_ < budget_.bytesTotal; ++i) {
        const uint32_t capacity = capacities[i % capacities.size()];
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
        delivered.bytes.insert(delivered.bytes.end(), buffer_.begin(), buffer_.begin() + count);
        total += count;
        bytes_ += count;
      }
      delivered.complete = atEnd;
      // Holes and shortfalls read as zeros, so a file read to its end has its size.
      if (atEnd && stat != nullptr) PROMISE(total == stat->size);
      fs_->FileClose(handle);
      uint32_t count = 1;
      PROMISE(fs_->FileRead(handle, buffer_.data(), 1, &count) == 0 && count == 0);
      fs_->FileClose(handle);
    }
    return delivered;
  }

  // `stat` is the file's own description when the path names the entry
  // being walked; `found` whether the path names anything. FileRead with
  // two patterns of request sizes and FileExtract give the same bytes.
  void File(const std::string& path, const DirEntry* stat, bool found) {
    static constexpr uint32_t kMixed[] = {1, 4095, 65536, 7, 4096, 8193};
    static constexpr uint32_t kLarge[] = {131072};
    const Delivered mixed = Read(path, stat, found, kMixed);
    const Delivered large = Read(path, stat, found, kLarge);
    PromiseSameBytes(mixed, large);
    const uint64_t size = stat != nullptr ? stat->size : ~uint64_t{0};
    CountingSink sink(size <= budget_.extractLimit, static_cast<size_t>(budget_.bytesPerFile));
    const int extracted = fs_->FileExtract(path.c_str(), &sink);
    if (extracted != 0) {
      PROMISE(sink.accepted() && sink.written() == sink.size());
      if (stat != nullptr) {
        PROMISE(sink.size() == stat->size);
        PromiseSameBytes(mixed, Delivered{sink.kept(), sink.written() == sink.kept().size()});
      }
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

namespace {

struct Seen {
  std::string name;
  ObjectStat stat;
  uint32_t cookie;
  bool unreadable;
  friend bool operator==(const Seen& a, const Seen& b) {
    return a.name == b.name && a.stat.key == b.stat.key && a.stat.mode == b.stat.mode && a.stat.size == b.stat.size &&
           a.cookie == b.cookie && a.unreadable == b.unreadable;
  }
};

// Up to `limit` entries of `dir` after `cookie`; `complete` when the
// listing ended by itself, without damage.
std::vector<Seen> List(const Volume& volume, const ObjectStat& dir, uint32_t cookie, size_t limit, bool* complete = nullptr) {
  std::vector<Seen> seen;
  Status listed = volume.ListDirectory(dir, cookie, [&](const ListedEntry& item) {
    seen.push_back({std::string(item.name), item.stat, item.cookie, item.unreadable});
    if (item.unreadable) PROMISE(item.stat.mode == 0 && item.stat.size == 0);
    return seen.size() < limit;
  });
  if (complete != nullptr) *complete = listed.ok() && seen.size() < limit;
  return seen;
}

// Every listed name resolves by lookup to the object listed, unless damage
// makes the name's place unfindable by its hash (a cookie that is not the
// name's) or a second entry of one name; a listed name is never reported
// absent, and an unreadable one never resolves.
void PromiseNamesResolve(const Volume& volume, const ObjectStat& dir, const std::vector<Seen>& seen) {
  const HashCode hash = volume.Hashes().used;
  std::vector<std::string> names;
  for (const Seen& s : seen) {
    if (s.cookie <= 2 || s.name.empty() || s.name == "." || s.name == ".." || s.name.find('/') != std::string::npos) continue;
    if (std::find(names.begin(), names.end(), s.name) != names.end()) continue;
    names.push_back(s.name);
    // All but the generation: a cookie with bit 31 set is no name's either.
    if (hash != HashCode::Unknown && EntryOffsetBase(hash, s.name) != (s.cookie & ~kGenerationMask)) continue;
    Result<ObjectStat> found = volume.LookupIn(dir, s.name);
    if (s.unreadable) {
      PROMISE(!found);
    } else if (found) {
      PROMISE(found->key == s.stat.key);
    } else {
      // Never absent; a directory whose ".." is damaged or names another,
      // or damage on the way, fails the lookup as such.
      PROMISE(found.error() != Error::NotFound);
    }
  }
}

// A listing resumed after entry k is the tail of the whole listing.
void PromiseResumesAsTail(const Volume& volume, const ObjectStat& dir, const std::vector<Seen>& seen, bool complete) {
  for (size_t k : {size_t{0}, seen.size() / 2, seen.size() - 1}) {
    if (k >= seen.size()) continue;
    const size_t rest = seen.size() - k - 1;
    bool resumedComplete = false;
    const std::vector<Seen> resumed = List(volume, dir, seen[k].cookie, rest + 1, &resumedComplete);
    const size_t common = std::min(rest, resumed.size());
    for (size_t i = 0; i < common; ++i) PROMISE(resumed[i] == seen[k + 1 + i]);
    if (complete && resumedComplete) PROMISE(resumed.size() == rest);
  }
}

// A source that notes whether a read, while armed, touched a block of the
// file system's own areas.
class AreaWatch final : public ByteSource {
 public:
  AreaWatch(SourcePtr base, const SuperBlock& sb) : base_(std::move(base)), areas_(sb), blockSize_(sb.blockSize) {}
  uint64_t Size() const override { return base_->Size(); }
  Status ReadAt(uint64_t offset, void* buffer, size_t length) const override {
    if (armed && length != 0)
      for (uint64_t b = offset / blockSize_; b <= (offset + length - 1) / blockSize_; ++b) touched |= !areas_.Usable(b);
    return base_->ReadAt(offset, buffer, length);
  }
  mutable bool armed = false;
  mutable bool touched = false;

 private:
  SourcePtr base_;
  FsAreas areas_;
  uint64_t blockSize_;
};

// A file's bytes never come from the boot area, the super block, a bitmap,
// the journal or past the block count: no read of a file touches them
// (without replay, which reads logged blocks for their homes, and without
// read-ahead, whose reads come at any time).
void PromiseFilesAvoidOwnAreas(const SourcePtr& partition, const VolumeOptions& options, const Budget& budget) {
  Result<SuperBlock> sb = FindSuperBlock(*partition);
  if (!sb) return;
  auto watch = std::make_shared<AreaWatch>(partition, *sb);
  VolumeOptions plain = options;
  plain.replayJournal = false;
  plain.readAheadBytes = 0;
  Result<std::unique_ptr<Volume>> volume = Volume::Open(watch, plain);
  if (!volume) return;
  Result<ObjectStat> root = (*volume)->Lookup("/");
  if (!root) return;
  std::vector<uint8_t> buffer(8192);
  for (const Seen& s : List(**volume, *root, 0, std::min<size_t>(64, budget.entries))) {
    if (!s.stat.IsRegular()) continue;
    for (uint64_t offset : {uint64_t{0}, s.stat.size / 2}) {
      watch->armed = true;
      (void)(*volume)->ReadFile(s.stat, offset, buffer.data(), buffer.size());
      watch->armed = false;
      PROMISE(!watch->touched);
    }
  }
}

}  // namespace

uint64_t ExerciseVolume(const Volume& volume, const Budget& budget) {
  Result<ObjectStat> root = volume.Lookup("/");
  if (!root) return 0;
  bool complete = false;
  const std::vector<Seen> seen = List(volume, *root, 0, std::min<size_t>(64, budget.entries), &complete);
  PromiseNamesResolve(volume, *root, seen);
  PromiseResumesAsTail(volume, *root, seen, complete);
  Attributes(volume, *root, budget);
  // What the walk saw, folded: the same under any cache size.
  uint64_t digest = 1469598103934665603u;
  auto mix = [&](uint64_t value) { digest = (digest ^ value) * 1099511628211u; };
  std::vector<uint8_t> buffer(4096);
  for (size_t i = 0; i < seen.size(); ++i) {
    const Seen& s = seen[i];
    mix(std::hash<std::string>{}(s.name) ^ s.cookie ^ uint64_t{s.stat.key.objectId} << 32 ^ s.stat.mode);
    Result<ObjectStat> found = volume.Lookup("/" + s.name);
    mix(found ? found->key.objectId : 0x100 + static_cast<uint64_t>(found.error()));
    if (s.stat.IsRegular()) {
      const uint64_t size = s.stat.size;
      for (uint64_t offset : {uint64_t{0}, size / 2, size > 0 ? size - 1 : 0, size, size + 4096, ~uint64_t{0} - 1}) {
        Result<size_t> got = volume.ReadFile(s.stat, offset, buffer.data(), buffer.size());
        // Short only at the end of the file, or where damage follows.
        if (got) PROMISE(*got <= (offset < size ? std::min<uint64_t>(buffer.size(), size - offset) : 0));
        if (got && offset < size) PROMISE(*got > 0);
        mix(got ? *got : 0x100 + static_cast<uint64_t>(got.error()));
        if (got) mix(Fold(buffer.data(), *got));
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
      bool innerComplete = false;
      const std::vector<Seen> inner = List(volume, s.stat, 0, 32, &innerComplete);
      PromiseNamesResolve(volume, s.stat, inner);
      PromiseResumesAsTail(volume, s.stat, inner, innerComplete);
      mix(inner.size());
      for (const Seen& e : inner) mix(std::hash<std::string>{}(e.name) ^ e.cookie ^ e.unreadable);
    } else if (s.stat.IsSymlink()) {
      Result<std::string> target = volume.ReadLink(s.stat);
      mix(target ? std::hash<std::string>{}(*target) : 1);
    }
  }
  return digest;
}

void ExerciseFileSystem(FileSystem* fs, const Budget& budget) {
  Walker walker(fs, budget);
  walker.Directory("", 0);
  OddPaths(fs);
}

void ExercisePartition(SourcePtr partition, const VolumeOptions& options, const Budget& budget) {
  // The smallest node cache (one node) without read-ahead, and a large one
  // with it, read alike.
  VolumeOptions smallest = options;
  smallest.cacheBytes = 0;
  smallest.readAheadBytes = 0;
  Result<std::unique_ptr<Volume>> small = Volume::Open(partition, smallest);
  PromiseFilesAvoidOwnAreas(partition, options, budget);
  Result<std::unique_ptr<Volume>> volume = Volume::Open(partition, options);
  PROMISE(small.ok() == volume.ok());
  if (!volume && volume.error() == Error::Corrupt && partition->Size() <= budget.salvageBytes) {
    // What a normal open refuses as damaged, salvage reads as far as it can.
    VolumeOptions salvage = smallest;
    salvage.salvage = true;
    if (Result<std::unique_ptr<Volume>> salvaged = Volume::Open(partition, salvage)) ExerciseVolume(**salvaged, budget);
  }
  if (!volume) return;
  const uint64_t digest = ExerciseVolume(**volume, budget);
  PROMISE(ExerciseVolume(**small, budget) == digest);
  FileSystem* fs = CreateFileSystem(std::move(*volume));
  if (fs == nullptr) return;
  ExerciseFileSystem(fs, budget);
  fs->Release();
}

}  // namespace pelidor::fuzz
