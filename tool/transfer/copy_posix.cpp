// pelidor copy on Linux: the tree with everything a POSIX file system holds.
// Every object is made relative to a descriptor of the directory it goes
// in, with O_NOFOLLOW / AT_SYMLINK_NOFOLLOW throughout, so nothing on the
// disk (names, symlinks it made earlier) can lead a write outside DEST.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands.h"
#include "transfer/interrupt.h"
#include "transfer/job.h"
#include "disk/library_reports.h"
#include "disk/open.h"
#include "messages.h"
#include "output.h"
#include "transfer/progress.h"
#include "text.h"
#include "disk/walk.h"

namespace pelidor::tool {
namespace {


class PosixCopy final : public TreeVisitor {
 public:
  // `keepDest`: DEST itself takes nothing from PATH.
  PosixCopy(const Volume& volume, int destFd, bool force, bool keepDest, Report& report, Progress& progress)
      : volume_(volume), force_(force), keepDest_(keepDest), root_(geteuid() == 0), report_(report), progress_(progress),
        reader_(volume), fds_{destFd} {}

  // Closes the levels a stopped walk left open. It starts at 1 because the descriptor of DEST
  // belongs to RunCopy, which closes it afterwards.
  ~PosixCopy() override {
    for (size_t i = 1; i < fds_.size(); ++i) close(fds_[i]);
  }

  bool EnterDirectory(const std::string& path, const std::string& name, const ObjectStat&) override {
    if (path.empty()) return true;  // DEST itself
    const int parent = fds_.back();
    if (mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return Fail(path, errno), false;
    int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && force_ && (errno == ENOTDIR || errno == ELOOP) && unlinkat(parent, name.c_str(), 0) == 0 &&
        mkdirat(parent, name.c_str(), 0700) == 0) {
      fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      Fail(path, errno == ENOTDIR || errno == ELOOP ? kOtherThanDirectory
                                                    : std::strerror(errno));
      return false;
    }
    fds_.push_back(fd);
    return true;
  }

  void LeaveDirectory(const std::string& path, const ObjectStat& dir) override {
    const int fd = fds_.back();
    // Mode and times after the entries: a read-only directory is filled
    // first, and adding entries would move its mtime.
    if (!path.empty() || !keepDest_) ApplyToDescriptor(path, fd, dir);
    if (!path.empty()) {
      close(fd);
      fds_.pop_back();
    }
  }

  void Object(const std::string& path, const std::string& name, const ObjectStat& object) override {
    const int dir = fds_.back();
    if (object.nlink > 1) {
      auto first = links_.find(object.key);
      if (first != links_.end()) {
        if (Link(path, first->second, dir, name)) Done();
        return;
      }
    }
    bool made;
    switch (object.Type()) {
      case kModeRegular: made = Regular(path, dir, name, object); break;
      case kModeSymlink: made = Symlink(path, dir, name, object); break;
      case kModeFifo:
      case kModeSocket:
      case kModeCharDevice:
      case kModeBlockDevice: made = Node(path, dir, name, object); break;
      default:
        report_.failed.emplace_back(path, UnknownObjectType(object.mode));
        return;
    }
    if (!made) return;
    if (object.nlink > 1) links_.emplace(object.key, path);
    Done();
  }

  void Refused(const std::string& path, const std::string& why) override { report_.failed.emplace_back(path, why); }
  void Renamed(const std::string& diskPath, const std::string& path, const std::string&) override {
    report_.renamed.emplace_back(diskPath, path.substr(path.rfind('/') + 1));
    report_.namesDamaged = true;
  }

  bool Stopped() const override { return report_.stopped || Interrupted(); }

 private:
  void Done() {
    ++report_.files;
    progress_.FileDone();
  }

  // Takes an errno, unlike the overload that takes text. Running out of space or quota also stops
  // the whole walk, because Stopped reads the flag that Full sets.
  void Fail(const std::string& path, int error) {
    if (error == ENOSPC || error == EDQUOT) Full(path);
    Fail(path, std::strerror(error));
  }

  // The destination cannot take more: everything stops at once.
  void Full(const std::string& path) {
    if (report_.stopped) return;
    report_.stopped = true;
    progress_.Clear();
    Complain(Shown(path), kDestinationFull);
  }
  void Fail(const std::string& path, const std::string& why) { report_.failed.emplace_back(path, why); }

  // Runs `create` (which returns 0 or an errno); on EEXIST, with --force,
  // removes what stands there (never a directory) and runs it once more.
  template <class F>
  bool Create(const std::string& path, int dir, const std::string& name, F create) {
    int error = create();
    if (error == EEXIST) {
      struct stat st {};
      if (!force_) return Fail(path, kExistsNotReplaced), false;
      if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        return Fail(path, kDirectoryStandsThere), false;
      }
      if (unlinkat(dir, name.c_str(), 0) != 0) return Fail(path, errno), false;
      error = create();
    }
    if (error != 0) return Fail(path, error), false;
    return true;
  }

