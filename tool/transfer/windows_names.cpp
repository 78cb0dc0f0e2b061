/*
 * Walks a disk name one UTF-8 character at a time and either copies the character or escapes each
 * of its bytes. WindowsName asks Reserved once, before the loop, whether the first character must
 * be escaped, and sends every escaped byte through Escape. Utf16 is a separate step that decodes
 * without validating, so it relies on valid input such as WindowsName returns.
 */
#include "transfer/windows_names.h"

#include <cstdint>
#include <cstdio>

#include "text.h"

namespace pelidor::tool {
namespace {

void Escape(std::string& out, unsigned char byte) {
  // Exactly '%', two hex digits and the NUL; the unsigned parameter keeps bytes from 0x80 up at
  // two digits.
  char text[4];
  std::snprintf(text, sizeof text, "%%%02X", byte);
  out += text;
}

// Compares only the part before the first dot, folding ASCII letters alone: "con.tar.gz" is
// reserved, "COM0" and "COM10" are not.
bool Reserved(std::string_view name) {
  const std::string_view base = name.substr(0, name.find('.'));
  std::string upper;
  for (const char c : base) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  // Windows also ignores trailing spaces before the extension ("CON .txt").
  while (!upper.empty() && upper.back() == ' ') upper.pop_back();
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.rfind("COM", 0) == 0 || upper.rfind("LPT", 0) == 0) && upper[3] >= '1' &&
         upper[3] <= '9';
}

}  // namespace

std::string WindowsName(std::string_view name, size_t extra) {
  std::string out;
  // As the walk stores them (format/stored_names.h): no name is left empty, "." or "..".
  if (name.empty()) return "%00";
  if (name == "." || name == "..") {
    for (const char c : name) Escape(out, static_cast<unsigned char>(c));
    return out;
  }
  const bool reserved = Reserved(name);
  size_t characters = 0;
  for (size_t i = 0; i < name.size();) {
    const size_t length = Utf8Length(name, i);
    const auto b = static_cast<unsigned char>(name[i]);
    // A length of 0 marks an invalid byte, which still advances by one.
    const bool last = i + std::max<size_t>(length, 1) == name.size();
    // `extra` counts characters, not bytes. Escaping the first character is enough to break a
    // device name: "con.txt" becomes "%63on.txt".
    const bool escape = length == 0 || characters < extra || (characters == 0 && reserved) ||
                        (length == 1 && (b < 0x20 || b == 0x7F || std::string_view("%<>:\"\\|?*/").find(static_cast<char>(b)) != std::string_view::npos)) ||
                        (last && (b == '.' || b == ' '));
    const size_t span = std::max<size_t>(length, 1);
    if (escape) {
      for (size_t k = 0; k < span; ++k) Escape(out, static_cast<unsigned char>(name[i + k]));
    } else {
      out.append(name.substr(i, span));
    }
    i += span;
    ++characters;
  }
  return out;
}

std::u16string Utf16(std::string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    uint32_t code;
    size_t length;
    if (b < 0x80) code = b, length = 1;
    else if ((b & 0xE0) == 0xC0) code = b & 0x1F, length = 2;
    else if ((b & 0xF0) == 0xE0) code = b & 0x0F, length = 3;
    else code = b & 0x07, length = 4;
    for (size_t k = 1; k < length && i + k < text.size(); ++k) code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    if (code >= 0x10000) {
      // Surrogate pair: U+1F600 leaves 0xF600, giving 0xD83D and 0xDE00.
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

}  // namespace pelidor::tool
