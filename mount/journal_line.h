// The one line pelidor-mount prints about the journal replay.
#pragma once

#include <optional>
#include <string>

#include "fs/volume.h"

namespace pelidor::mount {

// "journal: N transactions replayed in memory", with where and why the
// chain ended when that was not its normal end; nothing when nothing was
// replayed and the chain ended normally.
std::optional<std::string> JournalLine(const ReplayReport& replay);

}  // namespace pelidor::mount
