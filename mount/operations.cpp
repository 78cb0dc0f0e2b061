#include "operations.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel_view.h"
#include "kernel_readahead.h"
#include "xattr_ops.h"

namespace pelidor::mount {
namespace {

// Nothing on a read-only disk changes behind the kernel's back, so what it
// learns may be kept for as long as it likes.
constexpr double kCacheSeconds = 86400.0;

// The context of a request. The first request after INIT also raises the
// kernel's read-ahead of the mount: the kernel has applied the INIT reply by then (which
// would lower it again), and no file can have been opened yet (a file keeps
// the read-ahead it was opened with).
MountContext& ContextOf(fuse_req_t req) {
  MountContext& context = *static_cast<MountContext*>(fuse_req_userdata(req));
  std::call_once(context.kernelReadahead, [&] {
    try {
      SetKernelReadahead(context.mountPoint, kKernelReadaheadKib);
    } catch (...) {  // best effort; some callers are outside Guarded
    }
  });
  return context;
}

// Runs `body`, which replies itself; an exception (an allocation that
// failed, in practice) becomes an error reply instead of ending the daemon.
template <class Body>
void Guarded(fuse_req_t req, Body&& body) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    fuse_reply_err(req, ENOMEM);
  } catch (...) {
    fuse_reply_err(req, EIO);
  }
}

// A name the kernel can take: no '/' or NUL inside (only a damaged disk
// stores one; the kernel would refuse the whole listing for it). Stored
// names always are.
bool Presentable(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool IsDotOrDotDot(std::string_view name) { return name == "." || name == ".."; }

// The thread that made the request: the kernel names the reading thread,
// so each thread of a program reading side by side is a walk of its own.
uint32_t ReaderOf(fuse_req_t req) { return static_cast<uint32_t>(fuse_req_ctx(req)->pid); }

struct stat StatOf(MountContext& context, const ObjectStat& object) {
  return ToStat(object, context.table.InodeOf(object.key), context.blockSize);
}

fuse_entry_param EntryOf(MountContext& context, const ObjectStat& object, uint64_t node) {
  fuse_entry_param entry{};
  entry.ino = node;
  entry.attr = StatOf(context, object);
  entry.attr_timeout = kCacheSeconds;
  entry.entry_timeout = kCacheSeconds;
  return entry;
}

// `name` in `dir` as the listing shows it: by the stored names where the
// directory has been read whole for them (or the name may be a stored one).
Result<ObjectStat> LookupStored(MountContext& context, uint64_t node, const ObjectStat& dir, std::string_view name) {
  // By the name on the disk; a subdirectory named again is found under its
  // first name only.
  auto onDisk = [&]() -> Result<ObjectStat> {
    Result<ObjectStat> found = context.volume.LookupIn(dir, name);
    if (found && found->IsDirectory() && !IsDotOrDotDot(name) && context.repeats.IsRepeat(node, dir, name, found->key))
      return Error::Corrupt;
    return found;
  };
  std::shared_ptr<const RenamedEntries::Directory> stored = context.renamed.Known(node);
  const bool renames = stored && !stored->byCookie.empty();
  Result<ObjectStat> found = renames ? Result<ObjectStat>(Error::NotFound) : onDisk();
  if (found || found.error() != Error::NotFound) return found;
  if (!renames && (stored || name.find_first_of("%~") == std::string_view::npos)) return found;
  if (!stored) stored = context.renamed.Of(node, dir);
  auto entry = stored->byName.find(std::string(name));
  if (entry == stored->byName.end()) return onDisk();
  if (entry->second.unreadable) return Error::Corrupt;
  const ObjectStat& object = entry->second.stat;
  if (object.IsDirectory() && !NamesAsParent(context.volume, object, dir)) return Error::Loop;
  return object;
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Guarded(req, [&] {
    MountContext& context = ContextOf(req);
    std::optional<ObjectStat> dir = context.table.Find(parent);
    if (!dir) return void(fuse_reply_err(req, ESTALE));
    Result<ObjectStat> found = LookupStored(context, parent, *dir, name);
    if (!found) {
      if (found.error() != Error::NotFound) return void(fuse_reply_err(req, ErrnoOf(found.error())));
      fuse_entry_param negative{};  // ino 0: the kernel caches the absence
      negative.entry_timeout = kCacheSeconds;
      return void(fuse_reply_entry(req, &negative));
    }
    const uint64_t node = context.table.Remember(*found);
    if (node == 0) return void(fuse_reply_err(req, EIO));
    fuse_entry_param entry = EntryOf(context, *found, node);
    // An interrupted request never reaches the kernel, nor does its reference.
    if (fuse_reply_entry(req, &entry) != 0) context.table.Forget(node, 1);
  });
}

void Forget(fuse_req_t req, fuse_ino_t node, uint64_t count) {
  ContextOf(req).table.Forget(node, count);
  fuse_reply_none(req);
}

void ForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
  MountContext& context = ContextOf(req);
  for (size_t i = 0; i < count; ++i) context.table.Forget(forgets[i].ino, forgets[i].nlookup);
  fuse_reply_none(req);
}

