// pelidor copy on Windows: files and directories with their modification
// times, sparse where NTFS allows; everything else is skipped and listed.
// Paths are built in the \\?\ form (no 260-character limit) from names
// escaped as windows_names.h says, folder by folder under DEST.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <utility>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands.h"
#include "transfer/interrupt.h"
#include "transfer/job.h"
#include "disk/open.h"
#include "fs/volume.h"
#include "messages.h"
#include "output.h"
#include "transfer/progress.h"
#include "disk/walk.h"
#include "transfer/windows_names.h"

namespace pelidor::tool {
namespace {


// wchar_t is 16 bits wide on Windows, so the UTF-16 units, surrogate pairs included, carry over
// one to one.
std::wstring Wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// The system allocates the text, so it is released with LocalFree once copied. The line end and
// full stop are cut off so that the message can stand inside a longer one.
std::string SystemMessage(DWORD error) {
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = text != nullptr ? text : SystemError(error);
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) message.pop_back();
  return message;
}

// FILETIME counts 100-nanosecond ticks from 1601, so the seconds are first moved to that epoch and
// then scaled: 0 gives 116444736000000000. A 32-bit input cannot overflow the 64-bit product.
FILETIME FileTime(uint32_t unixSeconds) {
  const uint64_t ticks = (uint64_t{unixSeconds} + 11644473600ull) * 10000000ull;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

bool Full(DWORD error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }
// What this destination cannot hold, rather than a fault of the copy.
bool CannotHold(DWORD error) { return error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_INVALID_NAME; }

// Receives the walk's calls and writes into the folder at the back of folders_. EnterDirectory
// pushes a folder, Object and nested directories get their paths from TargetPath inside it, and
// LeaveDirectory pops it. The constructor pushes DEST, which is not popped, so the stack always
// has a back.
class WindowsCopy final : public TreeVisitor {
 public:
  // `kept`: DEST itself takes nothing from PATH.
  WindowsCopy(const Volume& volume, std::wstring dest, bool force, bool kept, Report& report, Progress& progress)
      : volume_(volume), force_(force), kept_(kept), report_(report), progress_(progress), reader_(volume) {
    folders_.push_back({std::move(dest), {}});
  }

  bool EnterDirectory(const std::string& path, const std::string& name, const ObjectStat&) override {
    if (path.empty()) return true;
    std::wstring target = TargetPath(path, name);
    if (target.empty()) return false;
    if (!CreateDirectoryW(target.c_str(), nullptr)) {
      // Read before GetFileAttributesW, which can replace the thread's last error.
      const DWORD error = GetLastError();
      const DWORD attributes = GetFileAttributesW(target.c_str());
      // A directory that already stands there is reused and filled, with or without force.
      // Anything else in its place is reported, and nothing is pushed.
      if (error != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES ||
          !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        Problem(path, error, error == ERROR_ALREADY_EXISTS ? kOtherThanFolder : "");
        return false;
      }
    }
    folders_.push_back({std::move(target), {}});
    return true;
  }

  void LeaveDirectory(const std::string& path, const ObjectStat& dir) override {
    // Runs after the entries are made, since adding them would move the folder's modification
    // time. Opening a directory needs FILE_FLAG_BACKUP_SEMANTICS. A failed open is reported by
    // SetTimes, which reads the last error, so no other system call should come between them.
    HANDLE h = CreateFileW(folders_.back().path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (!path.empty() || !kept_) SetTimes(path, h, dir);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (folders_.size() > 1) folders_.pop_back();
  }

  void Object(const std::string& path, const std::string& name, const ObjectStat& object) override {
    if (!object.IsRegular()) {
      report_.skipped.emplace_back(path, NotOnWindows(object.mode));
      return;
    }
    std::wstring target = TargetPath(path, name);
    if (target.empty()) return;
    if (object.nlink > 1) {
      auto first = links_.find(object.key);
      // When the link cannot be made, for example because the target exists or the file system has
      // no hard links, control falls through to a full copy of the data.
      if (first != links_.end() && CreateHardLinkW(target.c_str(), first->second.c_str(), nullptr)) {
        Done();
        return;
      }
    }
    if (File(path, target, object)) {
      // emplace leaves an existing entry alone, so after a failed link later names still try the
      // first copy.
      if (object.nlink > 1) links_.emplace(object.key, target);
      Done();
    }
  }

  void Refused(const std::string& path, const std::string& why) override { report_.failed.emplace_back(path, why); }
  // Windows escapes the name on the disk its own reversible way (which
  // covers every name the walk refuses), not the walk's stored name.
  void Renamed(const std::string& diskPath, const std::string& path, const std::string& diskName) override {
    // Holds just the latest renamed entry. TargetPath recognises it by comparing paths, so this
    // has to be set before the same entry reaches EnterDirectory or Object.
    renamedPath_ = path;
    renamedDiskPath_ = diskPath;
    renamedDiskName_ = diskName;
    report_.namesDamaged = true;
  }
  bool Stopped() const override { return report_.stopped || Interrupted(); }

 private:
  struct Folder {
    std::wstring path;
    std::set<std::wstring> keys;  // names made here, upper-cased as Windows compares them
  };

  void Done() {
    ++report_.files;
    progress_.FileDone();
  }

  // The full path for `name` in the current folder, escaped as needed; ""
  // (after a report) when the name cannot be held.
  std::wstring TargetPath(const std::string& path, const std::string& walkName) {
    Folder& folder = folders_.back();
    const bool renamed = path == renamedPath_;
    const std::string& name = renamed ? renamedDiskName_ : walkName;
    const std::string& shown = renamed ? renamedDiskPath_ : path;
    // Two names that differ on the disk may be one name to Windows. With "a" already made, "A" has
    // the same key, so WindowsName is asked again with extra 1, then 2, until the key is free. A
    // one-byte name is given up after extra 2.
    for (size_t extra = 0;; ++extra) {
      const std::string stored = WindowsName(name, extra);
      std::wstring wide = Wide(Utf16(stored));
      // Just the key is upper-cased; the file itself keeps the case of the stored name.
      std::wstring key = wide;
      CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
      // The insertion also claims the name, and the claim stays even if creating the file fails
      // later.
      if (folder.keys.insert(key).second) {
        if (stored != name) report_.renamed.emplace_back(shown, stored);
        return folder.path + L"\\" + wide;
      }
      if (extra > name.size()) {
        report_.skipped.emplace_back(shown, kNoFreeEscapedName);
        return L"";
      }
    }
  }

  // Sorts an error into the report: names Windows cannot hold count as skipped, the rest as
  // failed. A full disk also sets stopped, which Stopped() passes on to the walk, and its message
  // is shown once. A non-empty `why` replaces the system's text for failures.
  void Problem(const std::string& path, DWORD error, const std::string& why = "") {
    if (CannotHold(error)) {
      report_.skipped.emplace_back(path, WindowsCannotHoldName(SystemMessage(error)));
      return;
    }
    if (Full(error) && !report_.stopped) {
      report_.stopped = true;
      progress_.Clear();
      Complain(Shown(path), kDestinationFullRemoved);
    }
    report_.failed.emplace_back(path, why.empty() ? SystemMessage(error) : why);
  }

  bool File(const std::string& path, const std::wstring& target, const ObjectStat& file) {
    // CREATE_ALWAYS empties an existing file, while CREATE_NEW fails with ERROR_FILE_EXISTS and
    // leaves it untouched.
    HANDLE h = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, force_ ? CREATE_ALWAYS : CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      Problem(path, error, error == ERROR_FILE_EXISTS ? kExistsNotReplaced : "");
      return false;
    }
    // Holes stay holes only when the file is marked sparse (NTFS); elsewhere
    // the zeros are written.
    DWORD ignored = 0;
    // Fewer allocated bytes than the size means holes: 8 blocks are 4096 bytes, less than a size
    // of 1048576. If marking the file fails, the copy goes on as a plain file.
    const bool sparse = uint64_t{file.blocks} * 512 < file.size &&
                        DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    std::string problem;
    DWORD error = 0;
    // Times come after the data, because writing would move the modification time again.
    const bool ok = Data(h, file, sparse, problem, error) && SetTimes(path, h, file);
    CloseHandle(h);
    if (ok) report_.bytes += file.size;
    if (!ok) {
      // The handle was opened without sharing, so it has to be closed before the file can be
      // deleted. This removes the partial copy.
      DeleteFileW(target.c_str());
      // `error` comes from a Windows call and takes precedence over `problem`. Both are empty when
      // SetTimes failed, as it has already made its own report.
      if (error != 0) Problem(path, error);
      else if (!problem.empty()) report_.failed.emplace_back(path, problem);
    }
    return ok;
  }

  // Only the stretches that may hold data are read (holes of any size are
  // skipped at once); past the end of what is written the file reads as
  // zeros, sparse or not.
  bool Data(HANDLE h, const ObjectStat& file, bool sparse, std::string& problem, DWORD& error) {
    Stretches stretches;
    if (!CopyStretches(volume_, file, stretches, problem)) return false;
    const uint64_t data = DataBytes(stretches);
    LARGE_INTEGER size;
    size.QuadPart = static_cast<LONGLONG>(std::min<uint64_t>(file.size, INT64_MAX));
    // The size is set before the data, so one the destination refuses fails before any byte is
    // written. A size past INT64_MAX stops at the first test, and the clamped value above is not
    // used.
    if (file.size > INT64_MAX || !SetFilePointerEx(h, size, nullptr, FILE_BEGIN) || !SetEndOfFile(h))
      return error = file.size > INT64_MAX ? ERROR_FILE_TOO_LARGE : GetLastError(), false;
    const bool read = ReadStretches(reader_, file, stretches, [&](uint64_t offset, const uint8_t* bytes, size_t n) {
      const bool written = ForEachDataRun(bytes, n, sparse, [&](size_t at, size_t length) {
        LARGE_INTEGER position;
        // `at` counts from the start of this piece, so the piece's own offset is added: a run at
        // 4096 in a piece at 65536 goes to 69632.
        position.QuadPart = static_cast<LONGLONG>(offset + at);
        DWORD done = 0;
        if (!SetFilePointerEx(h, position, nullptr, FILE_BEGIN) ||
            !WriteFile(h, bytes + at, static_cast<DWORD>(length), &done, nullptr) || done != length) {
          error = GetLastError();
          return false;
        }
        return true;
      });
      // Counts the whole piece, including zeros that were left as holes.
      if (written) progress_.Add(n);
      return written;
    }, problem);
    if (!read) return false;
    // The skipped stretches are counted in one go: a file of 1000000 bytes with 300000 of data
    // adds 700000 here.
    progress_.Add(file.size - data);
    return true;
  }

  // The null argument leaves the creation time as it is. An invalid handle is accepted and
  // reported as a failure.
  bool SetTimes(const std::string& path, HANDLE h, const ObjectStat& s) {
    const FILETIME access = FileTime(s.atime), modify = FileTime(s.mtime);
    if (h == INVALID_HANDLE_VALUE || !SetFileTime(h, nullptr, &access, &modify)) {
      report_.failed.emplace_back(path, TimesFailed(SystemMessage(GetLastError())));
      return false;
    }
    return true;
  }

  const Volume& volume_;
  const bool force_, kept_;
  Report& report_;
  Progress& progress_;
  ChunkedReader reader_;
  std::vector<Folder> folders_;  // front: DEST; back: the folder being filled
  std::string renamedPath_, renamedDiskPath_, renamedDiskName_;  // the last entry the walk renamed
  // The full target path of the first copy of an object with several links, used as the source for
  // CreateHardLinkW.
  std::unordered_map<ObjectKey, std::wstring> links_;
};

// Whether folder `path` holds any entry.
bool HoldsEntries(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool any = false;
  // FindFirstFileW has already delivered an entry, so it is tested before asking for the next. An
  // empty folder can still list "." and "..", which do not count.
  do {
    any = std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0;
  } while (!any && FindNextFileW(h, &found));
  FindClose(h);
  return any;
}

// The times of folder `path`, read before the copy or set back after it.
bool FolderTimes(const std::wstring& path, FILETIME times[2], bool set) {
  // One handle serves both directions, so it asks for the right to read and to write attributes.
  // times[0] is the access time and times[1] the modification time.
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = set ? SetFileTime(h, nullptr, &times[0], &times[1]) : GetFileTime(h, nullptr, &times[0], &times[1]);
  CloseHandle(h);
  return ok;
}

// DEST as a full \\?\ path, made when missing; "" after a message.
// `kept`: DEST stood there with entries in it (the user's own folder).
std::wstring Destination(const std::string& dest, bool& kept) {
  // With -1 as the input length the count includes the terminating NUL, which the resize below
  // removes. A failed conversion gives 0 and ends as an empty string.
  const int length = MultiByteToWideChar(CP_ACP, 0, dest.c_str(), -1, nullptr, 0);
  std::wstring given(static_cast<size_t>(length > 0 ? length : 1), L'\0');
  MultiByteToWideChar(CP_ACP, 0, dest.c_str(), -1, given.data(), length);
  given.resize(wcslen(given.c_str()));
  // The first call returns the size with the NUL, the second the length without it, which is what
  // `full` is cut to.
  const DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  std::wstring full(needed, L'\0');
  full.resize(GetFullPathNameW(given.c_str(), needed, full.data(), nullptr));
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  std::wstring path = full.rfind(L"\\\\?\\", 0) == 0 ? full
                      : full.rfind(L"\\\\", 0) == 0 ? L"\\\\?\\UNC\\" + full.substr(2)
                                                     : L"\\\\?\\" + full;
  kept = false;
  if (!CreateDirectoryW(path.c_str(), nullptr)) {
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      Complain(dest, SystemMessage(GetLastError()));
      return L"";
    }
    kept = HoldsEntries(path);
  }
  // ERROR_ALREADY_EXISTS is also given when a file has that name, so the type is checked
  // separately.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    Complain(dest, kNotADirectory);
    return L"";
  }
  return path;
}

}  // namespace

