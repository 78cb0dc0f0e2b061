/*
 * Builds and parses "place#N" names, so that a name given out for a partition numbered 1 to
 * kMaxPartitionNumber splits back into the same place and number.
 */
#include "discovery/partition_name.h"

namespace pelidor {
namespace {

// Far above any table's count (GPT arrays are capped well below it).
constexpr uint32_t kMaxPartitionNumber = 1u << 20;

}  // namespace

std::string PartitionName(std::string_view place, uint32_t number) {
  std::string name(place);
  if (number != 0) {
    name += '#';
    name += std::to_string(number);
  }
  return name;
}

std::optional<SplitName> SplitPartitionName(std::string_view name) {
  size_t hash = name.rfind('#');
  if (hash == std::string_view::npos || hash == 0) return std::nullopt;
  std::string_view digits = name.substr(hash + 1);
  // Seven digits are enough for the limit of 1048576, and they keep the sum below at 9999999 or
  // less, well inside 32 bits.
  if (digits.empty() || digits.size() > 7 || digits[0] == '0') return std::nullopt;
  uint32_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  if (number > kMaxPartitionNumber) return std::nullopt;
  return SplitName{std::string(name.substr(0, hash)), number};
}

}  // namespace pelidor