  // Creates the file, writes the data, then applies the metadata through the same descriptor. A
  // failure in the data removes the file; a failure in the metadata leaves it in place but returns
  // false, so it is neither counted nor used as the first copy for hard links.
  bool Regular(const std::string& path, int dir, const std::string& name, const ObjectStat& file) {
    int fd = -1;
    if (!Create(path, dir, name, [&] {
          // O_EXCL guarantees that the file is new, so the unlinkat after a failed write removes
          // what was made here and not an older file. Mode 0600 keeps others out until the final
          // mode is set.
          fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
          return fd < 0 ? errno : 0;
        }))
      return false;
    std::string problem;
    if (!WriteData(path, fd, file, problem)) {
      close(fd);
      unlinkat(dir, name.c_str(), 0);
      Fail(path, problem);
      return false;
    }
    report_.bytes += file.size;
    const bool ok = ApplyToDescriptor(path, fd, file);
    close(fd);
    return ok;
  }

  // The file's bytes: only its stretches that may hold data are read (the
  // library's holes, of any size, are skipped at once), and runs of zeros
  // of whole pieces in them become holes too. A file larger than the
  // destination can take fails alone, with its error: the copy goes on.
  bool WriteData(const std::string& path, int fd, const ObjectStat& file, std::string& problem) {
    Stretches stretches;
    if (!CopyStretches(volume_, file, stretches, problem)) return false;
    const uint64_t data = DataBytes(stretches);
    // No room at all: the destination is full, and everything stops.
    struct statvfs room {};
    if (data != 0 && fstatvfs(fd, &room) == 0 && room.f_frsize != 0 && room.f_bavail == 0) {
      Full(path);
      return problem = std::strerror(ENOSPC), false;
    }
    if (room.f_frsize != 0 && (data + room.f_frsize - 1) / room.f_frsize > room.f_bavail)
      return problem = NoRoom(std::strerror(ENOSPC), data, uint64_t{room.f_bavail} * room.f_frsize), false;
    // The size first: a size past what the destination allows fails here
    // (EFBIG), before any byte is written.
    if (ftruncate(fd, static_cast<off_t>(std::min<uint64_t>(file.size, INT64_MAX))) != 0 || file.size > INT64_MAX)
      return problem = std::strerror(file.size > INT64_MAX ? EFBIG : errno), false;
    const bool read = ReadStretches(reader_, file, stretches, [&](uint64_t offset, const uint8_t* bytes, size_t n) {
      const bool written = ForEachDataRun(bytes, n, true, [&](size_t at, size_t length) {
        const int error = PwriteAll(fd, bytes + at, length, offset + at);
        if (error == 0) return true;
        if (error == ENOSPC || error == EDQUOT) Full(path);
        return problem = PartialRemoved(std::strerror(error)), false;
      });
      if (written) progress_.Add(n);
      return written;
    }, problem);
    if (!read) return false;
    progress_.Add(file.size - data);
    return true;
  }

  static int PwriteAll(int fd, const uint8_t* p, size_t length, uint64_t offset) {
    while (length > 0) {
      if (Interrupted()) return EINTR;
      const auto n = pwrite(fd, p, length, static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR && !Interrupted()) continue;
        return errno;
      }
      p += n;
      length -= static_cast<size_t>(n);
      offset += static_cast<uint64_t>(n);
    }
    return 0;
  }

  bool Symlink(const std::string& path, int dir, const std::string& name, const ObjectStat& link) {
    auto target = volume_.ReadLink(link);
    if (!target) return Fail(path, DiskErrorText(target.error())), false;
    if (target->find('\0') != std::string::npos) return Fail(path, kLinkTargetNul), false;
    if (!Create(path, dir, name, [&] { return symlinkat(target->c_str(), dir, name.c_str()) == 0 ? 0 : errno; }))
      return false;
    return ApplyToName(path, dir, name, link);
  }

  bool Node(const std::string& path, int dir, const std::string& name, const ObjectStat& node) {
    const dev_t device = node.IsDevice() ? makedev(DeviceMajor(node.rdev), DeviceMinor(node.rdev)) : 0;
    const mode_t mode = static_cast<mode_t>(node.Type()) | 0600;
    if (!Create(path, dir, name, [&] { return mknodat(dir, name.c_str(), mode, device) == 0 ? 0 : errno; })) {
      if (!root_ && node.IsDevice()) report_.failed.back().second += kDevicesOnlyAsRoot;
      return false;
    }
    return ApplyToName(path, dir, name, node);
  }

