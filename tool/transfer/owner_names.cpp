/*
 * Builds maps from numeric ids to names out of the volume's own /etc/passwd and /etc/group, not
 * those of the running system. Both are parsed once in the constructor. A missing or unreadable
 * file gives an empty map, and Find then returns an empty name.
 */
#include "transfer/owner_names.h"

#include <charconv>
#include <vector>

namespace pelidor::tool {
namespace {

constexpr uint64_t kMaxFile = 16u << 20;

std::string ReadSmallFile(const Volume& volume, const char* path) {
  auto file = volume.Lookup(path);
  if (!file || !file->IsRegular() || file->size > kMaxFile) return "";
  std::string text(static_cast<size_t>(file->size), '\0');
  auto n = volume.ReadFile(*file, 0, text.data(), text.size());
  if (!n) return "";
  text.resize(*n);
  return text;
}

}  // namespace

OwnerNames::OwnerNames(const Volume& volume)
    : users_(Parse(ReadSmallFile(volume, "/etc/passwd"))), groups_(Parse(ReadSmallFile(volume, "/etc/group"))) {}

std::unordered_map<uint32_t, std::string> OwnerNames::Parse(std::string_view text) {
  std::unordered_map<uint32_t, std::string> names;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::vector<std::string_view> fields;
    // Stops after three fields: root:x:0:0:root yields root, x and 0.
    for (size_t at = 0; fields.size() < 3;) {
      const size_t colon = line.find(':', at);
      fields.push_back(line.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at));
      if (colon == std::string_view::npos) break;
      at = colon + 1;
    }
    if (fields.size() < 3 || fields[0].empty() || fields[0][0] == '#' || fields[0][0] == '+' || fields[0][0] == '-')
      continue;
    uint32_t id = 0;
    const auto [ptr, error] = std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), id);
    // The whole field must be a number that fits 32 bits, so 12a is passed over.
    if (error != std::errc() || ptr != fields[2].data() + fields[2].size()) continue;
    // The first line for an id wins, as emplace does not replace.
    names.emplace(id, std::string(fields[0]));
  }
  return names;
}

const std::string& OwnerNames::Find(const std::unordered_map<uint32_t, std::string>& map, uint32_t id) {
  // Static, so the returned reference outlives the call.
  static const std::string none;
  auto it = map.find(id);
  return it == map.end() ? none : it->second;
}

}  // namespace pelidor::tool
