// The three name hashes a directory may be ordered by, and the entry offset
// base they give. Bytes are taken as signed, as the writers did.
#pragma once

#include <cstdint>
#include <string_view>

namespace pelidor {

// The super block's name for the hash its directories are ordered by.
enum class HashCode : uint32_t { Unknown = 0, Tea = 1, Rupasov = 2, R5 = 3 };

uint32_t R5Hash(std::string_view name);
uint32_t TeaHash(std::string_view name);
uint32_t RupasovHash(std::string_view name);

inline constexpr uint32_t kHashMask = 0x7FFFFF80u;
inline constexpr uint32_t kGenerationMask = 0x7Fu;

// The offset of generation 0 of `name` under `hash` (never 0: an empty
// masked hash becomes 128). Only for a known hash code.
uint32_t EntryOffsetBase(HashCode hash, std::string_view name);

// The cookies a lookup of `name` (not "." or "..") compares in a directory
// ordered by `hash`: every generation of its offset base, or with the hash
// unknown every cookie past the first two, which are "." and ".."'s by
// place (a damaged name there is no other name's).
struct NameCookies {
  uint32_t first = 0;
  uint32_t last = UINT32_MAX;
  bool Holds(uint32_t cookie) const { return cookie >= first && cookie <= last; }
};
inline NameCookies CookiesOf(HashCode hash, std::string_view name) {
  if (hash == HashCode::Unknown) return {3, UINT32_MAX};
  const uint32_t base = EntryOffsetBase(hash, name);
  return {base, base | kGenerationMask};
}

}  // namespace pelidor
