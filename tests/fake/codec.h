// The text form shared by the fake library's script and its call log: one
// record per line, "op key=value ...", each value percent-encoded so that any
// bytes (spaces, NULs, long names) survive.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelidor::fake {

std::string Encode(std::string_view bytes);
std::optional<std::string> Decode(std::string_view text);

struct Record {
  std::string op;
  std::map<std::string, std::string> fields;  // decoded values

  bool Has(const std::string& key) const { return fields.count(key) != 0; }
  // The value, or "" when absent.
  const std::string& Get(const std::string& key) const;
};

std::optional<Record> ParseRecord(std::string_view line);
// One line without its line break.
std::string FormatRecord(std::string_view op, const std::vector<std::pair<std::string, std::string>>& fields);

// The bytes of a scripted "pattern" file: NULs and every other byte value
// occur, and no short period hides a dropped or repeated block.
inline unsigned char PatternByte(uint64_t offset) {
  return static_cast<unsigned char>((offset * 131u) ^ (offset >> 9) ^ (offset >> 17));
}
std::string PatternBytes(uint64_t length);

}  // namespace pelidor::fake
