// The objects the module hands out: an opened volume, its directory
// listings and entries, its open files. Each holds the volume it came from
// (shared), so a close while another thread reads frees the volume only
// when that read is done. Every call on the disk runs without the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

#include "fs/volume.h"
#include "paths.h"

namespace pelidor::python {

struct OpenedVolume {
  std::unique_ptr<Volume> volume;
  ObjectStat root;
  std::string name;
};
using VolumePtr = std::shared_ptr<const OpenedVolume>;

class VolumeHandle {
 public:
  // Opens partition `name` (as detection names it, or an image or device).
  VolumeHandle(const pybind11::object& name, bool salvage, bool replay, const pybind11::object& mapfile);

  void Close() { volume_.reset(); }
  bool Closed() const { return volume_ == nullptr; }
  // The volume, or ValueError once closed.
  VolumePtr Get() const;

  // stat/lstat as os.stat_result.
  pybind11::object Stat(const pybind11::object& path, bool followSymlinks) const;
  pybind11::object ReadLink(const pybind11::object& path) const;
  pybind11::list ListXattr(const pybind11::object& path, bool followSymlinks) const;
  pybind11::bytes GetXattr(const pybind11::object& path, const pybind11::object& attribute, bool followSymlinks) const;
  pybind11::dict Hashes() const;
  pybind11::dict ReplayReport() const;
  pybind11::dict SalvageReport() const;
  pybind11::str Name() const;

 private:
  VolumePtr volume_;
};

class DirEntry;

// The object at `path`, raising what os raises when there is none. A
// DirEntry of the same volume stands for the object it was listed with,
// without a second lookup.
ObjectStat Lookup(const OpenedVolume& volume, const pybind11::object& path, bool followSymlinks);

// The DirEntry `path` is when it names its object without a lookup (listed
// from `volume`, no symbolic link to follow at the end); null otherwise.
const DirEntry* EntryWithoutLookup(const OpenedVolume& volume, const pybind11::object& path, bool followSymlinks);

// The errors of a failed lookup, of an entry whose object cannot be read,
// of opening what is no regular file (IsADirectoryError, EINVAL; returns
// for a regular file), and of a file whose data ends before its size.
[[noreturn]] void RaiseFor(const Resolved& resolved, const pybind11::object& path);
[[noreturn]] void RaiseUnreadable(const DirEntry& entry);
void CheckRegular(const ObjectStat& stat, const pybind11::object& path);
[[noreturn]] void RaiseShortFile(const pybind11::object& path);

// os.stat_result of `stat` on a volume of blocks of `blockSize` bytes.
pybind11::object StatResult(const ObjectStat& stat, uint32_t blockSize);

class DirEntry {
 public:
  DirEntry(const VolumePtr& volume, pybind11::object name, pybind11::object path, const ObjectStat& stat,
           bool unreadable)
      : volume_(volume), blockSize_(volume->volume->Super().blockSize), name_(std::move(name)), path_(std::move(path)),
        stat_(stat), unreadable_(unreadable) {}
  const pybind11::object& Name() const { return name_; }
  const pybind11::object& Path() const { return path_; }
  bool Unreadable() const { return unreadable_; }
  bool IsDir(bool followSymlinks) const;
  bool IsFile(bool followSymlinks) const;
  bool IsSymlink() const { return stat_.IsSymlink(); }
  uint64_t Inode() const { return stat_.key.objectId; }
  const ObjectStat& StatData() const { return stat_; }
  // The volume it was listed from; null once that volume is closed.
  VolumePtr From() const { return volume_.lock(); }
  pybind11::object Stat(bool followSymlinks) const;

 private:
  // The type the entry stands for, following a link when asked (0 when it
  // does not resolve or cannot be read).
  uint16_t Type(bool followSymlinks) const;
  // The volume, or ValueError once it is closed.
  VolumePtr Open() const;

  // Entries do not keep a closed volume's memory.
  std::weak_ptr<const OpenedVolume> volume_;
  uint32_t blockSize_;
  pybind11::object name_, path_;
  ObjectStat stat_;
  bool unreadable_;
};

// A directory's listing, taken from the disk in chunks.
class Listing {
 public:
  Listing(const VolumeHandle& handle, const pybind11::object& path);
  // The next entries ("." and ".." left out); empty at the end. DamageError
  // at the end of a listing that met damage, after every entry that could
  // be read (those past the damage included).
  pybind11::list Next();

 private:
  VolumePtr volume_;
  pybind11::object path_;
  std::string prefix_;  // the directory's path with a trailing '/'
  bool asBytes_;
  ObjectStat dir_;
  uint32_t cookie_ = 0;
  bool done_ = false;
  Error error_ = Error::Corrupt;
  bool failed_ = false;
};

// A regular file and its position: the methods pelidor.File hands out as
// its own (read, readinto, readall, seek, tell), with no Python between the
// caller and the disk.
class FileHandle {
 public:
  FileHandle(const VolumeHandle& handle, const pybind11::object& path);
  uint64_t Size() const { return stat_.size; }
  const pybind11::object& Path() const { return path_; }
  // Reads into `buffer` (any writable contiguous buffer) without a copy;
  // the count, 0 at the end of the file.
  size_t ReadInto(const pybind11::object& buffer);
  // Up to `length` bytes; all that is left when `length` is negative.
  pybind11::bytes Read(int64_t length);
  pybind11::bytes ReadAll() { return Read(-1); }
  uint64_t Seek(int64_t offset, int whence);
  uint64_t Tell() const;
  void Close() { volume_.reset(); }

 private:
  size_t ReadAt(void* data, size_t length, uint64_t offset) const;
  void CheckOpen() const;

  VolumePtr volume_;
  pybind11::object path_;
  ObjectStat stat_;
  uint64_t position_ = 0;
};

// Every ReiserFS place: those detection finds (PELIDOR_DISKS or the
// machine's disks) or those inside `images`, with their facts.
pybind11::list Places(const pybind11::object& images);

}  // namespace pelidor::python
