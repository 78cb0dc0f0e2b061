/*
 * Turns script text into a graph of nodes and entries, then answers path, listing and content
 * queries on it. ParseScript creates the root and feeds the records to a Parser in line order, so
 * a parent directory or link target has to be declared before the line that uses it. Entries refer
 * to nodes by index, which stays valid while the vector grows and lets several entries share one
 * node. The first bad line discards the whole script.
 */
#include "fake_script.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "codec.h"

namespace pelidor::fake {

namespace {

constexpr uint16_t kDirectoryMode = 040755;
constexpr uint16_t kFileMode = 0100644;

// Base 0 lets the prefix choose the notation: "0100644" is octal (33188), "0x10" is 16 and "10" is
// ten. Trailing text such as "12k" and values too large for the type are refused.
std::optional<uint64_t> Number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}

// Splits "/a/b/name" into the parent "/a/b" and "name" ("/name": "/").
bool SplitPath(const std::string& path, std::string& parent, std::string& name) {
  const std::size_t slash = path.rfind('/');
  // Refuses a path that ends in '/', which includes "/" itself, so the root cannot be declared as
  // an entry of something else.
  if (slash == std::string::npos || slash + 1 == path.size()) return false;
  parent = slash == 0 ? "/" : path.substr(0, slash);
  name = path.substr(slash + 1);
  return true;
}

// Applies records one at a time to a Script that it only refers to, so the Script must outlive it.
// On failure its methods leave a short reason in `error`, to which ParseScript adds the line
// number.
class Parser {
 public:
  explicit Parser(Script& script) : script_(script) {}

  bool Line(const Record& r, std::string& error) {
    if (r.op == "partition") {
      script_.partitions.push_back(r.Get("name"));
    } else if (r.op == "refuse") {
      script_.refused.insert(r.Get("name"));
    } else if (r.op == "dir") {
      return Dir(r, error);
    } else if (r.op == "file") {
      return File(r, error);
    } else if (r.op == "entry" || r.op == "link") {
      return Entry(r, error);
    } else {
      error = "unknown record " + r.op;
      return false;
    }
    return true;
  }

 private:
  bool Dir(const Record& r, std::string& error) {
    ScriptNode* node = nullptr;
    if (r.Get("path") == "/") {
      // ParseScript has already created the root, so this record only changes its options and adds
      // no entry.
      node = &script_.nodes[0];
    } else {
      const int index = AddEntry(r, kDirectoryMode, 0, error);
      if (index < 0) return false;
      // Taken only after AddEntry, because growing `nodes` can move its elements and would leave
      // an earlier pointer dangling.
      node = &script_.nodes[static_cast<std::size_t>(index)];
    }
    node->isDirectory = true;
    node->openFails = r.Get("diropen") == "fail";
    node->dots = r.Get("dots") != "no";
    node->endsDamaged = r.Get("listing") == "damaged";
    return true;
  }

  bool File(const Record& r, std::string& error) {
    ScriptNode node;
    // A pattern wins over zeros, and either wins over data. For both only the length is stored, so
    // a huge file costs no memory.
    if (r.Has("pattern") || r.Has("zeros")) {
      node.content = r.Has("pattern") ? ContentKind::Pattern : ContentKind::Zeros;
      auto length = Number(r.Get(r.Has("pattern") ? "pattern" : "zeros"));
      if (!length) return Fail(error, "bad length");
      node.length = *length;
    } else {
      node.bytes = r.Get("data");
      node.length = node.bytes.size();
    }
    if (r.Has("chunk")) {
      auto chunk = Number(r.Get("chunk"));
      // Zero is refused because a chunk of 0 in ScriptNode means that there is no cap.
      if (!chunk || *chunk == 0 || *chunk > UINT32_MAX) return Fail(error, "bad chunk");
      node.chunk = static_cast<uint32_t>(*chunk);
    }
    if (r.Has("openfail")) {
      if (r.Get("openfail") == "always") {
        node.openFailures = -1;
      } else {
        auto count = Number(r.Get("openfail"));
        if (!count) return Fail(error, "bad openfail");
        node.openFailures = static_cast<int64_t>(*count);
      }
    }
    node.extractFails = r.Get("extract") == "fail";
    if (r.Has("extractafter")) {
      auto after = Number(r.Get("extractafter"));
      if (!after) return Fail(error, "bad extractafter");
      node.extractAfter = *after;
    }
    // Affects only what the entry shows: a file of 10 bytes with size=5 is listed with 5, but
    // reads still deliver 10.
    uint64_t listed = node.length;
    if (r.Has("size")) {
      auto size = Number(r.Get("size"));
      if (!size) return Fail(error, "bad size");
      listed = *size;
    }
    const int index = AddEntry(r, kFileMode, listed, error);
    if (index < 0) return false;
    // Replaces the blank node that AddEntry created at this index.
    script_.nodes[static_cast<std::size_t>(index)] = std::move(node);
    return true;
  }

