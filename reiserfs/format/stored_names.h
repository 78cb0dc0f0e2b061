// The names a directory's entries are carried off under (copied, archived,
// mounted). Names come from the disk: a damaged or crafted one may be no
// name a file system can hold, or repeat one already taken, and its object
// must still come off without it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/cxx_api.h"
#include "format/hash.h"

namespace pelidor {

// For the names of one directory's entries, in listing order ("." and ".."
// first, as Volume::ListDirectory gives them), the name each is stored
// under. A name stays byte for byte ('%' included) unless it is refused:
// empty, "." or ".." other than as the first two entries, holding '/' or
// NUL, or repeating a name before it. A refused name takes "%XX" (hex) for
// each offending byte: every byte of "." and "..", each '/' and NUL
// elsewhere ("../zz" -> "..%2Fzz"), "%00" for an empty name; then, while
// that is taken by any other entry of the directory, "~2", "~3", ... is
// appended. So the stored names of a directory are all different, and none
// is empty, holds '/' or NUL, or is "." or ".." but the directory's own.
PELIDOR_CXX_API std::vector<std::string> StoredNames(const std::vector<std::string_view>& names);

// Whether the entry `name` at offset `cookie` of a directory ordered by
// `hash` can take part in a renaming: refused itself, or possibly repeating
// another name (its hash is not its offset's, or it shares its hash with
// another entry). False for every entry of a directory is proof that
// StoredNames changes none of its names, so a reader that sees a listing
// in pieces needs the whole one only for a directory where this is true.
PELIDOR_CXX_API bool MayBeRenamed(std::string_view name, uint32_t cookie, HashCode hash);

}  // namespace pelidor
