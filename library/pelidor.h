// The boundary between the programs and the partition library (libpelidor.so,
// PELIDOR.DLL on Windows). Everything here crosses a shared-library boundary
// and is laid out to match the library's binary interface exactly: change
// nothing in the order or size of these declarations.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#if defined(PELIDOR_BUILDING_LIBRARY)
#define PELIDOR_API __declspec(dllexport)
#else
#define PELIDOR_API __declspec(dllimport)
#endif
#else
#define PELIDOR_API __attribute__((visibility("default")))
#endif

// A handle from FileOpen or DirOpen; this value means the call failed.
inline constexpr uint32_t kInvalidHandle = 0xFFFFFFFFu;

// One directory entry, or the description of one object (FileSystem::Stat).
// The programs read only mode, size and name; the library also fills the
// other bytes, as described per field, so that richer callers need no second
// call. All fields are in the machine's byte order.
//
// An entry whose name is on disk but whose object cannot be read (damaged
// stat data, a damaged part of the tree on the way to it, an image cut
// short) is still delivered by DirNext: `mode` 0 (type unknown), `dirId`
// and `objectId` as the directory entry gives them, `name` as on disk, every
// other field 0. Stat, FileOpen and DirOpen on its path fail.
struct DirEntry {
  uint16_t mode;      // full 16-bit mode word: type (mode & 0xF000) and permissions; 0: unreadable
  uint16_t reserved;  // 0; in the end marker of DirNext, 1 when the listing ended on damage
  uint32_t nlink;     // link count from the stat data
  uint64_t size;      // size in bytes from the stat data
  uint32_t mtime;     // modification time, Unix seconds
  uint32_t dirId;     // the object's key: (dirId, objectId) is unique per object,
  uint32_t objectId;  // so two entries with equal pairs are hard links
  char name[260];     // NUL-terminated; a longer on-disk name is cut to 259 bytes
};
static_assert(sizeof(DirEntry) == 288);
static_assert(offsetof(DirEntry, mode) == 0);
static_assert(offsetof(DirEntry, nlink) == 4);
static_assert(offsetof(DirEntry, size) == 8);
static_assert(offsetof(DirEntry, mtime) == 16);
static_assert(offsetof(DirEntry, dirId) == 20);
static_assert(offsetof(DirEntry, objectId) == 24);
static_assert(offsetof(DirEntry, name) == 28);

// What FileExtract pushes a file's bytes into. Implemented by the caller.
class DataSink {
 public:
  // Called once, before the first Write, with the file's size as two 32-bit
  // halves (low word first). Answering 0 makes FileExtract stop at once,
  // write nothing and fail.
  virtual int Accept(uint32_t sizeLow, uint32_t sizeHigh) = 0;
  // A block of the file's bytes, in file order; blocks are as large as the
  // library finds convenient (up to a few MiB), never empty.
  virtual void Write(const void* data, uint32_t length) = 0;
};

// One opened partition. Created by FS_CreateInstance, ended by Release(); the
// vtable holds exactly these ten operations, in this order, and no destructor.
// An instance may be used from one thread at a time. Any number of handles
// may be open at once; an unknown or already closed handle is refused
// harmlessly (failure result, nothing happens).
class FileSystem {
 public:
  // Fills `entry` with the description of the object at `path` (its name is
  // the last path component, "/" for the root). Nonzero on success.
  virtual int Stat(const char* path, DirEntry* entry) = 0;
  // Frees the instance and everything it holds, open handles included.
  virtual void Release() = 0;
  // Opens a regular file (not a directory, symlink or device); kInvalidHandle on failure.
  virtual uint32_t FileOpen(const char* path) = 0;
  // Reads up to `capacity` bytes at the handle's position and advances it;
  // always stores the count read (0 at end of file or on failure). Nonzero
  // on success, 0 on a bad handle or unreadable (damaged) data. A read that
  // meets damage delivers the bytes before it (short count, nonzero), and
  // the next read, which starts at the damage, fails.
  virtual int FileRead(uint32_t handle, void* buffer, uint32_t capacity, uint32_t* count) = 0;
  virtual void FileClose(uint32_t handle) = 0;
  // Opens a directory for listing; "/" and "" name the root.
  virtual uint32_t DirOpen(const char* path) = 0;
  // Fills the next entry, "." and ".." included, in on-disk order; nonzero
  // while it filled one. 0 at the end, and also on a bad handle. Damage in
  // a directory does not end its listing early: every entry that can be
  // reached past it is still delivered (a name whose object cannot be read
  // with `mode` 0). With 0 it fills `entry` with an end marker: name empty,
  // every field 0 but `reserved`, which is 0 when the whole listing was
  // read and 1 when it met damage on the way (or the handle is unknown), so
  // a caller can tell an incomplete listing from a complete one.
  virtual int DirNext(uint32_t handle, DirEntry* entry) = 0;
  virtual void DirClose(uint32_t handle) = 0;
  // Copies a symbolic link's target into `buffer` (not NUL-terminated) and
  // stores its full length through `count`; a target longer than `capacity`
  // is cut. Nonzero on success; 0 when `path` is not a symlink.
  virtual int ReadLink(const char* path, char* buffer, uint32_t capacity, uint32_t* count) = 0;
  // Streams the whole regular file at `path` through `sink` (see DataSink).
  // Nonzero when every byte was delivered; 0 otherwise.
  virtual int FileExtract(const char* path, DataSink* sink) = 0;

 protected:
  ~FileSystem() = default;  // not virtual: Release() ends an instance
};

extern "C" {
// Calls `callback(name, 0)` for each ReiserFS partition found, in order,
// before returning; returns how many it reported. Each name is accepted by
// FS_CreateInstance. `reserved` must be 0.
PELIDOR_API uint32_t FS_Autodetect(void (*callback)(const char* name, uint32_t word), uint32_t reserved);
// Opens the named partition read-only; null when it cannot be opened.
PELIDOR_API FileSystem* FS_CreateInstance(const char* name);
}
