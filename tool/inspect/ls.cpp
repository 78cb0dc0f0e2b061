// pelidor ls: a directory's entries, as ls shows them.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands.h"
#include "disk/entries.h"
#include "disk/open.h"
#include "disk/walk.h"
#include "messages.h"
#include "output.h"
#include "text.h"

namespace pelidor::tool {
namespace {

// Long rows are aligned a batch at a time (widths never shrink), and the
// subdirectories of -R are taken a batch at a time: what ls holds does not
// grow with a directory's size.
constexpr size_t kBatch = 512;

class Lister {
 public:
  Lister(const Volume& volume, const LsOptions& options, bool terminal)
      : volume_(volume), options_(options), terminal_(terminal) {}

  // Entries of `path` (a directory) or, for anything else, the one entry.
  void Show(const std::string& path, const ObjectStat& object) {
    if (!object.IsDirectory()) {
      Emit(path, {path, object, false}, true);
      EndRows();
      return;
    }
    Directory(path, object, 0);
  }

  bool failed() const { return failed_; }
  void Finish() {
    // If no entry was printed, the opening bracket was never written either, so both are written
    // here.
    if (options_.json) out_ += first_ ? "[]\n" : "\n]\n";
    Flush();
  }

 private:
  bool Shown(std::string_view name) const { return options_.all || name.empty() || name[0] != '.'; }

  // Printed as the library lists them, in on-disk order.
  void Directory(const std::string& path, const ObjectStat& dir, int depth) {
    if (options_.recursive && !options_.json) {
      if (depth > 0) out_ += "\n";
      out_ += Name(path) + ":\n";
    }
    std::fill(std::begin(width_), std::end(width_), 0);
    const Status listed = volume_.ListDirectory(dir, 0, [&](const ListedEntry& e) {
      if (Shown(e.name)) Emit(path, {std::string(e.name), e.stat, e.unreadable, e.failure}, false);
      return !stopped_;
    });
    EndRows();
    if (!listed) Fail(path, ListingIncomplete(listed.error()));
    if (options_.recursive && !stopped_) Subdirectories(path, dir, depth);
  }

  // A second pass over the directory for its subdirectories, kBatch at a
  // time, each resumed after the last entry of the one before.
  void Subdirectories(const std::string& path, const ObjectStat& dir, int depth) {
    uint32_t cookie = 0;
    bool more = true;
    while (more && !stopped_) {
      std::vector<Entry> batch;
      more = false;
      // Its failure was named by the first pass.
      (void)volume_.ListDirectory(dir, cookie, [&](const ListedEntry& e) {
        cookie = e.cookie;
        if (!e.stat.IsDirectory() || e.unreadable || e.name == "." || e.name == ".." || !Shown(e.name) ||
            e.name.find('/') != std::string_view::npos)
          return true;
        batch.push_back({std::string(e.name), e.stat, false});
        more = batch.size() == kBatch;
        return !more;
      });
      for (const Entry& e : batch) {
        if (stopped_) return;
        const std::string child = JoinPath(path, e.name);
        if (depth + 1 >= kMaxWalkDepth) {
          Fail(child, kLsNestedTooDeep);
          continue;
        }
        // Entered by name, so a directory that does not name this one as its
        // parent (a loop on a damaged disk) is refused rather than walked.
        auto sub = volume_.LookupIn(dir, e.name);
        if (!sub || !(sub->key == e.stat.key)) {
          Fail(child, sub ? kEntryAndNameDiffer : DiskErrorText(sub.error()));
          continue;
        }
        Directory(child, *sub, depth + 1);
      }
    }
  }

  // One entry: printed now, or (-l) with the rest of its batch of rows.
  // `single`: the object named was no directory (its path is its name).
  void Emit(const std::string& dirPath, const Entry& e, bool single) {
    const std::string path = single ? e.name : JoinPath(dirPath, e.name);
    if (options_.json) {
      Json(path, e);
    } else if (options_.longFormat) {
      rows_.push_back(Row(path, e));
      if (rows_.size() == kBatch) EndRows();
    } else {
      out_ += Name(e.name) + (e.unreadable ? "  (unreadable)" : "") + "\n";
    }
    if (e.unreadable) unreadable_.emplace_back(path, UnreadableText(e));
    if (rows_.empty()) ReportProblems();
    if (out_.size() > (1u << 16)) Flush();
  }

  struct LongRow {
    std::string mode, links, uid, gid, size, time, name;
  };

