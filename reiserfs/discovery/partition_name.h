// How partitions are named: a place (image file or device path) names the
// partition it is; "place#N" names partition N of the place's table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelidor {

// `place` for number 0, else "place#number".
std::string PartitionName(std::string_view place, uint32_t number);

struct SplitName {
  std::string place;
  uint32_t number = 0;
};

// Splits "place#N" at its last '#'. Nothing when there is no '#', the place
// is empty, or N is not a partition number (decimal, 1 or more, no sign or
// leading zero).
std::optional<SplitName> SplitPartitionName(std::string_view name);

}  // namespace pelidor
