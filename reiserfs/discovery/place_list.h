// The list of places in PELIDOR_DISKS.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelidor {

struct PlaceListSyntax {
  char separator;  // between places
  char escape;     // escape+separator: the separator inside a place; escape+escape: the escape itself
};

// Splits `text` into places. An escape before any other character, or at the
// end, stands for itself. Empty places are dropped, so "" names nothing.
std::vector<std::string> ParsePlaceList(std::string_view text, PlaceListSyntax syntax);

}  // namespace pelidor
