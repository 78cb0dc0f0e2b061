// pelidor tar: the tree as a POSIX pax archive, written by libarchive.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "transfer/acl_text.h"
#include "commands.h"
#include "transfer/interrupt.h"
#include "transfer/job.h"
#include "disk/library_reports.h"
#include "disk/open.h"
#include "messages.h"
#include "output.h"
#include "transfer/owner_names.h"
#include "transfer/progress.h"
#include "text.h"
#include "disk/walk.h"

namespace pelidor::tool {
namespace {

// The most of a hole handed to libarchive at once (it takes at most INT_MAX bytes per call).
constexpr size_t kHoleStep = size_t{1} << 30;

// Lets Write return early at any step without leaking the entry.
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using EntryPtr = std::unique_ptr<archive_entry, EntryDeleter>;

bool ValidUtf8(std::string_view text) { return JsonString(text).find("\\udc") == std::string::npos; }

// Names in pax headers are UTF-8. A name that already is goes in as it
// stands; any other is stored as its bytes (libarchive marks the header
// binary), so nothing is lost either way.
template <class Utf8, class Raw>
void SetName(archive_entry* entry, const std::string& name, Utf8 utf8, Raw raw) {
  if (ValidUtf8(name)) utf8(entry, name.c_str());
  else raw(entry, name.c_str());
}

class TarWriter final : public TreeVisitor {
 public:
  TarWriter(const Volume& volume, archive* out, bool underDirectory, Report& report, Progress& progress)
      : volume_(volume), out_(out), underDirectory_(underDirectory), names_(volume), report_(report),
        progress_(progress), reader_(volume) {}

  bool EnterDirectory(const std::string& path, const std::string&, const ObjectStat& dir) override {
    // Written when entered: tar restores a directory's times after its entries.
    Write(path, dir);
    // For a directory Write returns false only through Fatal; damaged attributes do not keep the
    // walk from its entries.
    return !stopped_;
  }
  void LeaveDirectory(const std::string&, const ObjectStat&) override {}

  void Object(const std::string& path, const std::string&, const ObjectStat& object) override {
    if (object.Type() == kModeSocket) {
      report_.skipped.emplace_back(path, kSocketInArchive);
      return;
    }
    if (Write(path, object)) {
      ++report_.files;
      progress_.FileDone();
    }
  }

  void Refused(const std::string& path, const std::string& why) override { report_.failed.emplace_back(path, why); }
  void Renamed(const std::string& diskPath, const std::string& path, const std::string&) override {
    report_.renamed.emplace_back(diskPath, path.substr(path.rfind('/') + 1));
    report_.namesDamaged = true;
  }
  bool Stopped() const override { return stopped_ || Interrupted(); }

 private:
  // With a directory as the start, "" becomes "." and "etc/fstab" becomes "./etc/fstab"; a single
  // file keeps its path unchanged.
  std::string MemberName(const std::string& path) const {
    if (!underDirectory_) return path;
    return path.empty() ? "." : "./" + path;
  }

