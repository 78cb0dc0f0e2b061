// The Volume over a ReiserFS tree: path lookup, listings with each entry's
// stat data, file and symlink bodies.
#include <memory>
#include <optional>

#include "format/layout.h"
#include "format/path_names.h"
#include "fs/attributes.h"
#include "fs/directory.h"
#include "fs/directory_index.h"
#include "fs/file_reader.h"
#include "fs/name_hash.h"
#include "fs/read_ahead.h"
#include "fs/salvage_view/lost_found.h"
#include "fs/salvage_view/salvaged_volume.h"
#include "fs/stat_reader.h"
#include "fs/volume.h"
#include "journal/replay.h"
#include "salvage/salvage_index.h"
#include "tree/tree.h"

namespace pelidor {
namespace {

// A symlink target is one tail; anything longer is damage.
constexpr uint64_t kMaxLinkSize = 65536;

class ReiserVolume final : public Volume {
 public:
  ReiserVolume(SourcePtr source, const SuperBlock& sb, const VolumeOptions& options)
      : tree_(source, sb, options.cacheBytes),
        readAhead_(std::move(source), sb.blockSize,
                   ReadAheadSettings{options.readAheadBytes, options.readAheadWorkers, options.sharedReadBytes}),
        indexes_(options.salvage ? 0 : options.directoryIndexBytes) {}

  Status LoadRoot() {
    if (!salvage_)
      if (Status pinned = tree_.PinRoot(); !pinned) return pinned;
    Result<ObjectStat> root = ReadStatData(tree_, kRootKey);
    if (salvage_ && (!root || !root->IsDirectory())) {
      // The root stands even when its stat data was lost.
      if (!root && root.error() == Error::Io) return Error::Io;
      root = ObjectStat{kRootKey, kModeDirectory | 0755, 2};
    }
    if (!root) return root.error() == Error::NotFound ? Error::Corrupt : root.error();
    if (!root->IsDirectory()) return Error::Corrupt;
    root_ = *root;
    names_ = NameHash::Detect(tree_, root_.key);
    attributes_ = AttributeStore::Locate(tree_, root_, names_.used());
    return {};
  }

  void SetReplay(ReplayReport replay) { replay_ = std::move(replay); }

  // Serves the tree from a salvage index from now on.
  SalvageIndex IndexForSalvage(size_t indexBytes) {
    SalvageIndex index = BuildSalvageIndex(tree_, indexBytes);
    tree_.Serve(index.root);
    salvage_ = true;
    return index;
  }
  const Tree& tree() const { return tree_; }
  bool salvaged() const { return salvage_; }

  const SuperBlock& Super() const override { return tree_.super(); }
  void StartThreads() const override { readAhead_.StartThreads(); }
  size_t PreferredReadSize() const override { return readAhead_.PreferredReadSize(); }
  HashReport Hashes() const override { return names_.report(); }
  ReplayReport Replay() const override { return replay_; }

  Result<ObjectStat> Lookup(std::string_view path) const override { return ResolvePath(*this, root_, path); }

  Result<ObjectStat> LookupIn(const ObjectStat& dir, std::string_view name) const override {
    if (!dir.IsDirectory()) return Error::NotDirectory;
    const bool inRoot = dir.key == kRootKey;
    if (std::optional<Error> refused = LookupRefusal(name)) return *refused;
    if (IsPrivateRoot(dir.key, name)) return Error::NotFound;
    if (inRoot && name == "..") return root_;  // above the root is the mount point
    Result<ObjectStat> stat = Named(dir, name);
    if (!stat) return stat.error();
    if (name == ".") {
      if (!(stat->key == dir.key)) return Error::Loop;
      return dir;
    }
    if (name != ".." && stat->IsDirectory())
      if (Status parent = CheckParent(tree_, names_.used(), stat->key, dir.key); !parent) return parent.error();
    return stat;
  }

