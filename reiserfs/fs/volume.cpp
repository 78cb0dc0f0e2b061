// The Volume over a ReiserFS tree: path lookup, listings with each entry's
// stat data, file and symlink bodies.
#include <memory>

#include "format/layout.h"
#include "fs/attributes.h"
#include "fs/directory.h"
#include "fs/file_reader.h"
#include "fs/journal.h"
#include "fs/stat_reader.h"
#include "fs/volume.h"
#include "tree/tree.h"

namespace pelidor {
namespace {

// The kernel's private extended-attribute directory: on every disk Linux
// has mounted, never shown by readdir and not reachable by path.
constexpr std::string_view kPrivateRootName = ".reiserfs_priv";
// A symlink target is one tail; anything longer is damage.
constexpr uint64_t kMaxLinkSize = 65536;

class ReiserVolume final : public Volume {
 public:
  ReiserVolume(SourcePtr source, const SuperBlock& sb, size_t cacheBytes) : tree_(std::move(source), sb, cacheBytes) {}

  Status LoadRoot() {
    if (Status pinned = tree_.PinRoot(); !pinned) return pinned;
    Result<ObjectStat> root = ReadStatData(tree_, kRootKey);
    if (!root) return root.error() == Error::NotFound ? Error::Corrupt : root.error();
    if (!root->IsDirectory()) return Error::Corrupt;
    root_ = *root;
    attributes_ = AttributeStore::Locate(tree_, root_);
    return {};
  }

  const SuperBlock& Super() const override { return tree_.super(); }

  Result<ObjectStat> Lookup(std::string_view path) const override {
    ObjectStat current = root_;
    size_t at = 0;
    while (at < path.size()) {
      size_t slash = path.find('/', at);
      if (slash == std::string_view::npos) slash = path.size();
      std::string_view name = path.substr(at, slash - at);
      at = slash + 1;
      if (name.empty()) continue;
      Result<ObjectStat> next = LookupIn(current, name);
      if (!next) return next.error();
      current = *next;
    }
    // As on Linux, a trailing '/' asks for a directory.
    if (!path.empty() && path.back() == '/' && !current.IsDirectory()) return Error::NotDirectory;
    return current;
  }

  Result<ObjectStat> LookupIn(const ObjectStat& dir, std::string_view name) const override {
    if (!dir.IsDirectory()) return Error::NotDirectory;
    const bool inRoot = dir.key == kRootKey;
    if (name.empty() || name.find('/') != std::string_view::npos) return Error::Invalid;
    if (inRoot && name == kPrivateRootName) return Error::NotFound;
    if (inRoot && name == "..") return root_;  // above the root is the mount point
    Result<FoundEntry> found = FindEntry(tree_, tree_.super().hash, dir.key, name);
    if (!found) return found.error();
    if (name == ".") {
      if (!(found->target == dir.key)) return Error::Loop;
      return dir;
    }
    Result<ObjectStat> stat = ReadStatData(tree_, found->target);
    if (!stat) return stat.error() == Error::NotFound ? Error::Corrupt : stat.error();
    if (name != ".." && stat->IsDirectory()) {
      // Reached through exactly one parent: a damaged entry that points up
      // or sideways must not make the tree a graph.
      Result<FoundEntry> parent = FindEntry(tree_, tree_.super().hash, stat->key, "..");
      if (!parent) return parent.error() == Error::NotFound ? Error::Loop : parent.error();
      if (!(parent->target == dir.key)) return Error::Loop;
    }
    return stat;
  }

  Status ListDirectory(const ObjectStat& dir, uint32_t cookie,
                       const std::function<bool(const ListedEntry&)>& visit) const override {
    if (!dir.IsDirectory()) return Error::NotDirectory;
    const bool inRoot = dir.key == kRootKey;
    Status failure;
    Status scan = ScanDirectory(tree_, dir.key, cookie, [&](const RawEntry& entry) {
      if (inRoot && entry.name == kPrivateRootName) return true;
      ObjectStat stat;
      if (entry.target == dir.key || (inRoot && entry.cookie == disk::kDotDotOffset)) {
        stat = dir;  // "." (and the root's "..", which describes the root)
      } else {
        Result<ObjectStat> read = ReadStatData(tree_, entry.target);
        if (!read) {
          if (read.error() == Error::Io) {
            failure = Error::Io;
            return false;
          }
          return true;  // no stat data (damage): pass the entry over
        }
        stat = *read;
      }
      return visit(ListedEntry{entry.name, stat, entry.cookie});
    });
    if (!scan) return scan;
    return failure;
  }

  Result<size_t> ReadFile(const ObjectStat& file, uint64_t offset, void* buffer, size_t length) const override {
    if (!file.IsRegular()) return Error::NotRegular;
    return ReadObjectBytes(tree_, file.key, file.size, offset, buffer, length);
  }

  Result<std::string> ReadLink(const ObjectStat& link) const override {
    if (!link.IsSymlink()) return Error::NotSymlink;
    if (link.size > kMaxLinkSize) return Error::Corrupt;
    std::string target(static_cast<size_t>(link.size), '\0');
    Result<size_t> got = ReadObjectBytes(tree_, link.key, link.size, 0, target.data(), target.size());
    if (!got) return got.error();
    target.resize(*got);
    return target;
  }

  Result<std::vector<std::string>> AttributeNames(const ObjectStat& object) const override {
    return attributes_.Names(tree_, object);
  }

  Result<std::vector<uint8_t>> ReadAttribute(const ObjectStat& object, std::string_view name) const override {
    return attributes_.Value(tree_, object, name);
  }

  bool HoldsAttributes() const override { return !attributes_.empty(); }

 private:
  Tree tree_;
  ObjectStat root_;
  AttributeStore attributes_;
};

Result<std::unique_ptr<Volume>> OpenOn(SourcePtr source, const SuperBlock& sb, size_t cacheBytes) {
  auto volume = std::make_unique<ReiserVolume>(std::move(source), sb, cacheBytes);
  if (Status root = volume->LoadRoot(); !root) return root.error();
  return std::unique_ptr<Volume>(std::move(volume));
}

}  // namespace

Result<std::unique_ptr<Volume>> Volume::Open(SourcePtr partition, const VolumeOptions& options) {
  if (partition == nullptr) return Error::Invalid;
  Result<SuperBlock> sb = ReadSuperBlock(*partition);
  if (!sb) return sb.error();
  if (options.replayJournal) {
    SourcePtr replayed = ApplyJournal(partition, *sb);
    if (replayed != nullptr && replayed != partition) {
      // The journal may carry a newer super block; when that one is not
      // sound, read the partition as it stands.
      if (Result<SuperBlock> again = ReadSuperBlock(*replayed); again) {
        Result<std::unique_ptr<Volume>> volume = OpenOn(replayed, *again, options.cacheBytes);
        if (volume) return volume;
      }
    }
  }
  return OpenOn(partition, *sb, options.cacheBytes);
}

}  // namespace pelidor