  bool Write(const std::string& path, const ObjectStat& s) {
    EntryPtr entry(archive_entry_new());
    const std::string member = MemberName(path);
    SetName(entry.get(), member, archive_entry_set_pathname_utf8, archive_entry_set_pathname);
    archive_entry_set_mode(entry.get(), s.mode);
    archive_entry_set_uid(entry.get(), s.uid);
    archive_entry_set_gid(entry.get(), s.gid);
    if (const std::string& user = names_.User(s.uid); !user.empty()) SetName(entry.get(), user, archive_entry_set_uname_utf8, archive_entry_set_uname);
    if (const std::string& group = names_.Group(s.gid); !group.empty()) SetName(entry.get(), group, archive_entry_set_gname_utf8, archive_entry_set_gname);
    archive_entry_set_mtime(entry.get(), s.mtime, 0);
    archive_entry_set_atime(entry.get(), s.atime, 0);
    archive_entry_set_ctime(entry.get(), s.ctime, 0);
    archive_entry_set_nlink(entry.get(), s.nlink);
    archive_entry_set_ino64(entry.get(), s.key.objectId);

    if (!s.IsDirectory() && s.nlink > 1) {
      auto first = links_.find(s.key);
      if (first != links_.end()) {
        SetName(entry.get(), first->second, archive_entry_set_hardlink_utf8, archive_entry_set_hardlink);
        archive_entry_set_size(entry.get(), 0);
        return Header(path, entry.get());
      }
    }
    if (s.IsSymlink()) {
      auto target = volume_.ReadLink(s);
      if (!target) return Fail(path, DiskErrorText(target.error()));
      SetName(entry.get(), *target, archive_entry_set_symlink_utf8, archive_entry_set_symlink);
    }
    if (s.IsDevice()) {
      archive_entry_set_rdevmajor(entry.get(), DeviceMajor(s.rdev));
      archive_entry_set_rdevminor(entry.get(), DeviceMinor(s.rdev));
    }
    // Damaged attributes are failures, but the entry still goes in.
    AddAttributes(path, entry.get(), s);
    // libarchive keeps an access ACL's user::, group:: and other:: in the
    // entry's mode, so adding one gives the header the ACL's group:: bits
    // (654 for a 644 file whose ACL has group::r-x, mask::r--). The header
    // holds the stat data's mode; the ACL then carries the mode's group
    // bits, the mask's on a sound disk, so the access it grants is the same.
    archive_entry_set_perm(entry.get(), s.mode & 07777);
    if (s.IsRegular()) {
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(s.size));
      if (!MapHoles(path, entry.get(), s)) return false;
    }
    if (!Header(path, entry.get())) return false;
    if (!s.IsDirectory() && s.nlink > 1) links_.emplace(s.key, member);
    return !s.IsRegular() || Data(path, s);
  }

  void AddAttributes(const std::string& path, archive_entry* entry, const ObjectStat& s) {
    const AttributeSet attributes = Attributes(volume_, s);
    for (const std::string& problem : attributes.problems) Fail(path, problem);
    for (const Attribute& a : attributes.values) {
      const bool access = a.name == kAclAccessName, fallback = a.name == kAclDefaultName;
      if (access || fallback) {
        auto text = AclText(a.value);
        if (!text) {
          Fail(path, AclMalformed(a.name));
        } else if (archive_entry_acl_from_text(entry, text->c_str(), access ? ARCHIVE_ENTRY_ACL_TYPE_ACCESS
                                                                             : ARCHIVE_ENTRY_ACL_TYPE_DEFAULT) !=
                   ARCHIVE_OK) {
          Fail(path, AclRefused(*text));
        }
        continue;
      }
      archive_entry_xattr_add_entry(entry, a.name.c_str(), a.value.data(), a.value.size());
    }
  }

  // The file's stretches that may hold data, from the library (a walk over
  // its items, whatever its size), as the entry's sparse map: a file with
  // holes becomes a pax sparse entry (GNU.sparse 1.0, which GNU tar and
  // bsdtar restore), holding only the stretches.
  bool MapHoles(const std::string& path, archive_entry* entry, const ObjectStat& s) {
    const Status listed = ListStretches(volume_, s, extents_);
    if (Interrupted()) return stopped_ = true, false;
    if (!listed) return Fail(path, InItems(listed.error()));
    if (DataBytes(extents_) == s.size) return true;  // no holes: a plain entry
    for (const auto& [offset, length] : extents_)
      archive_entry_sparse_add_entry(entry, static_cast<la_int64_t>(offset), static_cast<la_int64_t>(length));
    // A map ends with the file's end, as GNU tar expects.
    if (extents_.empty() || extents_.back().first + extents_.back().second < s.size)
      archive_entry_sparse_add_entry(entry, static_cast<la_int64_t>(s.size), 0);
    return true;
  }

  bool Header(const std::string& path, archive_entry* entry) {
    // A warning comes with an entry written whole: a name that is no UTF-8
    // goes in as its bytes, marked hdrcharset=BINARY.
    const int status = archive_write_header(out_, entry);
    if (status == ARCHIVE_OK || status == ARCHIVE_WARN) return true;
    return Fatal(path);
  }

