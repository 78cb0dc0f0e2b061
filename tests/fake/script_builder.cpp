/*
 * Each call becomes one line of script text, in call order. The helpers only choose a record's
 * fields; Raw formats them and is where text_ grows, and it returns the builder so that calls can
 * be chained.
 */
#include "script_builder.h"

#include "codec.h"

namespace pelidor::fake {

ScriptBuilder& ScriptBuilder::Raw(const std::string& op, const std::vector<std::pair<std::string, std::string>>& fields) {
  text_ += FormatRecord(op, fields) + "\n";
  return *this;
}

ScriptBuilder& ScriptBuilder::Partition(const std::string& name) { return Raw("partition", {{"name", name}}); }

ScriptBuilder& ScriptBuilder::Refuse(const std::string& name) { return Raw("refuse", {{"name", name}}); }

// Only departures from a normal folder are written: with opens false the record gains
// diropen=fail, and otherwise it may hold just the path.
ScriptBuilder& ScriptBuilder::Dir(const std::string& path, bool opens, bool endsDamaged) {
  std::vector<std::pair<std::string, std::string>> fields{{"path", path}};
  if (!opens) fields.emplace_back("diropen", "fail");
  if (endsDamaged) fields.emplace_back("listing", "damaged");
  return Raw("dir", fields);
}

// One content field is written even if several are set: pattern wins over zeros, and zeros over
// data. With none set, the file gets an empty data field.
ScriptBuilder& ScriptBuilder::File(const std::string& path, const FileShape& shape) {
  std::vector<std::pair<std::string, std::string>> fields{{"path", path}};
  if (shape.pattern) fields.emplace_back("pattern", std::to_string(*shape.pattern));
  else if (shape.zeros) fields.emplace_back("zeros", std::to_string(*shape.zeros));
  else fields.emplace_back("data", shape.data.value_or(""));
  if (shape.listedSize) fields.emplace_back("size", std::to_string(*shape.listedSize));
  if (shape.chunk) fields.emplace_back("chunk", std::to_string(*shape.chunk));
  if (shape.openFail) fields.emplace_back("openfail", *shape.openFail);
  // Tests whether a value is present, not its size, so 0 still writes both fields.
  if (shape.extractFailsAfter) {
    fields.emplace_back("extract", "fail");
    fields.emplace_back("extractafter", std::to_string(*shape.extractFailsAfter));
  }
  return Raw("file", fields);
}

// The mode is written in decimal: kModeDirectory, octal 040755, becomes 16877.
ScriptBuilder& ScriptBuilder::Entry(const std::string& path, uint16_t mode, uint64_t size) {
  return Raw("entry", {{"path", path}, {"mode", std::to_string(mode)}, {"size", std::to_string(size)}});
}

ScriptBuilder& ScriptBuilder::Link(const std::string& path, const std::string& target) {
  return Raw("link", {{"path", path}, {"to", target}});
}

}  // namespace pelidor::fake
