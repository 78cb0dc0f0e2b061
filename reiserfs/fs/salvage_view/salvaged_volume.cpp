/*
 * Wraps the volume of a salvaged tree and adds to its root one directory that the tree does not
 * hold, filled with the placed objects. The constructor makes its stat data and maps the placed
 * names and keys; the later calls only read them. LookupIn and ListDirectory treat the virtual
 * directory, the root and placed directories specially and leave the rest to the inner volume. The
 * virtual directory is told by its key, so the stat data given out for it leads back here.
 */
#include "fs/salvage_view/salvaged_volume.h"

#include <map>
#include <set>

#include "format/layout.h"
#include "format/path_names.h"
#include "fs/stat_reader.h"

namespace pelidor {
namespace {

// No object of the tree has this key (object ids start at 1 for (0, 1),
// the root's parent, and real ones never reach the top).
constexpr ObjectKey kVirtualKey{0, 0xFFFFFFFFu};
// Its entry in the root comes right after "." and "..": no name hashes to
// an offset this low.
constexpr uint32_t kVirtualCookie = 3;

class SalvagedVolume final : public Volume {
 public:
  SalvagedVolume(std::unique_ptr<Volume> inner, const Tree& tree, NodeRef index, LostFound lostFound,
                 SalvageReport report)
      : inner_(std::move(inner)),
        tree_(tree),
        index_(std::move(index)),
        lostFound_(std::move(lostFound)),
        report_(std::move(report)) {
    root_ = *inner_->Lookup("");
    virtual_ = ObjectStat{};
    virtual_.key = kVirtualKey;
    virtual_.mode = kModeDirectory | 0555;
    virtual_.nlink = 2;
    virtual_.atime = root_.atime;
    virtual_.mtime = root_.mtime;
    virtual_.ctime = root_.ctime;
    for (size_t i = 0; i < lostFound_.entries.size(); ++i) {
      byName_.emplace(lostFound_.entries[i].name, i);
      placed_.insert(lostFound_.entries[i].key);
    }
    report_.objectsPlaced = lostFound_.entries.size();
    if (!lostFound_.entries.empty()) {
      report_.lostFoundName = lostFound_.name;
      report_.lostFoundRenamed = lostFound_.renamed;
    }
  }

  const SuperBlock& Super() const override { return inner_->Super(); }
  HashReport Hashes() const override { return inner_->Hashes(); }
  ReplayReport Replay() const override { return inner_->Replay(); }
  SalvageReport Salvage() const override { return report_; }
  bool HoldsAttributes() const override { return inner_->HoldsAttributes(); }
  void StartThreads() const override { inner_->StartThreads(); }
  size_t PreferredReadSize() const override { return inner_->PreferredReadSize(); }

  // Resolved through this object's own LookupIn; the inner Lookup would find neither the virtual
  // directory nor the way back to it from a placed one.
  Result<ObjectStat> Lookup(std::string_view path) const override { return ResolvePath(*this, root_, path); }

  Result<ObjectStat> LookupIn(const ObjectStat& dir, std::string_view name) const override {
    if (IsVirtual(dir)) {
      if (std::optional<Error> refused = LookupRefusal(name)) return *refused;
      if (name == ".") return virtual_;
      if (name == "..") return root_;
      auto it = byName_.find(std::string(name));
      if (it == byName_.end()) return Error::NotFound;
      Result<ObjectStat> stat = ReadStatData(tree_, lostFound_.entries[it->second].key);
      // The name is listed, so stat data that cannot be found is damage; NotFound would say that
      // the name does not exist.
      if (!stat) return stat.error() == Error::NotFound ? Error::Corrupt : stat.error();
      return stat;
    }
    // Answered before the inner volume is asked. PlaceOrphans chose a name that no surviving root
    // entry has, so this hides none of them.
    if (Showing() && dir.key == kRootKey && name == lostFound_.name) return virtual_;
    // A placed directory is shown inside the virtual one, so its ".." leads back there and not to
    // the parent it has stored, which may be lost.
    if (name == ".." && dir.IsDirectory() && placed_.count(dir.key) != 0) return virtual_;
    return inner_->LookupIn(dir, name);
  }

  Status ListDirectory(const ObjectStat& dir, uint32_t cookie,
                       const std::function<bool(const ListedEntry&)>& visit) const override {
    if (IsVirtual(dir)) return ListVirtual(cookie, visit);
    if (Showing() && dir.key == kRootKey) {
      // The virtual entry goes in after ".." (or first, when the root's
      // own entries did not survive).
      bool shown = cookie >= kVirtualCookie;
      bool stopped = false;
      auto showVirtual = [&] {
        shown = true;
        if (!visit(ListedEntry{lostFound_.name, virtual_, kVirtualCookie})) stopped = true;
      };
      Status listed = ListStored(dir, cookie, [&](const ListedEntry& entry) {
        // Entries come in cookie order, so the virtual one, at 3, goes before the first above it.
        // A listing from 0 or 2 has yet to show it; one resumed at 3 has had it already.
        if (!shown && entry.cookie > kVirtualCookie) {
          showVirtual();
          if (stopped) return false;
        }
        return visit(entry);
      });
      if (!shown && !stopped) showVirtual();
      return stopped ? Status{} : listed;
    }
    if (dir.IsDirectory() && placed_.count(dir.key) != 0) {
      return ListStored(dir, cookie, [&](const ListedEntry& entry) {
        // Only the stat data of ".." is replaced; its name and cookie stay, so resuming works as
        // before. The inner volume marks ".." unreadable when the stored parent has no stat data,
        // which does not apply to the virtual directory.
        if (entry.cookie != disk::kDotDotOffset) return visit(entry);
        ListedEntry up = entry;
        up.stat = virtual_;
        up.unreadable = false;
        return visit(up);
      });
    }
    return ListStored(dir, cookie, visit);
  }

