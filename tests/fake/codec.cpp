/*
 * Converts records to and from single lines of text. FormatRecord encodes the values and
 * ParseRecord decodes them again, while op and keys pass through unchanged and so must not contain
 * spaces, and keys no '=' either.
 */
#include "codec.h"

namespace pelidor::fake {

namespace {

// Space separates tokens, a line break ends a record and '%' starts an escape, so none of them may
// appear raw in a value.
bool NeedsEscape(unsigned char c) { return c <= 0x20 || c >= 0x7F || c == '%' || c == '='; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const std::string& Record::Get(const std::string& key) const {
  // Static, so the returned reference stays valid after the call.
  static const std::string empty;
  auto it = fields.find(key);
  return it == fields.end() ? empty : it->second;
}

std::string Encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (NeedsEscape(c)) {
      out += '%';
      // High half first: byte 0xE9 gives 'E' and then '9', so "%E9".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::optional<std::string> Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be present: "%4" at the end of the text fails.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, the '/' character.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::optional<Record> ParseRecord(std::string_view line) {
  Record record;
  std::size_t pos = 0;
  bool first = true;
  while (pos < line.size()) {
    if (line[pos] == ' ') {
      ++pos;
      continue;
    }
    std::size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    const std::string_view token = line.substr(pos, end - pos);
    pos = end;
    if (first) {
      record.op = std::string(token);
      first = false;
      continue;
    }
    // The first '=' splits the token, so an empty value is accepted but an empty key is not. A
    // repeated key keeps its last value.
    const std::size_t eq = token.find('=');
    if (eq == std::string_view::npos || eq == 0) return std::nullopt;
    auto value = Decode(token.substr(eq + 1));
    if (!value) return std::nullopt;
    record.fields[std::string(token.substr(0, eq))] = std::move(*value);
  }
  // A line that is empty or only spaces has no op and is no record.
  if (first) return std::nullopt;
  return record;
}

std::string FormatRecord(std::string_view op, const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string line(op);
  for (const auto& [key, value] : fields) {
    line += ' ';
    line += key;
    line += '=';
    line += Encode(value);
  }
  return line;
}

// Uses the same formula as ReadContent, so the result equals a pattern file of that length.
std::string PatternBytes(uint64_t length) {
  std::string out(length, '\0');
  for (uint64_t i = 0; i < length; ++i) out[i] = static_cast<char>(PatternByte(i));
  return out;
}

}  // namespace pelidor::fake
