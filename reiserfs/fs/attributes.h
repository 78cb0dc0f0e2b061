// Extended attributes where the kernel keeps them: in the hidden
// /.reiserfs_priv/xattrs, one directory per object that has any (named
// OBJECTID.GENERATION in upper-case hex), one file per attribute in it
// (named by the attribute's full name: an 8-byte header, then the value).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "format/hash.h"
#include "format/object.h"
#include "tree/tree.h"

namespace pelidor {

// The kernel's private directory in the root, which holds the attributes: on
// every disk Linux has mounted, never listed and not reachable by path.
inline constexpr std::string_view kPrivateRootName = ".reiserfs_priv";

// Whether entry `name` of directory `dir` is the private directory.
inline bool IsPrivateRoot(const ObjectKey& dir, std::string_view name) {
  return dir == kRootKey && name == kPrivateRootName;
}

class AttributeStore {
 public:
  // A store without attributes.
  AttributeStore() : AttributeStore(State::None) {}

  // Finds the xattrs directory of the tree whose root is `root`. A 3.5
  // super block, or no .reiserfs_priv or xattrs, gives a store without
  // attributes. Damage on the way (a missing stat data, a directory that
  // does not name its parent as "..": a loop) or an I/O failure is kept and
  // reported by every later call instead of refusing the open. Names are
  // searched by `hash`, the one every lookup goes by (NameHash).
  static AttributeStore Locate(const Tree& tree, const ObjectStat& root, HashCode hash);

  // The names of `object`'s attributes, in on-disk order; empty when it has
  // none. Corrupt when its directory is damaged or holds a name the kernel
  // could not have written.
  Result<std::vector<std::string>> Names(const Tree& tree, const ObjectStat& object) const;

  // One attribute's value; ACLs in the Linux xattr form. NotFound when there
  // is no such attribute; Corrupt when its file is damaged (header magic,
  // cut short, a stored ACL that does not decode).
  Result<std::vector<uint8_t>> Value(const Tree& tree, const ObjectStat& object, std::string_view name) const;

  // No xattrs directory (nothing damaged on the way to where it would be).
  bool empty() const { return state_ == State::None; }

 private:
  enum class State : uint8_t { None, Present, Failed };
  explicit AttributeStore(State state, HashCode hash = HashCode::Unknown, ObjectKey xattrs = {},
                          Error failure = Error::Corrupt)
      : state_(state), hash_(hash), xattrs_(xattrs), failure_(failure) {}

  // The object's attribute directory (one lookup when it has none).
  Result<ObjectKey> DirectoryOf(const Tree& tree, const ObjectStat& object) const;

  State state_;
  HashCode hash_;
  ObjectKey xattrs_;
  Error failure_;
};

// Whether the kernel could have written `name`: a known namespace prefix
// and something after it (the two ACL names exactly), no NUL or '/', at
// most 255 bytes.
bool IsAttributeName(std::string_view name);

// The attribute directory's name for `object`: its object id, and the
// generation the kernel reads back (the stat data's for 3.6 objects other
// than devices; for devices and 3.5 stat data, the key's directory id).
std::string AttributeDirectoryName(const ObjectStat& object);

}  // namespace pelidor