  Status ListDirectory(const ObjectStat& dir, uint32_t cookie,
                       const std::function<bool(const ListedEntry&)>& visit) const override {
    if (!dir.IsDirectory()) return Error::NotDirectory;
    const bool inRoot = dir.key == kRootKey;
    Status failure;
    StatReader stats(tree_);
    Status scan = ScanDirectory(tree_, dir.key, cookie, [&](const RawEntry& entry) {
      if (IsPrivateRoot(dir.key, entry.name)) return true;
      ListedEntry listed{entry.name, dir, entry.cookie};
      // "." (and the root's "..", which describes the root) is `dir` itself.
      if (!(entry.target == dir.key || (inRoot && entry.cookie == disk::kDotDotOffset))) {
        Result<ObjectStat> read = stats.Read(entry.target);
        if (read) {
          listed.stat = *read;
        } else {
          // A name whose object has no stat data is listed too, as a kernel
          // lists it and fails its stat. A block that failed to read costs
          // only the objects in it: the listing goes on, told incomplete.
          if (read.error() == Error::Io && failure) failure = Error::Io;
          listed.stat = ObjectStat{};
          listed.stat.key = entry.target;
          listed.unreadable = true;
          listed.failure = read.error();
        }
      }
      return visit(listed);
    });
    if (!scan) return scan;
    return failure;
  }

  Result<size_t> ReadFile(const ObjectStat& file, uint64_t offset, void* buffer, size_t length) const override {
    if (!file.IsRegular()) return Error::NotRegular;
    return ReadObjectBytes(tree_, &readAhead_, file.key, file.size, offset, buffer, length);
  }

  Status DataExtents(const ObjectStat& file,
                     const std::function<bool(uint64_t offset, uint64_t length)>& visit) const override {
    if (!file.IsRegular()) return Error::NotRegular;
    return VisitObjectExtents(tree_, file.key, file.size, visit);
  }

  void HintFile(const ObjectStat& file, uint64_t length) const override {
    if (file.IsRegular()) HintObjectBytes(readAhead_, tree_, file.key, std::min(length, file.size));
  }

