/*
 * Splits the list in one pass, gathering each place in a buffer that is stored at a separator or
 * at the end.
 */
#include "discovery/place_list.h"

namespace pelidor {

std::vector<std::string> ParsePlaceList(std::string_view text, PlaceListSyntax syntax) {
  std::vector<std::string> places;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // With ':' and '\', the text "a\:b:c" gives "a:b" and "c".
    if (c == syntax.escape && i + 1 < text.size() && (text[i + 1] == syntax.separator || text[i + 1] == syntax.escape)) {
      current += text[++i];
    } else if (c == syntax.separator) {
      if (!current.empty()) places.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before reuse.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) places.push_back(std::move(current));
  return places;
}

}  // namespace pelidor