void GetAttr(fuse_req_t req, fuse_ino_t node, fuse_file_info*) {
  Guarded(req, [&] {
    MountContext& context = ContextOf(req);
    std::optional<ObjectStat> object = context.table.Find(node);
    if (!object) return void(fuse_reply_err(req, ESTALE));
    struct stat st = StatOf(context, *object);
    fuse_reply_attr(req, &st, kCacheSeconds);
  });
}

void ReadLink(fuse_req_t req, fuse_ino_t node) {
  Guarded(req, [&] {
    MountContext& context = ContextOf(req);
    std::optional<ObjectStat> object = context.table.Find(node);
    if (!object) return void(fuse_reply_err(req, ESTALE));
    Result<std::string> target = context.volume.ReadLink(*object);
    if (!target) return void(fuse_reply_err(req, ErrnoOf(target.error())));
    fuse_reply_readlink(req, target->c_str());
  });
}

void Open(fuse_req_t req, fuse_ino_t node, fuse_file_info* info) {
  if ((info->flags & O_ACCMODE) != O_RDONLY || (info->flags & O_TRUNC) != 0) return void(fuse_reply_err(req, EROFS));
  Guarded(req, [&] {
    MountContext& context = ContextOf(req);
    std::optional<ObjectStat> object = context.table.Find(node);
    if (!object) return void(fuse_reply_err(req, ESTALE));
    if (object->IsDirectory()) return void(fuse_reply_err(req, EISDIR));
    if (!object->IsRegular()) return void(fuse_reply_err(req, EINVAL));
    // ENOSYS here means "opened, and never ask again": it saves an open and
    // a release round trip per file, most of the cost of a small one.
    if (context.zeroMessageOpen) return void(fuse_reply_err(req, ENOSYS));
    info->keep_cache = 1;  // the bytes never change: keep pages across opens
    fuse_reply_open(req, info);
  });
}

// One buffer per FUSE thread, grown to the largest request seen (at most
// the session's maximum read), so reads allocate nothing once warm. It is
// aligned to 2 MiB and asks for huge pages: the kernel pins the buffer's
// pages for every reply it copies out of, and one huge page pins cheaper
// than 256 small ones (measured in bench/README.md, pelidor-mount).
char* ReadBuffer(size_t size) {
  constexpr size_t kHuge = 2u << 20;
  struct Buffer {
    char* bytes = nullptr;
    size_t capacity = 0;
    ~Buffer() { std::free(bytes); }
  };
  thread_local Buffer buffer;
  if (size > buffer.capacity) {
    const size_t capacity = (size + kHuge - 1) / kHuge * kHuge;
    void* bytes = nullptr;
    if (posix_memalign(&bytes, kHuge, capacity) != 0) throw std::bad_alloc();
    madvise(bytes, capacity, MADV_HUGEPAGE);  // advice only: fine if refused
    std::free(buffer.bytes);
    buffer.bytes = static_cast<char*>(bytes);
    buffer.capacity = capacity;
  }
  return buffer.bytes;
}

