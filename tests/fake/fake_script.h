// What the fake library pretends to find, read from the file named by
// PELIDOR_FAKE_SCRIPT. One record per line (see codec.h); '#' starts a
// comment line.
//
//   partition name=N          FS_Autodetect reports N (in script order)
//   refuse name=N             FS_CreateInstance(N) fails; any other name opens
//   dir path=P [diropen=fail] [dots=no]
//                             a directory; "." and ".." come first in its
//                             listing unless dots=no; path=/ sets the root's
//                             options
//   file path=P [data=B | pattern=N | zeros=N] [size=N] [mode=N] [chunk=N]
//        [openfail=N|always] [extract=fail] [extractafter=N]
//                             a file with the bytes B, N pattern bytes or N
//                             zeros; its entry shows size (default: the real
//                             length) and mode (default 0100644); a read
//                             delivers at most chunk bytes; the first N
//                             openings fail; extraction delivers N bytes and
//                             then fails
//   entry path=P mode=N [size=N]
//                             an entry with nothing behind it (devices, ...)
//   link path=P to=T [mode=N] an entry for the object at T (a directory that
//                             contains itself, ...)
//
// Each dir, file, entry and link line appends an entry to the listing of its
// parent, in script order.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pelidor::fake {

struct ScriptEntry {
  std::string name;
  uint16_t mode = 0;
  uint64_t size = 0;
  int node = -1;  // -1: nothing can be opened under this name
};

enum class ContentKind { Bytes, Pattern, Zeros };

struct ScriptNode {
  bool isDirectory = false;
  // A directory.
  std::vector<ScriptEntry> entries;
  bool dots = true;
  bool openFails = false;
  bool endsDamaged = false;  // DirNext's end marker says the listing ended on damage
  // A file.
  ContentKind content = ContentKind::Bytes;
  std::string bytes;
  uint64_t length = 0;
  uint32_t chunk = 0;        // 0: no cap beyond the request
  int64_t openFailures = 0;  // -1: every opening fails
  bool extractFails = false;
  uint64_t extractAfter = 0;
};

struct Script {
  std::vector<std::string> partitions;
  std::set<std::string> refused;
  std::vector<ScriptNode> nodes;  // [0] is the root

  // The node that `path` names ("" and "/" the root), or -1. Strict: every
  // component must exist and be non-empty, so a badly built path fails.
  int Resolve(std::string_view path) const;
  // The listing of a directory node, "." and ".." included.
  std::vector<ScriptEntry> Listing(int node) const;
};

// The script, or nullopt with `error` saying which line is wrong.
std::optional<Script> ParseScript(std::string_view text, std::string& error);

// Fills `out` with `count` bytes of the file node from `offset` on.
void ReadContent(const ScriptNode& node, uint64_t offset, uint64_t count, unsigned char* out);

}  // namespace pelidor::fake