  // The stretches' bytes. libarchive is handed the holes between them too,
  // which it passes over without reading them (so they cost one call per
  // 2 GiB and no memory); the hole after the last one it leaves out itself.
  bool Data(const std::string& path, const ObjectStat& s) {
    const std::optional<ChunkStop> stop = reader_.Read(
        s, extents_,
        [&](uint64_t, const uint8_t* data, size_t n) {
          if (archive_write_data(out_, data, n) < 0) return Fatal(path);
          report_.bytes += n;
          progress_.Add(n);
          return true;
        },
        [&](uint64_t at, uint64_t length) {
          for (const uint64_t end = at + length; at < end;) {
            if (Interrupted()) return stopped_ = true, false;
            const size_t step = static_cast<size_t>(std::min<uint64_t>(kHoleStep, end - at));
            if (archive_write_data(out_, reader_.Buffer().data(), step) < 0) return Fatal(path);
            at += step;
          }
          return true;
        });
    if (!stop) {
      progress_.Add(s.size - StretchesEnd(extents_));
      return true;
    }
    if (stop->why == ChunkStop::Why::Interrupted) stopped_ = true;
    // The header promised the size: a file that cannot be read whole ends
    // the archive (its member would be cut short).
    if (stop->why == ChunkStop::Why::ReadFailed || stop->why == ChunkStop::Why::EndedEarly) {
      report_.failed.emplace_back(path, ReadStopText(*stop));
      report_.stopped = stopped_ = true;
    }
    return false;
  }

  // Always returns false, so that a caller can record the problem and give up in one statement.
  bool Fail(const std::string& path, const std::string& why) {
    report_.failed.emplace_back(path, why);
    return false;
  }

  bool Fatal(const std::string& path) {
    report_.failed.emplace_back(path, WritingArchive(archive_error_string(out_)));
    report_.stopped = stopped_ = true;
    return false;
  }

  const Volume& volume_;
  archive* out_;
  bool underDirectory_;
  OwnerNames names_;
  Report& report_;
  Progress& progress_;
  ChunkedReader reader_;
  std::unordered_map<ObjectKey, std::string> links_;
  Stretches extents_;  // of the file being written
  bool stopped_ = false;
};

// Where libarchive's blocks go: a write that a signal interrupts (one
// blocked on a full pipe, say) ends the archive instead of resuming.
la_ssize_t WriteOut(archive* a, void* data, const void* buffer, size_t length) {
  for (;;) {
    // A signal during a blocked write ends it short, not always with EINTR.
    const auto n = Interrupted() ? -1 : write(*static_cast<int*>(data), buffer, length);
    if (Interrupted()) errno = EINTR;
    else if (n >= 0) return n;
    if (errno != EINTR || Interrupted()) {
      archive_set_error(a, errno, "%s", std::strerror(errno));
      return -1;
    }
  }
}

}  // namespace

int RunTar(const TarOptions& options, const Operands& operands) {
  const std::optional<std::string>& file = options.file;
  const bool toStdout = !file || *file == "-";
  if (toStdout && IsTerminal(1)) {
    Complain(kArchiveToTerminal);
    return kFailed;
  }
  auto source = OpenJobSource(options, operands);
  if (!source) return kFailed;

  int fd = 1;
  if (!toStdout) {
    fd = open(file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      Complain(*file, std::strerror(errno));
      return kFailed;
    }
  }
  CatchInterrupts();
  // libarchive converts names through the locale's character set; in the
  // "C" locale it cannot turn UTF-8 names into anything.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "en_US.UTF-8");
  archive* out = archive_write_new();
  archive_write_set_format_pax(out);
  // The SCHILY form alone: GNU tar and bsdtar both restore it, and GNU tar
  // warns about every LIBARCHIVE.xattr record beside it.
  archive_write_set_format_option(out, "pax", "xattrheader", "SCHILY");
  archive_write_set_bytes_in_last_block(out, 1);
  if (archive_write_open2(out, &fd, nullptr, WriteOut, nullptr, nullptr) != ARCHIVE_OK) {
    Complain(toStdout ? kStandardOutput : *file, archive_error_string(out));
    archive_write_free(out);
    return kFailed;
  }
  return RunJob(
      options, *source,
      [&](Report& report, Progress& progress) {
        {
          TarWriter writer(*source->opened->volume, out, source->start.IsDirectory(), report, progress);
          Walk(*source->opened->volume, source->path, source->start, writer);
        }
        // After an interrupt the close fails at its first write; it still
        // frees what the archive holds.
        if (archive_write_close(out) != ARCHIVE_OK && !Interrupted())
          report.failed.emplace_back(".", archive_error_string(out));
        archive_write_free(out);
        if (!toStdout) close(fd);
      },
      "archived", toStdout ? "to standard output" : "into " + *file,
      [&] {
        Complain(kArchiveIncomplete);
        if (!toStdout) unlink(file->c_str());
      });
}

}  // namespace pelidor::tool