void Read(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info*) {
  Guarded(req, [&] {
    MountContext& context = ContextOf(req);
    std::optional<ObjectStat> object = context.table.Find(node);
    if (!object) return void(fuse_reply_err(req, ESTALE));
    if (offset < 0) return void(fuse_reply_err(req, EINVAL));
    if (offset == 0) context.prefill.FirstRead(ReaderOf(req), node);
    context.stream.Missed(node, *object, static_cast<uint64_t>(offset), size);
    char* buffer = ReadBuffer(size);
    Result<size_t> count = context.volume.ReadFile(*object, static_cast<uint64_t>(offset), buffer, size);
    if (!count) return void(fuse_reply_err(req, ErrnoOf(count.error())));
    // Short before the end: damage follows. The kernel would take a short
    // reply for the end of the file and cut it there; EIO makes it ask
    // again page by page, so the bytes before the damage still read.
    const uint64_t left = static_cast<uint64_t>(offset) < object->size ? object->size - static_cast<uint64_t>(offset) : 0;
    if (*count < std::min<uint64_t>(size, left)) return void(fuse_reply_err(req, EIO));
    fuse_reply_buf(req, buffer, *count);
  });
}

void OpenDir(fuse_req_t req, fuse_ino_t node, fuse_file_info* info) {
  Guarded(req, [&] {
    std::optional<ObjectStat> object = ContextOf(req).table.Find(node);
    if (!object) return void(fuse_reply_err(req, ESTALE));
    if (!object->IsDirectory()) return void(fuse_reply_err(req, ENOTDIR));
    if (ContextOf(req).zeroMessageOpen) return void(fuse_reply_err(req, ENOSYS));
    info->cache_readdir = 1;
    info->keep_cache = 1;
    fuse_reply_open(req, info);
  });
}

