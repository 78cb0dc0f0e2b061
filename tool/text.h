// How names, modes and times are shown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "format/object.h"

namespace pelidor::tool {

// A name (or any text from the disk or a library) for a terminal: control
// characters (C1 ones too), backslash and the bytes of no valid UTF-8
// sequence as C escapes (\n, \t, \x1b, \xc2\x9b, \xff, \\), everything else
// as it stands, so it cannot draw on the terminal.
std::string TerminalSafe(std::string_view name);

// The length of the valid UTF-8 sequence at text[i]; 0 when none starts there.
size_t Utf8Length(std::string_view text, size_t i);

// A JSON string literal. Valid UTF-8 stands as it is; each byte of an
// invalid sequence becomes \udcXX (XX its value), so names that are not
// UTF-8 still round-trip (as Python's "surrogateescape" reads them).
std::string JsonString(std::string_view text);

// "drwxr-xr-x", as ls prints it (set-id and sticky bits included).
std::string ModeString(uint16_t mode);
// "d", "f", "l", "c", "b", "p", "s" (or "?").
const char* TypeLetter(uint16_t mode);
const char* TypeWord(uint16_t mode);

// "2024-06-01 12:30" in local time (TZ); "2024-06-01 12:30:05 +0000" with seconds.
std::string ShortTime(int64_t seconds);
std::string FullTime(int64_t seconds);

// "/a/b" + "c" -> "/a/b/c"; "/" + "c" -> "/c".
std::string JoinPath(const std::string& dir, std::string_view name);

}  // namespace pelidor::tool
