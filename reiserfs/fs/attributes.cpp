/*
 * Serves extended attributes from the hidden directory tree that holds them. Locate walks down
 * from the root once and keeps either the key of the directory above all attribute directories or
 * the error that stopped it. Names and Value start from that key through DirectoryOf. Each step
 * down goes through SubdirectoryOf, where NotFound means plain absence and an entry leading to a
 * missing object becomes Corrupt.
 */
#include "fs/attributes.h"

#include <array>
#include <cstdio>

#include "core/byte_view.h"
#include "format/layout.h"
#include "format/path_names.h"
#include "fs/acl.h"
#include "fs/directory.h"
#include "fs/file_reader.h"
#include "fs/stat_reader.h"

namespace pelidor {
namespace {

constexpr std::string_view kXattrsName = "xattrs";
constexpr std::array<std::string_view, 3> kPrefixes = {"user.", "trusted.", "security."};

// Damage that leads nowhere is Corrupt; a missing object is damage too,
// since an entry named it.
Error AsDamage(Error error) { return error == Error::NotFound || error == Error::Loop ? Error::Corrupt : error; }

// The directory that entry `name` of directory `parent` names, checked as
// every directory is: it has stat data and names `parent` as its "..".
Result<ObjectKey> SubdirectoryOf(const Tree& tree, HashCode hash, const ObjectKey& parent, std::string_view name) {
  // Passed on unchanged: NotFound here says no such entry exists, which callers take as having no
  // attributes. Past this point the entry exists, so failures go through AsDamage.
  Result<FoundEntry> found = FindEntry(tree, hash, parent, name);
  if (!found) return found.error();
  Result<ObjectStat> stat = ReadStatData(tree, found->target);
  if (!stat) return AsDamage(stat.error());
  if (!stat->IsDirectory()) return Error::Corrupt;
  if (Status up = CheckParent(tree, hash, stat->key, parent); !up) return AsDamage(up.error());
  return stat->key;
}

}  // namespace

bool IsAttributeName(std::string_view name) {
  if (!IsPathComponent(name)) return false;
  if (IsAclName(name)) return true;
  // The size test is strict: "user.a" passes, a bare "user." does not.
  for (std::string_view prefix : kPrefixes)
    if (name.size() > prefix.size() && name.starts_with(prefix)) return true;
  return false;
}

std::string AttributeDirectoryName(const ObjectStat& object) {
  const uint32_t generation = object.v2 && !object.IsDevice() ? object.generation : object.key.dirId;
  // Two 32-bit numbers need at most 8 + 1 + 8 characters and a NUL, 18 bytes. Object id 0x1A2B
  // with generation 0x3C gives "1A2B.3C", without zero padding, since FindEntry compares names
  // exactly.
  std::array<char, 24> text{};
  std::snprintf(text.data(), text.size(), "%X.%X", object.key.objectId, generation);
  return text.data();
}

AttributeStore AttributeStore::Locate(const Tree& tree, const ObjectStat& root, HashCode hash) {
  // The kernel keeps no attributes on a 3.5 file system.
  if (!tree.super().format36) return AttributeStore(State::None);
  Result<ObjectKey> priv = SubdirectoryOf(tree, hash, root.key, kPrivateRootName);
  // Runs only if the first step succeeded, so `priv` holds the error of whichever step failed.
  if (priv) priv = SubdirectoryOf(tree, hash, *priv, kXattrsName);
  if (priv) return AttributeStore(State::Present, hash, *priv);
  if (priv.error() == Error::NotFound) return AttributeStore(State::None);
  return AttributeStore(State::Failed, hash, {}, priv.error());
}

Result<ObjectKey> AttributeStore::DirectoryOf(const Tree& tree, const ObjectStat& object) const {
  // The same answer as for an object without a directory: Names turns it into an empty list, Value
  // returns it.
  if (state_ == State::None) return Error::NotFound;
  if (state_ == State::Failed) return failure_;
  return SubdirectoryOf(tree, hash_, xattrs_, AttributeDirectoryName(object));
}

Result<std::vector<std::string>> AttributeStore::Names(const Tree& tree, const ObjectStat& object) const {
  std::vector<std::string> names;
  Result<ObjectKey> dir = DirectoryOf(tree, object);
  if (!dir) {
    if (dir.error() == Error::NotFound) return names;
    return dir.error();
  }
  // The visitor can only stop the scan, not fail it, so this flag carries the reason out.
  bool strange = false;
  Status scan = ScanDirectory(tree, *dir, 0, [&](const RawEntry& entry) {
    // These two would fail the name check below and make every directory look corrupt.
    if (entry.cookie == disk::kDotOffset || entry.cookie == disk::kDotDotOffset) return true;
    if (!IsAttributeName(entry.name)) {
      strange = true;
      return false;
    }
    names.emplace_back(entry.name);
    return true;
  });
  // Damage anywhere in the scan discards the names gathered so far.
  if (!scan) return scan.error();
  if (strange) return Error::Corrupt;
  return names;
}

Result<std::vector<uint8_t>> AttributeStore::Value(const Tree& tree, const ObjectStat& object,
                                                   std::string_view name) const {
  // Also keeps "." and ".." from naming the directories around.
  if (!IsAttributeName(name)) return Error::NotFound;
  Result<ObjectKey> dir = DirectoryOf(tree, object);
  if (!dir) return dir.error();
  Result<FoundEntry> found = FindEntry(tree, hash_, *dir, name);
  if (!found) return found.error();
  Result<ObjectStat> file = ReadStatData(tree, found->target);
  if (!file) return AsDamage(file.error());
  constexpr uint64_t kHeader = sizeof(disk::XattrHeader);
  // Checked before the size is used to allocate; the lower bound also ensures the header can be
  // read. A file of exactly kHeader bytes is an empty value.
  if (!file->IsRegular() || file->size < kHeader || file->size > kHeader + disk::kXattrMaxValue) return Error::Corrupt;
  std::vector<uint8_t> bytes(static_cast<size_t>(file->size));
  // A read stops short where damage begins; the read from there says what
  // it is (an unreadable block is a read error like any other).
  for (size_t done = 0; done < bytes.size();) {
    Result<size_t> got = ReadObjectBytes(tree, nullptr, file->key, file->size, done, bytes.data() + done, bytes.size() - done);
    if (!got) return got.error();
    // Without this, a read that makes no progress would loop forever.
    if (*got == 0) return Error::Corrupt;
    done += *got;
  }
  const ByteView view(bytes.data(), bytes.size());
  if (PELIDOR_FIELD(view, disk::XattrHeader, magic) != disk::kXattrMagic) return Error::Corrupt;
  if (IsAclName(name)) return AclToLinuxForm(*view.From(kHeader));
  bytes.erase(bytes.begin(), bytes.begin() + kHeader);
  return bytes;
}

}  // namespace pelidor
