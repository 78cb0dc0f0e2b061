/*
 * Implements the Python-facing volume, directory listing, entry and file objects on top of the C++
 * volume. A typical call takes a shared pointer to the opened volume, turns its path into an
 * ObjectStat through Lookup, releases the GIL for the disk work, and raises or builds Python
 * objects only once the lock is back. Results are therefore declared outside the unlocked scope
 * and examined after it. Entries hold the volume weakly, while listings and files share ownership
 * of it.
 */
#include "volume_handle.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "discovery/detect.h"
#include "discovery/place_mapfile.h"
#include "io/rescue_map.h"
#include "errors.h"
#include "paths.h"
#include "places/place_facts.h"

namespace py = pybind11;

namespace pelidor::python {
namespace {

constexpr size_t kListingChunk = 4096;  // entries taken from the disk per step without the GIL

// One listed entry as plain C++ data, so that it can be collected without the GIL and turned into
// a DirEntry later.
struct RawEntry {
  std::string name;
  ObjectStat stat;
  bool unreadable;
};

// Each case ends in a call that throws, which is why there are no breaks. Damage met without
// salvage gets a message that points to the salvage option.
[[noreturn]] void RaiseOpenFailure(Error error, const py::object& name, bool salvage) {
  switch (error) {
    case Error::Corrupt:
      RaiseDamage(name, salvage ? "the partition does not open: damaged structure"
                                : "the partition does not open: damaged structure; open(..., salvage=True) reads "
                                  "what a read-only scan of the partition finds");
    case Error::OutOfRange:
      RaiseDamage(name, "cut short: the partition ends before its file system does");
    case Error::Unsupported:
      RaiseErrno(EOPNOTSUPP, name);
    default:
      Raise(error, name);
  }
}

}  // namespace

// Call only for a failed walk. The link count is tested first because `stat` then still holds its
// default NotFound, which would raise the wrong error.
void RaiseFor(const Resolved& resolved, const py::object& path) {
  if (resolved.tooManyLinks) RaiseErrno(ELOOP, path);
  Raise(resolved.stat.error(), path);
}

namespace {

// The rescue mapfile `mapfile` names (a path), or the one PELIDOR_MAPFILE
// gives when it is None; nullopt: none. ValueError when it does not parse,
// OSError when it cannot be read.
std::optional<PlaceMapfile> ReadMapfile(const py::object& mapfile) {
  std::string error;
  if (mapfile.is_none()) {
    // As every reading program does: PELIDOR_MAPFILE maps the place PELIDOR_DISKS names.
    auto found = MapfileFromEnvironment(&error);
    if (!found) throw py::value_error(error);
    return std::move(*found);
  }
  const std::string path = PathBytes(mapfile);
  Result<RescueMap> map = Error::NotFound;
  {
    py::gil_scoped_release unlocked;
    map = RescueMap::Load(path, &error);
  }
  // `error` carries the loader's own text into the exception; failures other than these three
  // become a ValueError.
  if (!map) {
    switch (map.error()) {
      case Error::NotFound: RaiseOsError(ENOENT, error, mapfile);
      case Error::Denied: RaiseOsError(EACCES, error, mapfile);
      case Error::Io: RaiseOsError(EIO, error, mapfile);
      default: throw py::value_error(error);
    }
  }
  return PlaceMapfile{std::make_shared<const RescueMap>(std::move(*map)), ""};
}

}  // namespace

// Works in two stages, finding the partition and then opening the volume on it, each without the
// GIL and each checked after the lock is back. The root is looked up once here and kept, since
// every later path walk starts from it.
VolumeHandle::VolumeHandle(const py::object& name, bool salvage, bool replay, const py::object& mapfile) {
  const std::string place = PathBytes(name);
  const std::optional<PlaceMapfile> mapped = ReadMapfile(mapfile);
  VolumeOptions options = VolumeOptions::FromEnvironment();
  // The caller's two arguments override whatever the environment set for these options.
  options.salvage = salvage;
  options.replayJournal = replay;
  Result<NamedPartition> partition = Error::NotFound;
  {
    py::gil_scoped_release unlocked;
    partition = OpenPartition(place, mapped ? &*mapped : nullptr);
  }
  if (!partition) {
    // At this stage Corrupt and Unsupported mean that no ReiserFS was recognised, hence EINVAL;
    // the same codes from Volume::Open below are reported as damage or as an unsupported format.
    if (partition.error() == Error::Corrupt || partition.error() == Error::Unsupported) {
      RaiseOsError(EINVAL, "not a ReiserFS partition", name);
    }
    Raise(partition.error(), name);
  }
  auto opened = std::make_shared<OpenedVolume>();
  opened->name = place;
  Result<std::unique_ptr<Volume>> volume = Error::NotFound;
  Result<ObjectStat> root = Error::NotFound;
  {
    py::gil_scoped_release unlocked;
    // `source` is moved into the volume, so `partition` must not be used to read after this.
    volume = Volume::Open(std::move(partition->source), options);
    if (volume) root = (*volume)->Lookup("/");
  }
  if (!volume) RaiseOpenFailure(volume.error(), name, salvage);
  if (!root) RaiseOpenFailure(root.error(), name, salvage);
  opened->volume = std::move(*volume);
  opened->root = *root;
  volume_ = std::move(opened);
}

// Returns a shared copy on purpose: a caller that holds it can release the GIL while another
// thread calls Close, and the volume lives on until the copy goes.
VolumePtr VolumeHandle::Get() const {
  if (!volume_) throw py::value_error("I/O operation on a closed volume");
  return volume_;
}

const DirEntry* EntryWithoutLookup(const OpenedVolume& volume, const py::object& path, bool followSymlinks) {
  if (!py::isinstance<DirEntry>(path)) return nullptr;
  const auto& entry = path.cast<const DirEntry&>();
  // Compares the address of the opened volume, so an entry from another opening of the same disk,
  // or from a closed one, does not match and its path is resolved instead. The temporary from
  // From() lasts until the comparison is done.
  if (entry.From().get() != &volume || (followSymlinks && entry.IsSymlink())) return nullptr;
  return &entry;
}

void RaiseUnreadable(const DirEntry& entry) { RaiseDamage(entry.Path(), "damaged: its object cannot be read"); }

// Takes the stored stat of a matching DirEntry, else converts the path and walks it from the root.
// Must be called with the GIL held, which it drops only around Resolve.
ObjectStat Lookup(const OpenedVolume& volume, const py::object& path, bool followSymlinks) {
  if (const DirEntry* entry = EntryWithoutLookup(volume, path, followSymlinks)) {
    if (entry->Unreadable()) RaiseUnreadable(*entry);
    return entry->StatData();
  }
  const std::string bytes = PathBytes(path);
  Resolved resolved;
  {
    py::gil_scoped_release unlocked;
    resolved = Resolve(*volume.volume, volume.root, bytes, followSymlinks);
  }
  if (!resolved.stat) RaiseFor(resolved, path);
  return *resolved.stat;
}

py::object StatResult(const ObjectStat& s, uint32_t blockSize) {
  // Looked up on the first call and kept for the life of the process.
  static py::object type = py::module_::import("os").attr("stat_result");
  // Widened before multiplying: 1700000000 seconds is 1.7e18 ns, far beyond 32 bits, and even the
  // largest uint32_t value fits in 64.
  const auto ns = [](uint32_t seconds) { return py::int_(uint64_t{seconds} * 1000000000u); };
  // The order is fixed by os.stat_result: mode, inode, device, links, uid, gid, size and the three
  // times. The device is given as 0.
  py::tuple fields = py::make_tuple(s.mode, s.key.objectId, 0, s.nlink, s.uid, s.gid, s.size, s.atime, s.mtime, s.ctime);
  py::dict extra;
  extra["st_atime"] = py::float_(double(s.atime));
  extra["st_mtime"] = py::float_(double(s.mtime));
  extra["st_ctime"] = py::float_(double(s.ctime));
  extra["st_atime_ns"] = ns(s.atime);
  extra["st_mtime_ns"] = ns(s.mtime);
  extra["st_ctime_ns"] = ns(s.ctime);
  extra["st_blksize"] = blockSize;
  extra["st_blocks"] = s.blocks;
  extra["st_rdev"] = s.IsDevice() ? s.rdev : 0;
  return type(fields, extra);
}

py::object VolumeHandle::Stat(const py::object& path, bool followSymlinks) const {
  VolumePtr volume = Get();
  return StatResult(Lookup(*volume, path, followSymlinks), volume->volume->Super().blockSize);
}

// The link itself is looked up, not what it points to, and anything else gives EINVAL as
// os.readlink does. The target comes back as bytes or str to match `path`.
py::object VolumeHandle::ReadLink(const py::object& path) const {
  VolumePtr volume = Get();
  const ObjectStat link = Lookup(*volume, path, false);
  if (!link.IsSymlink()) RaiseErrno(EINVAL, path);
  Result<std::string> target = Error::NotFound;
  {
    py::gil_scoped_release unlocked;
    target = volume->volume->ReadLink(link);
  }
  if (!target) Raise(target.error(), path);
  return AsCallerKind(*target, WantsBytes(path));
}

py::list VolumeHandle::ListXattr(const py::object& path, bool followSymlinks) const {
  VolumePtr volume = Get();
  const ObjectStat object = Lookup(*volume, path, followSymlinks);
  Result<std::vector<std::string>> names = Error::NotFound;
  {
    py::gil_scoped_release unlocked;
    names = volume->volume->AttributeNames(object);
  }
  if (!names) Raise(names.error(), path);
  py::list out;
  for (const std::string& name : *names) out.append(AsCallerKind(name, false));
  return out;
}

py::bytes VolumeHandle::GetXattr(const py::object& path, const py::object& attribute, bool followSymlinks) const {
  VolumePtr volume = Get();
  const ObjectStat object = Lookup(*volume, path, followSymlinks);
  const std::string name = PathBytes(attribute);
  Result<std::vector<uint8_t>> value = Error::NotFound;
  {
    py::gil_scoped_release unlocked;
    value = volume->volume->ReadAttribute(object, name);
  }
  if (!value) {
    // The object was already found above, so NotFound here concerns the attribute and becomes
    // ENODATA rather than a missing file.
    if (value.error() == Error::NotFound) RaiseErrno(ENODATA, path);
    Raise(value.error(), path);
  }
  return py::bytes(reinterpret_cast<const char*>(value->data()), value->size());
}

// The report is copied out, so it stays valid after the temporary pointer from Get() is gone. An
// Unknown hash is given as None.
py::dict VolumeHandle::Hashes() const {
  const HashReport report = Get()->volume->Hashes();
  py::dict out;
  out["recorded"] = HashCodeName(report.recorded);
  out["recorded_code"] = report.recordedCode;
  out["detected"] = report.detected == HashCode::Unknown ? py::object(py::none()) : py::str(HashCodeName(report.detected));
  out["used"] = report.used == HashCode::Unknown ? py::object(py::none()) : py::str(HashCodeName(report.used));
  return out;
}

py::dict VolumeHandle::ReplayReport() const {
  const pelidor::ReplayReport report = Get()->volume->Replay();
  py::dict out;
  out["transactions"] = report.transactions;
  out["blocks"] = report.blocks;
  out["ended_normally"] = report.endedNormally;
  out["end_reason"] = report.endReason;
  out["end_block"] = report.endBlock;
  out["fell_back"] = report.fellBack;
  // None keeps an unknown count apart from a known 0.
  out["unreplayed"] = report.unreplayed ? py::object(py::int_(*report.unreplayed)) : py::object(py::none());
  return out;
}

py::dict VolumeHandle::SalvageReport() const {
  const pelidor::SalvageReport r = Get()->volume->Salvage();
  py::dict out;
  out["active"] = r.active;
  out["blocks_scanned"] = r.blocksScanned;
  out["blocks_unreadable"] = r.blocksUnreadable;
  out["journal_blocks_skipped"] = r.journalBlocksSkipped;
  out["bitmaps_trusted"] = r.bitmapsTrusted;
  out["leaves_reached"] = r.leavesReached;
  out["children_damaged"] = r.childrenDamaged;
  out["candidates"] = r.candidates;
  out["leaves_indexed"] = r.leavesIndexed;
  out["lost_spans"] = r.lostSpans;
  out["incomplete"] = r.incomplete;
  out["lost_found_name"] = r.lostFoundName.empty() ? py::object(py::none()) : AsCallerKind(r.lostFoundName, false);
  out["objects_placed"] = r.objectsPlaced;
  py::list lines;
  for (const std::string& line : SalvageReportLines(r)) lines.append(line);
  out["lines"] = lines;
  return out;
}

py::str VolumeHandle::Name() const { return py::str(AsCallerKind(Get()->name, false)); }

VolumePtr DirEntry::Open() const {
  VolumePtr volume = volume_.lock();
  if (!volume) throw py::value_error("I/O operation on a closed volume");
  return volume;
}

// Reports failure as 0 instead of raising, so IsDir and IsFile answer false for an unreadable
// entry or a dangling link. Without a link to follow, the stored stat answers and the volume may
// already be closed.
uint16_t DirEntry::Type(bool followSymlinks) const {
  if (unreadable_) return 0;
  if (!followSymlinks || !stat_.IsSymlink()) return stat_.Type();
  VolumePtr volume = Open();
  const std::string bytes = PathBytes(path_);
  Resolved resolved;
  {
    py::gil_scoped_release unlocked;
    resolved = Resolve(*volume->volume, volume->root, bytes, true);
  }
  return resolved.stat ? resolved.stat->Type() : 0;
}

bool DirEntry::IsDir(bool followSymlinks) const { return Type(followSymlinks) == kModeDirectory; }
bool DirEntry::IsFile(bool followSymlinks) const { return Type(followSymlinks) == kModeRegular; }

// Unlike Type, this raises for an unreadable entry or a link that does not resolve.
py::object DirEntry::Stat(bool followSymlinks) const {
  if (unreadable_) RaiseUnreadable(*this);
  if (!followSymlinks || !stat_.IsSymlink()) return StatResult(stat_, blockSize_);
  // The pointer from Open() lives to the end of the full expression, which keeps the volume alive
  // during the lookup.
  return StatResult(Lookup(*Open(), path_, true), blockSize_);
}

Listing::Listing(const VolumeHandle& handle, const py::object& path)
    : volume_(handle.Get()), path_(path), prefix_(PathBytes(path)), asBytes_(WantsBytes(path)) {
  dir_ = Lookup(*volume_, path, true);
  if (!dir_.IsDirectory()) RaiseErrno(ENOTDIR, path);
  // "a" becomes "a/", while "/" and an empty path stay as they are, so a child's path is always
  // prefix plus name.
  if (!prefix_.empty() && prefix_.back() != '/') prefix_ += '/';
}

// Hands out up to 4096 entries a call. A directory of 5000 gives 4096, then 904, then an empty
// list. A read failure is remembered and raised after the last entries.
py::list Listing::Next() {
  // The library lists past damage: the error comes once every entry it
  // could reach was handed back.
  if (done_ && failed_) {
    // Cleared before raising, so the error comes once and a further call returns the empty list.
    failed_ = false;
    if (error_ == Error::Io) RaiseDamage(path_, "the listing is incomplete: read error on the disk");
    RaiseDamage(path_, std::string("the listing is incomplete: ") + (error_ == Error::OutOfRange
                                                                           ? "cut short"
                                                                           : "damaged directory"));
  }
  py::list out;
  if (done_) return out;
  std::vector<RawEntry> raw;
  Status status;
  {
    py::gil_scoped_release unlocked;
    raw.reserve(kListingChunk);
    status = volume_->volume->ListDirectory(dir_, cookie_, [&](const ListedEntry& entry) {
      // Advanced for skipped names too, since the next call resumes from this cookie.
      cookie_ = entry.cookie;
      if (entry.name != "." && entry.name != "..") raw.push_back({std::string(entry.name), entry.stat, entry.unreadable});
      return raw.size() < kListingChunk;
    });
  }
  // Keeps the first error when later chunks fail as well.
  if (!status && !failed_) {
    error_ = status.error();
    failed_ = true;
  }
  // A short chunk means the library stopped by itself, not because the callback said so. With
  // exactly 4096 entries that shows only on the next call, which comes back empty.
  if (raw.size() < kListingChunk) done_ = true;
  for (RawEntry& entry : raw) {
    py::object name = AsCallerKind(entry.name, asBytes_);
    py::object path = AsCallerKind(prefix_ + entry.name, asBytes_);
    out.append(py::cast(DirEntry(volume_, std::move(name), std::move(path), entry.stat, entry.unreadable)));
  }
  // Damage and nothing after it: raise now rather than hand back an empty
  // chunk that reads as the end.
  if (out.empty() && done_ && failed_) return Next();
  return out;
}

void CheckRegular(const ObjectStat& stat, const py::object& path) {
  if (stat.IsDirectory()) RaiseErrno(EISDIR, path);
  if (!stat.IsRegular()) RaiseErrno(EINVAL, path);
}

void RaiseShortFile(const py::object& path) { RaiseDamage(path, "damaged: the file's data ends before its size"); }

// A final symbolic link is followed. The stat taken here fixes the size that later reads and seeks
// go by.
FileHandle::FileHandle(const VolumeHandle& handle, const py::object& path) : volume_(handle.Get()), path_(path) {
  stat_ = Lookup(*volume_, path, true);
  CheckRegular(stat_, path);
}

void FileHandle::CheckOpen() const {
  if (!volume_) throw py::value_error("I/O operation on a closed file");
}

// Returns 0 only at or past the end of the file or for a zero length; inside the file it delivers
// at least one byte or throws. The callers' loops and positions rely on this.
size_t FileHandle::ReadAt(void* data, size_t length, uint64_t offset) const {
  CheckOpen();
  if (offset >= stat_.size || length == 0) return 0;  // nothing to read: no trip to the disk
  // A local copy keeps the volume alive if Close resets `volume_` while the GIL is released.
  VolumePtr volume = volume_;
  Result<size_t> count = size_t{0};
  {
    py::gil_scoped_release unlocked;
    volume->volume->StartThreads();  // with the first read: a program may fork after opening
    count = volume->volume->ReadFile(stat_, offset, data, length);
  }
  if (!count) Raise(count.error(), path_);
  // Nothing delivered before the file's end: what the size promises is not
  // there, which must not read as the end of the file.
  if (*count == 0) RaiseShortFile(path_);
  return *count;
}

size_t FileHandle::ReadInto(const py::object& buffer) {
  Py_buffer view;
  if (PyObject_GetBuffer(buffer.ptr(), &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) throw py::error_already_set();
  // Releases the buffer on a throw from ReadAt too. By then ReadAt has taken the GIL back, which
  // PyBuffer_Release needs.
  struct Release {
    Py_buffer* view;
    ~Release() { PyBuffer_Release(view); }
  } release{&view};
  const size_t count = ReadAt(view.buf, static_cast<size_t>(view.len), position_);
  // Reached only on success, so a failed read leaves the position where it was.
  position_ += count;
  return count;
}

py::bytes FileHandle::Read(int64_t length) {
  CheckOpen();
  const uint64_t left = position_ < stat_.size ? stat_.size - position_ : 0;
  // Clamped to what is left: at position 4 of a 10-byte file, both Read(100) and Read(-1) want 6
  // bytes.
  const uint64_t wanted = length < 0 ? left : std::min<uint64_t>(static_cast<uint64_t>(length), left);
  if (wanted > static_cast<uint64_t>(PY_SSIZE_T_MAX)) throw std::bad_alloc();
  PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(wanted));
  if (bytes == nullptr) throw py::error_already_set();
  // Owns the bytes object from here on, so it is freed when ReadAt throws.
  py::object owner = py::reinterpret_steal<py::object>(bytes);
  size_t count = 0;
  // A read of everything goes on past short reads, so that damage raises
  // rather than ending the bytes early; a sized read returns what it got.
  do {
    // If 4 of 6 wanted bytes arrive, the next round asks for 2 more, written after the first 4.
    // The loop cannot spin, since ReadAt throws rather than return 0 inside the file.
    const size_t got = ReadAt(PyBytes_AS_STRING(bytes) + count, static_cast<size_t>(wanted) - count, position_);
    count += got;
    position_ += got;
  } while (length < 0 && count < wanted);
  if (count != wanted) {
    // Ownership is given up first because _PyBytes_Resize may replace the object, and on failure
    // it frees it and sets the pointer to null.
    PyObject* resized = owner.release().ptr();
    if (_PyBytes_Resize(&resized, static_cast<Py_ssize_t>(count)) != 0) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(resized);
  }
  return py::reinterpret_steal<py::bytes>(owner.release());
}

uint64_t FileHandle::Seek(int64_t offset, int whence) {
  CheckOpen();
  int64_t base = 0;
  switch (whence) {
    case SEEK_SET: break;
    case SEEK_CUR: base = static_cast<int64_t>(position_); break;
    case SEEK_END: base = static_cast<int64_t>(stat_.size); break;
    default: throw py::value_error("invalid whence (" + std::to_string(whence) + ", should be 0, 1 or 2)");
  }
  // Seeking to -10 from the end of a 4-byte file would give -6 and raises EINVAL. For a positive
  // offset the limit is tested by subtraction, so the sum is never formed when it would overflow.
  // A position past the end is allowed, and reads there return nothing.
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) RaiseErrno(EINVAL, path_);
  position_ = static_cast<uint64_t>(base + offset);
  return position_;
}

uint64_t FileHandle::Tell() const {
  CheckOpen();
  return position_;
}

}  // namespace pelidor::python
