/*
 * Turns a mounted tree into text lines that can be compared with a stored manifest. The walk goes
 * depth first through the FileSystem interface, whose calls used here report failure as 0 or an
 * invalid handle. Failures become ERROR text in the listing instead of stopping the walk, so they
 * show up as differences. Walked entries and manifest entries pass through the same formatter,
 * which keeps both sides comparable as strings.
 */
#include "tree_walk.h"

#include <cstring>
#include <sstream>
#include <vector>

#include "sha256.h"

namespace pelidor::test {
namespace {

char TypeOf(uint16_t mode) {
  switch (mode & 0xF000) {
    case 0x4000: return 'd';
    case 0x8000: return 'f';
    case 0xA000: return 'l';
    case 0x2000: return 'c';
    case 0x6000: return 'b';
    case 0x1000: return 'p';
    case 0xC000: return 's';
  }
  return '?';
}

// The root already ends in a slash; without the special case its children would be named "//name".
std::string Join(const std::string& dir, const std::string& name) { return dir == "/" ? "/" + name : dir + "/" + name; }

class Walker {
 public:
  explicit Walker(FileSystem& fs) : fs_(fs) {}

  void Root() {
    DirEntry root{};
    if (fs_.Stat("/", &root) == 0) return Error("Stat /");
    Record("/", root);
    Directory("/");
  }

  // Lines in walk order, the root first; the order within a directory is the one DirNext gives.
  std::vector<std::string> lines;

 private:
  void Error(const std::string& what) { lines.push_back("ERROR " + what); }

  void Directory(const std::string& dir) {
    uint32_t handle = fs_.DirOpen(dir.c_str());
    if (handle == kInvalidHandle) return Error("DirOpen " + dir);
    DirEntry entry{};
    // A subdirectory's lines follow its entry at once, as in the manifests,
    // so one handle per level stays open meanwhile.
    while (fs_.DirNext(handle, &entry) != 0) {
      std::string name = entry.name;
      std::string path = Join(dir, name);
      Record(path, entry);
      // The dot entries are recorded but not entered, since following them would recurse without
      // end.
      if ((entry.mode & 0xF000) == 0x4000 && name != "." && name != "..") Directory(path);
    }
    fs_.DirClose(handle);
  }

  void Record(const std::string& path, const DirEntry& entry) {
    ManifestEntry m;
    m.path = path;
    m.type = TypeOf(entry.mode);
    m.mode = entry.mode;
    m.size = entry.size;
    m.nlink = entry.nlink;
    // Only regular files are opened and read; a failure puts its error text in this field and
    // keeps the rest of the line.
    m.sha256 = m.type == 'f' ? Hash(path) : "-";
    m.target = m.type == 'l' ? Target(path) : "-";
    lines.push_back(ManifestLine(m));
  }

  std::string Hash(const std::string& path) {
    uint32_t handle = fs_.FileOpen(path.c_str());
    if (handle == kInvalidHandle) return "ERROR FileOpen";
    Sha256 sha;
    std::vector<uint8_t> buffer(1 << 20);
    for (;;) {
      uint32_t count = 0;
      if (fs_.FileRead(handle, buffer.data(), static_cast<uint32_t>(buffer.size()), &count) == 0) {
        fs_.FileClose(handle);
        return "ERROR FileRead";
      }
      // A successful read of zero bytes is the end of the file, so an empty file gets the digest
      // of no data.
      if (count == 0) break;
      sha.Update(buffer.data(), count);
    }
    fs_.FileClose(handle);
    return sha.HexDigest();
  }

  std::string Target(const std::string& path) {
    char buffer[4096];
    uint32_t count = 0;
    if (fs_.ReadLink(path.c_str(), buffer, sizeof buffer, &count) == 0) return "ERROR ReadLink";
    // The length comes from count, not from a terminator, and is capped so that a larger count
    // can't read past the buffer.
    return std::string(buffer, count < sizeof buffer ? count : sizeof buffer);
  }

  FileSystem& fs_;
};

}  // namespace

std::string ManifestLine(const ManifestEntry& e) {
  std::ostringstream line;
  // std::oct stays in force until changed, so std::dec must come before the size and link count. A
  // mode of 0x41ED prints as 40755.
  line << e.path << '\t' << e.type << '\t' << std::oct << e.mode << std::dec << '\t' << e.size << '\t' << e.nlink
       << '\t' << e.sha256 << '\t' << e.target;
  return line.str();
}

std::vector<std::string> WalkTree(FileSystem& fs) {
  Walker walker(fs);
  walker.Root();
  // A member isn't moved implicitly on return, so without std::move the whole listing would be
  // copied.
  return std::move(walker.lines);
}

std::vector<std::string> ManifestLines(const std::string& path) {
  std::vector<std::string> lines;
  for (const ManifestEntry& e : ReadManifest(path)) lines.push_back(ManifestLine(e));
  return lines;
}

}  // namespace pelidor::test
