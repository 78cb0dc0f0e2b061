/*
 * Parses a manifest's tab-separated lines into entries and works out parents and names from the
 * path text alone. ChildrenOf compares Parent() with the directory asked for, so "/etc/." counts
 * as a child of "/etc".
 */
#include "manifest.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pelidor::test {

std::string ManifestEntry::Parent() const {
  if (path == "/") return "";
  size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ManifestEntry::Name() const {
  if (path == "/") return "/";
  return path.substr(path.rfind('/') + 1);
}

std::vector<ManifestEntry> ReadManifest(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read manifest " + path);
  std::vector<ManifestEntry> entries;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      // An empty field still counts, which keeps the later columns in place. With no further tab,
      // the rest of the line is the last field.
      size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (fields.size() != 7 || fields[1].size() != 1) throw std::runtime_error("bad manifest line: " + line);
    ManifestEntry e;
    e.path = fields[0];
    e.type = fields[1][0];
    // Octal: "100644" becomes 33188, a regular file with permissions 644.
    e.mode = static_cast<uint32_t>(std::stoul(fields[2], nullptr, 8));
    e.size = std::stoull(fields[3]);
    e.nlink = static_cast<uint32_t>(std::stoul(fields[4]));
    e.sha256 = fields[5];
    e.target = fields[6];
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<const ManifestEntry*> ChildrenOf(const std::vector<ManifestEntry>& manifest, const std::string& dir) {
  // Pointers into manifest, in its order: the vector must outlive them and not be changed
  // meanwhile.
  std::vector<const ManifestEntry*> children;
  for (const ManifestEntry& e : manifest)
    if (e.path != "/" && e.Parent() == dir) children.push_back(&e);
  return children;
}

}  // namespace pelidor::test
