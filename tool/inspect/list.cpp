// pelidor list: what each partition detection finds is, without mounting it.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "discovery/detect.h"
#include "disk/open.h"
#include "disk/place_access.h"
#include "output.h"
#include "places/place_facts.h"
#include "text.h"

namespace pelidor::tool {
namespace {

std::optional<PlaceFacts> Summarize(const std::string& name, const PlaceMapfile* mapfile) {
  auto opened = OpenNamed(name, false, mapfile);
  if (!opened) return std::nullopt;
  PlaceFacts facts = FactsOf(name, opened->bytes, *opened->volume);
  if (facts.rootError) {
    Complain(name, "the root directory does not open: " + DiskErrorText(*facts.rootError));
    return std::nullopt;
  }
  return facts;
}

std::optional<std::string> DetectedHash(const PlaceFacts& s) {
  if (s.hashDetected == HashCode::Unknown) return std::nullopt;
  return std::string(HashCodeName(s.hashDetected));
}

std::string JournalText(const ReplayReport& journal) {
  if (journal.transactions == 0 && journal.endedNormally) return "clean";
  std::string text = std::to_string(journal.transactions) + " transactions (" + std::to_string(journal.blocks) +
                     " blocks), replayed in memory";
  if (!journal.endedNormally) text += "; the rest passed over: " + journal.endReason;
  return text;
}

std::string Text(const PlaceFacts& s) {
  const auto row = [](const char* key, const std::string& value) { return std::string("  ") + key + value + "\n"; };
  std::string t = s.name + "\n";
  t += row("size:       ", std::to_string(s.bytes) + " bytes");
  t += row("format:     ", s.format);
  t += row("block size: ", std::to_string(s.blockSize));
  t += row("label:      ", s.label.value_or("(none)"));
  t += row("uuid:       ", s.uuid.value_or("(none)"));
  t += row("hash:       ", HashCodeName(s.hashRecorded) + std::string(" recorded, ") +
                               (DetectedHash(s) ? *DetectedHash(s) + " detected" : "none detected (names searched one by one)"));
  t += row("blocks:     ", std::to_string(s.blocks - s.freeBlocks) + " used, " + std::to_string(s.freeBlocks) +
                               " free, of " + std::to_string(s.blocks));
  t += row("journal:    ", JournalText(s.journal));
  return t;
}

std::string OrNull(const std::optional<std::string>& value) { return value ? JsonString(*value) : "null"; }

std::string Json(const PlaceFacts& s) {
  std::string j = "  {\"name\": " + JsonString(s.name) + ", \"size\": " + std::to_string(s.bytes) +
                  ", \"format\": " + JsonString(s.format) + ", \"blockSize\": " + std::to_string(s.blockSize) +
                  ", \"label\": " + OrNull(s.label) + ", \"uuid\": " + OrNull(s.uuid) +
                  ", \"hashRecorded\": " + JsonString(HashCodeName(s.hashRecorded)) + ", \"hashDetected\": " + OrNull(DetectedHash(s)) +
                  ", \"blocks\": " + std::to_string(s.blocks) + ", \"blocksUsed\": " +
                  std::to_string(s.blocks - s.freeBlocks) + ", \"blocksFree\": " + std::to_string(s.freeBlocks) +
                  ", \"journal\": ";
  j += "{\"transactions\": " + std::to_string(s.journal.transactions) + ", \"blocks\": " +
       std::to_string(s.journal.blocks) + ", \"endedNormally\": " + (s.journal.endedNormally ? "true" : "false") +
       ", \"endReason\": " + JsonString(s.journal.endReason) + "}";
  return j + "}";
}

}  // namespace

int RunList(const CommandLine& line) {
  const bool json = line.Has("json");
  int status = kDone;
  for (const PlaceProblem& problem : UnopenablePlaces()) {
    Complain(problem.place, problem.why);
    if (ListedPlaces()) status = kFailed;
  }
  std::vector<std::string> names;
  std::optional<PlaceMapfile> mapfile;
  if (!ChooseMapfile(line, mapfile)) return kFailed;
  const PlaceMapfile* mapped = mapfile ? &*mapfile : nullptr;
  DetectPartitions([&](const std::string& name) { names.push_back(name); }, {}, mapped);
  std::string out = json ? "[" : "";
  size_t shown = 0;
  for (const std::string& name : names) {
    auto summary = Summarize(name, mapped);
    if (!summary) {
      status = kFailed;
      continue;
    }
    if (shown != 0) out += json ? ",\n" : "\n";
    else if (json) out += "\n";
    out += json ? Json(*summary) : Text(*summary);
    ++shown;
  }
  if (json) out += shown == 0 ? "]\n" : "\n]\n";
  if (names.empty()) Complain("no ReiserFS partition found");
  if (!Out(out)) return kFailed;
  return status;
}

}  // namespace pelidor::tool