  Result<std::string> ReadLink(const ObjectStat& link) const override {
    if (!link.IsSymlink()) return Error::NotSymlink;
    if (link.size > kMaxLinkSize) return Error::Corrupt;
    std::string target(static_cast<size_t>(link.size), '\0');
    Result<size_t> got = ReadObjectBytes(tree_, nullptr, link.key, link.size, 0, target.data(), target.size());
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
  // The stat data of the object `name` names in `dir`, from the directory's
  // index when it has one.
  Result<ObjectStat> Named(const ObjectStat& dir, std::string_view name) const {
    if (name != "." && name != "..")
      if (std::optional<Result<ObjectStat>> indexed = indexes_.Find(tree_, names_.used(), dir, name)) return *indexed;
    Result<FoundEntry> found = FindEntry(tree_, names_.used(), dir.key, name);
    if (!found) return found.error();
    if (name == ".") {
      ObjectStat self;  // only its key is compared
      self.key = found->target;
      return self;
    }
    Result<ObjectStat> stat = ReadStatData(tree_, found->target);
    if (!stat) return stat.error() == Error::NotFound ? Error::Corrupt : stat.error();
    return stat;
  }

  Tree tree_;
  // After the tree: its workers walk the tree, and go first.
  mutable ReadAhead readAhead_;
  ObjectStat root_;
  NameHash names_;
  ReplayReport replay_;
  AttributeStore attributes_;
  DirectoryIndexes indexes_;
  // Salvage: an object the index does not hold may lie in a span no leaf
  // was found for, so its absence is shown, not passed over.
  bool salvage_ = false;
};

Result<std::unique_ptr<Volume>> OpenOn(SourcePtr source, const SuperBlock& sb, const VolumeOptions& options,
                                       ReplayReport replay = {}) {
  auto volume = std::make_unique<ReiserVolume>(std::move(source), sb, options);
  volume->SetReplay(std::move(replay));
  if (!options.salvage) {
    if (Status root = volume->LoadRoot(); !root) return root.error();
    return std::unique_ptr<Volume>(std::move(volume));
  }
  SalvageIndex index = volume->IndexForSalvage(options.salvageIndexBytes);
  if (Status root = volume->LoadRoot(); !root) return root.error();
  LostFound lostFound = PlaceOrphans(volume->tree(), *index.root, index.objects);
  const Tree& tree = volume->tree();
  return MakeSalvagedVolume(std::move(volume), tree, index.root, std::move(lostFound), std::move(index.report));
}

}  // namespace

const Tree* NormalTree(const Volume& volume) {
  const auto* normal = dynamic_cast<const ReiserVolume*>(&volume);
  return normal != nullptr && !normal->salvaged() ? &normal->tree() : nullptr;
}

Result<ObjectStat> ResolvePath(const Volume& volume, const ObjectStat& root, std::string_view path) {
  ObjectStat current = root;
  size_t at = 0;
  while (at < path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view name = path.substr(at, slash - at);
    at = slash + 1;
    if (name.empty()) continue;
    Result<ObjectStat> next = volume.LookupIn(current, name);
    if (!next) return next.error();
    current = *next;
  }
  // As on Linux, a trailing '/' asks for a directory.
  if (!path.empty() && path.back() == '/' && !current.IsDirectory()) return Error::NotDirectory;
  return current;
}

namespace {

// Salvage of a partition whose super block has impossible fields: what
// the scan can use in their place (SuperBlock::faults). Nullopt when there
// is no such super block.
std::optional<SuperBlock> DamagedSuperBlock(const ByteSource& partition) {
  Result<SuperBlock> sb = ProbeSuperBlock(partition);
  if (!sb || sb->faults == 0) return std::nullopt;
  if (sb->faults & kFaultBlockCount)
    sb->blockCount = static_cast<uint32_t>(std::min<uint64_t>(partition.Size() / sb->blockSize, UINT32_MAX));
  if (sb->faults & kFaultTreeHeight) sb->treeHeight = kMaxTreeHeight;
  return *sb;
}

}  // namespace

Result<std::unique_ptr<Volume>> Volume::Open(SourcePtr partition, const VolumeOptions& options) {
  if (partition == nullptr) return Error::Invalid;
  Result<SuperBlock> sb = ReadSuperBlock(*partition);
  if (!sb && sb.error() == Error::Corrupt && options.salvage) {
    // Nothing is replayed over a super block that cannot be trusted.
    if (std::optional<SuperBlock> damaged = DamagedSuperBlock(*partition)) {
      ReplayReport report;
      report.endedNormally = !options.replayJournal;
      if (options.replayJournal) report.endReason = "the super block is damaged, read without replay";
      return OpenOn(partition, *damaged, options, std::move(report));
    }
  }
  if (!sb) return sb.error();
  if (options.replayJournal) {
    ReplayReport report;
    Result<SourcePtr> replayed = ApplyJournal(partition, *sb, &report);
    if (!replayed) return replayed.error();
    if (*replayed != partition) {
      // The journal may carry a newer super block; when that one is not
      // sound, read the partition as it stands.
      if (Result<SuperBlock> again = ReadSuperBlock(**replayed); again) {
        Result<std::unique_ptr<Volume>> volume = OpenOn(*replayed, *again, options, report);
        if (volume) return volume;
        if (volume.error() == Error::Io) return Error::Io;
      } else if (again.error() == Error::Io) {
        return Error::Io;
      }
      const uint32_t dropped = report.transactions;
      report = ReplayReport{};
      report.endedNormally = false;
      report.fellBack = true;
      report.unreplayed = dropped;
      report.endReason = "the tree with " + std::to_string(dropped) +
                         (dropped == 1 ? " transaction" : " transactions") +
                         " replayed does not open; read without replay, as the partition was last written";
    }
    return OpenOn(partition, *sb, options, std::move(report));
  }
  ReplayReport untouched;
  untouched.unreplayed = CountUnreplayed(*partition, *sb);
  return OpenOn(partition, *sb, options, std::move(untouched));
}

bool NamesAsParent(const Volume& volume, const ObjectStat& sub, const ObjectStat& dir) {
  bool parent = false;
  (void)volume.ListDirectory(sub, 0, [&](const ListedEntry& e) {
    if (e.name == "..") parent = e.stat.key == dir.key;
    return e.name == ".";
  });
  return parent;
}

}  // namespace pelidor
