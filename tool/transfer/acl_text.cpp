/*
 * Decodes a binary ACL into comma-separated text, assembling its fields byte by byte so the host's
 * byte order plays no part. One malformed entry discards the whole result.
 */
#include "transfer/acl_text.h"

namespace pelidor::tool {
namespace {

uint32_t Le(const std::vector<uint8_t>& b, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= uint32_t{b[at + i]} << (8 * i);
  return v;
}

}  // namespace

std::optional<std::string> AclText(const std::vector<uint8_t>& xattr) {
  // A bare 4-byte header passes and yields an empty text, not nullopt.
  if (xattr.size() < 4 || (xattr.size() - 4) % 8 != 0 || Le(xattr, 0, 4) != 2) return std::nullopt;
  std::string text;
  for (size_t at = 4; at < xattr.size(); at += 8) {
    // Bytes 02 00 06 00 dc 05 00 00 give tag 2, perm 6 and id 1500, so the entry becomes
    // user:1500:rw-.
    const uint32_t tag = Le(xattr, at, 2), perm = Le(xattr, at + 2, 2), id = Le(xattr, at + 4, 4);
    std::string entry;
    switch (tag) {
      case 0x01: entry = "user::"; break;
      case 0x02: entry = "user:" + std::to_string(id) + ":"; break;
      case 0x04: entry = "group::"; break;
      case 0x08: entry = "group:" + std::to_string(id) + ":"; break;
      case 0x10: entry = "mask::"; break;
      case 0x20: entry = "other::"; break;
      default: return std::nullopt;
    }
    if (perm > 7) return std::nullopt;
    entry += (perm & 4) ? 'r' : '-';
    entry += (perm & 2) ? 'w' : '-';
    entry += (perm & 1) ? 'x' : '-';
    text += (text.empty() ? "" : ",") + entry;
  }
  return text;
}

}  // namespace pelidor::tool
