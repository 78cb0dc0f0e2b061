/*
 * Reads the mapfile of a rescue imaging run into a sorted list of areas and answers which byte
 * ranges of the image were recovered. Parse takes the text whole and Load takes it from a file in
 * pieces; both feed a MapBuilder line by line, call Finish, then hand its results to From. The
 * builder refuses areas that overlap or go backwards and drops empty ones. The queries rest on
 * that order: they find their first area by binary search in AreaAfter, then walk forward. Bytes
 * that no area covers count as NonTried.
 */
#include "io/rescue_map.h"

#include <algorithm>
#include <optional>

#include "io/byte_source.h"

namespace pelidor {
namespace {

std::string Hex(uint64_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // The body runs once even for zero, which therefore prints as 0x0.
  do {
    text.insert(text.begin(), kDigits[value & 15]);
    value >>= 4;
  } while (value != 0);
  return "0x" + text;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The words of one line, up to a '#' that starts a comment.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  // A '#' ends the line even inside a word: "0x10#note" gives the one word "0x10". The words are
  // views into `line` and live no longer than its text.
  while (i < line.size() && line[i] != '#') {
    if (IsSpace(line[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < line.size() && !IsSpace(line[i]) && line[i] != '#') ++i;
    words.push_back(line.substr(start, i - start));
  }
  return words;
}

// A number as the imaging tool reads one: "0x" hexadecimal, a leading 0
// octal, decimal otherwise. No sign; nothing when it overflows 64 bits.
std::optional<uint64_t> Number(std::string_view word) {
  unsigned base = 10;
  // A prefix is removed only when something follows it. So "0" stays decimal zero, while "0x"
  // falls to the octal branch and is refused at its 'x'.
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    word.remove_prefix(2);
  } else if (word.size() > 1 && word[0] == '0') {
    base = 8;
    word.remove_prefix(1);
  }
  if (word.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : word) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    // Tested before multiplying, since the product could wrap. In decimal, 18446744073709551615
    // passes: before its last digit the value is 1844674407370955161, exactly (UINT64_MAX - 5) /
    // 10. With a last digit of 6 the limit is one lower and the word is refused. The digit test
    // also refuses "08".
    if (digit >= base || value > (UINT64_MAX - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

std::optional<RescueStatus> AreaStatus(std::string_view word) {
  if (word.size() != 1) return std::nullopt;
  switch (word[0]) {
    case '+':
    case '?':
    case '*':
    case '/':
    case '-':
      // The cast needs each RescueStatus value to equal its mapfile character.
      return static_cast<RescueStatus>(word[0]);
    default:
      return std::nullopt;
  }
}

// Takes a mapfile one line at a time; the first refused line ends it.
class MapBuilder {
 public:
  bool Line(std::string_view line, std::string* error) {
    // Counted before blank and comment lines are skipped, so that messages give the line's place
    // in the file.
    ++number_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> words = Words(line);
    if (words.empty()) return true;
    // The first line with any words must be the status line; all later ones are areas.
    return haveStatus_ ? AreaLine(words, error) : StatusLine(words, error);
  }

  // Call after the last line. A map with a status line and no areas is accepted; an empty file, or
  // one of comments alone, is refused.
  bool Finish(std::string* error) {
    if (haveStatus_) return true;
    return Fail(error, "no status line (current position and status)", false);
  }

  // A line that has gone on for this long is no mapfile line.
  void LongLine(std::string* error) {
    ++number_;
    Fail(error, "a line of more than a megabyte");
  }

  // Moves the list out, so call it once, after Finish.
  std::vector<RescueArea> TakeAreas() { return std::move(areas_); }
  uint64_t Position() const { return position_; }
  char Status() const { return status_; }

 private:
  // Always returns false, so that a caller can report and refuse in one statement. `error` may be
  // null.
  bool Fail(std::string* error, const std::string& why, bool withLine = true) {
    if (error != nullptr) *error = withLine ? "mapfile line " + std::to_string(number_) + ": " + why : "mapfile: " + why;
    return false;
  }

  bool StatusLine(const std::vector<std::string_view>& words, std::string* error) {
    // Older versions wrote no pass number.
    if (words.size() < 2 || words.size() > 3)
      return Fail(error, "expected the status line \"position status [pass]\"");
    std::optional<uint64_t> position = Number(words[0]);
    if (!position) return Fail(error, "not a position: " + std::string(words[0]));
    const std::string_view status = words[1];
    if (status.size() != 1 || std::string_view("?*/-FG+").find(status[0]) == std::string_view::npos)
      return Fail(error, "not a run status (one of ? * / - F G +): " + std::string(status));
    // The pass number must be well formed but is not kept.
    if (words.size() == 3 && !Number(words[2])) return Fail(error, "not a pass number: " + std::string(words[2]));
    position_ = *position;
    status_ = status[0];
    haveStatus_ = true;
    return true;
  }

  bool AreaLine(const std::vector<std::string_view>& words, std::string* error) {
    if (words.size() != 3) return Fail(error, "expected \"position size status\"");
    std::optional<uint64_t> position = Number(words[0]);
    if (!position) return Fail(error, "not a position: " + std::string(words[0]));
    std::optional<uint64_t> size = Number(words[1]);
    if (!size) return Fail(error, "not a size: " + std::string(words[1]));
    std::optional<RescueStatus> status = AreaStatus(words[2]);
    if (!status) return Fail(error, "not an area status (one of + ? * / -): " + std::string(words[2]));
    // Keeps position + size from wrapping, here and in the queries, which add them again
    // unchecked.
    if (*size > UINT64_MAX - *position) return Fail(error, "the area runs past the largest position");
    // One test catches both overlap and wrong order. After an area from 0x0 of size 0x1000, a
    // start at 0x800 is refused, 0x1000 touches and is accepted, and 0x2000 leaves a gap.
    if (*position < end_) {
      return Fail(error, "the area at " + Hex(*position) + " overlaps the one on line " + std::to_string(endLine_) +
                             " (or comes before it), which ends at " + Hex(end_));
    }
    // An empty area must pass the checks above, but is neither stored nor moves `end_`, so a later
    // area may still start before it.
    if (*size == 0) return true;
    areas_.push_back({*position, *size, *status});
    end_ = *position + *size;
    endLine_ = number_;
    return true;
  }

  size_t number_ = 0;
  bool haveStatus_ = false;
  uint64_t position_ = 0;
  char status_ = '?';
  std::vector<RescueArea> areas_;
  // End of the last stored area, 0 before the first: the lowest position the next one may start
  // at.
  uint64_t end_ = 0;
  size_t endLine_ = 0;
};

}  // namespace

// Takes the areas as they are: the caller must give them in ascending order, without overlaps, or
// the binary search in AreaAfter goes wrong.
RescueMap RescueMap::From(std::vector<RescueArea> areas, uint64_t currentPosition, char currentStatus) {
  RescueMap map;
  map.areas_ = std::move(areas);
  map.currentPosition_ = currentPosition;
  map.currentStatus_ = currentStatus;
  return map;
}

Result<RescueMap> RescueMap::Parse(std::string_view text, std::string* error) {
  MapBuilder builder;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    if (!builder.Line(text.substr(0, newline), error)) return Error::Invalid;
    // A last line without a newline was taken whole above, and the empty view ends the loop.
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
  }
  if (!builder.Finish(error)) return Error::Invalid;
  return From(builder.TakeAreas(), builder.Position(), builder.Status());
}

Result<RescueMap> RescueMap::Load(const std::string& path, std::string* error) {
  Result<SourcePtr> file = OpenFileSource(path);
  if (!file) {
    if (error != nullptr) {
      *error = "mapfile " + path + ": " +
               (file.error() == Error::NotFound ? "no such file"
                : file.error() == Error::Denied ? "permission denied"
                                                : "cannot be opened");
    }
    return file.error();
  }
  // Read in pieces and parse as it comes, so that an image named by mistake
  // is refused at its first line instead of being read whole.
  MapBuilder builder;
  // Bytes read but not yet parsed: after each round, the start of a line whose newline has not
  // come.
  std::string pending;
  std::vector<char> chunk(size_t{1} << 16);
  const uint64_t size = (*file)->Size();
  for (uint64_t offset = 0; offset < size;) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - offset));
    if (!(*file)->ReadAt(offset, chunk.data(), length)) {
      if (error != nullptr) *error = "mapfile " + path + ": read error";
      return Error::Io;
    }
    offset += length;
    pending.append(chunk.data(), length);
    size_t start = 0;
    for (size_t newline; (newline = pending.find('\n', start)) != std::string::npos; start = newline + 1) {
      if (!builder.Line(std::string_view(pending).substr(start, newline - start), error)) return Error::Invalid;
    }
    // Done once the lines are parsed, since the views passed to Line point into `pending`.
    pending.erase(0, start);
    // Measures the unfinished line alone, as complete ones are already erased. This bounds the
    // memory a file without newlines can take.
    if (pending.size() > (size_t{1} << 20)) {
      builder.LongLine(error);
      return Error::Invalid;
    }
  }
  // The last line may lack its newline.
  if (!pending.empty() && !builder.Line(pending, error)) return Error::Invalid;
  if (!builder.Finish(error)) return Error::Invalid;
  return From(builder.TakeAreas(), builder.Position(), builder.Status());
}

// The first area that ends after `position`: the one holding it, or else the next. With areas [0,
// 100) and [200, 300), position 99 gives the first, 100 the second and 300 the end.
std::vector<RescueArea>::const_iterator RescueMap::AreaAfter(uint64_t position) const {
  return std::upper_bound(areas_.begin(), areas_.end(), position,
                          [](uint64_t p, const RescueArea& a) { return p < a.position + a.size; });
}

bool RescueMap::AllFinished(uint64_t position, uint64_t length) const {
  if (length == 0) return true;
  // A range that would wrap is cut at UINT64_MAX.
  const uint64_t end = length > UINT64_MAX - position ? UINT64_MAX : position + length;
  for (auto it = AreaAfter(position); it != areas_.end(); ++it) {
    // `position` is the first byte not yet shown finished, so an area starting later means a gap.
    // For 100 bytes at 50, finished areas [0, 100) and [100, 200) move it to 100, then 200, past
    // the end at 150; had the second started at 120, the answer would be false.
    if (it->position > position || it->status != RescueStatus::Finished) return false;
    position = it->position + it->size;
    if (position >= end) return true;
  }
  return false;
}

RescueStatus RescueMap::StatusAt(uint64_t position) const {
  auto it = AreaAfter(position);
  if (it == areas_.end() || it->position > position) return RescueStatus::NonTried;
  return it->status;
}

// The pieces cover the range in order without holes, clipped to it. With one finished area [100,
// 200), 200 bytes at 50 give NonTried [50, 100), Finished [100, 200) and NonTried [200, 250). A
// length of 0 gives no pieces.
std::vector<RescueArea> RescueMap::AreasIn(uint64_t position, uint64_t length) const {
  std::vector<RescueArea> pieces;
  const uint64_t end = length > UINT64_MAX - position ? UINT64_MAX : position + length;
  for (auto it = AreaAfter(position); it != areas_.end() && position < end; ++it) {
    if (it->position > position) {
      const uint64_t gapEnd = std::min(it->position, end);
      pieces.push_back({position, gapEnd - position, RescueStatus::NonTried});
      position = gapEnd;
      // The area starts at or past the end of the range; going on would add an empty piece.
      if (position == end) break;
    }
    const uint64_t pieceEnd = std::min(it->position + it->size, end);
    pieces.push_back({position, pieceEnd - position, it->status});
    position = pieceEnd;
  }
  if (position < end) pieces.push_back({position, end - position, RescueStatus::NonTried});
  return pieces;
}

}  // namespace pelidor