  LongRow Row(const std::string& path, const Entry& e) {
    LongRow r;
    const ObjectStat& s = e.stat;
    r.mode = e.unreadable ? "?????????? " : ModeString(s.mode);
    r.links = std::to_string(s.nlink);
    r.uid = std::to_string(s.uid);
    r.gid = std::to_string(s.gid);
    r.size = s.IsDevice() ? std::to_string(DeviceMajor(s.rdev)) + ", " + std::to_string(DeviceMinor(s.rdev))
                          : std::to_string(s.size);
    r.time = ShortTime(s.mtime);
    r.name = Name(e.name);
    if (s.IsSymlink() && !e.unreadable) {
      auto target = volume_.ReadLink(s);
      if (target) {
        r.name += " -> " + Name(*target);
      } else {
        problems_.push_back({path, LinkTargetProblem(target.error())});
      }
    }
    return r;
  }

  // Prints the rows held, aligned, then the failures found among them.
  void EndRows() {
    for (const LongRow& r : rows_) {
      width_[0] = std::max(width_[0], r.links.size());
      width_[1] = std::max(width_[1], r.uid.size());
      width_[2] = std::max(width_[2], r.gid.size());
      width_[3] = std::max(width_[3], r.size.size());
    }
    const auto pad = [](const std::string& s, size_t width) { return std::string(width - s.size(), ' ') + s; };
    for (const LongRow& r : rows_) {
      out_ += r.mode + " " + pad(r.links, width_[0]) + " " + pad(r.uid, width_[1]) + " " + pad(r.gid, width_[2]) + " " +
              pad(r.size, width_[3]) + " " + r.time + " " + r.name + "\n";
    }
    rows_.clear();
    ReportProblems();
  }

  void ReportProblems() {
    for (const auto& [path, why] : unreadable_) Fail(path, why);
    unreadable_.clear();
    for (const auto& [path, why] : problems_) Fail(path, why);
    problems_.clear();
  }

  void Json(const std::string& path, const Entry& e) {
    const ObjectStat& s = e.stat;
    std::string j = first_ ? "[\n  {" : ",\n  {";
    first_ = false;
    j += "\"path\": " + JsonString(path) +
         ", \"name\": " + JsonString(e.name) + ", \"unreadable\": " + (e.unreadable ? "true" : "false");
    if (!e.unreadable) {
      j += std::string(", \"type\": \"") + TypeLetter(s.mode) + "\", \"mode\": " + std::to_string(s.mode) +
           ", \"nlink\": " + std::to_string(s.nlink) + ", \"uid\": " + std::to_string(s.uid) +
           ", \"gid\": " + std::to_string(s.gid) + ", \"size\": " + std::to_string(s.size) +
           ", \"mtime\": " + std::to_string(s.mtime) + ", \"atime\": " + std::to_string(s.atime) +
           ", \"ctime\": " + std::to_string(s.ctime) + ", \"inode\": " + std::to_string(s.key.objectId);
      if (s.IsDevice()) {
        j += ", \"major\": " + std::to_string(DeviceMajor(s.rdev)) + ", \"minor\": " + std::to_string(DeviceMinor(s.rdev));
      }
      if (s.IsSymlink()) {
        auto target = volume_.ReadLink(s);
        if (target) j += ", \"target\": " + JsonString(*target);
        else problems_.push_back({path, LinkTargetProblem(target.error())});
      }
    }
    out_ += j + "}";
  }

  std::string Name(const std::string& name) const { return terminal_ ? TerminalSafe(name) : name; }

  void Fail(const std::string& path, const std::string& why) {
    Flush();
    Complain(terminal_ ? TerminalSafe(path) : path, why);
    failed_ = true;
  }

  void Flush() {
    // Output that cannot be written (a closed pipe) ends the listing.
    if (!Out(out_)) failed_ = stopped_ = true;
    out_.clear();
  }

  const Volume& volume_;
  LsOptions options_;
  bool terminal_;  // standard output is one: names are shown escaped
  std::string out_;
  std::vector<LongRow> rows_;
  size_t width_[4] = {0, 0, 0, 0};
  std::vector<std::pair<std::string, std::string>> unreadable_;  // of the rows held: path, why
  std::vector<std::pair<std::string, std::string>> problems_;  // likewise
  bool first_ = true;
  bool failed_ = false;
  bool stopped_ = false;
};

}  // namespace

int RunLs(const LsOptions& options, const Operands& operands) {
  auto opened = OpenNamed(operands[0], options);
  if (!opened) return kFailed;
  const std::string path = PathOperand(operands);
  auto object = LookupOrComplain(*opened->volume, path);
  if (!object) return kFailed;
  Lister lister(*opened->volume, options, IsTerminal(1));
  lister.Show(path, *object);
  lister.Finish();
  return lister.failed() ? kFailed : kDone;
}

}  // namespace pelidor::tool