// Fills up to `size` bytes of listing after position `offset` (an entry's
// on-disk offset, so a listing resumes exactly where the last reply ended).
// With `plus`, each entry carries its attributes and one kernel reference.
void List(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, bool plus) {
  Guarded(req, [&] {
    MountContext& context = ContextOf(req);
    std::optional<ObjectStat> dir = context.table.Find(node);
    if (!dir) return void(fuse_reply_err(req, ESTALE));
    // Taken here: a request is gone once it is answered.
    const uint32_t reader = ReaderOf(req);
    context.prefill.Taken(reader, node);
    // Positions are 32-bit: anything larger lies past the last entry.
    if (offset < 0 || static_cast<uint64_t>(offset) > UINT32_MAX) return void(fuse_reply_buf(req, nullptr, 0));
    std::vector<char> buffer(size);
    size_t used = 0;
    std::vector<uint64_t> remembered;
    std::vector<Prefill::File> files;
    std::vector<ListingAhead::Directory> subdirectories;
    std::string name;
    std::shared_ptr<const RenamedEntries::Directory> stored = context.renamed.Known(node);
    bool needsStored = false;  // an entry may be renamed: the listing starts again with the stored names
    const uint32_t after = static_cast<uint32_t>(offset);
    std::unique_ptr<RepeatedSubdirectories::Seen> seen = context.repeats.Take(node, *dir, after);
    bool ended = true;  // every entry after `after` was visited
    auto fill = [&](const ListedEntry& listed) {
      const bool repeat = seen->repeats.Repeats(listed);
      seen->through = std::max(seen->through, listed.cookie);
      const ListedEntry item = repeat ? RepeatedDirectories::AsRepeat(listed) : listed;
      if (stored == nullptr && context.renamed.MayBeRenamed(item.name, item.cookie)) {
        needsStored = true;
        return false;
      }
      if (stored != nullptr) {
        auto renamed = stored->byCookie.find(item.cookie);
        name.assign(renamed != stored->byCookie.end() ? std::string_view(renamed->second) : item.name);
      } else {
        name.assign(item.name);
      }
      if (!Presentable(name)) return true;  // past damage the whole listing did not reach
      const off_t next = item.cookie;
      size_t needed = 0;
      if (item.unreadable) {
        // Listed with its name and unknown type, as a kernel file system
        // lists a damaged inode; a lookup of it answers EIO. No attributes,
        // so no node the kernel would keep.
        struct stat st {};
        st.st_ino = context.table.InodeOf(item.stat.key);
        if (plus) {
          fuse_entry_param entry{};
          entry.attr = st;
          needed = fuse_add_direntry_plus(req, buffer.data() + used, size - used, name.c_str(), &entry, next);
        } else {
          needed = fuse_add_direntry(req, buffer.data() + used, size - used, name.c_str(), &st, next);
        }
        if (needed > size - used) return false;
      } else if (plus) {
        const uint64_t id = InodeTable::NodeIdOf(item.stat.key);
        if (id == 0) return true;
        fuse_entry_param entry = EntryOf(context, item.stat, id);
        needed = fuse_add_direntry_plus(req, buffer.data() + used, size - used, name.c_str(), &entry, next);
        if (needed > size - used) return false;
        // The kernel takes no reference for "." and "..".
        if (!IsDotOrDotDot(name)) remembered.push_back(context.table.Remember(item.stat));
        if (item.stat.IsRegular()) files.push_back(Prefill::File{id, item.stat});
        if (item.stat.IsDirectory() && !IsDotOrDotDot(name)) subdirectories.push_back({id, item.stat});
      } else {
        struct stat st {};
        st.st_ino = context.table.InodeOf(item.stat.key);
        st.st_mode = item.stat.mode;
        needed = fuse_add_direntry(req, buffer.data() + used, size - used, name.c_str(), &st, next);
        if (needed > size - used) return false;
      }
      used += needed;
      return true;
    };
    Status listed;
    auto visit = [&](const ListedEntry& entry) { return ended = fill(entry); };
    auto list = [&] {
      ended = true;
      if (std::shared_ptr<const ListingAhead::Listing> held = context.listingAhead.Held(node)) {
        held->Visit(after, visit);
      } else {
        listed = context.volume.ListDirectory(*dir, after, visit);
      }
    };
    list();
    if (needsStored) {
      for (uint64_t id : remembered) context.table.Forget(id, 1);
      used = 0;
      remembered.clear();
      files.clear();
      subdirectories.clear();
      stored = context.renamed.Of(node, *dir);
      listed = {};
      list();
    }
    seen->whole = seen->whole || ended;
    context.repeats.Keep(node, std::move(seen));
    // Damage met on the way is told once the entries past it are
    // delivered: a reply with entries marks the listing, and its end (an
    // empty reply) is the error.
    bool damaged = false;
    {
      std::lock_guard lock(context.damagedListingsMutex);
      if (offset == 0) context.damagedListings.erase(node);
      if (!listed && used != 0) context.damagedListings.insert(node);
      if (used == 0) damaged = context.damagedListings.erase(node) != 0;
    }
    if (!listed && used == 0) return void(fuse_reply_err(req, ErrnoOf(listed.error())));
    if (damaged) return void(fuse_reply_err(req, EIO));
    if (fuse_reply_buf(req, buffer.data(), used) != 0) {
      for (uint64_t id : remembered) context.table.Forget(id, 1);
    } else if (used == 0) {
      context.listingAhead.Ended(node);
    } else {
      if (plus) context.prefill.Listed(reader, node, static_cast<uint64_t>(offset), std::move(files));
      context.listingAhead.Listed(reader, node, static_cast<uint64_t>(offset), std::move(subdirectories));
    }
  });
}

void ReadDir(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info*) {
  List(req, node, size, offset, false);
}

void ReadDirPlus(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info*) {
  List(req, node, size, offset, true);
}

void StatFs(fuse_req_t req, fuse_ino_t) {
  const SuperBlock& super = ContextOf(req).volume.Super();
  struct statvfs st {};
  st.f_bsize = super.blockSize;
  st.f_frsize = super.blockSize;
  st.f_blocks = super.blockCount;
  // A damaged free count above the block count would show a negative "used".
  st.f_bfree = std::min(super.freeBlocks, super.blockCount);
  st.f_bavail = st.f_bfree;
  st.f_namemax = 255;
  st.f_flag = ST_RDONLY;
  fuse_reply_statfs(req, &st);
}