  // The virtual directory needs no case of its own here: the inner volume refuses anything but a
  // regular file before it reads the tree.
  Result<size_t> ReadFile(const ObjectStat& file, uint64_t offset, void* buffer, size_t length) const override {
    return inner_->ReadFile(file, offset, buffer, length);
  }
  Status DataExtents(const ObjectStat& file,
                     const std::function<bool(uint64_t offset, uint64_t length)>& visit) const override {
    return inner_->DataExtents(file, visit);
  }
  void HintFile(const ObjectStat& file, uint64_t length) const override { inner_->HintFile(file, length); }
  Result<std::string> ReadLink(const ObjectStat& link) const override { return inner_->ReadLink(link); }

  Result<std::vector<std::string>> AttributeNames(const ObjectStat& object) const override {
    if (IsVirtual(object)) return std::vector<std::string>{};
    return inner_->AttributeNames(object);
  }
  Result<std::vector<uint8_t>> ReadAttribute(const ObjectStat& object, std::string_view name) const override {
    if (IsVirtual(object)) return Error::NotFound;
    return inner_->ReadAttribute(object, name);
  }

 private:
  bool Showing() const { return !lostFound_.entries.empty(); }
  // With nothing placed the virtual directory does not exist, so no stat data is taken for it.
  bool IsVirtual(const ObjectStat& stat) const { return Showing() && stat.key == kVirtualKey; }

  Status ListVirtual(uint32_t cookie, const std::function<bool(const ListedEntry&)>& visit) const {
    if (cookie < disk::kDotOffset && !visit(ListedEntry{".", virtual_, disk::kDotOffset})) return {};
    if (cookie < disk::kDotDotOffset && !visit(ListedEntry{"..", root_, disk::kDotDotOffset})) return {};
    for (size_t i = 0; i < lostFound_.entries.size(); ++i) {
      // Cookies follow from the position: entry 0 has 3, just after "..", and a listing resumed at
      // 3 starts with entry 1. This holds only while the entries keep their order.
      const uint32_t entryCookie = static_cast<uint32_t>(i + 3);
      if (entryCookie <= cookie) continue;
      const LostFound::Entry& entry = lostFound_.entries[i];
      ListedEntry listed{entry.name, ObjectStat{}, entryCookie};
      Result<ObjectStat> stat = ReadStatData(tree_, entry.key);
      if (stat) {
        listed.stat = *stat;
      } else if (stat.error() == Error::Io) {
        // A failed read ends the listing, while an object with damaged or missing stat data is
        // still shown, by its key alone.
        return Error::Io;
      } else {
        listed.stat.key = entry.key;
        listed.unreadable = true;
      }
      if (!visit(listed)) return {};
    }
    return {};
  }

  // The inner listing, resumed past every lost span among the directory's
  // items (the listing then ends with Corrupt, after all that survived).
  Status ListStored(const ObjectStat& dir, uint32_t cookie, const std::function<bool(const ListedEntry&)>& visit) const {
    return ResumePastLostSpans(*index_, dir.key, cookie, [&](uint64_t from, uint64_t& last, bool& stopped) {
      return inner_->ListDirectory(dir, static_cast<uint32_t>(from), [&](const ListedEntry& entry) {
        last = entry.cookie;
        if (visit(entry)) return true;
        stopped = true;
        return false;
      });
    });
  }

  std::unique_ptr<Volume> inner_;
  const Tree& tree_;
  NodeRef index_;
  LostFound lostFound_;
  SalvageReport report_;
  ObjectStat root_;
  ObjectStat virtual_;
  std::map<std::string, size_t, std::less<>> byName_;
  std::set<ObjectKey> placed_;
};

}  // namespace

// The caller may take `tree` from `inner` before handing it over: moving the pointer does not move
// the volume, so the reference stays good for as long as the result owns it.
std::unique_ptr<Volume> MakeSalvagedVolume(std::unique_ptr<Volume> inner, const Tree& tree, NodeRef index,
                                           LostFound lostFound, SalvageReport report) {
  return std::make_unique<SalvagedVolume>(std::move(inner), tree, std::move(index), std::move(lostFound),
                                          std::move(report));
}

}  // namespace pelidor
