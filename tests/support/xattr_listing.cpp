/*
 * Reads a tab-separated attribute listing into a map from path to attributes, stopping with an
 * exception at the first malformed line.
 */
#include "xattr_listing.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pelidor::test {

std::map<std::string, std::vector<ListedAttribute>> ReadXattrListing(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read attribute listing " + path);
  std::map<std::string, std::vector<ListedAttribute>> listing;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string file, length;
    ListedAttribute attribute;
    // The last field takes the rest of the line and must have 64 characters, the length of a
    // SHA-256 in hex.
    if (!std::getline(fields, file, '\t') || !std::getline(fields, attribute.name, '\t') ||
        !std::getline(fields, length, '\t') || !std::getline(fields, attribute.sha256) || attribute.sha256.size() != 64)
      throw std::runtime_error("bad attribute listing line: " + line);
    attribute.length = std::stoull(length);
    // Attributes keep their line order within a path, which matters because vectors compare
    // element by element.
    listing[file].push_back(std::move(attribute));
  }
  return listing;
}

}  // namespace pelidor::test
