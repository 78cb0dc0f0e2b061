// pelidor ls: a directory's entries, as ls shows them.
#include <algorithm>
#include <string>
#include <vector>

#include "commands.h"
#include "disk/entries.h"
#include "disk/open.h"
#include "output.h"
#include "text.h"

namespace pelidor::tool {
namespace {

constexpr int kMaxDepth = 1024;

struct LsOptions {
  bool longFormat, all, recursive, json, terminal;
};

class Lister {
 public:
  Lister(const Volume& volume, const LsOptions& options) : volume_(volume), options_(options) {}

  // Entries of `path` (a directory) or, for anything else, the one entry.
  void Show(const std::string& path, const ObjectStat& object) {
    if (!object.IsDirectory()) {
      Print(path, {{path, object, false}});
      return;
    }
    Directory(path, object, 0);
  }

  bool failed() const { return failed_; }
  void Finish() {
    if (options_.json) out_ += first_ ? "[]\n" : "\n]\n";
    Flush();
  }

 private:
  void Directory(const std::string& path, const ObjectStat& dir, int depth) {
    Listing listing = ReadEntries(volume_, dir);
    std::vector<Entry> shown;
    for (Entry& e : listing.entries)
      if (options_.all || e.name.empty() || e.name[0] != '.') shown.push_back(std::move(e));
    if (options_.recursive && !options_.json) {
      if (depth > 0) out_ += "\n";
      out_ += Name(path) + ":\n";
    }
    Print(path, shown);
    if (!listing.status) Fail(path, "listing incomplete: " + DiskErrorText(listing.status.error()));
    if (!options_.recursive) return;
    for (const Entry& e : shown) {
      if (!e.stat.IsDirectory() || e.unreadable || e.name == "." || e.name == ".." ||
          e.name.find('/') != std::string::npos)
        continue;
      const std::string child = JoinPath(path, e.name);
      if (depth + 1 >= kMaxDepth) {
        Fail(child, "nested too deep; not listed");
        continue;
      }
      // Entered by name, so a directory that does not name this one as its
      // parent (a loop on a damaged disk) is refused rather than walked.
      auto sub = volume_.LookupIn(dir, e.name);
      if (!sub || !(sub->key == e.stat.key)) {
        Fail(child, sub ? "damaged: the entry and its name lead to different objects" : DiskErrorText(sub.error()));
        continue;
      }
      Directory(child, *sub, depth + 1);
    }
  }

  void Print(const std::string& dirPath, const std::vector<Entry>& entries) {
    if (options_.json) {
      for (const Entry& e : entries) Json(dirPath, e);
    } else if (options_.longFormat) {
      Long(dirPath, entries);
    } else {
      for (const Entry& e : entries) out_ += Name(e.name) + (e.unreadable ? "  (unreadable)" : "") + "\n";
    }
    for (const Entry& e : entries)
      if (e.unreadable) Fail(JoinPath(dirPath, e.name), "damaged: its stat data cannot be read");
    if (out_.size() > (1u << 16)) Flush();
  }

  void Long(const std::string& dirPath, const std::vector<Entry>& entries) {
    struct Row {
      std::string mode, links, uid, gid, size, time, name;
    };
    std::vector<Row> rows;
    size_t w[4] = {0, 0, 0, 0};
    for (const Entry& e : entries) {
      Row r;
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
          Fail(JoinPath(dirPath, e.name), "link target: " + DiskErrorText(target.error()));
        }
      }
      w[0] = std::max(w[0], r.links.size());
      w[1] = std::max(w[1], r.uid.size());
      w[2] = std::max(w[2], r.gid.size());
      w[3] = std::max(w[3], r.size.size());
      rows.push_back(std::move(r));
    }
    const auto pad = [](const std::string& s, size_t width) { return std::string(width - s.size(), ' ') + s; };
    for (const Row& r : rows) {
      out_ += r.mode + " " + pad(r.links, w[0]) + " " + pad(r.uid, w[1]) + " " + pad(r.gid, w[2]) + " " +
              pad(r.size, w[3]) + " " + r.time + " " + r.name + "\n";
    }
  }

  void Json(const std::string& dirPath, const Entry& e) {
    const ObjectStat& s = e.stat;
    std::string j = first_ ? "[\n  {" : ",\n  {";
    first_ = false;
    j += "\"path\": " + JsonString(dirPath == e.name ? e.name : JoinPath(dirPath, e.name)) +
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
        else Fail(JoinPath(dirPath, e.name), "link target: " + DiskErrorText(target.error()));
      }
    }
    out_ += j + "}";
  }

  std::string Name(const std::string& name) const { return options_.terminal ? TerminalSafe(name) : name; }

  void Fail(const std::string& path, const std::string& why) {
    Flush();
    Complain(options_.terminal ? TerminalSafe(path) : path, why);
    failed_ = true;
  }

  void Flush() {
    if (!Out(out_)) failed_ = true;
    out_.clear();
  }

  const Volume& volume_;
  LsOptions options_;
  std::string out_;
  bool first_ = true;
  bool failed_ = false;
};

}  // namespace

int RunLs(const CommandLine& line) {
  auto opened = OpenNamed(line.operands[0], line);
  if (!opened) return kFailed;
  const std::string path = line.operands.size() > 1 ? line.operands[1] : "/";
  auto object = LookupOrComplain(*opened->volume, path);
  if (!object) return kFailed;
  const LsOptions options{line.Has("l"), line.Has("a"), line.Has("R"), line.Has("json"), IsTerminal(1)};
  Lister lister(*opened->volume, options);
  lister.Show(path, *object);
  lister.Finish();
  return lister.failed() ? kFailed : kDone;
}

}  // namespace pelidor::tool