  bool Entry(const Record& r, std::string& error) {
    ScriptEntry entry;
    std::string parent;
    if (!SplitPath(r.Get("path"), parent, entry.name)) return Fail(error, "bad path");
    const int dir = script_.Resolve(parent);
    if (dir < 0 || !script_.nodes[static_cast<std::size_t>(dir)].isDirectory) return Fail(error, "no parent");
    auto mode = Number(r.Get("mode"));
    if (r.op == "link") {
      // The entry shares the target's node instead of copying it, so a link to a directory above
      // it forms a cycle.
      entry.node = script_.Resolve(r.Get("to"));
      if (entry.node < 0) return Fail(error, "link to nothing");
      entry.mode = mode ? static_cast<uint16_t>(*mode) : kDirectoryMode;
    } else {
      if (!mode) return Fail(error, "entry without mode");
      entry.mode = static_cast<uint16_t>(*mode);
    }
    if (r.Has("size")) {
      auto size = Number(r.Get("size"));
      if (!size) return Fail(error, "bad size");
      entry.size = *size;
    }
    script_.nodes[static_cast<std::size_t>(dir)].entries.push_back(std::move(entry));
    return true;
  }

  // Adds a new node and its entry in the parent; the node's index or -1.
  int AddEntry(const Record& r, uint16_t defaultMode, uint64_t size, std::string& error) {
    ScriptEntry entry;
    std::string parent;
    if (!SplitPath(r.Get("path"), parent, entry.name)) return FailIndex(error, "bad path");
    const int dir = script_.Resolve(parent);
    if (dir < 0 || !script_.nodes[static_cast<std::size_t>(dir)].isDirectory) return FailIndex(error, "no parent");
    entry.mode = defaultMode;
    if (r.Has("mode")) {
      auto mode = Number(r.Get("mode"));
      if (!mode) return FailIndex(error, "bad mode");
      entry.mode = static_cast<uint16_t>(*mode);
    }
    entry.size = size;
    // The count before the append is the index of the new node: with only the root present it is
    // 1.
    entry.node = static_cast<int>(script_.nodes.size());
    script_.nodes.emplace_back();
    script_.nodes[static_cast<std::size_t>(dir)].entries.push_back(std::move(entry));
    return static_cast<int>(script_.nodes.size()) - 1;
  }

  static bool Fail(std::string& error, const char* what) {
    error = what;
    return false;
  }
  static int FailIndex(std::string& error, const char* what) {
    error = what;
    return -1;
  }

  Script& script_;
};

}  // namespace

// Looks up one component per round: "/a/b" finds "a" in the root, then "b" in that node. The first
// entry with a matching name wins. A doubled or trailing slash yields an empty component and
// fails.
int Script::Resolve(std::string_view path) const {
  if (path.empty() || path == "/") return 0;
  if (path.front() != '/') return -1;
  int node = 0;
  std::size_t pos = 1;
  for (;;) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(pos, end - pos);
    if (component.empty()) return -1;
    const ScriptNode& dir = nodes[static_cast<std::size_t>(node)];
    if (!dir.isDirectory) return -1;
    int next = -1;
    for (const ScriptEntry& entry : dir.entries) {
      if (entry.name == component) {
        next = entry.node;
        break;
      }
    }
    // An entry with nothing behind it also has node -1, so it fails here just like a missing name.
    if (next < 0) return -1;
    node = next;
    if (end == path.size()) return node;
    pos = end + 1;
  }
}

// `node` must be the valid index of a directory. The dot entries exist only in this copy and carry
// no node, so Resolve does not find them through it.
std::vector<ScriptEntry> Script::Listing(int node) const {
  const ScriptNode& dir = nodes[static_cast<std::size_t>(node)];
  std::vector<ScriptEntry> listing;
  if (dir.dots) {
    listing.push_back({".", kDirectoryMode, 0, -1});
    listing.push_back({"..", kDirectoryMode, 0, -1});
  }
  listing.insert(listing.end(), dir.entries.begin(), dir.entries.end());
  return listing;
}

std::optional<Script> ParseScript(std::string_view text, std::string& error) {
  Script script;
  script.nodes.emplace_back();
  script.nodes[0].isDirectory = true;
  Parser parser(script);
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    // Blank and comment lines count too, so the number in an error matches the line in the script
    // file.
    ++lineNumber;
    std::size_t end = text.find('\n');
    // Without a line break `end` is npos and substr takes the rest, so the last line may be
    // unterminated.
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    auto record = ParseRecord(line);
    // Stands when ParseRecord rejects the line; Parser::Line overwrites it with its own reason.
    std::string why = "unreadable";
    if (!record || !parser.Line(*record, why)) {
      error = "line " + std::to_string(lineNumber) + ": " + why;
      return std::nullopt;
    }
  }
  return script;
}

// The caller must keep offset + count within node.length, since the copy of stored bytes does no
// check of its own.
void ReadContent(const ScriptNode& node, uint64_t offset, uint64_t count, unsigned char* out) {
  switch (node.content) {
    case ContentKind::Bytes:
      std::memcpy(out, node.bytes.data() + offset, count);
      break;
    case ContentKind::Zeros:
      std::memset(out, 0, count);
      break;
    case ContentKind::Pattern:
      // Computed from the absolute position, so the content is the same whatever block sizes it is
      // read in.
      for (uint64_t i = 0; i < count; ++i) out[i] = PatternByte(offset + i);
      break;
  }
}

}  // namespace pelidor::fake
