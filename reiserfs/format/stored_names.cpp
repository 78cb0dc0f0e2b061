#include "format/stored_names.h"

#include <cstdio>
#include <unordered_set>

#include "format/path_names.h"

namespace pelidor {
namespace {

// Refused and escaped: a name that holds nothing, '/' or NUL. A long name
// is kept, since escaping would not shorten it.
bool Unstorable(std::string_view name) {
  const NameFault fault = PathComponentFault(name);
  return fault != NameFault::None && fault != NameFault::TooLong;
}

bool IsDot(std::string_view name) { return name == "." || name == ".."; }

std::string Escaped(std::string_view name) {
  if (name.empty()) return "%00";
  std::string out;
  for (const char c : name) {
    if (IsDot(name) || c == '/' || c == '\0') {
      char text[4];
      std::snprintf(text, sizeof text, "%%%02X", static_cast<unsigned char>(c));
      out += text;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> StoredNames(const std::vector<std::string_view>& names) {
  std::vector<std::string> stored(names.size());
  std::vector<bool> refused(names.size());
  // Every name kept as it is, first: an escaped name never takes one of
  // them, wherever it stands in the listing.
  std::unordered_set<std::string_view> taken;
  bool dot = false, dotdot = false;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    bool bad = Unstorable(name);
    if (IsDot(name)) {
      bool& had = name == "." ? dot : dotdot;
      bad = i >= 2 || had;
      had = true;
    }
    refused[i] = bad || !taken.insert(name).second;
    if (!refused[i]) stored[i] = name;
  }
  std::unordered_set<std::string> made;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!refused[i]) continue;
    const std::string base = Escaped(names[i]);
    std::string name = base;
    for (size_t n = 2; taken.count(name) != 0 || made.count(name) != 0; ++n) name = base + "~" + std::to_string(n);
    stored[i] = *made.insert(name).first;
  }
  return stored;
}

bool MayBeRenamed(std::string_view name, uint32_t cookie, HashCode hash) {
  // "." and ".." stand at offsets 1 and 2 of every directory.
  if (name == ".") return cookie != 1;
  if (name == "..") return cookie != 2;
  if (Unstorable(name)) return true;
  if (hash == HashCode::Unknown || (cookie & kGenerationMask) != 0) return true;
  return EntryOffsetBase(hash, name) != cookie;
}

}  // namespace pelidor
