// Standard output carries data only; these write it whole.
#pragma once

#include <cstddef>
#include <string_view>

namespace pelidor::tool {

// Writes all of `data` to `fd`, retrying short writes and EINTR (but for
// an interrupt: transfer/interrupt.h); 0 or the errno.
int WriteAll(int fd, const void* data, size_t length);
// To standard output; false (after one message) when it is closed or full.
bool Out(std::string_view text);

bool IsTerminal(int fd);
// The width of the terminal `fd` is, in columns: what the terminal says, or
// else COLUMNS; 0 when neither tells.
size_t TerminalColumns(int fd);
// Standard output in binary mode (Windows; nothing elsewhere).
void BinaryStdout();

}  // namespace pelidor::tool
