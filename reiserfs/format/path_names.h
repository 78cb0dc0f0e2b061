// Whether a name can be one component of a path: the rule that lookups,
// stored names, attribute names and salvage's placed names share. Names
// read from a disk are outside input, and so are names a caller asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace pelidor {

// The longest name one directory entry of a Linux file system holds.
inline constexpr size_t kMaxNameLength = 255;

// The first thing that keeps a name from being a path component.
enum class NameFault : uint8_t { None, Empty, Slash, Nul, TooLong };

inline NameFault PathComponentFault(std::string_view name) {
  if (name.empty()) return NameFault::Empty;
  if (name.find('/') != std::string_view::npos) return NameFault::Slash;
  if (name.find('\0') != std::string_view::npos) return NameFault::Nul;
  if (name.size() > kMaxNameLength) return NameFault::TooLong;
  return NameFault::None;
}

inline bool IsPathComponent(std::string_view name) { return PathComponentFault(name) == NameFault::None; }

// What a lookup of `name` in a directory answers before it searches:
// Invalid for a name that cannot be asked for (empty, or holding '/'),
// NotFound for one that no sound directory holds; nothing for a path
// component, which is searched for.
inline std::optional<Error> LookupRefusal(std::string_view name) {
  switch (PathComponentFault(name)) {
    case NameFault::None: return std::nullopt;
    case NameFault::Empty:
    case NameFault::Slash: return Error::Invalid;
    case NameFault::Nul:
    case NameFault::TooLong: return Error::NotFound;
  }
  return Error::Invalid;
}

}  // namespace pelidor
