/*
 * Turns names, modes and times read from a disk into text for people and for JSON. TerminalSafe
 * and JsonString both step through their input with Utf8Length, which tells them whether a whole
 * sequence can be copied or a single byte must be escaped. ModeString builds on TypeLetter, and
 * both time formats go through StrfTime. The functions keep no state of their own, so they can be
 * called in any order.
 */
#include "text.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace pelidor::tool {
namespace {

std::string Hex2(unsigned value) {
  char buffer[3];
  std::snprintf(buffer, sizeof buffer, "%02x", value & 0xFF);
  return buffer;
}

std::string StrfTime(int64_t seconds, const char* format) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
#if defined(_WIN32)
  // The Windows function takes the result first and the source second, the reverse of localtime_r.
  localtime_s(&parts, &t);
#else
  localtime_r(&t, &parts);
#endif
  char buffer[64];
  // strftime returns 0 when the text does not fit the buffer, which gives an empty string here.
  const size_t n = std::strftime(buffer, sizeof buffer, format, &parts);
  return std::string(buffer, n);
}

}  // namespace

size_t Utf8Length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  size_t length;
  // The smallest code point that needs this length. It rejects overlong forms: C0 80 decodes to 0,
  // which is below 0x80.
  uint32_t min;
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) length = 2, min = 0x80;
  else if ((b & 0xF0) == 0xE0) length = 3, min = 0x800;
  else if ((b & 0xF8) == 0xF0) length = 4, min = 0x10000;
  else return 0;
  // Checked before the loop reads on, so a sequence cut off by the end of the text is not read
  // past it.
  if (i + length > text.size()) return 0;
  // Keeps the payload bits of the lead byte. For E2 82 AC the length is 3 and the mask 0x0F, so
  // the code grows from 0x2 to 0x82 to 0x20AC.
  uint32_t code = b & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i + k) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}


std::string TerminalSafe(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const char c = name[i];
    const auto u = static_cast<unsigned char>(c);
    const size_t length = Utf8Length(name, i);
    // A byte of no valid UTF-8 sequence, and the C1 controls (U+0080 to
    // U+009F), which some terminals take as escape sequences.
    const bool c1 = length == 2 && u == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0;
    if (length == 0 || c1) {
      // An invalid byte has length 0 but still has to be consumed, hence the minimum of 1; a C1
      // control has both its bytes escaped.
      for (size_t k = 0; k < std::max<size_t>(length, 1); ++k) out += "\\x" + Hex2(static_cast<unsigned char>(name[i + k]));
      i += std::max<size_t>(length, 1);
      continue;
    }
    if (length > 1) {
      out.append(name.substr(i, length));
      i += length;
      continue;
    }
    // Doubled so that a name holding the four characters \x1b cannot be mistaken for an escaped
    // control byte.
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (u < 0x20 || u == 0x7F) out += "\\x" + Hex2(u);
    else out += c;
    ++i;
  }
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8Length(text, i);
    const auto u = static_cast<unsigned char>(text[i]);
    if (length == 0) {
      out += "\\udc" + Hex2(u);
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(text.substr(i, length));
    } else if (u == '"' || u == '\\') {
      out += '\\';
      out += static_cast<char>(u);
    } else if (u == '\n') {
      out += "\\n";
    } else if (u < 0x20 || u == 0x7F) {
      out += "\\u00" + Hex2(u);
    } else {
      out += static_cast<char>(u);
    }
    i += length;
  }
  return out + "\"";
}

const char* TypeLetter(uint16_t mode) {
  switch (mode & kModeTypeMask) {
    case kModeDirectory: return "d";
    case kModeRegular: return "f";
    case kModeSymlink: return "l";
    case kModeCharDevice: return "c";
    case kModeBlockDevice: return "b";
    case kModeFifo: return "p";
    case kModeSocket: return "s";
    default: return "?";
  }
}

const char* TypeWord(uint16_t mode) {
  switch (mode & kModeTypeMask) {
    case kModeDirectory: return "directory";
    case kModeRegular: return "regular file";
    case kModeSymlink: return "symbolic link";
    case kModeCharDevice: return "character device";
    case kModeBlockDevice: return "block device";
    case kModeFifo: return "fifo";
    case kModeSocket: return "socket";
    default: return "unknown type";
  }
}

std::string ModeString(uint16_t mode) {
  std::string s(10, '-');
  const char type = *TypeLetter(mode);
  s[0] = type == 'f' ? '-' : type;
  const char* rwx = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i)
    if (mode & (0400 >> i)) s[1 + i] = rwx[i];
  // Must run after the loop above, because it looks at the execute bit already written: 04755
  // gives "-rwsr-xr-x", while 04644 gives "-rwSr--r--".
  const auto special = [&](int pos, uint16_t bit, char set, char unset) {
    if (mode & bit) s[pos] = s[pos] == 'x' ? set : unset;
  };
  special(3, 04000, 's', 'S');
  special(6, 02000, 's', 'S');
  special(9, 01000, 't', 'T');
  return s;
}

std::string ShortTime(int64_t seconds) { return StrfTime(seconds, "%Y-%m-%d %H:%M"); }
std::string FullTime(int64_t seconds) { return StrfTime(seconds, "%Y-%m-%d %H:%M:%S %z"); }


std::string JoinPath(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path.append(name);
  return path;
}

}  // namespace pelidor::tool
