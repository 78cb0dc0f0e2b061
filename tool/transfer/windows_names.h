// Names from the disk as Windows can hold them. A name Windows cannot take
// as it stands is stored in a reversible escaped form: the escape is '%'
// and "%XX" stands for the byte XX (hex) of the name on disk, so decoding
// every "%XX" gives the original bytes back. Escaped are: '%' itself, the
// characters <>:"\|?* and control characters, a trailing dot or space, the
// first letter of a reserved device name (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, with or without an extension), and each byte that is not part of
// valid UTF-8; an empty name is "%00", "." and ".." are "%2E" and "%2E%2E"
// (names only a damaged disk holds, as the walk stores them too). A name that differs from one already in the folder only in
// case gets its first characters escaped too, as many as it takes.
#pragma once

#include <string>
#include <string_view>

namespace pelidor::tool {

// The stored name (still UTF-8, now valid); `extra` more leading characters
// escaped (for case collisions).
std::string WindowsName(std::string_view diskName, size_t extra = 0);

// Valid UTF-8 as UTF-16.
std::u16string Utf16(std::string_view utf8);

}  // namespace pelidor::tool
