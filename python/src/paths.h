// Paths as Python gives them (str, bytes, os.PathLike) and as the disk holds
// them (bytes), and the walk from the root that os's calls do: every
// component looked up, symbolic links followed.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "fs/volume.h"

namespace pelidor::python {

// os.fspath(path) as bytes: str encoded with the file-system encoding and
// surrogateescape, as os encodes it. TypeError for anything else.
std::string PathBytes(const pybind11::object& path);

// True when `path` (after os.fspath) is bytes: names then come back as bytes.
bool WantsBytes(const pybind11::object& path);

// `bytes` as the caller's kind: bytes, or str decoded as os decodes names.
pybind11::object AsCallerKind(std::string_view bytes, bool asBytes);

struct Resolved {
  Result<ObjectStat> stat = Error::NotFound;
  bool tooManyLinks = false;  // more than 40 symbolic links on the way (ELOOP)
};

// The object at '/'-separated `path` inside `volume` (relative paths start at
// the root too), following symbolic links on the way and, with
// `followLast`, the one the path ends in. Runs without the GIL.
Resolved Resolve(const Volume& volume, const ObjectStat& root, std::string_view path, bool followLast);

}  // namespace pelidor::python
