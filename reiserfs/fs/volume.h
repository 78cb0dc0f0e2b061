// The library's inner C++ interface: one opened ReiserFS partition. The
// boundary adapter (FileSystem) and pelidor-mount are both built on it. All
// methods are const and safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cxx_api.h"
#include "core/result.h"
#include "format/hash.h"
#include "format/object.h"
#include "format/superblock.h"
#include "io/byte_source.h"
#include "journal/replay_report.h"
#include "salvage/salvage_report.h"

namespace pelidor {

// The attribute names under which an object's POSIX ACLs are kept and read
// (Volume::ReadAttribute gives them in the Linux xattr form).
inline constexpr std::string_view kAclAccessName = "system.posix_acl_access";
inline constexpr std::string_view kAclDefaultName = "system.posix_acl_default";

struct PELIDOR_CXX_API VolumeOptions {
  // Bytes of tree nodes kept in memory (internal nodes preferred).
  size_t cacheBytes = 4u << 20;
  // Apply committed journal transactions in memory (never on disk).
  bool replayJournal = true;
  // Read-ahead, whose threads run once Volume::StartThreads is called. The
  // Windows build has none, whatever the values.
  //
  // The distance: how far past a read of a file the library may ask the
  // operating system to start reading the file's next blocks (a hint to
  // its cache, no memory of ours). 0: read-ahead off, no threads (so no
  // shared reads either), every read the caller's own.
  size_t readAheadBytes = 4u << 20;
  // The threads beside the caller that send the hints and take part in
  // shared reads. 0: none, as with the distance 0.
  unsigned readAheadWorkers = 3;
  // The size of a shared read: a read of at least this many bytes is cut
  // into stretches (of 1 MiB or more, one per worker and the caller's) read
  // side by side. Values below 1 MiB count as 1 MiB. Also what
  // Volume::PreferredReadSize tells bulk readers.
  size_t sharedReadBytes = 4u << 20;

  // Salvage: find the tree's leaves by scanning the partition and serve the
  // tree from an index of them built in memory, so that what a damaged
  // tree no longer reaches reads too. Never writes. Slower to open: every
  // used block (every block, when the bitmaps disagree with the tree) is
  // read once.
  bool salvage = false;
  // Memory the salvage index may hold (kIndexBytesPerLeaf, 56 bytes, per
  // leaf); past it the keys not indexed fail to read.
  size_t salvageIndexBytes = 64u << 20;
  // Memory for large directories held whole for lookups: once lookups in a
  // directory of about 1,500 entries or more are frequent enough, it is
  // read once with its objects' stat data (about 100 bytes per entry), and
  // its lookups touch no tree node. The least recently used go first;
  // a directory larger than this is always searched through the tree. 0:
  // never. Not in salvage, whose tree is an index already.
  size_t directoryIndexBytes = 16u << 20;

  // Defaults, adjusted by the environment: PELIDOR_NO_REPLAY (1, yes, true,
  // on: no replay; 0, no, false, off: replay), PELIDOR_SALVAGE (the same
  // values: salvage or not), PELIDOR_CACHE_KIB (64 to 1048576) for the node
  // cache and PELIDOR_READAHEAD_KIB (0 for off, or 64 to 1048576; 4096 by
  // default). Other values are named on standard error,
  // once per process, and the default is used.
  static VolumeOptions FromEnvironment();
};

// One listed directory entry, with the stat data of the object it names.
// (On disk a directory item holds many entries.)
struct ListedEntry {
  std::string_view name;  // valid during the callback only
  ObjectStat stat;
  uint32_t cookie;        // the entry's offset (hash | generation): a listing resumes after it
  // The name is on disk but its object cannot be read (damaged stat data, a
  // damaged leaf on the way to it, an image cut short): `stat` then carries
  // only the key from the entry, mode 0.
  bool unreadable = false;
  // Why, when unreadable: NotFound (no stat data at all), Io (a read
  // failed), Corrupt, OutOfRange.
  Error failure = Error::Corrupt;
};

// The directory hash: the one the super block records and the one the
// names on disk show. `detected` is Unknown when nothing decided (no name
// examined, or names that match none or several hashes).
struct HashReport {
  HashCode recorded = HashCode::Unknown;
  HashCode detected = HashCode::Unknown;
  uint32_t recordedCode = 0;  // the super block's word as it stands (may be no known hash)
  // What every search by name goes by, paths and attributes alike: the
  // detected one, never the recorded word alone (Unknown: name by name).
  HashCode used = HashCode::Unknown;
};

class PELIDOR_CXX_API Volume {
 public:
  virtual ~Volume() = default;

  // Checks the super block, replays the journal (when asked) and checks the
  // root. The only way to get a Volume.
  static Result<std::unique_ptr<Volume>> Open(SourcePtr partition, const VolumeOptions& options);

  virtual const SuperBlock& Super() const = 0;

  // Starts the background threads of read-ahead (VolumeOptions), once;
  // later calls return at once. Until then no hint is sent and every read
  // is the caller's own. Opening starts none, so that a program that forks
  // after opening (pelidor-mount detaching) calls this after the fork: a
  // thread alive while a process forks can leave the child holding a lock
  // no thread of it will release.
  virtual void StartThreads() const = 0;

  // The read size bulk readers (a copy, an extract) use: a read this large
  // is shared among the read-ahead threads, when they run.
  virtual size_t PreferredReadSize() const = 0;