void GetXattr(fuse_req_t req, fuse_ino_t node, const char* name, size_t size) {
  Guarded(req, [&] { ServeGetXattr(req, ContextOf(req), node, name, size); });
}

void ListXattr(fuse_req_t req, fuse_ino_t node, size_t size) {
  Guarded(req, [&] { ServeListXattr(req, ContextOf(req), node, size); });
}

// The mount is read-only, so the kernel refuses these itself; answering them
// too keeps the disk safe whatever the mount options say.
void SetAttr(fuse_req_t req, fuse_ino_t, struct stat*, int, fuse_file_info*) { fuse_reply_err(req, EROFS); }
void MakeNode(fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) { fuse_reply_err(req, EROFS); }
void MakeDir(fuse_req_t req, fuse_ino_t, const char*, mode_t) { fuse_reply_err(req, EROFS); }
void Unlink(fuse_req_t req, fuse_ino_t, const char*) { fuse_reply_err(req, EROFS); }
void Symlink(fuse_req_t req, const char*, fuse_ino_t, const char*) { fuse_reply_err(req, EROFS); }
void Rename(fuse_req_t req, fuse_ino_t, const char*, fuse_ino_t, const char*, unsigned int) { fuse_reply_err(req, EROFS); }
void Link(fuse_req_t req, fuse_ino_t, fuse_ino_t, const char*) { fuse_reply_err(req, EROFS); }
void Write(fuse_req_t req, fuse_ino_t, const char*, size_t, off_t, fuse_file_info*) { fuse_reply_err(req, EROFS); }
void Create(fuse_req_t req, fuse_ino_t, const char*, mode_t, fuse_file_info*) { fuse_reply_err(req, EROFS); }
void SetXattr(fuse_req_t req, fuse_ino_t, const char*, const char*, size_t, int) { fuse_reply_err(req, EROFS); }
void RemoveXattr(fuse_req_t req, fuse_ino_t, const char*) { fuse_reply_err(req, EROFS); }
void Allocate(fuse_req_t req, fuse_ino_t, int, off_t, off_t, fuse_file_info*) { fuse_reply_err(req, EROFS); }

void Init(void* userdata, fuse_conn_info* conn) {
  MountContext& context = *static_cast<MountContext*>(userdata);
  // Link targets never change either: let the kernel keep them in its cache.
  if ((conn->capable & FUSE_CAP_CACHE_SYMLINKS) != 0) conn->want |= FUSE_CAP_CACHE_SYMLINKS;
  context.zeroMessageOpen = (conn->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0 &&
                            (conn->capable & FUSE_CAP_NO_OPENDIR_SUPPORT) != 0;
  // The kernel then checks access against the ACLs (asking for each one
  // once and caching it), as it did when the disk was mounted with acl.
  if (context.enforceAcls && (conn->capable & FUSE_CAP_POSIX_ACL) != 0) conn->want |= FUSE_CAP_POSIX_ACL;
}

fuse_lowlevel_ops MakeOperations() {
  fuse_lowlevel_ops ops{};
  ops.init = Init;
  ops.lookup = Lookup;
  ops.forget = Forget;
  ops.forget_multi = ForgetMulti;
  ops.getattr = GetAttr;
  ops.readlink = ReadLink;
  ops.open = Open;
  ops.read = Read;
  ops.opendir = OpenDir;
  ops.readdir = ReadDir;
  ops.readdirplus = ReadDirPlus;
  ops.statfs = StatFs;
  ops.setattr = SetAttr;
  ops.mknod = MakeNode;
  ops.mkdir = MakeDir;
  ops.unlink = Unlink;
  ops.rmdir = Unlink;
  ops.symlink = Symlink;
  ops.rename = Rename;
  ops.link = Link;
  ops.write = Write;
  ops.create = Create;
  ops.getxattr = GetXattr;
  ops.listxattr = ListXattr;
  ops.setxattr = SetXattr;
  ops.removexattr = RemoveXattr;
  ops.fallocate = Allocate;
  return ops;
}

}  // namespace

const fuse_lowlevel_ops& Operations() {
  static const fuse_lowlevel_ops ops = MakeOperations();
  return ops;
}

}  // namespace pelidor::mount