  bool Link(const std::string& path, const std::string& firstPath, int dir, const std::string& name) {
    // The first name's folder, reopened from DEST one component at a time,
    // never through a symlink.
    int parent = dup(fds_.front());
    size_t start = 0;
    for (size_t slash; parent >= 0 && (slash = firstPath.find('/', start)) != std::string::npos; start = slash + 1) {
      const int next = openat(parent, firstPath.substr(start, slash - start).c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      close(parent);
      parent = next;
    }
    if (parent < 0) return Fail(path, HardLinkFailed(std::strerror(errno))), false;
    const std::string base = firstPath.substr(start);
    const bool ok = Create(path, dir, name, [&] { return linkat(parent, base.c_str(), dir, name.c_str(), 0) == 0 ? 0 : errno; });
    close(parent);
    return ok;
  }

  // Owner, mode, attributes (ACLs after the mode, which would rewrite
  // them), then times.
  bool ApplyToDescriptor(const std::string& path, int fd, const ObjectStat& s) {
    bool ok = true;
    if (root_ && fchown(fd, s.uid, s.gid) != 0) ok = false, Fail(path, OwnerFailed(std::strerror(errno)));
    if (fchmod(fd, s.mode & 07777) != 0) ok = false, Fail(path, ModeFailed(std::strerror(errno)));
    ok = SetAttributes(path, s, [&](const Attribute& a) {
           return fsetxattr(fd, a.name.c_str(), a.value.data(), a.value.size(), 0);
         }) && ok;
    const timespec times[2] = {{s.atime, 0}, {s.mtime, 0}};
    if (futimens(fd, times) != 0) ok = false, Fail(path, TimesFailed(std::strerror(errno)));
    return ok;
  }

  bool ApplyToName(const std::string& path, int dir, const std::string& name, const ObjectStat& s) {
    bool ok = true;
    if (root_ && fchownat(dir, name.c_str(), s.uid, s.gid, AT_SYMLINK_NOFOLLOW) != 0)
      ok = false, Fail(path, OwnerFailed(std::strerror(errno)));
    if (!s.IsSymlink() && fchmodat(dir, name.c_str(), s.mode & 07777, 0) != 0)
      ok = false, Fail(path, ModeFailed(std::strerror(errno)));
    // lsetxattr through the folder's descriptor: the object itself, even a symlink.
    const std::string at = "/proc/self/fd/" + std::to_string(dir) + "/" + name;
    ok = SetAttributes(path, s, [&](const Attribute& a) {
           return lsetxattr(at.c_str(), a.name.c_str(), a.value.data(), a.value.size(), 0);
         }) && ok;
    const timespec times[2] = {{s.atime, 0}, {s.mtime, 0}};
    if (utimensat(dir, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
      ok = false, Fail(path, TimesFailed(std::strerror(errno)));
    return ok;
  }

  template <class Set>
  bool SetAttributes(const std::string& path, const ObjectStat& s, Set set) {
    const AttributeSet attributes = Attributes(volume_, s);
    bool ok = attributes.problems.empty();
    for (const std::string& problem : attributes.problems) Fail(path, problem);
    for (const Attribute& a : attributes.values) {
      if (set(a) != 0) ok = false, Fail(path, AttributeProblem(a.name, std::strerror(errno)));
    }
    return ok;
  }

  const Volume& volume_;
  const bool force_, keepDest_, root_;
  Report& report_;
  Progress& progress_;
  ChunkedReader reader_;
  std::vector<int> fds_;  // front: DEST; back: the folder being filled
  std::unordered_map<ObjectKey, std::string> links_;  // first copy of each hard-linked object
};

// DEST as a descriptor, made when missing; -1 after a message. `kept`:
// DEST stood there with entries in it, so it is the user's own folder and
// keeps its owner, mode and times (its times as they were before).
int OpenDestination(const std::string& dest, bool& kept, struct stat& before) {
  kept = false;
  const bool made = mkdir(dest.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) {
    Complain(dest, std::strerror(errno));
    return -1;
  }
  const int fd = open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    Complain(dest, errno == ENOTDIR ? kNotADirectory : std::strerror(errno));
    return -1;
  }
  if (made || fstat(fd, &before) != 0) return fd;
  // Its times are taken before the listing below can move its atime.
  if (DIR* listing = fdopendir(dup(fd))) {
    for (const dirent* e; !kept && (e = readdir(listing)) != nullptr;)
      kept = std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
    closedir(listing);
  }
  return fd;
}

// One descriptor per folder level is open during the walk.
void RaiseDescriptorLimit() {
  rlimit limit{};
  // Failures are ignored: the copy still runs, but a tree deeper than the limit allows then fails
  // when its folders are opened.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int RunCopy(const CopyOptions& options, const Operands& operands) {
  auto source = OpenJobSource(options, operands);
  if (!source) return kFailed;
  const std::string& dest = operands.back();
  bool kept = false;
  struct stat before {};
  const int destFd = OpenDestination(dest, kept, before);
  if (destFd < 0) return kFailed;
  const bool force = options.force;
  kept = kept && !force;
  RaiseDescriptorLimit();
  CatchInterrupts();
  if (geteuid() != 0 && !options.quiet) Complain(kNotRoot);

  return RunJob(
      options, *source,
      [&](Report& report, Progress& progress) {
        {
          PosixCopy copy(*source->opened->volume, destFd, force, kept, report, progress);
          Walk(*source->opened->volume, source->path, source->start, copy);
        }
        if (kept) {
          const timespec times[2] = {before.st_atim, before.st_mtim};
          if (futimens(destFd, times) != 0) report.failed.emplace_back(".", TimesFailed(std::strerror(errno)));
        }
        close(destFd);
      },
      "copied", "into " + dest, [] { Complain(kInterrupted); });
}

}  // namespace pelidor::tool