  // Resolves a '/'-separated path from the root ("" and "/" are the root;
  // empty components are skipped). Only through directories whose ".."
  // names the directory they were reached from; otherwise Loop.
  virtual Result<ObjectStat> Lookup(std::string_view path) const = 0;

  // One step of Lookup: `name` (no '/') inside directory `dir`, which was
  // itself reached by Lookup or LookupIn. "." is `dir`, ".." its parent (the
  // root for the root); a directory found by name must name `dir` as its
  // "..", otherwise Loop. NotDirectory when `dir` is not one.
  virtual Result<ObjectStat> LookupIn(const ObjectStat& dir, std::string_view name) const = 0;

  // Calls `visit` for each visible entry of directory `dir` whose cookie is
  // greater than `cookie` (0: from the start, "." and ".." included), in
  // on-disk order, until it returns false. In the root, ".reiserfs_priv" is
  // hidden and ".." describes the root itself.
  //
  // Damage never cuts the listing short, and never passes as a complete
  // one. An entry whose object cannot be read (no stat data at all, damaged
  // stat data, a block on the way to it that fails to read) is visited
  // marked unreadable. A damaged directory item (entry heads or names
  // outside it, cookies that do not grow, an entry count of 0, a type or
  // uniqueness word that names no item type) and a tree node inside the
  // directory's keys that cannot be read are passed over: the listing goes
  // on with the next item, past the failed block at the next key its
  // parent gives. The result is the outcome: success only when the whole
  // listing was read; otherwise, after every entry that could be reached
  // was visited, the first failure met (Corrupt for damage, Io for a read
  // that failed, also one of an entry's stat data), which marks the listing
  // incomplete. When `visit` stops the listing, the result is the first
  // failure met before that; a caller that resumes at a later cookie may
  // not meet it again, and keeps the mark itself.
  virtual Status ListDirectory(const ObjectStat& dir, uint32_t cookie,
                               const std::function<bool(const ListedEntry&)>& visit) const = 0;

  // Reads up to `length` bytes of regular file `file` at `offset`; returns
  // the count, short at the end of the file and where damage follows the
  // bytes delivered (the next read, which starts at it, fails). The bytes
  // come from the file's items only: they must continue each other from
  // byte 0 (an item at offset 0, an overlap, a step back or a gap is
  // damage), and a block pointer into the file system's own blocks
  // (format/fs_areas.h) or past the block count is damage. Zero pointers
  // and what lies past the last item up to the size are holes and read as
  // zeros; items past the size (a shrinking truncate cut short) are not
  // read.
  virtual Result<size_t> ReadFile(const ObjectStat& file, uint64_t offset, void* buffer, size_t length) const = 0;

  // Calls `visit` for the stretches of regular file `file` that may hold
  // data, in order and merged where they touch, until it returns false;
  // all the rest reads as zeros (holes: block pointers 0, and what lies past
  // the file's last item, as a size larger than its items gives). Costs a
  // walk over the file's items, never over its bytes, so a reader skips the
  // holes of any size at once. Corrupt, after the stretches before it, where
  // an item is no file body or starts at offset 0; items past the size (a
  // shrinking truncate cut short) are not data; Io.
  virtual Status DataExtents(const ObjectStat& file,
                             const std::function<bool(uint64_t offset, uint64_t length)>& visit) const = 0;

  // Tells the library that the first `length` bytes of `file` will be read
  // soon: it asks the operating system to start reading them, in the
  // background. Reads nothing itself and changes no result; nothing when
  // read-ahead is off.
  virtual void HintFile(const ObjectStat& file, uint64_t length) const = 0;

  // A symbolic link's target.
  virtual Result<std::string> ReadLink(const ObjectStat& link) const = 0;

  // The directory hash recorded and the one detected at open.
  virtual HashReport Hashes() const = 0;

  // What the journal replay did at open (with replay off: nothing replayed,
  // only `unreplayed` told).
  virtual ReplayReport Replay() const = 0;

  // What salvage found at open (inactive on a normal open). In salvage
  // mode the root also holds the virtual directory SalvageReport names,
  // and keys no sound leaf was found for fail to read (Corrupt).
  virtual SalvageReport Salvage() const { return {}; }

  // The full names ("user.comment", "system.posix_acl_access") of the
  // extended attributes of `object`, in on-disk order, as the kernel keeps
  // them in the hidden .reiserfs_priv. Empty when it has none, on a 3.5 file
  // system and on one that never held attributes. Corrupt when the
  // attribute directory is damaged; Io.
  virtual Result<std::vector<std::string>> AttributeNames(const ObjectStat& object) const = 0;

  // The value of `object`'s attribute `name`; POSIX ACLs in the Linux xattr
  // form (version 2, 8-byte entries). NotFound when there is no such
  // attribute; Corrupt when it is damaged (its header, its length, an ACL
  // that does not decode); Io.
  virtual Result<std::vector<uint8_t>> ReadAttribute(const ObjectStat& object, std::string_view name) const = 0;

  // False when no object can have an attribute (a 3.5 file system, or no
  // xattrs directory): every AttributeNames is then empty and every
  // ReadAttribute NotFound, without a lookup.
  virtual bool HoldsAttributes() const = 0;
};

// Whether directory `sub` names directory `dir` as its "..". A directory
// reached by a stored name (format/stored_names.h) has no name on the disk
// that LookupIn could check this by; a reader enters it only when this
// holds, so that a damaged disk cannot lead it in a loop.
PELIDOR_CXX_API bool NamesAsParent(const Volume& volume, const ObjectStat& sub, const ObjectStat& dir);

}  // namespace pelidor
