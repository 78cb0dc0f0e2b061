/*
 * Rewrites a stored ACL, whose entries take 4 or 8 bytes, as a list in which each entry takes 8. A
 * single pass walks the entries, with the previous tag and id as its only memory of order, and
 * appends each one as soon as it passes the checks. Rules about the whole list are settled after
 * the loop, and any failure discards the partial output.
 */
#include "fs/acl.h"

#include "format/layout.h"

namespace pelidor {
namespace {

enum Tag : uint16_t {
  kUserObj = 0x01,
  kUser = 0x02,
  kGroupObj = 0x04,
  kGroup = 0x08,
  kMask = 0x10,
  kOther = 0x20,
};
constexpr uint32_t kLinuxAclVersion = 2;
constexpr uint32_t kUndefinedId = 0xFFFFFFFF;
constexpr uint16_t kPermissionBits = 07;

bool HasId(uint16_t tag) { return tag == kUser || tag == kGroup; }

// Whether `tag` may come after `last` (0 at the start) in canonical order:
// owner, named users, owning group, named groups, mask, other, each of the
// four without an id exactly once (the mask at most once). Named entries
// repeat; their ids are checked apart.
bool Follows(uint16_t tag, uint16_t last) {
  // For the shortest valid list, 0x01, 0x04, 0x20, `last` runs 0, 0x01, 0x04. A list that starts
  // with 0x04 fails because `last` is still 0.
  switch (tag) {
    case kUserObj:
      return last == 0;
    case kUser:
    case kGroupObj:
      return last == kUserObj || last == kUser;
    case kGroup:
    case kMask:
      return last == kGroupObj || last == kGroup;
    case kOther:
      return last == kGroupObj || last == kGroup || last == kMask;
    default:
      return false;  // an unknown tag
  }
}

void Append16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void Append32(std::vector<uint8_t>& out, uint32_t value) {
  Append16(out, static_cast<uint16_t>(value));
  Append16(out, static_cast<uint16_t>(value >> 16));
}

}  // namespace

Result<std::vector<uint8_t>> AclToLinuxForm(ByteView stored) {
  if (!stored.Contains(0, sizeof(disk::StoredAclHeader))) return Error::Corrupt;
  if (PELIDOR_FIELD(stored, disk::StoredAclHeader, version) != disk::kStoredAclVersion) return Error::Corrupt;
  std::vector<uint8_t> out;
  // An upper bound: a 4-byte entry doubles to 8, and an 8-byte entry stays at 8.
  out.reserve(4 + stored.size() * 2);
  Append32(out, kLinuxAclVersion);
  uint16_t lastTag = 0;
  uint32_t lastId = 0;
  bool named = false, mask = false;
  size_t at = sizeof(disk::StoredAclHeader);
  while (at < stored.size()) {
    const ByteView rest = *stored.From(at);
    // One to three leftover bytes cannot form an entry and are refused here.
    if (!rest.Contains(0, sizeof(disk::StoredAclShortEntry))) return Error::Corrupt;
    const uint16_t tag = PELIDOR_FIELD(rest, disk::StoredAclShortEntry, tag);
    const uint16_t permissions = PELIDOR_FIELD(rest, disk::StoredAclShortEntry, permissions);
    if (!Follows(tag, lastTag) || (permissions & ~kPermissionBits) != 0) return Error::Corrupt;
    uint32_t id = kUndefinedId;
    if (HasId(tag)) {
      if (!rest.Contains(0, sizeof(disk::StoredAclEntry))) return Error::Corrupt;
      id = PELIDOR_FIELD(rest, disk::StoredAclEntry, id);
      // Ids must strictly grow within a run of one tag, which also refuses duplicates. The first
      // named group is not compared with the last named user.
      if (tag == lastTag && id <= lastId) return Error::Corrupt;
      named = true;
      at += sizeof(disk::StoredAclEntry);
    } else {
      at += sizeof(disk::StoredAclShortEntry);
    }
    mask = mask || tag == kMask;
    lastTag = tag;
    lastId = id;
    Append16(out, tag);
    Append16(out, permissions);
    Append32(out, id);
  }
  // Ending on the other entry proves that the owner and owning group were present, since Follows
  // allows no path around them. It also refuses an empty list.
  if (lastTag != kOther || (named && !mask)) return Error::Corrupt;
  return out;
}

}  // namespace pelidor
