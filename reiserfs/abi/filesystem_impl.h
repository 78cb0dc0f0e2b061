// The boundary's FileSystem, implemented over a Volume: handles, paths and
// the translation of Results into -1 / 0.
#pragma once

#include <memory>

#include "fs/volume.h"
#include "pelidor.h"

namespace pelidor {

// Takes ownership of `volume`; the result is ended by Release().
FileSystem* CreateFileSystem(std::unique_ptr<Volume> volume);

}  // namespace pelidor
