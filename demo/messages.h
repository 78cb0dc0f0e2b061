// What pelidor-demo prints when one of its steps fails, in one place. The
// lines are fixed: the tests and the people who read them match them.
#pragma once

namespace pelidor {

inline constexpr char kCannotOpenPartition[] = "ERROR, unable to open partition %s\n";
inline constexpr char kCannotOpenFile[] = "ERROR, unable to open file \"%s\"";
inline constexpr char kCannotCopy[] = "ERROR, unable to copy %s to %s\n";

}  // namespace pelidor