// The source is opened before DEST is made, so a source that cannot be opened leaves no new folder
// behind.
int RunCopy(const CopyOptions& options, const Operands& operands) {
  auto source = OpenJobSource(options, operands);
  if (!source) return kFailed;
  const std::string& dest = operands.back();
  bool kept = false;
  std::wstring destination = Destination(dest, kept);
  if (destination.empty()) return kFailed;
  // With force, DEST takes the times of PATH even if it held entries before.
  kept = kept && !options.force;
  FILETIME times[2] = {};
  // Read before the copy adds entries and moves them. If they cannot be read, `kept` turns false
  // and DEST takes the times of PATH.
  kept = kept && FolderTimes(destination, times, false);
  CatchInterrupts();
  return RunJob(
      options, *source,
      [&](Report& report, Progress& progress) {
        {
          WindowsCopy copy(*source->opened->volume, destination, options.force, kept, report, progress);
          Walk(*source->opened->volume, source->path, source->start, copy);
        }
        // Set back once the walk is over, as entries made in DEST have changed its modification
        // time; WindowsCopy leaves DEST's times alone when `kept` is set.
        if (kept && !FolderTimes(destination, times, true))
          report.failed.emplace_back(".", TimesFailed(SystemMessage(GetLastError())));
      },
      "copied", "into " + dest, [] { Complain(kInterrupted); });
}

}  // namespace pelidor::tool
