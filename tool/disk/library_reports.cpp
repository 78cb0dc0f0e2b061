/*
 * Passes on the library's mark for an unreadable entry and gathers an object's attributes, turning
 * failures into lines of text.
 */
#include "disk/library_reports.h"

#include "messages.h"

namespace pelidor::tool {

bool Unreadable(const ListedEntry& entry) { return entry.unreadable; }

AttributeSet Attributes(const Volume& volume, const ObjectStat& object) {
  AttributeSet set;
  if (!volume.HoldsAttributes()) return set;
  Result<std::vector<std::string>> names = volume.AttributeNames(object);
  if (!names) {
    set.problems.push_back(AttributesProblem(names.error()));
    return set;
  }
  for (std::string& name : *names) {
    // Reading needs the name, so it is moved into the set only afterwards; a failure leaves it for
    // the message.
    Result<std::vector<uint8_t>> value = volume.ReadAttribute(object, name);
    if (value) {
      set.values.push_back({std::move(name), std::move(*value)});
    } else {
      set.problems.push_back(AttributeProblem(name, DiskErrorText(value.error())));
    }
  }
  return set;
}

}  // namespace pelidor::tool
