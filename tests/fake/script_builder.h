// Builds the text of a fake-library script (see fake_script.h) in tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelidor::fake {

inline constexpr uint16_t kModeDirectory = 040755;
inline constexpr uint16_t kModeRegular = 0100644;
inline constexpr uint16_t kModeSymlink = 0120777;
inline constexpr uint16_t kModeCharDevice = 020644;
inline constexpr uint16_t kModeFifo = 010644;

struct FileShape {
  std::optional<std::string> data = std::nullopt;     // exactly these bytes
  std::optional<uint64_t> pattern = std::nullopt;     // or this many PatternBytes
  std::optional<uint64_t> zeros = std::nullopt;       // or this many zeros
  std::optional<uint64_t> listedSize = std::nullopt;  // size in the entry, if not the real length
  std::optional<uint32_t> chunk = std::nullopt;       // most bytes one read (or one Write) delivers
  std::optional<std::string> openFail = std::nullopt; // "N" or "always"
  std::optional<uint64_t> extractFailsAfter = std::nullopt;  // extraction fails after this many bytes
};

class ScriptBuilder {
 public:
  ScriptBuilder& Partition(const std::string& name);
  ScriptBuilder& Refuse(const std::string& name);
  ScriptBuilder& Dir(const std::string& path, bool opens = true, bool endsDamaged = false);
  ScriptBuilder& File(const std::string& path, const FileShape& shape);
  ScriptBuilder& Data(const std::string& path, const std::string& bytes) { return File(path, {.data = bytes}); }
  ScriptBuilder& Entry(const std::string& path, uint16_t mode, uint64_t size = 0);
  ScriptBuilder& Link(const std::string& path, const std::string& target);
  // Any record, for what the helpers above do not cover.
  ScriptBuilder& Raw(const std::string& op, const std::vector<std::pair<std::string, std::string>>& fields);

  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace pelidor::fake
