// pelidor list: what each partition detection finds is, without mounting it.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "discovery/detect.h"
#include "disk/library_reports.h"
#include "disk/open.h"
#include "output.h"
#include "disk/place_access.h"
#include "text.h"

namespace pelidor::tool {
namespace {

// One partition's facts, copied out of the volume so that they outlive it. Label and uuid stay
// unset for format 3.5, and also when the disk holds an empty label or an all-zero UUID.
struct Summary {
  std::string name;
  uint64_t bytes = 0;
  std::string format;
  uint32_t blockSize = 0;
  std::optional<std::string> label, uuid;
  std::string hashRecorded;
  std::optional<std::string> hashDetected;
  uint32_t blocks = 0, freeBlocks = 0;
  JournalState journal;
};

// `b` must point to 16 bytes, printed in stored order. They give 32 hex digits and 4 hyphens, so
// 37 characters with the closing NUL.
std::string UuidText(const uint8_t* b) {
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

// Opens the partition just long enough to fill a Summary. An empty result means it could not be
// summarized; RunList then leaves it out and returns kFailed.
std::optional<Summary> Summarize(const std::string& name) {
  auto opened = OpenNamed(name);
  if (!opened) return std::nullopt;
  const Volume& volume = *opened->volume;
  const SuperBlock& super = volume.Super();
  Summary s;
  s.name = name;
  s.bytes = opened->bytes;
  s.blockSize = super.blockSize;
  s.blocks = super.blockCount;
  s.freeBlocks = super.freeBlocks;
  s.hashRecorded = HashName(super.hash);
  s.hashDetected = DetectedHash(volume);
  s.journal = Journal(volume);
  if (super.format36) {
    // The superblock alone does not settle the format: a 3.6 superblock over a root directory
    // whose stat data is in the old form is shown as "converted". So a root that does not open
    // fails the whole summary.
    auto root = volume.Lookup("/");
    if (!root) {
      Complain(name, "the root directory does not open: " + DiskErrorText(root.error()));
      return std::nullopt;
    }
    s.format = root->v2 ? "3.6" : "converted";
    // As blkid shows them: a label when it is not empty, a UUID when it is not all zeros.
    if (super.label[0] != '\0') s.label = std::string(super.label);
    bool zero = true;
    for (const uint8_t b : super.uuid) zero = zero && b == 0;
    if (!zero) s.uuid = UuidText(super.uuid);
  } else {
    s.format = "3.5";
  }
  return s;
}

std::string JournalText(const JournalState& journal) {
  // Both conditions matter: a journal with no transactions that ended abnormally must still show
  // its endReason.
  if (journal.transactions == 0 && journal.endedNormally) return "clean";
  std::string text = std::to_string(journal.transactions) + " transactions (" + std::to_string(journal.blocks) +
                     " blocks), replayed in memory";
  if (!journal.endedNormally) text += "; the rest passed over: " + journal.endReason;
  return text;
}

std::string Text(const Summary& s) {
  // Each key is padded by hand to 12 characters so that the values line up; a new row has to keep
  // that width.
  const auto row = [](const char* key, const std::string& value) { return std::string("  ") + key + value + "\n"; };
  std::string t = s.name + "\n";
  t += row("size:       ", std::to_string(s.bytes) + " bytes");
  t += row("format:     ", s.format);
  t += row("block size: ", std::to_string(s.blockSize));
  t += row("label:      ", s.label.value_or("(none)"));
  t += row("uuid:       ", s.uuid.value_or("(none)"));
  t += row("hash:       ", s.hashRecorded + " recorded, " +
                               (s.hashDetected ? *s.hashDetected + " detected" : "none detected (names searched one by one)"));
  // Used blocks are derived, not stored: 1000 blocks with 300 free print as "700 used, 300 free,
  // of 1000".
  t += row("blocks:     ", std::to_string(s.blocks - s.freeBlocks) + " used, " + std::to_string(s.freeBlocks) +
                               " free, of " + std::to_string(s.blocks));
  t += row("journal:    ", JournalText(s.journal));
  return t;
}

// An absent value becomes a bare null, which a reader can tell from the quoted string "null".
std::string OrNull(const std::optional<std::string>& value) { return value ? JsonString(*value) : "null"; }

// Gives one array element with no comma or newline after it; RunList adds those, since it alone
// knows whether another element follows.
std::string Json(const Summary& s) {
  std::string j = "  {\"name\": " + JsonString(s.name) + ", \"size\": " + std::to_string(s.bytes) +
                  ", \"format\": " + JsonString(s.format) + ", \"blockSize\": " + std::to_string(s.blockSize) +
                  ", \"label\": " + OrNull(s.label) + ", \"uuid\": " + OrNull(s.uuid) +
                  ", \"hashRecorded\": " + JsonString(s.hashRecorded) + ", \"hashDetected\": " + OrNull(s.hashDetected) +
                  ", \"blocks\": " + std::to_string(s.blocks) + ", \"blocksUsed\": " +
                  std::to_string(s.blocks - s.freeBlocks) + ", \"blocksFree\": " + std::to_string(s.freeBlocks) +
                  ", \"journal\": ";
  j += "{\"transactions\": " + std::to_string(s.journal.transactions) + ", \"blocks\": " +
       std::to_string(s.journal.blocks) + ", \"endedNormally\": " + (s.journal.endedNormally ? "true" : "false") +
       ", \"endReason\": " + JsonString(s.journal.endReason) + "}";
  return j + "}";
}

}  // namespace

// Problems go out as messages along the way, while the listing is gathered in `out` and written
// once at the end. One bad partition therefore costs its own entry and the exit status, not the
// rest of the list.
int RunList(const CommandLine& line) {
  const bool json = line.Has("json");
  int status = kDone;
  for (const PlaceProblem& problem : UnopenablePlaces()) {
    Complain(problem.place, problem.why);
    // The message is given either way, but the exit status suffers only when ListedPlaces() holds.
    if (ListedPlaces()) status = kFailed;
  }
  std::vector<std::string> names;
  // Names are collected first and opened only after detection has returned.
  DetectPartitions([&](const std::string& name) { names.push_back(name); });
  std::string out = json ? "[" : "";
  size_t shown = 0;
  for (const std::string& name : names) {
    auto summary = Summarize(name);
    if (!summary) {
      status = kFailed;
      continue;
    }
    // The separator depends on entries shown, not on the position in `names`. If the second of
    // three partitions fails, the first and third are still joined by a single comma.
    if (shown != 0) out += json ? ",\n" : "\n";
    else if (json) out += "\n";
    out += json ? Json(*summary) : Text(*summary);
    ++shown;
  }
  // With nothing shown the opening "[" is still alone on its line, so the result is "[]".
  if (json) out += shown == 0 ? "]\n" : "\n]\n";
  // Finding no partition gives a message but does not change the status.
  if (names.empty()) Complain("no ReiserFS partition found");
  if (!Out(out)) return kFailed;
  return status;
}

}  // namespace pelidor::tool
